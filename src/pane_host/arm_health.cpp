// Firing-arm health: the checks that the pane can still bid (liveness, the rehearsal ping, the
// pre-fire check, the watchdog) and the rebuilds they ask for. Every test sides with a living
// arm when it cannot decide, so a healthy pane is never killed on a failed check.
#include <cerrno>
#include <cmath>

#include "core/auction_id.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "pane_host/pane_host.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

constexpr double REHEARSE_AHEAD_S = 600.0;
constexpr double REHEARSE_EVERY_S = 1800.0;
constexpr double REHEARSE_AFTER_LAUNCH_S = 60.0;
constexpr int PING_POLLS = 20;
constexpr double STILL_STARTING_S = 120.0;
constexpr int PREWARM_FIRST_MS = 8000;
constexpr int PREWARM_SECOND_MS = 4000;
constexpr int PREWARM_NAV_MS = 6000;
constexpr int RESTART_POLLS = 20;  // × 200 ms for the old pane to end
constexpr int HUNG_KILL_GRACE_MS = 2000;
constexpr int EXIT_NO_ENGINE = 5;

const char CAUSE_WEB[] = "web";
const char REHEARSE_HOLD[] =
    "🩺発射リハーサル：待機中で画面判定は保留（発射系統の往復は正常）";

QString with_err(const QString& msg, const QString& err) {
    return err.isEmpty() ? msg : msg + "／" + cut_chars(err, 40);
}

QString ms_token() {
    return QString::number(int64_t(std::llround(time_source().wall() * 1000.0)));
}

}  // namespace

// ---------------------------------------------------------------- liveness

bool PaneHost::_web_window_alive() {
    try {
        if (!windows_->available()) return true;
        // An adopted window is a child window now: look it up by its id, not by title.
        if (web_hwnd) return windows_->alive(*web_hwnd) && !windows_->hung(*web_hwnd);
        if (!web_proc) return false;
        std::optional<quint64> w = windows_->find(web_proc->pid());
        return w && !windows_->hung(*w);
    } catch (...) {
        quiet("_web_window_alive", error_from_current());
        return true;
    }
}

bool PaneHost::_firing_arm_alive() {
    return web_mode_ && web_proc && web_proc->running() && _web_window_alive();
}

bool PaneHost::_arm_url_seen() {
    if (_web_launch_t <= 0) return true;
    try {
        int err = 0;
        std::optional<double> mt = file_mtime(file(pane::WEBURL), &err);
        if (!mt) return err != ENOENT;
        return !pane::_read(file(pane::WEBURL)).isEmpty() && *mt >= _web_launch_t;
    } catch (...) {
        return true;
    }
}

bool PaneHost::_arm_screen_dead() {
    if (_web_launch_t <= 0 || now() - _web_launch_t <= ARM_STILLBIRTH_SEC) return false;
    try {
        return !_arm_url_seen();
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- rehearsal

void PaneHost::_rehearsal_tick(double now_e) {
    if (cfg_.preview || !web_mode_) return;
    SnipePort* snipes = ports().snipes;
    for (const SnipeBrief& b : snipes->snipe_briefs()) {
        if (!b.live || b.rehearsed) continue;
        std::optional<double> end = parse_iso(b.end_iso);
        if (!end) continue;
        const double left = *end - now_e;
        if (left <= 0 || left > REHEARSE_AHEAD_S) continue;
        if (_rehearse_arm(cut_chars(b.title, 16) + " 発動10分前")) {
            snipes->mark_rehearsed(b.aid);
            _last_rehearse = now_e;
        }
        return;
    }
    if (now_e - _last_rehearse >= REHEARSE_EVERY_S && _rehearse_arm(QStringLiteral("定期")))
        _last_rehearse = now_e;
}

bool PaneHost::_rehearse_arm(const QString& why) {
    if (cfg_.preview || !web_mode_ || closing_) return false;
    if (ports().snipes->any_campaign_active()) return false;
    if (!window_in_place() || now() - _web_launch_t < REHEARSE_AFTER_LAUNCH_S) return false;
    const QString token = ms_token();
    pane::write_record(file(pane::WEBPING), QString());
    if (!_web_cmd(pane::make_ping(token))) return false;
    after(1000, [this, token, why] { _poll_ping(token, why, 0); });
    return true;
}

void PaneHost::_poll_ping(const QString& token, const QString& why, int tries) {
    std::optional<Json> ans = pane::read_ping_answer(file(pane::WEBPING), token);
    if (ans && !jbool(*ans, "ok")) {
        // The command path works; the page does not answer.
        _arm_ipc_ok_at = now();
        const QString err = jstr(*ans, "err");
        if (_arm_ok_at > 0 && _arm_ok_at >= _web_launch_t) {
            // It answered once since this launch: broken, not still starting.
            _arm_reported = false;
            _arm_fail_at = now();
            log_line(with_err(
                QStringLiteral("🚨発射リハーサル：右ブラウザの画面が途中で応答しなくなりました（一度は正常に"
                               "答えていた＝準備中ではなく故障）。立て直します"),
                err));
            andon_._andon_alert(QStringLiteral("🚨右ブラウザの画面が失神（立て直し中）"), CAUSE_WEB);
            _revive_web_pane();
        } else if (_arm_url_seen()) {
            _arm_reported = true;
            log_line(with_err(QString::fromUtf8(REHEARSE_HOLD), err));
        } else if (_arm_screen_dead()) {
            _arm_reported = false;
            _arm_fail_at = now();
            QString msg = QStringLiteral(
                "🚨発射リハーサル：往復は正常ですが右ブラウザの画面が一度も起動していません（URL未報告）。作り"
                "直します");
            if (!err.isEmpty()) {
                msg += QStringLiteral("（詳しくは errors.log）");
                quiet("rehearse:dead", note(cut_chars(err, 200)));
            }
            log_line(msg);  // the watchdog's stillbirth rule does the rebuild
        } else {
            log_line(QString::fromUtf8(REHEARSE_HOLD));
            if (!err.isEmpty()) quiet("rehearse:hold", note(err));
            _last_rehearse = 0;
        }
        return;
    }
    if (ans) {
        _arm_ok_at = now();
        _arm_reported = true;
        if (andon_.state() == Andon::State::Alert && andon_.cause() == CAUSE_WEB &&
            andon_._andon_clear(CAUSE_WEB))
            log_line(QStringLiteral(
                "🟢 右ブラウザの警告ランプを消しました（発射リハーサル成功）"));
        if (why != QLatin1String("定期"))
            log_line(QStringLiteral("✅発射リハーサル成功（%1）＝いつでも撃てます").arg(why));
        return;
    }
    if (tries < PING_POLLS) {
        after(1000, [this, token, why, tries] { _poll_ping(token, why, tries + 1); });
        return;
    }
    if (now() - _web_launch_t < STILL_STARTING_S) {
        log_line(QStringLiteral("…発射リハーサル：右ブラウザがまだ準備中so後でやり直します"));
        _last_rehearse = 0;
        return;
    }
    _arm_fail_at = now();
    if (_arm_screen_dead()) _arm_reported = false;
    log_line(QStringLiteral("🚨発射リハーサル失敗（%1）：右ブラウザが応答しません。立て直します").arg(why));
    andon_._andon_alert(QStringLiteral("🚨発射系統が応答せず（立て直し中）"), CAUSE_WEB);
    _revive_web_pane();
}

// ---------------------------------------------------------------- pre-fire check

std::optional<SnipeBrief> PaneHost::brief_of(const QString& aid) {
    for (const SnipeBrief& b : ports().snipes->snipe_briefs())
        if (b.aid == aid) return b;
    return std::nullopt;
}

void PaneHost::_prewarm_check(const QString& aid) {
    if (cfg_.preview || !web_mode_) return;
    const QString token = "pw" + ms_token();
    _web_cmd(pane::make_ping(token));
    after(PREWARM_FIRST_MS, [this, aid, token] { _prewarm_verify(aid, token, 1); });
}

void PaneHost::_prewarm_verify(const QString& aid, const QString& token, int stage) {
    std::optional<Json> ans = pane::read_ping_answer(file(pane::WEBPING), token);
    if (ans && jbool(*ans, "ok")) return;
    if (stage == 1) {
        // Slow is not dead: one more chance.
        const QString t2 = "pw" + ms_token();
        _web_cmd(pane::make_ping(t2));
        after(PREWARM_SECOND_MS, [this, aid, t2] { _prewarm_verify(aid, t2, 2); });
        return;
    }
    const std::optional<SnipeBrief> b = brief_of(aid);
    const QString title18 = cut_chars(b && !b->title.isEmpty() ? b->title : aid, 18);
    const QString err = ans ? jstr(*ans, "err") : QString();
    if (ports().snipes->any_campaign_active()) {
        // Rebuilding now would kill another snipe's burst or end check in the same pane. A truly
        // dead pane is still caught by that snipe's own firing check and by the watchdog.
        log_line(
            with_err(QStringLiteral("⚠発動直前点検：右ブラウザが応答しません（%1）が、別の予約が発動中のため"
                                    "作り直しません（発動時と番犬が再確認します）")
                         .arg(title18),
                     err));
        return;
    }
    log_line(with_err(
        QStringLiteral("🚨発動直前点検：右ブラウザが応答しません（%1）→ 即・作り直します").arg(title18), err));
    _restart_web_pane();
    if (!is_valid_auction_id(aid)) return;
    after(PREWARM_NAV_MS, [this, aid] { _navigate_web(endpoints().item_url(aid)); });
}

// ---------------------------------------------------------------- rebuilds

void PaneHost::_restart_web_pane() {
    if (closing_ || cfg_.preview) return;
    _web_restarting = true;
    std::shared_ptr<PaneProc> old = web_proc;
    if (old && old->running()) old->terminate();
    web_proc.reset();
    forget_window();
    ++launch_gen_;  // the old pane's embedding steps end here
    web_mode_ = true;
    _web_launch_t = now();
    _await_dead_then_start(old, 0);
}

void PaneHost::_await_dead_then_start(std::shared_ptr<PaneProc> old, int tries) {
    // While the old window exists a new adoption could find it, and the old engine may still
    // hold the profile.
    if (old && old->running() && tries < RESTART_POLLS) {
        after(200, [this, old, tries] { _await_dead_then_start(old, tries + 1); });
        return;
    }
    if (old && old->running()) old->kill();
    _web_restarting = false;
    _sweep_then_start_web();
}

void PaneHost::_revive_web_pane() {
    if (_web_restarting || sweeping_ || closing_ || cfg_.preview || _netfx_stopped) return;
    if (web_proc && web_proc->running() && !_web_window_alive()) {
        web_proc->stop(HUNG_KILL_GRACE_MS);
        web_proc.reset();
    }
    if (!web_proc || !web_proc->running()) {
        forget_window();
        web_mode_ = true;
        _start_web_pane();
    }
}

// ---------------------------------------------------------------- watchdog

void PaneHost::_watchdog_web() {
    if (++_wd_count % 5 != 0) return;
    if (!web_mode_ || !web_proc) return;
    const double t = now();
    const bool running = web_proc->running();
    if (running && t - _web_launch_t < WEB_GRACE_SEC) return;

    bool gone = false;
    if (running) gone = !_web_window_alive();
    if (running && !gone && !window_in_place()) {
        log_line(QStringLiteral("🔁 右ブラウザの埋め込みが終わらないため作り直します（右ペインが空のまま）"));
        gone = true;
    }
    if (running && !gone && t - _web_launch_t > ARM_STILLBIRTH_SEC && _arm_fail_at >= _web_launch_t &&
        !_arm_reported) {
        if (_arm_url_seen()) {
            _arm_reported = true;
        } else {
            log_line(QStringLiteral(
                "🔁 右ブラウザの中身(WebView2)が起動できていないため作り直します（右ペインが空・URLを一度も"
                "報告せず）"));
            gone = true;
        }
    }
    if (running && !gone) return;
    if (running) web_proc->stop(HUNG_KILL_GRACE_MS);

    const bool ended = !web_proc->running();
    if (ended && web_proc->exit_code() == EXIT_NO_ENGINE) {
        // The engine cannot start on this computer; a relaunch would only fail again.
        if (!_netfx_stopped) {
            _netfx_stopped = true;
            log_line(QStringLiteral(
                "⚠右ブラウザの部品（Qt WebEngine）を読み込めないため、右ブラウザを起動できません。出てきた"
                "案内のとおりに部品を入れ直してから、起動し直してください"));
            ports().view->set_status(
                QStringLiteral("🔴 "
                               "右ブラウザを起動できません＝自動入札できません（案内のとおりに直してから起動"
                               "し直してください）"));
            andon_._andon_alert(QStringLiteral("右ブラウザを起動できません"), CAUSE_WEB);
        }
        return;
    }

    while (!_wd_relaunch.isEmpty() && t - _wd_relaunch.first() >= WD_WINDOW_SEC) _wd_relaunch.removeFirst();
    if (_wd_relaunch.size() < WD_MAX_RELAUNCH) {
        const QString why =
            ended ? QStringLiteral("プロセスが消えていた（終了コード %1）").arg(web_proc->exit_code())
                  : QStringLiteral("窓が出ない・見つからないまま猶予切れ");
        web_proc.reset();
        forget_window();
        _wd_relaunch << t;
        _wd_exhausted_noted = false;
        log_line(QStringLiteral("🔁 右ブラウザが落ちていたため自動で立て直します（%1）").arg(why));
        ports().view->set_status(QStringLiteral("🔁 右ブラウザを立て直しています…（自動入札の体制を回復中）"));
        _arm_rebuilding = true;
        _start_web_pane();
        return;
    }
    // Budget used up: keep the ended process's handle and look again every 5 s.
    forget_window();
    if (!_wd_exhausted_noted) {
        _wd_exhausted_noted = true;
        const int m = std::max(1, int(std::floor((WD_WINDOW_SEC - (t - _wd_relaunch.first())) / 60.0)) + 1);
        log_line(
            QStringLiteral(
                "⚠右ブラウザが10分間に3回落ちました。自動入札できません。約%1分お休みしてから自動で立て直しを"
                "再挑戦します（errors.logの確認を）")
                .arg(m));
        ports().view->set_status(
            QStringLiteral("🔴 右ブラウザ停止＝自動入札できません（約%1分後に自動再挑戦）").arg(m));
        andon_._andon_alert(QStringLiteral("右ブラウザ停止＝自動入札できません"), CAUSE_WEB);
    }
}

void PaneHost::_arm_recovery_tick() {
    const bool web_alert = andon_.state() == Andon::State::Alert && andon_.cause() == CAUSE_WEB;
    if (!_arm_rebuilding && !web_alert) return;
    // Only evidence from the current pane counts: an address written since its launch.
    if (_web_launch_t <= 0 || !_arm_url_seen()) return;
    _arm_reported = true;
    if (_arm_rebuilding) {
        _arm_rebuilding = false;
        ports().view->set_status(QString());
        log_line(QStringLiteral("✅ 右ブラウザが回復しました（自動入札の体制OK）"));
    }
    if (andon_._andon_clear(CAUSE_WEB))
        log_line(
            QStringLiteral("🟢 "
                           "右ブラウザの警告ランプを消しました（画面が動いた確証＝発射体制OK）"));
}

// ---------------------------------------------------------------- no arm at firing time

void PaneHost::_alert_fire_no_arm(const SnipeBrief& s) {
    const QString amount = "¥" + group_digits(s.amount);
    log_line(QStringLiteral("🚨発射ブラウザ不在で自動入札できず→Chromeで開きます: %1（予算%2）")
                 .arg(cut_chars(s.title, 20), amount));
    auto step = [](const char* tag, const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            quiet(QString::fromLatin1(tag), error_from_current());
        }
    };
    step("_alert_fire_no_arm:bell", [this] { view_->bell(); });
    step("_alert_fire_no_arm:andon", [&] {
        andon_._andon_alert(QStringLiteral("🚨自動入札不可 %1（手動で！）").arg(cut_chars(s.title, 12)));
    });
    step("_alert_fire_no_arm:chrome", [&] {
        if (is_valid_auction_id(s.aid)) browser_->open_in_chrome({endpoints().item_url(s.aid)});
    });
    step("_alert_fire_no_arm:notice", [&] {
        ports().view->_notice(
            QStringLiteral("⚠自動入札できませんでした"),
            QStringLiteral("発射用ブラウザが不在で自動入札できませんでした。\n\n%1\n予算 %2\n\nChromeで"
                           "商品ページを開きました。手動で入札してください。")
                .arg(cut_chars(s.title, 40), amount));
    });
}

}  // namespace tamarisk
