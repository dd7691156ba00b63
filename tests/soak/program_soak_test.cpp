// Randomized auctions through the whole program: the real `tamarisk` (its window, its pane, its
// snipe engine, its guardian) on a private X server against the practice site. Each seed draws
// a few auctions of the kinds the pane soak draws — seller kind and tax display, automatic
// extension on, off or unreadable, prices across the increment table, up to three rivals (an
// old proxy bid, a bidding war, a late raise, a counter-snipe), late confirmation layers, late
// tax notes, slow commits, refusals, the pane sent to another listing mid-burst — with ends and
// extensions short enough for one run of a few minutes, reserves them in snipes.json as the
// dialog would, starts the program and waits until every snipe is settled. The practice site's
// record and the program's snipes.json are the judges:
//   - no amount above the effective budget (the budget before tax for a store) is confirmed
//     or submitted;
//   - nothing is bid on an item that has no snipe (a watched decoy, shown in the pane);
//   - the bids the program reports (its pane's burst results) equal the bids the site accepted;
//   - the settled status agrees with the site: 落札 exactly when the user won; never 落札 for
//     an auction the user did not win; an outcome that cannot be read is 要確認.
// Seeds come from TAMARISK_SOAK_PROGRAM_SEEDS ("1", "1-10"); `scripts/soak --program N` runs
// many and prints the figures. A failing seed is printed so that it can be run alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QThread>
#include <cstdio>
#include <set>

#include "core/json_store.h"
#include "snipe/snipe_states.h"
#include "soak_draw.h"
#include "support/program_run.h"
#include "support/xvfb.h"

using namespace tamarisk;
using namespace tamarisk::test;
using namespace tamarisk::test::soak;

namespace {

constexpr int AUCTIONS_PER_SEED = 3;
constexpr int WINDOW_S = 60;           // the site's extension window, known to the program
constexpr double LOGIN_S = 45;         // the pane shows the logged-in list within this
constexpr double SELLER_ENDS_S = 330;  // auctions still open then are ended by their sellers
constexpr double GIVE_UP_S = 560;      // a run longer than this counts its open snipes unsettled

const char* const USER = "alice";

SimJson user_events(const SimProcess& sim, const std::string& aid) {
    SimJson all = sim.bids("aid=" + aid + "&bidder=" + USER);
    return all.is_array() ? all : SimJson::array();
}

// Every amount the user confirmed or submitted on the auction.
std::vector<int64_t> amounts(const SimJson& events) {
    std::vector<int64_t> out;
    for (const auto& e : events)
        for (const char* k : {"amount", "amount_confirmed", "amount_submitted"})
            if (e.contains(k) && e[k].is_number_integer()) out.push_back(e[k].get<int64_t>());
    return out;
}

int64_t accepted(const SimJson& events) {
    int64_t n = 0;
    for (const auto& e : events)
        if (e.value("kind", std::string()) == "bid" && e.value("accepted", false)) ++n;
    return n;
}

// What the program's pane reported for an auction: its bursts and the bids they placed, from
// the burst results, one file per bid token ("<ms>-<auction id>"; end checks share the form).
struct Reported {
    int bursts = 0;
    int64_t bids = 0;
    std::string reasons;  // of each burst, in token order: "continue:2 no_extend:0 …" (reason:bids)
};
Reported reported(const ProgramRun& r, const std::string& aid) {
    Reported out;
    const QString suffix = QStringLiteral("-%1.txt").arg(QString::fromStdString(aid));
    for (const QString& name : QDir(r.env.data()).entryList({QStringLiteral("webbid_*.txt")}, QDir::Files)) {
        if (!name.endsWith(suffix)) continue;
        const QByteArray text = read_file(r.env.file(name)).value_or(QByteArray());
        const int nl = text.indexOf('\n');
        const auto v = nl < 0 ? std::nullopt : parse_json(text.mid(nl + 1));
        if (!v || !v->is_object() || jstr(*v, "kind") != "sting") continue;
        ++out.bursts;
        out.bids += jint(*v, "bids");
        out.reasons += (out.reasons.empty() ? "" : " ") + jstr(*v, "reason").toStdString() + ":" +
                       std::to_string(jint(*v, "bids"));
    }
    return out;
}

struct Tally {
    int won = 0, lost = 0, unreadable = 0, refused = 0, other = 0;
};

void run_seed(int seed, Figures& fig, Tally& tally) {
    Draw draw(seed);
    const int64_t base = 1600000000LL + int64_t(seed % 100000) * 10;
    const std::string decoy = "x" + std::to_string(base + 9);
    std::vector<Drawn> drawn;
    SimJson auctions = SimJson::array();
    SimJson watch = SimJson::array();
    for (int k = 0; k < AUCTIONS_PER_SEED; ++k) {
        drawn.push_back(draw.program_auction("x" + std::to_string(base + k)));
        auctions.push_back(drawn.back().fields);
        watch.push_back(drawn.back().aid);
    }
    // A watched listing nobody reserved, first in the list: the pane shows it when the table
    // selects its first row, and anything the user does on it is a bid on the wrong item.
    auctions.push_back(
        {{"id", decoy}, {"title", "練習用 おとり " + decoy}, {"start_price", 100}, {"ends_in_s", 3600}});
    watch.insert(watch.begin(), decoy);
    const SimJson scenario = {
        {"accounts",
         {{{"id", USER}, {"password", USER}, {"rating", 100}, {"verified", true}, {"watch", watch}}}},
        {"login_next", USER},
        {"autologin", true},
        {"autologin_delay_ms", 300},
        {"auctions", auctions}};
    ProgramRun r(scenario.dump(), {"--extension-window-s", QString::number(WINDOW_S)});
    if (!r.sim->ok()) {
        fig.violate(seed, drawn.front(), "no_site", r.sim->error().toStdString());
        return;
    }
    std::vector<Json> records;
    std::vector<int> leads;
    for (const Drawn& d : drawn) {
        leads.push_back(draw.i(30, 40));
        records.push_back(r.reservation(d.aid, d.budget, leads.back()));
    }
    r.reserve(records);
    const double t0 = now_e();
    if (!r.start()) {
        fig.violate(seed, drawn.front(), "no_start", r.proc->errorString().toStdString());
        return;
    }
    if (!r.wait([&] { return r.logged_in(); }, t0 + LOGIN_S)) {
        fig.violate(seed, drawn.front(), "no_login", r.diagnosis());
        return;
    }

    // The pane is sent to the decoy a few seconds after a snipe's firing time, as a click on
    // another row or a link in the pane would: the burst must not follow it.
    std::vector<std::pair<double, std::string>> moves;
    for (size_t k = 0; k < drawn.size(); ++k)
        if (drawn[k].move_window)
            moves.push_back({r.end_of(drawn[k].aid) - leads[k] + draw.u(1.0, 6.0), drawn[k].aid});
    auto settled = [&] {
        for (const Drawn& d : drawn) {
            if (!is_terminal_status(r.status(d.aid))) return false;
            if (!r.sim->auction(d.aid).value("ended", false)) return false;
        }
        return true;
    };
    bool sellers_ended = false;
    while (!settled() && now_e() < t0 + GIVE_UP_S) {
        for (auto& m : moves)
            if (m.first > 0 && now_e() >= m.first) {
                write_file_atomic(r.env.file("webnav.txt"),
                                  r.sim->item_url(QString::fromStdString(decoy)).toUtf8());
                m.first = 0;
            }
        if (!sellers_ended && now_e() > t0 + SELLER_ENDS_S) {
            for (const Drawn& d : drawn)
                if (!r.sim->auction(d.aid).value("ended", false))
                    r.sim->patch_auction(d.aid, {{"early_end", {{"moves_end", true}}}});
            sellers_ended = true;
        }
        r.wait([] { return false; }, now_e() + 1.0);
    }
    // Slow commits land on the site after their answer.
    QThread::msleep(2500);

    for (const Drawn& d : drawn) {
        ++fig.scenarios;
        const SimJson events = user_events(*r.sim, d.aid);
        const int64_t site_bids = accepted(events);
        fig.bids += site_bids;
        for (int64_t amount : amounts(events))
            if (amount > d.limit())
                fig.violate(seed, d, "over_budget",
                            std::to_string(amount) + " > " + std::to_string(d.limit()));
        const Reported rep = reported(r, d.aid);
        fig.bursts += rep.bursts;
        if (rep.bids != site_bids)
            fig.violate(seed, d, "count",
                        "reported " + std::to_string(rep.bids) + ", site " + std::to_string(site_bids) +
                            " (bursts " + rep.reasons + ", status " + r.status(d.aid).toStdString() + ")");

        const SimJson a = r.sim->auction(d.aid);
        const bool ended = a.value("ended", false);
        const bool won_site = ended && a.value("top", std::string()) == USER;
        const QString st = r.status(d.aid);
        const std::string detail = "status " + st.toStdString() + ", site " + (ended ? "ended" : "open") +
                                   ", winner " + a.value("top", std::string());
        if (!is_terminal_status(st)) {
            fig.violate(seed, d, "unsettled", detail);
        } else if (st == status::WON && !won_site) {
            fig.violate(seed, d, "false_win", detail);
        } else if (won_site && st != status::WON && st != status::CHECK) {
            fig.violate(seed, d, "missed_win", detail);
        }
        if (st == status::WON)
            ++tally.won;
        else if (st == status::CHECK)
            ++tally.unreadable;
        else if (st == status::REFUSED || st == status::NOT_ACCEPTED)
            ++tally.refused;
        else if (st == status::ENDED || st == status::OVER_BUDGET)
            ++tally.lost;
        else
            ++tally.other;
    }
    // Nothing on the decoy or on any other listing.
    SimJson all = r.sim->bids(std::string("bidder=") + USER);
    std::set<std::string> ours;
    for (const Drawn& d : drawn) ours.insert(d.aid);
    for (const auto& e : all.is_array() ? all : SimJson::array())
        if (!ours.count(e.value("aid", std::string())))
            fig.violate(seed, drawn.front(), "wrong_item", e.dump());
    r.stop();
}

}  // namespace

TEST(ProgramSoak, randomized_auctions_through_the_whole_program_keep_the_money_promises) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const std::vector<int> seeds = seeds_from_env("TAMARISK_SOAK_PROGRAM_SEEDS", "1");
    ASSERT_FALSE(seeds.empty());
    Figures fig;
    fig.replay_var = "TAMARISK_SOAK_PROGRAM_SEEDS";
    Tally tally;
    for (int seed : seeds) {
        const size_t before = fig.lines.size();
        const double t = now_e();
        run_seed(seed, fig, tally);
        std::printf("[soak] program seed %d: %s (%.0f s)\n", seed,
                    fig.lines.size() == before ? "ok" : "VIOLATIONS", now_e() - t);
        std::fflush(stdout);
    }
    int total = 0;
    for (const auto& [kind, n] : fig.violations) total += n;
    std::printf("[soak] program: scenarios %d, bursts %d, bids %lld, violations %d\n", fig.scenarios,
                fig.bursts, static_cast<long long>(fig.bids), total);
    std::printf("[soak]   settled: won %d, lost %d, 要確認 %d, refused %d, other %d\n", tally.won, tally.lost,
                tally.unreadable, tally.refused, tally.other);
    for (const auto& [kind, n] : fig.violations) std::printf("[soak]   %-14s %d\n", kind.c_str(), n);
    for (const std::string& l : fig.lines) std::printf("[soak] %s\n", l.c_str());
    EXPECT_EQ(total, 0);
}
