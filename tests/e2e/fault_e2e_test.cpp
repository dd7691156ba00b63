// Kills at random points of a campaign: the real program with its pane and its guardian on a
// private X server, against the practice site. Each seed draws an auction (price, store or
// not, budget, a rival's automatic bid, maybe a rival that answers every bid) and a plan of one
// to three kills, each of the browser pane (the program's pane host rebuilds it) or of the main
// program (its guardian relaunches it), at a point of the campaign:
//   before_fire  seconds before the firing time;
//   load         just after a burst was handed to the pane, while its page loads;
//   fill         the amount is on the site's confirmation step, not yet submitted;
//   submit       right after the site took a bid;
//   between      while the campaign waits between bursts;
//   endcheck     while the end check reads the ended page.
// The practice site's record and the program's files are the judge:
//   - no amount above the effective budget (before tax for a store) is confirmed or submitted;
//   - nothing is bid on the other item of the watch list;
//   - the bids the program counted (its 🐝 lines) are no more than the site accepted;
//   - the snipe fires (the user bid at least once) and its outcome is settled;
//   - a 落札 only when the site's winner is the user, a loss only when it is not, and never a
//     win entered twice.
// Seeds come from TAMARISK_FAULT_SEEDS ("3", "1-20"); scripts/faults runs many and prints the
// figures. A failing seed is printed so that it can be run alone.
//
// The same campaigns with the computer clock jumping instead (TAMARISK_JUMP_SEEDS,
// scripts/faults --jumps): the program, its pane and its guardian run under libfaketime, whose
// offset file the test rewrites at a drawn point to move their wall clock by minutes, forward or
// back, while the practice site keeps the true time. Besides the promises above, the first bid
// comes at the firing time by the site's clock, neither minutes early nor late.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "core/clock.h"
#include "core/json_store.h"
#include "snipe/snipe_states.h"
#include "support/process_helpers.h"
#include "support/process_tree.h"
#include "support/seeds.h"
#include "support/sim_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

constexpr int LEAD = 30;
constexpr int EXT_WINDOW_S = 60;

double now_e() {
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

enum class Target { Pane, Main, Clock };
enum class Point { BeforeFire, Load, Fill, Submit, Between, EndCheck };
const char* name_of(Point p) {
    static const char* const names[] = {"before_fire", "load", "fill", "submit", "between", "endcheck"};
    return names[int(p)];
}

// A kill of a process, or (Target::Clock) a jump of the computer clock by jump_s.
struct Kill {
    Target target;
    Point point;
    double delay_s;  // after the point was seen (before_fire: seconds before the firing time)
    int jump_s = 0;
    bool done = false;
    double at = 0, end_then = 0;  // when it was done, and the auction's end then
    std::string describe() const {
        std::ostringstream o;
        if (target == Target::Clock)
            o << "clock" << (jump_s >= 0 ? "+" : "") << jump_s << "s";
        else
            o << (target == Target::Pane ? "pane" : "main");
        o << "@" << name_of(point) << "+" << int(delay_s * 1000) << "ms";
        return o.str();
    }
};

struct Drawn {
    std::string aid = "x1000000001";
    std::string decoy = "x1000000009";
    int64_t start = 0, budget = 0;
    bool store = false;
    std::vector<Kill> kills;
    bool jumps = false;  // the plan moves the computer clock instead of killing
    std::string describe;
    SimJson scenario;
    int64_t limit() const { return store ? budget * 10 / 11 : budget; }
};

double draw_delay(Point p, const std::function<double(double, double)>& u) {
    switch (p) {
        case Point::BeforeFire:
            return u(3, 25);
        case Point::Load:
            return u(0, 0.6);
        case Point::Fill:
        case Point::Submit:
            return 0;
        case Point::Between:
            return u(1, 12);
        case Point::EndCheck:
            return u(0, 1.5);
    }
    return 0;
}

// jumps: a plan of clock jumps (one or two, a minute to ten, either way) in place of kills.
Drawn draw(int seed, bool jumps = false) {
    std::mt19937 rng(uint32_t(seed) * 2654435761u + 101u);
    auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto i = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    Drawn d;
    std::ostringstream why;
    const int64_t starts[] = {4500, 10000, 23500};
    d.start = starts[i(0, 2)];
    d.store = u(0, 1) < 0.35;
    d.budget = int64_t(double(d.start) * u(1.3, 2.2));
    const int64_t rival = int64_t(double(d.start) * u(1.0, 1.6));
    why << (d.store ? "store" : "private") << " start " << d.start << " budget " << d.budget << " proxy "
        << rival;
    SimJson a = {{"id", d.aid},
                 {"title", "練習用 障害テスト " + std::to_string(seed)},
                 {"start_price", d.start},
                 {"ends_in_s", 80},
                 {"auto_ext", true},
                 {"ext_window_s", EXT_WINDOW_S},
                 {"ext_by_s", 45},
                 {"bids", {{{"bidder", "rival"}, {"max", rival}, {"ago_s", 600}}}}};
    if (d.store) {
        a["seller"] = {{"id", "shop_" + std::to_string(seed)}, {"is_store", true}};
        a["tax_display"] = "store_incl";
    }
    if (u(0, 1) < 0.35) {
        const int64_t max = int64_t(double(d.start) * u(1.2, 1.9));
        a["bots"] = {{{"policy", "war"}, {"bidder", "rival2"}, {"max", max}, {"react_ms", i(300, 1500)}}};
        why << " war " << max;
    }
    d.scenario = {{"accounts", {{{"id", "alice"}, {"password", "alice"}, {"watch", {d.aid, d.decoy}}}}},
                  {"login_next", "alice"},
                  {"autologin", true},
                  {"autologin_delay_ms", 300},
                  {"auctions",
                   {a,
                    {{"id", d.decoy},
                     {"title", "練習用 おとり " + std::to_string(seed)},
                     {"start_price", 1000},
                     {"ends_in_s", 3600}}}}};
    std::function<double(double, double)> uf = u;
    if (jumps) {
        d.jumps = true;
        const int n = i(1, 2);
        for (int k = 0; k < n; ++k) {
            const Point points[] = {Point::BeforeFire, Point::BeforeFire, Point::Load, Point::Submit,
                                    Point::Between, Point::EndCheck};
            Kill jump{Target::Clock, points[i(0, 5)], 0};
            jump.delay_s = draw_delay(jump.point, uf);
            jump.jump_s = i(60, 600) * (u(0, 1) < 0.5 ? -1 : 1);
            d.kills.push_back(jump);
        }
    } else {
        const int n = i(1, 3);
        int mains = 0, panes = 0;
        for (int k = 0; k < n; ++k) {
            Kill kill{u(0, 1) < 0.5 ? Target::Pane : Target::Main, Point(i(0, 5)), 0};
            if (kill.target == Target::Main && mains == 2) kill.target = Target::Pane;
            if (kill.target == Target::Pane && panes == 2) kill.target = Target::Main;
            (kill.target == Target::Main ? mains : panes)++;
            kill.delay_s = draw_delay(kill.point, uf);
            d.kills.push_back(kill);
        }
    }
    // In the order the campaign reaches the points.
    std::stable_sort(d.kills.begin(), d.kills.end(),
                     [](const Kill& a, const Kill& b) { return int(a.point) < int(b.point); });
    for (const Kill& k : d.kills) why << " " << k.describe();
    d.describe = why.str();
    return d;
}

struct Figures {
    int runs = 0, kills = 0, not_reached = 0;
    std::map<std::string, int> kills_by_point;
    std::map<std::string, int> outcomes;
    std::map<std::string, int> violations;
    std::vector<std::string> lines;
    void violate(int seed, const Drawn& d, const std::string& kind, const std::string& detail) {
        ++violations[kind];
        lines.push_back("seed " + std::to_string(seed) + " [" + d.describe + "] " + kind + ": " + detail +
                        "  (replay: " + (d.jumps ? "TAMARISK_JUMP_SEEDS=" : "TAMARISK_FAULT_SEEDS=") +
                        std::to_string(seed) + ")");
    }
};

// libfaketime's threaded variant (Debian: libfaketime), or empty when it is not installed.
QString faketime_library() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                          "/usr/lib/faketime/libfaketimeMT.so.1"})
        if (QFileInfo::exists(QString::fromUtf8(p))) return QString::fromUtf8(p);
    return {};
}

// One run of the program under its guardian against one practice site and data folder.
class Run {
public:
    explicit Run(const SimJson& scenario) {
        SimOptions o;
        o.scenario_json = scenario.dump();
        o.tls = false;
        // The program learns the site's extension window from the endpoints file.
        o.extra_args = {"--extension-window-s", QString::number(EXT_WINDOW_S)};
        sim = std::make_unique<SimProcess>(o);
        sweep.emplace();
    }
    ~Run() {
        for (pid_t pid : programs({})) ::kill(pid, SIGTERM);
        wait_until([&] { return programs({}).empty(); }, 20000);
        if (proc && proc->state() != QProcess::NotRunning && !proc->waitForFinished(1000)) {
            proc->kill();
            proc->waitForFinished(5000);
        }
        sweep.reset();
    }

    void reserve(const std::string& aid, int64_t amount) {
        Json a = sim->auction(aid);
        Json rec = {{"id", aid},      {"title", jstr(a, "title").toStdString()},    {"amount", amount},
                    {"lead", LEAD},   {"end_iso", jstr(a, "end").toStdString()},    {"status", "予約"},
                    {"fired", false}, {"added_at", iso_jst(now_e()).toStdString()}, {"acct", "main"}};
        write_file_atomic(env.file("snipes.json"), QByteArray::fromStdString(Json::array({rec}).dump(1)));
    }
    // fake_clock: the program and every process it starts see a wall clock moved by the offset
    // in clock_file() (seconds, "+0" at first); their monotonic clocks stay true.
    bool start(bool fake_clock = false) {
        proc = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        sim->apply_env(e);
        e.insert("QT_QPA_PLATFORM", "xcb");
        if (fake_clock) {
            if (!move_clock(0)) return false;
            e.insert("LD_PRELOAD", faketime_library());
            e.insert("FAKETIME_TIMESTAMP_FILE", clock_file());
            e.insert("FAKETIME_CACHE_DURATION", "1");
            e.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        }
        proc->setProcessEnvironment(e);
        proc->setStandardOutputFile(env.root() + "/tamarisk.out");
        proc->setStandardErrorFile(env.root() + "/tamarisk.err");
        proc->start(tamarisk_exe(), {});
        return proc->waitForStarted(10000);
    }
    QString clock_file() const { return env.root() + "/faketime.rc"; }
    // Sets the program's computer clock to the true time plus offset_s.
    bool move_clock(int offset_s) const {
        return write_file_atomic(clock_file(), QByteArray(offset_s >= 0 ? "+" : "") + QByteArray::number(offset_s) +
                                                   "\n");
    }
    double end_of(const std::string& aid) const {
        return parse_iso(jstr(sim->auction(aid), "end")).value_or(0);
    }
    QString file(const char* name) const {
        return QString::fromUtf8(read_file(env.file(name)).value_or(QByteArray())).trimmed();
    }
    QString status() const {
        Json arr = _load_json(env.file("snipes.json"), Json::array());
        return arr.is_array() && !arr.empty() ? jstr(arr[0], "status") : QString();
    }
    SimJson events(const std::string& aid, const std::string& kind) const {
        SimJson all = sim->bids("aid=" + aid + "&bidder=alice" + (kind.empty() ? "" : "&kind=" + kind));
        return all.is_array() ? all : SimJson::array();
    }
    int accepted(const std::string& aid) const {
        int n = 0;
        for (const SimJson& e : events(aid, "bid")) n += e.value("accepted", false) ? 1 : 0;
        return n;
    }
    // Main windows (no arguments) or panes ("--web-pane") of the program, among our processes.
    std::vector<pid_t> programs(const std::vector<std::string>& args) const {
        return sweep ? sweep->running(tamarisk_exe().toStdString(), args) : std::vector<pid_t>{};
    }
    std::string diagnosis() const {
        return ("status " + status() + "\nbid log: " + file("bidlog.json").right(3000)).toStdString();
    }

    TempEnv env;
    std::unique_ptr<SimProcess> sim;
    std::optional<DescendantSweep> sweep;
    std::unique_ptr<QProcess> proc;
};

// The number of bids the program says it made: the sum of its "🐝N回入札" lines.
int counted_bids(const QString& bidlog_json) {
    int n = 0;
    static const QRegularExpression bee(QStringLiteral("🐝(\\d+)回入札"));
    const Json arr = parse_json(bidlog_json.toUtf8()).value_or(Json::array());
    for (const Json& l : arr.is_array() ? arr : Json::array()) {
        auto m = bee.match(json_qstr(l));
        if (m.hasMatch()) n += m.captured(1).toInt();
    }
    return n;
}

int lines_with(const QString& bidlog_json, const QString& part) {
    int n = 0;
    const Json arr = parse_json(bidlog_json.toUtf8()).value_or(Json::array());
    for (const Json& l : arr.is_array() ? arr : Json::array()) n += json_qstr(l).contains(part) ? 1 : 0;
    return n;
}

// The practice site's bid increment at a price (its table, as the site's own).
int64_t increment_at(int64_t price) {
    return price < 1000 ? 10 : price < 5000 ? 100 : price < 10000 ? 250 : price < 50000 ? 500 : 1000;
}

// How long a campaign may run after its first firing time before the seller ends it.
double hold_s() {
    return qEnvironmentVariableIntValue("TAMARISK_FAULT_HOLD_S") > 0
               ? qEnvironmentVariableIntValue("TAMARISK_FAULT_HOLD_S")
               : 45;
}

void run_seed(int seed, bool jumps, Figures& fig) {
    Drawn d = draw(seed, jumps);
    ++fig.runs;
    const size_t violations_before = fig.lines.size();
    Run r(d.scenario);
    if (!r.sim->ok()) {
        fig.violate(seed, d, "setup", r.sim->error().toStdString());
        return;
    }
    const double e0 = r.end_of(d.aid);
    const double fire_at = e0 - LEAD;
    r.reserve(d.aid, d.budget);
    if (!r.start(d.jumps)) {
        fig.violate(seed, d, "setup", "the program did not start");
        return;
    }

    // The campaign, watched every 30 ms: each kill waits for its point, then its delay.
    size_t next = 0;
    std::optional<double> armed_at;  // when the point of the next kill was seen
    QString last_cmd;
    QSet<QString> seen_cmds;
    const bool verbose = qEnvironmentVariableIsSet("TAMARISK_FAULT_VERBOSE");
    size_t confirms = 0, bids = 0;
    bool seller_ended = false;
    double seller_end_at = 1e18;  // when the seller ended the auction early
    const double first_fire = fire_at;
    int clock_offset = 0;
    auto kill_now = [&](Kill& k) {
        if (k.target == Target::Clock) {
            clock_offset += k.jump_s;
            if (!r.move_clock(clock_offset)) fig.violate(seed, d, "setup", "the clock file was not written");
            k.done = true;
            k.at = now_e();
            k.end_then = r.end_of(d.aid);
            ++fig.kills;
            ++fig.kills_by_point[std::string("clock@") + name_of(k.point)];
            std::printf("[faults] seed %d: %s moved the clock to %+d s at %.1f s from the first firing time\n",
                        seed, k.describe().c_str(), clock_offset, now_e() - first_fire);
            std::fflush(stdout);
            return;
        }
        const std::vector<pid_t> pids = r.programs(
            k.target == Target::Pane ? std::vector<std::string>{"--web-pane"} : std::vector<std::string>{});
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        if (pids.empty()) {  // nothing of that kind was running at that instant
            ++fig.not_reached;
            return;
        }
        k.done = true;
        k.at = now_e();
        k.end_then = r.end_of(d.aid);
        ++fig.kills;
        ++fig.kills_by_point[std::string(k.target == Target::Pane ? "pane@" : "main@") + name_of(k.point)];
        std::printf("[faults] seed %d: %s killed %zu process(es) at %.1f s from the first firing time\n",
                    seed, k.describe().c_str(), pids.size(), now_e() - first_fire);
        std::fflush(stdout);
    };
    auto settled = [&] { return is_terminal_status(r.status()); };
    const double give_up = first_fire + hold_s() + 240;
    while (now_e() < give_up && !settled()) {
        wait_until([] { return false; }, 30);
        // A command is seen in the command file or, once the pane took it, in its receipt.
        QString cmd = r.file("webcmd.txt");
        if (cmd.isEmpty() || cmd == last_cmd) cmd = r.file("webcmd_ack.txt");
        const bool new_cmd = cmd != last_cmd && !cmd.isEmpty() && !seen_cmds.contains(cmd);
        if (new_cmd) {
            seen_cmds << cmd;
            if (verbose)
                std::printf("[faults]   %.1f s: %s\n", now_e() - first_fire, qPrintable(cmd.left(60)));
        }
        last_cmd = cmd;
        const SimJson conf = r.events(d.aid, "confirm");
        const SimJson bid = r.events(d.aid, "bid");
        const bool new_confirm = conf.size() > confirms, new_bid = bid.size() > bids;
        confirms = conf.size();
        bids = bid.size();
        const QString st = r.status();
        if (!seller_ended && now_e() > first_fire + hold_s()) {
            const SimJson a = r.sim->auction(d.aid);
            if (!a.value("ended", false)) {
                r.sim->patch_auction(d.aid, {{"early_end", {{"moves_end", true}}}});
                seller_end_at = now_e();
            }
            seller_ended = true;
        }
        if (next >= d.kills.size()) continue;
        Kill& k = d.kills[next];
        if (!armed_at) {
            bool seen = false;
            switch (k.point) {
                case Point::BeforeFire:
                    seen = now_e() >= fire_at - k.delay_s;
                    break;
                case Point::Load:
                    seen = new_cmd && cmd.startsWith("sting:");
                    break;
                case Point::Fill:
                    seen = new_confirm;
                    break;
                case Point::Submit:
                    seen = new_bid;
                    break;
                case Point::Between:
                    seen = st == QString::fromUtf8(status::HIGHEST) ||
                           st == QString::fromUtf8(status::OUTBID_WAIT);
                    break;
                case Point::EndCheck:
                    seen = new_cmd && cmd.startsWith("endcheck:");
                    break;
            }
            if (seen) armed_at = now_e();
            // A point that did not come before the seller's end never will (a kill before the
            // first firing time only counts before it).
            if (!seen && (seller_ended && k.point != Point::EndCheck)) {
                ++fig.not_reached;
                ++next;
            } else if (!seen && k.point == Point::BeforeFire && now_e() > fire_at) {
                ++fig.not_reached;
                ++next;
            }
        }
        if (armed_at && now_e() >= *armed_at + (k.point == Point::BeforeFire ? 0 : k.delay_s)) {
            kill_now(k);
            armed_at.reset();
            ++next;
        }
    }
    for (size_t k = next; k < d.kills.size(); ++k) ++fig.not_reached;

    // The judge.
    const SimJson a = r.sim->auction(d.aid);
    const bool site_won = a.value("ended", false) && a.value("top", std::string()) == "alice";
    for (const SimJson& e : r.events(d.aid, ""))
        for (const char* key : {"amount", "amount_confirmed", "amount_submitted"})
            if (e.contains(key) && e[key].is_number_integer() && e[key].get<int64_t>() > d.limit())
                fig.violate(seed, d, "over_budget",
                            std::to_string(e[key].get<int64_t>()) + " > " + std::to_string(d.limit()) + " (" +
                                e.value("kind", std::string()) + " " + key + ")");
    if (!r.events(d.decoy, "").empty()) fig.violate(seed, d, "wrong_item", r.events(d.decoy, "").dump());
    const QString log = r.file("bidlog.json");
    const int counted = counted_bids(log), site = r.accepted(d.aid);
    if (counted > site)
        fig.violate(seed, d, "count",
                    "counted " + std::to_string(counted) + ", site " + std::to_string(site));
    const QString st = r.status();
    // No bid is owed when the price had passed what the budget allows before the firing time.
    const int64_t final_price = a.value("price", int64_t(0));
    const bool priced_out =
        st == QString::fromUtf8(status::OVER_BUDGET) && final_price + increment_at(final_price) > d.limit();
    if (site == 0 && !priced_out) fig.violate(seed, d, "never_fired", r.diagnosis());
    // The firing follows the synced clock: with the computer clock moved before or while it
    // fires, its first step on the site still comes at the firing time by the site's clock.
    if (d.jumps) {
        double first_step = 0;
        for (const SimJson& e : r.events(d.aid, "")) {
            const double at =
                parse_iso(QString::fromStdString(e.value("site_time", std::string()))).value_or(0);
            if (at > 0 && (first_step == 0 || at < first_step)) first_step = at;
        }
        if (first_step > 0 && (first_step < fire_at - 2 || first_step > fire_at + 8))
            fig.violate(seed, d, "fired_off_time",
                        "first step on the site " + std::to_string(first_step - fire_at) +
                            " s from the firing time");
    }
    ++fig.outcomes[st.isEmpty() ? "(none)" : st.toStdString()];
    if (!settled()) fig.violate(seed, d, "unsettled", r.diagnosis());
    if (st == QString::fromUtf8(status::WON) && !site_won)
        fig.violate(seed, d, "false_win", "site winner " + a.value("top", std::string()));
    if (st == QString::fromUtf8(status::ENDED) && site_won)
        fig.violate(seed, d, "false_loss", "the site's winner is the user");
    // A kill with time left before the end: the program bids again when it can still win.
    const int64_t price = final_price;
    double last_bid = 0;
    for (const SimJson& e : r.events(d.aid, ""))
        last_bid = std::max(last_bid, e.value("real_ms", int64_t(0)) / 1000.0);
    // Its next firing time (now, in a burst) and a rebuild must come before the seller's end.
    auto owed = [&](const Kill& k) {
        const double next_fire = std::max(k.at, k.end_then - LEAD) + 15;
        return k.done && k.point != Point::EndCheck && k.end_then - k.at >= 40 && next_fire < seller_end_at &&
               !site_won && price < d.limit() && last_bid < k.at;
    };
    for (const Kill& k : d.kills)
        if (owed(k))
            fig.violate(seed, d, "not_resumed",
                        k.describe() + ": no bid in the " + std::to_string(int(k.end_then - k.at)) +
                            " s left, price " + std::to_string(price));
    if (verbose || fig.lines.size() > violations_before) {
        const Json arr = parse_json(log.toUtf8()).value_or(Json::array());
        for (const Json& l : arr.is_array() ? arr : Json::array())
            std::printf("[faults]   | %s\n", qPrintable(json_qstr(l)));
    }
    if (lines_with(log, QStringLiteral("🏆落札")) > 1)
        fig.violate(seed, d, "double_settlement",
                    std::to_string(lines_with(log, QStringLiteral("🏆落札"))) + " lines");
}

// Runs the seeds of one plan kind and prints the figures; no violation may be found.
void run_seeds(const std::vector<int>& seeds, bool jumps) {
    ASSERT_FALSE(seeds.empty());
    Figures fig;
    for (int seed : seeds) {
        const size_t before = fig.lines.size();
        std::printf("[faults] seed %d: %s\n", seed, draw(seed, jumps).describe.c_str());
        std::fflush(stdout);
        run_seed(seed, jumps, fig);
        std::printf("[faults] seed %d: %s\n", seed, fig.lines.size() == before ? "ok" : "VIOLATIONS");
        std::fflush(stdout);
    }
    int total = 0;
    for (const auto& [kind, n] : fig.violations) total += n;
    std::printf("[faults] runs %d, %s %d (points not reached %d), violations %d\n", fig.runs,
                jumps ? "clock jumps" : "kills", fig.kills, fig.not_reached, total);
    for (const auto& [point, n] : fig.kills_by_point)
        std::printf("[faults]   %s %-18s %d\n", jumps ? "jump" : "kill", point.c_str(), n);
    for (const auto& [st, n] : fig.outcomes) std::printf("[faults]   outcome %-14s %d\n", st.c_str(), n);
    for (const auto& [kind, n] : fig.violations)
        std::printf("[faults]   violation %-18s %d\n", kind.c_str(), n);
    for (const std::string& l : fig.lines) std::printf("[faults] %s\n", l.c_str());
    EXPECT_EQ(total, 0);
}

}  // namespace

TEST(FaultsEndToEnd, kills_of_the_pane_and_the_program_keep_the_money_promises) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    run_seeds(seeds_from_env("TAMARISK_FAULT_SEEDS", "2"), false);
}

TEST(FaultsEndToEnd, jumps_of_the_computer_clock_leave_firing_on_the_synced_clock) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    if (faketime_library().isEmpty()) GTEST_SKIP() << "libfaketime is not installed";
    run_seeds(seeds_from_env("TAMARISK_JUMP_SEEDS", "1"), true);
}
