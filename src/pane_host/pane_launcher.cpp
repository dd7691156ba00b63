#include "pane_host/pane_launcher.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>

#include "core/auction_id.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/workers.h"
#include "pane_host/pane_sweep.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_env.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {
const char PANE_OUTPUT_LOG[] = "webpane_out.log";
const char UNEMBEDDED_NOTE[] =
    "ℹ この画面はX11ではないため、右ブラウザは右側に埋め込まずに単独で動かします（自動入札はできます）";
constexpr int RESTART_POLLS = 20;   // × 200 ms for the old pane to end
constexpr int NAV_RETRY_MS = 1000;  // a deferred navigation looks again this often
}  // namespace

PaneLauncher::PaneLauncher(PaneState& st) : st_(st) {}

// A step of one launch's embedding: dropped when another launch has begun meanwhile.
void PaneLauncher::after_gen(int ms, void (PaneLauncher::*fn)()) {
    const int gen = st_.launch_gen;
    st_.after(ms, [this, gen, fn] {
        if (gen == st_.launch_gen) (this->*fn)();
    });
}

// Panes of ours: this user, our executable, this data folder, not this process.
SweepScope PaneLauncher::sweep_scope() const {
    SweepScope scope;
    scope.data_dir = canonical_dir(st_.data);
    scope.exe = exe_id(st_.cfg.exe);
    scope.uid = ::getuid();
    scope.self = ::getpid();
    return scope;
}

void PaneLauncher::start_pane() {
    if (st_.cfg.preview || !st_.web_mode || st_.closing) return;
    _sweep_then_start_web();
}

void PaneLauncher::_sweep_then_start_web() {
    if (st_.cfg.preview || st_.closing || sweeping_) return;
    SweepScope scope = sweep_scope();
    try {
        scope.profiles_root =
            QFileInfo(st_.links.accounts.account_profile_dir(QStringLiteral("main"))).absolutePath();
    } catch (...) {
        quiet("_sweep_then_start_web:profiles", error_from_current());
    }
    sweeping_ = true;
    QPointer<PaneLauncher> self(this);
    try {
        st_.worker([scope, self] {
            SweepReport r = sweep_before_launch(scope);
            post_to_loop(QCoreApplication::instance(), [self, r] {
                if (!self) return;
                self->sweeping_ = false;
                for (const auto& rec : r.records) quiet(rec.first, note(rec.second));
                for (const QString& line : r.log_lines) self->st_.log_line(line);
                self->_start_web_pane();
            });
        });
    } catch (...) {
        quiet("_sweep_then_start_web", error_from_current());
        sweeping_ = false;
        _start_web_pane();
    }
}

void PaneLauncher::_start_web_pane() {
    if (st_.cfg.preview || !st_.web_mode || st_.closing) return;
    std::shared_ptr<PaneProc> proc;
    QString err;
    try {
        // A new pane starts on a blank page and reports its first address afresh.
        pane::write_record(st_.file(pane::WEBNAV), QStringLiteral("about:blank"));
        pane::write_record(st_.file(pane::WEBURL), QString());
        st_.url_mt = 0;
        st_.url_last.clear();
        // Its environment; a part that cannot be computed is left out.
        QString profile;
        QStringList words;
        try {
            profile = st_.links.accounts.account_profile_dir(st_.links.accounts._current_slot());
        } catch (...) {
            quiet("_start_web_pane:profile", error_from_current());
        }
        try {
            if (st_.links.bid_words) words = st_.links.bid_words();
        } catch (...) {
            quiet("_start_web_pane:bid_words", error_from_current());
        }
        QProcessEnvironment env =
            pane::pane_child_environment(QProcessEnvironment::systemEnvironment(), profile, words);
        if (profile.isEmpty()) env.remove(QString::fromLatin1(pane::ENV_PROFILE_DIR));
        // Never a command left over from the previous pane.
        if (!pane::_read(st_.file(pane::WEBCMD)).isEmpty())
            pane::write_record(st_.file(pane::WEBCMD), QString());
        // The program itself in its pane role, in the data folder.
        PaneLaunch launch{
            st_.cfg.exe, {QStringLiteral("--web-pane")}, env, st_.data, st_.file(PANE_OUTPUT_LOG)};
        proc = st_.procs->start(launch, &err);
    } catch (...) {
        err = error_from_current().message;
    }
    if (!proc) {
        // The right-hand pane stays without a browser.
        st_.web_mode = false;
        quiet("_start_web_pane", note(err));
        st_.log_line(QStringLiteral("⚠右ブラウザを起動できませんでした（%1）").arg(err.left(80)));
        return;
    }
    // A fresh embedding and fresh firing-arm evidence for the new pane.
    st_.proc = proc;
    ++st_.launch_gen;
    ++launches_;
    started_once_ = true;
    st_.forget_window();
    attach_tries_ = 0;
    web_settled_ = false;
    attaching_ = false;
    st_.arm.reported = false;
    st_.arm.ok_at = 0;
    st_.launch_t = st_.now();
    if (!st_.windows->available()) note_unembedded_once();
    after_gen(600, &PaneLauncher::_try_attach_web);
}

void PaneLauncher::note_unembedded_once() {
    if (unembedded_noted_) return;
    unembedded_noted_ = true;
    st_.log_line(QString::fromUtf8(UNEMBEDDED_NOTE));
}

bool PaneLauncher::_child_shown() {
    if (!st_.proc) return true;
    return pane::_read(st_.file(pane::WEBSHOWN)) == QString::number(st_.proc->pid());
}

void PaneLauncher::_try_attach_web() {
    if (st_.closing || !st_.web_mode || !st_.proc) return;
    ++attach_tries_;
    const bool more = attach_tries_ < ATTACH_MAX_TRIES;
    auto again_or_give_up = [&](int ms, const QString& why) {
        if (more)
            after_gen(ms, &PaneLauncher::_try_attach_web);
        else
            _attach_gave_up(why);
    };
    const QString not_shown = QStringLiteral("窓が出た合図が来ない");
    if (!st_.windows->available()) {
        // Nothing to adopt: the pane runs on its own once its window is shown.
        if (!_child_shown()) return again_or_give_up(300, not_shown);
        st_.shown_unembedded = true;
        _navigate_web(endpoints().auction_main + "/my/watchlist");
        return;
    }
    std::optional<quint64> wid = st_.windows->find(st_.proc->pid());
    if (!wid) return again_or_give_up(500, QStringLiteral("窓が見つからない"));
    if (!_child_shown()) return again_or_give_up(300, not_shown);
    if (!web_settled_) {
        web_settled_ = true;
        after_gen(500, &PaneLauncher::_try_attach_web);
        return;
    }
    if (attaching_) return;
    attaching_ = true;
    bool ok = false;
    try {
        ok = st_.windows->adopt(*wid);
    } catch (...) {
        quiet("_try_attach_web:adopt", error_from_current());
    }
    attaching_ = false;
    if (ok) {
        on_adopted(*wid);
    } else if (more) {
        after_gen(700, &PaneLauncher::_try_attach_web);
    } else {
        st_.web_mode = false;
        st_.log_line(
            QStringLiteral("⚠右ブラウザを右側に埋め込めませんでした（%1回失敗）").arg(attach_tries_));
    }
}

void PaneLauncher::on_adopted(quint64 wid) {
    st_.window = wid;
    _resize_web();
    after_gen(150, &PaneLauncher::_resize_web);
    after_gen(600, &PaneLauncher::_resize_web);
    _navigate_web(endpoints().auction_main + "/my/watchlist");
}

void PaneLauncher::_attach_gave_up(const QString& why) {
    // web_mode stays on and no window is adopted: the watchdog rebuilds the pane after its grace.
    st_.log_line(
        QStringLiteral("🔁 右ブラウザの親子付けを待ちきれませんでした（%1）→ 番犬が作り直します").arg(why));
}

void PaneLauncher::_resize_web() {
    if (st_.window && _web_window_alive()) st_.windows->moved();
}

// ---------------------------------------------------------------- navigation

void PaneLauncher::_navigate_web(const QString& url) {
    if (!pane::allowed_nav_target(url)) {
        quiet("_navigate_web", note(QStringLiteral("not an http(s) address")));
        return;
    }
    web_last_url_ = url;
    QString err;
    if (!pane::write_record(st_.file(pane::WEBNAV), url, &err))
        quiet("_navigate_web", note("webnav.txt: " + err));
}

void PaneLauncher::_on_select(const QString& aid) {
    st_.last_interact = st_.now();
    if (aid.isEmpty()) return;
    // Only the row on which the selection rests is shown.
    pending_nav_aid_ = aid;
    const int seq = ++nav_seq_;
    st_.after(300, [this, seq] {
        if (seq == nav_seq_) _do_pending_nav();
    });
}

void PaneLauncher::_do_pending_nav() {
    const QString aid = pending_nav_aid_;
    if (!is_valid_auction_id(aid)) return;
    PaneWatchRows& watch = st_.links.watch;
    if (!watch.row_still_selected(aid)) return;
    if (watch.row_end_unknown(aid)) watch._refresh_end_urgent(aid);
    show_when_free(aid, nav_seq_);
}

void PaneLauncher::show_when_free(const QString& aid, int seq) {
    if (seq != nav_seq_ || !st_.web_mode || st_.closing) return;
    // A burst or an end check holds the front window: showing another listing there would make
    // it read the wrong page. The selected item is shown once the window is free.
    if (st_.links.snipes.any_campaign_active()) {
        st_.after(NAV_RETRY_MS, [this, aid, seq] { show_when_free(aid, seq); });
        return;
    }
    _navigate_web(endpoints().item_url(aid));
    st_.after(150, [this] { st_.links.view.reclaim_focus(); });
}

// ---------------------------------------------------------------- sweeps, liveness, rebuilds and close

void PaneLauncher::_sweep_orphan_web_panes() {
    if (st_.cfg.preview) return;
    const SweepScope scope = sweep_scope();
    QPointer<PaneLauncher> self(this);
    st_.worker([scope, self] {
        SweepReport r = sweep_orphan_panes(scope);
        post_to_loop(QCoreApplication::instance(), [self, r] {
            if (!self) return;
            for (const auto& rec : r.records) quiet(rec.first, note(rec.second));
            for (const QString& line : r.log_lines) self->st_.log_line(line);
        });
    });
}

void PaneLauncher::quit_pane_for_close() {
    st_.closing = true;
    std::shared_ptr<PaneProc> p = st_.proc;
    if (p) {
        QString err;
        if (!pane::write_record(st_.file(pane::WEBCMD), pane::make_quit(int64_t(st_.now())), &err))
            quiet("_on_close:quit", note("webcmd.txt: " + err));
        for (int waited = 0; waited < CLOSE_WAIT_MS && p->running(); waited += 100) p->wait_finished(100);
        if (p->running()) {
            // Still running: SIGTERM closes it as quit: would; a frozen one is killed.
            p->terminate();
            if (!p->wait_finished(1500)) {
                p->kill();
                p->wait_finished(1000);
            }
        }
    }
    // A later pane must not read the quit.
    pane::write_record(st_.file(pane::WEBCMD), QString());
    st_.forget_window();
}

bool PaneLauncher::_web_window_alive() {
    try {
        if (!st_.windows->available()) return true;
        // An adopted window is a child window now: look it up by its id, not by title.
        if (st_.window) return st_.windows->alive(*st_.window) && !st_.windows->hung(*st_.window);
        if (!st_.proc) return false;
        std::optional<quint64> w = st_.windows->find(st_.proc->pid());
        return w && !st_.windows->hung(*w);
    } catch (...) {
        quiet("_web_window_alive", error_from_current());
        return true;
    }
}

void PaneLauncher::_restart_web_pane() {
    if (st_.closing || st_.cfg.preview) return;
    restarting_ = true;
    std::shared_ptr<PaneProc> old = st_.proc;
    if (old && old->running()) old->terminate();
    st_.proc.reset();
    st_.forget_window();
    ++st_.launch_gen;  // the old pane's embedding steps end here
    st_.web_mode = true;
    st_.launch_t = st_.now();
    await_dead_then_start(old, 0);
}

void PaneLauncher::await_dead_then_start(std::shared_ptr<PaneProc> old, int tries) {
    // While the old window exists a new adoption could find it, and the old engine may still
    // hold the profile.
    if (old && old->running() && tries < RESTART_POLLS) {
        st_.after(200, [this, old, tries] { await_dead_then_start(old, tries + 1); });
        return;
    }
    if (old && old->running()) old->kill();
    restarting_ = false;
    _sweep_then_start_web();
}

void PaneLauncher::_revive_web_pane() {
    if (restarting_ || sweeping_ || st_.closing || st_.cfg.preview || engine_missing_) return;
    if (st_.proc && st_.proc->running() && !_web_window_alive()) {
        st_.proc->stop(HUNG_KILL_GRACE_MS);
        st_.proc.reset();
    }
    if (!st_.proc || !st_.proc->running()) {
        st_.forget_window();
        st_.web_mode = true;
        _start_web_pane();
    }
}

}  // namespace tamarisk
