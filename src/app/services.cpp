#include "app/services.h"

#include "core/clock_sync.h"
#include "ui/main_window.h"

namespace tamarisk {

ProgramServices::ProgramServices(bool preview)
    : pane_(preview, snipes_link_, watch_, accounts_, [this] { return service_.bid_words(); }),
      snipes_(preview, pane_.host(), watch_, service_, accounts_, scout_) {
    snipes_link_.join(snipes_.engine());
}

ProgramServices::~ProgramServices() = default;

Services ProgramServices::services(Supervision& supervise, Prompts& prompts) {
    return Services{snipes_.engine(),
                    pane_.host(),
                    watch_,
                    service_,
                    accounts_,
                    scout_,
                    supervise,
                    health_,
                    prompts,
                    [this](MainWindow& win, ClockSync& clock) {
                        pane_.attach(&win);
                        snipes_.attach(&win, &clock);
                    }};
}

QList<ProgramServices::Slot> ProgramServices::filled_slots() {
    return {
        {"snipes", &snipes_.engine(), nullptr},
        {"pane", &pane_.host(), nullptr},
        {"watch", &watch_, &watch_},
        {"service", &service_, &service_},
        {"accounts", &accounts_, &accounts_},
        {"scout", &scout_, &scout_},
        {"health", &health_, &health_},
    };
}

}  // namespace tamarisk
