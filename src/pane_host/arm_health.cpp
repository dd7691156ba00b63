// Every check here sides with a living arm when it cannot decide, so a healthy pane is never
// killed on a failed check.
#include "pane_host/arm_health.h"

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
#include "pane_host/command_queue.h"
#include "pane_host/pane_launcher.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

// A snipe is rehearsed once its end is at most 600 s away. With no snipe due, a periodic rehearsal
// waits until 1800 s have passed since last_rehearse_.
constexpr double REHEARSE_AHEAD_S = 600.0;
constexpr double REHEARSE_EVERY_S = 1800.0;
constexpr double REHEARSE_AFTER_LAUNCH_S = 60.0;
// Polls run one second apart, counting tries from 0 to 20, so an unanswered ping is given up about
// 21 s after the first poll was scheduled.
constexpr int PING_POLLS = 20;
constexpr double STILL_STARTING_S = 120.0;
constexpr int PREWARM_FIRST_MS = 8000;
constexpr int PREWARM_SECOND_MS = 4000;
constexpr int PREWARM_NAV_MS = 6000;
constexpr int EXIT_NO_ENGINE = 5;

const char CAUSE_WEB[] = "web";
const char REHEARSE_HOLD[] =
    "🩺発射リハーサル：待機中で画面判定は保留（発射系統の往復は正常）";

QString with_err(const QString& msg, const QString& err) {
    return err.isEmpty() ? msg : msg + "／" + cut_chars(err, 40);
}

// Wall-clock milliseconds as text, so that pings sent at different times carry different tokens:
// 1700000000.1234 s gives "1700000000123".
QString ms_token() {
    return QString::number(int64_t(std::llround(time_source().wall() * 1000.0)));
}

}  // namespace

// Holds references only, and the andon lamp keeps a pointer into st.links.view, so the state,
// launcher and queue must outlive this object.
ArmHealth::ArmHealth(PaneState& st, PaneLauncher& launcher, CommandQueue& queue)
    : st_(st), launcher_(launcher), queue_(queue), andon_(&st.links.view) {}

// ---------------------------------------------------------------- liveness

bool ArmHealth::_firing_arm_alive() {
    return st_.web_mode && st_.proc && st_.proc->running() && launcher_._web_window_alive();
}

// Tells whether the current pane has ever reported an address: the WEBURL file must be non-empty
// and written at or after launch_t. With a launch at 1000, a file from 990 was left by an earlier
// pane and does not count. Before any launch, or on an error other than "no such file", the answer
// is true, so callers that need real evidence must test launch_t themselves.
bool ArmHealth::_arm_url_seen() {
    if (st_.launch_t <= 0) return true;
    try {
        int err = 0;
        std::optional<double> mt = file_mtime(st_.file(pane::WEBURL), &err);
        if (!mt) return err != ENOENT;
        return !pane::_read(st_.file(pane::WEBURL)).isEmpty() && *mt >= st_.launch_t;
    } catch (...) {
        return true;
    }
}

// Silence counts as death only once the launch is older than ARM_STILLBIRTH_SEC; a younger pane
// may still be loading.
bool ArmHealth::_arm_screen_dead() {
    if (st_.launch_t <= 0 || st_.now() - st_.launch_t <= ARM_STILLBIRTH_SEC) return false;
    try {
        return !_arm_url_seen();
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- rehearsal

void ArmHealth::_rehearsal_tick(double now_e) {
    // now_e has to be on the same epoch clock that parse_iso returns, because the two are
    // subtracted below.
    if (st_.cfg.preview || !st_.web_mode) return;
    PaneSnipes& snipes = st_.links.snipes;
    for (const SnipeBrief& b : snipes.snipe_briefs()) {
        if (!b.live || b.rehearsed) continue;
        std::optional<double> end = parse_iso(b.end_iso);
        if (!end) continue;
        const double left = *end - now_e;
        // An end 700 s away is left for a later tick, one 590 s away is rehearsed now, and one
        // already past is skipped.
        if (left <= 0 || left > REHEARSE_AHEAD_S) continue;
        // Success here means that the ping was handed over, not that it was answered; the verdict
        // comes later in _poll_ping.
        if (_rehearse_arm(cut_chars(b.title, 16) + " 発動10分前")) {
            snipes.mark_rehearsed(b.aid);
            last_rehearse_ = now_e;
        }
        // One due snipe uses up the tick even when its rehearsal was refused. It then stays
        // unmarked and is tried again on the next tick, ahead of any periodic rehearsal.
        return;
    }
    // _poll_ping sets last_rehearse_ to 0 to ask for an early repeat, which makes this difference
    // large enough at once.
    if (now_e - last_rehearse_ >= REHEARSE_EVERY_S && _rehearse_arm(QStringLiteral("定期")))
        last_rehearse_ = now_e;
}

bool ArmHealth::_rehearse_arm(const QString& why) {
    if (st_.cfg.preview || !st_.web_mode || st_.closing) return false;
    // Rehearsals stay out of the single command slot while a burst or an end check is in flight.
    if (st_.links.snipes.any_campaign_active()) return false;
    if (!st_.window_in_place() || st_.now() - st_.launch_t < REHEARSE_AFTER_LAUNCH_S) return false;
    const QString token = ms_token();
    // The answer file must be emptied before the ping leaves; done afterwards, it could wipe out a
    // quick answer.
    pane::write_record(st_.file(pane::WEBPING), QString());
    // True can also mean that the ping is still queued behind an untaken bid command. Polling
    // starts anyway, so such a wait uses up part of the polling time.
    if (!queue_._web_cmd(pane::make_ping(token))) return false;
    st_.after(1000, [this, token, why] { _poll_ping(token, why, 0); });
    return true;
}

// Sorts each poll into three cases: an answer that reports a failure, a good answer, or none yet.
// Only the last one schedules another poll; the other two end the rehearsal.
void ArmHealth::_poll_ping(const QString& token, const QString& why, int tries) {
    std::optional<Json> ans = pane::read_ping_answer(st_.file(pane::WEBPING), token);
    if (ans && !jbool(*ans, "ok")) {
        // The command path works; the page does not answer.
        st_.arm.ipc_ok_at = st_.now();
        const QString err = jstr(*ans, "err");
        // An ok_at older than launch_t belongs to an earlier pane: with a launch at 1000, 1300
        // proves that this pane once worked and 900 proves nothing.
        if (st_.arm.ok_at > 0 && st_.arm.ok_at >= st_.launch_t) {
            // It answered once since this launch: broken, not still starting.
            st_.arm.reported = false;
            st_.arm.fail_at = st_.now();
            st_.log_line(with_err(
                QStringLiteral("🚨発射リハーサル：右ブラウザの画面が途中で応答しなくなりました（一度は正常に"
                               "答えていた＝準備中ではなく故障）。立て直します"),
                err));
            andon_._andon_alert(QStringLiteral("🚨右ブラウザの画面が失神（立て直し中）"), CAUSE_WEB);
            launcher_._revive_web_pane();
        } else if (_arm_url_seen()) {
            // The pane has reported an address, so it did start. Setting reported keeps the
            // watchdog's stillbirth rule from rebuilding it over this one failed answer.
            st_.arm.reported = true;
            st_.log_line(with_err(QString::fromUtf8(REHEARSE_HOLD), err));
        } else if (_arm_screen_dead()) {
            st_.arm.reported = false;
            // A fail_at no older than the launch, together with reported being false, is the
            // combination _watchdog_web looks for before it rebuilds.
            st_.arm.fail_at = st_.now();
            QString msg = QStringLiteral(
                "🚨発射リハーサル：往復は正常ですが右ブラウザの画面が一度も起動していません（URL未報告）。作り"
                "直します");
            if (!err.isEmpty()) {
                msg += QStringLiteral("（詳しくは errors.log）");
                quiet("rehearse:dead", note(cut_chars(err, 200)));
            }
            st_.log_line(msg);  // the watchdog's stillbirth rule does the rebuild
        } else {
            // No address yet, but the pane is too young to be called dead, so the periodic
            // rehearsal is made due again at once.
            st_.log_line(QString::fromUtf8(REHEARSE_HOLD));
            if (!err.isEmpty()) quiet("rehearse:hold", note(err));
            last_rehearse_ = 0;
        }
        return;
    }
    if (ans) {
        st_.arm.ok_at = st_.now();
        st_.arm.reported = true;
        // Only a lamp lit for the web cause is put out; a good ping says nothing about other
        // alerts.
        if (andon_.state() == Andon::State::Alert && andon_.cause() == CAUSE_WEB &&
            andon_._andon_clear(CAUSE_WEB))
            st_.log_line(QStringLiteral(
                "🟢 右ブラウザの警告ランプを消しました（発射リハーサル成功）"));
        // Periodic successes are not logged, so only rehearsals made for a snipe leave a success
        // line.
        if (why != QLatin1String("定期"))
            st_.log_line(QStringLiteral("✅発射リハーサル成功（%1）＝いつでも撃てます").arg(why));
        return;
    }
    if (tries < PING_POLLS) {
        st_.after(1000, [this, token, why, tries] { _poll_ping(token, why, tries + 1); });
        return;
    }
    // Silence in the first 120 s after a launch is taken as slow starting: no failure is recorded
    // and the rehearsal is repeated soon.
    if (st_.now() - st_.launch_t < STILL_STARTING_S) {
        st_.log_line(QStringLiteral("…発射リハーサル：右ブラウザがまだ準備中so後でやり直します"));
        last_rehearse_ = 0;
        return;
    }
    st_.arm.fail_at = st_.now();
    // Without this condition, a pane that did report its address would lose that evidence because
    // of one unanswered ping.
    if (_arm_screen_dead()) st_.arm.reported = false;
    st_.log_line(
        QStringLiteral("🚨発射リハーサル失敗（%1）：右ブラウザが応答しません。立て直します").arg(why));
    andon_._andon_alert(QStringLiteral("🚨発射系統が応答せず（立て直し中）"), CAUSE_WEB);
    launcher_._revive_web_pane();
}

// ---------------------------------------------------------------- pre-fire check

std::optional<SnipeBrief> ArmHealth::brief_of(const QString& aid) {
    for (const SnipeBrief& b : st_.links.snipes.snipe_briefs())
        if (b.aid == aid) return b;
    return std::nullopt;
}

void ArmHealth::_prewarm_check(const QString& aid) {
    if (st_.cfg.preview || !st_.web_mode) return;
    // The "pw" prefix keeps this token distinct from a rehearsal token made in the same
    // millisecond.
    const QString token = "pw" + ms_token();
    queue_._web_cmd(pane::make_ping(token));
    st_.after(PREWARM_FIRST_MS, [this, aid, token] { _prewarm_verify(aid, token, 1); });
}

// Stage 1 looks after 8 s and sends a second ping with a new token; stage 2 looks 4 s later, so a
// rebuild is decided about 12 s after the check began. A reported failure and plain silence are
// treated alike.
void ArmHealth::_prewarm_verify(const QString& aid, const QString& token, int stage) {
    std::optional<Json> ans = pane::read_ping_answer(st_.file(pane::WEBPING), token);
    if (ans && jbool(*ans, "ok")) return;
    if (stage == 1) {
        // Slow is not dead: one more chance.
        const QString t2 = "pw" + ms_token();
        queue_._web_cmd(pane::make_ping(t2));
        st_.after(PREWARM_SECOND_MS, [this, aid, t2] { _prewarm_verify(aid, t2, 2); });
        return;
    }
    const std::optional<SnipeBrief> b = brief_of(aid);
    // The snipe may have left the list during the wait; its auction id then stands in for the
    // title.
    const QString title18 = cut_chars(b && !b->title.isEmpty() ? b->title : aid, 18);
    const QString err = ans ? jstr(*ans, "err") : QString();
    if (st_.links.snipes.any_campaign_active()) {
        // Rebuilding now would kill another snipe's burst or end check in the same pane. A truly
        // dead pane is still caught by that snipe's own firing check and by the watchdog.
        st_.log_line(
            with_err(QStringLiteral("⚠発動直前点検：右ブラウザが応答しません（%1）が、別の予約が発動中のため"
                                    "作り直しません（発動時と番犬が再確認します）")
                         .arg(title18),
                     err));
        return;
    }
    st_.log_line(with_err(
        QStringLiteral("🚨発動直前点検：右ブラウザが応答しません（%1）→ 即・作り直します").arg(title18), err));
    launcher_._restart_web_pane();
    // The rebuild happens whatever the id is, but only a valid id is turned into an item address.
    if (!is_valid_auction_id(aid)) return;
    // The new pane gets 6 s to start before it is sent back to the item page.
    st_.after(PREWARM_NAV_MS, [this, aid] { launcher_._navigate_web(endpoints().item_url(aid)); });
}

// ---------------------------------------------------------------- watchdog

void ArmHealth::_watchdog_web() {
    // Only every fifth call does any work.
    if (++wd_count_ % 5 != 0) return;
    if (!st_.web_mode || !st_.proc) return;
    const double t = st_.now();
    const bool running = st_.proc->running();
    // The grace period covers running panes only; a process that has ended is dealt with on this
    // pass.
    if (running && t - st_.launch_t < WEB_GRACE_SEC) return;

    bool gone = false;
    if (running) gone = !launcher_._web_window_alive();
    if (running && !gone && !st_.window_in_place()) {
        st_.log_line(
            QStringLiteral("🔁 右ブラウザの埋め込みが終わらないため作り直します（右ペインが空のまま）"));
        gone = true;
    }
    // Catches a pane whose window exists but whose content never came up. It takes both a failed
    // rehearsal since this launch and no reported address; age alone is not enough.
    if (running && !gone && t - st_.launch_t > ARM_STILLBIRTH_SEC && st_.arm.fail_at >= st_.launch_t &&
        !st_.arm.reported) {
        if (_arm_url_seen()) {
            st_.arm.reported = true;
        } else {
            st_.log_line(
                QStringLiteral("🔁 "
                               "右ブラウザの中身（ブラウザ部品）が起動できていないため作り直します（右ペイン"
                               "が空・URLを一度も"
                               "報告せず）"));
            gone = true;
        }
    }
    if (running && !gone) return;
    // The old process is stopped first so that the new pane does not run beside it.
    if (running) st_.proc->stop(HUNG_KILL_GRACE_MS);

    const bool ended = !st_.proc->running();
    // The ended process's handle is kept, so later passes end here too, without using the relaunch
    // budget or repeating the messages.
    if (ended && st_.proc->exit_code() == EXIT_NO_ENGINE) {
        // The engine cannot start on this computer; a relaunch would only fail again.
        if (!engine_missing_noted_) {
            engine_missing_noted_ = true;
            launcher_.stop_reviving();
            st_.log_line(QStringLiteral(
                "⚠右ブラウザの部品（Qt WebEngine）を読み込めないため、右ブラウザを起動できません。出てきた"
                "案内のとおりに部品を入れ直してから、起動し直してください"));
            st_.links.view.set_status(
                QStringLiteral("🔴 "
                               "右ブラウザを起動できません＝自動入札できません（案内のとおりに直してから起動"
                               "し直してください）"));
            andon_._andon_alert(QStringLiteral("右ブラウザを起動できません"), CAUSE_WEB);
        }
        return;
    }

    while (!wd_relaunch_.isEmpty() && t - wd_relaunch_.first() >= WD_WINDOW_SEC) wd_relaunch_.removeFirst();
    // Relaunch times are appended in order, so dropping old ones from the front leaves just those
    // inside the sliding window to be counted.
    if (wd_relaunch_.size() < WD_MAX_RELAUNCH) {
        const QString why =
            ended ? QStringLiteral("プロセスが消えていた（終了コード %1）").arg(st_.proc->exit_code())
                  : QStringLiteral("窓が出ない・見つからないまま猶予切れ");
        st_.proc.reset();
        st_.forget_window();
        wd_relaunch_ << t;
        // Re-arms the notice below, so that the next time the budget runs out it is announced
        // again.
        wd_exhausted_noted_ = false;
        st_.log_line(QStringLiteral("🔁 右ブラウザが落ちていたため自動で立て直します（%1）").arg(why));
        st_.links.view.set_status(
            QStringLiteral("🔁 右ブラウザを立て直しています…（自動入札の体制を回復中）"));
        // Stays set until _arm_recovery_tick sees an address from the new pane; starting the
        // process does not count as recovery.
        st_.arm.rebuilding = true;
        launcher_._start_web_pane();
        return;
    }
    // Budget used up: keep the ended process's handle and look again every 5 s.
    st_.forget_window();
    if (!wd_exhausted_noted_) {
        wd_exhausted_noted_ = true;
        // Minutes until the oldest relaunch leaves the window, rounded down plus one. With a 600 s
        // window and an oldest relaunch 200 s ago, 400 / 60 gives 6, so 7 is shown.
        const int m = std::max(1, int(std::floor((WD_WINDOW_SEC - (t - wd_relaunch_.first())) / 60.0)) + 1);
        st_.log_line(
            QStringLiteral(
                "⚠右ブラウザが10分間に3回落ちました。自動入札できません。約%1分お休みしてから自動で立て直しを"
                "再挑戦します（errors.logの確認を）")
                .arg(m));
        st_.links.view.set_status(
            QStringLiteral("🔴 右ブラウザ停止＝自動入札できません（約%1分後に自動再挑戦）").arg(m));
        andon_._andon_alert(QStringLiteral("右ブラウザ停止＝自動入札できません"), CAUSE_WEB);
    }
}

// Takes back the rebuilding status and the web alert once the pane proves itself. The launch_t
// test is needed because _arm_url_seen answers true when nothing was launched.
void ArmHealth::_arm_recovery_tick() {
    const bool web_alert = andon_.state() == Andon::State::Alert && andon_.cause() == CAUSE_WEB;
    if (!st_.arm.rebuilding && !web_alert) return;
    // Only evidence from the current pane counts: an address written since its launch.
    if (st_.launch_t <= 0 || !_arm_url_seen()) return;
    st_.arm.reported = true;
    if (st_.arm.rebuilding) {
        st_.arm.rebuilding = false;
        st_.links.view.set_status(QString());
        st_.log_line(QStringLiteral("✅ 右ブラウザが回復しました（自動入札の体制OK）"));
    }
    if (andon_._andon_clear(CAUSE_WEB))
        st_.log_line(
            QStringLiteral("🟢 "
                           "右ブラウザの警告ランプを消しました（画面が動いた確証＝発射体制OK）"));
}

// ---------------------------------------------------------------- no arm at firing time

void ArmHealth::_alert_fire_no_arm(const SnipeBrief& s) {
    const QString amount = "¥" + group_digits(s.amount);
    st_.log_line(QStringLiteral("🚨発射ブラウザ不在で自動入札できず→Chromeで開きます: %1（予算%2）")
                     .arg(cut_chars(s.title, 20), amount));
    // Each step catches its own exceptions, so a failing bell or lamp cannot keep the item page or
    // the notice from the user, who now has to bid by hand.
    auto step = [](const char* tag, const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            quiet(QString::fromLatin1(tag), error_from_current());
        }
    };
    step("_alert_fire_no_arm:bell", [this] { st_.links.view.bell(); });
    step("_alert_fire_no_arm:andon", [&] {
        andon_._andon_alert(QStringLiteral("🚨自動入札不可 %1（手動で！）").arg(cut_chars(s.title, 12)));
    });
    step("_alert_fire_no_arm:chrome", [&] {
        if (is_valid_auction_id(s.aid)) st_.browser->open_in_chrome({endpoints().item_url(s.aid)});
    });
    step("_alert_fire_no_arm:notice", [&] {
        st_.links.view._notice(
            QStringLiteral("⚠自動入札できませんでした"),
            QStringLiteral("発射用ブラウザが不在で自動入札できませんでした。\n\n%1\n予算 %2\n\nChromeで"
                           "商品ページを開きました。手動で入札してください。")
                .arg(cut_chars(s.title, 40), amount));
    });
}

}  // namespace tamarisk
