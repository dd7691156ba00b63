// The rules over watch rows that need no timers: the deletion tomb, the merge of a watch-list
// answer, the ended test, the four views, the relisting decision, the pager and the freshness
// of an answer file.
#include <gtest/gtest.h>

#include <QFile>

#include "core/clock.h"
#include "core/json_store.h"
#include "snipe/snipe_record.h"
#include "support/kit/fake_time.h"
#include "support/test_env.h"
#include "watch/tomb.h"
#include "watch/watch_rows.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// A fixed epoch second on 4 August 2025 (UTC), so ages and deadlines are exact and do not depend
// on when the tests run. It has no fraction, so an end time written with iso() to the second loses
// nothing.
constexpr double NOW = 1754300000.0;
constexpr double H = 3600.0;

// Builds a record through the same from_json parsing that stored records use. A parse failure is
// reported together with the JSON text that caused it.
Snipe snipe(const Json& j) {
    auto s = Snipe::from_json(j);
    EXPECT_TRUE(s) << j.dump();
    return *s;
}

}  // namespace

// An entry stores only its expiry, so the deletion time is worked back as exp minus TOMB_HOURS.
// The grace is 600 seconds and includes its edge: a deletion 600 s old counts as failed, one 599 s
// old does not yet.
TEST(Tomb, failed_ids_are_listed_entries_past_the_grace_since_their_deletion) {
    const double exp_10min_ago = NOW - 600 + TOMB_HOURS * H;  // deleted exactly 10 minutes ago
    // Each entry after the first breaks exactly one condition, so a wrongly reported id points
    // straight at the check that stopped working.
    Json tomb = {{"x1000000001", {{"exp", exp_10min_ago}, {"miss", 0}}},
                 {"x1000000002", {{"exp", exp_10min_ago + 1}, {"miss", 0}}},  // 599 s ago
                 {"x1000000003", {{"exp", exp_10min_ago}, {"miss", 1}}},
                 {"x1000000004", exp_10min_ago},      // bare number: not a map
                 {"x1000000005", {{"exp", "soon"}}},  // unreadable exp
                 {"x1000000006", {{"exp", 100.0}}}};  // deletion time before the epoch
    // The list holds x…9, which has no tomb entry, and x…1 twice. The result must still name x…1
    // once and leave x…9 out.
    const QStringList present{"x1000000001", "x1000000002", "x1000000003", "x1000000004",
                              "x1000000005", "x1000000006", "x1000000009", "x1000000001"};
    // x…3 was missed by a complete read: listed again, it is the user's, not a failed delete.
    EXPECT_EQ(tomb_failed_ids(tomb, present, NOW), QStringList{"x1000000001"});
    // An entry absent from the read never counts, whatever its age.
    EXPECT_TRUE(tomb_failed_ids(tomb, {"x1000000003x"}, NOW + 9 * H).isEmpty());
}

// The days figure comes from the entry that lapses last and is the number of whole days left plus
// one: 30 hours gives 1 + 1 = 2, exactly 24 hours also gives 2, one hour gives 1. Once everything
// has lapsed it is 0, although the lapsed entry still counts in the total. Stuck means seen less
// than 21600 s ago, so 21599 counts and 21600 does not; a seen of 0 means no sighting.
TEST(Tomb, summary_counts_bare_numbers_stuck_entries_and_days_left) {
    struct Case {
        const char* name;
        Json tomb;
        int total, stuck, days;
    } cases[] = {
        {"empty", Json::object(), 0, 0, 0},
        {"latest lapses in 30 hours",
         {{"a", NOW + 30 * H}, {"b", {{"exp", NOW + 2 * H}, {"miss", 1}}}},
         2,
         0,
         2},
        {"exactly one day", {{"a", {{"exp", NOW + 24 * H}}}}, 1, 0, 2},
        {"all lapsed", {{"a", NOW - 1}}, 1, 0, 0},
        {"seen within six hours is stuck",
         {{"a", {{"exp", NOW + H}, {"seen", NOW - 21599}}},
          {"b", {{"exp", NOW + H}, {"seen", NOW - 21600}}},
          {"c", {{"exp", NOW + H}, {"seen", 0}}}},
         3,
         1,
         1},
    };
    // The time is passed in, so this summary needs no faked clock and works on a plain map without
    // a DeletionTomb.
    for (const Case& c : cases) {
        const TombSummary s = summarize_tomb(c.tomb, NOW);
        EXPECT_EQ(s.total, c.total) << c.name;
        EXPECT_EQ(s.stuck, c.stuck) << c.name;
        EXPECT_EQ(s.days, c.days) << c.name;
    }
}

TEST(Tomb, loads_lazily_without_lapsed_entries_and_reads_the_bare_number_form) {
    TempEnv env;
    // contains() takes no time argument, so the clock itself has to stand at NOW for the load to
    // tell lapsed entries from live ones.
    FakeTime t(NOW);
    const QString path = env.file(TOMB_FILE);
    // Three shapes on disk: a live bare number, a bare number that lapsed one second ago, and a
    // full map whose miss count has to survive the load.
    _save_json(path, Json{{"x1000000001", NOW + H},
                          {"x1000000002", NOW - 1},
                          {"x1000000003", {{"exp", NOW + 2 * H}, {"miss", 1}, {"seen", NOW - 50}}}});
    DeletionTomb tomb(path);
    // Constructing the tomb reads nothing; the contains() call that follows triggers the load.
    EXPECT_FALSE(tomb.loaded());
    EXPECT_TRUE(tomb.contains("x1000000001"));
    EXPECT_FALSE(tomb.contains("x1000000002"));
    const Json& m = tomb._tomb();
    // A bare number is turned into the map form during loading, with miss 0 and no seen key, so
    // later code has a single shape to handle.
    EXPECT_EQ(m["x1000000001"], (Json{{"exp", NOW + H}, {"miss", 0}}));
    EXPECT_EQ(jint(m["x1000000003"], "miss"), 1);
    // The file is read once: later changes on disk do not matter, the map is the truth.
    _save_json(path, Json::object());
    EXPECT_TRUE(tomb.contains("x1000000001"));
}

// Follows entries through successive reads of the whole list. The calls build on each other and
// their times rise, so moving or removing one changes what the later expectations mean. The return
// value tells whether the tomb changed.
TEST(Tomb, a_complete_read_resets_or_counts_misses_and_two_misses_end_an_entry) {
    TempEnv env;
    FakeTime t(NOW);
    DeletionTomb tomb(env.file(TOMB_FILE));
    tomb.bury({"x1000000001", "x1000000002"}, NOW);
    // The read lists x…1 but not x…2, so one call shows both effects: a sighting is stamped on the
    // first and a miss is counted on the second.
    EXPECT_TRUE(tomb.note_complete_read({"x1000000001"}, NOW));
    EXPECT_EQ(jnum(tomb._tomb()["x1000000001"], "seen"), NOW);
    EXPECT_EQ(jint(tomb._tomb()["x1000000002"], "miss"), 1);
    // Seen again within 600 s: `seen` stays; the missing one goes at its second miss.
    EXPECT_TRUE(tomb.note_complete_read({"x1000000001"}, NOW + 300));
    EXPECT_EQ(jnum(tomb._tomb()["x1000000001"], "seen"), NOW);
    EXPECT_FALSE(tomb.contains("x1000000002"));
    // Nothing is missing and the last stamp is only 400 s old, so nothing changes and the result
    // is false. Leaving a recent stamp alone spares a change on every read.
    EXPECT_FALSE(tomb.note_complete_read({"x1000000001"}, NOW + 400));
    // 601 s after the stamp at NOW the sighting is old enough to be renewed, which counts as a
    // change even though no entry comes or goes.
    EXPECT_TRUE(tomb.note_complete_read({"x1000000001"}, NOW + 601));
    EXPECT_EQ(jnum(tomb._tomb()["x1000000001"], "seen"), NOW + 601);
    // A miss, then listed again: the site had let it go, so the user watched it again.
    EXPECT_TRUE(tomb.hides("x1000000001"));
    // An empty complete read is a miss for x…1. The entry stays, since it takes two misses to end
    // it, but it stops hiding the id at once. That is why contains() and hides() differ here.
    tomb.note_complete_read({}, NOW + 700);
    EXPECT_TRUE(tomb.contains("x1000000001"));
    EXPECT_FALSE(tomb.hides("x1000000001"));
    QStringList rewatched;
    // The entry had one miss and is listed again, so it is removed and its id is handed out
    // through the optional third argument.
    EXPECT_TRUE(tomb.note_complete_read({"x1000000001"}, NOW + 800, &rewatched));
    EXPECT_EQ(rewatched, QStringList{"x1000000001"});
    EXPECT_FALSE(tomb.contains("x1000000001"));
    tomb.bury({"x1000000003"}, NOW);
    // One second beyond the full TOMB_HOURS after the burial, the entry goes without any read of
    // the list.
    EXPECT_TRUE(tomb.drop_lapsed(NOW + TOMB_HOURS * H + 1));
    EXPECT_TRUE(tomb._tomb().empty());
}

// Two sources feed one row: the visible list supplies the base and the order, and the page data
// overrides it where it has a real value. The hiding predicate takes an id out of the rows but not
// out of base_ids or seen, because a buried id that is still listed must remain noticeable.
TEST(WatchMerge, builds_rows_from_the_visible_list_with_page_data_filling_in) {
    // x…1 appears twice with different values. The later item wins on title, price, image and
    // remaining time, while the id keeps its first position in base_ids. The item without an id is
    // skipped.
    const WatchAnswer a = WatchAnswer::from(Json{
        {"url", "https://auctions.example/watchlist"},
        {"title", "ウォッチリスト"},
        {"items",
         {{{"id", "x1000000001"}, {"title", "list title 1"}, {"price", 1000}, {"img", "i1"}, {"rem", "3日"}},
          {{"id", "x1000000002"}, {"title", "list title 2"}, {"price", 2000}, {"img", ""}, {"rem", ""}},
          {{"id", "x1000000003"}, {"title", "buried"}, {"price", 1}},
          {{"title", "no id"}},
          {{"id", "x1000000001"},
           {"title", "later duplicate"},
           {"price", 1500},
           {"img", "i1b"},
           {"rem", "2日"}}}}});
    // The page data is in the opposite order to the list, so the row order expected below can only
    // come from the list.
    std::vector<ListingItem> nd(2);
    nd[0].id = "x1000000002";
    nd[0].title = "page-data title 2";
    nd[0].price = 2500;
    nd[0].img = "p2";
    nd[0].end_iso = "2025-08-05T21:00:00+09:00";
    nd[0].bids = 4;
    nd[0].seller = "seller 2 (good 99%)";
    nd[1].id = "x1000000001";  // price 0 and no bids: the list's values stay
    FetchedRows f = build_fetched_rows(a, nd, [](const QString& id) { return id == "x1000000003"; });

    EXPECT_EQ(f.base_ids, (QStringList{"x1000000001", "x1000000002", "x1000000003"}));
    EXPECT_EQ(f.seen, (QSet<QString>{"x1000000001", "x1000000002", "x1000000003"}));
    // A hard stop, because the lines below index rows 0 and 1.
    ASSERT_EQ(f.rows.size(), 2u);
    const Json& r1 = f.rows[0];
    EXPECT_EQ(jstr(r1, "title"), "later duplicate");
    EXPECT_EQ(jint(r1, "price"), 1500);
    EXPECT_EQ(jstr(r1, "img"), "i1b");
    EXPECT_EQ(jstr(r1, "rem"), "2日");
    // An unknown bid count leaves the key out instead of storing 0. That lets carry_over tell "not
    // stated" from "no bids" and bring the held count along.
    EXPECT_FALSE(jhas(r1, "bids"));
    const Json& r2 = f.rows[1];
    EXPECT_EQ(jstr(r2, "title"), "page-data title 2");
    EXPECT_EQ(jint(r2, "price"), 2500);
    EXPECT_EQ(jstr(r2, "img"), "p2");
    EXPECT_EQ(jstr(r2, "end_iso"), "2025-08-05T21:00:00+09:00");
    EXPECT_EQ(jint(r2, "bids"), 4);
    EXPECT_EQ(jstr(r2, "seller"), "seller 2 (good 99%)");
    // Every row carries these keys even when no source supplied a value, as with judge or ceiling
    // here, so readers of a row can count on them.
    for (const char* k :
         {"id", "judge", "model", "price", "ceiling", "profit", "title", "img", "rem", "end_iso", "seller"})
        EXPECT_TRUE(jhas(r2, k)) << k;

    // Without visible items the page data is the base list.
    FetchedRows g = build_fetched_rows(WatchAnswer::from(Json{{"items", Json::array()}}), nd, {});
    EXPECT_EQ(g.base_ids, (QStringList{"x1000000002", "x1000000001"}));
}

// What the fresh row states wins; the held row fills only the gaps. An empty end_iso counts as a
// gap just like a missing key, so a takes E1 while b keeps its own E3.
TEST(WatchMerge, the_held_row_keeps_what_the_list_page_does_not_say) {
    Json held = Json::array(
        {Json{{"id", "a"}, {"end_iso", "E1"}, {"bids", 3}, {"seller_pct", 98.5}, {"seller_count", 10}},
         Json{{"id", "b"}, {"end_iso", "E2"}, {"bids", 1}}});
    Json fresh =
        Json::array({Json{{"id", "a"}, {"end_iso", ""}, {"seller", "s"}},
                     Json{{"id", "b"}, {"end_iso", "E3"}, {"bids", 2}}, Json{{"id", "c"}, {"end_iso", ""}}});
    carry_over(fresh, held);
    EXPECT_EQ(jstr(fresh[0], "end_iso"), "E1");
    EXPECT_EQ(jint(fresh[0], "bids"), 3);
    EXPECT_EQ(jnum(fresh[0], "seller_pct"), 98.5);
    EXPECT_EQ(jint(fresh[0], "seller_count"), 10);
    EXPECT_EQ(jstr(fresh[1], "end_iso"), "E3");
    EXPECT_EQ(jint(fresh[1], "bids"), 2);
    // c has no held row, so it gets no bids key at all, not a zero.
    EXPECT_FALSE(jhas(fresh[2], "bids"));
}

// Either sign is enough alone: the first answer has no title and the second no address. The
// upper-case host shows that the address match ignores case.
TEST(WatchMerge, login_page_is_told_by_the_address_or_the_title) {
    EXPECT_TRUE(WatchAnswer::from(Json{{"url", "https://LOGIN.example/config"}}).is_login());
    EXPECT_TRUE(WatchAnswer::from(Json{{"title", "ログイン - Yahoo"}}).is_login());
    EXPECT_FALSE(
        WatchAnswer::from(Json{{"url", "https://auctions.example/watch"}, {"title", "ウォッチ"}}).is_login());
}

// The latest end among the row and the snipe decides. Ended needs either 900 s past that end, edge
// included, or a check made after it. With no end known the answer stays false, even after 99
// hours.
TEST(WatchEnded, fifteen_minutes_of_grace_unless_a_read_after_the_end_confirmed_it) {
    const double end = NOW;
    const std::string e = iso(end);
    // The offset corrects the snipe's verification time for a clock that is off. Verified at end -
    // 10 with offset 20 gives end + 10, after the end, so it confirms; end + 10 with offset -20
    // gives end - 10 and does not. In the last case the latest end is end + 600, and 900 s more is
    // exactly end + 1500.
    struct Case {
        const char* name;
        Json row;    // null: absent
        Json snipe;  // null: absent
        double now;
        double offset;
        bool ended;
    } cases[] = {
        {"no end anywhere", Json{{"id", "a"}}, Json(), end + 99 * H, 0, false},
        {"before the end", Json{{"end_iso", e}, {"end_checked_e", end + 60}}, Json(), end - 1, 0, false},
        {"5 min after, unchecked", Json{{"end_iso", e}}, Json(), end + 300, 0, false},
        {"5 min after, row checked after the end", Json{{"end_iso", e}, {"end_checked_e", end + 10}}, Json(),
         end + 300, 0, true},
        {"5 min after, row checked before the end", Json{{"end_iso", e}, {"end_checked_e", end - 10}}, Json(),
         end + 300, 0, false},
        {"5 min after, snipe verified after the end", Json(),
         Json{{"end_iso", e}, {"end_verified_e", end + 10}}, end + 300, 0, true},
        {"snipe verified on a clock 20 s slow", Json(), Json{{"end_iso", e}, {"end_verified_e", end - 10}},
         end + 300, 20, true},
        {"snipe verified on a clock 20 s fast", Json(), Json{{"end_iso", e}, {"end_verified_e", end + 10}},
         end + 300, -20, false},
        {"15 min after", Json{{"end_iso", e}}, Json(), end + 900, 0, true},
        {"an extension seen by the snipe counts", Json{{"end_iso", e}, {"end_checked_e", end + 10}},
         Json{{"end_iso", iso(end + 600)}}, end + 300, 0, false},
        {"latest end past its grace", Json{{"end_iso", e}}, Json{{"end_iso", iso(end + 600)}}, end + 1500, 0,
         true},
    };
    for (const Case& c : cases) {
        // A null Json in the table becomes a null pointer, which is how an absent row or snipe is
        // passed in.
        const Json* row = c.row.is_null() ? nullptr : &c.row;
        const Json* sn = c.snipe.is_null() ? nullptr : &c.snipe;
        EXPECT_EQ(_ended_merged({row, sn}, c.now, c.offset), c.ended) << c.name;
    }
}

TEST(WatchViews, each_view_shows_its_rows_in_its_order) {
    FakeTime t(NOW);
    // end_checked_e is written only when a check time is given, so an unchecked row lacks the key
    // instead of carrying a 0.
    auto row = [](const char* id, double end, double checked = 0) {
        Json r = {{"id", id}, {"title", std::string("t ") + id}, {"end_iso", iso(end)}, {"price", 100}};
        if (checked > 0) r["end_checked_e"] = checked;
        return r;
    };
    Json rows =
        Json::array({row("x1000000001", NOW + 2 * H),           // running, no snipe
                     row("x1000000002", NOW + H),               // running, live snipe
                     row("x1000000003", NOW - 2 * H),           // ended, live snipe
                     row("x1000000004", NOW - 300, NOW - 100),  // ended 5 min ago, confirmed; 終了 snipe
                     row("x1000000005", NOW - 300)});           // 5 min ago, unconfirmed; 終了 snipe
    // Records 6 to 11 have no watch row, so whatever a view shows for them is built from the
    // record alone.
    std::vector<Snipe> recs{
        snipe({{"id", "x1000000002"}, {"status", "予約"}, {"end_iso", iso(NOW + H)}}),
        snipe({{"id", "x1000000003"}, {"status", "予約"}, {"end_iso", iso(NOW - 2 * H)}}),
        snipe(
            {{"id", "x1000000004"}, {"status", "終了"}, {"end_iso", iso(NOW - 300)}, {"final_price", 5000}}),
        snipe({{"id", "x1000000005"}, {"status", "終了"}, {"end_iso", iso(NOW - 300)}}),
        snipe({{"id", "x1000000006"},
               {"status", "予約"},
               {"end_iso", iso(NOW + 30 * 60)},
               {"cur_price", 700},
               {"cur_bids", 2},
               {"img", "im6"},
               {"title", "made up"}}),
        snipe({{"id", "x1000000007"},
               {"status", "落札"},
               {"end_iso", "2025-08-01T10:00:00+09:00"},
               {"amount", 9000}}),
        snipe({{"id", "x1000000008"},
               {"status", "落札"},
               {"end_iso", "2025-08-02T10:00:00+09:00"},
               {"final_price", 8000}}),
        snipe({{"id", "x1000000009"}, {"status", "落札"}, {"end_iso", "2025-07-01T10:00:00+09:00"}}),
        snipe({{"id", "x1000000010"}, {"status", "読取不可"}, {"end_iso", iso(NOW - 5 * H)}}),
        snipe({{"id", "x1000000011"},
               {"status", "予算切れ"},
               {"end_iso", iso(NOW - 3 * H)},
               {"final_price", 1}}),
    };
    // Stands in for the lookup of the win time; an empty string means unknown, and the record's
    // end is used instead.
    auto won_at = [](const QString& id) {
        return id == "x1000000009" ? QStringLiteral("2025-08-03 09:00") : QString();
    };
    auto ids = [](const Json& rs) {
        QStringList out;
        for (const Json& r : rs) out << jstr(r, "id");
        return out;
    };
    auto view = [&](const char* v) { return display_rows(v, rows, recs, NOW, 0, won_at, sort_by_end); };

    // This view keeps the order of the watch rows; sorting by end would have put x…5 first. x…3 is
    // two hours past its end but still has status 予約, and shows up in none of the four views.
    EXPECT_EQ(ids(view(VIEW_ALL)), (QStringList{"x1000000001", "x1000000002", "x1000000005"}));
    // x…5 is here although its status is 終了: its end is only 300 s back and unconfirmed, so it
    // does not count as ended. x…4 ended at the same moment but was checked afterwards, which
    // moves it to the ended view.
    const Json reserved = view(VIEW_RESERVED);
    // Soonest end first: the unsettled one that just ended leads.
    EXPECT_EQ(ids(reserved), (QStringList{"x1000000005", "x1000000006", "x1000000002"}));
    // x…6 has no row, so price and bids come from cur_price and cur_bids, and the judgement is
    // empty.
    EXPECT_EQ(jint(reserved[1], "price"), 700);
    EXPECT_EQ(jint(reserved[1], "bids"), 2);
    EXPECT_EQ(jstr(reserved[1], "img"), "im6");
    EXPECT_EQ(jstr(reserved[1], "judge"), "");
    const Json won = view(VIEW_WON);
    // Newest win first. x…9 leads through its looked-up time of 3 August; by its own end of 1 July
    // it would be last.
    EXPECT_EQ(ids(won), (QStringList{"x1000000009", "x1000000008", "x1000000007"}));
    EXPECT_EQ(jint(won[1], "price"), 8000);
    EXPECT_FALSE(jhas(won[1], "price_is_budget"));
    // Without a final_price the record's amount is shown instead, and price_is_budget marks it so
    // it is not taken for the price paid.
    EXPECT_EQ(jint(won[2], "price"), 9000);
    EXPECT_TRUE(jbool(won[2], "price_is_budget"));
    EXPECT_FALSE(jhas(won[2], "bids"));
    const Json ended = view(VIEW_ENDED);
    // Most recent end first: 300 s, 3 hours and 5 hours ago.
    EXPECT_EQ(ids(ended), (QStringList{"x1000000004", "x1000000011", "x1000000010"}));
    // The record's final price replaces the 100 of the watch row; a record with no price gives 0,
    // as the last row shows.
    EXPECT_EQ(jint(ended[0], "price"), 5000);
    EXPECT_EQ(jint(ended[2], "price"), 0);
}

// The judgement decides first: ◎, then ⚠, then ✕, then rows not judged. Profit, highest first,
// only breaks ties, so d with 300 precedes b with 100, while c stays last in spite of its 5000.
TEST(WatchOrder, judgement_rank_then_profit) {
    Json rows = Json::array({Json{{"id", "a"}, {"judge", "✕高い"}, {"profit", 900}},
                             Json{{"id", "b"}, {"judge", "◎買い"}, {"profit", 100}},
                             Json{{"id", "c"}, {"judge", ""}, {"profit", 5000}},
                             Json{{"id", "d"}, {"judge", "◎買い"}, {"profit", 300}},
                             Json{{"id", "e"}, {"judge", "⚠要確認"}, {"profit", 0}}});
    order_by_judgement(rows);
    QStringList ids;
    for (const Json& r : rows) ids << jstr(r, "id");
    EXPECT_EQ(ids, (QStringList{"d", "b", "e", "a", "c"}));
}

// The distance between old and new end separates an extension from a relisting: from NOW - 600 to
// NOW + 1200 is 1800 s, so only the end is copied. That applies to a won record too, so the
// extension check has to come before the one that protects won and unknown outcomes. A new end
// already in the past changes nothing, even when it is later than the old one.
TEST(WatchRelist, revives_only_a_real_relisting_and_never_a_won_or_unsettled_record) {
    struct Case {
        const char* name;
        const char* status;
        double old_end;  // 0: none
        double new_end;  // 0: none
        Relist want;
    } cases[] = {
        {"live record", "予約", NOW - H, NOW + 2 * 86400, Relist::Nothing},
        {"ends 2 days later", "終了", NOW - H, NOW + 2 * 86400, Relist::Revive},
        {"no old end", "予算切れ", 0, NOW + 86400, Relist::Revive},
        {"30 minutes later: an extension", "終了", NOW - 600, NOW + 1200, Relist::CopyEnd},
        {"extension of a won record is copied", "落札", NOW - 600, NOW + 1200, Relist::CopyEnd},
        {"same end", "終了", NOW - H, NOW - H, Relist::Nothing},
        {"new end earlier", "終了", NOW + 9 * H, NOW + 2 * H, Relist::Nothing},
        {"new end in the past", "終了", NOW - 3 * H, NOW - H, Relist::Nothing},
        {"row without end", "終了", NOW - H, 0, Relist::Nothing},
        {"won", "落札", NOW - H, NOW + 2 * 86400, Relist::KeptWon},
        {"outcome unknown", "要確認", NOW - H, NOW + 2 * 86400, Relist::KeptWon},
    };
    for (const Case& c : cases) {
        Json j = {{"id", "x1000000001"}, {"status", c.status}, {"amount", 5000}};
        // An old end of 0 leaves the key out of the record, while a row without an end carries an
        // empty string; both forms have to be read as no end.
        if (c.old_end > 0) j["end_iso"] = iso(c.old_end);
        const Json row = {{"id", "x1000000001"}, {"end_iso", c.new_end > 0 ? iso(c.new_end) : ""}};
        EXPECT_EQ(int(relist_decision(snipe(j), row, NOW)), int(c.want)) << c.name;
    }
    // Filled with the traces of a finished run, plus the two settings, amount and lead, that have
    // to outlive it.
    Snipe s = snipe({{"id", "x1000000001"},
                     {"status", "終了"},
                     {"amount", 5000},
                     {"lead", 40},
                     {"fired", true},
                     {"fired_at", "x"},
                     {"final_price", 1},
                     {"final_tax", "x"},
                     {"end_verified_e", 1.0},
                     {"end_checked_e", 1.0},
                     {"bids", 3},
                     {"demand_result", "lost"},
                     {"was_highest", true},
                     {"rehearsed", true}});
    revive_record(s, "2025-08-09T21:00:00+09:00");
    EXPECT_EQ(s.status(), "予約");
    EXPECT_EQ(s.amount(), 5000);
    EXPECT_EQ(s.lead(), 40);
    EXPECT_EQ(s.end_iso(), "2025-08-09T21:00:00+09:00");
    EXPECT_FALSE(s.fired() || s.was_highest() || s.rehearsed());
    // These keys must be gone, not merely zeroed: a leftover end_verified_e or final_price would
    // let the old auction speak for the new one.
    for (const char* k :
         {"fired_at", "final_price", "final_tax", "end_verified_e", "end_checked_e", "bids", "demand_result"})
        EXPECT_FALSE(s.has(k)) << k;
}

// Pages hold 200 rows and are numbered from 0, while the label counts from 1. With 450 rows the
// last page is 2 and shows 401 to 450; asking for page 3 is pulled back to 2. Up to 200 rows there
// is one page, so both buttons are off and their texts name no count.
TEST(WatchPager, texts_and_buttons_and_the_clamp) {
    struct Case {
        int total, page;
        int want_page;
        const char* label;
        const char* prev;
        const char* next;
        bool prev_on, next_on;
    } cases[] = {
        {0, 0, 0, "", "◀ 前へ", "次へ ▶", false, false},
        {150, 3, 0, "全150件を表示中", "◀ 前へ", "次へ ▶", false, false},
        {200, 0, 0, "全200件を表示中", "◀ 前へ", "次へ ▶", false, false},
        {201, 0, 0, "1〜200 / 全201件（1/2ページ）", "◀ 前の200件", "次の200件 ▶", false, true},
        {450, 2, 2, "401〜450 / 全450件（3/3ページ）", "◀ 前の200件", "次の200件 ▶", true, false},
        {450, 3, 2, "401〜450 / 全450件（3/3ページ）", "◀ 前の200件", "次の200件 ▶", true, false},
        {450, 1, 1, "201〜400 / 全450件（2/3ページ）", "◀ 前の200件", "次の200件 ▶", true, true},
    };
    for (const Case& c : cases) {
        const Pager p = pager_for(c.total, c.page);
        EXPECT_EQ(p.page, c.want_page) << c.total << "/" << c.page;
        EXPECT_EQ(p.label, QString::fromUtf8(c.label)) << c.total << "/" << c.page;
        EXPECT_EQ(p.prev_text, QString::fromUtf8(c.prev));
        EXPECT_EQ(p.next_text, QString::fromUtf8(c.next));
        EXPECT_EQ(p.prev_enabled, c.prev_on) << c.total << "/" << c.page;
        EXPECT_EQ(p.next_enabled, c.next_on) << c.total << "/" << c.page;
    }
}

// The limit includes its edge: NOW - 2 counts, NOW - 3 does not. A missing modification time
// counts as fresh, and so does an old file when the request time is 0.
TEST(WatchFresh, an_answer_written_up_to_two_seconds_before_the_request_counts) {
    struct Case {
        std::optional<double> mtime;
        double since;
        bool fresh;
    } cases[] = {
        {NOW - 5, NOW, false}, {NOW - 3, NOW, false},     {NOW - 2, NOW, true}, {NOW - 1, NOW, true},
        {NOW + 10, NOW, true}, {std::nullopt, NOW, true}, {NOW - 99, 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(fresh_enough_at(c.mtime, c.since), c.fresh) << c.mtime.value_or(-1);
}

TEST(WatchCache, rows_from_a_map_or_a_bare_list_without_invalid_entries) {
    // Only a and b survive; a missing id, an empty id and an entry that is not a map are each
    // dropped without losing the rest.
    const Json rows = Json::array(
        {Json{{"id", "a"}}, Json{{"title", "no id"}}, Json(5), Json{{"id", ""}}, Json{{"id", "b"}}});
    EXPECT_EQ(valid_cached_rows(Json{{"rows", rows}}).size(), 2u);
    EXPECT_EQ(valid_cached_rows(rows).size(), 2u);
    // A map without a rows key and a value that is neither map nor list both give an empty result,
    // not an error.
    EXPECT_TRUE(valid_cached_rows(Json{{"other", rows}}).empty());
    EXPECT_TRUE(valid_cached_rows(Json("x")).empty());
}
