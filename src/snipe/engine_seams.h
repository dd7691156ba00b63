#pragma once
// What the snipe engine touches outside itself, each behind an interface small enough for a
// test to replace: timers, reads of the auction site and the request gate, the main window,
// the maker's service, and settlement with item groups. With these replaced by fakes and the
// clock by a fake TimeSource (core/clock.h), a whole campaign runs in a unit test without a
// display.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"
#include "core/timers.h"
#include "site/item_page.h"

namespace tamarisk {

class Snipe;
class SnipeEngine;

// Reads of the auction site and the request gate's cool-down.
class SiteAccess {
public:
    virtual ~SiteAccess() = default;
    // fetch_endbids on a worker thread; `done` runs on the event loop. urgent = the gate's
    // priority lane.
    virtual void read_endbids(const QString& aid, bool urgent, std::function<void(EndBids)> done);
    virtual bool cooling();
    // Whole minutes left as the status line shows them (floor(left / 60) + 1).
    virtual int cool_minutes_left();
    virtual void start_cooldown();

    // The event loop's context for handing results back (set by the engine).
    void set_context(QObject* ctx) { ctx_ = ctx; }

private:
    QPointer<QObject> ctx_;
};

// The main window and its watch rows as the engine sees them.
class SnipeView {
public:
    virtual ~SnipeView() = default;
    virtual bool minimised() = 0;
    virtual void ring_bell() = 0;
    virtual void set_status(const QString& text) = 0;
    virtual void refresh_table() = 0;
    // A non-modal, always-on-top window with plain text.
    virtual void _notice(const QString& title, const QString& text) = 0;
    virtual void _mog_cheer() = 0;
    virtual void _update_tab_counts() = 0;
    virtual void _refresh_snipe_status() = 0;
    virtual void _refresh_time_cells() = 0;
    virtual void _update_war_panel() = 0;
    virtual void _autosave_sash() = 0;
    // One item's snipe cell.
    virtual void refresh_snipe_cell(const QString& aid) = 0;
    // The watch row with this id takes the end time and a non-zero bid count.
    virtual void update_watch_row(const QString& aid, const QString& end_iso, int64_t bids) = 0;
    // The seller field of the watch row with this id ("" when there is no row).
    virtual QString row_seller(const QString& aid) = 0;
};

// What the snipe records tell the maker's service: reservations, outcomes and the funnel.
class SnipeReports {
public:
    virtual ~SnipeReports() = default;
    // Reports an outcome once per snipe: does nothing when *demand_result is already set,
    // else sets it to `outcome` and sends.
    virtual void _send_result(QString* demand_result, const QString& aid, int64_t budget, int64_t final_price,
                              const QString& outcome) = 0;
    virtual void _send_demand(const QString& aid, int64_t price, const QString& kind,
                              const Json& extra = Json::object()) = 0;
    virtual void _funnel_mark(int stage) = 0;
};

// Item groups and the settling of an ended auction. This base is the plain behaviour without
// groups or the paid tracker's ledger: the gate never holds a snipe back, and the outcome
// follows the final verification's `won` alone.
class SnipeSettlement {
public:
    virtual ~SnipeSettlement() = default;
    // nullopt: fire; else the reason to skip ("won" or "pending").
    virtual std::optional<QString> _group_gate(SnipeEngine& engine, const Snipe& s);
    virtual void _group_skip(SnipeEngine& engine, Snipe& s, const QString& why);
    // won: true, false, or nullopt when it could not be read. Sets the final status.
    virtual void _settle_end_outcome(SnipeEngine& engine, Snipe& s, std::optional<bool> won);
};

}  // namespace tamarisk
