// The left list's rendering rules: cell texts and styles per view, the remaining-time cell and
// its last-minute countdown, urgency by calendar day in Japan time, the row tags, the seller
// warning, the headings of the result views, the tab counts, the next-firing summary and the
// message of an empty list.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "snipe/snipe_record.h"
#include "support/kit/fake_time.h"
#include "watch/table_cells.h"
#include "watch/watch_rows.h"

using namespace tamarisk;
using namespace tamarisk::test;

// The printer has to be in the namespace of QString, because googletest finds it by
// argument-dependent lookup. The macros add Qt's namespace when Qt is built with one and are empty
// otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tamarisk {
// In the namespace of CellStyle for the same reason. Without it a failed comparison would print
// the style as raw bytes.
inline void PrintTo(const CellStyle& s, std::ostream* os) {
    *os << "{fg " << s.fg.toStdString() << ", size " << s.point_size << (s.bold ? ", bold}" : "}");
}
}  // namespace tamarisk

namespace {

// 2025-08-04 21:00 in Japan: three hours before midnight, so day boundaries are near.
constexpr double NOW = 1754308800.0;
constexpr double H = 3600.0;
constexpr double DAY = 86400.0;

// Colour, point size and bold, in that order. Tests compare whole styles, so a right colour with a
// wrong size still fails.
const CellStyle RED_BOLD10{"#DC2626", 10, true};
const CellStyle GREEN_BOLD10{"#15803D", 10, true};
const CellStyle AMBER{"#B45309", 0, false};
// The default style, expected wherever a cell gets no special look.
const CellStyle NONE{};

// Builds the record from stored fields with the program's own parser. The fields must form a
// record it accepts; the JSON is added to the message if it does not.
Snipe snipe(const Json& j) {
    auto s = Snipe::from_json(j);
    EXPECT_TRUE(s) << j.dump();
    return *s;
}

// A row that has an exact end and no list text, so results can come from the end alone.
Json row_ending(double end) {
    return {{"id", "x1000000001"}, {"end_iso", iso(end)}};
}

// The opposite: a list text and no end, which forces the fallback to the text.
Json row_with_rem(const char* rem) {
    return {{"id", "x1000000001"}, {"rem", rem}};
}

}  // namespace

// The limits are inclusive on the urgent side: 3600 s left is amber and 3601 s plain, 300 s is red
// and 301 s amber, 60 s is shown in seconds and 61 s as one minute. Fractions are dropped first,
// so 59.7 s reads as 59 and 0.6 s becomes 0, which is over.
TEST(TableCells, remaining_time_text_and_colour_by_whole_seconds_left) {
    struct Case {
        const char* name;
        Json row;
        const char* text;
        CellStyle style;
    } cases[] = {
        {"9 days away", row_ending(NOW + 9 * DAY), "—", NONE},
        {"exactly 8 days is not far yet", row_ending(NOW + 8 * DAY), "あと8日", NONE},
        {"hours", row_ending(NOW + 3 * H + 5), "あと3時間", NONE},
        {"one hour: amber", row_ending(NOW + H), "あと1時間", AMBER},
        {"one hour and a second: plain", row_ending(NOW + H + 1), "あと1時間", NONE},
        {"five minutes and a second: amber", row_ending(NOW + 301), "あと5分", AMBER},
        {"five minutes: red", row_ending(NOW + 300), "あと5分", CellStyle{"#DC2626", 11, true}},
        {"61 s", row_ending(NOW + 61), "あと1分", CellStyle{"#DC2626", 11, true}},
        {"60 s", row_ending(NOW + 60), "あと60秒", CellStyle{"#DC2626", 11, true}},
        {"part seconds are dropped", row_ending(NOW + 59.7), "あと59秒", CellStyle{"#DC2626", 11, true}},
        {"under a second left is over", row_ending(NOW + 0.6), "終了", NONE},
        {"ended", row_ending(NOW - 10), "終了", NONE},
        {"no end: the list text with あと", row_with_rem("3日"), "あと3日", NONE},
        {"no end: blanks removed", row_with_rem(" 2 時間 "), "あと2時間", NONE},
        {"no end: a text not starting with a digit", row_with_rem("終了"), "終了", NONE},
        {"no end, no text", row_with_rem(""), "", NONE},
        {"unreadable end falls back to the text",
         {{"id", "x1"}, {"end_iso", "soon"}, {"rem", "5分"}},
         "あと5分",
         NONE},
    };
    for (const Case& c : cases) {
        // A fresh store for each case, so a countdown started by one row could not affect the
        // next, although all share one id.
        Countdowns cd;
        EXPECT_EQ(remain_cell("x1000000001", c.row, NOW, cd), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(remain_style(c.row, NOW), c.style) << c.name;
        // None of these rows may start a countdown: it is kept for list texts of the last minute
        // without a readable end.
        EXPECT_EQ(cd.size(), 0) << c.name;
    }
}

TEST(TableCells, the_last_minute_without_an_end_counts_down_from_first_sight) {
    // Shared by all the calls below, because the test is about what the store remembers from one
    // drawing to the next.
    Countdowns cd;
    const QString id = "x1000000001";
    auto at = [&](const Json& row, double t) { return remain_cell(id, row, t, cd); };
    const Json one_min = row_with_rem("1分");
    EXPECT_EQ(at(one_min, NOW + 5), "あと60秒");  // the countdown starts here
    EXPECT_EQ(at(one_min, NOW + 5.9), "あと60秒");
    // Whole seconds since the start are subtracted from 60: 0.9 s elapsed still shows 60, 1 s
    // shows 59, and 59 s shows 1. At 60 s the text for ending soon takes over.
    EXPECT_EQ(at(one_min, NOW + 6), "あと59秒");
    EXPECT_EQ(at(one_min, NOW + 64), "あと1秒");
    EXPECT_EQ(at(one_min, NOW + 65), "まもなく終了");
    // A finished countdown stays finished. The entry is kept, so the unchanged list text does not
    // start another minute.
    EXPECT_EQ(at(one_min, NOW + 500), "まもなく終了");
    // The start is the first sight of the text, and the drawings since then have not moved it.
    EXPECT_EQ(cd.started(id), NOW + 5);
    // Another id has its own countdown.
    EXPECT_EQ(remain_cell("x1000000002", row_with_rem("まもなく終了"), NOW + 500, cd), "あと60秒");
    // A list text that is no longer the last minute ends the countdown; the next one starts afresh.
    EXPECT_EQ(at(row_with_rem("2分"), NOW + 501), "あと2分");
    EXPECT_FALSE(cd.started(id));
    // Another wording for the last minute. It begins again at 60 because the two-minute text just
    // before it removed the old start.
    EXPECT_EQ(at(row_with_rem("もうすぐ"), NOW + 502), "あと60秒");
    // A known end that has passed ends it too.
    EXPECT_EQ(at(row_ending(NOW), NOW + 503), "終了");
    EXPECT_FALSE(cd.started(id));
    // What remains is the entry of the second id; the first id's entry went when its known end had
    // passed.
    EXPECT_EQ(cd.size(), 1);
}

// The day comes from the Japanese calendar and not from the hours left: 00:30 is tomorrow though
// 3.5 hours away, and 23:00 the next day is still tomorrow though 26 hours away.
TEST(TableCells, urgency_counts_calendar_days_in_japan_time) {
    struct Case {
        const char* name;
        // Without an exact end, the duration in the text is added to 21:00. Two hours give 23:00
        // today, five give 02:00 tomorrow, 1 day 23 hours give 20:00 on the 6th, and 2 days 3
        // hours give 00:00 on the 7th, which is one day too far.
        Json row;
        // The code for today, tomorrow or the day after. It is empty for later days, for ends
        // already past and for texts without a usable duration, including a number too large to
        // hold.
        const char* urgency;
    } cases[] = {
        {"later tonight", row_ending(jst("2025-08-04T23:59:59")), "today"},
        {"00:30 tomorrow, 3.5 hours away", row_ending(jst("2025-08-05T00:30:00")), "tomorrow"},
        {"tomorrow night, over 24 hours away", row_ending(jst("2025-08-05T23:00:00")), "tomorrow"},
        {"the day after", row_ending(jst("2025-08-06T23:59:59")), "dat"},
        {"three days", row_ending(jst("2025-08-07T00:00:00")), ""},
        {"already past", row_ending(NOW - 2 * DAY), ""},
        {"the exact end's day wins over the text",
         {{"end_iso", iso(jst("2025-08-05T00:30:00"))}, {"rem", "まもなく"}},
         "tomorrow"},
        {"text: まもなく", row_with_rem("まもなく"), "today"},
        {"text: 本日終了", row_with_rem("本日終了"), "today"},
        {"text: 今日", row_with_rem("今日 23時"), "today"},
        {"text: 2 hours ends before midnight", row_with_rem("2時間"), "today"},
        {"text: 5 hours passes midnight", row_with_rem("5時間"), "tomorrow"},
        {"text: 1 day", row_with_rem("1日"), "tomorrow"},
        {"text: 1 day 23 hours", row_with_rem("1日23時間"), "dat"},
        {"text: 2 days 3 hours", row_with_rem("2日 3時間"), ""},
        {"text: 0 minutes", row_with_rem("0分"), ""},
        {"text: nothing to read", row_with_rem("終了"), ""},
        {"text: a damaged huge number", row_with_rem("99999999999999999999日"), ""},
        {"neither", Json::object(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(row_urgency(c.row, NOW), QString::fromUtf8(c.urgency)) << c.name;
}

TEST(TableCells, row_tags_over_budget_first_then_urgency_and_bold_for_a_snipe) {
    const Snipe budget10k = snipe({{"id", "x1000000001"}, {"status", "予約"}, {"amount", 10000}});
    const Snipe no_budget = snipe({{"id", "x1000000001"}, {"status", "予約"}, {"amount", 0}});
    // Two hours away on the same day, so a row with this end would be tagged as ending today
    // unless something else takes precedence.
    const double tonight = jst("2025-08-04T23:00:00");
    auto row = [&](int64_t price, double end) {
        Json r = row_ending(end);
        r["price"] = price;
        return r;
    };
    struct Case {
        const char* name;
        const char* view;
        Json row;
        const Snipe* s;
        // The order counts. One tag for the row's colour comes first, then the bold tag if there
        // is a snipe. Being over budget replaces the urgency tag, and the won and lost views use
        // the plain tag whatever the price or end.
        QStringList tags;
    } cases[] = {
        {"over budget, ending today",
         VIEW_ALL,
         row(12000, tonight),
         &budget10k,
         {"over_budget", "bold_sniped"}},
        {"at the budget", VIEW_RESERVED, row(10000, tonight), &budget10k, {"urg_today", "bold_sniped"}},
        {"no budget is never over",
         VIEW_ALL,
         row(12000, NOW + 5 * DAY),
         &no_budget,
         {"plain", "bold_sniped"}},
        {"no snipe", VIEW_ALL, row(12000, jst("2025-08-06T10:00:00")), nullptr, {"urg_dat"}},
        {"won view is plain", VIEW_WON, row(12000, tonight), &budget10k, {"plain", "bold_sniped"}},
        {"lost view is plain", VIEW_ENDED, row(12000, tonight), &budget10k, {"plain", "bold_sniped"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row_tags(QString::fromUtf8(c.view), c.row, c.s, NOW), c.tags) << c.name;
    // The difference is the price minus the budget: 12000 − 10000. A price equal to the budget is
    // not over, as the second case above shows.
    EXPECT_EQ(over_budget_diff(row(12000, NOW), &budget10k), 2000);
    EXPECT_FALSE(over_budget_diff(row(12000, NOW), nullptr));
    // Damaged stores: a budget below nothing is no budget, whatever price the cache holds.
    const Snipe negative = snipe({{"id", "x1000000001"}, {"status", "予約"}, {"amount", -5}});
    Json huge = row_ending(NOW + 5 * DAY);
    // Larger than a signed 64-bit integer can hold, about 9.22 × 10^18. The answer must not depend
    // on subtracting the budget from it.
    huge["price"] = 12000888888888888800ull;
    EXPECT_FALSE(over_budget_diff(huge, &negative));
    EXPECT_FALSE(over_budget_diff(row(12000, NOW), &negative));
    // The damaged amount still leaves a snipe, so the row stays bold; five days away gives it no
    // urgency.
    EXPECT_EQ(row_tags(QString::fromUtf8(VIEW_ALL), huge, &negative, NOW),
              (QStringList{"plain", "bold_sniped"}));

    const TagStyle ob = tag_style("over_budget");
    EXPECT_EQ(ob.background, "#FBE9E9");
    EXPECT_EQ(ob.accent, "#E5484D");
    const TagStyle bold = tag_style("bold_sniped");
    // The bold tag sets the font and leaves the background empty, so it can be combined with a tag
    // that colours the row.
    EXPECT_TRUE(bold.background.isEmpty());
    EXPECT_EQ(bold.point_size, 12);
    EXPECT_TRUE(bold.bold);
    EXPECT_EQ(tag_style("urg_tomorrow").background, "#FDF3E8");
}

// The number of ratings is judged before the percentage: five or fewer means a new seller even at
// 99 %. From six on, below 90 % is danger, from 90 % up to but not including 95 % is a warning,
// and 95 % or more has no mark.
TEST(TableCells, seller_cell_warns_of_new_and_poorly_rated_sellers) {
    // Leaves a key out when it is given a discarded value. A null is different: it is stored as
    // null, so both a missing and a null field can be tested.
    auto seller = [](Json pct, Json count) {
        // The blanks and line break around the name are there for the cases that fall back to it,
        // where the cell must show it trimmed.
        Json r = {{"seller", "  taro_shop \n"}};
        if (!pct.is_discarded()) r["seller_pct"] = pct;
        if (!count.is_discarded()) r["seller_count"] = count;
        return r;
    };
    const Json absent = Json(Json::value_t::discarded);
    struct Case {
        const char* name;
        Json row;
        // Percentages have at most six significant digits and no trailing zeros: 99.123456 becomes
        // 99.1235 and 100.0 becomes 100. A missing count also drops the line break, and a missing
        // percentage gives the name unless the seller is new.
        const char* text;
        CellStyle style;
    } cases[] = {
        {"3 ratings: new", seller(100.0, 3), "⚠新規\n3件", RED_BOLD10},
        {"5 ratings: still new", seller(99.0, 5), "⚠新規\n5件", RED_BOLD10},
        {"new without a percentage", seller(absent, 0), "⚠新規\n0件", RED_BOLD10},
        {"92.5 %: warn", seller(92.5, 1234), "⚠92.5%\n1,234件", AMBER},
        {"90 % is only a warning", seller(90.0, 6), "⚠90%\n6件", AMBER},
        {"below 90 %: danger", seller(89.9, 50), "⚠89.9%\n50件", RED_BOLD10},
        {"95 % is safe", seller(95, 6), "95%\n6件", NONE},
        {"100.0 loses its zeros", seller(100.0, 1234567), "100%\n1,234,567件", NONE},
        {"six significant digits", seller(99.123456, 10), "99.1235%\n10件", NONE},
        {"no count: no trailing break", seller(98.5, absent), "98.5%", NONE},
        {"a null count is unknown", seller(98.5, nullptr), "98.5%", NONE},
        {"no rating: the name, trimmed", seller(absent, 100), "taro_shop", NONE},
        {"a null rating is unknown", seller(nullptr, absent), "taro_shop", NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seller_cell(c.row), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(seller_style(c.row), c.style) << c.name;
    }
}

TEST(TableCells, snipe_cell_colour_by_budget_outbid_status_and_view) {
    // No colour belongs to this status, so any colour in its cases comes from the price or from
    // the view.
    const Snipe reserved = snipe({{"id", "x1000000001"}, {"status", "予約"}, {"amount", 10000}});
    const Snipe highest = snipe({{"id", "x1000000001"}, {"status", "最高額(監視)"}, {"amount", 10000}});
    // Differs from the record above only in its final price of 5000. A current price of 6000 is
    // within the budget of 10000 but above that final price, so the cell turns red although the
    // status alone would be green.
    const Snipe outbid =
        snipe({{"id", "x1000000001"}, {"status", "最高額(監視)"}, {"amount", 10000}, {"final_price", 5000}});
    struct Case {
        const char* name;
        const char* view;
        const Snipe* s;
        // The current price the record is judged by, which decides both the budget and the outbid
        // cases. The won view ignores it: 12000 against a budget of 10000 is still green there.
        std::optional<int64_t> price;
        CellStyle style;
    } cases[] = {
        {"price over the budget", VIEW_ALL, &reserved, 12000, RED_BOLD10},
        {"a status without colour", VIEW_ALL, &reserved, 9000, NONE},
        {"the status colour", VIEW_RESERVED, &highest, 9000, GREEN_BOLD10},
        {"looks outbid", VIEW_ALL, &outbid, 6000, RED_BOLD10},
        {"no snipe", VIEW_ALL, nullptr, 9000, NONE},
        {"the won view is always green", VIEW_WON, &reserved, 12000, GREEN_BOLD10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snipe_style(QString::fromUtf8(c.view), c.s, c.price), c.style) << c.name;
}

TEST(TableCells, memo_cell_folds_blanks_and_cuts_at_forty_characters) {
    // The emoji takes two UTF-16 units, so the string has 41 units. Counting units instead of
    // characters would cut this memo too early and split the emoji.
    const QString forty = QString(39, QChar(u'あ')) + QStringLiteral("😀");  // 40 code points
    struct Case {
        QString memo;
        QString text;
        // The light grey marks the placeholder, the darker grey a real memo. A memo of blanks
        // alone counts as empty for both the text and the colour.
        const char* fg;
    } cases[] = {
        {"", "＋ メモ", "#B4BAC4"},
        {" \n\t ", "＋ メモ", "#B4BAC4"},
        {"  box\n\n  and   manual ", "box and manual", "#4B5563"},
        {forty, forty, "#4B5563"},
        {forty + "x", forty + "…", "#4B5563"},
    };
    // Text and style come from separate functions, so both are checked with the same memo to show
    // that they agree on what is empty.
    for (const Case& c : cases) {
        EXPECT_EQ(memo_cell(c.memo), c.text) << c.memo.toStdString();
        EXPECT_EQ(memo_style(c.memo), (CellStyle{c.fg, 9, false})) << c.memo.toStdString();
    }
}

TEST(TableCells, group_prefix_except_on_that_groups_tab) {
    EXPECT_EQ(title_with_group("カメラ", QString("A"), ""), "【A】カメラ");
    // The third argument is the selected group tab. Another group's tab keeps the prefix; on the
    // title's own tab it would only repeat the tab name.
    EXPECT_EQ(title_with_group("カメラ", QString("A"), "B"), "【A】カメラ");
    EXPECT_EQ(title_with_group("カメラ", QString("A"), "A"), "カメラ");
    // A missing group and an empty group name, in the next check, are treated alike: no brackets.
    EXPECT_EQ(title_with_group("カメラ", std::nullopt, ""), "カメラ");
    EXPECT_EQ(title_with_group("カメラ", QString(""), ""), "カメラ");
    // A group name that looks like a placeholder stays as typed.
    EXPECT_EQ(title_with_group("%2 off", QString("%1"), ""), "【%1】%2 off");
}

TEST(TableCells, row_values_and_styles_per_view) {
    const Json live_row = {{"id", "x1000000001"}, {"title", "カメラ"},           {"price", 12345},
                           {"bids", 3},           {"end_iso", iso(NOW + 2 * H)}, {"seller", "taro"},
                           {"seller_pct", 99.5},  {"seller_count", 1234}};
    // Bids are given here although the cell is expected to be empty: with no end known, the count
    // is not shown. The price of 0 stands for unknown and becomes a dash.
    const Json no_end_row = {
        {"id", "x1000000002"}, {"title", "レンズ"}, {"price", 0}, {"bids", 5}, {"rem", ""}};
    // The reverse: the end is known but the row has no bids or price key. The bids cell must be
    // empty and not show 0.
    const Json bidless_row = {{"id", "x1000000002"}, {"title", "レンズ"}, {"end_iso", iso(NOW + 2 * H)}};
    const Json over_row = {
        {"id", "x1000000003"}, {"title", "三脚"}, {"price", 12000}, {"end_iso", iso(NOW + 200)}};
    const Snipe budget10k = snipe({{"id", "x1000000003"}, {"status", "予約"}, {"amount", 10000}});
    // The won and lost views show rows made from the records.
    const Json won_row = {
        {"id", "x1000000004"}, {"title", "ボディ"}, {"price", 8000}, {"end_iso", iso(NOW - DAY)}};
    // Bought for 8000 with a budget of 10000, so the price cell adds a note that it was 2,000
    // cheaper.
    const Snipe won_cheap = snipe({{"id", "x1000000004"},
                                   {"status", "落札"},
                                   {"amount", 10000},
                                   {"final_price", 8000},
                                   {"end_iso", iso(NOW - DAY)}});
    // The flag says that the price is the budget standing in for a final price that was not read.
    // The cell labels it so, and it makes no claim about savings.
    const Json budget_row = {
        {"id", "x1000000005"}, {"title", "ボディ"}, {"price", 9000}, {"price_is_budget", true}};
    const Snipe won_unread = snipe({{"id", "x1000000005"}, {"status", "落札"}, {"amount", 9000}});
    const Json lost_row = {
        {"id", "x1000000006"}, {"title", "フード"}, {"price", 16000}, {"end_iso", iso(NOW - H)}};
    const Snipe lost = snipe({{"id", "x1000000006"}, {"status", "予算切れ"}, {"amount", 15000}});
    const Json lost_unread_row = {
        {"id", "x1000000007"}, {"title", "フード"}, {"price", 0}, {"end_iso", iso(NOW - H)}};
    const Snipe lost_unread = snipe({{"id", "x1000000007"}, {"status", "終了"}, {"amount", 1500}});

    using V = QHash<QString, QString>;
    struct Case {
        const char* name;
        const char* view;
        // In order: the row, its snipe or nullptr, the group, the selected group tab and the memo.
        // The over-budget case selects its own group, so it has no prefix; the won and lost cases
        // have none even though a group is set.
        RowInput in;
        V values;
    } cases[] = {
        {"all: a full row",
         VIEW_ALL,
         {&live_row, nullptr, QString("A"), "", ""},
         V{{"snipe", ""},
           {"price", "12,345円"},
           {"bids", "3"},
           {"remain", "あと2時間"},
           {"title", "【A】カメラ"},
           {"memo", "＋ メモ"},
           {"seller", "99.5%\n1,234件"}}},
        {"all: price 0 and no end",
         VIEW_ALL,
         {&no_end_row, nullptr, std::nullopt, "", "箱なし"},
         V{{"snipe", ""},
           {"price", "—"},
           {"bids", ""},
           {"remain", ""},
           {"title", "レンズ"},
           {"memo", "箱なし"},
           {"seller", ""}}},
        {"all: bids unknown",
         VIEW_ALL,
         {&bidless_row, nullptr, std::nullopt, "", ""},
         V{{"snipe", ""},
           {"price", "—"},
           {"bids", ""},
           {"remain", "あと2時間"},
           {"title", "レンズ"},
           {"memo", "＋ メモ"},
           {"seller", ""}}},
        {"reserved: over budget",
         VIEW_RESERVED,
         {&over_row, &budget10k, QString("A"), "A", ""},
         V{{"snipe", "＋2,000超"},
           {"price", "12,000円"},
           {"bids", ""},
           {"remain", "あと3分"},
           {"title", "三脚"},
           {"memo", "＋ メモ"},
           {"seller", ""}}},
        {"won: cheaper than the budget",
         VIEW_WON,
         {&won_row, &won_cheap, QString("A"), "", ""},
         V{{"snipe", "落札"},
           {"price", "¥8,000\n予算より\n2,000円安く"},
           {"bids", ""},
           {"remain", ""},
           {"title", "ボディ"},
           {"memo", "＋ メモ"},
           {"seller", ""}}},
        {"won: the price was not read",
         VIEW_WON,
         {&budget_row, &won_unread, std::nullopt, "", ""},
         V{{"snipe", "落札"},
           {"price", "¥9,000（予算）"},
           {"bids", ""},
           {"remain", ""},
           {"title", "ボディ"},
           {"memo", "＋ メモ"},
           {"seller", ""}}},
        {"lost: over the budget",
         VIEW_ENDED,
         {&lost_row, &lost, QString("A"), "", ""},
         V{{"snipe", "¥15,000"},
           {"price", "¥16,000"},
           {"bids", ""},
           {"remain", "終了"},
           {"title", "フード"},
           {"memo", "＋ メモ"},
           {"seller", "予算オーバー ── 上限まで粘った"}}},
        {"lost: no last price",
         VIEW_ENDED,
         {&lost_unread_row, &lost_unread, std::nullopt, "", ""},
         V{{"snipe", "¥1,500"},
           {"price", "—"},
           {"bids", ""},
           {"remain", "終了"},
           {"title", "フード"},
           {"memo", "＋ メモ"},
           {"seller", "競り負け ── 相手が予算の上"}}},
    };
    for (const Case& c : cases) {
        // The row with an empty text and no end must not pick up a countdown from an earlier case.
        Countdowns cd;
        // Compares the full set of columns, so a missing column fails just as a wrong text does.
        // In the won and lost views several columns carry other content, such as the reason for
        // losing in the seller column.
        EXPECT_EQ(row_values(QString::fromUtf8(c.view), c.in, NOW, cd), c.values) << c.name;
    }

    // Which cells each view styles.
    using S = QHash<QString, CellStyle>;
    const CellStyle no_memo{"#B4BAC4", 9, false};
    const RowInput over{&over_row, &budget10k, std::nullopt, "", ""};
    // A column with the default style is still present in the result, as the seller is here. The
    // row ends in 200 s, which makes the time red, and its price is 2000 over the budget.
    EXPECT_EQ(row_styles(VIEW_RESERVED, over, NOW), (S{{"memo", no_memo},
                                                       {"remain", CellStyle{"#DC2626", 11, true}},
                                                       {"snipe", RED_BOLD10},
                                                       {"seller", NONE}}));
    // A copy with three ratings, few enough for a new seller, so the seller cell turns red while
    // the rest of the row stays as it was.
    Json new_seller = live_row;
    new_seller["seller_count"] = 3;
    EXPECT_EQ(row_styles(VIEW_ALL, {&new_seller, nullptr, std::nullopt, "", "x"}, NOW),
              (S{{"memo", CellStyle{"#4B5563", 9, false}},
                 {"remain", NONE},
                 {"snipe", NONE},
                 {"seller", RED_BOLD10}}));
    // The won view styles two cells and the lost view below two others. The absent columns are
    // really absent and not merely given the default style, since the two hashes must match key
    // for key.
    EXPECT_EQ(row_styles(VIEW_WON, {&won_row, &won_cheap, std::nullopt, "", ""}, NOW),
              (S{{"memo", no_memo}, {"snipe", GREEN_BOLD10}}));
    EXPECT_EQ(row_styles(VIEW_ENDED, {&lost_row, &lost, std::nullopt, "", ""}, NOW),
              (S{{"memo", no_memo}, {"remain", NONE}}));
}

// The row's own price wins. Without one the snipe's last known price is used, and with neither
// there is no price at all, which is different from 0.
TEST(TableCells, the_price_judging_the_snipe_cell) {
    const Snipe s = snipe({{"id", "x1000000001"}, {"status", "予約"}, {"cur_price", 700}});
    const Json priced = {{"id", "x1000000001"}, {"price", 900}};
    const Json bare = {{"id", "x1000000001"}};
    EXPECT_EQ(judging_price(&priced, &s), 900);
    EXPECT_EQ(judging_price(&bare, &s), 700);
    EXPECT_EQ(judging_price(nullptr, &s), 700);
    EXPECT_FALSE(judging_price(&bare, nullptr));
}

TEST(TableCells, headings_of_the_result_views) {
    struct Case {
        const char* key;
        const char* normal;
        const char* profit;
        const char* loss;
    } cases[] = {
        {"#0", "画像", "画像", "画像"},
        {"snipe", "スナイプ予約", "落札", "あなたの上限"},
        {"price", "現在価格", "落札額", "最後に見た価格"},
        {"bids", "入札", "", ""},
        {"remain", "残り時間", "", "結果"},
        {"title", "タイトル", "タイトル", "タイトル"},
        {"memo", "メモ", "メモ", "メモ"},
        {"seller", "出品者(評価)", "", "落札できなかった理由"},
    };
    // The list of all rows and the reserved list share the normal headings, so switching between
    // them changes none. An empty heading marks a column that the won or lost view leaves blank.
    for (const Case& c : cases) {
        EXPECT_EQ(heading_for(c.key, heading_mode(VIEW_ALL)), QString::fromUtf8(c.normal)) << c.key;
        EXPECT_EQ(heading_for(c.key, heading_mode(VIEW_RESERVED)), QString::fromUtf8(c.normal)) << c.key;
        EXPECT_EQ(heading_for(c.key, heading_mode(VIEW_WON)), QString::fromUtf8(c.profit)) << c.key;
        EXPECT_EQ(heading_for(c.key, heading_mode(VIEW_ENDED)), QString::fromUtf8(c.loss)) << c.key;
    }
    // The picture column "#0" is included in the eight.
    EXPECT_EQ(TABLE_COLUMN_COUNT, 8);
    // An unknown key gives nullptr, so callers have to check before using the width.
    EXPECT_EQ(column_spec("ext"), nullptr);
    EXPECT_EQ(column_spec("#0")->width, 106);
}

TEST(TableCells, tab_counts_agree_with_the_views) {
    // The stamp is added only when one is given. Without it the row's end counts as unconfirmed,
    // which is what separates x…4 from x…5.
    auto row = [](const char* id, double end, double checked = 0) {
        Json r = {{"id", id}, {"end_iso", iso(end)}, {"price", 100}};
        if (checked > 0) r["end_checked_e"] = checked;
        return r;
    };
    // Both of the last two rows ended 300 s ago and were lost. The check 100 s ago came after the
    // end of x…4 and settles it, so it is counted as lost; x…5 stays among the reserved until a
    // read confirms its end.
    const Json rows = Json::array({row("x1000000001", NOW + 2 * H),           // running, no snipe
                                   row("x1000000002", NOW + H),               // running, live snipe
                                   row("x1000000003", NOW - 2 * H),           // ended, live snipe
                                   row("x1000000004", NOW - 300, NOW - 100),  // confirmed end, lost
                                   row("x1000000005", NOW - 300)});           // unconfirmed end, lost
    // The live snipe x…3 ended two hours ago and counts in none of the three snipe tabs, only as a
    // row. x…7 has no row and is counted from its record alone.
    const std::vector<Snipe> recs{
        snipe({{"id", "x1000000002"}, {"status", "予約"}, {"end_iso", iso(NOW + H)}}),
        snipe({{"id", "x1000000003"}, {"status", "予約"}, {"end_iso", iso(NOW - 2 * H)}}),
        snipe({{"id", "x1000000004"}, {"status", "終了"}, {"end_iso", iso(NOW - 300)}}),
        snipe({{"id", "x1000000005"}, {"status", "終了"}, {"end_iso", iso(NOW - 300)}}),
        snipe({{"id", "x1000000006"}, {"status", "予約"}, {"end_iso", iso(NOW + 30 * 60)}}),  // no row
        snipe({{"id", "x1000000007"}, {"status", "落札"}, {"end_iso", iso(NOW - DAY)}}),
        snipe({{"id", "x1000000008"}, {"status", "読取不可"}}),  // no end anywhere: settled
    };
    const TabCounts n = tab_counts(rows, recs, NOW, 0);
    EXPECT_EQ(n.all, 5);
    EXPECT_EQ(n.reserved, 3);  // x…2, the unsettled x…5 and x…6 without a row
    EXPECT_EQ(n.won, 1);
    EXPECT_EQ(n.ended, 2);  // x…4 and x…8
    // Counts what display_rows would really list for a view. The tab numbers are computed by
    // another function, so a rule changed in one of the two and not in the other shows up here.
    auto shown = [&](const char* view) { return int(display_rows(view, rows, recs, NOW, 0, {}, {}).size()); };
    EXPECT_EQ(n.reserved, shown(VIEW_RESERVED));
    EXPECT_EQ(n.won, shown(VIEW_WON));
    EXPECT_EQ(n.ended, shown(VIEW_ENDED));

    // A count of zero is left out instead of being shown as (0).
    EXPECT_EQ(tab_text("すべて", 0), "すべて");
    EXPECT_EQ(tab_text("⏱ 予約済み", 3), "⏱ 予約済み (3)");
}

TEST(TableCells, war_panel_names_the_earliest_firing_among_waiting_snipes) {
    // Leaves the end out of the record when none is given, to make a snipe whose firing time
    // cannot be worked out.
    auto rec = [](const char* id, const char* status, std::optional<double> end, int lead, int amount) {
        Json j = {{"id", id}, {"status", status}, {"lead", lead}, {"amount", amount}};
        if (end) j["end_iso"] = iso(*end);
        return snipe(j);
    };
    std::vector<Snipe> recs{
        rec("x1000000001", "予約", NOW + H, 30, 5000),                // fires 21:59:30
        rec("x1000000002", "監視入札中", NOW + H + 100, 600, 12000),  // fires 21:51:40
        rec("x1000000003", "落札", NOW + 30 * 60, 30, 1000),          // terminal
        rec("x1000000004", "予約", NOW - 10, 30, 1000),               // ended
        rec("x1000000005", "予約", std::nullopt, 30, 1000),           // no end
    };
    // A snipe fires at its end minus its lead. The second ends 100 s later than the first but has
    // a lead of 600 s, so it fires first, and both the time and the amount are its own. Seconds
    // are cut, not rounded: 21:51:40 shows as 21:51.
    EXPECT_EQ(war_panel_text(recs, NOW), "🎯待機2｜次 21:51 ¥12,000");
    // Leaves the terminal snipe, the ended one and the one without an end. None of them is
    // waiting, so the text is empty instead of reporting zero.
    recs.erase(recs.begin(), recs.begin() + 2);
    EXPECT_EQ(war_panel_text(recs, NOW), "");
}

// A filter of blanks counts as no filter and gives the message of the view. A real filter is
// trimmed and replaces that message whatever the view, together with the total of 42 searched
// rows.
TEST(TableCells, empty_list_messages_per_view_and_for_a_filter) {
    struct Case {
        const char* view;
        // The last case filters for "%1" itself, which must appear as typed and not be taken for a
        // place to insert the total.
        const char* filter;
        const char* text;
    } cases[] = {
        {VIEW_ALL, "", "ウォッチリストが空です（🔄更新 か 右のブラウザでログインを）"},
        {VIEW_RESERVED, "  ", "スナイプ予約はまだありません"},
        {VIEW_WON, "", "まだ落札した戦利品はありません"},
        {VIEW_ENDED, "", "落札できなかった予約はまだありません"},
        {VIEW_WON, " レンズ ", "🔎「レンズ」に一致なし（Escで解除／全42件から検索）"},
        {VIEW_ALL, "%1", "🔎「%1」に一致なし（Escで解除／全42件から検索）"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(empty_message(QString::fromUtf8(c.view), QString::fromUtf8(c.filter), 42),
                  QString::fromUtf8(c.text))
            << c.view << " " << c.filter;
}
