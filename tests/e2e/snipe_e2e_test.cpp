// The program snipes end to end: the real `tamarisk` main process with its browser pane on a
// private X server, against the practice site. A snipe written into snipes.json before the
// start fires at its firing time; everything is asserted from the practice site's bid record
// and from snipes.json, never from the program's own log.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <iostream>
#include <memory>

#include "core/clock.h"
#include "core/json_store.h"
#include "support/process_helpers.h"
#include "support/sim_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

constexpr int LEAD = 30;

// Our snipe against a rival whose automatic bid of up to 11,000 holds the item. Bids in the
// last 110 s move the end by 110 s: long enough for the watch between bursts to notice a
// competitor during the pause.
const char* const WIN_SCENARIO = R"({
  "accounts": [{"id": "alice", "password": "alice", "watch": ["x1000000001"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [{"id": "x1000000001", "title": "練習用 ストラトキャスター", "start_price": 10000,
                "ends_in_s": 75, "auto_ext": true, "ext_window_s": 110, "ext_by_s": 110,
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

double now_e() {
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

// One run of the program against the practice site, in its own data folder.
class SnipeRun {
public:
    explicit SnipeRun(const char* scenario) {
        SimOptions o;
        o.scenario_json = scenario;
        o.tls = false;
        sim = std::make_unique<SimProcess>(o);
    }

    ~SnipeRun() { stop(); }

    // The end as the site shows it (whole seconds), as the program reads and stores it.
    double end_of(const std::string& aid) const {
        return parse_iso(jstr(sim->auction(aid), "end")).value_or(0);
    }

    // The reservation as the dialog would have written it.
    void reserve(const std::string& aid, int64_t amount) {
        Json a = sim->auction(aid);
        Json rec = {{"id", aid},      {"title", jstr(a, "title").toStdString()},    {"amount", amount},
                    {"lead", LEAD},   {"end_iso", jstr(a, "end").toStdString()},    {"status", "予約"},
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

    // The orderly close (as at a log-out): the pane is told to quit, the guardian stands down.
    void stop() {
        if (!proc || proc->state() == QProcess::NotRunning) return;
        ::kill(pid_t(proc->processId()), SIGTERM);
        if (!proc->waitForFinished(20000)) {
            proc->kill();
            proc->waitForFinished(5000);
        }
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
    std::unique_ptr<QProcess> proc;
};

double site_s(const Json& bid) {
    return jint(bid, "site_ms") / 1000.0;
}

}  // namespace

TEST(SnipeEndToEnd, fires_thirty_seconds_before_the_end_pauses_for_a_counter_bid_and_wins) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const std::string aid = "x1000000001";
    SnipeRun r(WIN_SCENARIO);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const double e0 = r.end_of(aid);
    r.reserve(aid, 30000);
    ASSERT_TRUE(r.start());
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

    // 2. A competitor outbids us during the pause, close enough to the end to extend it again.
    r.wait([] { return false; }, t_top + 38);
    r.sim->bid(aid, "rival2", 14000);
    const double t_counter = now_e();
    const double e2 = r.end_of(aid);
    ASSERT_GT(e2, e1) << r.sim->auction(aid).dump();

    // 3. The watch between bursts reads the new end; the campaign waits for the new firing time.
    ASSERT_TRUE(r.wait(
        [&] {
            auto end = parse_iso(jstr(r.snipe(), "end_iso"));
            return end && *end == e2;
        },
        e1 - 60))
        << r.diagnosis();
    EXPECT_EQ(r.status(), "抜かれた→待機");
    const double fire_at2 = e2 - LEAD;
    ASSERT_TRUE(r.wait([&] { return r.bids(aid, "alice").size() > first.size(); }, fire_at2 + 20))
        << r.diagnosis();
    std::vector<Json> all = r.bids(aid, "alice");
    const Json& resumed = all[first.size()];
    EXPECT_GT(site_s(resumed), t_counter);
    EXPECT_GE(site_s(resumed), fire_at2);
    EXPECT_LE(site_s(resumed), fire_at2 + 15);

    // 4. After the end the read-only check settles the win.
    ASSERT_TRUE(r.wait([&] { return r.status() == "落札"; }, r.end_of(aid) + 120)) << r.diagnosis();
    all = r.bids(aid, "alice");
    for (const Json& b : all) EXPECT_EQ(jint(b, "amount"), jint(b, "min_before")) << b.dump();
    const Json a = r.sim->auction(aid);
    EXPECT_TRUE(jbool(a, "ended"));
    EXPECT_EQ(jstr(a, "top"), "alice");
    const Json s = r.snipe();
    EXPECT_EQ(jint(s, "final_price"), jint(a, "price"));
    EXPECT_EQ(parse_iso(jstr(s, "end_iso")), parse_iso(jstr(a, "end")));
}

TEST(SnipeEndToEnd, a_budget_that_runs_out_ends_over_budget_without_a_bid_above_it) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    const std::string aid = "x1000000002";
    const int64_t budget = 15000;
    SnipeRun r(BUDGET_SCENARIO);
    ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
    const double e0 = r.end_of(aid);
    r.reserve(aid, budget);
    ASSERT_TRUE(r.start());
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
