// The question check end to end: a reservation reads its end time from the practice site, and
// the real browser pane answers the webq_* requests from the site's question pages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include "core/bid_log.h"
#include "core/clock.h"
#include "settle_rig.h"
#include "sim_pane.h"
#include "support/process_helpers.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

const SimJson SCENARIO = SimJson::parse(R"({
  "accounts": [{"id": "alice"}],
  "auctions": [
    {"id": "x1000000001", "title": "質問できるギター", "ends_in_s": 3600},
    {"id": "x1000000002", "title": "ブラックリストの出品者", "ends_in_s": 3600,
     "restrictions": {"blacklist": ["alice"]}},
    {"id": "x1000000003", "title": "ログインを求める質問欄", "ends_in_s": 3600, "qanda_state": "login"},
    {"id": "x1000000004", "title": "終わった品", "starts_in_s": -86400, "ends_in_s": -600}
  ]})");

bool logged(const QString& part) {
    for (const QString& l : bid_log().lines())
        if (l.contains(part)) return true;
    return false;
}

}  // namespace

TEST(QuestionCheckWithPane, ok_blocked_login_ended_and_no_answer) {
    SimPane sp(SCENARIO);
    ASSERT_TRUE(sp.ready()) << sp.error().toStdString();
    sp.sim.use_in_this_process();

    // Everything in the pane's data folder (the one TempEnv of this test).
    FakePane pane(sp.env.data());
    RecordingSnipeView view;
    FakeService service;
    FakeAccounts accounts;
    FakeScoutLogs scout;
    RecordingReserveView rview;
    SnipeEngine engine(SnipeEngineConfig{false, sp.env.data()}, SnipeLinks{pane, view, service, accounts});
    GroupBook groups(engine.store(), sp.env.data());
    Reservation reserve(engine, groups, rview, scout);

    // A reservation made as the user makes it: the end time comes from the site at once.
    ASSERT_EQ(reserve._register_snipe("x1000000001", "質問できるギター", 15000, 30).outcome,
              ReserveResult::Started);
    ASSERT_TRUE(wait_until([&] { return engine.store().find("x1000000001") != nullptr; }, 30000));
    const Snipe* ok = engine.store().find("x1000000001");
    auto end = parse_iso(ok->end_iso());
    ASSERT_TRUE(end) << ok->end_iso().toStdString();
    auto site_end =
        parse_iso(QString::fromStdString(sp.sim.auction("x1000000001").value("end", std::string())));
    ASSERT_TRUE(site_end);
    EXPECT_NEAR(*end, *site_end, 1.0);
    EXPECT_FALSE(sp.sim.requests("client=direct&path=/jp/auction/x1000000001").empty());

    // Three more checks at once: the pane answers them one after the other.
    for (const char* aid : {"x1000000002", "x1000000003", "x1000000004"}) {
        auto s = Snipe::from_json(
            {{"id", aid}, {"title", sp.sim.auction(aid).value("title", std::string())}, {"status", "予約"}});
        engine.store().put(*s);
        reserve._qcheck_start(aid, s->title());
    }
    auto qcheck = [&](const char* aid) {
        const Snipe* s = engine.store().find(aid);
        return s ? s->qcheck() : QString();
    };
    ASSERT_TRUE(wait_until(
        [&] {
            return !qcheck("x1000000001").isEmpty() && !qcheck("x1000000002").isEmpty() &&
                   !qcheck("x1000000003").isEmpty() && !qcheck("x1000000004").isEmpty();
        },
        120000))
        << qcheck("x1000000001").toStdString() << " " << qcheck("x1000000002").toStdString() << " "
        << qcheck("x1000000003").toStdString() << " " << qcheck("x1000000004").toStdString();
    EXPECT_EQ(qcheck("x1000000001"), "ok");
    EXPECT_EQ(qcheck("x1000000002"), "blocked");
    EXPECT_EQ(qcheck("x1000000003"), "login");
    EXPECT_EQ(qcheck("x1000000004"), "ended");

    EXPECT_TRUE(logged("🟢 質問できるギター 出品者の制限なし（質問欄が開けた）"));
    EXPECT_TRUE(logged("🚫 ブラックリストの出品者 出品者に制限されている可能性："));
    EXPECT_EQ(view.bells, 1);
    EXPECT_EQ(pane.warns, QStringList{"🚫出品者の制限？ ブラックリストの出品者"});
    ASSERT_EQ(view.notices.size(), 1);
    EXPECT_TRUE(view.notices[0].contains("画面の表示：") &&
                view.notices[0].contains("質問を受け付けていません"))
        << view.notices[0].toStdString();
    for (const char* aid : {"x1000000001", "x1000000002", "x1000000003", "x1000000004"})
        EXPECT_EQ(engine.store().find(aid)->status(), "予約")
            << aid;  // the check never changes a reservation

    // No answer: an id the question page does not take (12 digits) is dropped by the pane.
    FakeClock clock;
    FakeTimers timers(clock);
    reserve.set_timers(&timers);
    auto quiet_one =
        Snipe::from_json({{"id", "x100000000005"}, {"title", "返事の来ない品"}, {"status", "予約"}});
    engine.store().put(*quiet_one);
    reserve._qcheck_start("x100000000005", "返事の来ない品");
    ASSERT_EQ(timers.pending(), 1u);
    ASSERT_TRUE(
        wait_until([&] { return QDir(sp.env.data()).entryList({"webq_*"}, QDir::Files).isEmpty(); }, 30000));
    QThread::msleep(3000);  // a wrong answer would be there by now
    for (int i = 0; i < 61; ++i) timers.run_queued();
    EXPECT_EQ(timers.pending(), 0u);
    EXPECT_TRUE(
        logged("… 返事の来ない品 出品者の制限チェックは時間切れ（右ブラウザが忙しかった）＝予約はそのまま"));
    EXPECT_EQ(engine.store().find("x100000000005")->qcheck(), "");
}
