#pragma once
// The snipe engine with the real groups, paid tracker, settlement and reservation, and the
// test kit's recorders in place of the window, the pane, the maker's service, timers and
// item-page reads.
#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "core/bid_log.h"
#include "snipe/groups.h"
#include "snipe/paid_tracker.h"
#include "snipe/reservation.h"
#include "snipe/settlement.h"
#include "snipe/snipe_engine.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_parts.h"
#include "support/kit/fake_time.h"
#include "support/test_env.h"

namespace tamarisk::test {

class SettleRig {
public:
    // preview: the engine of the demo-data window.
    explicit SettleRig(bool preview = false)
        : engine(SnipeEngineConfig{preview, env.data()}, SnipeLinks{pane, view, service, accounts}),
          groups(engine.store(), env.data()),
          tracker(env.file("paid_tracker.json")),
          settlement(groups, tracker),
          reserve(engine, groups, rview, scout) {
        engine.set_settlement(&settlement);
        engine.set_timers(&timers);
        engine.set_record_won([this](const Snipe& s) { tracker._record_won(s, pane, accounts); });
        reserve.set_reader(&reader);
        reserve.set_timers(&timers);
    }

    // Adds a record from JSON (id defaults to a fresh one).
    Snipe& add(Json j) {
        if (!j.contains("id"))
            j["id"] =
                QStringLiteral("x%1").arg(1000000001 + int(engine.store().records().size())).toStdString();
        auto s = Snipe::from_json(j);
        EXPECT_TRUE(s) << j.dump();
        return engine.store().put(*s);
    }
    Snipe* find(const QString& aid) { return engine.store().find(aid); }

    // The bid log's messages (without the time stamps) since the rig was built.
    QStringList logs() const {
        QStringList out;
        const QStringList& lines = bid_log().lines();
        for (int i = log_start_; i < lines.size(); ++i) out << lines[i].mid(16);
        return out;
    }
    bool logged(const QString& part) const {
        for (const QString& l : logs())
            if (l.contains(part)) return true;
        return false;
    }

    // The fakes come first: the engine and the reservation are built with them.
    TempEnv env;
    FakePane pane{env.data()};
    RecordingSnipeView view;
    FakeService service;
    FakeAccounts accounts;
    FakeScoutLogs scout;
    RecordingReserveView rview;
    // Timers run only when the test says so (run_queued), in the order they were set.
    FakeClock clock;
    FakeTimers timers{clock};
    FakeReader reader;
    SnipeEngine engine;
    GroupBook groups;
    PaidTracker tracker;
    GroupSettlement settlement;
    Reservation reserve;

private:
    int log_start_ = int(bid_log().lines().size());
};

}  // namespace tamarisk::test
