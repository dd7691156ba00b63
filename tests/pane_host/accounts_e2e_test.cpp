// Two auction accounts with the real pane against the practice site: the main slot learns its
// login from the first watch-list read; a switch rebuilds the pane on the other slot's profile
// folder, where the other account logs in, and the next read shows that account's list and
// confirms the switch.
#include <gtest/gtest.h>

#include <QFile>

#include "accounts/account_book.h"
#include "app/app.h"
#include "app/services.h"
#include "core/bid_log.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "pane_host/pane_host.h"
#include "support/kit/fake_parts.h"
#include "support/kit/scripted_prompts.h"
#include "support/process_helpers.h"
#include "support/sim_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include "ui/account_switch.h"

using namespace tamarisk;

namespace {

const char* const SCENARIO = R"({
  "accounts": [
    {"id": "alice", "password": "alice", "aucUserId": "simAlice0001", "watch": ["x1000000001"]},
    {"id": "bob", "password": "bob", "aucUserId": "simBobby0002", "watch": ["x1000000002"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [
    {"id": "x1000000001", "title": "練習用 ストラトキャスター", "start_price": 12000, "ends_in_s": 3600},
    {"id": "x1000000002", "title": "練習用 ジャズベース", "start_price": 30000, "ends_in_s": 7200}
  ]
})";

// The pane process's TAMARISK_PROFILE_DIR as the kernel shows it.
QString profile_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& kv : f.readAll().split('\0'))
        if (kv.startsWith("TAMARISK_PROFILE_DIR=")) return QString::fromLocal8Bit(kv.mid(21));
    return {};
}

bool logged(const QString& fragment) {
    for (const QString& l : bid_log().lines())
        if (l.contains(fragment)) return true;
    return false;
}

}  // namespace

TEST(AccountsE2E, a_switch_restarts_the_pane_on_the_other_profile_and_reads_the_other_accounts_list) {
    if (!test::g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    test::TempEnv env;
    test::SimOptions o;
    o.scenario_json = SCENARIO;
    o.tls = false;
    test::SimProcess sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    sim.use_in_this_process();
    set_run_mode(RunMode::Main);
    {
        QFile f(env.file("accounts.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"current": "main", "slots": {"main": {"label": "アリス"}, "id2": {"label": "ボブ"}}})");
    }

    ProgramServices parts(false);
    test::FakeSupervision supervise;
    test::ScriptedPrompts prompts;
    PaneHost& host = parts.pane_host();
    host.set_exe(test::tamarisk_exe());
    App app(false, parts.services(supervise, prompts));
    app.build();
    AccountBook book;
    auto fp = [&](const char* slot) { return jstr(book._load_accounts()["slots"][slot], "fp"); };
    auto cached = [&] { return _load_json(env.file("data.json"), Json()).dump(); };

    // The main slot's profile, alice's list, and her fingerprint learned without a warning.
    ASSERT_TRUE(test::wait_until([&] { return host.process() && host.process()->pid() > 0; }, 30000));
    const std::shared_ptr<PaneProc> first = host.process();
    EXPECT_EQ(profile_of(first->pid()), book.account_profile_dir("main"));
    ASSERT_TRUE(test::wait_until([&] { return fp("main") == "simAlice0001"; }, 60000)) << cached();
    EXPECT_NE(cached().find("x1000000001"), std::string::npos);
    EXPECT_FALSE(logged("ヤフオクIDが変わりました"));

    // Switch to bob's slot: the pane is rebuilt on webview_profile_id2, where bob logs in.
    sim.login_next("bob", 300);
    ASSERT_TRUE(parts.account_switch()->_switch_account("id2"));
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto p = host.process();
            return p && p != first && p->running();
        },
        30000));
    EXPECT_FALSE(first->running());
    EXPECT_EQ(profile_of(host.process()->pid()), book.account_profile_dir("id2"));
    EXPECT_TRUE(book.account_profile_dir("id2").endsWith("/webview_profile_id2"));

    // The next read shows bob's list and confirms the switch; alice's slot keeps her login.
    ASSERT_TRUE(test::wait_until([&] { return fp("id2") == "simBobby0002"; }, 60000)) << cached();
    EXPECT_TRUE(test::wait_until(
        [&] {
            const std::string c = cached();
            return c.find("x1000000002") != std::string::npos && c.find("x1000000001") == std::string::npos;
        },
        20000))
        << cached();
    EXPECT_TRUE(logged("✅入札に使うヤフオクIDを「ボブ」に切り替えました"));
    EXPECT_FALSE(logged("切り替わっていません"));
    EXPECT_EQ(fp("main"), "simAlice0001");
    EXPECT_EQ(book._current_slot(), "id2");
    app._on_close(false);
}
