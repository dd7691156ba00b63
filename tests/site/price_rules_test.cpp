/*
 * Exercises the price rules end to end: a title and a price go in, and a verdict, a guessed model,
 * a resale guide or a budget hint comes out. Built-in rules and a user rule file feed the same
 * lookup, so tests that touch the file work in a temporary environment and reset the loaded rules
 * before writing it. A written file takes effect through an explicit load or a reload check, after
 * which the verdicts show which rule won. The tables pin exact boundaries, so a changed rule or
 * threshold shows up as a changed number here.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "core/json_store.h"
#include "site/price_rules.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

// Truncate replaces the rules of an earlier call, and the file is flushed and closed when f goes
// out of scope, so a load after this call reads the complete text. A failed ASSERT_TRUE leaves
// just this helper; the calling test goes on.
void write_rules(const QString& json) {
    QFile f(my_rules_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json.toUtf8());
}

}  // namespace

// The first rule sells at 200000, so 120000 leaves 80000. Prices up to the ceiling of 130000 are
// ◎, up to 1.3 times it (169000) △, and 169001 is ✕. A price of zero or below is unknown and its
// profit is the full selling price. INT64_MAX counts as 10^15 in the profit, which keeps the
// subtraction in range. Titles without a rule get ceiling 0 and the guessed model, or 型番不明 when
// nothing can be guessed.
TEST(PriceRules, verdicts_at_the_price_boundaries) {
    test::TempEnv env;
    reset_rules_for_tests();
    struct Case {
        const char* title;
        int64_t price;
        const char* mark;
        const char* model;
        int64_t ceiling;
        int64_t profit;
    } cases[] = {
        {"YAMAHA SG2000", 120000, "◎買い", "YAMAHA SG2000", 130000, 80000},
        {"YAMAHA SG2000", 130000, "◎買い", "YAMAHA SG2000", 130000, 70000},
        {"YAMAHA SG2000", 130001, "△ギリ", "YAMAHA SG2000", 130000, 69999},
        {"YAMAHA SG2000", 169000, "△ギリ", "YAMAHA SG2000", 130000, 31000},
        {"YAMAHA SG2000", 169001, "✕高い", "YAMAHA SG2000", 130000, 30999},
        {"YAMAHA SG2000", 0, "❓価格不明", "YAMAHA SG2000", 130000, 200000},
        {"YAMAHA SG2000", -5, "❓価格不明", "YAMAHA SG2000", 130000, 200000},
        {"yamaha sg-2000 ケース付", INT64_MAX, "✕高い", "YAMAHA SG2000", 130000,
         200000 - 1'000'000'000'000'000},
        {"ヤマハ SGV800 美品", 30000, "◎買い", "YAMAHA SGV800", 40000, 50000},  // not SG800
        {"B.C.Rich Mockingbird Supreme", 12000, "◎買い", "B.C.Rich Mockingbird Supreme", 12000, 8000},
        {"B.C.Rich モッキンバード", 30000, "✕高い", "B.C.Rich Mockingbird", 20000, 10000},
        {"木製 椅子 アンティーク", 3000, "⚠要確認", "型番不明", 0, 0},
        {"Fender Japan ST62-US", 50000, "⚠要確認", "Fender ST62", 0, 0},
    };
    for (const auto& c : cases) {
        Verdict v = judge(QString::fromUtf8(c.title), c.price);
        EXPECT_EQ(v.mark, QString::fromUtf8(c.mark)) << c.title << " " << c.price;
        EXPECT_EQ(v.model, QString::fromUtf8(c.model)) << c.title;
        EXPECT_EQ(v.ceiling, c.ceiling) << c.title;
        EXPECT_EQ(v.profit, c.profit) << c.title << " " << c.price;
    }
    // Adding or removing a built-in rule means changing this number too.
    EXPECT_EQ(RULES_COUNT, 74);
}

// A lower rank comes first. An unknown mark gets 9, which puts it behind ✕高い at 4.
TEST(PriceRules, verdict_rank_orders_scan_results) {
    EXPECT_LT(verdict_rank("◎買い"), verdict_rank("△ギリ"));
    EXPECT_LT(verdict_rank("△ギリ"), verdict_rank("⚠要確認"));
    EXPECT_LT(verdict_rank("⚠要確認"), verdict_rank("❓価格不明"));
    EXPECT_EQ(verdict_rank("✕高い"), 4);
    EXPECT_EQ(verdict_rank("other"), 9);
}

// Katakana brands come back in Latin letters and codes in capitals. ST62-US is cut to ST62, a
// brand without a code stands alone (ESP), and a title with neither gives an empty string.
TEST(PriceRules, model_guess_from_brand_and_code) {
    struct Case {
        const char* title;
        const char* model;
    } cases[] = {
        {"YAMAHA SG2000", "YAMAHA SG2000"},
        {"ヤマハ sgv800 ギター", "YAMAHA SGV800"},
        {"Fender Japan ST62-US", "Fender ST62"},
        {"ESP-HORIZON", "ESP"},
        {"フェルナンデス ZO-3 ぞうさん", "FERNANDES ZO-3"},
        {"ギター 中古", ""},
        {"AB1234567 部品", ""},  // digits run past the code: no code
    };
    for (const auto& c : cases)
        EXPECT_EQ(guess_model(QString::fromUtf8(c.title)), QString::fromUtf8(c.model)) << c.title;
}

// User rules come first; one that does not compile, lacks a pattern or carries a ceiling
// that is not a number is dropped alone.
TEST(PriceRules, user_rules_win_and_broken_ones_are_dropped_alone) {
    test::TempEnv env;
    reset_rules_for_tests();
    // The raw string passes both backslashes to the JSON parser, which turns them into the single
    // one the pattern needs.
    write_rules(R"([
        {"re": "SG[-\\s]?2000", "model": "私のSG2000", "ceiling": 90000, "sell": "150000"},
        {"re": "([unclosed", "model": "broken", "ceiling": 1, "sell": 1},
        {"model": "no pattern", "ceiling": 1},
        {"re": "ZO-?3", "model": "bad ceiling", "ceiling": "高い", "sell": 1},
        {"re": "(*LIMIT_MATCH=100000000)Killer", "model": "own limits", "ceiling": 1, "sell": 1},
        "not an object",
        {"re": "Greco", "model": "私のGreco", "ceiling": 30000.7}
    ])");
    // Of seven entries two survive, the first and the last. A missing sell does not drop a rule,
    // as the Greco entry shows, but a pattern that sets its own match limit does.
    EXPECT_EQ(load_my_rules(), 2);
    // 100000 is above the user ceiling of 90000 but within 1.3 times it (117000), hence △. The
    // selling price given as the string "150000" is read as a number: 150000 - 100000 = 50000.
    Verdict sg = judge("YAMAHA SG2000", 100000);
    EXPECT_EQ(sg.model, "私のSG2000");
    EXPECT_EQ(sg.mark, "△ギリ");
    EXPECT_EQ(sg.profit, 50000);
    // The fraction is cut off, not rounded: 30000.7 becomes 30000.
    EXPECT_EQ(judge("Greco EG", 30000).ceiling, 30000);
    EXPECT_EQ(judge("Fernandes ZO-3", 10000).model, "FERNANDES ZO-3");  // built-in rule
    QByteArray log = read_file(env.file("errors.log")).value_or(QByteArray());
    EXPECT_TRUE(log.contains("load_my_rules")) << log.toStdString();

    write_rules("{broken json");
    // A file that no longer parses still counts as a change, and the user rules loaded before are
    // gone, so the built-in SG2000 rule answers again.
    EXPECT_TRUE(maybe_reload_my_rules());
    EXPECT_EQ(judge("YAMAHA SG2000", 100000).model, "YAMAHA SG2000");
}

// A catastrophic pattern gives up at the match limit: this title needs about a million
// steps, which PCRE2's own default would allow, so a match here means no limit applied.
TEST(PriceRules, user_patterns_have_a_bounded_matching_cost) {
    test::TempEnv env;
    reset_rules_for_tests();
    write_rules(R"([{"re": "(a+)+$|X", "model": "slow", "ceiling": 100, "sell": 200},
                    {"re": "Burny", "model": "after the slow one", "ceiling": 100, "sell": 200}])");
    ASSERT_EQ(load_my_rules(), 2);
    // The X lets the second alternative match once the first has failed for the run of a's, so
    // without a limit the slow rule would win. Reaching the limit ends the whole match as no
    // match, and the next rule is tried.
    QString title = QString(20, 'a') + "! X Burny";
    EXPECT_EQ(judge(title, 50).model, "after the slow one");
    // A cheap title still matches the same rule, which shows that it was loaded and not dropped.
    EXPECT_EQ(judge("X", 50).model, "slow");
}

TEST(PriceRules, rewritten_rules_of_the_same_size_and_time_are_picked_up) {
    test::TempEnv env;
    reset_rules_for_tests();
    write_rules(R"([{"re": "Greco", "model": "AAAA", "ceiling": 1000, "sell": 2000}])");
    EXPECT_TRUE(maybe_reload_my_rules());
    // Nothing has changed since the last call, so there is nothing to reload.
    EXPECT_FALSE(maybe_reload_my_rules());
    EXPECT_EQ(judge("Greco", 500).model, "AAAA");
    QDateTime mtime = QFileInfo(my_rules_path()).lastModified();

    // BBBB is as long as AAAA, so the file keeps its size.
    write_rules(R"([{"re": "Greco", "model": "BBBB", "ceiling": 1000, "sell": 2000}])");
    QFile f(my_rules_path());
    // ReadWrite opens the file without emptying it, and setFileTime needs an open file.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(mtime, QFileDevice::FileModificationTime));
    f.close();
    // Size and modification time equal those of the loaded file, so a check of these two alone
    // would return false and keep AAAA.
    EXPECT_TRUE(maybe_reload_my_rules());
    EXPECT_EQ(judge("Greco", 500).model, "BBBB");

    QFile::remove(my_rules_path());
    // A removed file is a change as well: the user rule goes and the built-in Greco rule takes
    // over.
    EXPECT_TRUE(maybe_reload_my_rules());
    EXPECT_EQ(judge("Greco", 500).model, "Greco (国産ビンテージ)");
    EXPECT_FALSE(myrules_sig(my_rules_path()));
}

TEST(PriceRules, rules_guide_stops_at_the_first_matching_rule) {
    test::TempEnv env;
    reset_rules_for_tests();
    write_rules(R"([{"re": "Tokai", "model": "no ceiling", "ceiling": 0, "sell": 9000}])");
    load_my_rules();
    EXPECT_FALSE(rules_guide("Tokai Love Rock"));  // the built-in Tokai rule is not tried
    EXPECT_FALSE(rules_guide(""));
    EXPECT_FALSE(rules_guide("木製 椅子"));
    auto g = rules_guide("YAMAHA SG2000");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ceiling, 130000);
    EXPECT_EQ(g->sell, 200000);
    EXPECT_EQ(g->src, "rules");
}

// An amount of zero or below gives the neutral grey hint with the ceiling. An amount equal to the
// ceiling is still within it, with ¥0 left. Above it the excess is shown, 35000 - 30000 = 5000,
// and the margin is sell minus amount, which may go negative: 50000 - 60000 = -10000. The scout
// guide has its own wording and shows no margin.
TEST(PriceRules, budget_hints) {
    const Guide rules{30000, 50000, "X", "rules"};
    const Guide scout{30000, 0, "X", "scout"};
    struct Case {
        int64_t amount;
        const Guide* guide;
        const char* text;
        const char* colour;  // "" = none
    } cases[] = {
        {0, &rules, "📊 相場表の上限は ¥30,000 です", "#777777"},
        {35000, &rules, "⚠ 相場表の上限を ¥5,000 オーバー（¥30,000）／想定売値 ¥50,000 ＝ 利幅 ¥15,000",
         "#C0272D"},
        {25000, &rules,
         "🟢 相場表の上限内（あと ¥5,000 まで出せます）／想定売値 ¥50,000 ＝ "
         "利幅 "
         "¥25,000",
         "#15803D"},
        {30000, &rules,
         "🟢 相場表の上限内（あと ¥0 まで出せます）／想定売値 ¥50,000 ＝ 利幅 "
         "¥20,000",
         "#15803D"},
        {60000, &rules, "⚠ 相場表の上限を ¥30,000 オーバー（¥30,000）／想定売値 ¥50,000 ＝ 利幅 ¥-10,000",
         "#C0272D"},
        {-1, &scout, "🔭 仕入れ上限の目安は ¥30,000 です", "#777777"},
        {31000, &scout, "⚠ 目安を ¥1,000 オーバー（仕入れ上限の目安 ¥30,000）", "#C0272D"},
        {1000, &scout, "🟢 目安内（あと ¥29,000 まで出せます）", "#15803D"},
    };
    for (const auto& c : cases) {
        Hint h = budget_guide_hint(c.amount, *c.guide);
        EXPECT_EQ(h.text, QString::fromUtf8(c.text)) << c.amount;
        EXPECT_EQ(h.colour.value_or(""), QString::fromUtf8(c.colour)) << c.amount;
    }
    // Without a ceiling there is nothing to compare with, so the hint has neither text nor colour,
    // even though a selling price is known.
    Hint none = budget_guide_hint(10000, Guide{0, 50000, "X", "rules"});
    EXPECT_TRUE(none.text.isEmpty());
    EXPECT_FALSE(none.colour);
    Guide from_file = guide_from_json(Json{{"ceiling", "abc"}, {"sell", 5000}});
    // Text that is not a number reads as 0, and the other field is kept.
    EXPECT_EQ(from_file.ceiling, 0);
    EXPECT_EQ(from_file.sell, 5000);
}
