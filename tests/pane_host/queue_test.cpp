// The pure parts of the pane host: the command queue's waiting rule, the quick-read merge, the
// result polling window, the andon lamp, the browser address check and the health counts.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "core/errors.h"
#include "core/json_store.h"
#include "pane_host/andon.h"
#include "pane_host/browser_open.h"
#include "pane_host/command_queue.h"
#include "pane_host/launch_summary.h"
#include "pane_host/quick_merge.h"
#include "pane_host/result_wait.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_time.h"
#include "support/process_helpers.h"
#include "support/test_env.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using tamarisk::test::FakeTime;

namespace {

QString slurp(const QString& path) {
    return pane::_read(path);
}

QString errors_log(const test::TempEnv& env) {
    auto b = read_file(env.file("errors.log"));
    return b ? QString::fromUtf8(*b) : QString();
}

}  // namespace

// A new command meets a command already in the slot. Priority commands the pane has not
// taken are not overwritten; behind a bid: the wait ends with the acknowledgement, after 25
// retries, or at once when the slot was written 10 s or more ago.
TEST(CommandQueue, waits_only_for_an_untaken_priority_command) {
    struct Case {
        const char* first;
        double first_ago_s;  // the first command was written this long before the second
        int ack_after_ms;    // the pane takes the first this long after the second is sent (-1 never)
        int written_after_ms;
    } cases[] = {
        {"sting:1700000000000-x100000001:5000:1:30:0", 3, 600, 600},
        {"bid:1700000000000-x100000001:x100000001:3000:1", 11, -1, 0},
        {"bid:1700000000000-x100000001:x100000001:3000:1", 3, -1, 5000},
        {"endcheck:1700000000000-x100000001:x100000001", 1, 0, 0},
        {"bid:1700000000000-x100000001:x100000001:3000:1", 2, 1000, 1000},
        {"getwatch:1700000000", 3, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        test::TempEnv env;
        reset_quiet_memory_for_tests();
        FakeTime time(1.7e9);
        CommandQueue q(env.data(), &time);
        ASSERT_TRUE(q._web_cmd(QString::fromLatin1(c.first)));
        time.advance(c.first_ago_s);
        if (c.ack_after_ms == 0) write_file_atomic(env.file("webcmd_ack.txt"), c.first);
        const QString ping = QStringLiteral("ping:1700000000123");
        ASSERT_TRUE(q._web_cmd(ping));
        int written_at = slurp(env.file("webcmd.txt")) == ping ? 0 : -1;
        for (int ms = 100; ms <= 6000 && written_at < 0; ms += 100) {
            if (ms == c.ack_after_ms) write_file_atomic(env.file("webcmd_ack.txt"), c.first);
            time.advance_ms(100);
            if (slurp(env.file("webcmd.txt")) == ping) written_at = ms;
        }
        // Retries run every 200 ms, so the write follows the acknowledgement within one step.
        EXPECT_GE(written_at, c.written_after_ms);
        EXPECT_LE(written_at, c.written_after_ms + 200);
        if (c.written_after_ms > 0) {
            EXPECT_TRUE(errors_log(env).contains(QStringLiteral("ping を"))) << errors_log(env).toStdString();
        }
        EXPECT_EQ(q.acknowledged(QString::fromLatin1(c.first)), c.ack_after_ms >= 0);
    }
}

// A burst or an end check may be a snipe's only shot. Another snipe's command waits behind it
// past the 5 s and the 10 s of the other priority commands, until the pane takes it or its
// result is no longer awaited; a later command for the same auction replaces it at once.
TEST(CommandQueue, an_untaken_burst_is_replaced_only_by_a_command_for_its_own_auction) {
    const QString sting = pane::make_sting("1700000000000-x100000001", "x100000001", 5000, true, 30, false);
    const QString ping = "ping:1700000000123";
    {
        test::TempEnv env;
        FakeTime time(1.7e9);
        CommandQueue q(env.data(), &time);
        q._web_cmd(sting);
        q._web_cmd(ping);
        time.advance(12);
        EXPECT_EQ(slurp(env.file("webcmd.txt")), sting);
        write_file_atomic(env.file("webcmd_ack.txt"), sting.toUtf8());
        time.advance(0.2);
        EXPECT_EQ(slurp(env.file("webcmd.txt")), ping);
    }
    {
        test::TempEnv env;
        FakeTime time(1.7e9);
        CommandQueue q(env.data(), &time);
        q._web_cmd(sting);
        time.advance(1);
        const QString check = pane::make_endcheck("1700000001000-x100000001", "x100000001");
        q._web_cmd(check);
        EXPECT_EQ(slurp(env.file("webcmd.txt")), check);
        q._web_cmd(ping);  // behind the end check now
        time.advance(CommandQueue::UNTAKEN_HOLD_S - 0.5);
        EXPECT_EQ(slurp(env.file("webcmd.txt")), check);
        time.advance(0.6);
        EXPECT_EQ(slurp(env.file("webcmd.txt")), ping);
        EXPECT_EQ(q.waiting(), 0);
    }
    {
        // The computer clock is set back ten minutes while a burst sits untaken: the hold counts
        // from then, not from ten minutes ahead.
        test::TempEnv env;
        FakeTime time(1.7e9);
        CommandQueue q(env.data(), &time);
        q._web_cmd(sting);
        time.advance(1);
        time.jump_wall(-600);
        q._web_cmd(ping);
        time.advance(CommandQueue::UNTAKEN_HOLD_S - 0.5);
        EXPECT_EQ(slurp(env.file("webcmd.txt")), sting);
        time.advance(0.6);
        EXPECT_EQ(slurp(env.file("webcmd.txt")), ping);
        EXPECT_EQ(q.waiting(), 0);
    }
}

// Two bursts fired in the same second: the second waits for the first's acknowledgement and
// both reach the pane.
TEST(CommandQueue, two_bursts_in_one_second_are_both_delivered) {
    test::TempEnv env;
    FakeTime time(1.7e9);
    CommandQueue q(env.data(), &time);
    const QString a = "sting:1700000000000-x100000001:5000:1:30:0";
    const QString b = "sting:1700000000001-x100000002:7000:1:30:0";
    q._web_cmd(a);
    q._web_cmd(b);
    EXPECT_EQ(slurp(env.file("webcmd.txt")), a);
    EXPECT_EQ(q.waiting(), 1);
    time.advance(1.0);
    EXPECT_EQ(slurp(env.file("webcmd.txt")), a);
    write_file_atomic(env.file("webcmd_ack.txt"), a.toUtf8());
    time.advance(0.2);
    EXPECT_EQ(slurp(env.file("webcmd.txt")), b);
    EXPECT_TRUE(q.acknowledged(a));
    EXPECT_FALSE(q.acknowledged(b));
}

// The pane stalls while two bursts and a ping queue up. The second burst, written when the
// pane takes the first, gets its own wait: the ping behind it must not replace it before the
// pane had a chance to read it.
TEST(CommandQueue, a_burst_written_after_a_stall_is_not_replaced_at_once_by_the_command_behind_it) {
    test::TempEnv env;
    FakeTime time(1.7e9);
    CommandQueue q(env.data(), &time);
    const QString a = pane::make_sting("1700000000000-x100000001", "x100000001", 5000, true, 30, false);
    const QString b = pane::make_sting("1700000000001-x100000002", "x100000002", 7000, true, 30, false);
    const QString ping = "ping:1700000000002";
    q._web_cmd(a);
    q._web_cmd(b);
    time.advance_ms(100);
    q._web_cmd(ping);
    // Acknowledgements land between the retries (every 200 ms, the ping's 100 ms after the
    // burst's), so the burst behind `a` is written first.
    time.advance(7.05);
    ASSERT_EQ(slurp(env.file("webcmd.txt")), a);  // another auction's burst waits behind it
    write_file_atomic(env.file("webcmd_ack.txt"), a.toUtf8());
    time.advance(0.2);
    ASSERT_EQ(slurp(env.file("webcmd.txt")), b);
    // The pane stalls again and comes back six seconds later: it finds the burst, not the ping.
    time.advance(6.0);
    EXPECT_EQ(slurp(env.file("webcmd.txt")).toStdString(), b.toStdString());
    write_file_atomic(env.file("webcmd_ack.txt"), b.toUtf8());
    time.advance(0.3);  // one retry step, whatever its phase
    EXPECT_EQ(slurp(env.file("webcmd.txt")).toStdString(), ping.toStdString());
    EXPECT_EQ(q.waiting(), 0);
}

TEST(QuickMerge, only_values_that_were_read_travel) {
    Json rows = Json::parse(R"([
        {"id":"x1","price":10000,"end_iso":"2025-01-01T10:00:00+09:00","bids":1,"rem":"1日"},
        {"id":"x2","price":20000,"bids":3},
        {"id":"x3","price":30000}])");
    std::vector<ListingItem> nd(3);
    nd[0].id = "x1";  // page data without a price: the watch item's price is used
    nd[0].price = 0;
    nd[0].bids = 2;
    nd[1].id = "x2";  // page data price wins over the watch item's
    nd[1].price = 15000;
    nd[2].id = "x9";  // not among the rows: changes nothing
    nd[2].price = 999;
    Json dom = Json::parse(R"([
        {"id":"x1","price":12000,"rem":"5時間"},
        {"id":"x2","price":12000,"rem":""},
        {"id":"x3","price":0,"rem":""}])");
    EXPECT_EQ(merge_quick_rows(rows, nd, dom), 2);
    EXPECT_EQ(jint(rows[0], "price"), 12000);
    EXPECT_EQ(jint(rows[0], "bids"), 2);
    EXPECT_EQ(jstr(rows[0], "end_iso"), "2025-01-01T10:00:00+09:00");
    EXPECT_EQ(jstr(rows[0], "rem"), "5時間");
    EXPECT_EQ(jint(rows[1], "price"), 15000);
    EXPECT_EQ(jint(rows[2], "price"), 30000);
    EXPECT_EQ(rows.size(), 3u);
    // The same read again changes nothing.
    EXPECT_EQ(merge_quick_rows(rows, nd, dom), 0);
}

// An end check may wait a minute for the front window, so an acknowledged command is polled
// past the plain 45 retries, up to the bound; an unacknowledged one is not.
TEST(ResultWait, polls_on_for_an_acknowledged_command_up_to_the_pane_worst_case) {
    struct Case {
        ResultKind kind;
        int retries;
        double since;
        bool acked;
        bool keep;
    } cases[] = {
        {ResultKind::Sting, 44, 46, false, true},      {ResultKind::Sting, 45, 47, false, false},
        {ResultKind::Sting, 45, 47, true, true},       {ResultKind::Sting, 70, 79, true, true},
        {ResultKind::Sting, 80, 81, true, false},      {ResultKind::EndCheck, 60, 62, false, false},
        {ResultKind::EndCheck, 60, 62, true, true},    {ResultKind::EndCheck, 100, 104, true, true},
        {ResultKind::EndCheck, 104, 106, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keep_polling_result(c.kind, c.retries, c.since, c.acked), c.keep)
            << int(c.kind) << " " << c.retries << " " << c.since << " " << c.acked;
    EXPECT_GT(result_wait_bound(ResultKind::EndCheck), ENDCHECK_FRONT_WAIT_S + 20);
    EXPECT_GT(result_wait_bound(ResultKind::Sting), STING_FRONT_WAIT_S + STING_BURST_S + 20);
}

TEST(Andon, alerts_clear_only_by_their_own_cause_and_warnings_yield) {
    test::RecordingPaneView view;
    Andon a(&view);
    a._andon_tick();
    EXPECT_EQ(view.lamp_text, "🟢 入札 正常");
    EXPECT_EQ(view.lamp_color, "#15803D");

    a._andon_dom_fail("最少額");
    a._andon_dom_fail("最少額");
    EXPECT_EQ(a.state(), Andon::State::Ok);
    a._andon_dom_fail("最少額");
    EXPECT_EQ(a.state(), Andon::State::Warn);
    a._andon_tick();
    EXPECT_EQ(view.lamp_text, "🟡 入札 読取失敗3回(最少額)＝ヤフオク仕様変更の疑い");
    a._andon_dom_ok();
    EXPECT_EQ(a.state(), Andon::State::Ok);

    a._andon_alert("入札失敗 とても長い商品名のギターです。これは二十八文字を超える題名です", "");
    EXPECT_EQ(view.bells, 1);
    EXPECT_EQ(view.titles.last(), "入札失敗 とても長い商品名のギターです。これは二十八文字");
    a._andon_warn("読取失敗");
    EXPECT_EQ(a.state(), Andon::State::Alert);  // a warning never hides an alert
    EXPECT_FALSE(a._andon_clear("web"));        // a pane recovery never clears a failed bid
    EXPECT_FALSE(a._andon_clear(""));
    a._andon_tick();
    EXPECT_EQ(view.lamp_text, "🔴 入札 異常（クリックで確認）");
    a._andon_tick();
    EXPECT_EQ(view.lamp_text, "⭕ 入札 異常（クリックで確認）");
    EXPECT_EQ(view.lamp_color, "#ff6b6b");
    a._andon_ack();
    EXPECT_EQ(a.state(), Andon::State::Ok);
    EXPECT_EQ(view.titles.last(), "");

    a._andon_alert("🚨発射系統が応答せず（立て直し中）", "web");
    EXPECT_TRUE(a._andon_clear("web"));
    EXPECT_EQ(a.state(), Andon::State::Ok);
}

TEST(BrowserOpen, only_well_formed_http_addresses_leave_the_program) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://page.auctions.yahoo.co.jp/jp/auction/x100000001", true},
        {"http://127.0.0.1:8080/jp/auction/x1", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--user-data-dir=/tmp/x", false},
        {"https://a.example/x y", false},
        {"https://user:pw@a.example/", false},
        {"https:///nohost", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_browser_url(QString::fromLatin1(c.url)), c.ok) << c.url;

    // Chrome on PATH gets the valid addresses only, once, as separate arguments.
    test::TempEnv env;
    const QString bin = env.root() + "/bin";
    QDir().mkpath(bin);
    const QString record = env.root() + "/chrome-args";
    write_file_atomic(bin + "/google-chrome",
                      ("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + record + "'\n").toUtf8());
    QFile::setPermissions(bin + "/google-chrome", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + old_path);
    EXPECT_EQ(find_chrome(), bin + "/google-chrome");
    SystemBrowser().open_in_chrome(
        {"", "https://a.example/jp/auction/x1", "file:///etc/passwd", "https://b.example/"});
    qputenv("PATH", old_path);
    ASSERT_TRUE(test::wait_until([&] { return slurp(record).contains("b.example"); }, 5000));
    EXPECT_EQ(slurp(record), "https://a.example/jp/auction/x1\nhttps://b.example/");
}

TEST(HealthCounts, launches_and_unreadable_amount_stops) {
    const QString trail = QStringLiteral(
        "{\"ev\":\"子:main開始\",\"at\":\"01/01 10:00:00\"}\n"
        "{\"ev\":\"監視ループ開始\",\"at\":\"01/01 10:00:01\"}\n"
        "{\"ev\":\"JSに答えられる(loaded)\",\"at\":\"01/01 10:00:02\"}\n"
        "not json\n"
        "{\"ev\":\"監視ループ開始\",\"at\":\"01/01 11:00:00\"}\n"
        "{\"ev\":\"30秒たってもJSに答えられない\",\"at\":\"01/01 11:00:30\"}\n");
    LaunchSummary s = summarize_web_launches(trail);
    EXPECT_EQ(s.total, 2);
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.dead, 1);
    EXPECT_EQ(s.frozen, 0);
    EXPECT_EQ(s.last_bad, "01/01 11:00:00");
    // A launch that is neither yet is left out; one followed by another launch was frozen.
    LaunchSummary f = summarize_web_launches(trail +
                                                 "{\"ev\":\"監視ループ開始\",\"at\":\"01/01 12:00:00\"}\n"
                                                 "{\"ev\":\"監視ループ開始\",\"at\":\"01/01 13:00:00\"}\n",
                                             10);
    EXPECT_EQ(f.total, 3);
    EXPECT_EQ(f.frozen, 1);
    EXPECT_EQ(summarize_web_launches(trail, 1).total, 1);

    // Early January: a 12/31 line is last year's and within three days; 02/30 does not exist.
    const double now = QDateTime::fromString("2026-01-02T12:00:00+09:00", Qt::ISODate).toSecsSinceEpoch();
    const QStringList lines = {
        "12/31 23:00:00  ⚠ギター 次の入札額が読めず停止→右ブラウザで手動確認を",
        "12/28 10:00:00  ⚠ベース 次の入札額が読めず停止→右ブラウザで手動確認を",
        "01/02 11:00:00  ⚠ベース 次の入札額が読めず停止→右ブラウザで手動確認を",
        "02/30 11:00:00  ⚠ベース 次の入札額が読めず停止",
        "01/02 11:00:00  ✅別の行",
    };
    EXPECT_EQ(count_no_min_stops(lines, now), 2);
}
