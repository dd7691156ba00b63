// The item page reader against the practice site's item pages in every state: running,
// extended, ended, a store with tax, a masked seller. What the site recorded (the auction's
// own state, the requests' headers) is the reference, not what the reader says about itself.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/paths.h"
#include "site/item_images.h"
#include "site/item_page.h"
#include "site/request_gate.h"
#include "support/sim_process.h"
#include "support/test_env.h"

using namespace tamarisk;
using test::SimJson;
using test::SimProcess;

namespace {

// A missing key gives an empty string, so a field the site did not record compares as empty text.
QString q(const SimJson& j, const char* key) {
    return QString::fromStdString(j.value(key, std::string()));
}

// The process is pointed at the practice site before the gate is reset, and the environment,
// declared first, outlives the site process.
struct Sim {
    test::TempEnv env;
    SimProcess sim;
    Sim() {
        EXPECT_TRUE(sim.ok()) << sim.error().toStdString();
        sim.use_in_this_process();
        RequestGateOptions no_spacing;  // spacing has its own tests; here it would only slow
        no_spacing.min_interval = 0.0;
        reset_yahoo_gate_for_tests(no_spacing);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A refused
    // creation gives an empty id, which callers with an ASSERT on the id stop at.
    std::string create(const SimJson& fields) {
        SimJson a = sim.create_auction(fields);
        EXPECT_FALSE(a.contains("error")) << a.dump();
        return a.value("id", std::string());
    }
};

}  // namespace

// Creates one auction per state, takes the site's own record of it, then reads the page with both
// readers and compares each with that record.
TEST(SimItemPage, reads_every_item_page_state) {
    Sim s;
    // The figures fit together: 6658 good minus 38 bad is the summary of 6620, and 6658 of 6696
    // ratings is 99.4%.
    SimJson seller{{"id", "guitar_yard"},    {"display_name", "guitar_yard"},
                   {"good_rating", "99.4%"}, {"summary", 6620},
                   {"good", 6658},           {"bad", 38}};
    // The ended auction closed 300 s ago and its bid is 900 s old, so the bid was placed while the
    // auction was still running. The three stores share one start price and differ in how the page
    // displays tax.
    struct Case {
        const char* name;
        SimJson fields;
        bool ended;
    } cases[] = {
        {"running",
         {{"title", "YAMAHA SG2000 ケース付"},
          {"seller", seller},
          {"start_price", 50000},
          {"ends_in_s", 3600},
          {"bids", SimJson::array({{{"bidder", "rival_a"}, {"max", 80000}}})}},
         false},
        {"ended",
         {{"title", "Greco EG-500"},
          {"seller", seller},
          {"start_price", 1200},
          {"bids", SimJson::array({{{"bidder", "rival_a"}, {"max", 3000}, {"ago_s", 900}}})},
          {"ends_in_s", -300}},
         true},
        {"store with tax",
         {{"title", "Fernandes ZO-3 新品"},
          {"seller", {{"id", "shop"}, {"is_store", true}}},
          {"start_price", 36540},
          {"ends_in_s", 7200},
          {"tax_display", "store_incl"}},
         false},
        {"store, tax amount shown",
         {{"title", "ZO-3 税額表示"},
          {"seller", {{"id", "shop"}, {"is_store", true}}},
          {"start_price", 36540},
          {"ends_in_s", 7200},
          {"tax_display", "store_taxamount"}},
         false},
        {"store, price without tax shown",
         {{"title", "ZO-3 税別表示"},
          {"seller", {{"id", "shop"}, {"is_store", true}}},
          {"start_price", 36540},
          {"ends_in_s", 7200},
          {"tax_display", "store_excl"}},
         false},
        {"masked seller",
         {{"title", "Burny MG-145S"},
          {"seller", seller},
          {"start_price", 90000},
          {"ends_in_s", 5400},
          {"page", {{"seller_masked", true}}}},
         false},
    };
    for (const auto& c : cases) {
        std::string aid = s.create(c.fields);
        // Without an id the reads below would ask for no auction at all, so the test stops here.
        ASSERT_FALSE(aid.empty()) << c.name;
        SimJson truth = s.sim.auction(aid);
        ItemDetail d = fetch_detail(QString::fromStdString(aid), true);
        EndBids e = fetch_endbids(QString::fromStdString(aid));
        // A failed read leaves nothing worth comparing, so the error text is shown and the test
        // ends.
        ASSERT_FALSE(d.err.failed()) << c.name << ": " << d.err.error.toStdString();
        ASSERT_FALSE(e.err.failed()) << c.name << ": " << e.err.error.toStdString();

        EXPECT_EQ(d.title, q(truth, "title")) << c.name;
        EXPECT_EQ(d.end_iso, q(truth, "end")) << c.name;  // not the site-wide campaign's end
        EXPECT_EQ(e.end_iso, q(truth, "end")) << c.name;
        EXPECT_EQ(d.bids, truth["bid_count"].get<int64_t>()) << c.name;
        // The reference includes tax in each case, also for the store whose page shows the price
        // without it, so the reader must not take the first displayed figure as it stands.
        EXPECT_EQ(d.price, truth["taxin_price"].get<int64_t>()) << c.name;  // what the buyer pays
        EXPECT_EQ(e.price, truth["taxin_price"].get<int64_t>()) << c.name;
        // Has to stop the test on a mismatch, because images[0] is used right below.
        ASSERT_EQ(d.images.size(), 3) << c.name;
        if (c.ended) {  // the site's image server over https, once is enough
            auto thumb = fetch_thumb(d.images[0]);
            ASSERT_TRUE(thumb) << d.images[0].toStdString();
            // The longer side is what counts, so portrait and landscape photos both fit the limit.
            EXPECT_LE(std::max(thumb->width(), thumb->height()), THUMB);
        }
        // Checks the setup: the site itself must agree that the auction is in the state the case
        // names.
        EXPECT_EQ(truth["ended"].get<bool>(), c.ended) << c.name;
        // The store sellers were created without rating figures, so there is nothing to compare
        // for them. The masked seller is included: the rating must be found although the name is
        // hidden.
        if (!q(truth["seller"], "id").startsWith("shop")) {
            ASSERT_TRUE(e.seller) << c.name;
            EXPECT_DOUBLE_EQ(e.seller->pct, 99.4) << c.name;
            EXPECT_EQ(e.seller->count, 6620) << c.name;
            EXPECT_EQ(e.seller->good, 6658) << c.name;
            EXPECT_EQ(e.seller->bad, 38) << c.name;
        }
    }
    // The site saw the browser UA, "ja" and no cookie on every read.
    SimJson v = s.sim.violations();
    EXPECT_TRUE(v.is_array() && v.empty()) << v.dump();
}

// The bid comes with about 60 s left, inside the 300 s window, so the site moves the end 300 s on.
// The reader must return the moved end.
TEST(SimItemPage, extended_auction_gives_the_new_end) {
    Sim s;
    std::string aid = s.create({{"title", "Killer KG-PRIME"},
                                {"start_price", 100000},
                                {"ends_in_s", 60},
                                {"auto_ext", true},
                                {"ext_window_s", 300},
                                {"ext_by_s", 300}});
    ASSERT_FALSE(aid.empty());
    // The bid has to come before the record is taken, or truth would still hold the old end.
    s.sim.bid(aid, "rival_a", 150000);
    SimJson truth = s.sim.auction(aid);
    // Makes sure an extension took place; without one the two ends would be equal and the
    // comparison below would say nothing about the reader.
    ASSERT_FALSE(truth["extensions"].empty()) << truth.dump();
    EndBids e = fetch_endbids(QString::fromStdString(aid), true);
    EXPECT_EQ(e.end_iso, q(truth, "end"));
    EXPECT_NE(e.end_iso, q(truth, "original_end"));
    EXPECT_EQ(e.bids, 1);
}

// The masked seller's item page data names no seller; the rating still comes from the page.
TEST(SimItemPage, masked_seller_in_page_data) {
    Sim s;
    std::string aid =
        s.create({{"title", "Burny MG-145S"},
                  {"start_price", 90000},
                  {"ends_in_s", 5400},
                  {"seller", {{"id", "yard"}, {"display_name", "yard"}, {"good_rating", "98.0%"}}},
                  {"page", {{"seller_masked", true}}}});
    // Fetches the page directly, because both parsers below need the same raw HTML and the readers
    // return just their results.
    HttpRequest req;
    req.url = s.sim.item_url(QString::fromStdString(aid));
    req.headers = {{"Accept-Language", "ja"}};
    QString html = http_request(req).text();
    auto items = parse_next_data(html);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].id, QString::fromStdString(aid));
    EXPECT_EQ(items[0].seller, "");  // "*****" and no rating in the item object
    // Works on the whole page and not on the item object, which is why it still finds the 98.0%
    // given at creation.
    auto rating = parse_seller_rating(html);
    ASSERT_TRUE(rating);
    EXPECT_DOUBLE_EQ(rating->pct, 98.0);
}

// Each mode must start the cool-down and leave the end empty. page200 answers with a success
// status, so the block can be told from the page's text alone.
TEST(SimItemPage, block_from_the_site_stops_the_reads) {
    Sim s;
    std::string aid = s.create({{"title", "YAMAHA SG-7"}, {"ends_in_s", 3600}});
    for (const char* mode : {"403", "429", "503", "page200"}) {
        s.sim.block(mode, "direct");
        // A fresh gate for each mode; the cool-down started by the previous one must not carry
        // over.
        reset_yahoo_gate_for_tests();
        EndBids e = fetch_endbids(QString::fromStdString(aid));
        EXPECT_TRUE(yahoo_cooling()) << mode;
        EXPECT_TRUE(e.end_iso.isEmpty()) << mode;
        // The block is lifted and the stored cool-down deleted before the next round. A new gate
        // reads that file at its start, so a leftover would have it refuse the read, and the next
        // mode would pass without having been tried.
        s.sim.unblock();
        std::remove(shared_path(YAHOO_COOLDOWN_FILE).toLocal8Bit().constData());
    }
}
