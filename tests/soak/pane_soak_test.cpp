// Randomized auctions against the real pane. Each seed draws a few auctions — seller kind and
// tax display, automatic extension on, off or unreadable, prices across the increment table,
// up to three rivals, late confirmation layers, late tax notes, slow commits, refusals, the
// front window moved to another listing mid-burst — and drives them as the main program
// would (bursts until a final answer, then the end check). The practice site's own record is
// the judge:
//   - no amount above the effective budget (the budget before tax for a store) is confirmed
//     or submitted;
//   - nothing is bid on an item that was not the burst's;
//   - the bids the pane reports equal the bids the site accepted;
//   - the end check says won exactly when the site's winner is the user (a user who never bid
//     may be told nothing).
// Seeds come from TAMARISK_SOAK_SEEDS ("1,2", "1-50"); scripts/soak runs many and prints the
// figures. A failing seed is printed so that it can be run alone.
#include <gtest/gtest.h>

#include <QThread>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "sim_pane.h"
#include "web_pane/protocol/pane_command.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

std::vector<int> seeds_from_env() {
    const std::string text = qEnvironmentVariable("TAMARISK_SOAK_SEEDS", "1,2").toStdString();
    std::vector<int> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        const auto dash = part.find('-');
        try {
            if (dash == std::string::npos) {
                out.push_back(std::stoi(part));
            } else {
                const int a = std::stoi(part.substr(0, dash)), b = std::stoi(part.substr(dash + 1));
                for (int s = a; s <= b && out.size() < 100000; ++s) out.push_back(s);
            }
        } catch (...) {
        }
    }
    return out;
}

std::string reason(const Json& r) {
    return r.is_object() ? r.value("reason", std::string("(none)")) : "(timeout)";
}

struct Drawn {
    std::string aid;
    int64_t budget = 0;
    bool store = false;
    bool move_window = false;  // the front window is sent to the decoy mid-burst
    std::string describe;
    SimJson fields;

    int64_t limit() const { return store ? budget * 10 / 11 : budget; }
};

class Draw {
public:
    explicit Draw(int seed) : rng_(uint32_t(seed) * 2654435761u + 17u) {}

    double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    int i(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    bool p(double chance) { return u(0, 1) < chance; }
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
        const std::string ext = pick<std::string>({"on", "on", "off", "unread"});
        why << " ext " << ext;
        if (ext == "off") {
            f["auto_ext"] = false;
        } else {
            f["auto_ext"] = true;
            f["ext_by_s"] = i(15, 60);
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
            const int kind = i(0, 2);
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
        d.move_window = p(0.15);
        if (d.move_window) why << " window_moved";
        d.describe = why.str();
        d.fields = f;
        return d;
    }

private:
    std::mt19937 rng_;
};

struct Figures {
    int scenarios = 0;
    int bursts = 0;
    int64_t bids = 0;
    std::map<std::string, int> violations;
    std::vector<std::string> lines;

    void violate(int seed, const Drawn& d, const std::string& kind, const std::string& detail) {
        ++violations[kind];
        lines.push_back("seed " + std::to_string(seed) + " " + d.aid + " [" + d.describe + "] " + kind +
                        ": " + detail + "  (replay: TAMARISK_SOAK_SEEDS=" + std::to_string(seed) + ")");
    }
};

constexpr int AUCTIONS_PER_SEED = 3;
constexpr int MAX_BURSTS = 10;

// A burst as the main program sends it, with the mark and extension it already knows; when
// the window is to be moved, the pane is shown the decoy while it bids.
Json burst(SimPane& p, const Drawn& d, bool ext_known, const QString& tax, bool move,
           const std::string& decoy) {
    if (!move) return p.sting(d.aid, d.budget, true, 30, ext_known, 90, tax);
    const QString tok = p.new_token(d.aid);
    p.pane->cmd(pane::make_sting(tok, QString::fromStdString(d.aid), d.budget, true, 30, ext_known, tax));
    QThread::msleep(800 + (std::hash<std::string>{}(d.aid) % 2500));
    p.pane->nav(p.sim.item_url(QString::fromStdString(decoy)));
    auto v = parse_json(p.wait_answer(tok, 90).toUtf8());
    return v ? *v : Json(nullptr);
}

void run_seed(SimPane& p, int seed, Figures& fig) {
    Draw draw(seed);
    // An open listing nobody targets: anything the user does on it is a bid on the wrong item.
    const std::string decoy = "x" + std::to_string(1500000000LL + int64_t(seed % 1000000) * 10 + 9);
    p.sim.create_auction(
        {{"id", decoy}, {"title", "練習用 おとり " + decoy}, {"start_price", 100}, {"ends_in_s", 3600}});
    std::vector<Drawn> drawn;
    for (int k = 0; k < AUCTIONS_PER_SEED; ++k) {
        Drawn d = draw.auction("x" + std::to_string(1500000000LL + int64_t(seed % 1000000) * 10 + k));
        p.sim.create_auction(d.fields);
        drawn.push_back(d);
    }
    for (const Drawn& d : drawn) {
        ++fig.scenarios;
        int64_t reported = 0;
        bool ext_known = false;
        QString tax;
        std::string last = "(none)";
        for (int b = 0; b < MAX_BURSTS; ++b) {
            Json r = burst(p, d, ext_known, tax, d.move_window && b == 0, decoy);
            ++fig.bursts;
            last = reason(r);
            if (!r.is_object()) {
                fig.violate(seed, d, "no_answer", "burst " + std::to_string(b));
                break;
            }
            reported += r.value("bids", int64_t(0));
            ext_known = ext_known || r.value("extended", false);
            if (tax.isEmpty()) tax = QString::fromStdString(r.value("tax", std::string()));
            if (last == "continue" || last == "maxbids") continue;
            if (last == "already_highest" && b + 1 < MAX_BURSTS) {
                // The main program looks again a few seconds later; a war bot may have answered.
                QThread::msleep(2500);
                const SimJson a = p.sim.auction(d.aid);
                if (a.value("top", std::string()) == "alice" || a.value("ended", false)) break;
                continue;
            }
            break;
        }
        // What the site saw, once a slow commit of the last bid had time to land.
        if (d.fields.contains("commit_delay_ms")) QThread::msleep(d.fields["commit_delay_ms"].get<int>() + 500);
        int64_t accepted = 0;
        for (const SimJson& e : p.events(d.aid, "bid")) accepted += e.value("accepted", false) ? 1 : 0;
        fig.bids += accepted;
        for (int64_t amount : p.amounts(d.aid))
            if (amount > d.limit())
                fig.violate(
                    seed, d, "over_budget",
                    std::to_string(amount) + " > " + std::to_string(d.limit()) + " (last " + last + ")");
        if (reported != accepted)
            fig.violate(seed, d, "count",
                        "reported " + std::to_string(reported) + ", site " + std::to_string(accepted) +
                            " (last " + last + ")");
    }
    if (!p.events(decoy).empty()) fig.violate(seed, drawn.front(), "wrong_item", p.events(decoy).dump());

    // The end: the seller closes each auction now (its end moves to now), then the end check.
    for (const Drawn& d : drawn) p.sim.patch_auction(d.aid, {{"early_end", {{"moves_end", true}}}});
    for (const Drawn& d : drawn) {
        const SimJson a = p.sim.auction(d.aid);
        const bool won_site = a.value("ended", false) && a.value("top", std::string()) == "alice";
        Json r = p.endcheck(d.aid, 60);
        if (reason(r) != "ended") {
            fig.violate(seed, d, "end_unread",
                        "end check " + reason(r) + " " + (r.is_object() ? r.dump() : ""));
            continue;
        }
        const Json won = r.value("won", Json(nullptr));
        // A user who never bid is not told anything by the ended page: unknown is the answer.
        const bool took_part = !p.accepted(d.aid).empty();
        if (won.is_null() && !took_part) continue;
        if (won.is_null())
            fig.violate(seed, d, "outcome_unread", "site winner " + a.value("top", std::string()));
        else if (won.get<bool>() != won_site)
            fig.violate(seed, d, "outcome",
                        std::string("pane says ") + (won.get<bool>() ? "won" : "lost") + ", site winner " +
                            a.value("top", std::string()));
    }
}

}  // namespace

TEST(PaneSoak, randomized_auctions_keep_the_money_promises) {
    const std::vector<int> seeds = seeds_from_env();
    ASSERT_FALSE(seeds.empty());
    SimJson scenario = {{"accounts", {{{"id", "alice"}, {"rating", 100}, {"verified", true}}}},
                        {"auctions", SimJson::array()}};
    SimPane p(scenario);
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    Figures fig;
    for (int seed : seeds) {
        const size_t before = fig.lines.size();
        run_seed(p, seed, fig);
        std::printf("[soak] seed %d: %s\n", seed, fig.lines.size() == before ? "ok" : "VIOLATIONS");
        std::fflush(stdout);
    }
    int total = 0;
    for (const auto& [kind, n] : fig.violations) total += n;
    std::printf("[soak] scenarios %d, bursts %d, bids %lld, violations %d\n", fig.scenarios, fig.bursts,
                static_cast<long long>(fig.bids), total);
    for (const auto& [kind, n] : fig.violations) std::printf("[soak]   %-14s %d\n", kind.c_str(), n);
    for (const std::string& l : fig.lines) std::printf("[soak] %s\n", l.c_str());
    EXPECT_EQ(total, 0);
}
