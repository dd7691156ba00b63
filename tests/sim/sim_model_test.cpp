// The practice site's auction rules as tables: raises, second-price proxy bidding, automatic
// extension, the end and refused bids.
#include <gtest/gtest.h>

#include "model.h"

namespace sim {
namespace {

constexpr int64_t T0 = 1'800'000'000'000;  // a site time in ms

Auction running(int64_t start_price, int64_t ends_in_s) {
    Auction a;
    a.id = "x1000000001";
    a.start_price = start_price;
    a.price = start_price;
    a.start_ms = T0 - 86'400'000;
    a.end_ms = a.original_end_ms = T0 + ends_in_s * 1000;
    return a;
}

TEST(SimAuction, increments_follow_the_price_bands) {
    struct Case {
        int64_t price, step;
    } cases[] = {{0, 10},     {999, 10},    {1000, 100},  {4999, 100},   {5000, 250},
                 {9999, 250}, {10000, 500}, {49999, 500}, {50000, 1000}, {3'000'000, 1000}};
    for (const auto& c : cases) EXPECT_EQ(bid_increment(c.price), c.step) << c.price;
}

TEST(SimAuction, proxy_bidding_charges_the_second_price) {
    struct Step {
        const char* bidder;
        int64_t amount;
        bool accepted;
        int64_t price_after;
        const char* top_after;
        int64_t next_min;
    };
    // Start 1000: one bidder pays the start price; a higher maximum pays second + one raise,
    // capped at its own maximum; equal maxima keep the earlier bidder on top.
    const Step steps[] = {
        {"alice", 1000, true, 1000, "alice", 1100},
        {"bob", 1050, false, 1000, "alice", 1100},    // below the next minimum
        {"bob", 5000, true, 1100, "bob", 1200},       // alice's 1000 + 100
        {"alice", 4000, true, 4100, "bob", 4200},     // outbid at once by bob's proxy
        {"alice", 5000, true, 5000, "bob", 5250},     // tie at 5000: bob was first
        {"alice", 9400, true, 5250, "alice", 5500},   // off-grid amounts are accepted
        {"alice", 20000, true, 5250, "alice", 5500},  // raising one's own maximum keeps the price
        {"carol", 14000, true, 14500, "alice", 15000},
    };
    Auction a = running(1000, 3600);
    int64_t t = T0;
    for (const auto& s : steps) {
        BidOutcome o = place_bid(a, s.bidder, s.amount, t += 1000);
        EXPECT_EQ(o.accepted, s.accepted) << s.bidder << " " << s.amount;
        EXPECT_EQ(a.price, s.price_after) << s.bidder << " " << s.amount;
        EXPECT_EQ(a.top, s.top_after) << s.bidder << " " << s.amount;
        EXPECT_EQ(next_minimum(a), s.next_min) << s.bidder << " " << s.amount;
    }
    EXPECT_EQ(a.bid_count, 7);
}

TEST(SimAuction, extension_applies_only_to_changing_bids_inside_the_window) {
    struct Case {
        const char* name;
        int64_t ends_in_s;
        std::string mode;
        bool auto_ext;
        bool same_bidder_raise;  // the top raises its own maximum: price and top unchanged
        int64_t end_shift_s;     // expected move of the end
    } cases[] = {
        {"inside window", 200, "normal", true, false, 300},
        {"outside window", 400, "normal", true, false, 0},
        {"extension off", 200, "normal", false, false, 0},
        {"top raises own max", 200, "normal", true, true, 0},
        {"from bid time", 30, "from_bid", true, false, 270},
        {"broken site never extends", 30, "never", true, false, 0},
    };
    for (const auto& c : cases) {
        Auction a = running(1000, c.ends_in_s);
        a.auto_ext = c.auto_ext;
        a.ext_mode = c.mode;
        place_bid(a, "bob", 3000, T0 - 600'000);  // far from the end: never extends
        ASSERT_EQ(a.end_ms, T0 + c.ends_in_s * 1000) << c.name;
        BidOutcome o = c.same_bidder_raise ? place_bid(a, "bob", 8000, T0) : place_bid(a, "alice", 5000, T0);
        ASSERT_TRUE(o.accepted) << c.name;
        EXPECT_EQ(a.end_ms - (T0 + c.ends_in_s * 1000), c.end_shift_s * 1000) << c.name;
        EXPECT_EQ(o.extended, c.end_shift_s != 0) << c.name;
    }
}

TEST(SimAuction, an_ended_auction_refuses_bids_and_keeps_its_state) {
    Auction a = running(1000, 10);
    a.auto_ext = false;
    place_bid(a, "alice", 2000, T0);
    EXPECT_FALSE(is_ended(a, T0 + 9999));
    EXPECT_TRUE(is_ended(a, T0 + 10000));
    BidOutcome o = place_bid(a, "bob", 9000, T0 + 10000);
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(o.reason, "ended");
    EXPECT_EQ(a.top, "alice");
    EXPECT_EQ(a.price, 1000);
    EXPECT_EQ(a.bid_count, 1);
}

TEST(SimAuction, strict_grid_refuses_amounts_between_raises) {
    Auction a = running(9000, 3600);
    a.strict_grid = true;
    place_bid(a, "bob", 9000, T0);
    EXPECT_EQ(place_bid(a, "alice", 9400, T0 + 1).reason, "off_grid");
    EXPECT_TRUE(place_bid(a, "alice", 9500, T0 + 2).accepted);
}

TEST(SimAuction, store_prices_carry_ten_percent_tax_rounded_down) {
    Auction a = running(36540, 3600);
    a.seller.is_store = true;
    EXPECT_EQ(taxin_price(a, 36540), 40194);
    a.seller.is_store = false;
    a.tax_display = "private_0";
    EXPECT_EQ(taxin_price(a, 36540), 36540);
}

TEST(SimAuction, delayed_extension_is_hidden_from_direct_readers_for_a_while) {
    Auction a = running(1000, 100);
    a.ext_visible_delay_s = 20;
    place_bid(a, "bob", 2000, T0 - 600'000);
    place_bid(a, "alice", 3000, T0 + 1000);
    ASSERT_EQ(a.extensions.size(), 1u);
    int64_t old_end = T0 + 100'000;
    EXPECT_EQ(shown_end_ms(a, T0 + 5000, true), old_end);
    EXPECT_EQ(shown_end_ms(a, T0 + 5000, false), a.end_ms);
    EXPECT_EQ(shown_end_ms(a, T0 + 22000, true), a.end_ms);
}

}  // namespace
}  // namespace sim
