// Every store of the data folder damaged before the real program starts (on a private X
// server, against the practice site): the program starts, logs in, reads the watch list and
// keeps its snipes as if nothing had happened, reading each store from its .bak (or its
// default where there is none), and at no moment does a damaged file take the place of the
// good backup. Judged from the files the program leaves behind.
#include <gtest/gtest.h>

#include <QDateTime>

#include <QFile>
#include <algorithm>
#include <functional>

#include "core/clock.h"
#include "core/json_store.h"
#include "support/program_run.h"
#include "support/xvfb.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

const char* const SCENARIO = R"({
  "accounts": [{"id": "alice", "password": "alice", "watch": ["x1900000001", "x1900000004"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [{"id": "x1900000001", "title": "練習用 予約の品", "start_price": 3000, "ends_in_s": 7200},
               {"id": "x1900000004", "title": "練習用 ウォッチの品", "start_price": 2000, "ends_in_s": 9000}]
})";

// The damage a crash, a full disk or another program leaves.
const QByteArray DAMAGE[] = {
    R"([{"id":"x1900000001","amount":)",  // cut off in the middle
    QByteArray(2048, '\0'),               // a file of zeros
    "",                                   // empty
    "\x89PNG\r\n\x1a\n this is no JSON",  // something else
};

struct Store {
    const char* name;
    std::string bak;                        // the good backup ("" = none: the default is used)
    std::function<bool(const Json&)> kept;  // what the program must still have of it
};

Json loaded(const ProgramRun& r, const char* name) {
    return _load_json(r.env.file(name), Json());
}

}  // namespace

TEST(StoresEndToEnd, every_store_damaged_the_program_runs_on_its_backups_and_keeps_them) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    ProgramRun r(SCENARIO);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const Json live = r.reservation("x1900000001", 5000, 45);
    const Json won = {{"id", "x1900000002"},
                      {"title", "練習用 落札済み"},
                      {"amount", 4000},
                      {"status", "落札"},
                      {"final_price", 1200},
                      {"end_iso", "2025-01-01T20:00:00+09:00"},
                      {"added_at", "2025-01-01T10:00:00+09:00"}};
    const std::vector<Store> stores = {
        {"snipes.json", Json::array({live, won}).dump(),
         [&](const Json& v) {
             // Both records, the live one still waiting for its firing time.
             if (!v.is_array() || v.size() != 2) return false;
             return jstr(v[0], "id") == "x1900000001" && jint(v[0], "amount") == 5000 &&
                    jint(v[0], "lead") == 45 && jstr(v[1], "status") == "落札";
         }},
        {"data.json", R"({"rows":[{"id":"x1900000003","title":"前回のキャッシュ","price":1000}]})",
         [](const Json& v) { return v.is_object() && v.contains("rows"); }},
        {"accounts.json",
         R"({"current":"main","slots":{"main":{"label":"ヤフオクID","fp":"","used":""},"id2":{"label":"サブの口座","fp":"","used":""}}})",
         [](const Json& v) { return jstr(v["slots"]["id2"], "label") == "サブの口座"; }},
        {"uistate.json",
         R"({"consent_answered": true, "consent_demand": false, "funnel_stage": 2, "lead_mode": "45"})",
         [](const Json& v) { return jbool(v, "consent_answered") && jint(v, "funnel_stage") >= 2; }},
        {"groups.json", R"({"ギター棚": {"mode": "one"}})",
         [](const Json& v) { return jstr(v["ギター棚"], "mode") == "one"; }},
        {"item_groups.json", R"({"x1900000001": "ギター棚"})",
         [](const Json& v) { return jstr(v, "x1900000001") == "ギター棚"; }},
        {"memos.json", R"({"x1900000001": {"text": "箱と取説あり"}})",
         [](const Json& v) { return jstr(v["x1900000001"], "text") == "箱と取説あり"; }},
        {"paid_tracker.json",
         R"({"x1900000009": {"title": "前の落札", "amount": 3000, "budget": 4000, "paid": false, "won_at": "2025-01-02T21:00:00+09:00"}})",
         [](const Json& v) {
             return v.is_object() && v.contains("x1900000009") && v.contains("x1900000002");
         }},
        {"deleted_tomb.json",
         QStringLiteral(R"({"x1900000008": {"exp": %1, "miss": 0}})")
             .arg(now_e() + 86400.0, 0, 'f', 0)
             .toStdString(),
         [](const Json& v) { return v.is_object(); }},
        {"bidlog.json", R"(["01/02 03:04:05  前回の最後の行"])",
         [](const Json& v) {
             return v.is_array() && !v.empty() && json_qstr(v[0]).endsWith("前回の最後の行");
         }},
        {"presets.json", R"([{"name": "私の検索", "cat": "", "q": "テレキャスター", "max": 0}])",
         [](const Json& v) { return v.is_array() && v.size() == 1 && jstr(v[0], "name") == "私の検索"; }},
        {"config_cache.json", R"({"cfg_version": 1, "bid_words": ["今すぐ入札"], "notice": ""})",
         [](const Json& v) { return jint(v, "cfg_version") >= 1; }},
        {"install.json", R"({"date": "2024-01-01"})",
         [](const Json& v) { return jstr(v, "date") == "2024-01-01"; }},
        {"guard.json", R"({"restarts": []})", [](const Json& v) { return v.is_object(); }},
        {"hang.json", R"({"relaunches": []})", [](const Json& v) { return v.is_object(); }},
        {"watch_prev.json", R"({"ids": ["x1900000001"], "t": 1700000000})",
         [](const Json& v) { return !v.is_null(); }},
        // Stores without a backup: the program reads its default and goes on.
        {"remote.json", "", nullptr},
        {"clock.json", "", nullptr},
    };
    int k = 0;
    for (const Store& s : stores) {
        const QByteArray damage = DAMAGE[k++ % std::size(DAMAGE)];
        ASSERT_TRUE(write_file_atomic(r.env.file(s.name), damage));
        if (!s.bak.empty()) {
            ASSERT_TRUE(write_file_atomic(r.env.file(s.name) + ".bak", QByteArray::fromStdString(s.bak)));
        }
    }
    // A watch-list cache younger than three minutes skips the start-up read, and the program
    // reads the list then only when it sees a login or on its next round: the cache is from a
    // run ten minutes ago, so the list is read at start whatever the timing.
    for (const char* name : {"data.json", "data.json.bak"}) {
        QFile f(r.env.file(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
    }
    // Plain-text state files damaged as well.
    for (const char* name :
         {"heartbeat.txt", "yahoo_cooldown.txt", "my_rules.json", "webcmd.txt", "weburl.txt"})
        ASSERT_TRUE(write_file_atomic(r.env.file(name), "\xff\xfe garbage \x01\x02"));

    ASSERT_TRUE(r.start()) << r.proc->errorString().toStdString();
    // It runs: the scheduler's heartbeat, the pane logged in, the watch list read into data.json.
    ASSERT_TRUE(r.wait([&] { return r.file("heartbeat.txt").toDouble() > 1e9; }, now_e() + 30))
        << r.file("errors.log").toStdString();
    ASSERT_TRUE(r.wait(
        [&] {
            const Json doc = loaded(r, "data.json");
            return doc.is_object() && doc.value("rows", Json::array()).size() == 2;
        },
        now_e() + 90))
        << r.diagnosis() << "\ndata.json: " << r.file("data.json").left(2000).toStdString()
        << "\nerrors.log: " << r.file("errors.log").right(4000).toStdString();
    // A few more seconds of ordinary work (the tick saves, the clock measured, the service read).
    r.wait([] { return false; }, now_e() + 8);
    EXPECT_EQ(r.mains().size(), 1u);
    r.stop();

    for (const Store& s : stores) {
        const QString path = r.env.file(s.name);
        const auto main = read_file(path);
        // The main file is the damaged one untouched, or a good one the program wrote.
        if (main && !parse_json(*main)) {
            EXPECT_TRUE(std::find(std::begin(DAMAGE), std::end(DAMAGE), *main) != std::end(DAMAGE)) << s.name;
        }
        if (s.bak.empty()) continue;
        // The backup is never the damaged file, and what the store held is still there.
        const auto bak = read_file(path + ".bak");
        ASSERT_TRUE(bak) << s.name;
        EXPECT_TRUE(parse_json(*bak))
            << s.name << ": the backup became " << bak->left(60).toHex().toStdString();
        EXPECT_TRUE(s.kept(loaded(r, s.name))) << s.name << ": " << loaded(r, s.name).dump();
    }
    // The live snipe was read and kept waiting; the damaged heartbeat and clock were recorded
    // quietly.
    EXPECT_EQ(r.status("x1900000001"), "予約");
    EXPECT_TRUE(r.file("errors.log").contains("init:prev_heartbeat")) << r.file("errors.log").toStdString();
    EXPECT_TRUE(r.file("errors.log").contains("_clock_load:1")) << r.file("errors.log").toStdString();
}

// Both the store and its backup damaged: the program starts on the defaults and runs.
TEST(StoresEndToEnd, every_store_and_its_backup_damaged_the_program_starts_on_the_defaults) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    ProgramRun r(SCENARIO);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const char* names[] = {"snipes.json",       "data.json",        "accounts.json", "uistate.json",
                           "groups.json",       "item_groups.json", "memos.json",    "paid_tracker.json",
                           "deleted_tomb.json", "bidlog.json",      "presets.json",  "config_cache.json",
                           "install.json",      "remote.json"};
    int k = 0;
    for (const char* name : names) {
        ASSERT_TRUE(write_file_atomic(r.env.file(name), DAMAGE[k++ % std::size(DAMAGE)]));
        ASSERT_TRUE(write_file_atomic(r.env.file(name) + ".bak", DAMAGE[k++ % std::size(DAMAGE)]));
    }
    ASSERT_TRUE(r.start()) << r.proc->errorString().toStdString();
    ASSERT_TRUE(r.wait(
        [&] {
            return _load_json(r.env.file("data.json"), Json::object()).value("rows", Json::array()).size() ==
                   2;
        },
        now_e() + 90))
        << r.diagnosis() << "\n"
        << r.file("errors.log").toStdString();
    EXPECT_EQ(r.mains().size(), 1u);
    EXPECT_TRUE(r.snipes().empty());
    r.stop();
}
