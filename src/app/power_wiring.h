#pragma once
// The keep-awake guard as the program runs it: the logind hold, the guard's periodic run, and
// the 🔌 button of the main window with the `power_guard` setting in uistate.json.
#include <QPointer>
#include <functional>
#include <memory>

#include "app/health_wiring.h"
#include "core/json.h"
#include "platform/autostart.h"
#include "supervise/power_guard.h"

class QObject;
class QPushButton;

namespace tamarisk {

class Prompts;
struct WindowContext;

class PowerWiring {
public:
    struct Options {
        bool preview = false;
        std::function<int()> live_count;  // the number of live snipes
        QString bus_address;              // empty = the system bus
        KeepAwake* awake = nullptr;       // empty = the logind hold on bus_address
        Timers* timers = nullptr;         // empty = the event loop's
    };

    explicit PowerWiring(Options opt);
    ~PowerWiring();

    // The periodic run (first 5 s after the window starts; it reschedules itself).
    void _power_guard_tick() { guard_->_power_guard_tick(); }
    // On an orderly close, before the clean-exit flag.
    void release() { guard_->release(); }
    // For the health report; empty while the computer can be held awake.
    QString trouble() const { return guard_->trouble(); }
    PowerGuard& guard() { return *guard_; }

    // Once the window exists: the setting is read from and saved into its uistate map (default
    // on until then), and the 🔌 button shows it and switches it.
    void attach(WindowContext& ctx);

private:
    bool setting() const;
    void set_setting(bool on);

    std::unique_ptr<QObject> ctx_;
    std::unique_ptr<KeepAwake> own_awake_;
    std::unique_ptr<Timers> own_timers_;
    std::unique_ptr<PowerGuard> guard_;
    Json* ui_ = nullptr;
    std::function<void()> save_ui_;
};

// The keep-awake guard and the autostart switch as the health watch reaches them: the periodic
// guard, its release at close and its trouble for the report; the self-check's autostart
// switch, whose messages need the window and the user's answers (joined with the window).
class PowerControls : public KeepAwakeControl, public AutostartControl {
public:
    explicit PowerControls(PowerWiring::Options opt) : power_(std::move(opt)) {}

    PowerWiring& power() { return power_; }
    void attach(WindowContext& ctx, Prompts& prompts);

    void _keep_awake_tick() override { power_._power_guard_tick(); }
    void release_keep_awake() override { power_.release(); }
    QString keep_awake_trouble() override { return power_.trouble(); }
    bool autostart_on() override { return autostart_._autostart_enabled(); }
    void toggle_autostart() override;

private:
    PowerWiring power_;
    Autostart autostart_;
    QPointer<QWidget> win_;
    Prompts* prompts_ = nullptr;
};

// The `power_guard` key of uistate.json: on unless stored as false (or 0).
bool power_guard_setting(const Json& ui);

}  // namespace tamarisk
