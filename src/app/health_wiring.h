#pragma once
// The health watch of the running program: gathers the state the health report reads from the
// real parts, writes 調子.txt (6 s after the start, then every 10 minutes), and opens the
// "調子しらべ" window from the main window's 🩺 button. The keep-awake guard and the autostart
// switch are handed in, so that the report reads them without owning them.
#include <QObject>
#include <QPointer>
#include <functional>

#include "core/timers.h"
#include "service/maker_service.h"
#include "supervise/health_report.h"
#include "supervise/supervisor.h"

class QPushButton;
class QWidget;

namespace tamarisk {

class HealthDialog;
class PaneHost;
class PaidTracker;
class SnipeBook;
class WatchModel;

// The user's autostart switch as the self-check window shows it.
class AutostartControl {
public:
    virtual ~AutostartControl() = default;
    virtual bool autostart_on() = 0;
    virtual void toggle_autostart() = 0;
};

struct HealthLinks {
    bool preview = false;
    PaneHost& pane;
    SnipeBook& snipes;
    PaidTracker& tracker;
    WatchModel& watch;
    KeepAwakeControl& awake;
    AutostartControl& autostart;
    // The consent switches shown in the self-check window (none without it).
    MakerService* service = nullptr;
};

class HealthWiring : public HealthWatch {
public:
    static constexpr int HEALTH_EVERY_MS = 600000;

    explicit HealthWiring(HealthLinks links);
    ~HealthWiring() override;

    // Seam (not owned; nullptr restores the real one).
    void set_timers(Timers* t) { timers_ = t ? t : &own_timers_; }
    // The window exists: its 🩺 button opens the self-check, over it.
    void attach(QWidget* win, QPushButton* health_button);

    // The report's inputs as the parts hold them now; an input that cannot be read gives
    // nothing for its section.
    HealthInputs gather();
    HealthReport _health_report();
    // 調子.txt in the data folder, replaced whole; not in preview. A failure goes to quiet.
    void _write_health_file();
    // The self-check window (returned for tests); a rehearsal labelled "調子しらべ" first when the
    // browser pane is in use.
    HealthDialog* _self_check();

    // HealthWatch
    void _keep_awake_tick() override { l_.awake._keep_awake_tick(); }
    void release_keep_awake() override { l_.awake.release_keep_awake(); }
    void _health_loop() override;

private:
    void write_report(const HealthReport& r);

    HealthLinks l_;
    QObject timer_ctx_;
    QtTimers own_timers_{&timer_ctx_};
    Timers* timers_ = &own_timers_;
    QPointer<QWidget> win_;
};

}  // namespace tamarisk
