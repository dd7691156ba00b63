/*
 * Builds the power guard on a given or an own hold and timer, and ties its on/off setting to the
 * window's ui map and button. The guard reaches the setting through two callbacks, so it reads the
 * map as it is at that moment. Before attach the setting reads as on and a change is dropped.
 * PowerControls passes the guard on to the health watch and adds the autostart switch, which
 * cannot be toggled until attach has supplied the prompts.
 */
#include "app/power_wiring.h"

#include <QObject>
#include <QPushButton>

#include "app/services.h"
#include "core/workers.h"
#include "ui/keep_awake_ui.h"
#include "ui/main_window.h"

namespace tamarisk {

namespace {
const char* const POWER_GUARD_KEY = "power_guard";
}

bool power_guard_setting(const Json& ui) {
    if (!ui.is_object()) return true;
    auto it = ui.find(POWER_GUARD_KEY);
    if (it == ui.end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    // Numbers count as a switch: 0 is off, 1 or 0.5 is on. A string or null falls through to on.
    if (it->is_number()) return it->get<double>() != 0;
    return true;
}

PowerWiring::PowerWiring(Options opt) : ctx_(std::make_unique<QObject>()) {
    KeepAwake* awake = opt.awake;
    if (!awake) {
        LogindInhibitor::Options o;
        o.bus_address = opt.bus_address;
        own_awake_ = std::make_unique<LogindInhibitor>(o);
        awake = own_awake_.get();
    }
    Timers* timers = opt.timers;
    if (!timers) {
        // Own timers hang on ctx_, which is declared first and so destroyed last, after the guard
        // and the timers that use it.
        own_timers_ = std::make_unique<QtTimers>(ctx_.get());
        timers = own_timers_.get();
    }
    // Without a live_count the guard is told of 0 live snipes.
    guard_ = std::make_unique<PowerGuard>(
        PowerGuardLinks{*awake, *timers, opt.live_count ? opt.live_count : [] { return 0; },
                        [this] { return setting(); }, [this](bool on) { set_setting(on); }, opt.preview});
}

PowerWiring::~PowerWiring() = default;

bool PowerWiring::setting() const {
    return ui_ ? power_guard_setting(*ui_) : true;
}

void PowerWiring::set_setting(bool on) {
    if (!ui_) return;
    // A string key needs an object, so anything else stored there is replaced by an empty one.
    if (!ui_->is_object()) *ui_ = Json::object();
    (*ui_)[POWER_GUARD_KEY] = on;
    if (save_ui_) save_ui_();
}

void PowerWiring::attach(WindowContext& ctx) {
    ui_ = &ctx.ui;
    save_ui_ = ctx.save_ui;
    QPointer<QPushButton> button = ctx.win.awake_button();
    // Shows the saved state before the first click; afterwards the button follows what the guard
    // returns from the toggle.
    _update_power_btn(button, setting());
    QObject::connect(button, &QPushButton::clicked, ctx_.get(), [this, button] {
        run_callback([this, button] {
            const bool on = guard_->_toggle_power_guard();
            _update_power_btn(button, on);
        });
    });
}

void PowerControls::attach(WindowContext& ctx, Prompts& prompts) {
    power_.attach(ctx);
    win_ = &ctx.win;
    prompts_ = &prompts;
}

void PowerControls::toggle_autostart() {
    if (prompts_) _toggle_autostart(win_, autostart_, *prompts_);
}

}  // namespace tamarisk
