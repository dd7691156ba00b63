#include "app/snipe_wiring.h"

#include <QApplication>

#include "core/clock_sync.h"
#include "snipe/settle_wiring.h"
#include "snipe/snipe_engine.h"
#include "ui/main_window.h"

namespace tamarisk {

SnipeWiring::SnipeWiring(bool preview) : engine_(install_snipe_engine(SnipeEngineConfig{preview, {}})) {
    engine_.set_view(this);
    // Groups and the paid tracker settle outcomes; before the start-up normalisation, which
    // hands every won record to the tracker.
    install_settlement(engine_);
}

SnipeWiring::~SnipeWiring() {
    engine_.set_view(nullptr);
    engine_.set_clock_watch({});
}

void SnipeWiring::attach(MainWindow* win, ClockSync* clock) {
    win_ = win;
    QPointer<ClockSync> c(clock);
    engine_.set_clock_watch([c](const QList<double>& fire_times) {
        if (c) c->tick_checks(fire_times);
    });
}

bool SnipeWiring::minimised() {
    return win_ && win_->isMinimized();
}

void SnipeWiring::ring_bell() {
    QApplication::beep();
}

}  // namespace tamarisk
