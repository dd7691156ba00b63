#include "supervise/power_guard.h"

#include "core/bid_log.h"
#include "core/errors.h"

namespace tamarisk {

const char* const POWER_HOLD_LOG =
    "🔌 予約が%1件ある間はパソコンを自動スリープさせません（寝ていて不発、の根治）";
const char* const POWER_RELEASE_LOG = "🔌 予約が無くなったので自動スリープを許可に戻しました";
const char* const POWER_SWITCH_ON_LOG = "🔌 設定ON：入札予約がある間はパソコンを自動スリープさせません";
const char* const POWER_SWITCH_OFF_LOG =
    "🔌 設定OFF：自動スリープの抑止をやめました（予約があっても寝ます＝不発の恐れ）";
const char* const POWER_UNAVAILABLE_LOG =
    "🔌 スリープ防止が使えません（%1）。予約があってもパソコンが自動で寝る恐れがあります";

namespace {
// What the health report says of it: a plain reason; the system's own text is in the log line
// and errors.log.
const char* const TROUBLE = "systemd-logind に頼めませんでした";
const int REASON_CHARS = 120;
}  // namespace

QString power_guard_decision(bool has_live, bool holding) {
    if (has_live) return holding ? QStringLiteral("keep") : QStringLiteral("hold");
    return holding ? QStringLiteral("release") : QString();
}

PowerGuard::PowerGuard(PowerGuardLinks links) : l_(std::move(links)) {}

void PowerGuard::_power_guard_tick() {
    if (l_.preview) return;
    // Scheduled first: a run that throws must not end the guard.
    l_.timers.after(PERIOD_MS, [this] { _power_guard_tick(); });
    const int live = l_.live_count();
    const QString d = power_guard_decision(live > 0 && l_.enabled(), power_hold_);
    if (d == QLatin1String("hold")) {
        take_hold(live);
    } else if (d == QLatin1String("keep")) {
        QString err;
        if (l_.awake.keep(&err))
            trouble_.clear();
        else
            failed(err);
    } else if (d == QLatin1String("release")) {
        l_.awake.release();
        power_hold_ = false;
        trouble_.clear();
        log(QString::fromUtf8(POWER_RELEASE_LOG));
    }
}

void PowerGuard::_power_guard_tick_once() {
    if (l_.preview) return;
    const int live = l_.live_count();
    if (power_guard_decision(live > 0 && l_.enabled(), power_hold_) == QLatin1String("hold")) take_hold(live);
}

bool PowerGuard::_toggle_power_guard() {
    // Preview writes no store and holds nothing: the switch stays as it is.
    if (l_.preview) return l_.enabled();
    const bool on = !l_.enabled();
    l_.set_enabled(on);
    if (on) {
        log(QString::fromUtf8(POWER_SWITCH_ON_LOG));
    } else {
        l_.awake.release();
        power_hold_ = false;
        trouble_.clear();  // nothing is asked of the system while the guard is off
        log(QString::fromUtf8(POWER_SWITCH_OFF_LOG));
    }
    _power_guard_tick_once();
    return on;
}

void PowerGuard::release() {
    l_.awake.release();
    power_hold_ = false;
}

// Holding is only claimed (and logged) once the hold stands; a failed attempt is tried again
// by the next periodic run.
void PowerGuard::take_hold(int live) {
    QString err;
    if (!l_.awake.hold(&err)) {
        failed(err);
        return;
    }
    trouble_.clear();
    power_hold_ = true;
    log(QString::fromUtf8(POWER_HOLD_LOG).arg(live));
}

void PowerGuard::failed(const QString& error) {
    trouble_ = QString::fromUtf8(TROUBLE);
    // Said once for the run, in the log and in errors.log: the guard retries every 30 s, and
    // the health report shows the trouble as its own entry while it lasts. Counting every retry
    // as an internal error would only bury the real ones.
    if (told_unavailable_) return;
    told_unavailable_ = true;
    quiet(QStringLiteral("power_guard"), note(error));
    log(QString::fromUtf8(POWER_UNAVAILABLE_LOG).arg(error.left(REASON_CHARS)));
}

}  // namespace tamarisk
