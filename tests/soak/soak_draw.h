/*
 * Turns a seed into randomized practice auctions and collects what went wrong when they ran. A
 * driver makes one Draw per seed and asks it for auctions; each comes back as a Drawn, with the
 * JSON that sets it up, the budget to test against and a one-line description of the choices. The
 * values come from one random engine, so the order and number of draws decide what a seed means:
 * adding, removing or moving a draw changes what follows it, and old replay seeds then name other
 * auctions. Figures writes the seed into each violation line, so that a failure can be run again.
 */
#pragma once
// The drawing of randomized auctions shared by the soak drivers (the pane alone, and the whole
// program), the seeds they run and the figures they print.
#include <QString>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/seeds.h"
#include "support/sim_process.h"

namespace tamarisk::test::soak {

struct Drawn {
    std::string aid;
    // The buyer's ceiling; it can lie below the start price, since the draw begins at 0.9 times
    // the start.
    int64_t budget = 0;
    bool store = false;
    bool move_window = false;  // the front window is sent to the decoy mid-burst
    std::string describe;
    SimJson fields;

    // For a store the ceiling is what still fits the budget once a tenth is added on top. The
    // multiplication comes first and the division truncates: 5500 gives 5000, and 1000 gives 909.
    int64_t limit() const { return store ? budget * 10 / 11 : budget; }
};

class Draw {
public:
    // Unsigned arithmetic wraps, so a negative or large seed is fine. The multiplier is odd, so
    // different seeds keep different engine seeds: 0 becomes 17, 1 becomes 2654435778.
    explicit Draw(int seed) : rng_(uint32_t(seed) * 2654435761u + 17u) {}

    double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    // Both ends are included, unlike u(), which leaves out b; a must not exceed b.
    int i(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    bool p(double chance) { return u(0, 1) < chance; }
    // Equal chance for each element, so listing a value twice doubles its weight. The vector must
    // not be empty. The reference points into the argument, and a braced list is a temporary that
    // dies with the full expression, so callers copy the value at once.
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[size_t(i(0, int(v.size()) - 1))];
    }

    Drawn auction(const std::string& aid) {
        Drawn d;
        d.aid = aid;
        std::ostringstream why;
        const int64_t start = pick<int64_t>({120, 980, 1000, 4500, 4900, 9800, 12000, 23500, 49000, 61000});
        d.store = p(0.4);
        SimJson f = {{"id", aid}, {"title", "練習用 ランダム " + aid}, {"start_price", start}};
        f["seller"] = {{"id", "seller_" + aid}, {"is_store", d.store}};
        const std::string tax = d.store ? pick<std::string>({"store_incl", "store_taxamount", "store_excl"})
                                        : pick<std::string>({"private_0", "private_plain"});
        f["tax_display"] = tax;
        why << tax << " start " << start;
        f["ends_in_s"] = i(90, 420);
        // "on" fills two of four places: half the auctions extend visibly, a quarter do not extend
        // and a quarter are "unread".
        const std::string ext = pick<std::string>({"on", "on", "off", "unread"});
        why << " ext " << ext;
        if (ext == "off") {
            f["auto_ext"] = false;
        } else {
            f["auto_ext"] = true;
            f["ext_by_s"] = i(15, 60);
            f["ext_render"] = ext == "unread" ? "none" : pick<std::string>({"table", "body", "nd"});
            // Half of the "unread" auctions do not extend at all. Both halves carry the same
            // ext_render, so that field does not tell which is which.
            if (ext == "unread" && p(0.5)) f["auto_ext"] = false;
        }
        // For a start of 1000 this gives 900 to 2399, the fraction cut off.
        d.budget = int64_t(double(start) * u(0.9, 2.4));
        // Replaces the budget drawn above, which has still used up its random number, so this
        // choice does not shift later draws.
        if (p(0.15)) d.budget = start + 2 * 500;  // close to a band edge
        why << " budget " << d.budget;
        SimJson bids = SimJson::array(), bots = SimJson::array();
        const int rivals = i(0, 3);
        for (int k = 0; k < rivals; ++k) {
            const std::string who = "rival" + std::to_string(k);
            // The factor is at least 1, so a rival can always afford the start price.
            const int64_t max = int64_t(double(start) * u(1.0, 2.6));
            const int kind = i(0, 2);
            // Kind 0 is a bid already placed when the auction begins, dated by ago_s, and goes
            // into bids; the other kinds act during the run and go into bots.
            if (kind == 0) {
                bids.push_back({{"bidder", who}, {"max", max}, {"ago_s", i(60, 3000)}});
                why << " proxy " << max;
            } else if (kind == 1) {
                bots.push_back(
                    {{"policy", "war"}, {"bidder", who}, {"max", max}, {"react_ms", i(100, 1500)}});
                why << " war " << max;
            } else {
                bots.push_back(
                    {{"policy", "late_raise"}, {"bidder", who}, {"max", max}, {"at_in_s", i(5, 40)}});
                why << " late " << max;
            }
        }
        // With no entry the key is left out altogether, not sent as an empty array; the page
        // object below is treated likewise.
        if (!bids.empty()) f["bids"] = bids;
        if (!bots.empty()) f["bots"] = bots;
        SimJson page = SimJson::object();
        if (p(0.25)) {
            page["layer_delay_ms"] = i(300, 2500);
            why << " layer " << page["layer_delay_ms"].get<int>();
        }
        // For a private seller the && stops before p(0.3), so no random number is used here and
        // the rest of the auction is drawn from an earlier point of the sequence.
        if (d.store && p(0.3)) {
            page["tax_note_delay_ms"] = i(300, 2500);
            why << " tax_note " << page["tax_note_delay_ms"].get<int>();
        }
        if (!page.empty()) f["page"] = page;
        if (p(0.15)) {
            f["commit_delay_ms"] = i(300, 2000);
            why << " commit " << f["commit_delay_ms"].get<int>();
        }
        if (p(0.12)) {
            f["restrictions"] = {{"blacklist", {"alice"}}};
            f["refusal"] = pick<std::string>({"banner", "on_open", "on_submit"});
            why << " refusal " << f["refusal"].get<std::string>();
        }
        // Not part of the auction's JSON: it travels only in Drawn, for the driver to act on.
        d.move_window = p(0.15);
        if (d.move_window) why << " window_moved";
        d.describe = why.str();
        d.fields = f;
        return d;
    }

    // An auction for the whole program: the same kinds of seller, tax display, rivals, pages,
    // commits and refusals, with ends and extensions short enough for a run of a few minutes
    // (the program fires `lead` seconds before the end and follows every extension). The
    // extension window is the run's (the practice site's --extension-window-s).
    Drawn program_auction(const std::string& aid) {
        // The draws differ in number and range from those of auction(), so one seed gives
        // unrelated auctions in the two methods.
        Drawn d;
        d.aid = aid;
        std::ostringstream why;
        const int64_t start = pick<int64_t>({120, 980, 1000, 4500, 4900, 9800, 12000, 23500, 49000, 61000});
        d.store = p(0.4);
        SimJson f = {{"id", aid}, {"title", "練習用 ランダム " + aid}, {"start_price", start}};
        f["seller"] = {{"id", "seller_" + aid}, {"is_store", d.store}};
        const std::string tax = d.store ? pick<std::string>({"store_incl", "store_taxamount", "store_excl"})
                                        : pick<std::string>({"private_0", "private_plain"});
        f["tax_display"] = tax;
        why << tax << " start " << start;
        f["ends_in_s"] = i(75, 150);
        why << " ends " << f["ends_in_s"].get<int>();
        // Two of five places are "from_bid"; the others have one each.
        const std::string ext = pick<std::string>({"from_bid", "from_bid", "normal", "off", "unread"});
        why << " ext " << ext;
        if (ext == "off") {
            f["auto_ext"] = false;
        } else {
            f["auto_ext"] = true;
            if (ext == "normal") {
                f["ext_by_s"] = i(3, 10);  // added to the end for every bid inside the window
            } else {
                // "unread" also lands here, so it extends from the bid as well. With 40 s, a bid
                // 10 s before the end moves the end by 30 s; in the normal mode 5 s would simply
                // be added.
                f["ext_mode"] = "from_bid";  // the end becomes the bid's time plus this
                f["ext_by_s"] = i(35, 60);
            }
            why << " by " << f["ext_by_s"].get<int>();
            f["ext_render"] = ext == "unread" ? "none" : pick<std::string>({"table", "body", "nd"});
            if (ext == "unread" && p(0.5)) f["auto_ext"] = false;
        }
        d.budget = int64_t(double(start) * u(0.9, 2.4));
        if (p(0.15)) d.budget = start + 2 * 500;  // close to a band edge
        why << " budget " << d.budget;
        SimJson bids = SimJson::array(), bots = SimJson::array();
        const int rivals = i(0, 3);
        for (int k = 0; k < rivals; ++k) {
            const std::string who = "rival" + std::to_string(k);
            const int64_t max = int64_t(double(start) * u(1.0, 2.6));
            // One kind more than in auction(): the last branch adds the counter_snipe policy.
            const int kind = i(0, 3);
            if (kind == 0) {
                bids.push_back({{"bidder", who}, {"max", max}, {"ago_s", i(60, 3000)}});
                why << " proxy " << max;
            } else if (kind == 1) {
                bots.push_back(
                    {{"policy", "war"}, {"bidder", who}, {"max", max}, {"react_ms", i(300, 1500)}});
                why << " war " << max;
            } else if (kind == 2) {
                // The moment is given as t_minus_s here, where auction() gives at_in_s.
                bots.push_back(
                    {{"policy", "late_raise"}, {"bidder", who}, {"max", max}, {"t_minus_s", i(5, 25)}});
                why << " late " << max;
            } else {
                bots.push_back(
                    {{"policy", "counter_snipe"}, {"bidder", who}, {"max", max}, {"t_minus_s", i(3, 15)}});
                why << " counter " << max;
            }
        }
        if (!bids.empty()) f["bids"] = bids;
        if (!bots.empty()) f["bots"] = bots;
        SimJson page = SimJson::object();
        if (p(0.25)) {
            page["layer_delay_ms"] = i(300, 2500);
            why << " layer " << page["layer_delay_ms"].get<int>();
        }
        if (d.store && p(0.3)) {
            page["tax_note_delay_ms"] = i(300, 2500);
            why << " tax_note " << page["tax_note_delay_ms"].get<int>();
        }
        if (!page.empty()) f["page"] = page;
        if (p(0.15)) {
            f["commit_delay_ms"] = i(300, 2000);
            why << " commit " << f["commit_delay_ms"].get<int>();
        }
        if (p(0.12)) {
            f["restrictions"] = {{"blacklist", {"alice"}}};
            f["refusal"] = pick<std::string>({"banner", "on_open", "on_submit"});
            why << " refusal " << f["refusal"].get<std::string>();
        }
        d.move_window = p(0.2);
        if (d.move_window) why << " window_moved";
        d.describe = why.str();
        d.fields = f;
        return d;
    }

private:
    // Advanced by every helper above. A copied Draw would repeat the same values from the point of
    // the copy.
    std::mt19937 rng_;
};

struct Figures {
    // Name of the variable printed in the replay hint; a driver that reads its seeds from another
    // one has to set it before the first violate().
    std::string replay_var = "TAMARISK_SOAK_SEEDS";
    int scenarios = 0;
    int bursts = 0;
    int64_t bids = 0;
    // Count per kind, kept sorted by kind; violate() creates the entry at zero on first use.
    std::map<std::string, int> violations;
    std::vector<std::string> lines;

    // Counts the violation and stores its line, which ends like "(replay: TAMARISK_SOAK_SEEDS=7)"
    // for seed 7. It neither prints nor stops the run, and leaves the other counters alone.
    void violate(int seed, const Drawn& d, const std::string& kind, const std::string& detail) {
        ++violations[kind];
        lines.push_back("seed " + std::to_string(seed) + " " + d.aid + " [" + d.describe + "] " + kind +
                        ": " + detail + "  (replay: " + replay_var + "=" + std::to_string(seed) + ")");
    }
};

}  // namespace tamarisk::test::soak
