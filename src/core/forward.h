#pragma once
// Operations that one subsystem calls on another that may not be built yet. Each interface has
// a do-nothing default, so callers never check for presence; the subsystem that implements an
// interface installs itself at start-up (App does the wiring) and tests install fakes.
// Everything here is called on the event loop only, and needs no widgets.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "core/json.h"
#include "core/paths.h"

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
    // The configuration's extra bid-button labels, passed to each new browser pane.
    virtual QStringList bid_words() { return {}; }
};

// Auction accounts.
class AccountPort {
public:
    virtual ~AccountPort() = default;
    virtual QString _current_slot() { return QStringLiteral("main"); }
    // The slot's label, or the slot id when it has none ("" = the current slot).
    virtual QString _slot_label(const QString& slot = {}) { return slot.isEmpty() ? _current_slot() : slot; }
    // The slot's browser profile folder: <profiles>/webview_profile for "main" (and for an id
    // that cleans to nothing), else webview_profile_<id>. The id keeps only [A-Za-z0-9_-] and
    // at most 24 characters, so no slot can point outside the profiles folder.
    virtual QString account_profile_dir(const QString& slot) {
        QString id;
        for (QChar c : slot)
            if (id.size() < 24 && c.unicode() < 128 && (c.isLetterOrNumber() || c == '_' || c == '-'))
                id += c;
        if (id.isEmpty() || id == QLatin1String("main")) return profiles_dir() + "/webview_profile";
        return profiles_dir() + "/webview_profile_" + id;
    }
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

// One snipe as the browser pane's supervision sees it (rehearsals, the pre-fire check, the
// no-arm alarm, "a snipe fires soon").
struct SnipeBrief {
    QString aid;
    QString title;
    QString end_iso;  // empty when not read
    int lead = 0;     // seconds before the end at which it fires
    int64_t amount = 0;
    bool live = false;  // status not terminal
    bool rehearsed = false;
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
    // The snipes in list order; whether any campaign (burst or end check) is in flight; the
    // ten-minute rehearsal of a snipe was done.
    virtual QList<SnipeBrief> snipe_briefs() { return {}; }
    virtual bool any_campaign_active() { return false; }
    virtual void mark_rehearsed(const QString& /*aid*/) {}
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

    // What the browser pane's reports do to the watch rows.
    // Quick read: updates by auction id, {"<id>": {"price"?, "end_iso"?, "bids"?, "rem"?}}; sets
    // every key whose value differs, never adds or removes rows; returns the rows changed.
    virtual int apply_quick_updates(const Json& /*updates*/) { return 0; }
    // After a quick read changed rows: save the cache; redraw the time cells when `redraw`.
    virtual void quick_rows_changed(bool /*redraw*/) {}
    virtual QStringList watch_row_ids() { return {}; }
    // Items un-watched inside the pane: into the deletion tomb, rows removed, counts, redraw.
    virtual void remove_gone_rows(const QStringList& /*ids*/) {}
    // The front window shows a new address (address field, reservation button).
    virtual void pane_url_changed(const QString& /*url*/) {}
    // A login finished in the pane: reset the retry count and read the watch list 1500 ms later.
    virtual void _reload_after_login() {}
    // The reload button: read the watch list again after `ms`.
    virtual void _reload_watchlist_later(int /*ms*/) {}
    // Row selection: the row still exists and is still selected; its end time is missing or
    // past; an urgent single end read.
    virtual bool row_still_selected(const QString& /*aid*/) { return true; }
    virtual bool row_end_unknown(const QString& /*aid*/) { return false; }
    virtual void _refresh_end_urgent(const QString& /*aid*/) {}
};

// The browser pane as seen from the main process. The pane host runs its own once-a-second
// round (watchdog, rehearsal, recovery check, address poll), so the scheduler need not call
// those; everything else is here for the subsystems that command and supervise the pane.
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

    // The embedded browser is in use (off in preview, after a failed launch, or without a pane).
    virtual bool web_mode() { return false; }
    // Sends one command (webcmd.txt grammar). A sting:/bid:/endcheck: the pane has not taken yet
    // is not overwritten: such a write waits on timers, at most 5 s behind each of them (none
    // when the pane is presumed not reading). False when the write failed.
    virtual bool _web_cmd(const QString& /*cmd*/) { return false; }
    // The pane took this command (it appeared in webcmd_ack.txt).
    virtual bool _web_cmd_acknowledged(const QString& /*cmd*/) { return false; }
    // A sting:/bid:/endcheck: result is still worth waiting for after `retries` empty reads,
    // `since_s` seconds after `cmd` was handed over: always within the plain 45 retries; beyond
    // them while the pane has taken the command, up to the pane's own worst case (it may wait a
    // minute for its front window while another snipe's burst holds it).
    virtual bool _result_still_due(const QString& /*cmd*/, int retries, double /*since_s*/) {
        return retries < 45;
    }
    virtual bool _fire_near() { return false; }
    virtual bool _safe_to_restart_web() { return false; }
    virtual void _navigate_web(const QString& /*url*/) {}
    // The table's selection rests on this row: its item page is shown 300 ms later.
    virtual void _on_select(const QString& /*aid*/) {}
    // The user touched the table (keys, clicks, scrolling).
    virtual void note_user_interaction() {}
    virtual void _reload_web() {}
    virtual void _scroll_web(int /*amount*/) {}

    // Firing-arm health.
    virtual bool _firing_arm_alive() { return false; }
    virtual void _prewarm_check(const QString& /*aid*/) {}
    virtual void _revive_web_pane() {}
    virtual void _restart_web_pane() {}
    virtual void _alert_fire_no_arm(const SnipeBrief& /*s*/) {}

    // The andon lamp. An alert raised with a cause is cleared only by _andon_clear(that cause).
    virtual void _andon_alert(const QString& /*msg*/, const QString& /*cause*/ = {}) {}
    virtual void _andon_warn(const QString& /*msg*/) {}
    virtual bool _andon_clear(const QString& /*cause*/) { return false; }
    virtual void _andon_dom_ok() {}
    virtual void _andon_dom_fail(const QString& /*what*/) {}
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
