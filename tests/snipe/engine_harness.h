#pragma once
// A whole snipe campaign without a display, a browser or the network: a fake clock that the
// fake timers move forward, a fake browser pane that records commands and answers them through
// the real result files, a fake site reader and a view that counts what was refreshed.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/forward.h"
#include "core/json.h"
#include "snipe/engine_seams.h"
#include "snipe/snipe_engine.h"
#include "support/test_env.h"
#include "web_pane/protocol/pane_command.h"

namespace tamarisk::test {

// Epoch seconds of a Japan time "2025-08-04T22:00:00".
double jst(const char* local);
// The ISO text of epoch seconds, for JSON fields.
inline std::string iso(double epoch) {
    return iso_jst(epoch).toStdString();
}

class FakeClock : public TimeSource {
public:
    double wall() const override { return wall_; }
    double mono() const override { return mono_; }
    // Both clocks move on together.
    void advance_to(double wall) {
        if (wall > wall_) {
            mono_ += wall - wall_;
            wall_ = wall;
        }
    }
    // The computer clock is set by hand: the wall time jumps, the monotonic one does not.
    void jump_wall(double by) { wall_ += by; }
    void set(double wall) { wall_ = wall; }

private:
    double wall_ = 0;
    double mono_ = 5000;
};

class FakeTimers : public Timers {
public:
    explicit FakeTimers(FakeClock& clock) : clock_(clock) {}
    void after(int ms, std::function<void()> fn) override;
    // Runs every timer due at or before `until` in time order, moving the clock to each.
    void run_until(double until);
    size_t pending() const { return q_.size(); }

private:
    FakeClock& clock_;
    std::multimap<std::pair<double, uint64_t>, std::function<void()>> q_;
    uint64_t seq_ = 0;
};

class FakeSite : public SiteAccess {
public:
    explicit FakeSite(FakeTimers& timers, FakeClock& clock) : timers_(timers), clock_(clock) {}
    void read_endbids(const QString& aid, bool urgent, std::function<void(EndBids)> done) override;
    bool cooling() override { return cool_minutes > 0; }
    int cool_minutes_left() override { return cool_minutes; }
    void start_cooldown() override {
        cool_minutes = 30;
        ++cooldowns_started;
    }

    struct Read {
        QString aid;
        bool urgent;
        double at;
    };
    QList<Read> reads;
    // What a read finds; the default finds nothing.
    std::function<EndBids(const QString& aid)> answer;
    int cool_minutes = 0;
    int cooldowns_started = 0;

private:
    FakeTimers& timers_;
    FakeClock& clock_;
};

class FakeView : public SnipeView {
public:
    bool minimised() override { return is_minimised; }
    void ring_bell() override { ++bells; }
    void set_status(const QString& t) override { statuses << t; }
    void refresh_table() override { ++tables; }
    void _notice(const QString& title, const QString& text) override { notices << title + "\n" + text; }
    void _mog_cheer() override { ++cheers; }
    void _update_tab_counts() override { ++tab_counts; }
    void _refresh_snipe_status() override { ++snipe_columns; }
    void _refresh_time_cells() override { ++time_cells; }
    void update_watch_row(const QString& aid, const QString& end, int64_t bids) override {
        rows << QStringLiteral("%1 %2 %3").arg(aid, end).arg(bids);
    }
    QString row_seller(const QString&) override { return seller; }

    bool is_minimised = false;
    int bells = 0, tables = 0, cheers = 0, tab_counts = 0, snipe_columns = 0, time_cells = 0;
    QStringList statuses, notices, rows;
    QString seller;
};

class FakePane : public PanePort {
public:
    FakePane(FakeClock& clock, QString data) : clock_(clock), data_(std::move(data)) {}
    bool web_mode() override { return with_pane; }
    bool _web_cmd(const QString& cmd) override;
    bool _firing_arm_alive() override { return with_pane && arm_alive; }
    void _prewarm_check(const QString& aid) override { prewarms << Timed{aid, clock_.wall()}; }
    void _revive_web_pane() override { ++revives; }
    void _restart_web_pane() override { ++restarts; }
    void _alert_fire_no_arm(const SnipeBrief& s) override { no_arm << s.aid; }
    void _andon_alert(const QString& msg, const QString& = {}) override { alerts << msg; }
    void _andon_dom_ok() override { ++dom_ok; }
    void _andon_dom_fail(const QString& what) override { dom_fail << what; }
    bool _result_still_due(const QString& cmd, int retries, double since_s) override {
        return still_due ? still_due(cmd, retries, since_s)
                         : PanePort::_result_still_due(cmd, retries, since_s);
    }

    // Writes a result as the pane does: webbid_<token>.txt and webbid.txt.
    void answer(const QString& token, const Json& result);
    void answer_raw(const QString& token, const QString& text);

    struct Timed {
        QString what;
        double at;
    };
    QList<Timed> commands;
    QList<Timed> prewarms;
    QList<pane::PaneCommand> parsed;
    // Called for each command; a result it gives is written at once.
    std::function<std::optional<Json>(const pane::PaneCommand&)> responder;
    // The host's rule for waiting past the plain window (default: the plain window only).
    std::function<bool(const QString& cmd, int retries, double since_s)> still_due;
    bool with_pane = true;
    bool cmd_ok = true;  // the command file could be written
    bool arm_alive = true;
    int revives = 0, restarts = 0, dom_ok = 0;
    QStringList no_arm, alerts, dom_fail;

private:
    FakeClock& clock_;
    QString data_;
};

class FakeService : public ServicePort {
public:
    void _send_result(QString* demand_result, const QString& aid, int64_t, int64_t,
                      const QString& outcome) override {
        if (!demand_result->isEmpty()) return;
        *demand_result = outcome;
        sent << aid + ":" + outcome;
    }
    void _funnel_mark(int stage) override { funnel << stage; }
    QStringList sent;
    QList<int> funnel;
};

class FakeAccounts : public AccountPort {
public:
    QString _current_slot() override { return current; }
    QString _slot_label(const QString& slot) override { return (slot.isEmpty() ? current : slot) + "口"; }
    QString current = QStringLiteral("main");
};

// Everything a campaign test needs, with the engine already wired to the fakes.
class Campaign {
public:
    explicit Campaign(double start, bool preview = false);
    ~Campaign();

    // Adds a record (fields over the defaults: id x1000000001, title, amount 30000, lead 30,
    // status 予約, acct main) and returns its id.
    QString add(const Json& fields);
    Snipe* get(const QString& aid) { return engine->store().find(aid); }
    QString status(const QString& aid) { return get(aid) ? get(aid)->status() : QString(); }
    // Starts the self-rescheduling tick now.
    void start() { engine->_tick(); }
    void run_until(double t) { timers.run_until(t); }
    void run_for(double seconds) { timers.run_until(clock.wall() + seconds); }
    double now() const { return clock.wall(); }
    // Bid-log lines written since the campaign began.
    QStringList log_lines() const;
    bool logged(const QString& part) const;
    QList<FakePane::Timed> commands(const char* verb) const;

    TempEnv env;
    FakeClock clock;
    FakeTimers timers{clock};
    FakeSite site{timers, clock};
    FakeView view;
    FakePane pane{clock, env.data()};
    FakeService service;
    FakeAccounts accounts;
    std::unique_ptr<SnipeEngine> engine;

private:
    int log_start_ = 0;
};

}  // namespace tamarisk::test
