#pragma once
// The snipe engine: the one-second scheduler tick that walks the snipe records, and the
// firing that hands bursts and end checks to the browser pane and applies their results.
// Everything runs on the event loop; reads of the auction site run on workers behind SiteAccess
// and come back to the loop.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "accounts/accounts.h"
#include "core/json.h"
#include "pane_host/pane_commander.h"
#include "snipe/engine_seams.h"
#include "snipe/snipe_book.h"

namespace tamarisk {

// After the end time an extension may still move it: end-time reads go on this long.
constexpr double SNIPE_EXT_GRACE = 15 * 60.0;
// `next` = now + this stops further bursts for the rest of the run.
constexpr double CAMP_NEVER_S = 1'000'000'000.0;
constexpr int STING_MAXBIDS = 30;          // rounds per burst
constexpr int STING_POLL_FIRST_MS = 2000;  // first look at the result
constexpr int STING_POLL_MS = 1000;
constexpr double PREWARM_BEFORE_S = 35.0;  // the pre-fire check, before the firing time
constexpr double NOARM_GIVE_UP_S = 8.0;    // a dead pane is waited for until this before the end
constexpr int END_TRIES_SLOW = 10;         // end-time reads that found nothing before slow mode
constexpr double END_RETRY_S = 60.0;
constexpr double END_RETRY_SLOW_S = 600.0;
constexpr double BETWEEN_EVERY_S = 45.0;   // between-bursts reads of one snipe
constexpr double BETWEEN_MARGIN_S = 40.0;  // no between-bursts read this close to the next burst
constexpr int RECHECK_EVERY_TICKS = 15;
constexpr int RECHECK_MAX = 3;
constexpr double RECHECK_GAP_S = 600.0;
constexpr double RECHECK_WITHIN_S = 3600.0;      // re-verification only this long after the end
constexpr double MISSED_WITHIN_S = 1'209'600.0;  // 14 days
constexpr double RESULT_FILE_MAX_AGE_S = 3600.0;
// An end check that cannot see the item answers "open" for ever: past the end and its grace,
// this many such answers in a row with the end unchanged settle the outcome as unknown.
constexpr int OPEN_AFTER_END_MAX = 5;
// After a start, a record past its end waits this long for the pane (launch, adoption and its
// first page take up to about two minutes) before its outcome is settled as unknown.
constexpr double STARTUP_ARM_WAIT_S = 180.0;

// Per auction id, in memory only: a campaign of bursts and the end-time reads.
struct Camp {
    bool active = false;   // a burst or an end check is in flight
    double next = 0;       // synced epoch seconds before which no burst starts
    bool refire = false;   // the last burst asked to go on at once
    bool prewarm = false;  // the pre-fire check was asked for
    bool _end_busy = false;
    double _end_retry_next = 0;  // synced epoch seconds
    int _end_tries = 0;
    QString cmd;            // the sting:/endcheck: in flight, for the result-wait rule
    double cmd_at = 0;      // synced epoch seconds when it was handed over
    bool arm_lost = false;  // the pane was seen down while its result was awaited
    // End checks in a row that answered "open" past the end and its grace, for this end time.
    int open_after_end = 0;
    QString open_end;
    bool verified_this_run = false;  // a final verification was started since the program started
};

struct SnipeEngineConfig {
    bool preview = false;
    QString data_dir;  // "" = data_dir()
};

// What the engine works with in the rest of the program (not owned; they outlive the engine).
struct SnipeLinks {
    PaneCommander& pane;
    SnipeView& view;
    SnipeReports& reports;
    Accounts& accounts;
};

class SnipeEngine : public SnipeBook, public PaneSnipes {
public:
    SnipeEngine(SnipeEngineConfig cfg, SnipeLinks links);
    ~SnipeEngine() override;

    // Seams with a built-in real implementation (not owned; nullptr restores the built-in one).
    void set_timers(Timers* t);
    void set_site(SiteAccess* s);
    // Item groups and the paid tracker; the built-in one settles without groups.
    void set_settlement(SnipeSettlement* s);
    // The clock watch of every tick (ClockSync::tick_checks in the program).
    void set_clock_watch(std::function<void(const QList<double>&)> fn) { clock_watch_ = std::move(fn); }

    // The scheduler's entry points.
    void _tick() override;
    void _check_missed_snipes() override;
    void _purge_old_result_files() override;

    // PaneSnipes
    QList<SnipeBrief> snipe_briefs() override;
    bool any_campaign_active() override;
    void mark_rehearsed(const QString& aid) override;

    // The scheduler.
    void _tick_body();
    // The firing at its instant: the tick that sees a firing time less than a tick away sets a
    // precise one-shot for it, so the burst does not wait up to a second for the next tick.
    void _fire_on_time();
    void _ensure_end_iso(Snipe& s, double now_e);
    void _watch_between(double now_e);
    void _apply_between(const QString& aid, const QString& end, int64_t bids, int64_t price);
    void _recheck_unknown(double now_e);

    // Firing and results.
    void _fire_snipe(Snipe& s);
    void _fire_final_verify(Snipe& s);
    void _poll_sting(const QString& token, const QString& aid, int tries);
    QString _new_bid_token(const QString& aid);
    std::optional<QString> _bid_token_of(const QString& aid) const;
    QString _read_bid_result(const QString& token) const;
    void _on_bid_rejected(const Snipe& s, const QString& seller, const QString& msg);
    void _manual_snipe_notify(const Snipe& s);
    // The reservation was removed during a campaign: its outstanding result is ignored.
    void _stop_snipe_runtime(const QString& aid);
    // A new reservation of this auction: no outstanding result of an earlier campaign reaches
    // it, and it may fire as soon as it is due.
    void fresh_campaign(const QString& aid);

    // For settlement and the other parts of the engine.
    PaneCommander& pane() { return links_.pane; }
    SnipeView& view() { return links_.view; }
    SnipeReports& reports() { return links_.reports; }
    Accounts& accounts() { return links_.accounts; }
    bool preview() const { return cfg_.preview; }
    bool save_snipes();
    // Reports an outcome to the maker's service, once per record; nothing in preview.
    void report_outcome(Snipe& s, const QString& outcome);
    void record_won(const Snipe& s);
    Camp& _camp(const QString& aid);
    const Camp* camp_of(const QString& aid) const;

    // State for tests.
    int tick_count() const { return tick_count_; }
    QString data_file(const QString& name) const;

private:
    void apply_result(Snipe& s, const Json& res);
    // The after-the-end step of the tick for a record with no campaign in flight: verify,
    // settle, or wait for the pane. True when the record changed.
    bool after_the_end(Snipe& s, Camp& c, double end_e);
    // Fires s when it is due (or skips it for its group); true when the record changed.
    bool fire_if_due(Snipe& s, Camp& c, double now_e, double fire_at);
    void cooldown_display();
    void refresh_live_parts();
    QString title_of(const Snipe& s, int n) const;

    SnipeEngineConfig cfg_;
    SnipeLinks links_;
    QObject ctx_;
    std::unique_ptr<Timers> own_timers_;
    std::unique_ptr<SiteAccess> own_site_;
    std::unique_ptr<SnipeSettlement> own_settlement_;
    Timers* timers_;
    SiteAccess* site_;
    SnipeView* view_;
    SnipeSettlement* settlement_;
    std::function<void(const QList<double>&)> clock_watch_;

    QHash<QString, Camp> camps_;
    QHash<QString, QString> tokens_;
    QHash<QString, double> between_;  // computer epoch seconds of the last between-bursts read
    int64_t last_token_ms_ = 0;
    int tick_count_ = 0;
    double shot_at_ = 0;       // the firing time a one-shot is set for (synced epoch s), 0 = none
    double started_e_ = 0;     // synced epoch seconds of the first tick
    double started_mono_ = 0;  // monotonic seconds of the first tick
    bool cool_told_ = false;
    int cool_minutes_shown_ = -1;
};

// A record as the pane's supervision sees it.
SnipeBrief snipe_brief(const Snipe& s);

}  // namespace tamarisk
