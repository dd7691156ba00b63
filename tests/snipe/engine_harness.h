#pragma once
// A whole snipe campaign without a display, a browser or the network: the test kit's fake
// clock and timers, a fake browser pane that records commands and answers them through the
// real result files, a fake site reader and a view that counts what was refreshed.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/json.h"
#include "snipe/snipe_engine.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_parts.h"
#include "support/kit/fake_time.h"
#include "support/test_env.h"

namespace tamarisk::test {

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
    RecordingSnipeView view;
    FakePane pane{env.data()};
    FakeService service;
    FakeAccounts accounts;
    std::unique_ptr<SnipeEngine> engine;

private:
    int log_start_ = 0;
};

}  // namespace tamarisk::test
