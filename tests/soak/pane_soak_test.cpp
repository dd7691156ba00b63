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
#include "soak_draw.h"
#include "web_pane/protocol/pane_command.h"

using namespace tamarisk;
using namespace tamarisk::test;
using namespace tamarisk::test::soak;

namespace {

std::string reason(const Json& r) {
    return r.is_object() ? r.value("reason", std::string("(none)")) : "(timeout)";
}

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
    const std::vector<int> seeds = seeds_from_env("TAMARISK_SOAK_SEEDS", "1,2");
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
