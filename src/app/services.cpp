#include "app/services.h"

#include <QApplication>

#include "core/clock_sync.h"
#include "ui/main_window.h"
#include "ui/grid_sheet.h"
#include "ui/notice_window.h"

namespace tamarisk {

ProgramServices::ProgramServices(bool preview)
    : preview_(preview),
      pane_(preview, snipes_link_, watch_, accounts_, [this] { return service_.bid_words(); }),
      snipes_(preview, pane_.host(), watch_, service_, accounts_, scout_),
      ends_(preview, snipes_.engine()),
      watch_pane_(pane_.host()),
      watch_snipes_(snipes_.engine()),
      watch_(WatchConfig{preview, {}}, WatchLinks{watch_pane_, watch_snipes_, ends_, demo_}) {
    snipes_link_.join(snipes_.engine());
    ends_.join(watch_);
    WatchHooks& h = watch_.hooks();
    h.funnel_mark = [this](int stage) { service_._funnel_mark(stage); };
    h.log_added_for_scout = [this](const Json& rows) { scout_._log_added_for_scout(rows); };
    h.won_at = [this](const QString& aid) {
        const Json& paid = snipes_.settle().tracker.json();
        auto it = paid.find(aid.toStdString());
        return it == paid.end() ? QString() : jstr(*it, "won_at");
    };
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
                    [this](WindowContext& w) {
                        pane_.attach(&w.win);
                        PaneHost& host = pane_.host();
                        table_ = std::make_unique<WatchTable>(
                            w.win,
                            TableLinks{watch_, watch_snipes_, &snipes_.settle().groups, w.memo,
                                       [&host](const QString& aid) { host.launcher()._on_select(aid); },
                                       [&host] { host.commands()._reload_web(); },
                                       [&host] { return host.web_mode(); }, preview_},
                            w.ui, w.save_ui);
                        watch_.set_view(table_.get());
                        snipes_.set_table(table_.get());
                        ends_.visible = [t = table_.get()] { return t->view()->visible_ids(); };
                        snipes_.attach(&w.win, &w.clock);
                        table_->start();
                    },
                    [this](Json& ui) {
                        if (table_) table_->save_state(ui);
                    }};
}

QList<ProgramServices::Slot> ProgramServices::filled_slots() {
    return {
        {"snipes", &snipes_.engine(), nullptr},
        {"pane", &pane_.host(), nullptr},
        {"watch", &watch_, nullptr},
        {"watch end reads", &ends_, nullptr},
        {"watch demo data", &demo_, &demo_},
        {"service", &service_, &service_},
        {"accounts", &accounts_, &accounts_},
        {"scout", &scout_, &scout_},
        {"health", &health_, &health_},
    };
}

}  // namespace tamarisk
