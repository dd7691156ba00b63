#pragma once
// App ties the main process together: it builds the window in the start-up order, loads the
// stores, starts the timers of the table below and runs the orderly close. The window is a
// view; the subsystems are reached through the interfaces of core/forward.h.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "core/forward.h"
#include "core/json.h"
#include "ui/main_window.h"

class QTimer;

namespace tamarisk {

class BidLog;
class ClockSync;
class PaneWiring;
class SnipeWiring;

// Gives every record without `added_at` the time now_iso; true when any changed.
bool fill_added_at(Json& records, const QString& now_iso);
// The bid-log line about a heartbeat that stopped more than 300 s before now (computer epoch
// seconds), or nullopt.
std::optional<QString> heartbeat_gap_line(double heartbeat_e, double now_e);

class App : public QObject, public MainViewPort {
    Q_OBJECT
public:
    explicit App(bool preview, QObject* parent = nullptr);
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
    PaneWiring* pane() const { return pane_.get(); }
    const Json& uistate() const { return ui_; }
    const Json& memos() const { return memos_; }
    bool added_at_migrated() const { return added_at_migrated_; }

    // MainViewPort
    void set_status(const QString& text) override;
    void _notice(const QString& title, const QString& text) override;
    void set_clock_label(const QString& text, const QString& color) override;
    void save_window_state(Json& ui) override;

    // Test seam for the close confirmation (answer true = close).
    void set_confirm_for_tests(std::function<bool(int live)> f) { confirm_ = std::move(f); }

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

    bool preview_;
    BidLog& log_;
    ClockSync* clock_ = nullptr;
    QPointer<MainWindow> win_;
    std::unique_ptr<PaneWiring> pane_;
    std::unique_ptr<SnipeWiring> snipes_;
    Json ui_ = Json::object();
    Json presets_ = Json::array();
    Json memos_ = Json::object();
    Json groups_ = Json::object();
    Json item_groups_ = Json::object();
    bool added_at_migrated_ = false;
    bool closed_ = false;
    QList<QTimer*> timers_;
    std::function<bool(int)> confirm_;
};

}  // namespace tamarisk
