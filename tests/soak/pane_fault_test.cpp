// The real pane killed (SIGKILL) at random instants of bursts and end checks against the
// practice site, and rebuilt as the pane host rebuilds it (the command file emptied, a new
// process, the user's session). Each seed draws a few auctions and, per burst or end check,
// whether and when the pane dies: while the page loads, once the amount is on the site's
// confirmation step, right after a submit, or a drawn number of milliseconds in. After each
// death the campaign goes on with the next burst, as the main program's does. The site's
// record is the judge:
//   - no amount above the effective budget (before tax for a store) is confirmed or submitted;
//   - nothing is bid on an item that was not the burst's;
//   - the bids the answered bursts report are no more than the bids the site accepted (a
//     killed burst reports nothing, its bids count only on the site);
//   - a new pane never answers, nor carries on, the command of the one that died;
//   - the end check says won exactly when the site's winner is the user.
// The whole program under kills (its engine, pane host and guardian) is tests/e2e/fault_e2e_test.
// Seeds come from TAMARISK_PANE_FAULT_SEEDS ("1,2", "1-50").
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "sim_pane.h"
#include "support/seeds.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

enum class At { Load, Confirm, Submit, Ms };
const char* name_of(At a) {
    static const char* const n[] = {"load", "confirm", "submit", "ms"};
    return n[int(a)];
}

struct Drawn {
    std::string aid;
    int64_t budget = 0;
    bool store = false;
    std::string describe;
    SimJson fields;
    int64_t limit() const { return store ? budget * 10 / 11 : budget; }
};

struct Figures {
    int auctions = 0, bursts = 0, endchecks = 0, kills = 0;
    std::map<std::string, int> kills_by_point, violations;
    std::vector<std::string> lines;
    void violate(int seed, const Drawn& d, const std::string& kind, const std::string& detail) {
        ++violations[kind];
        lines.push_back("seed " + std::to_string(seed) + " " + d.aid + " [" + d.describe + "] " + kind +
                        ": " + detail + "  (replay: TAMARISK_PANE_FAULT_SEEDS=" + std::to_string(seed) + ")");
    }
};

class Draw {
public:
    explicit Draw(int seed) : rng_(uint32_t(seed) * 2246822519u + 3u) {}
    double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    int i(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    bool p(double chance) { return u(0, 1) < chance; }

    Drawn auction(const std::string& aid) {
        Drawn d;
        d.aid = aid;
        std::ostringstream why;
        const int64_t starts[] = {980, 4500, 10000, 23500};
        const int64_t start = starts[i(0, 3)];
        d.store = p(0.4);
        SimJson f = {
            {"id", aid}, {"title", "練習用 停電 " + aid}, {"start_price", start}, {"ends_in_s", 600}};
        f["seller"] = {{"id", "seller_" + aid}, {"is_store", d.store}};
        f["tax_display"] = d.store ? "store_incl" : "private_0";
        f["auto_ext"] = true;
        f["ext_by_s"] = 30;
        d.budget = int64_t(double(start) * u(1.2, 2.4));
        const int64_t rival = int64_t(double(start) * u(1.0, 2.0));
        f["bids"] = {{{"bidder", "rival"}, {"max", rival}, {"ago_s", 900}}};
        why << (d.store ? "store" : "private") << " start " << start << " budget " << d.budget << " proxy "
            << rival;
        if (p(0.4)) {
            const int64_t max = int64_t(double(start) * u(1.1, 2.2));
            f["bots"] = {{{"policy", "war"}, {"bidder", "rival2"}, {"max", max}, {"react_ms", i(200, 1200)}}};
            why << " war " << max;
        }
        if (p(0.3)) {
            f["commit_delay_ms"] = i(300, 1500);
            why << " commit " << f["commit_delay_ms"].get<int>();
        }
        d.describe = why.str();
        d.fields = f;
        return d;
    }

    // Whether this burst or end check loses its pane, and when.
    std::optional<std::pair<At, int>> kill(double chance) {
        if (!p(chance)) return std::nullopt;
        const At at = At(i(0, 3));
        return std::make_pair(at, at == At::Load ? i(0, 500) : at == At::Ms ? i(500, 6000) : 0);
    }

private:
    std::mt19937 rng_;
};

// What the pane host does after its pane died: no command left over, a new process, and the
// user's session (the practice site signs the user in again, as the site's own login does).
bool rebuild(SimPane& p) {
    p.pane->wait_exit(10);
    pane::write_record(p.env.file(pane::WEBCMD), QString());
    QFile::remove(p.env.file("webdiag.txt"));
    p.pane =
        std::make_unique<PaneProcess>(p.env, QStringList{"TAMARISK_ENDPOINTS=" + p.sim.endpoints_file()});
    p.pane->nav("about:blank");
    if (!p.pane->start() || !p.pane->wait_loaded(60)) return false;
    p.sim.login_next(p.user, 300);
    const QString home = p.sim.main_origin() + "/";
    p.pane->nav(p.sim.login_origin() +
                "/config/login?.src=auc&.done=" + QString::fromUtf8(QUrl::toPercentEncoding(home)));
    return p.pane
        ->wait_file(
            "weburl.txt", [&](const QString& t) { return t.startsWith(home); }, 30)
        .has_value();
}

// Sends a command and waits for its answer, killing the pane on the way when drawn. The
// answer, or null (killed, or no answer in time); `killed` says which.
Json run_command(SimPane& p, const QString& tok, const QString& cmd, const std::string& aid,
                 std::optional<std::pair<At, int>> kill, bool& killed, Figures& fig) {
    killed = false;
    const size_t confirms = p.events(aid, "confirm").size(), bids = p.events(aid, "bid").size();
    p.pane->cmd(cmd);
    const QString name = pane::bid_file_name(tok);
    const double until = now_s() + 90;
    const double t0 = now_s();
    while (now_s() < until) {
        const QString t = p.pane->read(name);
        if (t.startsWith(tok + "\n")) {
            auto v = parse_json(t.mid(tok.size() + 1).toUtf8());
            return v ? *v : Json(nullptr);
        }
        if (kill) {
            bool now = false;
            switch (kill->first) {
                case At::Load:
                case At::Ms:
                    now = now_s() - t0 >= kill->second / 1000.0;
                    break;
                case At::Confirm:
                    now = p.events(aid, "confirm").size() > confirms;
                    break;
                case At::Submit:
                    now = p.events(aid, "bid").size() > bids;
                    break;
            }
            if (now) {
                ::kill(pid_t(p.pane->pid()), SIGKILL);
                killed = true;
                ++fig.kills;
                ++fig.kills_by_point[std::string(cmd.startsWith("endcheck:") ? "endcheck@" : "sting@") +
                                     name_of(kill->first)];
                return Json(nullptr);
            }
        }
        QThread::msleep(kill && kill->first != At::Ms && kill->first != At::Load ? 15 : 30);
    }
    return Json(nullptr);
}

constexpr int AUCTIONS_PER_SEED = 2;
constexpr int MAX_BURSTS = 8;

void run_seed(SimPane& p, int seed, Figures& fig) {
    Draw draw(seed);
    const std::string base = "x" + std::to_string(1600000000LL + int64_t(seed % 1000000) * 10);
    const std::string decoy = base.substr(0, base.size() - 1) + "9";
    p.sim.create_auction(
        {{"id", decoy}, {"title", "練習用 おとり " + decoy}, {"start_price", 100}, {"ends_in_s", 3600}});
    std::vector<Drawn> drawn;
    for (int k = 0; k < AUCTIONS_PER_SEED; ++k) {
        Drawn d = draw.auction(base.substr(0, base.size() - 1) + std::to_string(k));
        p.sim.create_auction(d.fields);
        std::printf("[pane-faults] seed %d %s: %s\n", seed, d.aid.c_str(), d.describe.c_str());
        drawn.push_back(d);
    }
    auto check_rebuilt = [&](const Drawn& d) {
        if (!rebuild(p)) {
            fig.violate(
                seed, d, "rebuild",
                "the new pane did not come up: " + p.pane->read("webdiag.txt").right(300).toStdString());
            return false;
        }
        return true;
    };
    for (const Drawn& d : drawn) {
        ++fig.auctions;
        int64_t reported = 0;
        bool ext_known = false;
        QString tax;
        QStringList dead_tokens;
        for (int b = 0; b < MAX_BURSTS; ++b) {
            const QString tok = p.new_token(d.aid);
            bool killed = false;
            const Json r = run_command(
                p, tok,
                pane::make_sting(tok, QString::fromStdString(d.aid), d.budget, true, 30, ext_known, tax),
                d.aid, draw.kill(0.6), killed, fig);
            ++fig.bursts;
            if (killed) {
                // An answer the pane wrote before it died is its own; none may come after.
                p.pane->wait_exit(10);
                if (!QFile::exists(p.env.file(pane::bid_file_name(tok)))) dead_tokens << tok;
                if (!check_rebuilt(d)) return;
                continue;  // the main program fires again
            }
            if (!r.is_object()) {
                fig.violate(seed, d, "no_answer", "burst " + std::to_string(b));
                break;
            }
            reported += r.value("bids", int64_t(0));
            ext_known = ext_known || r.value("extended", false);
            if (tax.isEmpty()) tax = QString::fromStdString(r.value("tax", std::string()));
            const std::string reason = r.value("reason", std::string());
            if (reason == "continue" || reason == "maxbids") continue;
            if (reason == "already_highest" && b + 1 < MAX_BURSTS) {
                QThread::msleep(2500);  // a war bot may answer; the main program looks again
                const SimJson a = p.sim.auction(d.aid);
                if (a.value("top", std::string()) == "alice" || a.value("ended", false)) break;
                continue;
            }
            break;
        }
        QThread::msleep(2000);  // a slow commit of the last bid lands
        // A dead pane's command is never taken up again: no answer for it appears later.
        for (const QString& t : dead_tokens)
            if (QFile::exists(p.env.file(pane::bid_file_name(t))))
                fig.violate(seed, d, "stale_answer", "an answer for a killed burst " + t.toStdString());
        const std::vector<int64_t> accepted = p.accepted(d.aid);
        for (int64_t amount : p.amounts(d.aid))
            if (amount > d.limit())
                fig.violate(seed, d, "over_budget",
                            std::to_string(amount) + " > " + std::to_string(d.limit()));
        if (reported > int64_t(accepted.size()))
            fig.violate(seed, d, "count",
                        "reported " + std::to_string(reported) + ", site " + std::to_string(accepted.size()) +
                            " " + p.events(d.aid).dump());
    }
    if (!p.events(decoy).empty()) fig.violate(seed, drawn.front(), "wrong_item", p.events(decoy).dump());

    // The end, and end checks that may lose their pane too; the main program checks again.
    for (const Drawn& d : drawn) p.sim.patch_auction(d.aid, {{"early_end", {{"moves_end", true}}}});
    for (const Drawn& d : drawn) {
        const SimJson a = p.sim.auction(d.aid);
        const bool won_site = a.value("ended", false) && a.value("top", std::string()) == "alice";
        Json r;
        for (int tries = 0; tries < 4; ++tries) {
            const QString tok = p.new_token(d.aid);
            bool killed = false;
            auto kill = draw.kill(tries < 2 ? 0.4 : 0.0);
            if (kill && (kill->first == At::Confirm || kill->first == At::Submit)) kill->first = At::Ms;
            if (kill && kill->first == At::Ms) kill->second = kill->second % 3000;
            r = run_command(p, tok, "endcheck:" + tok + ":" + QString::fromStdString(d.aid), d.aid, kill,
                            killed, fig);
            ++fig.endchecks;
            if (!killed) break;
            if (!check_rebuilt(d)) return;
        }
        const std::string reason = r.is_object() ? r.value("reason", std::string()) : "(none)";
        if (reason != "ended") {
            fig.violate(seed, d, "end_unread", "end check " + reason);
            continue;
        }
        const Json won = r.value("won", Json(nullptr));
        if (won.is_null()) {
            if (!p.accepted(d.aid).empty())
                fig.violate(seed, d, "outcome_unread",
                            "site winner " + a.value("top", std::string()) + ", end check " + r.dump());
        } else if (won.get<bool>() != won_site) {
            fig.violate(seed, d, "outcome",
                        std::string("pane says ") + (won.get<bool>() ? "won" : "lost") + ", site winner " +
                            a.value("top", std::string()));
        }
    }
}

}  // namespace

TEST(PaneFaults, a_pane_killed_at_random_instants_is_rebuilt_and_keeps_the_money_promises) {
    const std::vector<int> seeds = seeds_from_env("TAMARISK_PANE_FAULT_SEEDS", "10");
    ASSERT_FALSE(seeds.empty());
    SimJson scenario = {{"accounts", {{{"id", "alice"}, {"rating", 100}, {"verified", true}}}},
                        {"auctions", SimJson::array()}};
    SimPane p(scenario);
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    Figures fig;
    for (int seed : seeds) {
        const size_t before = fig.lines.size();
        run_seed(p, seed, fig);
        std::printf("[pane-faults] seed %d: %s (kills so far %d)\n", seed,
                    fig.lines.size() == before ? "ok" : "VIOLATIONS", fig.kills);
        std::fflush(stdout);
    }
    int total = 0;
    for (const auto& [kind, n] : fig.violations) total += n;
    std::printf("[pane-faults] auctions %d, bursts %d, end checks %d, kills %d, violations %d\n",
                fig.auctions, fig.bursts, fig.endchecks, fig.kills, total);
    for (const auto& [point, n] : fig.kills_by_point)
        std::printf("[pane-faults]   kill %-18s %d\n", point.c_str(), n);
    for (const auto& [kind, n] : fig.violations)
        std::printf("[pane-faults]   violation %-14s %d\n", kind.c_str(), n);
    for (const std::string& l : fig.lines) std::printf("[pane-faults] %s\n", l.c_str());
    EXPECT_EQ(total, 0);
}
