// Settlement from the real pane's end check on the practice site: a win is entered in the paid
// tracker with the price read, a loss ends, and a page that does not say who won stays 要確認.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json_store.h"
#include "settle_rig.h"
#include "sim_pane.h"
#include "support/process_helpers.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

const SimJson SCENARIO = SimJson::parse(R"({
  "accounts": [{"id": "alice"}, {"id": "rival"}],
  "auctions": [
    {"id": "x1000000001", "title": "勝ったギター", "start_price": 2000, "ends_in_s": -30,
     "bids": [{"bidder": "alice", "max": 2500}]},
    {"id": "x1000000002", "title": "負けたギター", "start_price": 2000, "ends_in_s": -30,
     "bids": [{"bidder": "alice", "max": 2500}, {"bidder": "rival", "max": 4000}]},
    {"id": "x1000000003", "title": "読めないギター", "start_price": 2000, "ends_in_s": -30,
     "bids": [{"bidder": "alice", "max": 2500}], "page": {"ambiguous_end": true}}
  ]})");

// The pane reached through its command file, one command at a time.
struct FilePane : FakePane {
    using FakePane::FakePane;
    PaneProcess* proc = nullptr;
    bool _web_cmd(const QString& c) override {
        FakePane::_web_cmd(c);
        proc->cmd(c);
        return true;
    }
};

}  // namespace

TEST(SettlementWithPane, won_lost_and_unreadable_end_checks) {
    SimPane sp(SCENARIO);
    ASSERT_TRUE(sp.ready()) << sp.error().toStdString();

    FilePane pane(sp.env.data());
    pane.proc = sp.pane.get();
    RecordingSnipeView view;
    FakeService service;
    FakeAccounts accounts;
    SnipeEngine engine(SnipeEngineConfig{false, sp.env.data()}, SnipeLinks{pane, view, service, accounts});
    GroupBook groups(engine.store(), sp.env.data());
    PaidTracker tracker(sp.env.file("paid_tracker.json"));
    GroupSettlement settlement(groups, tracker);
    engine.set_settlement(&settlement);

    struct Case {
        const char* aid;
        const char* status;
        bool tracked;
    } cases[] = {
        {"x1000000001", "落札", true},
        {"x1000000002", "終了", false},
        {"x1000000003", "要確認", false},
    };
    for (const Case& c : cases) {
        const SimJson a = sp.sim.auction(c.aid);
        auto s = Snipe::from_json({{"id", c.aid},
                                   {"title", a.value("title", std::string())},
                                   {"status", "最高額(監視)"},
                                   {"was_highest", true},
                                   {"amount", 3000},
                                   {"fired_at", iso_jst(now_synced_e() - 90).toStdString()},
                                   {"no_extend", true},
                                   {"end_iso", a.value("end", std::string())}});
        engine.store().put(*s);
        engine._tick_body();  // after the end: the final verification goes to the pane
        ASSERT_TRUE(pane.commands.last().what.startsWith(QStringLiteral("endcheck:"))) << c.aid;
        ASSERT_TRUE(wait_until([&] { return engine.store().find(c.aid)->is_terminal(); }, 60000)) << c.aid;
        EXPECT_EQ(engine.store().find(c.aid)->status(), QString::fromUtf8(c.status)) << c.aid;
        EXPECT_EQ(tracker.has(c.aid), c.tracked) << c.aid;
    }
    Json won = _load_json(sp.env.file("paid_tracker.json"), Json())["x1000000001"];
    EXPECT_EQ(jint(won, "amount"), 2000);  // the price read, not the budget
    EXPECT_EQ(jint(won, "budget"), 3000);
    EXPECT_EQ(service.results, QStringList({"x1000000001:落札", "x1000000002:終了", "x1000000003:要確認"}));
    EXPECT_TRUE(pane.alerts.contains("⚠落札したか要確認 読めないギター"));
}
