// The phone remote against the practice site's relay through the real HTTP client: pairing in
// the window, unpairing, the state push and the phone's commands. Judged by what the relay
// recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "app/remote_wiring.h"
#include "core/bid_log.h"
#include "core/json_store.h"
#include "core/text.h"
#include "core/workers.h"
#include "service/remote.h"
#include "snipe/settle_rig.h"
#include "support/kit/scripted_prompts.h"
#include "support/sim_process.h"
#include "ui/pair_dialog.h"

namespace tamarisk::test {
namespace {

bool wait_until(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

int file_mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

bool logged(const QString& part) {
    for (const QString& l : bid_log().lines())
        if (l.contains(part)) return true;
    return false;
}

SimJson relay_requests(const SimProcess& sim) {
    return sim.get("/admin/maker/requests");
}

TEST(RemoteSim, pairing_in_the_window_then_unpairing) {
    TempEnv env;
    SimProcess sim({.tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    sim.use_in_this_process();
    ScriptedPrompts prompts;

    auto* d = new PairDialog(nullptr, prompts, false);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PairDialog> dlg(d);
    d->show();
    d->start();
    ASSERT_TRUE(wait_until([&] { return !d->code_line()->text().isEmpty(); }));
    const QString code = d->code_line()->text();
    EXPECT_EQ(code.size(), 6);
    EXPECT_TRUE(d->qr_view()->has_code() && d->qr_view()->isVisible());
    EXPECT_TRUE(d->unpair_button()->isHidden());
    EXPECT_EQ(d->pairing_url(), sim.service_base() + "/tamarisk/remote/?c=" + code);
    EXPECT_TRUE(d->small_text()->text().contains(sim.service_base() + "/tamarisk/remote/"));
    EXPECT_EQ(d->state_line()->text(), u("スマホの操作を待っています…"));

    // The token the relay issued is stored, privately.
    const SimJson pairs = sim.get("/admin/maker/pairs");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(remote_token().toStdString(), pairs[0]["pc_token"].get<std::string>());
    EXPECT_EQ(file_mode(remote_file_path()), 0600);

    // The phone binds the code; the window sees it, says so and closes by itself.
    ASSERT_EQ(sim.post("/admin/maker/phone/bind", {{"code", code.toStdString()}})["ok"], true);
    ASSERT_TRUE(wait_until([&] { return d->code_line()->text() == u("つながりました"); }, 8000));
    EXPECT_EQ(d->state_line()->text(), u("この窓は自動で閉じます"));
    EXPECT_TRUE(logged(u("📱 スマホ連携：つながりました")));
    ASSERT_TRUE(wait_until([&] { return dlg.isNull(); }, 6000));

    // Opened again: paired, with the way to pair another phone; then unpaired.
    auto* again = new PairDialog(nullptr, prompts, false);
    again->show();
    again->start();
    ASSERT_TRUE(wait_until([&] { return again->repair_button() != nullptr; }));
    EXPECT_EQ(again->heading()->text(), u("📱 スマホとつながっています"));
    EXPECT_EQ(again->qr_text()->text(), u("✅"));
    EXPECT_FALSE(again->unpair_button()->isHidden());
    again->unpair_button()->click();
    EXPECT_FALSE(again->is_open());
    EXPECT_EQ(prompts.infos, QStringList{u("スマホ連携/連携を解除しました。")});
    EXPECT_EQ(remote_token(), "");
    ASSERT_TRUE(wait_for_workers(10000));
    EXPECT_EQ(sim.get("/admin/maker/pairs")[0]["paired"], false);
    delete again;

    // Every call was a form POST with the program's User-Agent; the token and key never kept.
    const SimJson reqs = relay_requests(sim);
    std::vector<std::string> actions;
    for (const auto& r : reqs) {
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["path"], "/tamarisk/remote/api.php");
        EXPECT_EQ(r["ua_ok"], true);
        EXPECT_EQ(r["form"], true);
        EXPECT_FALSE(r["values"].contains("token"));
        EXPECT_FALSE(r["values"].contains("key"));
        actions.push_back(r["action"].get<std::string>());
    }
    // No token at first: the window asks nothing and issues a code straight away.
    ASSERT_GE(actions.size(), 4u);
    EXPECT_EQ(actions.front(), "pair_start");
    EXPECT_EQ(actions.back(), "unpair");
    EXPECT_EQ(reqs[0]["fields"], SimJson::array({"action", "key"}));
    EXPECT_EQ(reqs.back()["fields"], SimJson::array({"action", "token"}));
}

TEST(RemoteSim, closing_the_window_while_a_code_is_issued_drops_the_answer) {
    TempEnv env;
    SimProcess sim({.tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    sim.use_in_this_process();
    sim.post("/admin/maker/remote_mode", {{"mode", "slow"}});
    ScriptedPrompts prompts;

    // Kept alive after closing: only the window's own memory of being closed may drop the answer.
    auto d = std::make_unique<PairDialog>(nullptr, prompts, false);
    d->show();
    d->start();
    // Not paired: the code is asked for (the button goes); the relay takes 3 s to answer, and
    // the window is closed while the request is out.
    ASSERT_TRUE(wait_until([&] { return d->unpair_button()->isHidden(); }));
    QThread::msleep(300);
    d->close();
    ASSERT_TRUE(wait_for_workers(15000));
    QCoreApplication::processEvents();

    const SimJson reqs = relay_requests(sim);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["action"], "pair_start");
    EXPECT_EQ(sim.get("/admin/maker/pairs").size(), 1u);  // the relay did issue a code
    EXPECT_EQ(remote_token(), "");
    EXPECT_FALSE(QFile::exists(remote_file_path()));
}

TEST(RemoteSim, a_code_the_relay_refuses_shows_its_reason_as_plain_text) {
    TempEnv env;
    SimProcess sim({.tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    sim.use_in_this_process();
    sim.post("/admin/maker/remote_mode", {{"mode", "fail"}});
    ScriptedPrompts prompts;
    PairDialog d(nullptr, prompts, false);
    d.show();
    d.start();
    ASSERT_TRUE(
        wait_until([&] { return d.qr_text()->text().startsWith(u("コードを発行できませんでした")); }));
    EXPECT_EQ(d.qr_text()->text(), u("コードを発行できませんでした（メンテナンス中です）"));
    EXPECT_EQ(d.qr_text()->textFormat(), Qt::PlainText);
    EXPECT_EQ(remote_token(), "");
}

TEST(RemoteSim, the_push_carries_the_summary_and_the_phone_commands_act_on_the_snipes) {
    SettleRig r;
    SimProcess sim({.tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    sim.use_in_this_process();
    r.reader.pages["x1000000001"].end_iso = "2025-08-04T22:00:00+09:00";
    r.rview.rows["x1000000001"] = {"x1000000001", "ギター", 11000, "", 0};
    r.add({{"id", "x1000000002"}, {"title", "消す品"}, {"amount", 3000}, {"status", "予約"}});
    r.add({{"id", "x1000000003"},
           {"title", "勝った品"},
           {"amount", 15000},
           {"final_price", 12000},
           {"status", "落札"}});

    SnipeRemoteActions actions(r.engine, r.reserve, r.rview, [] { return int64_t(4); });
    Remote remote(actions, false);
    FakeClock clock;
    FakeTimers timers{clock};
    remote.set_timers(&timers);

    const PairStartAnswer a = remote_pair_start_call({});
    ASSERT_TRUE(a.ok) << a.reason.toStdString();
    ASSERT_TRUE(store_remote_token(a.token));
    ASSERT_EQ(sim.post("/admin/maker/phone/bind", {{"code", a.code.toStdString()}})["ok"], true);
    EXPECT_EQ(remote_paired_call(a.token), Paired::On);

    const Json expected = remote._remote_state();
    remote._remote_tick();
    // The next push is counted from the start of this one, not from its answer.
    EXPECT_EQ(timers.pending_delays(), std::vector<int>{REMOTE_TICK_MS});
    ASSERT_TRUE(wait_until([&] { return remote.pushes_done() == 1; }));
    SimJson pushes = sim.get("/admin/maker/pushes");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["ua_ok"], true);
    EXPECT_EQ(pushes[0]["state_is_json"], true);
    EXPECT_EQ(pushes[0]["state"].dump(), expected.dump());
    EXPECT_EQ(pushes[0]["state"]["watch"], 4);
    EXPECT_EQ(pushes[0]["state"]["results"][0], "🎉落札\u3000勝った品\u3000¥12,000");

    // The phone leaves commands; the next push brings them back.
    sim.post("/admin/maker/phone/cmds",
             {{"cmds", SimJson::array(
                           {{{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 12000}, {"lead", 10}},
                            {{"type", "set_snipe"}, {"aid", "x1000000009:x"}, {"amount", 5000}},
                            {{"type", "del_snipe"}, {"aid", "x1000000002"}}})}});
    timers.run_queued();
    ASSERT_TRUE(wait_until([&] { return remote.pushes_done() == 2; }));
    const Json saved = _load_json(r.env.file("snipes.json"), Json::array());
    std::vector<std::string> ids;
    for (const auto& s : saved) ids.push_back(s["id"].get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"x1000000003", "x1000000001"}));
    EXPECT_EQ(saved[1]["lead"], 30);
    EXPECT_EQ(saved[1]["title"], "ギター");
    EXPECT_TRUE(r.logged(u("📱 リモート予約: ギター ¥12,000 / 終了30秒前")));
    EXPECT_TRUE(r.logged(u("📱 リモート解除: x1000000002")));
    EXPECT_TRUE(r.logged(u("📱 スマホからの指示を受け付けませんでした")));
    // The token never reaches the log.
    for (const QString& l : bid_log().lines()) EXPECT_FALSE(l.contains(a.token));
}

}  // namespace
}  // namespace tamarisk::test
