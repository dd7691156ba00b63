// The program snipes end to end: the real `tamarisk` main process with its browser pane on a
// private X server, against the practice site. A snipe written into snipes.json before the
// start fires at its firing time; everything is asserted from the practice site's bid record
// and from snipes.json, never from the program's own log.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <iostream>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/json_store.h"
#include "support/process_helpers.h"
#include "support/process_tree.h"
#include "support/sim_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

constexpr int LEAD = 30;

// Our snipe against a rival whose automatic bid of up to 11,000 holds the item. It ends 70 s
// after the start: the pre-fire check (35 s before the firing time) finds the pane started.
// Bids in the last 110 s move the end by 110 s: the pause after the first burst must be long
// enough for the watch between bursts to notice a competitor (it reads every 45 s and not
// within 70 s of the end), with room for a late first burst. The test shortens the later
// extensions once the pause has begun.
const char* const WIN_SCENARIO = R"({
  "accounts": [{"id": "alice", "password": "alice", "watch": ["x1000000001"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [{"id": "x1000000001", "title": "練習用 ストラトキャスター", "start_price": 10000,
                "ends_in_s": 70, "auto_ext": true, "ext_window_s": 110, "ext_by_s": 110,
                "bids": [{"bidder": "rival", "max": 11000, "ago_s": 600}]}]
})";

// A rival whose automatic bid goes up to 20,000 against our budget of 15,000.
const char* const BUDGET_SCENARIO = R"({
  "accounts": [{"id": "alice", "password": "alice", "watch": ["x1000000002"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [{"id": "x1000000002", "title": "練習用 ジャズベース", "start_price": 10000,
                "ends_in_s": 60, "auto_ext": true, "ext_window_s": 60, "ext_by_s": 30,
                "bids": [{"bidder": "rival", "max": 20000, "ago_s": 600}]}]
})";

// The same rival, and bids in the last 45 s move the end by 50 s: after the first burst the
// program waits about 45 s for its next firing time, time enough for the guardian to bring it
// back after a kill and for the pre-fire check to find its pane started.
const char* const RELAUNCH_SCENARIO = R"({
  "accounts": [{"id": "alice", "password": "alice", "watch": ["x1000000003"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [{"id": "x1000000003", "title": "練習用 テレキャスター", "start_price": 10000,
                "ends_in_s": 70, "auto_ext": true, "ext_window_s": 45, "ext_by_s": 50,
                "bids": [{"bidder": "rival", "max": 11000, "ago_s": 600}]}]
})";

// A store listing (bids are before tax, the budget includes it) that extends for bids in its
// last 30 s, against a rival's automatic bid of up to 21,800: with a lead of 600 s the program
// fires at once, long before the window, and its early bids are outbid without moving the end.
// The practice site tells the program its shorter window through the endpoints file.
constexpr int WINDOW_S = 30;
const char* const STORE_SCENARIO = R"({
  "accounts": [{"id": "alice", "password": "alice", "watch": ["x1000000004"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [{"id": "x1000000004", "title": "練習用 ストア出品 アンプ", "start_price": 20000,
                "seller": {"id": "shop_amp", "is_store": true}, "tax_display": "store_incl",
                "ends_in_s": 75, "auto_ext": true, "ext_by_s": 30,
                "bids": [{"bidder": "rival", "max": 21800, "ago_s": 600}]}]
})";

double now_e() {
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

// One run of the program against the practice site, in its own data folder. Every process the
// program leaves behind (its guardian, a relaunched main window, panes) ends with the run.
class SnipeRun {
public:
    explicit SnipeRun(const char* scenario, const QStringList& sim_args = {}) {
        SimOptions o;
        o.scenario_json = scenario;
        o.tls = false;
        o.extra_args = sim_args;
        sim = std::make_unique<SimProcess>(o);
        sweep.emplace();
    }

    ~SnipeRun() {
        stop();
        sweep.reset();
    }

    // The end as the site shows it (whole seconds), as the program reads and stores it.
    double end_of(const std::string& aid) const {
        return parse_iso(jstr(sim->auction(aid), "end")).value_or(0);
    }

    // The reservation as the dialog would have written it.
    void reserve(const std::string& aid, int64_t amount, int lead = LEAD) {
        Json a = sim->auction(aid);
        Json rec = {{"id", aid},      {"title", jstr(a, "title").toStdString()},    {"amount", amount},
                    {"lead", lead},   {"end_iso", jstr(a, "end").toStdString()},    {"status", "予約"},
                    {"fired", false}, {"added_at", iso_jst(now_e()).toStdString()}, {"acct", "main"}};
        write_file_atomic(env.file("snipes.json"), QByteArray::fromStdString(Json::array({rec}).dump(1)));
    }

    bool start() {
        proc = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        sim->apply_env(e);
        e.insert("QT_QPA_PLATFORM", "xcb");
        proc->setProcessEnvironment(e);
        proc->setStandardOutputFile(env.root() + "/tamarisk.out");
        proc->setStandardErrorFile(env.root() + "/tamarisk.err");
        proc->start(tamarisk_exe(), {});
        return proc->waitForStarted(10000);
    }

    // The orderly close of every main window, ours or relaunched (as at a log-out): the pane is
    // told to quit, the guardian stands down.
    void stop() {
        for (pid_t pid : mains()) ::kill(pid, SIGTERM);
        wait_until([&] { return mains().empty(); }, 20000);
        if (proc && proc->state() != QProcess::NotRunning && !proc->waitForFinished(1000)) {
            proc->kill();
            proc->waitForFinished(5000);
        }
    }

    // Running processes of the program among ours: main windows (no argument) or guardians.
    std::vector<pid_t> mains() const { return program_processes({}); }
    std::vector<pid_t> guardians_of(pid_t main) const {
        return program_processes({"--guard", std::to_string(main)});
    }

    QString file(const char* name) const {
        return QString::fromUtf8(read_file(env.file(name)).value_or(QByteArray())).trimmed();
    }

    Json snipe() const {
        Json arr = _load_json(env.file("snipes.json"), Json::array());
        return arr.is_array() && !arr.empty() ? arr[0] : Json::object();
    }
    QString status() const { return jstr(snipe(), "status"); }

    // Accepted bids of one bidder, in order.
    std::vector<Json> bids(const std::string& aid, const std::string& bidder) const {
        std::vector<Json> out;
        Json all = sim->bids("aid=" + aid + "&kind=bid&bidder=" + bidder);
        for (const Json& e : all.is_array() ? all : Json::array())
            if (jbool(e, "accepted")) out.push_back(e);
        return out;
    }

    // When the browser first asked for a path after `after_e` (real time), or 0.
    double browser_request_after(const std::string& path, double after_e) const {
        Json all = sim->requests("client=browser&path=" + path);
        for (const Json& q : all.is_array() ? all : Json::array())
            if (jint(q, "real_ms") / 1000.0 > after_e) return jint(q, "real_ms") / 1000.0;
        return 0;
    }

    bool wait(const std::function<bool()>& done, double until_e) const {
        return wait_until(done, int(std::max(0.0, until_e - now_e()) * 1000));
    }

    std::string diagnosis() const {
        return ("bid log: " + file("bidlog.json") + "\nsnipes: " + file("snipes.json") +
                "\npane: " + file("weburl.txt"))
            .toStdString();
    }

    TempEnv env;
    std::unique_ptr<SimProcess> sim;
    std::optional<DescendantSweep> sweep;
    std::unique_ptr<QProcess> proc;

private:
    std::vector<pid_t> program_processes(const std::vector<std::string>& args) const {
        return sweep ? sweep->running(tamarisk_exe().toStdString(), args) : std::vector<pid_t>{};
    }
};

double site_s(const Json& bid) {
    return jint(bid, "site_ms") / 1000.0;
}

// After the end the read-only check settles the win: every bid of ours was the minimum of its
// moment and within the budget, and the record carries the site's final price and end.
void expect_settled_won(SnipeRun& r, const std::string& aid, int64_t budget) {
    ASSERT_TRUE(r.wait([&] { return r.status() == "落札"; }, r.end_of(aid) + 120)) << r.diagnosis();
    for (const Json& b : r.bids(aid, "alice")) {
        EXPECT_EQ(jint(b, "amount"), jint(b, "min_before")) << b.dump();
        EXPECT_LE(jint(b, "amount"), budget) << b.dump();
    }
    const Json a = r.sim->auction(aid);
    EXPECT_TRUE(jbool(a, "ended"));
    EXPECT_EQ(jstr(a, "top"), "alice");
    const Json s = r.snipe();
    EXPECT_EQ(jint(s, "final_price"), jint(a, "price"));
    EXPECT_EQ(parse_iso(jstr(s, "end_iso")), parse_iso(jstr(a, "end")));
}

}  // namespace

TEST(SnipeEndToEnd, fires_thirty_seconds_before_the_end_pauses_for_a_counter_bid_and_wins) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const std::string aid = "x1000000001";
    SnipeRun r(WIN_SCENARIO);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const double e0 = r.end_of(aid);
    r.reserve(aid, 30000);
    ASSERT_TRUE(r.start()) << r.proc->errorString().toStdString();
    ASSERT_TRUE(r.wait([&] { return r.file("weburl.txt").contains("/my/watchlist"); }, e0 - LEAD - 5))
        << "the pane did not log in before the firing time\n"
        << r.diagnosis();

    // 1. At the firing time the pane bids the minimum until it holds the item; the first bid
    //    extended the auction, so the next firing time lies in the future and bursts pause.
    ASSERT_TRUE(r.wait([&] { return r.status() == "最高額(監視)"; }, e0 + 20)) << r.diagnosis();
    const double t_top = now_e();
    std::vector<Json> first = r.bids(aid, "alice");
    ASSERT_GE(first.size(), 2u);
    const double fire_at = e0 - LEAD;
    std::cout << "[lateness] first bid " << site_s(first[0]) - fire_at << " s after fire_at" << std::endl;
    EXPECT_GE(site_s(first[0]), fire_at);
    EXPECT_LE(site_s(first[0]), fire_at + 15);
    for (const Json& b : first) EXPECT_EQ(jint(b, "amount"), jint(b, "min_before")) << b.dump();
    EXPECT_EQ(jstr(first.back(), "top_after"), "alice");
    const double e1 = r.end_of(aid);
    EXPECT_GT(e1, e0);

    // 2. A competitor outbids us during the pause, close enough to the end to extend it again,
    //    by 10 s: enough to tell the new firing time from the old one.
    r.sim->patch_auction(aid, {{"ext_by_s", 10}});
    r.wait([] { return false; }, t_top + 38);
    r.sim->bid(aid, "rival2", 14000);
    const double t_counter = now_e();
    const double e2 = r.end_of(aid);
    ASSERT_GT(e2, e1) << r.sim->auction(aid).dump();

    // 3. The watch between bursts reads the new end and the higher price; the campaign waits
    //    for the new firing time. (Another reader, such as the table's item refresh, may learn
    //    the end a moment before the watch marks the snipe outbid.)
    ASSERT_TRUE(r.wait(
        [&] {
            auto end = parse_iso(jstr(r.snipe(), "end_iso"));
            return end && *end == e2 && r.status() == "抜かれた→待機";
        },
        e1 - 60))
        << r.diagnosis();
    // Only the first bid of the coming burst extends, by 20 s (each later one would add 20 s more).
    r.sim->patch_auction(aid, {{"ext_window_s", LEAD}, {"ext_by_s", 20}});
    const double fire_at2 = e2 - LEAD;
    ASSERT_TRUE(r.wait([&] { return r.bids(aid, "alice").size() > first.size(); }, fire_at2 + 20))
        << r.diagnosis();
    std::vector<Json> all = r.bids(aid, "alice");
    const Json& resumed = all[first.size()];
    EXPECT_GT(site_s(resumed), t_counter);
    EXPECT_GE(site_s(resumed), fire_at2);
    EXPECT_LE(site_s(resumed), fire_at2 + 15);

    // 4. After the end the read-only check settles the win.
    expect_settled_won(r, aid, 30000);
}

// kill -9 of the main window while it waits between bursts: its guardian brings the program
// back, which neither fires early nor takes the fired snipe for a missed one; it fires at the
// next firing time, bids the minimum against a competitor that came meanwhile, and settles the
// win through the end check.
TEST(SnipeEndToEnd, killed_between_bursts_the_program_is_relaunched_by_its_guardian_and_still_wins) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const std::string aid = "x1000000003";
    const int64_t budget = 30000;
    SnipeRun r(RELAUNCH_SCENARIO);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const double e0 = r.end_of(aid);
    r.reserve(aid, budget);
    ASSERT_TRUE(r.start()) << r.proc->errorString().toStdString();
    const pid_t first_main = pid_t(r.proc->processId());
    ASSERT_TRUE(r.wait([&] { return r.file("weburl.txt").contains("/my/watchlist"); }, e0 - LEAD - 5))
        << "the pane did not log in before the firing time\n"
        << r.diagnosis();
    ASSERT_EQ(r.guardians_of(first_main).size(), 1u) << "no guardian watches the program";

    // 1. The first burst takes the lead and extends the auction: the campaign pauses.
    ASSERT_TRUE(r.wait([&] { return r.status() == "最高額(監視)"; }, e0 + 20)) << r.diagnosis();
    const std::vector<Json> first = r.bids(aid, "alice");
    ASSERT_GE(first.size(), 2u);
    EXPECT_GE(site_s(first[0]), e0 - LEAD);
    const double e1 = r.end_of(aid);
    ASSERT_GT(e1, e0);

    // 2. kill -9; a competitor outbids us while the program is down (too early to extend).
    //    From here on the site extends by 20 s, so the end follows the next burst soon.
    ::kill(first_main, SIGKILL);
    ASSERT_TRUE(r.proc->waitForFinished(5000));
    const double t_kill = now_e();
    r.sim->bid(aid, "rival2", 14000);
    ASSERT_EQ(jstr(r.sim->auction(aid), "top"), "rival2");
    ASSERT_EQ(r.end_of(aid), e1) << "the counter-bid came too late in the pause";
    r.sim->patch_auction(aid, {{"ext_by_s", 20}});

    // 3. The guardian relaunches the program and records why.
    ASSERT_TRUE(r.wait([&] { return r.mains().size() == 1; }, t_kill + 20))
        << r.file("errors.log").toStdString();
    EXPECT_NE(r.mains().front(), first_main);
    EXPECT_TRUE(r.file("errors.log").contains("本体が異常終了so自動で立ち上げ直します（1回目/1時間）"))
        << r.file("errors.log").toStdString();
    EXPECT_EQ(_load_json(r.env.file("guard.json"), Json())["restarts"].size(), 1u);

    // 4. The relaunched program fires at the next firing time, not before, and takes the lead
    //    back by the minimum.
    const double fire_at = e1 - LEAD;
    ASSERT_TRUE(r.wait([&] { return r.bids(aid, "alice").size() > first.size(); }, fire_at + 20))
        << r.diagnosis();
    std::vector<Json> all = r.bids(aid, "alice");
    const Json& resumed = all[first.size()];
    std::cout << "[relaunch] pane back on the watch list "
              << r.browser_request_after("/my/watchlist", t_kill) - t_kill << " s after the kill; fire_at "
              << fire_at - t_kill << " s after it; first bid " << site_s(resumed) - fire_at
              << " s after fire_at" << std::endl;
    EXPECT_GE(site_s(resumed), fire_at);
    EXPECT_LE(site_s(resumed), fire_at + 15);

    // 5. After the end the relaunched program settles the win.
    expect_settled_won(r, aid, budget);
}

TEST(SnipeEndToEnd, a_budget_that_runs_out_ends_over_budget_without_a_bid_above_it) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const std::string aid = "x1000000002";
    const int64_t budget = 15000;
    SnipeRun r(BUDGET_SCENARIO);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const double e0 = r.end_of(aid);
    r.reserve(aid, budget);
    ASSERT_TRUE(r.start()) << r.proc->errorString().toStdString();
    ASSERT_TRUE(r.wait([&] { return r.file("weburl.txt").contains("/my/watchlist"); }, e0 - LEAD - 5))
        << "the pane did not log in before the firing time\n"
        << r.diagnosis();

    ASSERT_TRUE(r.wait([&] { return r.status() == "予算切れ"; }, e0 + 90)) << r.diagnosis();
    std::vector<Json> bids = r.bids(aid, "alice");
    ASSERT_GE(bids.size(), 2u);
    std::cout << "[lateness] first bid " << site_s(bids[0]) - (e0 - LEAD) << " s after fire_at" << std::endl;
    EXPECT_GE(site_s(bids[0]), e0 - LEAD);
    // The minimum each time, and the whole budget once the minimum and two raises would pass it.
    for (const Json& b : bids) {
        EXPECT_LE(jint(b, "amount"), budget) << b.dump();
        if (jint(b, "amount") != budget) {
            EXPECT_EQ(jint(b, "amount"), jint(b, "min_before")) << b.dump();
        }
    }
    EXPECT_EQ(jint(bids.back(), "amount"), budget);
    // Nothing above the budget was even typed into the confirmation step.
    Json confirms = r.sim->bids("aid=" + aid + "&kind=confirm&bidder=alice");
    for (const Json& c : confirms) EXPECT_LE(jint(c, "amount"), budget) << c.dump();
    EXPECT_EQ(jstr(r.sim->auction(aid), "top"), "rival");
    EXPECT_EQ(jstr(r.snipe(), "status"), "予算切れ");
}

// A store listing with automatic extension, a rival's automatic bid and a lead of 600 s: the
// program fires ten minutes' worth too early for the window, so its first bids are outbid
// without moving the end; that neither stops the snipe nor spends the budget early. A
// competitor inside the window is answered with the whole budget before tax (never the budget
// itself), and the win is settled from the site's record.
TEST(SnipeEndToEnd, a_store_listing_with_a_long_lead_bids_within_the_budget_before_tax_and_wins) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const std::string aid = "x1000000004";
    const int64_t budget = 26400;
    const int64_t before_tax = budget * 10 / 11;
    SnipeRun r(STORE_SCENARIO, {"--extension-window-s", QString::number(WINDOW_S)});
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const double e0 = r.end_of(aid);
    r.reserve(aid, budget, 600);
    ASSERT_TRUE(r.start()) << r.proc->errorString().toStdString();

    // 1. Outside the window: the minimum each time until the rival's ceiling is passed; the end
    //    stays where it was and the snipe keeps watching instead of stopping.
    ASSERT_TRUE(r.wait([&] { return r.status() == "最高額(監視)"; }, e0 - WINDOW_S - 5)) << r.diagnosis();
    const std::vector<Json> early = r.bids(aid, "alice");
    ASSERT_GE(early.size(), 2u);
    for (const Json& b : early) {
        EXPECT_EQ(jint(b, "amount"), jint(b, "min_before")) << b.dump();
        EXPECT_GT(e0 - site_s(b), WINDOW_S) << b.dump();
    }
    EXPECT_EQ(r.end_of(aid), e0);
    EXPECT_EQ(jstr(r.sim->auction(aid), "top"), "alice");

    // 2. Inside the window a competitor outbids us and extends the auction. The next minimum
    //    and two raises would pass what the budget allows before tax, so the answer is the
    //    whole of that — the budget × 10 / 11, not the budget.
    r.wait([] { return false; }, e0 - WINDOW_S + 5);
    r.sim->bid(aid, "rival2", before_tax - 100);
    ASSERT_EQ(jstr(r.sim->auction(aid), "top"), "rival2");
    const double e1 = r.end_of(aid);
    ASSERT_GT(e1, e0);
    ASSERT_TRUE(r.wait([&] { return jstr(r.sim->auction(aid), "top") == "alice"; }, e1 - 5)) << r.diagnosis();
    const std::vector<Json> all = r.bids(aid, "alice");
    ASSERT_GT(all.size(), early.size());
    EXPECT_EQ(jint(all.back(), "amount"), before_tax) << all.back().dump();
    for (const Json& b : all) EXPECT_LE(jint(b, "amount"), before_tax) << b.dump();
    Json confirms = r.sim->bids("aid=" + aid + "&kind=confirm&bidder=alice");
    for (const Json& c : confirms) EXPECT_LE(jint(c, "amount"), before_tax) << c.dump();

    // 3. After the end the read-only check settles the win from the site's record.
    ASSERT_TRUE(r.wait([&] { return r.status() == "落札"; }, r.end_of(aid) + 120)) << r.diagnosis();
    const Json a = r.sim->auction(aid);
    EXPECT_TRUE(jbool(a, "ended"));
    EXPECT_EQ(jstr(a, "top"), "alice");
    // The price the user pays: the site's price before tax plus the tax.
    EXPECT_EQ(jint(r.snipe(), "final_price"), jint(a, "price") * 11 / 10);
    EXPECT_EQ(parse_iso(jstr(r.snipe(), "end_iso")), parse_iso(jstr(a, "end")));
    // Only bids inside the window moved the end (the competitor's did).
    int moved = 0;
    for (const Json& b : r.sim->bids("aid=" + aid + "&kind=bid"))
        if (jbool(b, "extended")) {
            ++moved;
            EXPECT_LE(b.value("secs_before_end", 1e9), WINDOW_S) << b.dump();
        }
    EXPECT_GE(moved, 1);
}

// The program reads the user's whole watch list through its pane shortly after it starts and
// keeps it in data.json; an item the user un-watches while the pane shows the list leaves the
// rows at once and stays out of them (the deletion tomb).
TEST(WatchEndToEnd, the_whole_watch_list_is_kept_and_a_removal_in_the_pane_is_followed) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const char* const scenario = R"({
      "accounts": [{"id": "alice", "password": "alice"}],
      "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
      "generate": {"count": 70, "first_number": 1700000001, "title": "練習用 ベース 出品",
                   "ends_in_s_from": 7200, "ends_in_s_step": 300, "start_price": 3000, "price_step": 100,
                   "watched_by": ["alice"]}
    })";
    SnipeRun r(scenario);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    QStringList want;
    const SimJson listed = r.sim->watchlist("alice");
    for (const auto& id : listed["watch"]) want << QString::fromStdString(id.get<std::string>());
    ASSERT_EQ(want.size(), 70);
    want.sort();
    auto cached = [&] {
        QMap<QString, Json> rows;
        const Json doc = _load_json(r.env.file("data.json"), Json::object());
        for (const Json& row : doc.value("rows", Json::array())) rows[jstr(row, "id")] = row;
        return rows;
    };
    const double t0 = now_e();
    ASSERT_TRUE(r.start()) << r.proc->errorString().toStdString();
    ASSERT_TRUE(r.wait([&] { return cached().keys() == want; }, t0 + 90))
        << r.diagnosis() << "\ncached " << cached().size();
    std::cout << "[watch] whole list of 70 in data.json " << now_e() - t0 << " s after the start"
              << std::endl;
    const QMap<QString, Json> rows = cached();
    for (const QString& id : {want.front(), want[35], want.back()}) {
        const Json a = r.sim->auction(id.toStdString());
        EXPECT_EQ(jstr(rows[id], "title"), jstr(a, "title")) << id.toStdString();
        EXPECT_EQ(jint(rows[id], "price"), jint(a, "price")) << id.toStdString();
    }

    // The table selected its first row after the read and the pane shows that item. The user
    // goes back to the watch list in the pane and un-watches one item there; the list drops it.
    ASSERT_TRUE(r.wait([&] { return r.file("weburl.txt").contains("/jp/auction/"); }, now_e() + 30))
        << r.diagnosis();
    // What the pane's own link does: webnav.txt is the pane's navigation request.
    ASSERT_TRUE(write_file_atomic(r.env.file("webnav.txt"), r.sim->watchlist_url().toUtf8()));
    ASSERT_TRUE(r.wait([&] { return r.file("weburl.txt").contains("/my/watchlist"); }, now_e() + 30));
    // The pane judges a removal against its previous look at the list: give it a few looks at
    // the page as it stands before the user changes it.
    QThread::msleep(4000);
    const QString gone = want[3];
    r.sim->watch("alice", SimJson::array(), SimJson::array({gone.toStdString()}));
    ASSERT_TRUE(r.wait([&] { return !cached().contains(gone) && cached().size() == 69; }, now_e() + 30))
        << r.diagnosis();
    EXPECT_TRUE(_load_json(r.env.file("deleted_tomb.json"), Json::object()).contains(gone.toStdString()));
}
