// The group gate, the skipping after a win, the settling of an ended auction and the paid
// tracker, through the engine's seams and through its tick.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/clock.h"
#include "core/json_store.h"
#include "settle_rig.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// The gate sorts another item into the current or an earlier round by comparing its firing time
// with this reservation time, so the three constants must keep the order BEFORE, RESERVED, AFTER
// or the table below loses its meaning.
constexpr const char* RESERVED = "2025-08-04T20:00:00+09:00";  // when the snipe under test was reserved
constexpr const char* BEFORE = "2025-07-04T21:00:00+09:00";    // a month earlier
constexpr const char* AFTER = "2025-08-04T21:59:30+09:00";     // after it was reserved

// The rig builds its group book before these files exist, so the book has to load again after they
// are written. Without an items argument no auction is assigned through item_groups.json, and
// membership then comes from each record's own group field.
void seed_groups(SettleRig& r, const Json& groups, const Json& items = Json::object()) {
    _save_json(r.env.file("groups.json"), groups);
    _save_json(r.env.file("item_groups.json"), items);
    r.groups.load();
}

}  // namespace

// In a one-of group a fired item of the current round gives "won" if it was won and "pending"
// while its result is open or unknown; a sure loss is passed over and the next item is looked at.
// An item fired before the reservation belongs to an earlier round and is ignored once settled,
// but still counts while it is live. A win in an "all" group holds nothing back.
TEST(GroupGate, decides_by_the_first_fired_item_of_the_current_round) {
    struct Other {
        const char* status;
        const char* fired_at;  // nullptr: never fired
        const char* group = "G";
    };
    // The odd reservation times are compared as instants, not as text. 12:00Z is 21:00 in Japan,
    // before the 21:30 win, so the win counts; 13:00Z is 22:00, after it, so the snipe may fire,
    // though as text both would sort before the win. Without an offset 21:29 is Japan time, one
    // minute before the win; taken as UTC it would be 06:29 the next day and the win would be
    // ignored. With an unreadable time even last month's win holds the snipe back.
    struct Case {
        const char* name;
        const char* mode;
        std::vector<Other> others;
        const char* want;  // "" = fire
        const char* added_at = RESERVED;
    } cases[] = {
        {"no other item", "one", {}, ""},
        {"won in a one-of group", "one", {{"落札", AFTER}}, "won"},
        {"won in an all group", "all", {{"落札", AFTER}}, ""},
        {"other still bidding", "one", {{"最高額(監視)", AFTER}}, "pending"},
        {"other live from an earlier round still counts", "one", {{"延長→待機", BEFORE}}, "pending"},
        {"other unreadable", "one", {{"要確認", AFTER}}, "pending"},
        {"other stopped without a bid read", "one", {{"読取不可", AFTER}}, "pending"},
        {"other only notified", "one", {{"発動(手動)", AFTER}}, "pending"},
        {"other stopped at confirmation", "one", {{"確認画面で停止", AFTER}}, "pending"},
        {"sure losses let it fire",
         "one",
         {{"終了", AFTER},
          {"予算切れ", AFTER},
          {"入札拒否", AFTER},
          {"入札不成立", AFTER},
          {"グループ見送り", AFTER}},
         ""},
        {"a sure loss, then a win", "one", {{"終了", AFTER}, {"落札", AFTER}}, "won"},
        {"won last month: an earlier round", "one", {{"落札", BEFORE}}, ""},
        {"earlier round ignored, the current one decides",
         "one",
         {{"落札", BEFORE}, {"抜かれた→待機", AFTER}},
         "pending"},
        {"not fired yet", "one", {{"予約", nullptr}}, ""},
        {"another group", "one", {{"落札", AFTER, "H"}}, ""},
        {"reserved time in UTC with a blank",
         "one",
         {{"落札", "2025-08-04T21:30:00+09:00"}},
         "won",
         "2025-08-04 12:00:00Z"},
        {"reserved after the win, in UTC",
         "one",
         {{"落札", "2025-08-04T21:30:00+09:00"}},
         "",
         "2025-08-04 13:00:00Z"},
        {"reserved time without offset is Japan time",
         "one",
         {{"落札", "2025-08-04T21:30:00+09:00"}},
         "won",
         "2025-08-04T21:29:00"},
        {"unreadable reserved time: nothing is earlier", "one", {{"落札", BEFORE}}, "won", "いつか"},
    };
    for (const Case& c : cases) {
        SettleRig r;
        // H is a real one-of group too, so the "another group" row passes because the groups
        // differ and not because H is unknown.
        seed_groups(r, {{"G", {{"mode", c.mode}}}, {"H", {{"mode", "one"}}}});
        int n = 2;
        for (const Other& o : c.others) {
            // Ids run from x1000000002 upwards, leaving x1000000001 to the snipe under test. The
            // pattern has room for one digit, so a row can hold at most eight others.
            Json j = {{"id", QStringLiteral("x100000000%1").arg(n++).toStdString()},
                      {"status", o.status},
                      {"group", o.group}};
            // For an item that never fired the key is left out altogether, since a null char
            // pointer must not be turned into a JSON string.
            if (o.fired_at) j["fired_at"] = o.fired_at;
            r.add(j);
        }
        Snipe& s =
            r.add({{"id", "x1000000001"}, {"status", "予約"}, {"group", "G"}, {"added_at", c.added_at}});
        auto got = r.settlement._group_gate(r.engine, s);
        // An empty optional means the snipe may fire; it is folded into "" so that one table
        // column covers both answers.
        EXPECT_EQ(got.value_or(""), QString::fromUtf8(c.want)) << c.name;
    }
}

// Neither record carries a group here, so both the gate and the name in the log line have to come
// from item_groups.json.
TEST(GroupGate, item_group_alone_gates_and_the_skip_names_it) {
    SettleRig r;
    seed_groups(r, {{"ペア", {{"mode", "one"}}}}, {{"x1000000001", "ペア"}, {"x1000000002", "ペア"}});
    r.add({{"id", "x1000000002"}, {"title", "先に終わったギター"}, {"status", "落札"}, {"fired_at", AFTER}});
    Snipe& s =
        r.add({{"id", "x1000000001"}, {"title", "あとのギター"}, {"status", "予約"}, {"added_at", RESERVED}});
    auto why = r.settlement._group_gate(r.engine, s);
    ASSERT_EQ(why, "won");
    // The gate only answers; the skip is a separate call that takes the gate's reason, stores it
    // on the snipe, sets the final status and words the log line to match.
    r.settlement._group_skip(r.engine, s, *why);
    EXPECT_EQ(s.status(), "グループ見送り");
    EXPECT_EQ(s.group_skip(), "won");
    EXPECT_TRUE(r.logged("⏭あとのギター は入札せず見送り（グループ「ペア」：同じグループで先に落札）"));

    // This one is the reverse: the group stands in the record and the auction is not in
    // item_groups.json, and the log still names it.
    Snipe& p = r.add({{"id", "x1000000003"}, {"title", "三本目"}, {"status", "予約"}, {"group", "ペア"}});
    r.settlement._group_skip(r.engine, p, "pending");
    EXPECT_TRUE(r.logged(
        "⏭三本目 は入札せず見送り（グループ「ペア」：先に入札した品の勝ち負けがまだ決まっていない）"));
}

// The end check has three answers: won, lost, or no value when the page could not be read. The
// no-effect flag matters on a loss alone, where the record says 入札不成立 while the service is still
// told 終了; a win overrides it.
TEST(Settlement, outcome_table) {
    struct Case {
        std::optional<bool> won;
        bool no_effect;
        const char* status;
        const char* reported;
        bool in_tracker;
        bool warned;
    } cases[] = {
        {true, false, "落札", "落札", true, false},
        {true, true, "落札", "落札", true, false},
        {false, false, "終了", "終了", false, false},
        {false, true, "入札不成立", "終了", false, false},
        {std::nullopt, false, "要確認", "要確認", false, true},
    };
    for (const Case& c : cases) {
        SettleRig r;
        Snipe& s = r.add({{"id", "x1000000001"},
                          {"title", "ジャズベース"},
                          {"status", "最高額(監視)"},
                          {"was_highest", true},
                          {"amount", 30000},
                          {"final_price", 28000},
                          {"fired_at", AFTER},
                          {"bid_no_effect", c.no_effect}});
        r.settlement._settle_end_outcome(r.engine, s, c.won);
        const std::string label = c.won ? (*c.won ? "won" : "lost") : "unread";
        EXPECT_EQ(s.status(), QString::fromUtf8(c.status)) << label;
        // Comparing the whole list also proves that one settlement sends exactly one report.
        EXPECT_EQ(r.service.results,
                  QStringList{QStringLiteral("x1000000001:") + QString::fromUtf8(c.reported)})
            << label;
        EXPECT_EQ(r.tracker.has("x1000000001"), c.in_tracker) << label;
        EXPECT_EQ(
            r.logged(
                "⚠ジャズベース の落札可否が読めませんでした→ヤフオクで確認を（落札していたら必ず支払いを）"),
            c.warned)
            << label;
        // An unread result is announced twice, in the log and as a pane alert, because the user
        // may owe a payment; neither may appear for a known result.
        EXPECT_EQ(r.pane.alerts.contains("⚠落札したか要確認 ジャズベース"), c.warned) << label;
    }
}

// The first settlement reports 要確認. The second, now knowing of the win, still corrects the status
// and fills the tracker, but the service's list stays at that one entry.
TEST(Settlement, a_later_verification_changes_the_status_but_reports_nothing_more) {
    SettleRig r;
    Snipe& s =
        r.add({{"id", "x1000000001"}, {"status", "延長せず停止"}, {"amount", 20000}, {"fired_at", AFTER}});
    r.settlement._settle_end_outcome(r.engine, s, std::nullopt);
    EXPECT_EQ(s.status(), "要確認");
    r.settlement._settle_end_outcome(r.engine, s, true);
    EXPECT_EQ(s.status(), "落札");
    EXPECT_TRUE(r.tracker.has("x1000000001"));
    EXPECT_EQ(r.service.results, QStringList{"x1000000001:要確認"});
}

// Of the five others, 2 (by record) and 4 (by item_groups) are waiting in G and get skipped, which
// gives the 2 in the log line. Number 3 has already fired, 5 has already ended and 6 is in another
// group, so a win leaves them alone in either mode.
TEST(Settlement, a_win_skips_the_unfired_rest_of_a_one_of_group_only) {
    for (const char* mode : {"one", "all"}) {
        SettleRig r;
        seed_groups(r, {{"G", {{"mode", mode}}}}, {{"x1000000004", "G"}});
        r.add({{"id", "x1000000001"},
               {"title", "勝った"},
               {"status", "最高額(監視)"},
               {"group", "G"},
               {"fired_at", AFTER},
               {"amount", 10000}});
        r.add({{"id", "x1000000002"}, {"status", "予約"}, {"group", "G"}});
        r.add({{"id", "x1000000003"},
               {"status", "監視入札中"},
               {"group", "G"},
               {"fired_at", AFTER}});                        // already bidding
        r.add({{"id", "x1000000004"}, {"status", "予約"}});  // through item_groups
        r.add({{"id", "x1000000005"}, {"status", "予算切れ"}, {"group", "G"}});
        r.add({{"id", "x1000000006"}, {"status", "予約"}, {"group", "H"}});
        r.settlement._settle_end_outcome(r.engine, *r.find("x1000000001"), true);

        // The conversion makes this a comparison of text; two plain char pointers would be
        // compared by address.
        const bool one = QString(mode) == "one";
        const char* skipped = one ? "グループ見送り" : "予約";
        EXPECT_EQ(r.find("x1000000002")->status(), skipped) << mode;
        EXPECT_EQ(r.find("x1000000004")->status(), skipped) << mode;
        EXPECT_EQ(r.find("x1000000003")->status(), "監視入札中") << mode;
        EXPECT_EQ(r.find("x1000000005")->status(), "予算切れ") << mode;
        EXPECT_EQ(r.find("x1000000006")->status(), "予約") << mode;
        EXPECT_EQ(r.logged("🎯グループ「G」で1つ落札したので、残り2件は入札しません"), one) << mode;
        if (one) {
            EXPECT_EQ(r.find("x1000000002")->group_skip(), "won");
            // The skips are on disk.
            Json saved = _load_json(r.env.file("snipes.json"), Json());
            // Records are saved in the order they were added, so index 1 is x1000000002. The test
            // itself never saves, so the settlement must have done it.
            EXPECT_EQ(jstr(saved[1], "status"), "グループ見送り");
        }
    }
}

// The price read is 33,000 against a budget of 30,000, so the entry keeps both figures and the
// warning names the difference of 3,000.
TEST(PaidTracker, a_win_over_budget_is_entered_once_with_the_warning) {
    SettleRig r;
    Snipe& s = r.add({{"id", "x1000000001"},
                      {"title", "ストア出品のテレキャスター"},
                      {"status", "最高額(監視)"},
                      {"amount", 30000},
                      {"final_price", 33000},
                      {"final_tax", "込"},
                      {"fired_at", AFTER},
                      {"acct", "main"}});
    r.settlement._settle_end_outcome(r.engine, s, true);
    Json e = _load_json(r.env.file("paid_tracker.json"), Json())["x1000000001"];
    EXPECT_EQ(jint(e, "amount"), 33000);
    EXPECT_EQ(jint(e, "budget"), 30000);
    EXPECT_EQ(jstr(e, "tax"), "込");
    EXPECT_EQ(jstr(e, "acct"), "メイン");
    EXPECT_FALSE(jbool(e, "paid"));
    EXPECT_EQ(jstr(e, "paid_at"), "");
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(jstr(e, "won_at")).hasMatch());
    EXPECT_TRUE(r.logged("🏆落札 ストア出品のテレキャスター ¥33,000（税込表示）"));
    EXPECT_TRUE(r.logged(
        "⚠実際の落札価格が予算を¥3,000オーバー（予算¥30,000→実際¥33,000）＝ストア出品は入札欄が税抜き"
        "so税込では予算を超えることがあります"));
    EXPECT_EQ(r.pane.alerts, QStringList{"⚠予算超過で落札 +¥3,000"});
    EXPECT_EQ(r.tracker.unpaid_count(), 1);

    // Never overwritten: a second settlement with another price changes nothing.
    s.set_final_price(35000);
    // An auction already in the ledger makes the call return false, and the file keeps 33,000
    // although the snipe now says 35,000.
    EXPECT_FALSE(r.tracker._record_won(s, r.pane, r.accounts));
    EXPECT_EQ(jint(_load_json(r.env.file("paid_tracker.json"), Json())["x1000000001"], "amount"), 33000);

    // Marking succeeds once; an entry already paid and an id that is not in the ledger both give
    // false.
    EXPECT_TRUE(r.tracker._mark_paid("x1000000001"));
    EXPECT_FALSE(r.tracker._mark_paid("x1000000001"));
    EXPECT_FALSE(r.tracker._mark_paid("x1000000009"));
    Json paid = _load_json(r.env.file("paid_tracker.json"), Json())["x1000000001"];
    EXPECT_TRUE(jbool(paid, "paid"));
    EXPECT_FALSE(jstr(paid, "paid_at").isEmpty());
    EXPECT_EQ(r.tracker.unpaid_count(), 0);
    EXPECT_TRUE(r.logged("✅支払い済: ストア出品のテレキャスター ¥33,000"));
}

TEST(PaidTracker, tax_marks_and_an_unread_price) {
    struct Case {
        const char* tax;
        int64_t final_price;
        const char* line;
    } cases[] = {
        {"込", 25000, "🏆落札 ギター ¥25,000（税込表示）"},
        {"別", 25000, "🏆落札 ギター ¥25,000（税抜表示＝請求は+消費税）"},
        {"0", 25000, "🏆落札 ギター ¥25,000"},
        {"", 0, "🏆落札 ギター ¥30,000（※実価格が読めず予算額を表示）"},
    };
    for (const Case& c : cases) {
        SettleRig r;
        Json j = {{"id", "x1000000001"}, {"title", "ギター"}, {"status", "落札"}, {"amount", 30000}};
        // Zero stands for a price that was not read: the key is left out, and the ledger and log
        // line fall back to the budget of 30,000.
        if (c.final_price) j["final_price"] = c.final_price;
        if (*c.tax) j["final_tax"] = c.tax;
        EXPECT_TRUE(r.tracker._record_won(r.add(j), r.pane, r.accounts));
        EXPECT_EQ(r.logs().last(), QString::fromUtf8(c.line)) << c.tax;
        // 25,000 is under the budget and the fallback equals it, so no row may raise the
        // over-budget alert.
        EXPECT_TRUE(r.pane.alerts.isEmpty());
        EXPECT_EQ(r.tracker.entries().at(0).amount, c.final_price ? c.final_price : 30000);
    }
}

TEST(PaidTracker, start_up_heals_a_lost_ledger_and_orders_by_win_time) {
    SettleRig r;
    r.add({{"id", "x1000000001"}, {"title", "一"}, {"status", "落札"}, {"amount", 1000}});
    r.add({{"id", "x1000000002"}, {"title", "二"}, {"status", "終了"}, {"amount", 1000}});
    // The start-up pass enters won records that the ledger lacks, through the hook the rig sets on
    // the engine. The lost auction stays out.
    r.engine._normalize_snipes();
    EXPECT_TRUE(r.tracker.has("x1000000001"));
    EXPECT_FALSE(r.tracker.has("x1000000002"));

    // The later win has the smaller id, so neither id order nor file order would give the expected
    // result; the list must be sorted by won_at. Loading also replaces what was in memory, since
    // x1000000001 is gone from the two entries.
    _save_json(r.env.file("paid_tracker.json"),
               {{"x1000000007", {{"title", "後"}, {"won_at", "2025-08-02 10:00"}}},
                {"x1000000008", {{"title", "先"}, {"won_at", "2025-08-01 10:00"}, {"paid", true}}}});
    r.tracker.load();
    auto list = r.tracker.entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].title, "先");
    // x1000000007 has no paid key and counts as unpaid.
    EXPECT_EQ(r.tracker.unpaid_count(), 1);
}

// Through the scheduler: the group gate holds back a due snipe, and an end with no way to
// verify settles as 要確認, never as a win.
TEST(SettlementInTick, a_due_snipe_of_a_won_group_is_skipped_and_an_unverifiable_end_is_unread) {
    SettleRig r;
    seed_groups(r, {{"G", {{"mode", "one"}}}});
    const double now = now_synced_e();
    r.add({{"id", "x1000000001"},
           {"title", "先"},
           {"status", "落札"},
           {"group", "G"},
           {"fired_at", iso_jst(now - 60).toStdString()}});
    // With a lead of 30 and 20 seconds left, the firing moment passed 10 seconds ago, so the snipe
    // is due. It was reserved 600 seconds ago and the win fired 60 seconds ago, which puts the win
    // in the current round.
    r.add({{"id", "x1000000002"},
           {"title", "後"},
           {"status", "予約"},
           {"group", "G"},
           {"lead", 30},
           {"added_at", iso_jst(now - 600).toStdString()},
           {"end_iso", iso_jst(now + 20).toStdString()}});
    // Having been highest bidder with a price read is not proof of a win, so these fields must not
    // lead to 落札.
    r.add({{"id", "x1000000003"},
           {"title", "終わった"},
           {"status", "最高額(監視)"},
           {"was_highest", true},
           {"final_price", 9000},
           {"fired_at", iso_jst(now - 120).toStdString()},
           {"no_extend", true},
           {"end_iso", iso_jst(now - 5).toStdString()}});
    r.pane.with_pane = false;  // no pane that could come up and look
    r.engine._tick_body();

    EXPECT_EQ(r.find("x1000000002")->status(), "グループ見送り");
    // A skip is not a firing, so no firing time may be set.
    EXPECT_FALSE(r.find("x1000000002")->fired_at());
    // Neither a bid nor an end check was sent to the pane.
    EXPECT_TRUE(r.pane.commands.isEmpty());
    EXPECT_EQ(r.find("x1000000003")->status(), "要確認");
    EXPECT_FALSE(r.tracker.has("x1000000003"));
    Json saved = _load_json(r.env.file("snipes.json"), Json());
    EXPECT_EQ(jstr(saved[1], "status"), "グループ見送り");
    EXPECT_EQ(jstr(saved[2], "status"), "要確認");
}
