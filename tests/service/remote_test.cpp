// The phone remote without the relay: the state summary, the phone's commands applied through
// the real reservation and engine, the token file and the QR code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "app/remote_wiring.h"
#include "core/bid_log.h"
#include "core/json_store.h"
#include "core/text.h"
#include "service/remote.h"
#include "snipe/settle_rig.h"

namespace tamarisk::test {
namespace {

// Drives the phone remote from both ends: what it reports out and what it accepts in. The summary
// test feeds hand-built records straight to remote_state_summary. The command tests hand a JSON
// array to _remote_apply_cmds and then look at the engine's records, snipes.json and the log,
// which together show whether a command took effect. The remaining tests drive the tick with fake
// timers, read and rewrite the token file in the test environment, and pass the QR picture through
// an outside decoder.
Snipe snipe(Json j) {
    auto s = Snipe::from_json(j);
    EXPECT_TRUE(s) << j.dump();
    return *s;
}

TEST(RemoteState, live_snipes_in_list_order_and_the_five_newest_results) {
    std::vector<Snipe> list;
    // The title has 41 characters, one over the 40 a pending entry may show, so the cut is
    // exercised at its edge. The end of 22:00:00 less the lead of 45 s gives 21:59:15, which the
    // summary shows to the minute as 21:59.
    list.push_back(
        snipe({{"id", "x1000000001"},
               {"title", "フェンダー ストラトキャスター 1962年製 リイシュー モデル 美品 ケース付き"},
               {"amount", 30000},
               {"lead", 45},
               {"end_iso", "2025-08-04T22:00:00+09:00"},
               {"status", "監視入札中"}}));
    // Ten finished records plus the won one below make eleven results for five places, so the
    // oldest have to drop out.
    for (int i = 0; i < 10; ++i)
        list.push_back(
            snipe({{"id", QStringLiteral("x20000000%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()},
                   {"title", "古い品 " + std::to_string(i)},
                   {"amount", 8000},
                   {"status", "終了"}}));
    list.push_back(snipe({{"id", "x1000000002"}, {"amount", 5000}}));  // no title, status, end
    // Budget and final price differ on purpose: the result line has to show the 12,000 paid, not
    // the 15,000 allowed.
    list.push_back(snipe({{"id", "x1000000003"},
                          {"title", "とても長い題名の勝った品物です、二十六文字を超えると切られますよ"},
                          {"amount", 15000},
                          {"final_price", 12000},
                          {"status", "落札"}}));

    const Json st = remote_state_summary(list, 7);
    EXPECT_EQ(st["watch"], 7);
    ASSERT_EQ(st["pending"].size(), 2u);
    EXPECT_EQ(
        st["pending"][0],
        (Json{{"id", "x1000000001"},
              {"title",
               cut_chars(u("フェンダー ストラトキャスター 1962年製 リイシュー モデル 美品 ケース付き"), 40)
                   .toStdString()},
              {"amount", 30000},
              {"fire", "08/04 21:59"},
              {"status", "監視入札中"}}));
    // A bare record still gives a full entry: the id stands in for the title, the status falls
    // back to 予約, and without an end time the fire time is empty rather than invented.
    EXPECT_EQ(st["pending"][1], (Json{{"id", "x1000000002"},
                                      {"title", "x1000000002"},
                                      {"amount", 5000},
                                      {"fire", ""},
                                      {"status", "予約"}}));

    // Results run from the end of the list backwards: the won item first, then 古い品 9 down to 6. A
    // result without a final price shows its budget as 上限 instead.
    const Json& res = st["results"];
    ASSERT_EQ(res.size(), 5u);
    const QString won_title =
        cut_chars(u("とても長い題名の勝った品物です、二十六文字を超えると切られますよ"), 26);
    EXPECT_EQ(json_qstr(res[0]), u("🎉落札\u3000") + won_title + u("\u3000¥12,000"));
    EXPECT_EQ(json_qstr(res[1]), u("🏁終了\u3000古い品 9\u3000上限¥8,000"));
    EXPECT_EQ(json_qstr(res[4]), u("🏁終了\u3000古い品 6\u3000上限¥8,000"));
}

// The real actions over the engine and the reservation, with the kit's fakes around them.
struct Rig {
    // Declaration order matters here: actions takes its engine and views from r, and remote works
    // through actions, so each has to be constructed after the one it uses.
    SettleRig r;
    SnipeRemoteActions actions{r.engine, r.reserve, r.rview, [] { return int64_t(3); }};
    Remote remote{actions, false};
    // Gives the fake reader a page with an end time for this one id, which is where a reservation
    // sent without end_iso gets it from.
    Rig() { r.reader.pages["x1000000001"].end_iso = "2025-08-04T22:00:00+09:00"; }
    Json saved() { return _load_json(r.env.file("snipes.json"), Json::array()); }
};

TEST(RemoteCmds, set_snipe_reserves_through_registration_with_the_shortest_lead_at_least) {
    Rig g;
    g.r.rview.rows["x1000000001"] = {"x1000000001", "行の題名", 11000, "", 0};
    // The first id arrives with spaces and a capital X and must land as x1000000001. The second
    // command sends its amount as a digit string, which is accepted, and no lead at all.
    g.remote._remote_apply_cmds(
        Json::array({{{"type", "set_snipe"}, {"aid", " X1000000001 "}, {"amount", 12000}, {"lead", 10}},
                     {{"type", "set_snipe"}, {"aid", "x1000000002"}, {"amount", "7000"}}}));

    const Json saved = g.saved();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["id"], "x1000000001");
    EXPECT_EQ(saved[0]["title"], "行の題名");
    EXPECT_EQ(saved[0]["amount"], 12000);
    // The lead of 10 s asked for is raised to 30; the command without a lead ends at 30 as well.
    EXPECT_EQ(saved[0]["lead"], 30);
    EXPECT_EQ(saved[0]["end_iso"], "2025-08-04T22:00:00+09:00");
    EXPECT_EQ(saved[1]["title"], "x1000000002");  // not in the list: the id
    EXPECT_EQ(saved[1]["lead"], 30);
    EXPECT_TRUE(g.r.logs().contains(u("📱 リモート予約: 行の題名 ¥12,000 / 終了30秒前")));
    EXPECT_TRUE(g.r.logs().contains(u("📱 リモート予約: x1000000002 ¥7,000 / 終了30秒前")));
}

TEST(RemoteCmds, a_budget_change_while_bidding_shows_no_box_and_says_so_in_the_log) {
    Rig g;
    // A record whose bid has already fired, so the new amount reaches it in the middle of bidding.
    // Its lead is 40, while the command below names none.
    g.r.add({{"id", "x1000000001"},
             {"title", "入札中の品"},
             {"amount", 10000},
             {"lead", 40},
             {"status", "監視入札中"},
             {"fired", true},
             {"fired_at", "2025-08-04T21:59:20+09:00"}});
    g.remote._remote_apply_cmds(
        Json::array({{{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 20000}}}));
    EXPECT_EQ(g.r.find("x1000000001")->amount(), 20000);
    // The request comes from the phone, so a question box on the PC could wait with nobody there
    // to answer it. The change goes through at once and the log line is the only notice.
    EXPECT_TRUE(g.r.rview.boxes.isEmpty());
    EXPECT_TRUE(
        g.r.logs().contains(u("📱 リモートで入札の最中の予算を変更: x1000000001 ¥20,000 / 終了30秒前")));
}

TEST(RemoteCmds, del_snipe_removes_and_saves_and_an_unknown_id_changes_nothing) {
    Rig g;
    g.r.add({{"id", "x1000000001"}, {"title", "a"}, {"amount", 1000}, {"status", "予約"}});
    g.r.add({{"id", "x1000000002"}, {"title", "b"}, {"amount", 1000}, {"status", "予約"}});
    g.remote._remote_apply_cmds(Json::array({{{"type", "del_snipe"}, {"aid", "x1000000009"}}}));
    EXPECT_EQ(g.r.logs(), QStringList{});
    // The add calls of the rig do not write snipes.json, so its absence shows that the unknown id
    // did not trigger a save.
    EXPECT_FALSE(QFile::exists(g.r.env.file("snipes.json")));

    // Taken just before the command, because only the increase tells a redraw by this removal from
    // earlier ones.
    const int tables = g.r.view.tables;
    g.remote._remote_apply_cmds(Json::array({{{"type", "del_snipe"}, {"aid", "x1000000001"}}}));
    const Json saved = g.saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["id"], "x1000000002");
    EXPECT_GT(g.r.view.tables, tables);  // redrawn
    EXPECT_EQ(g.r.logs(), QStringList{u("📱 リモート解除: x1000000001")});
}

TEST(RemoteCmds, hostile_commands_are_refused_with_a_log_line_and_change_nothing) {
    struct Case {
        const char* what;
        Json cmd;
        bool logged;  // unknown types are ignored without a word
    };
    // The values sit at the edges of what is accepted: 601 is one above the longest lead, and 0
    // and -1 lie just below the smallest amount. 10^12 comes both as a float and as an integer
    // because JSON keeps the two as different number types, and each has to be refused.
    const Case cases[] = {
        {"lead of a million",
         {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 1000}, {"lead", 1000000}},
         true},
        {"lead above 600",
         {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 1000}, {"lead", 601}},
         true},
        {"lead as a fraction",
         {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 1000}, {"lead", 45.5}},
         true},
        {"amount 1e12", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 1e12}}, true},
        {"amount 10^12 as integer",
         {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 1000000000000}},
         true},
        {"amount \"12.5\"", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", "12.5"}}, true},
        {"amount 12.5", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 12.5}}, true},
        {"amount -1", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", -1}}, true},
        {"amount \"-1\"", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", "-1"}}, true},
        {"amount 0", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 0}}, true},
        {"amount true", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", true}}, true},
        {"amount object", {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", {{"v", 1}}}}, true},
        {"amount missing", {{"type", "set_snipe"}, {"aid", "x1000000001"}}, true},
        {"id with a colon", {{"type", "set_snipe"}, {"aid", "x1000000001:evil"}, {"amount", 1000}}, true},
        {"id with ../", {{"type", "set_snipe"}, {"aid", "../x1000000001"}, {"amount", 1000}}, true},
        {"id with a slash", {{"type", "set_snipe"}, {"aid", "x1000000001/evil"}, {"amount", 1000}}, true},
        {"id with a space", {{"type", "set_snipe"}, {"aid", "x10000 00001"}, {"amount", 1000}}, true},
        {"id of 40 digits",
         {{"type", "set_snipe"}, {"aid", "1234567890123456789012345678901234567890"}, {"amount", 1000}},
         true},
        {"id with an RTL mark",
         {{"type", "set_snipe"}, {"aid", "\u202Ex1000000001"}, {"amount", 1000}},
         true},
        {"id with script",
         {{"type", "set_snipe"}, {"aid", "<script>evil()</script>"}, {"amount", 1000}},
         true},
        {"del of 40 digits",
         {{"type", "del_snipe"}, {"aid", "1234567890123456789012345678901234567890"}},
         true},
        {"id as a number", {{"type", "set_snipe"}, {"aid", 1000000001}, {"amount", 1000}}, true},
        {"id missing", {{"type", "set_snipe"}, {"amount", 1000}}, true},
        {"del with ../", {{"type", "del_snipe"}, {"aid", "../../snipes"}}, true},
        {"del without id", {{"type", "del_snipe"}}, true},
        {"unknown type", {{"type", "run"}, {"aid", "x1000000001"}, {"amount", 1000}}, false},
        {"no type", {{"aid", "x1000000001"}, {"amount", 1000}}, false},
        {"not an object", "set_snipe x1000000001 1000", false},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, so that a log line or a saved file from one case cannot pass
        // for the result of the next.
        Rig g;
        // This record's id appears in none of the commands. One record afterwards therefore means
        // nothing was added (that would be 2) and nothing removed (0).
        g.r.add({{"id", "x1000000005"}, {"title", "残る品"}, {"amount", 3000}, {"status", "予約"}});
        g.remote._remote_apply_cmds(Json::array({c.cmd}));
        EXPECT_EQ(g.r.engine.store().records().size(), 1u) << c.what;
        EXPECT_FALSE(QFile::exists(g.r.env.file("snipes.json"))) << c.what;
        EXPECT_TRUE(g.r.reader.urgent.isEmpty()) << c.what;  // no page read either
        const QStringList logs = g.r.logs();
        if (c.logged) {
            ASSERT_EQ(logs.size(), 1) << c.what;
            EXPECT_TRUE(logs[0].startsWith(u("📱 スマホからの指示を受け付けませんでした"))) << c.what;
            // The refused id must not be repeated in the log; several cases carry ../ or evil in
            // it so that an echo would be caught here.
            EXPECT_FALSE(logs[0].contains("../")) << c.what;
            EXPECT_FALSE(logs[0].contains("evil")) << c.what;
        } else {
            EXPECT_EQ(logs, QStringList{}) << c.what;
        }
    }
}

TEST(RemoteCmds, one_refused_command_does_not_stop_the_next) {
    Rig g;
    // Both commands name the same id, so a record with 9000 can only come from the second one,
    // after the first was refused.
    g.remote._remote_apply_cmds(
        Json::array({{{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", "12.5"}},
                     {{"type", "set_snipe"}, {"aid", "x1000000001"}, {"amount", 9000}}}));
    ASSERT_TRUE(g.r.find("x1000000001"));
    EXPECT_EQ(g.r.find("x1000000001")->amount(), 9000);
}

TEST(RemoteTick, without_a_token_nothing_is_sent_and_it_looks_again_in_a_minute) {
    Rig g;
    FakeClock clock;
    FakeTimers timers{clock};
    g.remote.set_timers(&timers);
    g.remote._remote_tick();
    g.remote._remote_tick();  // a second start while one is scheduled does not double the loop
    EXPECT_EQ(timers.pending_delays(), std::vector<int>{REMOTE_IDLE_MS});
    // After the queued work has run there is still exactly one idle delay: the loop has neither
    // ended nor doubled.
    timers.run_queued();
    EXPECT_EQ(timers.pending_delays(), std::vector<int>{REMOTE_IDLE_MS});
    EXPECT_EQ(g.remote.pushes_done(), 0);

    // The preview never schedules or sends anything.
    Remote preview(g.actions, true);
    FakeTimers t2{clock};
    preview.set_timers(&t2);
    // The token is stored before the preview ticks, so a missing token cannot be the reason that
    // no timer is set.
    store_remote_token("abc");
    preview._remote_tick();
    EXPECT_EQ(t2.pending(), 0u);
}

TEST(RemoteFile, the_token_is_kept_private_and_forgetting_it_keeps_the_account_key) {
    Rig g;
    EXPECT_EQ(remote_token(), "");  // no file: not paired
    // Written by hand with both keys, so that storing and forgetting the token can be seen to
    // touch pc_token alone.
    ASSERT_TRUE(write_file_atomic(remote_file_path(), R"({"account_key": "k-1", "pc_token": "old"})"));
    EXPECT_EQ(remote_account_key(), "k-1");
    ASSERT_TRUE(store_remote_token("tok123"));
    EXPECT_EQ(remote_token(), "tok123");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(remote_file_path()).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A backup copy would keep an earlier token on disk after it was replaced or forgotten.
    EXPECT_FALSE(QFile::exists(remote_file_path() + ".bak"));
    ASSERT_TRUE(forget_remote_token());
    EXPECT_EQ(remote_token(), "");
    EXPECT_EQ(remote_account_key(), "k-1");
    // A file that does not parse reads as not paired, the same as no file.
    ASSERT_TRUE(write_file_atomic(remote_file_path(), "{not json"));
    EXPECT_EQ(remote_token(), "");
}

TEST(RemoteQr, the_png_decodes_back_to_the_pairing_address) {
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
    const QString url = QStringLiteral("http://127.0.0.1:18093/tamarisk/remote/?c=123456");
    const auto png = _remote_qr_png(url);
    ASSERT_TRUE(png);
    const auto m = remote_qr_modules(url);
    ASSERT_TRUE(m);
    QImage img;
    ASSERT_TRUE(img.loadFromData(*png, "PNG"));
    // Three modules of margin on each side and 7 pixels to a module: a code of 29 modules would be
    // (29 + 6) * 7 = 245 pixels wide.
    EXPECT_EQ(img.width(), (m->size + 6) * 7);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
    // Pixel 21,21 is the first one past the margin. A QR code has a finder pattern in that corner,
    // so it is dark whatever the address.
    EXPECT_EQ(img.pixelColor(3 * 7, 3 * 7), QColor(0x23, 0x29, 0x36));  // the finder's corner

    QTemporaryFile f(QDir::tempPath() + "/qr-XXXXXX.png");
    ASSERT_TRUE(f.open());
    f.write(*png);
    // Closing writes out what is still buffered before the other process reads the file; the file
    // itself stays until f is destroyed.
    f.close();
    QProcess p;
    // With --raw the decoder prints the content without the symbol type in front, so once the line
    // end is trimmed the output can be compared directly with the address.
    p.start(zbar, {"--raw", "-q", f.fileName()});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), url);
}

}  // namespace
}  // namespace tamarisk::test
