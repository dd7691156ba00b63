/*
 * Keeps the bidding state of one auction: each bidder holds a single maximum, and the price and
 * leader are derived from those maxima. place_bid is the centre: it checks the end and the
 * minimum, records the maximum, calls recompute_price and then decides on an extension. Code that
 * changes the bidders or start_price must call recompute_price afterwards, because price and top
 * are stored results. Times are in milliseconds, and the caller passes in the clock.
 */
#include "model.h"

#include <algorithm>

namespace sim {

namespace {

struct Band {
    int64_t below;
    int64_t step;
};

// The site's raise table: the minimum step grows with the price.
constexpr Band INCREMENTS[] = {
    {1000, 10}, {5000, 100}, {10000, 250}, {50000, 500}, {INT64_MAX, 1000},
};

}  // namespace

int64_t bid_increment(int64_t price) {
    // The bounds are exclusive and ascending, so the first match wins: 999 gives 10, but 1000
    // already gives 100.
    for (const auto& b : INCREMENTS)
        if (price < b.below) return b.step;
    return 1000;
}

int64_t next_minimum(const Auction& a) {
    if (a.bidders.empty()) return a.start_price;
    return a.price + bid_increment(a.price);
}

void recompute_price(Auction& a) {
    if (a.bidders.empty()) {
        a.price = a.start_price;
        a.top.clear();
        return;
    }
    // Higher maximum first, then the earlier time, then the lower sequence number, so bids set in
    // the same millisecond still have a fixed order.
    std::stable_sort(a.bidders.begin(), a.bidders.end(), [](const Bidder& x, const Bidder& y) {
        if (x.max != y.max) return x.max > y.max;
        if (x.set_ms != y.set_ms) return x.set_ms < y.set_ms;
        return x.seq < y.seq;
    });
    const Bidder& first = a.bidders[0];
    a.top = first.name;
    if (a.bidders.size() == 1) {
        a.price = a.start_price;
        return;
    }
    const Bidder& second = a.bidders[1];
    // The leader pays one step above the runner-up, capped at the leader's own maximum: 3000
    // against 2000 gives 2100, and 3000 against 3000 gives 3000.
    int64_t p = std::min(first.max, second.max + bid_increment(second.max));
    a.price = std::max(p, a.start_price);
}

bool is_ended(const Auction& a, int64_t now_ms) {
    if (a.early_end_ms > 0 && now_ms >= a.early_end_ms) return true;
    return now_ms >= a.end_ms;
}

int64_t shown_end_ms(const Auction& a, int64_t now_ms, bool direct_reader) {
    if (a.early_end_ms > 0 && now_ms >= a.early_end_ms && a.early_end_moves_end) return a.early_end_ms;
    if (direct_reader && a.ext_visible_delay_s > 0 && !a.extensions.empty()) {
        // The newest extension is hidden from direct readers for a while, as a slow site
        // whose cached pages lag behind would do.
        const Extension& last = a.extensions.back();
        if (now_ms < last.at_ms + a.ext_visible_delay_s * 1000) return last.end_before_ms;
    }
    return a.end_ms;
}

bool is_store(const Auction& a) {
    return a.seller.is_store || starts_with(a.tax_display, "store");
}

int64_t taxin_price(const Auction& a, int64_t price) {
    return is_store(a) ? price * 11 / 10 : price;
}

BidOutcome place_bid(Auction& a, const std::string& bidder, int64_t amount, int64_t now_ms) {
    BidOutcome o;
    o.min_before = next_minimum(a);
    o.price_before = a.bidders.empty() ? a.start_price : a.price;
    o.top_before = a.top;
    o.end_before = a.end_ms;
    o.price_after = o.price_before;
    o.top_after = a.top;
    o.end_after = a.end_ms;
    if (is_ended(a, now_ms)) {
        o.reason = "ended";
        return o;
    }
    if (amount < o.min_before) {
        o.reason = "below_minimum";
        return o;
    }
    // The step is the one at the minimum: with a minimum of 1100 it is 100, so 1200 passes and
    // 1250 is refused.
    if (a.strict_grid && (amount - o.min_before) % bid_increment(o.min_before) != 0) {
        o.reason = "off_grid";
        return o;
    }
    auto it =
        std::find_if(a.bidders.begin(), a.bidders.end(), [&](const Bidder& b) { return b.name == bidder; });
    // A known bidder's equal or lower amount is still accepted and counted, but it leaves the
    // maximum and its time alone, so their place in a tie is kept.
    if (it == a.bidders.end()) {
        a.bidders.push_back({bidder, amount, now_ms, a.next_seq++});
    } else if (amount > it->max) {
        it->max = amount;
        it->set_ms = now_ms;
        it->seq = a.next_seq++;
    }
    ++a.bid_count;
    recompute_price(a);
    o.accepted = true;
    o.price_after = a.price;
    o.top_after = a.top;
    bool changed = o.price_after != o.price_before || o.top_after != o.top_before;
    // A lone bidder raising their own maximum moves neither price nor leader, so the end stays.
    if (a.auto_ext && a.ext_mode != "never" && changed && a.end_ms - now_ms <= a.ext_window_s * 1000) {
        // With 100 s left and ext_by_s at 300, from_bid moves the end by 200 s, the other mode by
        // 300 s.
        int64_t new_end = a.ext_mode == "from_bid" ? std::max(a.end_ms, now_ms + a.ext_by_s * 1000)
                                                   : a.end_ms + a.ext_by_s * 1000;
        if (new_end != a.end_ms) {
            a.extensions.push_back({now_ms, a.end_ms, new_end});
            a.end_ms = new_end;
            o.extended = true;
        }
    }
    o.end_after = a.end_ms;
    ++a.version;
    return o;
}

void relist(Auction& a, int64_t now_ms, int64_t duration_ms) {
    a.bidders.clear();
    a.bid_count = 0;
    a.top.clear();
    a.price = a.start_price;
    a.extensions.clear();
    a.early_end_ms = 0;
    a.start_ms = now_ms;
    a.end_ms = now_ms + std::max<int64_t>(duration_ms, 3600 * 1000);
    a.original_end_ms = a.end_ms;
    for (auto& b : a.bots) {
        b.done = false;
        b.due_ms = 0;
    }
    ++a.version;
}

}  // namespace sim
