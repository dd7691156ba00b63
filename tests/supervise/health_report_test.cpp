/*
 * Checks the health report from the state of the program to the text people read. Most cases start
 * from one healthy HealthInputs, spoil a single part and compare the lines of the report body, in
 * order, along with the number of red findings. The other tests cover the head line, the parser
 * that turns the text back into entries for the dialog, and the text written to a file. Times are
 * offsets from one fixed NOW, so nothing depends on the real clock. The expected strings are the
 * wording users see, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/clock.h"
#include "supervise/health_report.h"

using namespace tamarisk;

namespace {

// In Japan time this is 18:33 on that day, so the "12/17" stamps in the cases below lie some hours
// in the past.
constexpr double NOW = 1797500000.0;  // 2026-12-17, synced and computer clock alike here

// The state of a program that is fine in every respect; each case spoils one part.
HealthInputs healthy() {
    // Fields not set here keep their defaults, which the healthy report shows as no snipes, no
    // unpaid wins and no errors.
    HealthInputs in;
    in.arm_alive = true;
    // Two minutes old, which is where "2分前の発射リハーサル成功" in the expected text comes from.
    in.arm_ok_at = NOW - 120;
    in.arm_ipc_ok_at = NOW - 120;
    in.clock_synced = true;
    // Small enough to count as normal. The clock cases replace it: -45.6 stays green and is shown
    // as -46, while 150 turns the entry yellow.
    in.clock_offset = 0.4;
    in.now = NOW;
    in.wall_now = NOW;
    return in;
}

// Everything after the first blank line, later blank lines included; a report without one would
// give an empty body.
QString body(const HealthReport& r) {
    return r.text.section(QStringLiteral("\n\n"), 1);
}
QString head(const HealthReport& r) {
    return r.text.section('\n', 0, 0);
}

// One line of the start-up trail, as JSON. The texts are inserted unescaped, so they must contain
// no quote or backslash. Both go through a single arg() call, so a percent sign in one is not
// taken for a placeholder.
QString diag(const char* at, const char* ev) {
    return QStringLiteral(R"({"pid":1,"at":"%1","ev":"%2","el":0.1})")
               .arg(QLatin1String(at), QString::fromUtf8(ev)) +
           '\n';
}

// One errors.log block. The source is the same in every block, so the cases differ only by time
// and body text.
QString error_block(double t, const QString& body_text) {
    return QStringLiteral("===== [%1] quiet:x =====\n%2\n").arg(iso_jst(t), body_text);
}

// The constructor lets a row leave out the forbidden phrases and the red count; a row without a
// count therefore demands exactly zero red findings.
struct Case {
    Case(const char* w, std::function<void(HealthInputs&)> s, QStringList wa, QStringList ab = {}, int r = 0)
        : what(w), set(std::move(s)), want(std::move(wa)), absent(std::move(ab)), red(r) {}
    const char* what;
    std::function<void(HealthInputs&)> set;
    QStringList want;    // lines of the report body (their beginnings), in this order
    QStringList absent;  // phrases that must not be there
    int red;
};

}  // namespace

TEST(HealthReport, each_finding_becomes_its_entry_in_order) {
    const Case cases[] = {
        {"start-up, before any rehearsal",
         [](HealthInputs& in) {
             // Zero stands for "has not happened yet", which gives a yellow start-up line and not
             // a red one.
             in.arm_ok_at = in.arm_ipc_ok_at = 0;
             in.clock_synced = false;
         },
         {"🟡 発射役は起動中。", "🟡 時計＝まだヤフオクと同期できていません",
          "   → 数分で自動的に合います。"}},
        {"a failed check 5 min ago after a rehearsal 10 min ago",
         [](HealthInputs& in) {
             // The failure is newer than the last success (330 s against 600 s), so it is red. 330
             // s is five and a half minutes and is shown as 5. In the next case the failure is 700
             // s old and the success 120 s, so the success wins.
             in.arm_ok_at = in.arm_ipc_ok_at = NOW - 600;
             in.arm_fail_at = NOW - 330;
         },
         {"🔴 発射役が直近（5分前）の点検で応答しませんでした。", "   → 立て直し中です。"},
         {},
         1},
        {"a failed check older than the last rehearsal",
         [](HealthInputs& in) { in.arm_fail_at = NOW - 700; },
         {"🟢 "
          "発射役＝正常。いつでも撃てます（2分前の発射リハーサル成功）。"}},
        {"a failed check past the freshness",
         [](HealthInputs& in) {
             // With no success at all, a failure 40 minutes old no longer counts, and the report
             // falls back to the start-up line.
             in.arm_ok_at = in.arm_ipc_ok_at = 0;
             in.arm_fail_at = NOW - 2400;
         },
         {"🟡 発射役は起動中。"}},
        {"only the round trip is fresh",
         [](HealthInputs& in) {
             // The rehearsal is too old to be quoted, but the recent round trip still proves life,
             // so the line stays green with a weaker claim.
             in.arm_ok_at = NOW - 2500;
             in.arm_ipc_ok_at = NOW - 60;
         },
         {"🟢 発射役＝生きています"}},
        {"the arm is gone",
         [](HealthInputs& in) { in.arm_alive = false; },
         {"🔴 発射役（右ブラウザ）が不在／応答なしです。", "   → 直し方："},
         {},
         1},
        {"preview mode: no arm state, no start-ups",
         [](HealthInputs& in) {
             in.preview = true;
             // Outside preview this alone would give the red entry of the case above; here the red
             // count has to stay zero.
             in.arm_alive = false;
             in.webdiag =
                 diag("12/17 10:00:00", "監視ループ開始") + diag("12/17 10:00:05", "JSに答えられる(loaded)");
         },
         {"🟡 いまは確認用モード（--preview）です。"},
         {"右ブラウザの立ち上がり", "発射役"}},
        {"a start-up trail whose only start-up has no result yet",
         [](HealthInputs& in) { in.webdiag = diag("12/17 10:00:00", "監視ループ開始"); },
         {},
         {"右ブラウザの立ち上がり"}},
        {"two good start-ups",
         [](HealthInputs& in) {
             in.webdiag =
                 diag("12/17 09:00:00", "監視ループ開始") + diag("12/17 09:00:05", "JSに答えられる(loaded)") +
                 diag("12/17 10:00:00", "監視ループ開始") + diag("12/17 10:00:05", "JSに答えられる(loaded)");
         },
         {"🟢 "
          "右ブラウザの立ち上がり：直近2回とも一度で立ち上がっています。"}},
        {"one stalled and one frozen start-up of three",
         [](HealthInputs& in) {
             // A start-up runs from one 監視ループ開始 to the next. The one at 08:00 reports failure; the
             // one at 09:00 has no result before the next begins, so it counts as frozen; the one
             // at 10:00 succeeds. That makes two failures of three, the last at 09:00:00. A final
             // start-up without a result is not judged, as the earlier case shows.
             in.webdiag =
                 diag("12/17 08:00:00", "監視ループ開始") + diag("12/17 08:00:30", "JSに答えられない") +
                 diag("12/17 09:00:00", "監視ループ開始") + diag("12/17 10:00:00", "監視ループ開始") +
                 diag("12/17 10:00:05", "JSに答えられる(loaded)");
         },
         {"🟡 "
          "右ブラウザの立ち上がり：直近3回のうち2回、中身が立ち上がりませんでした",
          "   → 立て直しが終わるまでの数分は自動入札できません。",
          "   → "
          "うち1回は立ち上げ途中で完全に止まっていました（この形は気づくのが遅れることがあります）。（最後に"
          "しくじったのは 12/17 09:00:00）"}},
        {"clock: a tiny negative offset",
         [](HealthInputs& in) { in.clock_offset = -0.04; },
         {"🟢 時計＝正常（ヤフオクとのズレ -0.0秒・自動補正済み）。"}},
        {"clock: corrected",
         [](HealthInputs& in) { in.clock_offset = -45.6; },
         {"🟢 時計＝補正して合わせています（パソコンのズレ -46秒）。"}},
        {"clock: far off",
         [](HealthInputs& in) { in.clock_offset = 150; },
         {"🟡 パソコンの時計が +150秒ズレています",
          "   → 気になれば システム設定の「日付と時刻」で自動同期をオンに。"}},
        {"snipes: soon, ended while live, later, unknown end",
         [](HealthInputs& in) {
             // All four count as waiting, but only the first as ending within the hour: the second
             // is already past its end, the third is two hours away, and the last has no known end
             // and gets its own yellow line.
             in.live_ends = {NOW + 1800, NOW - 60, NOW + 7200, std::nullopt};
         },
         {"🟢 予約 4件が待機中（うち1時間以内に終了 1件）。",
          "🟡 終了時刻をまだ読めていない予約が 1件あります。", "   → 数分待てば"}},
        {"the computer cannot be held awake",
         [](HealthInputs& in) { in.keep_awake_trouble = QStringLiteral("systemd-logind に届きません"); },
         {"🟢 予約 0件が待機中",
          "🟡 自動スリープを止められません（systemd-logind に届きません）。",
          "   → 予約の終了時刻にはパソコンを起こしておいてください。",
          "🟢 支払い待ちの落札なし。"}},
        {"the clock could not be read: its entry is left out",
         [](HealthInputs& in) {
             // clock_synced is false as well, which alone would give the yellow clock line; an
             // unread clock takes precedence and says nothing.
             in.clock_read = false;
             in.clock_synced = false;
         },
         {"🟢 発射役＝正常", "🟢 予約 0件が待機中"},
         {"時計"}},
        {"unpaid wins",
         [](HealthInputs& in) { in.unpaid = 2; },
         {"💰 支払い待ちの落札 2件（台帳 paid_tracker.json）"}},
        {"errors: two net, one real, one harmless, one too old, one shutdown noise",
         [](HealthInputs& in) {
             // The two "boom" blocks differ only in age: 15 days falls outside the 14-day window,
             // so one internal error is left. Network failures have their own count, the focus
             // message goes into the harmless hint, and the shutdown noise shows up nowhere.
             in.errors_log =
                 error_block(NOW - 15 * 86400, "boom") + error_block(NOW - 3600, "NetworkError: dns") +
                 error_block(NOW - 7200, "NetworkError: reset") + error_block(NOW - 60, "boom") +
                 error_block(NOW - 50, "_reclaim_kbd_focus failed") + error_block(NOW - 40, "ShutdownNoise");
         },
         {"🟡 直近14日でインターネットに繋がらなかったのが 2回",
          "   → その回の取得だけ失敗しています。",
          "🟡 直近14日の内部エラー 1件（アプリは動き続けています）。",
          "   → 困り事が続く時だけ", "   → ほかに実害のない取りこぼしが 1件"}},
        {"errors: only harmless ones",
         [](HealthInputs& in) { in.errors_log = error_block(NOW - 60, "_reclaim_kbd_focus"); },
         {"🟢 直近14日の内部エラーなし。", "   → ほかに実害のない取りこぼしが 1件"}},
        {"missed bids in the last 3 days",
         [](HealthInputs& in) {
             // The second entry is a week old and falls outside the three days, so the count is 1.
             in.bid_log = {QStringLiteral("12/17 08:00:00  ⚠次の入札額が読めず中止"),
                           QStringLiteral("12/10 08:00:00  ⚠次の入札額が読めず中止")};
         },
         {"🟢 直近14日の内部エラーなし。",
          "🟡 直近3日で『次の入札額が読めず』の取りこぼしが 1回"}},
        {"a removed item still on the site",
         [](HealthInputs& in) {
             // x1 was seen a minute ago with no miss, so it counts as still listed; x2 has a miss
             // and does not. The 2.5 days left to x1 are shown as 3.
             in.tomb = Json{{"x1", Json{{"exp", NOW + 2.5 * 86400}, {"miss", 0}, {"seen", NOW - 60}}},
                            {"x2", Json{{"exp", NOW + 86400}, {"miss", 1}}}};
         },
         {"🟡 消したはずの商品が 1件、", "   → 右のブラウザでウォッチリストを開いて",
          "   → 何もしなければ、最長3日後に自動でまた一覧に出てきます。"}},
        {"removed items not yet gone from the site",
         [](HealthInputs& in) {
             // An entry may also be a bare expiry time without an object; such items count as
             // waiting for the site.
             in.tomb = Json{{"x1", NOW + 86400}, {"x2", NOW + 3600}};
         },
         {"🟢 消した商品 2件はヤフオク側の反映待ちです"}},
    };
    for (const Case& c : cases) {
        // A fresh copy for every row, so no case inherits what another one spoiled.
        HealthInputs in = healthy();
        c.set(in);
        const HealthReport r = _health_report(in);
        const QStringList lines = body(r).split('\n');
        qsizetype at = 0;
        // The position only moves forward, which enforces the order while other lines may stand in
        // between. Once a line is missing the position stays at the end, so the wants after it
        // fail too; read the first failure.
        for (const QString& w : c.want) {
            while (at < lines.size() && !lines[at].startsWith(w)) ++at;
            EXPECT_LT(at, lines.size()) << c.what << ": missing or out of order: " << w.toStdString() << "\n"
                                        << r.text.toStdString();
        }
        for (const QString& a : c.absent)
            EXPECT_FALSE(body(r).contains(a)) << c.what << ": " << a.toStdString();
        EXPECT_EQ(r.red, c.red) << c.what;
    }
}

TEST(HealthReport, head_line_counts_red_then_yellow) {
    HealthInputs in = healthy();
    HealthReport r = _health_report(in);
    EXPECT_EQ(head(r), "✅ 全部そろって正常です。安心して寝てください。");
    // Every section that always speaks, and no other.
    EXPECT_EQ(body(r).split('\n').size(), 6) << r.text.toStdString();

    // The inputs accumulate through this test: the unsynced clock stays when the arm goes as well.
    in.clock_synced = false;
    in.unpaid = 3;  // information, not a warning
    r = _health_report(in);
    EXPECT_EQ(head(r), "✅ 入札はできる状態です（様子見が 1件）。");

    // One red finding takes over the head line, and the yellow one is no longer mentioned there.
    in.arm_alive = false;
    r = _health_report(in);
    EXPECT_EQ(head(r), "⚠ 入札に関わる問題が 1件あります（下の🔴を見てください）。");
    EXPECT_EQ(r.red, 1);
}

TEST(HealthReport, parse_splits_head_and_entries_and_drops_what_the_dialog_does_not_show) {
    HealthInputs in = healthy();
    in.arm_alive = false;
    in.unpaid = 2;
    in.clock_offset = 150;
    const ParsedHealth p = _parse_health(_health_report(in).text);
    EXPECT_EQ(p.head, "⚠ 入札に関わる問題が 1件あります（下の🔴を見てください）。");
    QStringList levels;
    for (const HealthEntry& e : p.entries) levels << e.level;
    // Six entries go in, as in the healthy report, and five come out because the money line is
    // dropped.
    EXPECT_EQ(levels, (QStringList{"🔴", "🟡", "🟢", "🟢", "🟢"}));  // no 💰
    EXPECT_TRUE(p.entries[0].title.startsWith("発射役（右ブラウザ）が不在"));
    EXPECT_TRUE(p.entries[0].hint.startsWith("直し方："));
    EXPECT_TRUE(p.entries[2].hint.isEmpty());

    // Hints of one entry join with a blank; text before an entry and unknown lines vanish.
    const ParsedHealth q = _parse_health(
        "頭\n二行目\n\n→ 迷子\n📊 数字 \n   → 一つ目\n  →二つ目\n雑音\n💰 お金\n🟢 "
        "よし");
    // The head reaches to the first blank line and so may span several lines, unlike head() above,
    // which takes only the first.
    EXPECT_EQ(q.head, "頭\n二行目");
    // Fatal on purpose: the lines below index into the list.
    ASSERT_EQ(q.entries.size(), 2);
    EXPECT_EQ(q.entries[0].level, "📊");
    EXPECT_EQ(q.entries[0].title, "数字");
    // The two arrows differ in indentation and in the blank after them, and both are accepted.
    EXPECT_EQ(q.entries[0].hint, "一つ目 二つ目");
    EXPECT_EQ(q.entries[1].title, "よし");
}

TEST(HealthReport, file_text_has_the_dated_head_and_a_rule) {
    const QString t = health_file_text(QStringLiteral("✅ 全部\n\n🟢 よし"), NOW);
    const QStringList lines = t.split('\n');
    // Title, rule, head, blank line, entry, and an empty last piece that shows the text ends with
    // a newline.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "タマリスク 調子しらべ  " + fmt_jst(NOW, "yyyy-MM-dd HH:mm"));
    EXPECT_EQ(lines[1], QString(30, QChar(0x2500)));
    EXPECT_EQ(lines[2], "✅ 全部");
    EXPECT_EQ(lines[4], "🟢 よし");
    EXPECT_TRUE(lines[5].isEmpty());
}
