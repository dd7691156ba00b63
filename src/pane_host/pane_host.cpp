#include "pane_host/pane_host.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>

#include "core/auction_id.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/workers.h"
#include "pane_host/browser_open.h"
#include "pane_host/pane_sweep.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_env.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {
const char PANE_OUTPUT_LOG[] = "webpane_out.log";
const char UNEMBEDDED_NOTE[] =
    "ℹ この画面はX11ではないため、右ブラウザは右側に埋め込まずに単独で動かします（自動入札はできます）";
}  // namespace

PaneHost::PaneHost(PaneHostConfig cfg, QObject* parent)
    : QObject(parent),
      cfg_(std::move(cfg)),
      data_(cfg_.data_dir.isEmpty() ? data_dir() : cfg_.data_dir),
      own_procs_(std::make_unique<QtPaneProcFactory>()),
      own_windows_(std::make_unique<NoWindowHost>()),
      own_timers_(std::make_unique<QtTimers>(this)),
      own_browser_(std::make_unique<SystemBrowser>()),
      own_view_(std::make_unique<PaneView>()),
      procs_(own_procs_.get()),
      windows_(own_windows_.get()),
      timers_(own_timers_.get()),
      browser_(own_browser_.get()),
      view_(own_view_.get()),
      worker_([](std::function<void()> fn) { run_on_worker(std::move(fn)); }),
      queue_(data_, own_timers_.get()),
      andon_(own_view_.get()) {
    // Without the program there is nothing to launch; in preview no pane is ever started.
    web_mode_ = !cfg_.preview && !cfg_.exe.isEmpty() && QFileInfo(cfg_.exe).isExecutable();
}

PaneHost::~PaneHost() = default;

void PaneHost::set_exe(const QString& exe) {
    cfg_.exe = exe;
    web_mode_ = !cfg_.preview && !cfg_.exe.isEmpty() && QFileInfo(cfg_.exe).isExecutable();
}

void PaneHost::set_processes(PaneProcFactory* f) {
    procs_ = f ? f : own_procs_.get();
}
void PaneHost::set_windows(PaneWindowHost* w) {
    windows_ = w ? w : own_windows_.get();
}
void PaneHost::set_timers(Timers* t) {
    timers_ = t ? t : own_timers_.get();
    queue_.set_timers(timers_);
}
void PaneHost::set_browser(BrowserOpener* b) {
    browser_ = b ? b : own_browser_.get();
}
void PaneHost::set_view(PaneView* v) {
    view_ = v ? v : own_view_.get();
    andon_.set_view(view_);
}

QString PaneHost::file(const char* name) const {
    return data_ + "/" + QString::fromLatin1(name);
}

double PaneHost::now() const {
    return time_source().wall();
}

void PaneHost::log_line(const QString& msg) {
    log(msg);
}

void PaneHost::after(int ms, std::function<void()> fn) {
    timers_->after(ms, std::move(fn));
}

// A step of one launch's embedding: dropped when another launch has begun meanwhile.
void PaneHost::after_gen(int ms, void (PaneHost::*fn)()) {
    const int gen = launch_gen_;
    after(ms, [this, gen, fn] {
        if (gen == launch_gen_) (this->*fn)();
    });
}

void PaneHost::begin() {
    if (began_) return;
    began_ = true;
    schedule_lamp_tick();
    schedule_pane_tick();
}

void PaneHost::schedule_lamp_tick() {
    after(Andon::BLINK_MS, [this] {
        schedule_lamp_tick();
        andon_._andon_tick();
    });
}

void PaneHost::schedule_pane_tick() {
    after(1000, [this] {
        if (closing_) return;
        schedule_pane_tick();
        _pane_tick();
    });
}

void PaneHost::_pane_tick() {
    auto step = [](const char* tag, const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            quiet(QString::fromLatin1(tag), error_from_current());
        }
    };
    step("_watchdog_web", [this] { _watchdog_web(); });
    step("_arm_recovery_tick", [this] { _arm_recovery_tick(); });
    step("_rehearsal_tick", [this] { _rehearsal_tick(now_synced_e()); });
    step("_poll_web_url", [this] {
        if (!view_->minimised()) _poll_web_url();
    });
}

// ---------------------------------------------------------------- launch

void PaneHost::start_pane() {
    if (cfg_.preview || !web_mode_ || closing_) return;
    _sweep_then_start_web();
}

void PaneHost::_sweep_then_start_web() {
    if (cfg_.preview || closing_ || sweeping_) return;
    SweepScope scope;
    scope.data_dir = canonical_dir(data_);
    scope.exe = exe_id(cfg_.exe);
    scope.uid = ::getuid();
    scope.self = ::getpid();
    try {
        scope.profiles_root =
            QFileInfo(ports().accounts->account_profile_dir(QStringLiteral("main"))).absolutePath();
    } catch (...) {
        quiet("_sweep_then_start_web:profiles", error_from_current());
    }
    sweeping_ = true;
    QPointer<PaneHost> self(this);
    try {
        worker_([scope, self] {
            SweepReport r = sweep_before_launch(scope);
            post_to_loop(QCoreApplication::instance(), [self, r] {
                if (!self) return;
                self->sweeping_ = false;
                for (const auto& rec : r.records) quiet(rec.first, note(rec.second));
                for (const QString& line : r.log_lines) self->log_line(line);
                self->_start_web_pane();
            });
        });
    } catch (...) {
        quiet("_sweep_then_start_web", error_from_current());
        sweeping_ = false;
        _start_web_pane();
    }
}

void PaneHost::_start_web_pane() {
    if (cfg_.preview || !web_mode_ || closing_) return;
    std::shared_ptr<PaneProc> proc;
    QString err;
    try {
        // 1. A new pane starts on a blank page and reports its first address afresh.
        pane::write_record(file(pane::WEBNAV), QStringLiteral("about:blank"));
        pane::write_record(file(pane::WEBURL), QString());
        _weburl_mt = 0;
        _url_last.clear();
        // 2. Its environment; a part that cannot be computed is left out.
        QString profile;
        QStringList words;
        try {
            profile = ports().accounts->account_profile_dir(ports().accounts->_current_slot());
        } catch (...) {
            quiet("_start_web_pane:profile", error_from_current());
        }
        try {
            words = ports().service->bid_words();
        } catch (...) {
            quiet("_start_web_pane:bid_words", error_from_current());
        }
        QProcessEnvironment env =
            pane::pane_child_environment(QProcessEnvironment::systemEnvironment(), profile, words);
        if (profile.isEmpty()) env.remove(QString::fromLatin1(pane::ENV_PROFILE_DIR));
        // 3. Never a command left over from the previous pane.
        if (!pane::_read(file(pane::WEBCMD)).isEmpty()) pane::write_record(file(pane::WEBCMD), QString());
        // 5. The program itself in its pane role, in the data folder.
        PaneLaunch launch{cfg_.exe, {QStringLiteral("--web-pane")}, env, data_, file(PANE_OUTPUT_LOG)};
        proc = procs_->start(launch, &err);
    } catch (...) {
        err = error_from_current().message;
    }
    if (!proc) {
        // 6. The right-hand pane stays without a browser.
        web_mode_ = false;
        quiet("_start_web_pane", note(err));
        log_line(QStringLiteral("⚠右ブラウザを起動できませんでした（%1）").arg(err.left(80)));
        return;
    }
    // 7. A fresh embedding and fresh firing-arm evidence for the new pane.
    web_proc = proc;
    ++launch_gen_;
    ++launches_;
    started_once_ = true;
    forget_window();
    _attach_tries = 0;
    _web_settled = false;
    _attaching = false;
    _arm_reported = false;
    _arm_ok_at = 0;
    _web_launch_t = now();
    if (!windows_->available()) note_unembedded_once();
    after_gen(600, &PaneHost::_try_attach_web);
}

void PaneHost::note_unembedded_once() {
    if (unembedded_noted_) return;
    unembedded_noted_ = true;
    log_line(QString::fromUtf8(UNEMBEDDED_NOTE));
}

bool PaneHost::_child_shown() {
    if (!web_proc) return true;
    return pane::_read(file(pane::WEBSHOWN)) == QString::number(web_proc->pid());
}

bool PaneHost::window_in_place() const {
    return windows_->available() ? web_hwnd.has_value() : _shown_unembedded;
}

void PaneHost::_try_attach_web() {
    if (closing_ || !web_mode_ || !web_proc) return;
    ++_attach_tries;
    const bool more = _attach_tries < ATTACH_MAX_TRIES;
    auto again_or_give_up = [&](int ms, const QString& why) {
        if (more)
            after_gen(ms, &PaneHost::_try_attach_web);
        else
            _attach_gave_up(why);
    };
    const QString not_shown = QStringLiteral("窓が出た合図が来ない");
    if (!windows_->available()) {
        // Nothing to adopt: the pane runs on its own once its window is shown.
        if (!_child_shown()) return again_or_give_up(300, not_shown);
        _shown_unembedded = true;
        _navigate_web(endpoints().auction_main + "/my/watchlist");
        return;
    }
    std::optional<quint64> wid = windows_->find(web_proc->pid());
    if (!wid) return again_or_give_up(500, QStringLiteral("窓が見つからない"));
    if (!_child_shown()) return again_or_give_up(300, not_shown);
    if (!_web_settled) {
        _web_settled = true;
        after_gen(500, &PaneHost::_try_attach_web);
        return;
    }
    if (_attaching) return;
    _attaching = true;
    bool ok = false;
    try {
        ok = windows_->adopt(*wid);
    } catch (...) {
        quiet("_try_attach_web:adopt", error_from_current());
    }
    _attaching = false;
    if (ok) {
        on_adopted(*wid);
    } else if (more) {
        after_gen(700, &PaneHost::_try_attach_web);
    } else {
        web_mode_ = false;
        log_line(QStringLiteral("⚠右ブラウザを右側に埋め込めませんでした（%1回失敗）").arg(_attach_tries));
    }
}

void PaneHost::on_adopted(quint64 wid) {
    web_hwnd = wid;
    _resize_web();
    after_gen(150, &PaneHost::_resize_web);
    after_gen(600, &PaneHost::_resize_web);
    _navigate_web(endpoints().auction_main + "/my/watchlist");
}

void PaneHost::_attach_gave_up(const QString& why) {
    // web_mode stays on and no window is adopted: the watchdog rebuilds the pane after its grace.
    log_line(
        QStringLiteral("🔁 右ブラウザの親子付けを待ちきれませんでした（%1）→ 番犬が作り直します").arg(why));
}

void PaneHost::_resize_web() {
    if (web_hwnd && _web_window_alive()) windows_->moved();
}

void PaneHost::forget_window() {
    if (web_hwnd) windows_->release();
    web_hwnd.reset();
    _shown_unembedded = false;
}

// ---------------------------------------------------------------- navigation

void PaneHost::_navigate_web(const QString& url) {
    if (!pane::allowed_nav_target(url)) {
        quiet("_navigate_web", note(QStringLiteral("not an http(s) address")));
        return;
    }
    _web_last_url = url;
    QString err;
    if (!pane::write_record(file(pane::WEBNAV), url, &err))
        quiet("_navigate_web", note("webnav.txt: " + err));
}

void PaneHost::_on_select(const QString& aid) {
    _last_interact = now();
    if (aid.isEmpty()) return;
    // Only the row on which the selection rests is shown.
    _pending_nav_aid = aid;
    const int seq = ++nav_seq_;
    after(300, [this, seq] {
        if (seq == nav_seq_) _do_pending_nav();
    });
}

void PaneHost::_do_pending_nav() {
    const QString aid = _pending_nav_aid;
    if (!is_valid_auction_id(aid)) return;
    WatchListPort* watch = ports().watch;
    if (!watch->row_still_selected(aid)) return;
    if (watch->row_end_unknown(aid)) watch->_refresh_end_urgent(aid);
    if (!web_mode_) return;
    _navigate_web(endpoints().item_url(aid));
    after(150, [this] { view_->reclaim_focus(); });
}

void PaneHost::note_user_interaction() {
    _last_interact = now();
}

void PaneHost::_reload_web() {
    if (!web_mode_) return;
    if (ports().snipes->any_campaign_active()) {
        ports().view->set_status(QStringLiteral("⏳ 発動中は右ブラウザを更新しません（入札を守るため）"));
        return;
    }
    _web_cmd(pane::make_reload(int64_t(now() * 1000)));
    ports().view->set_status(QStringLiteral("🔄 右ブラウザと左の一覧を更新中…"));
    ports().watch->_reload_watchlist_later(1500);
}

void PaneHost::_scroll_web(int amount) {
    if (!web_mode_) return;
    _web_cmd(pane::make_scroll(amount, int64_t(now() * 1000)));
}

// ---------------------------------------------------------------- sweeps and close

void PaneHost::_sweep_orphan_web_panes() {
    if (cfg_.preview) return;
    SweepScope scope;
    scope.data_dir = canonical_dir(data_);
    scope.exe = exe_id(cfg_.exe);
    scope.uid = ::getuid();
    scope.self = ::getpid();
    QPointer<PaneHost> self(this);
    worker_([scope, self] {
        SweepReport r = sweep_orphan_panes(scope);
        post_to_loop(QCoreApplication::instance(), [self, r] {
            if (!self) return;
            for (const auto& rec : r.records) quiet(rec.first, note(rec.second));
            for (const QString& line : r.log_lines) self->log_line(line);
        });
    });
}

void PaneHost::quit_pane_for_close() {
    closing_ = true;
    std::shared_ptr<PaneProc> p = web_proc;
    if (p) {
        QString err;
        if (!pane::write_record(file(pane::WEBCMD), pane::make_quit(int64_t(now())), &err))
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
    pane::write_record(file(pane::WEBCMD), QString());
    forget_window();
}

}  // namespace tamarisk
