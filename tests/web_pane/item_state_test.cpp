// The reading rules of an item page, the money rules of a burst and the question-check verdicts.
#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include "core/clock.h"
#include "support/test_env.h"
#include "web_pane/bid_rules.h"
#include "web_pane/item_state.h"
#include "web_pane/jobs.h"
#include "web_pane/protocol/pane_files.h"
#include "web_pane/qcheck.h"

using namespace tamarisk;
using namespace tamarisk::pane;

namespace {
// 2025-08-04T22:00:00+09:00
constexpr double END_E = 1754312400.0;
// Same instant as END_E, 13:00 UTC. Change the two together: the tests put this text in the page
// and measure the clock against the number.
const QString END = "2025-08-04T22:00:00+09:00";
// inner is a bare list of members without braces of its own; the four objects opened here are
// closed by the four braces at the end.
QString nd_with(const QString& inner) {
    return R"({"props":{"pageProps":{"item":{)" + inner + "}}}}";
}
}  // namespace

// Page data is tried before the visible text: the string 12100 beats the plain price 11000, while
// a price without quantity beside it gives way to the 9,500円 in the body. Digits too large for
// int64_t leave the price at 0, the value for not read.
TEST(ItemState, reads_price_tax_end_and_seller_from_page_data_and_text) {
    struct Case {
        const char* name;
        QString nd, body;
        int64_t price;
        // "別" is tax on top, "込" tax included, "0" no tax and "" not known. A separate tax amount
        // above zero reads as "別"; without any wording, isStore decides between "込" and "0".
        QString tax;
    } cases[] = {
        {"taxin as string wins over price", nd_with(R"("price":11000,"quantity":1,"taxinPrice":"12100")"), "",
         12100, ""},
        {"price next to quantity", nd_with(R"("price":11000,"quantity":1)"), "", 11000, ""},
        {"price not next to quantity is skipped", nd_with(R"("price":11000,"bids":3)"), "現在 9,500円", 9500,
         ""},
        {"tax amount", "", "現在 11,000円（税 1,000円）", 11000, "別"},
        {"no tax", "", "現在 11,000円（税 0円）", 11000, "0"},
        {"tax included", "", "現在価格 11,000円（税込）", 11000, "込"},
        {"before tax", "", "現在 36,540円(税別)", 36540, "別"},
        {"store from page data", nd_with(R"("isStore":true)"), "現在 40,194円", 40194, "込"},
        {"private from page data", nd_with(R"("isStore":false)"), "現在 40,194円", 40194, "0"},
        {"absurd digits are not a price", "", "現在 99999999999999999999999円", 0, ""},
    };
    for (const Case& c : cases) {
        // An hour before the end and with a bid button, so each case is a running auction.
        ItemState st = parse_state({c.nd, c.body, "", true}, END_E - 3600);
        EXPECT_EQ(st.price, c.price) << c.name;
        EXPECT_EQ(st.tax, c.tax) << c.name;
    }

    // The item's own start/end pair wins; a campaign's end time is skipped.
    QString nd =
        R"({"siteCampaign":{"campaignName":"夏","endTime":"2025-12-31T23:59:59+09:00"},"item":{"seller":{"displayName":" guitar_shop ","isStore":false},"startTime":"2025-08-01T20:00:00+09:00","endTime":")" +
        END + R"("}})";
    ItemState st = parse_state({nd, "", "", true}, END_E - 3600);
    EXPECT_EQ(st.end, END);
    // The page data has a blank on each side of the name, so this also checks the trimming.
    EXPECT_EQ(st.seller, "guitar_shop");
    // Without the pair: the first end time that has no campaign key in the 150 characters before it.
    const QString pad(160, QChar('x'));
    // Three end times in a row. The first is the campaign's own, the second stands well within 150
    // characters of the siteCampaign key, and the 160 characters of padding carry the third out of
    // its reach.
    QString unpaired =
        R"({"siteCampaign":{"endTime":"2025-12-31T23:59:59+09:00"},"item":{"endTime":"2025-01-01T00:00:00Z","title":")" +
        pad + R"(","endTime":"2025-08-04T21:00:00Z"}})";
    EXPECT_EQ(parse_state({unpaired, "", "", true}, 0).end, "2025-08-04T21:00:00Z");
    // A name made up of asterisks is a masked seller and counts as not read.
    EXPECT_EQ(parse_state({R"({"seller":{"displayName":"*****"}})", "", "", true}, 0).seller, "");
}

// The page data a hostile page hands the pane: ten thousand levels deep, or ten megabytes of
// words that look like facts. The item's own facts are read, nothing is taken from the rest.
TEST(ItemState, page_data_ten_thousand_deep_or_ten_megabytes_is_read_for_the_item_only) {
    // No quantity stands next to this price, so by the rule tested above it is skipped and the
    // expected 8000 comes from the body text.
    const QString item = R"("price":8000,"endTime":")" + END + R"(","seller":{"displayName":"shop"})";
    // The brackets balance, so this is well-formed JSON; a reader that recursed once per level
    // could exhaust its stack on it.
    RawState deep{QString(10000, '[') + nd_with(item) + QString(10000, ']'), "現在 8,000円", ""};
    ItemState d = parse_state(deep, END_E - 600);
    EXPECT_EQ(d.price, 8000);
    EXPECT_EQ(d.end, END);
    EXPECT_FALSE(d.ended);

    QString filler;
    // Each repeat is 51 characters and leaves two objects and an array open, so about 205,000
    // repeats also make the text deeply nested and never complete.
    while (filler.size() < 10 * 1024 * 1024)
        filler += QStringLiteral(R"({"isStore":true,"bidExtension":true,"seller":{"x":[)");
    RawState huge{filler, "現在 8,000円", ""};
    ItemState h = parse_state(huge, END_E - 600);
    EXPECT_EQ(h.price, 8000);
    // The filler holds no endTime, and its seller objects have no displayName, so both facts must
    // stay empty instead of being guessed.
    EXPECT_EQ(h.end, "");
    EXPECT_EQ(h.seller, "");
    EXPECT_FALSE(h.won.has_value());
}

// Ended needs the closing words, no bid button and a clock that agrees with the end time. Closing
// words alone fail in two cases: beside a bid button, and with 600 seconds still to run.
TEST(ItemState, ended_won_and_highest_follow_the_page_and_the_end_guard) {
    const QString nd = nd_with(R"("startTime":"2025-08-01T20:00:00+09:00","endTime":")" + END + "\"");
    struct Case {
        const char* name;
        QString body;
        bool bidbtn;
        double now;
        bool ended;
        // Three answers: true, false, or no value when the page gives no verdict. Being shown as
        // highest bidder on an ended page sets highest but leaves this without a value.
        std::optional<bool> won;
        bool highest;
    } cases[] = {
        {"won", "このオークションは終了しました おめでとうございます!! あなたが落札しました", false,
         END_E + 10, true, true, false},
        {"lost", "このオークションは終了しました あなたは落札できませんでした", false, END_E + 10, true,
         false, false},
        // A masked winner is what a logged-out pane sees of the user's own win: no verdict.
        {"ended, masked winner", "このオークションは終了しました 落札者：g***", false, END_E + 10, true,
         std::nullopt, false},
        {"ended, nobody bid", "このオークションは終了しました 入札はありませんでした", false, END_E + 10,
         true, false, false},
        {"ended, highest only", "このオークションは終了しました あなたが最高額入札者です", false, END_E + 10,
         true, std::nullopt, true},
        {"ended text with a bid button", "前回出品時は終了しました", true, END_E + 10, false, std::nullopt,
         false},
        {"early end 10 minutes ahead", "落札されました", false, END_E - 600, false, std::nullopt, false},
        {"variant wording", "入札受付は終了しました", false, END_E + 10, true, std::nullopt, false},
        {"running and highest", "現在 あなたが最高額入札者", true, END_E - 600, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        ItemState st = parse_state({nd, c.body, "", c.bidbtn}, c.now);
        EXPECT_EQ(st.ended, c.ended) << c.name;
        EXPECT_EQ(st.won, c.won) << c.name;
        EXPECT_EQ(st.highest, c.highest) << c.name;
    }
    EXPECT_TRUE(parse_state({"", "この出品者はあなたの入札を許可していません", "", true}, 0).rejected);
}

TEST(ItemState, end_guard_uses_the_corrected_clock) {
    // The computer clock is 5 minutes slow; the stored offset corrects it, so an ended page
    // is read as ended.
    test::TempEnv env;
    // Reads END_E - 270; the stored 300 seconds bring it to END_E + 30, which is past the end.
    struct Slow : TimeSource {
        double wall() const override { return END_E + 30 - 300; }
        double mono() const override { return 1000; }
    } slow;
    set_time_source(&slow);
    // The record must be on disk before load_stored_offset is called; the reset first drops clock
    // state held from before.
    write_record(env.base() + "/Tamarisk/clock.json", QString(R"({"offset":300.0})"));
    synced_clock().reset_for_tests();
    synced_clock().load_stored_offset();
    const QString nd = nd_with(R"("startTime":"2025-08-01T20:00:00+09:00","endTime":")" + END + "\"");
    ItemState st = parse_state({nd, "このオークションは終了しました", "", false}, now_synced_e());
    EXPECT_TRUE(st.ended);
    // slow is a local object, so the clock must let go of it before the test returns.
    set_time_source(nullptr);
}

TEST(ItemState, automatic_extension_cell_text_and_page_data) {
    // The arguments are the table cell, the body text and the page data. Here the cell says yes
    // and the page data no, and the cell wins.
    EXPECT_EQ(_parse_auto_ext("あり", "", R"("isAutomaticExtension":false)"), std::optional<bool>(true));
    EXPECT_EQ(_parse_auto_ext(" な し", "", ""), std::optional<bool>(false));
    EXPECT_EQ(_parse_auto_ext("", "自動延長：あり", ""), std::optional<bool>(true));
    EXPECT_EQ(_parse_auto_ext("", "", R"("isAutomaticExtension":false)"), std::optional<bool>(false));
    EXPECT_EQ(_parse_auto_ext("", "", R"("bidExtension":true)"), std::optional<bool>(true));
    // 延長なし without the 自動延長 label in front is no statement about automatic extension, so the
    // answer stays open.
    EXPECT_EQ(_parse_auto_ext("", "延長なし", ""), std::nullopt);
}

TEST(ItemState, only_facts_that_were_read_reach_the_result) {
    Json res = Json::object();
    res["price"] = 12000;
    res["end"] = END.toStdString();
    res["tax"] = "込";
    // A default ItemState has read nothing: the earlier price, end and tax survive, the result is
    // marked stale, and won is written as null.
    _update_readable(res, ItemState{});
    EXPECT_EQ(jint(res, "price"), 12000);
    EXPECT_EQ(jstr(res, "end"), END);
    EXPECT_EQ(jstr(res, "tax"), "込");
    EXPECT_TRUE(jbool(res, "stale"));
    EXPECT_TRUE(res["won"].is_null());
    ItemState st;
    st.price = 12500;
    // One fresh price is enough to replace the old one and remove the stale mark.
    _update_readable(res, st);
    EXPECT_EQ(jint(res, "price"), 12500);
    EXPECT_FALSE(jhas(res, "stale"));
}

TEST(BidRules, increments_and_budget_after_tax) {
    struct {
        int64_t price, step;
    } steps[] = {{0, 10},     {999, 10},    {1000, 100},  {4999, 100},  {5000, 250},
                 {9999, 250}, {10000, 500}, {49999, 500}, {50000, 1000}};
    // The prices sit on both sides of each threshold: 999 still steps by 10, 1000 already by 100.
    for (auto s : steps) EXPECT_EQ(_bid_step(s.price), s.step) << s.price;
    // 26666 / 1.1 is 24241.8, rounded down because a bid of 24242 would cost 26666.2 with tax. "込"
    // is divided the same way; "0" and an unread tax leave the budget whole.
    EXPECT_EQ(_effective_budget(26666, "別"), 24241);
    EXPECT_EQ(_effective_budget(30000, "込"), 27272);
    EXPECT_EQ(_effective_budget(26666, "0"), 26666);
    EXPECT_EQ(_effective_budget(26666, ""), 26666);
}

TEST(BidRules, the_item_page_is_recognised_by_its_exact_id) {
    EXPECT_TRUE(url_shows_item("http://page.example/jp/auction/x1000000001", "x1000000001"));
    EXPECT_TRUE(url_shows_item("http://page.example/jp/auction/x1000000001?x=1", "x1000000001"));
    // The wanted id is a prefix of this longer one, so a plain substring search would wrongly
    // accept the page.
    EXPECT_FALSE(url_shows_item("http://page.example/jp/auction/x10000000011", "x1000000001"));
    EXPECT_FALSE(url_shows_item("http://page.example/jp/auction/x1000000002", "x1000000001"));
    EXPECT_FALSE(url_shows_item("about:blank", "x1000000001"));
}

// The order matters where texts overlap: ta of 1 gives ok even though the body mentions a bidder
// restriction, and a refusal wins over the closing words when both are present.
TEST(QuestionCheck, verdicts_in_order) {
    auto reading = [](int ta, const QString& body, const QString& sec = {}) {
        Json r = Json::object();
        r["ta"] = ta;
        r["body"] = body.toStdString();
        r["sec"] = sec.toStdString();
        return r;
    };
    EXPECT_EQ(_classify_qcheck(reading(1, "入札者評価制限 あり 出品者に質問する")).first, "ok");
    EXPECT_EQ(_classify_qcheck(reading(0, "質問するには ログインしてください")).first, "login");
    auto blocked = _classify_qcheck(
        reading(0, "本文", "出品者に質問する この出品者は、あなたからの質問を受け付けていません"));
    EXPECT_EQ(blocked.first, "blocked");
    // The detail is taken from the section text, not from the body, which here is just 本文.
    EXPECT_TRUE(blocked.second.startsWith("出品者に質問する"));
    EXPECT_EQ(_classify_qcheck(reading(0, "質問できません このオークションは終了しました")).first, "blocked");
    EXPECT_EQ(_classify_qcheck(reading(0, "このオークションは終了しました")).first, "ended");
    auto unknown = _classify_qcheck(reading(0, QString(300, QChar(0x3042))));
    EXPECT_EQ(unknown.first, "unknown");
    // The detail of an unknown page is cut to 160 of its 300 characters.
    EXPECT_EQ(unknown.second.size(), 160);
}

TEST(QuestionCheck, picks_the_oldest_valid_request_and_drops_bad_ones) {
    test::TempEnv env;
    auto req = [&](const QString& name, const QString& id) {
        write_record(env.file(name), id);
        QThread::msleep(15);  // distinct modification times
    };
    req("webq_abc.req", "x123");               // not an auction id
    req("webq_bad token.req", "x1000000001");  // token with a blank
    req("webq_1723-x1000000002.req", "x1000000002");
    req("webq_1724-x1000000003.req", "x1000000003");
    auto pick = _qcheck_pick(env.data());
    // ASSERT stops the test here, since the lines below dereference pick.
    ASSERT_TRUE(pick);
    // The token is the file name without webq_ and .req; the id comes from the file's content.
    EXPECT_EQ(pick->first, "1723-x1000000002");
    EXPECT_EQ(pick->second, "x1000000002");
    // The two bad requests are older than the valid ones, yet they are deleted rather than picked,
    // and the younger valid request stays for a later pick.
    EXPECT_FALSE(QFile::exists(env.file("webq_abc.req")));
    EXPECT_FALSE(QFile::exists(env.file("webq_bad token.req")));
    EXPECT_TRUE(QFile::exists(env.file("webq_1724-x1000000003.req")));
}
