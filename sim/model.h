#pragma once
// The auction model of the practice site: increments, second-price proxy bidding, automatic
// extension and the end. Pure data and functions, so the rules can be tested as a table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util.h"

namespace sim {

struct Bidder {
    std::string name;
    int64_t max = 0;     // the latest (highest) amount this bidder accepted to pay
    int64_t set_ms = 0;  // site time when that maximum was reached; earlier wins ties
    int64_t seq = 0;
};

struct Seller {
    std::string id = "guitar_shop";
    std::string display_name = "guitar_shop";
    std::string good_rating = "99.4%";
    int64_t summary = 6620;
    int64_t good = 6658;
    int64_t bad = 38;
    bool is_store = false;
};

struct Restrictions {
    std::vector<std::string> blacklist;  // account ids the seller refuses
    int64_t min_rating = 0;      // 入札者評価制限: buyers below this rating are refused (0 = none)
    bool verified_only = false;  // 入札者認証制限
};

struct Extension {
    int64_t at_ms = 0;
    int64_t end_before_ms = 0;
    int64_t end_after_ms = 0;
};

// A competitor that bids from the server side.
struct Bot {
    std::string policy = "proxy";  // proxy | counter_snipe | war | late_raise
    std::string bidder = "rival_g";
    int64_t max = 0;
    int64_t at_ms = -1;       // absolute site time, or
    int64_t t_minus_s = -1;   // seconds before the (current) end
    int64_t react_ms = 1500;  // war: delay before answering a higher bid
    bool done = false;
    int64_t due_ms = 0;  // war: when the next answer is due (0 = nothing pending)
};

struct Auction {
    std::string id;
    std::string title;
    std::string description;
    std::string category = "2084019019";
    Seller seller;
    // private_0 | private_plain | store_incl | store_taxamount | store_excl | store_nd_only
    std::string tax_display = "private_0";
    int64_t start_price = 1000;
    int64_t reserve_price = 0;
    int64_t buy_now = 0;
    int64_t shipping = 0;
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    int64_t original_end_ms = 0;
    bool auto_ext = true;
    std::string ext_render = "table";  // table | body | nd | none
    std::string ext_mode = "normal";   // normal | from_bid | never
    int64_t ext_window_s = 300;
    int64_t ext_by_s = 300;
    int64_t ext_visible_delay_s = 0;  // direct readers see a new end only this long after it was set
    std::vector<Extension> extensions;
    Restrictions restrictions;
    std::string refusal = "banner";  // banner | on_open | on_submit | silent
    bool silent_ignore = false;      // fault: answer "accepted" and record nothing
    bool strict_grid = false;        // refuse amounts that are not minimum + k * increment
    int64_t commit_delay_ms = 0;     // an accepted bid shows on the page only after this delay
    int images = 3;
    Json page = Json::object();        // page-variant knobs of the item page
    std::string qanda_state;           // "" = follow the model; ok | login | blocked | ended | unknown
    int64_t early_end_ms = 0;          // the seller ended it early at this time (0 = no)
    bool early_end_moves_end = false;  // nd endTime set to the early end (else it stays in the future)
    std::vector<Bot> bots;

    // Bidding state
    std::vector<Bidder> bidders;
    int64_t bid_count = 0;
    int64_t price = 0;
    std::string top;
    int64_t next_seq = 1;
    int64_t version = 1;  // bumped on every change the pages show

    // With commit_delay_ms a bid is taken at once, in the order bids arrive, but the item page
    // goes on showing the auction as it was before it until shown_until_real_ms.
    std::shared_ptr<const Auction> shown_before;
    int64_t shown_until_real_ms = 0;
};

// The site's minimum raise at a price.
int64_t bid_increment(int64_t price);
// Start price with no bids, else price + increment(price).
int64_t next_minimum(const Auction& a);
// Recomputes price and top from the bidders (second-price proxy).
void recompute_price(Auction& a);
bool is_ended(const Auction& a, int64_t now_ms);
// The end the pages show: early-end and delayed-extension knobs applied.
int64_t shown_end_ms(const Auction& a, int64_t now_ms, bool direct_reader);
// Price including tax for stores (floor of 110 %), the price itself otherwise.
int64_t taxin_price(const Auction& a, int64_t price);
bool is_store(const Auction& a);

struct BidOutcome {
    bool accepted = false;
    std::string reason;  // "" when accepted; ended | below_minimum | off_grid
    int64_t min_before = 0;
    int64_t price_before = 0;
    int64_t price_after = 0;
    std::string top_before;
    std::string top_after;
    int64_t end_before = 0;
    int64_t end_after = 0;
    bool extended = false;
};

// Places a maximum for a bidder at site time now_ms. Refused bids change nothing.
BidOutcome place_bid(Auction& a, const std::string& bidder, int64_t amount, int64_t now_ms);

// Clears bids and gives the auction a new running period (same id).
void relist(Auction& a, int64_t now_ms, int64_t duration_ms);

}  // namespace sim
