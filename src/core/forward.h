#pragma once
// Operations that one subsystem calls on another that may not be built yet. Each interface has
// a do-nothing default, so callers never check for presence; the subsystem that implements an
// interface installs itself at start-up (App does the wiring) and tests install fakes.
// Everything here is called on the event loop only, and needs no widgets.
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/json.h"

namespace tamarisk {

// The main window as the rest of the program sees it (the table, the status line, notices).
class MainViewPort {
public:
    virtual ~MainViewPort() = default;
    virtual void set_status(const QString& /*text*/) {}
    virtual void refresh_table() {}
    // A non-modal, always-on-top window with plain text. The default writes the fallback line
    // "{title}: {text on one line, first 120 characters}" to the bid log.
    virtual void _notice(const QString& title, const QString& text);
    virtual void _mog_cheer() {}
    // The clock label at the right end of the status line.
    virtual void set_clock_label(const QString& /*text*/, const QString& /*color*/) {}
    virtual void _restore_sash() {}
    // uistate.json keys owned by the window (geometry, divider, columns) into `ui`.
    virtual void save_window_state(Json& /*ui*/) {}
};

// The maker's service: demand and result records, the funnel, the periodic ticks.
class ServicePort {
public:
    virtual ~ServicePort() = default;
    // Reports an outcome once per snipe: does nothing when *demand_result is already set,
    // else sets it to `outcome` and sends.
    virtual void _send_result(QString* /*demand_result*/, const QString& /*aid*/, int64_t /*budget*/,
                              int64_t /*final_price*/, const QString& /*outcome*/) {}
    virtual void _send_demand(const QString& /*aid*/, int64_t /*price*/, const QString& /*kind*/,
                              const Json& /*extra*/ = Json::object()) {}
    virtual void _funnel_mark(int /*stage*/) {}
    virtual void _config_tick() {}
    virtual void _init_demand_default() {}
    virtual void _feedback_nudge() {}
    virtual void _err_report_tick() {}
    virtual void _remote_tick() {}
    virtual void _install_date() {}
};

// Auction accounts.
class AccountPort {
public:
    virtual ~AccountPort() = default;
    virtual QString _current_slot() { return QStringLiteral("main"); }
    // The slot's label, or the slot id when it has none ("" = the current slot).
    virtual QString _slot_label(const QString& slot = {}) { return slot.isEmpty() ? _current_slot() : slot; }
};

// The learning logs for the user's scouting tool (one JSON object per line).
class ScoutLogPort {
public:
    virtual ~ScoutLogPort() = default;
    virtual void _log_removed_for_scout(const Json& /*items*/) {}
    virtual void _log_added_for_scout(const Json& /*rows*/) {}
    virtual void _instant_learn_added(const Json& /*entries*/) {}
    virtual void _log_sniped_for_scout(const QString& /*aid*/, const QString& /*title*/, int64_t /*amount*/,
                                       int64_t /*cur_price*/, int /*lead*/) {}
};

// The snipe records and the scheduler.
class SnipePort {
public:
    virtual ~SnipePort() = default;
    // Takes the records loaded from snipes.json (a JSON array, `added_at` already filled).
    virtual void load_records(const Json& /*records*/) {}
    // The records as they are to be saved; nullopt = this port does not own them.
    virtual std::optional<Json> records_json() { return std::nullopt; }
    virtual void _normalize_snipes() {}
    virtual int live_snipe_count() { return 0; }
    virtual void _tick() {}
    virtual void _check_missed_snipes() {}
    virtual void _purge_old_result_files() {}
    // Firing times (epoch seconds) of the live snipes, for the clock's "firing is near" rule.
    virtual QList<double> live_fire_times() { return {}; }
};

// The watch list.
class WatchListPort {
public:
    virtual ~WatchListPort() = default;
    virtual void _load_cache() {}
    virtual void _first_watch_load() {}
    virtual void _refresh_visible_ends() {}
    virtual void _refresh_ending_soon() {}
    virtual void _auto_refresh() {}
    virtual void _load_preview_data() {}
};

// The browser pane as seen from the main process.
class PanePort {
public:
    virtual ~PanePort() = default;
    virtual void _sweep_orphans() {}
    virtual void start_pane() {}
    virtual void _poll_gone() {}
    virtual void _quick_poll() {}
    virtual bool pane_started() { return false; }
    // Close step: write quit:, wait up to 2.5 s, terminate, empty webcmd.txt.
    virtual void quit_pane_for_close() {}
};

// The guardian, the hang watch, the keep-awake guard and the health loop.
class SupervisePort {
public:
    virtual ~SupervisePort() = default;
    virtual void start_guardian() {}
    virtual void _guard_tick() {}
    virtual void start_hang_watch() {}
    virtual void _keep_awake_tick() {}
    virtual void release_keep_awake() {}
    virtual void _health_loop() {}
};

// The request gate of the auction site (cool-down after a block).
class GatePort {
public:
    virtual ~GatePort() = default;
    virtual bool cooling() { return false; }
};

struct Ports {
    MainViewPort* view;
    ServicePort* service;
    AccountPort* accounts;
    ScoutLogPort* scout;
    SnipePort* snipes;
    WatchListPort* watch;
    PanePort* pane;
    SupervisePort* supervise;
    GatePort* gate;
};

// The installed implementations; never null (the defaults above when nothing is installed).
const Ports& ports();
// Installs an implementation (not owned; it must outlive its use). nullptr restores the default.
void set_view_port(MainViewPort* p);
void set_service_port(ServicePort* p);
void set_account_port(AccountPort* p);
void set_scout_port(ScoutLogPort* p);
void set_snipe_port(SnipePort* p);
void set_watch_port(WatchListPort* p);
void set_pane_port(PanePort* p);
void set_supervise_port(SupervisePort* p);
// The gate is read from worker threads (clock measurement): install it before they start.
void set_gate_port(GatePort* p);
void reset_ports_for_tests();

}  // namespace tamarisk
