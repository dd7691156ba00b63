#pragma once
// The keep-awake guard: while at least one live snipe exists and the user has not switched the
// guard off, the computer is held awake (a snipe fires only if the computer is awake when the
// auction ends); when none is left, the hold is given back. A run every 30 s decides; the
// switch acts at once. Event loop only.
#include <QString>
#include <functional>

#include "core/timers.h"
#include "platform/keep_awake.h"

namespace tamarisk {

// "hold", "keep" (re-assert), "release" or "" (nothing).
QString power_guard_decision(bool has_live, bool holding);

struct PowerGuardLinks {
    KeepAwake& awake;
    Timers& timers;
    std::function<int()> live_count;
    std::function<bool()> enabled;          // the `power_guard` setting
    std::function<void(bool)> set_enabled;  // stores the setting and saves it
    bool preview = false;                   // nothing is held in preview mode
};

class PowerGuard {
public:
    static constexpr int PERIOD_MS = 30000;

    explicit PowerGuard(PowerGuardLinks links);

    // The periodic run: decides, acts, and runs again in 30 s.
    void _power_guard_tick();
    // One decision right after the setting was switched; only a "hold" is acted on, the rest
    // is left to the periodic run.
    void _power_guard_tick_once();
    // The 🔌 switch: flips the setting; returns the new one.
    bool _toggle_power_guard();
    // On an orderly close: the hold is given back.
    void release();

    bool _power_hold() const { return power_hold_; }
    // One line for the health report when the computer cannot be held awake; empty when it can.
    QString trouble() const { return trouble_; }

private:
    void take_hold(int live);
    void failed(const QString& error);

    PowerGuardLinks l_;
    bool power_hold_ = false;
    bool told_unavailable_ = false;
    QString trouble_;
};

extern const char* const POWER_HOLD_LOG;         // "🔌 予約が{live}件ある間は…"
extern const char* const POWER_RELEASE_LOG;      // "🔌 予約が無くなったので…"
extern const char* const POWER_SWITCH_ON_LOG;    // "🔌 設定ON：…"
extern const char* const POWER_SWITCH_OFF_LOG;   // "🔌 設定OFF：…"
extern const char* const POWER_UNAVAILABLE_LOG;  // said once when no hold can be taken

}  // namespace tamarisk
