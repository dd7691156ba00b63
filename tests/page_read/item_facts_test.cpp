// The rules both item-page readers share, and the differences each keeps on purpose.
#include <gtest/gtest.h>

#include "page_read/item_facts.h"

using namespace tamarisk;

namespace {

// One item page as each reader meets it: the pane gets the page data and the visible text
// apart, the HTTP reader gets the whole page.
struct Page {
    QString data, shown;
    QString whole() const {
        return "<main>" + shown + "</main><script id=\"__NEXT_DATA__\">" + data + "</script>";
    }
    int64_t http_price() const {
        const QString w = whole();
        return read_price({w, w}, HTTP_PRICE);
    }
    int64_t pane_price() const { return read_price({data, shown}, PANE_PRICE); }
    QString http_end() const { return read_end_time(whole(), HTTP_END); }
    QString pane_end() const { return read_end_time(data, PANE_END); }
};

QString item(const QString& inner) {
    return R"({"props":{"pageProps":{)" + inner + "}}}";
}

const QString CAMPAIGN = R"("campaign":{"campaignName":"夏","endTime":"2025-08-31T23:59:59+09:00"},)";

}  // namespace

TEST(PagePatterns, every_pattern_compiles_and_captures_its_value) {
    for (const PagePatternRow& row : PAGE_PATTERNS) {
        const QRegularExpression& re = page_re(row.id);
        EXPECT_TRUE(re.isValid()) << row.regex << ": " << re.errorString().toStdString();
        EXPECT_GE(re.captureCount(), 1) << row.regex;
    }
}

TEST(ItemFacts, both_readers_agree_on_ordinary_pages) {
    struct Case {
        const char* name;
        Page page;
        int64_t price;
        const char* end;
    } cases[] = {
        {"campaign end first, the item's own pair after it",
         {item(CAMPAIGN + R"("item":{"price":12000,"quantity":1,"startTime":"2025-08-01T20:00:00+09:00",)"
                          R"("endTime":"2025-08-08T22:13:00+09:00"}})"),
          "現在 12,000 円"},
         12000,
         "2025-08-08T22:13:00+09:00"},
        {"store: the tax-inclusive price",
         {item(
              R"("item":{"price":36540,"quantity":1,"taxinPrice":40194,"endTime":"2025-08-09T21:00:00+09:00"})"),
          "現在 40,194 円（税込）"},
         40194,
         "2025-08-09T21:00:00+09:00"},
        {"store marks the shown price 税別: the tax-inclusive key",
         {item(R"("item":{"price":36540,"quantity":1,"taxinPrice":"40194"})"), "現在 36,540円（税別）"},
         40194,
         ""},
        {"no pair: the campaign's end is skipped, the next one taken",
         {item(CAMPAIGN + R"("item":{"title":")" + QString(CAMPAIGN_LOOKBACK, 'x') +
               R"(","endTime":"2025-08-04T21:00:00Z"})"),
          ""},
         0,
         "2025-08-04T21:00:00Z"},
        {"only a campaign end", {item(CAMPAIGN), "現在 1,200 円"}, 1200, ""},
        {"nothing to read", {"", ""}, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.page.http_price(), c.price) << c.name;
        EXPECT_EQ(c.page.pane_price(), c.price) << c.name;
        EXPECT_EQ(c.page.http_end(), QString::fromUtf8(c.end)) << c.name;
        EXPECT_EQ(c.page.pane_end(), QString::fromUtf8(c.end)) << c.name;
    }
}

TEST(ItemFacts, each_reader_keeps_its_own_price_rule) {
    struct Case {
        const char* name;
        Page page;
        int64_t http, pane;
    } cases[] = {
        // the HTTP reader drops a number beyond its ceiling; the pane caps it at the bid ceiling
        {"beyond a billion", {"", "現在 2,000,000,000 円"}, 0, 2'000'000'000},
        {"beyond the pane's ceiling", {"", "現在 2,000,000,000,000 円"}, 0, PANE_MAX_YEN},
        // the HTTP reader trusts the visible price; the pane the item's own key
        {"shown price and key differ",
         {item(R"("item":{"price":11000,"quantity":1})"), "現在 9,500 円"},
         9500,
         11000},
        // a "price" not followed by its quantity may be another listing's: only the HTTP reader takes it
        {"a loose price key", {item(R"("related":{"price":800},"item":{"bids":3})"), ""}, 800, 0},
        // the pane reads 現在価格 and prices marked 税別; the HTTP reader reads neither as shown
        {"現在価格 marked 税別", {"", "現在価格 36,540円（税別）"}, 0, 36540},
        // the first source found decides for the HTTP reader; the pane goes on past a zero
        {"a zero tax-inclusive key",
         {item(R"("item":{"taxinPrice":"0","price":11000,"quantity":1})"), ""},
         0,
         11000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.page.http_price(), c.http) << c.name;
        EXPECT_EQ(c.page.pane_price(), c.pane) << c.name;
    }
}

TEST(ItemFacts, only_the_pane_insists_on_a_time_shaped_end) {
    struct Case {
        const char* name;
        QString data;
        const char* http;
        const char* pane;
    } cases[] = {
        {"a placeholder text", item(R"("startTime":"2025-08-01T20:00:00+09:00","endTime":"未定")"), "未定",
         ""},
        {"an unquoted value under the other spelling", item(R"("endtime":1754312400)"), "", "1754312400"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_end_time(c.data, HTTP_END), QString::fromUtf8(c.http)) << c.name;
        EXPECT_EQ(read_end_time(c.data, PANE_END), QString::fromUtf8(c.pane)) << c.name;
    }
}

TEST(ItemFacts, page_amounts_never_overflow_and_respect_the_ceiling) {
    constexpr int64_t CEILING = 100'000;
    struct Case {
        const char* digits;
        int64_t not_found, clamped;
    } cases[] = {
        {"12,000", 12000, 12000},          {"100,000", CEILING, CEILING},
        {"100,001", 0, CEILING},           {"-5", 0, 0},
        {"99999999999999999999999", 0, 0}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_amount(c.digits, CEILING, BeyondCeiling::NotFound), c.not_found) << c.digits;
        EXPECT_EQ(page_amount(c.digits, CEILING, BeyondCeiling::Clamped), c.clamped) << c.digits;
    }
}

TEST(ItemFacts, masked_seller_names_read_as_none) {
    EXPECT_EQ(seller_display_name(" guitar_shop "), "guitar_shop");
    EXPECT_EQ(seller_display_name("***"), "");
    EXPECT_EQ(seller_display_name(""), "");
}

TEST(BidButtons, the_burst_presses_a_subset_of_the_labels_that_show_bidding) {
    const QStringList shows = bid_button_labels(BidButtonUse::TakesBids);
    const QStringList opens = bid_button_labels(BidButtonUse::OpensBidForm);
    EXPECT_EQ(shows.size(), int(std::size(BID_BUTTON_LABELS)));
    EXPECT_TRUE(opens.contains("入札する"));
    EXPECT_TRUE(shows.contains("値段を上げて入札"));
    EXPECT_FALSE(opens.contains("値段を上げて入札"));
    for (const QString& l : opens) EXPECT_TRUE(shows.contains(l)) << l.toStdString();
    // Labels are compared with their blanks removed, so a label with a blank would never match.
    for (const QString& l : shows) EXPECT_FALSE(l.contains(' ')) << l.toStdString();
}

// Both readers on hostile pages: page data nested ten thousand deep around the item, and a
// page of ten megabytes whose text repeats price-like words. They read the item's facts (or
// nothing), never crash, and never take a fact from the padding.
TEST(ItemFacts, page_data_ten_thousand_deep_and_a_ten_megabyte_page) {
    const QString pair = R"("item":{"price":12000,"quantity":1,"endTime":"2025-08-08T22:13:00+09:00"})";
    const Page deep{QString(10000, '[') + "{" + pair + "}" + QString(10000, ']'), "現在 12,000 円"};
    EXPECT_EQ(deep.http_price(), 12000);
    EXPECT_EQ(deep.pane_price(), 12000);
    EXPECT_EQ(deep.http_end(), "2025-08-08T22:13:00+09:00");
    EXPECT_EQ(deep.pane_end(), "2025-08-08T22:13:00+09:00");

    const Page unclosed{QString(10000, '{') + QString(10000, '"'), QString(10000, '(')};
    EXPECT_EQ(unclosed.http_price(), 0);
    EXPECT_EQ(unclosed.pane_price(), 0);
    EXPECT_EQ(unclosed.http_end(), "");

    QString filler;
    while (filler.size() < 10 * 1024 * 1024) filler += QStringLiteral("残り 1分 入札 99件 円 現在 ");
    const Page huge{item(pair) + filler, "現在 12,000 円" + filler};
    EXPECT_EQ(huge.http_price(), 12000);
    EXPECT_EQ(huge.pane_price(), 12000);
    EXPECT_EQ(huge.pane_end(), "2025-08-08T22:13:00+09:00");
    const Page nothing{filler, filler};
    EXPECT_EQ(nothing.http_price(), 0);
    EXPECT_EQ(nothing.pane_price(), 0);
    EXPECT_EQ(nothing.http_end(), "");
}
