#pragma once
// App ties the main process together: it builds the window in the start-up order, loads the
// stores, starts the timers of the table below and runs the orderly close. The window is a
// view; the subsystems are the Services App is handed.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "app/services.h"
#include "core/json.h"
#include "core/timers.h"
#include "ui/main_window.h"

namespace tamarisk {

class BidLog;
class ClockSync;

// Gives every record without `added_at` the time now_iso; true when any changed.
bool fill_added_at(Json& records, const QString& now_iso);

class App : public QObject {
    Q_OBJECT
public:
    // timers: the start-up timers' clock (nullptr = the event loop's).
    App(bool preview, Services services, Timers* timers = nullptr, QObject* parent = nullptr);
    ~App() override;

    // Steps 1–10 of the start-up: the window, the stores, the timers.
    void build();
    // The orderly close. confirm = ask while live snipes remain (not for a termination
    // signal). Returns false when the user cancelled.
    bool _on_close(bool confirm = true);
    // Brings the window to the front (a second start asked for it).
    void activate_window();

    MainWindow* window() const { return win_; }
    ClockSync* clock() const { return clock_; }
    const Json& uistate() const { return ui_; }
    bool added_at_migrated() const { return added_at_migrated_; }

    // One row of the start-up timer table.
    struct TimerRow {
        int delay_ms;
        const char* what;
        int when;  // always, not in preview, only in preview
        void (*run)(App&);
    };
    static const TimerRow TIMERS[];
    static const int TIMER_COUNT;

private:
    void load_stores();
    void report_heartbeat_gap();
    void start_timers();
    void save_snipes();
    void _save_uistate();
    // uistate.json keys owned by the window (geometry, divider, columns) into `ui`.
    void save_window_state(Json& ui);

    bool preview_;
    Services s_;
    std::unique_ptr<Timers> own_timers_;
    Timers& timers_;
    BidLog& log_;
    ClockSync* clock_ = nullptr;
    QPointer<MainWindow> win_;
    Json ui_ = Json::object();
    bool added_at_migrated_ = false;
    bool closed_ = false;
};

}  // namespace tamarisk
