#pragma once
// The subsystems App works with, built once at start-up. Services is what App is handed (tests
// hand it fakes); ProgramServices owns the real ones in dependency order, with an explicit
// stand-in for each part this version does not have yet.
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "accounts/account_book.h"
#include "app/health_wiring.h"
#include "app/pane_wiring.h"
#include "app/power_wiring.h"
#include "app/service_wiring.h"
#include "app/snipe_wiring.h"
#include "service/maker_service.h"
#include "site/scout_logs.h"
#include "supervise/supervisor.h"
#include "watch/watch_item_reads.h"
#include "watch/watch_model.h"
#include "watch/preview_demo.h"
#include "ui/watch_table.h"

namespace tamarisk {

class AccountSwitch;
class ClockSync;
class MainWindow;
class Prompts;

struct Services {
    SnipeBook& snipes;
    PaneControl& pane;
    WatchList& watch;
    MakerService& service;
    Accounts& accounts;
    ScoutLogs& scout;
    Supervision& supervise;
    HealthWatch& health;
    // The user's answers to the window's questions.
    Prompts& prompts;
    // Joins the window-side parts (list, lamp, embedding, bell, clock watch) to the window once
    // it exists; empty when there are none.
    std::function<void(struct WindowContext&)> attach;
    // The window's own uistate keys (geometry, columns, divider) into the map, at close and on a
    // column change; may be empty.
    std::function<void(Json&)> save_window_state;
};

// What the window-side parts are handed when the window exists.
struct WindowContext {
    MainWindow& win;
    ClockSync& clock;
    Json& ui;                       // the uistate map, kept for the whole run
    std::function<void()> save_ui;  // writes uistate.json (does nothing in preview)
};

// The engine commands the pane and the pane host reads the snipes, so one of the two cannot be
// handed the other when it is built. The host is built first and reads the snipes through this
// link, which is joined to the engine right after the engine is built (before anything runs).
class SnipesLink : public PaneSnipes {
public:
    void join(PaneSnipes& snipes) { snipes_ = &snipes; }
    QList<SnipeBrief> snipe_briefs() override {
        return snipes_ ? snipes_->snipe_briefs() : QList<SnipeBrief>{};
    }
    bool any_campaign_active() override { return snipes_ && snipes_->any_campaign_active(); }
    void mark_rehearsed(const QString& aid) override {
        if (snipes_) snipes_->mark_rehearsed(aid);
    }

private:
    PaneSnipes* snipes_ = nullptr;
};

class ProgramServices {
public:
    explicit ProgramServices(bool preview);
    ~ProgramServices();

    // Supervision lives as long as the process (see app_main), so it is handed in.
    Services services(Supervision& supervise, Prompts& prompts);

    PaneHost& pane_host() { return pane_.host(); }
    SnipeEngine& engine() { return snipes_.engine(); }
    SettleParts& settle() { return snipes_.settle(); }
    HealthWiring& health() { return health_; }
    // The account slots' switch and checks (made with services()).
    AccountSwitch* account_switch() { return acct_.get(); }

    // Every slot of Services that this object fills, by name, with its stand-in when the part
    // is not built yet (for the wiring test and the log).
    struct Slot {
        const char* name;
        const void* impl;
        const Standin* standin;
    };
    QList<Slot> filled_slots();

private:
    bool preview_;
    ServiceCore service_;
    ServiceWindows service_windows_;
    AccountBook accounts_;
    ScoutLogBook scout_;
    SnipesLink snipes_link_;
    PaneWiring pane_;
    SnipeWiring snipes_;
    // The watch list comes last: it reads the pane and the snipes, which were handed a
    // reference to it (kept, not used, while they are built).
    WatchItemReads ends_;
    PaneHostWatchPane watch_pane_;
    EngineWatchSnipes watch_snipes_;
    PreviewDemo demo_;  // adds its reservations through watch_snipes_
    WatchModel watch_;
    PowerControls power_;  // counts the live snipes
    HealthWiring health_;  // reads the pane, the snipes, the tracker, the tomb and power_
    std::unique_ptr<AccountSwitch> acct_;  // needs the prompts: made with services()
    std::unique_ptr<class WindowWiring> window_;  // with the window
    std::unique_ptr<class RemoteWiring> remote_;  // with the window
    std::unique_ptr<class ScanRunner> scan_;      // with the window
};

}  // namespace tamarisk
