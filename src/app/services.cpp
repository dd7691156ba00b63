/*
 * Builds the program's parts, joins those that need each other, and returns a Services whose
 * callbacks finish the wiring once the window exists. Parts that refer to each other in a circle
 * are built on link objects first and joined in the constructor's body. The attach callback then
 * gives the window to the long-lived parts, creates the table, the remote and the scan runner, and
 * connects their signals. Calls that can come before those exist test the pointer first.
 */
#include "app/services.h"

#include <QApplication>

#include "app/account_wiring.h"
#include "app/remote_wiring.h"
#include "app/window_wiring.h"
#include "core/clock_sync.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/workers.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/mascot.h"
#include "ui/notice_window.h"
#include "ui/reserve_dialog.h"
#include "ui/reserve_ui.h"
#include "ui/window_state.h"
#include "watch/scan_run.h"

namespace tamarisk {

// The lambdas given to service_ and scout_ name watch_ and snipes_, which are built later, so they
// must not be called during construction. The same power_ is passed to health_ twice, once as the
// keep-awake control and once as the autostart switch.
ProgramServices::ProgramServices(bool preview)
    : preview_(preview),
      service_(
          ServiceLinks{preview, [this] { return service_._funnel_stage() >= 1 || !watch_.rows().empty(); }}),
      scout_(ScoutLogBook::Options{
          preview,
          [this](const QString& aid) { return snipes_.engine().store().find(aid) != nullptr; },
          // Built before the window reads uistate.json: the one setting it needs is read here.
          scout_tool_dir(_load_json(data_path(QStringLiteral("uistate.json")), Json::object())),
          {}}),
      pane_(preview, snipes_link_, watch_, accounts_, [this] { return service_.bid_words(); }),
      snipes_(preview, pane_.host(), watch_, service_, accounts_, scout_),
      ends_(preview, snipes_.engine()),
      watch_pane_(pane_.host()),
      watch_snipes_(snipes_.engine()),
      demo_(watch_snipes_),
      watch_(WatchConfig{preview, {}}, WatchLinks{watch_pane_, watch_snipes_, ends_, demo_}),
      power_(PowerWiring::Options{
          preview, [this] { return snipes_.engine().live_snipe_count(); }, {}, nullptr, nullptr}),
      health_(HealthLinks{preview, pane_.host(), snipes_.engine(), snipes_.settle().tracker, watch_, power_,
                          power_, &service_}) {
    // Closes the circles: the pane needed a snipe link before the engine existed, and the engine
    // needed the pane's host. The end reads and the demo data likewise had to exist before the
    // watch model they work on.
    snipes_link_.join(snipes_.engine());
    ends_.join(watch_);
    demo_.join(watch_);
    // Through these hooks the watch model reaches the service, the scout log, the paid records and
    // the account switch without holding links to them.
    WatchHooks& h = watch_.hooks();
    h.funnel_mark = [this](int stage) { service_._funnel_mark(stage); };
    h.log_added_for_scout = [this](const Json& rows) { scout_._log_added_for_scout(rows); };
    h.won_at = [this](const QString& aid) {
        const Json& paid = snipes_.settle().tracker.json();
        auto it = paid.find(aid.toStdString());
        // An id with no paid record gives an empty text instead of a failure.
        return it == paid.end() ? QString() : jstr(*it, "won_at");
    };
    h.note_account_fp = [this](const QString& page_data) {
        // acct_ is made in services(), so page data that arrives earlier is dropped.
        if (acct_) acct_->_note_account_fp(page_data);
    };
}

ProgramServices::~ProgramServices() = default;

Services ProgramServices::services(Supervision& supervise, Prompts& prompts) {
    // Made here because it needs the prompts, and before the attach callback below, which
    // dereferences acct_ for the account button. That callback also keeps a reference to prompts,
    // so they must outlive it.
    acct_ = make_account_switch(accounts_, pane_.host(), watch_, snipes_link_, prompts);
    return Services{snipes_.engine(),
                    pane_.host(),
                    watch_,
                    service_,
                    accounts_,
                    scout_,
                    supervise,
                    health_,
                    prompts,
                    [this, &prompts](WindowContext& w) {
                        // The service receives the ui map and its view first; the view gets its
                        // parent window in the next step.
                        service_.attach(w.ui, w.save_ui, service_windows_);
                        service_windows_.attach(w.win, service_);
                        pane_.attach(&w.win);
                        health_.attach(&w.win, w.win.health_button());
                        power_.attach(w, prompts);
                        // Needs the window context, so it cannot be built with the other parts;
                        // the table and the reserve window taken from it below belong to it.
                        window_ = std::make_unique<WindowWiring>(WindowWiringLinks{
                            w, watch_, watch_snipes_, snipes_, pane_.host(), scout_, prompts,
                            [this] { pane_.reclaim_focus(); }, preview_});
                        // This plain pointer is shared by the watch model, the snipes, the end
                        // reads and the scan runner, so window_ must not be replaced while they
                        // use it.
                        WatchTable* table = &window_->table();
                        watch_.set_view(table);
                        snipes_.set_table(table);
                        snipes_.set_reserve_ui(&window_->reserve());
                        // Asked anew at each call, so the end reads follow scrolling and filtering
                        // instead of a list fixed now.
                        ends_.visible = [table] { return table->view()->visible_ids(); };
                        snipes_.attach(&w.win, &w.clock);
                        attach_account_button(*acct_, w.win);
                        // Started after the models have their views and the snipes have the window
                        // and its clock, so that the first updates find both sides joined.
                        table->start();
                        window_->reserve().start();
                        // Built after the snipes are attached. The row count is a function, so the
                        // phone is told the number at the time of asking, not the one at start-up.
                        remote_ = std::make_unique<RemoteWiring>(RemoteWiringLinks{
                            w.win, snipes_.engine(), snipes_.settle().reservation, snipes_,
                            [this] { return int64_t(watch_.rows().size()); }, prompts, preview_});
                        pane_.set_mascot_say([this](const QString& text) {
                            // The bubble is looked up through window_ at each call, so no pointer
                            // to the mascot is kept.
                            if (window_) window_->mascot()._mog_bubble(text);
                        });
                        // The runner takes the end refresh as a callback and shows its results in
                        // the same table as the watch list.
                        scan_ = std::make_unique<ScanRunner>(
                            ScanLinks{preview_, watch_, [this] { ends_._refresh_visible_ends(); }, {}});
                        scan_->set_view(table);
                        MainWindow* win = &w.win;
                        // The scan runner is the context here and in the next connection, so both
                        // end when it is destroyed.
                        QObject::connect(win, &MainWindow::dropped, scan_.get(), [this](const QString& data) {
                            run_callback([this, data] { scan_->_on_drop(data); });
                        });
                        QObject::connect(win, &MainWindow::scan_back_requested, scan_.get(),
                                         [this] { run_callback([this] { watch_.show_watchlist(); }); });
                        // This one goes the other way, from model to window, with the window as
                        // context, so no banner is set on a window that is gone.
                        QObject::connect(&watch_, &WatchModel::scan_mode_changed, win,
                                         [win](bool on, const QString& name) {
                                             // The text is built for both states and the flag says
                                             // whether the banner is on; a scan named "A" puts A
                                             // in place of %1.
                                             win->set_scan_banner(
                                                 on, QStringLiteral("🔎 検索の結果を表示中：%1（ウォッチリストではありません）")
                                                         .arg(name));
                                         });
                        // The service drives the phone's periodic push; without a remote the tick
                        // does nothing.
                        service_.set_remote_tick([this] {
                            if (remote_) remote_->tick();
                        });
                    },
                    [this](Json& ui) {
                        // Without a window the ui map is left as it is, so a table layout saved
                        // earlier is not overwritten.
                        if (window_) window_->table().save_state(ui);
                    }};
}

QList<ProgramServices::Slot> ProgramServices::filled_slots() {
    // The addresses are those of this object's own parts, so the list must not be used after it is
    // destroyed.
    return {
        {"snipes", &snipes_.engine(), nullptr},
        {"pane", &pane_.host(), nullptr},
        {"watch", &watch_, nullptr},
        {"watch end reads", &ends_, nullptr},
        {"watch demo data", &demo_, nullptr},
        {"service", &service_, nullptr},
        {"accounts", &accounts_, nullptr},
        {"scout", &scout_, nullptr},
        {"health", &health_, nullptr},
        {"keep awake", &power_, nullptr},
    };
}

}  // namespace tamarisk
