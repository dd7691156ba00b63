#pragma once
// Firing-arm health: the checks that the pane can still bid (liveness, the rehearsal ping, the
// pre-fire check, the watchdog), the rebuilds they ask for, the andon lamp, and the alarm when
// a snipe fires with no pane to bid through.
#include <QList>
#include <QString>
#include <optional>

#include "pane_host/andon.h"
#include "pane_host/pane_state.h"

namespace tamarisk {

class CommandQueue;
class PaneLauncher;

// The pane's health at one moment, for the health report and tests.
struct PaneHealthSnapshot {
    bool web_mode = false;
    bool window_in_place = false;
    std::optional<quint64> window;
    double launch_time = 0;
    int launches = 0;
    bool restarting = false;
    ArmEvidence arm;
    QList<double> watchdog_relaunches;  // times of the watchdog's relaunches in its window
    QString last_url;                   // the front window's address as the pane reported it
    QString web_last_url;               // the address the host last asked it to show
    double last_interact = 0;
    Andon::State lamp = Andon::State::Ok;
};

class ArmHealth {
public:
    ArmHealth(PaneState& st, PaneLauncher& launcher, CommandQueue& queue);

    Andon& andon() { return andon_; }
    const Andon& andon() const { return andon_; }

    bool _firing_arm_alive();
    bool _arm_url_seen();
    bool _arm_screen_dead();
    void _rehearsal_tick(double now_e);
    bool _rehearse_arm(const QString& why);
    void _poll_ping(const QString& token, const QString& why, int tries);
    void _prewarm_check(const QString& aid);
    void _prewarm_verify(const QString& aid, const QString& token, int stage);
    void _watchdog_web();
    void _arm_recovery_tick();
    void _alert_fire_no_arm(const SnipeBrief& s);

    const QList<double>& watchdog_relaunches() const { return wd_relaunch_; }
    void set_last_rehearse_for_tests(double t) { last_rehearse_ = t; }

private:
    std::optional<SnipeBrief> brief_of(const QString& aid);

    PaneState& st_;
    PaneLauncher& launcher_;
    CommandQueue& queue_;
    Andon andon_;
    double last_rehearse_ = 0;
    int wd_count_ = 0;
    QList<double> wd_relaunch_;
    bool wd_exhausted_noted_ = false;
    bool engine_missing_noted_ = false;
};

}  // namespace tamarisk
