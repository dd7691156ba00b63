/*
 * Follows a time measurement from a server's Date header to a sample, from samples to an offset,
 * and from there through ClockSync into the shared `synced_clock()` and the label text. Tests
 * built on ClockEnv replace the time source with FakeTime, so time passes only when they change
 * `w` or `m`. The clock, the time source, the endpoints and the run mode are shared by the whole
 * process, so a test that changes them can affect the next one unless they are put back.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/clock_sync.h"
#include "core/endpoints.h"
#include "core/heartbeat.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

// Wall time and monotonic time are separate, so a test can tell two events apart: changing `w`
// alone is someone setting the computer clock, while raising both by the same amount is time
// passing.
struct FakeTime : TimeSource {
    double w = 1754312400.0;  // 2025-08-04 22:00:00 JST
    double m = 5000.0;
    double wall() const override { return w; }
    double mono() const override { return m; }
};

struct ClockEnv : test::TempEnv {
    FakeTime t;
    ClockEnv() {
        set_time_source(&t);
        synced_clock().reset_for_tests();
    }
    ~ClockEnv() {
        // The destructor body runs before `t` is destroyed, so the global source never points at a
        // dead object.
        set_time_source(nullptr);
        synced_clock().reset_for_tests();
    }
};

// Returns when `done` holds or after `ms`, without saying which, so a caller that depends on the
// outcome has to check it afterwards.
void pump_until(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Keeps the servers in the order given, which the tests rely on for the order of tries. The file
// and the variable are both in place before the reload.
void write_endpoints(const test::TempEnv& env, const QStringList& time_servers, const QString& main) {
    Json j = {{"auction_main", main.toStdString()}, {"time_servers", Json::array()}};
    for (const QString& s : time_servers) j["time_servers"].push_back(s.toStdString());
    QString path = env.root() + "/endpoints.json";
    write_file_atomic(path, dump_compact(j));
    qputenv("TAMARISK_ENDPOINTS", QFile::encodeName(path));
    reload_endpoints_for_tests();
}

}  // namespace

TEST(RemainingTime, shows_only_the_largest_unit) {
    // Units are cut, not rounded: 47 hours are almost two days but show as 1, and 59.9 s show as
    // 59. Anything below one whole second counts as ended, hence 0.9.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {47 * 3600, "あと1日"}, {86400, "あと1日"}, {86399, "あと23時間"}, {3600, "あと1時間"},
        {3599, "あと59分"},     {60, "あと1分"},    {59.9, "あと59秒"},    {1, "あと1秒"},
        {0.9, "終了"},          {0, "終了"},        {-5, "終了"},
    };
    const double now = 1754312400.0;
    for (const Case& c : cases)
        EXPECT_EQ(fmt_remain_ato_at(now + c.seconds, now), QString::fromUtf8(c.text)) << c.seconds;
    // An unknown end time gives an empty text, not the word for ended.
    EXPECT_EQ(fmt_remain_ato_at(std::nullopt, now), "");
}

TEST(ParseIso, reads_offsets_and_takes_none_as_japan_time) {
    const double jst_22 = 1754312400.0;  // 2025-08-04T22:00:00+09:00
    // The -05:00 case is 08:00 + 5 h = 13:00 UTC, which is 22:00 in Japan. 30 February and hour 24
    // are refused, not rolled over into the next day or month.
    struct Case {
        const char* text;
        std::optional<double> epoch;
    } cases[] = {
        {"2025-08-04T22:00:00+09:00", jst_22},
        {"2025-08-04T22:00:00", jst_22},
        {"2025-08-04 22:00:00", jst_22},
        {"2025-08-04T13:00:00Z", jst_22},
        {"2025-08-04T13:00:00+00:00", jst_22},
        {"2025-08-04T22:00:00.250000+09:00", jst_22 + 0.25},
        {"2025-08-04T08:00:00-05:00", jst_22},
        {"2025-02-30T00:00:00", std::nullopt},
        {"2025-08-04T24:00:00", std::nullopt},
        {"終了", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto v = parse_iso(QString::fromUtf8(c.text));
        // Ends the test on a mismatch, so `*c.epoch` below is read only when both sides have a
        // value.
        ASSERT_EQ(v.has_value(), c.epoch.has_value()) << c.text;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.epoch) << c.text;
        }
    }
    // Failures are remembered too, and the same answer comes back from the memo.
    size_t before = parse_iso_memo_size();
    EXPECT_FALSE(parse_iso("garbage").has_value());
    EXPECT_FALSE(parse_iso("garbage").has_value());
    EXPECT_EQ(parse_iso_memo_size(), before + 1);
    // The fraction is written with six digits, and left out altogether when it is zero.
    EXPECT_EQ(iso_jst(jst_22 + 0.25), "2025-08-04T22:00:00.250000+09:00");
    EXPECT_EQ(iso_jst(jst_22), "2025-08-04T22:00:00+09:00");
}

TEST(ParseIso, memo_is_emptied_whole_when_full) {
    // Earlier tests may have left entries in the memo, so the loop watches its size instead of
    // counting inserts. 5000 new texts against a limit of 4000 force a flush from any starting
    // size.
    size_t largest = 0, after_flush = 0;
    for (int i = 0; i < 5000; ++i) {
        size_t before = parse_iso_memo_size();
        parse_iso(QStringLiteral("2025-01-01T00:00:00+09:00 #%1").arg(i));  // each text new (and invalid)
        size_t now = parse_iso_memo_size();
        largest = std::max(largest, now);
        if (now < before) after_flush = now;
    }
    EXPECT_EQ(largest, 4000u);
    EXPECT_EQ(after_flush, 1u);  // emptied completely, then the new entry stored
}

TEST(SyncedClock, runs_on_the_stored_offset_then_on_the_monotonic_counter) {
    ClockEnv env;
    write_file_atomic(shared_path("clock.json"), R"({"offset": -2.5, "saved": 1})");
    synced_clock().load_stored_offset();
    EXPECT_DOUBLE_EQ(now_synced_e(), env.t.w - 2.5);

    synced_clock().apply_offset(1.25);
    EXPECT_DOUBLE_EQ(now_synced_e(), env.t.w + 1.25);
    env.t.w += 600;  // the computer clock is moved forward ten minutes
    env.t.m += 1;
    // `w - 600` is the wall time when the offset was applied, 1 is what the monotonic counter has
    // run since, and 1.25 is the offset. The ten-minute jump has no effect.
    EXPECT_DOUBLE_EQ(now_synced_e(), env.t.w - 600 + 1 + 1.25);
    // Applying an offset also stores it, which is how another process can follow it.
    Json stored = _load_json(shared_path("clock.json"), Json());
    EXPECT_DOUBLE_EQ(jnum(stored, "offset"), 1.25);
}

// The pane never measures: it follows what the main program stored, and a change of the
// computer clock after that does not move its time (its page checks compare the site's end
// with it).
TEST(SyncedClock, the_pane_follows_the_stored_offset_on_the_monotonic_counter) {
    ClockEnv env;
    EXPECT_FALSE(synced_clock().follow_stored_offset());  // no clock.json yet
    write_file_atomic(shared_path("clock.json"), R"({"offset": -2.5, "saved": 1})");
    EXPECT_TRUE(synced_clock().follow_stored_offset());
    EXPECT_DOUBLE_EQ(now_synced_e(), env.t.w - 2.5);
    EXPECT_FALSE(synced_clock().follow_stored_offset());  // unchanged file: nothing new

    const double site = env.t.w - 2.5;
    env.t.w -= 480;  // the computer clock is set back eight minutes
    env.t.m += 2;
    // Only the 2 s of the monotonic counter count. Reading the wall clock again would give a time
    // eight minutes too early.
    EXPECT_DOUBLE_EQ(now_synced_e(), site + 2);
    // The main program measured again after the change and stored the new offset.
    write_file_atomic(shared_path("clock.json"), R"({"offset": 479.5, "saved": 12})");
    EXPECT_TRUE(synced_clock().follow_stored_offset());
    // The wall clock now stands at its first value - 480, and adding 479.5 gives that value - 0.5.
    // `site` was that value - 2.5, so this is `site + 2`: the new offset makes up for the clock
    // change and the time does not jump.
    EXPECT_DOUBLE_EQ(now_synced_e(), site + 2);
    env.t.m += 1;
    EXPECT_DOUBLE_EQ(now_synced_e(), site + 3);

    // A damaged file leaves the time as it was.
    write_file_atomic(shared_path("clock.json"), "{not json at all");
    EXPECT_FALSE(synced_clock().follow_stored_offset());
    EXPECT_DOUBLE_EQ(now_synced_e(), site + 3);
}

// An offset no computer clock has would push every time the program computes out of range.
TEST(SyncedClock, a_stored_offset_is_read_only_within_a_century) {
    // Two kinds of failure are kept apart. Readable JSON without a numeric offset counts as 0,
    // while unreadable text or an offset out of range gives no value. A century is about 3.16e9 s,
    // so 3.0e9 passes and 3.2e9 does not, in either direction.
    struct Case {
        const char* text;
        std::optional<double> offset;
    } cases[] = {
        {R"({"offset": -2.5, "saved": 1})", -2.5},
        {R"({"saved": 1})", 0.0},
        {R"({"offset": "x"})", 0.0},
        {R"([1, 2])", 0.0},
        {R"({"offset": 3.0e9})", 3.0e9},
        {R"({"offset": -3.0e9})", -3.0e9},
        {R"({"offset": 3.2e9})", std::nullopt},
        {R"({"offset": 1e300})", std::nullopt},
        {R"({"offset": -1e300})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(clock_offset_from_json(c.text), c.offset) << c.text;

    ClockEnv env;
    write_file_atomic(shared_path("clock.json"), R"({"offset": 1e300})");
    synced_clock().load_stored_offset();
    // The refused offset leaves the clock at zero correction, so it agrees with the wall clock.
    EXPECT_DOUBLE_EQ(now_synced_e(), env.t.w);
    EXPECT_EQ(iso_jst(now_synced_e()), "2025-08-04T22:00:00+09:00");
}

// heartbeat.txt is written by the tick and read by the guardian and the next start: a text that
// is no time the program could have written is no heartbeat (and no gap to report).
TEST(Heartbeat, reads_back_only_times_and_reports_a_gap_past_300_s) {
    // A quarter second is exact in binary, so the round trip can be compared for equality. Blanks
    // and a line end around the number are accepted.
    EXPECT_EQ(parse_heartbeat_text(heartbeat_text(1754312400.25)), 1754312400.25);
    EXPECT_EQ(parse_heartbeat_text(" 1754312400\n"), 1754312400.0);
    // Number parsers commonly accept "nan" and "inf", so being parseable as a number is not
    // enough: the value must also be finite and in range.
    for (const char* bad : {"", "abc", "nan", "inf", "-1", "-1e300", "1e300", "253402300800"})
        EXPECT_FALSE(parse_heartbeat_text(bad)) << bad;

    // The limit itself is no gap: exactly 300 s is silent and 300.5 s is reported.
    EXPECT_FALSE(heartbeat_gap_line(1000, 1300));
    EXPECT_TRUE(heartbeat_gap_line(1000, 1300.5));
    // 3599 s are cut to 59 whole minutes, not rounded up to an hour.
    EXPECT_EQ(*heartbeat_gap_line(1754312400.0, 1754312400.0 + 3599),
              "⚠前回は 08/04 22:00:00 を最後に心拍が止まっていました（約59分の空白）");
}

TEST(ClockSamples, date_header_counts_from_the_middle_of_its_second) {
    // Sent at .2, answered at .4: the middle of the trip is .3; the Date second 22:00:00 is
    // taken as 22:00:00.5, so the server runs 0.2 s ahead.
    auto s = sample_from_date("Mon, 04 Aug 2025 13:00:00 GMT", 1754312400.2, 1754312400.4);
    ASSERT_TRUE(s);
    // Offset and round trip are equal here only by the choice of numbers: the offset is .5 - .3,
    // the round trip .4 - .2.
    EXPECT_NEAR(s->offset, 0.2, 1e-6);
    EXPECT_NEAR(s->rtt, 0.2, 1e-6);
    EXPECT_FALSE(sample_from_date("yesterday", 0, 1));
}

TEST(ClockSamples, the_fastest_round_trip_wins_and_servers_are_tried_in_order) {
    ClockEnv env;
    write_endpoints(env, {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}, "http://127.0.0.1:9");
    struct Case {
        const char* name;
        QMap<QString, QList<std::optional<ClockSample>>> answers;  // per URL, in call order
        bool cooling;
        std::optional<double> expected;
        QStringList expected_calls;
    };
    // Each sample is offset, then round trip. `b` has the shortest trip, so its 1.1 wins over the
    // first sample's 1.4 and over any average of the three.
    const ClockSample a{1.4, 0.30}, b{1.1, 0.05}, c{1.9, 0.20};
    QList<Case> cases = {
        {"first server, smallest rtt",
         {{"http://127.0.0.1:9/a", {a, b, c}}},
         false,
         1.1,
         {"HEAD a", "HEAD a", "HEAD a"}},
        {"first server silent",
         {{"http://127.0.0.1:9/b", {std::nullopt, c, std::nullopt}}},
         false,
         1.9,
         {"HEAD a", "HEAD a", "HEAD a", "HEAD b", "HEAD b", "HEAD b"}},
        {"site as last resort, GET after HEAD",
         {{"http://127.0.0.1:9/", {std::nullopt, a}}},
         false,
         1.4,
         {"HEAD a", "HEAD a", "HEAD a", "HEAD b", "HEAD b", "HEAD b", "HEAD /", "GET /"}},
        {"never the site while its gate cools down",
         {{"http://127.0.0.1:9/", {a, a}}},
         true,
         std::nullopt,
         {"HEAD a", "HEAD a", "HEAD a", "HEAD b", "HEAD b", "HEAD b"}},
    };
    for (const Case& k : cases) {
        const bool cooling = k.cooling;
        QStringList calls;
        QMap<QString, int> next;
        // Plays back the scripted answers. A URL without a script, or one whose script has run
        // out, behaves like a server that does not answer.
        auto sampler = [&](const QString& url, const QString& method) -> std::optional<ClockSample> {
            calls << method + " " + (url.endsWith('/') ? QStringLiteral("/") : url.section('/', -1));
            const auto& list = k.answers.value(url);
            // The counter runs per URL and not per method, so for the site HEAD takes the first
            // entry (no answer) and GET the second.
            int i = next[url]++;
            return i < list.size() ? list[i] : std::nullopt;
        };
        EXPECT_EQ(measure_clock_offset(sampler, [cooling] { return cooling; }), k.expected) << k.name;
        // The order of calls matters as much as the result: a server that gave even one sample
        // ends the search, and the site is asked only after both time servers stayed silent.
        EXPECT_EQ(calls, k.expected_calls) << k.name;
    }
}

TEST(ClockSamples, nothing_is_measured_in_preview) {
    ClockEnv env;
    set_run_mode(RunMode::Preview);
    int calls = 0;
    // The sampler must not even be called: a request whose answer is thrown away would still go
    // out to the network.
    EXPECT_FALSE(measure_clock_offset([&](const QString&, const QString&) {
        ++calls;
        return std::optional<ClockSample>(ClockSample{1, 0.1});
    }));
    EXPECT_EQ(calls, 0);
    // The run mode outlives this test. The checks above are EXPECTs, so this line is reached even
    // when one of them fails.
    set_run_mode(RunMode::Main);
}

// Two local servers that answer with their own Date header: the first gives none, so the
// second, running a known 42 s behind, sets the clock.
TEST(ClockSamples, measures_a_known_skew_against_local_date_servers) {
    ClockEnv env;
    // Undoes the fake time of ClockEnv, because the servers stamp their answers from the real
    // clock and the measurement has to read the same one.
    set_time_source(nullptr);
    std::atomic<int> hits_a{0}, hits_b{0};
    httplib::Server a, b;
    a.Get("/",
          [&](const httplib::Request&, httplib::Response& r) { ++hits_a, r.set_content("a", "text/plain"); });
    // httplib also passes HEAD requests to Get handlers, so the counters include both methods.
    b.Get("/", [&](const httplib::Request&, httplib::Response& r) {
        ++hits_b;
        QDateTime t = QDateTime::currentDateTimeUtc().addSecs(-42);
        r.set_header("Date", QLocale::c().toString(t, "ddd, dd MMM yyyy HH:mm:ss 'GMT'").toStdString());
        r.set_content("b", "text/plain");
    });
    // The ports are known only after binding, so the endpoints are written after this.
    int pa = a.bind_to_any_port("127.0.0.1"), pb = b.bind_to_any_port("127.0.0.1");
    std::thread ta([&] { a.listen_after_bind(); }), tb([&] { b.listen_after_bind(); });
    // Bound sockets already listen: requests wait in the backlog until the loops accept them.
    write_endpoints(
        env, {QStringLiteral("http://127.0.0.1:%1/").arg(pa), QStringLiteral("http://127.0.0.1:%1/").arg(pb)},
        "http://127.0.0.1:9");
    auto off = measure_clock_offset();
    // The listening loops return only once stopped, so the joins must follow. The ASSERT waits
    // until after them, because leaving the test with a running std::thread would end the whole
    // program.
    a.stop();
    b.stop();
    ta.join();
    tb.join();
    ASSERT_TRUE(off);
    // The second boundary is found: far closer than the Date header's whole second.
    EXPECT_NEAR(*off, -42.0, 0.05);
    // Answers without a Date give no sample, so the first server gets its three tries and no
    // further probing.
    EXPECT_EQ(hits_a.load(), 3);
    EXPECT_GE(hits_b.load(), 3);
    EXPECT_LE(hits_b.load(), MAX_SAMPLES_PER_SERVER);
}

// A server whose clock runs a fractional offset ahead of ours and stamps its Date somewhere in
// a trip with 10–40 ms of jitter: probing the instant its second changes finds the offset to
// within 50 ms with at most 16 requests, where the fastest of three samples can be half a
// second off.
TEST(ClockSamples, probing_the_date_second_boundary_finds_the_offset_within_fifty_milliseconds) {
    // The fixed seed repeats the same offsets and delays on each run of the test, so a failure can
    // be reproduced.
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> offset_of(-5.0, 5.0), one(0.0, 1.0);
    double worst = 0, worst_plain = 0;
    for (int run = 0; run < 300; ++run) {
        const double theta = offset_of(rng);
        // All time in this simulation is `v`: a request moves it on by its trip and a wait sets it
        // forward, so 300 runs need no real waiting.
        double v = 1754312400.0 + one(rng);  // our computer's clock
        int calls = 0;
        auto sampler = [&](const QString&, const QString&) -> std::optional<ClockSample> {
            ++calls;
            const double t0 = v;
            const double out = 0.001 + 0.010 + 0.030 * one(rng);
            const double back = 0.001 + 0.010 + 0.030 * one(rng);
            // The server reads its clock when the request arrives, and the header drops the
            // fraction. That lost fraction is the error of up to half a second which a single
            // sample cannot see.
            const double date = std::floor(t0 + out + theta);
            v = t0 + out + back;
            const double rtt = out + back;
            return ClockSample{date + 0.5 - (t0 + rtt / 2.0), rtt};
        };
        // The wait takes the later of the two times, so a target already past cannot turn the
        // simulated clock back.
        ProbeTiming timing{[&] { return v; }, [&](double wall) { v = std::max(v, wall); }};
        QList<ClockSample> first;
        // These three go through the same counting sampler, so the request limit below includes
        // them.
        for (int i = 0; i < SAMPLES_PER_SERVER; ++i) first << *sampler(QString(), QString());
        worst_plain = std::max(worst_plain, std::fabs(best_sample(first)->offset - theta));
        const double got = refine_offset(QStringLiteral("http://127.0.0.1:9/"), first, sampler, timing);
        worst = std::max(worst, std::fabs(got - theta));
        ASSERT_LE(calls, MAX_SAMPLES_PER_SERVER) << "offset " << theta;
        ASSERT_NEAR(got, theta, 0.05) << "run " << run << " offset " << theta;
    }
    // Makes sure the simulation is hard enough: if the plain method were also close, the 50 ms
    // result would prove nothing about the probing.
    EXPECT_GT(worst_plain, 0.3);
    std::cout << "[clock] worst error " << worst * 1000 << " ms (fastest of three: " << worst_plain * 1000
              << " ms)" << std::endl;
}

TEST(ClockSync, logs_a_large_offset_once_and_again_only_when_it_moves_a_second) {
    ClockEnv env;
    BidLog log;
    ClockSync sync(log);
    // One ClockSync runs through the cases in order, so each depends on those before it. -2.9 is
    // only 0.3 from the logged -2.6 and stays silent, and so does a failed measurement; -4.0 has
    // moved by more than a second. A manual sync is logged even for a move of 0.2.
    struct Case {
        std::optional<double> offset;
        bool manual;
        QStringList new_lines;
    } cases[] = {
        {0.4, false, {}},
        {-2.6, false, {"🕒 ヤフオク時刻に同期（PC時計のズレ -2.6秒を補正）"}},
        {-2.9, false, {}},
        {std::nullopt, false, {}},
        {-4.0, false, {"🕒 ヤフオク時刻に同期（PC時計のズレ -4.0秒を補正）"}},
        {-4.2, true, {"🕒 再同期OK（ズレ -4.2秒・発動はヤフオク時刻基準）"}},
    };
    qsizetype seen = 0;
    for (const Case& c : cases) {
        sync.apply_measurement(c.offset, c.manual);
        QStringList added;
        // Drops the stamp: 14 characters of date and time and two blanks.
        for (qsizetype i = seen; i < log.lines().size(); ++i) added << log.lines()[i].mid(16);
        seen = log.lines().size();
        EXPECT_EQ(added, c.new_lines) << (c.offset ? *c.offset : 0.0);
    }
    EXPECT_DOUBLE_EQ(synced_clock().snapshot().offset, -4.2);
}

TEST(ClockSync, retries_every_30_s_until_the_first_success_then_every_5_min) {
    ClockEnv env;
    BidLog log;
    ClockSync sync(log);
    EXPECT_EQ(sync.next_sync_delay_ms(), 30000);
    // A failed attempt does not count as the first success, so the short interval stays.
    sync.apply_measurement(std::nullopt, false);
    EXPECT_EQ(sync.next_sync_delay_ms(), 30000);
    sync.apply_measurement(0.2, false);
    EXPECT_EQ(sync.next_sync_delay_ms(), 300000);
}

TEST(ClockSync, a_measurement_on_a_worker_is_applied_on_the_loop) {
    ClockEnv env;
    write_endpoints(env, {"http://127.0.0.1:9/a"}, "http://127.0.0.1:9");
    BidLog log;
    ClockSync sync(log);
    sync.set_sampler([](const QString&, const QString&) {
        return std::optional<ClockSample>(ClockSample{3.0, 0.1});
    });
    bool applied = false;
    QObject::connect(&sync, &ClockSync::measurement_applied, [&](bool ok) { applied = ok; });
    sync._measure_clock(true);
    // The worker's result is applied from the event loop, so it needs pumping. A failed
    // measurement would leave `applied` false and run into the time limit.
    pump_until([&] { return applied; });
    EXPECT_TRUE(applied);
    EXPECT_TRUE(synced_clock().snapshot().synced);
    EXPECT_EQ(sync.in_flight(), 0);
}

TEST(ClockLabel, text_and_colour_by_the_first_rule_that_applies) {
    const double now = 1754312400.0;
    // An age of exactly 900 s is still normal. The seconds appear once they round to 2 or more in
    // these cases, but the right-click hint goes by the unrounded offset: 29.9 shows as +30
    // without it, 30.0 with it.
    struct Case {
        bool synced;
        double age;
        double offset;
        const char* text;
        const char* color;
    } cases[] = {
        {false, 0, 0, "⚪ 時刻補正 同期中…", "#6B7280"},
        {true, 901, 0.2, "🔴 時刻補正 異常（クリックで再同期）", "#DC2626"},
        {true, 900, 0.2, "🟢 時刻補正 正常", "#15803D"},
        {true, 10, -1.49, "🟢 時刻補正 正常", "#15803D"},
        {true, 10, -2.6, "🟢 時刻補正 正常（-3秒）", "#15803D"},
        {true, 10, 29.9, "🟢 時刻補正 正常（+30秒）", "#15803D"},
        {true, 10, 30.0, "🟢 時刻補正 正常（+30秒｜右クリックで直す）", "#15803D"},
        {true, 10, -95.0, "🟢 時刻補正 正常（-95秒｜右クリックで直す）", "#15803D"},
    };
    for (const Case& c : cases) {
        ClockSnapshot s;
        s.synced = c.synced;
        s.offset = c.offset;
        s.measured_at = c.synced ? now - c.age : 0;
        ClockLabel l = clock_label_for(s, now);
        EXPECT_EQ(l.text, QString::fromUtf8(c.text)) << c.offset;
        EXPECT_EQ(l.color, QString::fromLatin1(c.color)) << c.offset;
    }
}

TEST(ClockSync, a_computer_clock_change_is_logged_and_measured_at_once) {
    ClockEnv env;
    BidLog log;
    ClockSync sync(log);
    sync.set_sampler([](const QString&, const QString&) { return std::optional<ClockSample>(); });
    ClockJumpWatch w;
    // The first call has nothing to compare with, so it only stores the pair.
    EXPECT_FALSE(w.check(100, 10));
    EXPECT_FALSE(w.check(101.5, 11));  // 0.5 s drift: no jump
    // A jump is the wall step minus the monotonic step: 598.5 - 1 = 597.5 here, and -10 - 1 = -11
    // for the next call, where the clock went back.
    EXPECT_NEAR(*w.check(700, 12), 597.5, 1e-9);
    EXPECT_NEAR(*w.check(690, 13), -11.0, 1e-9);

    // This tick sets the starting pair and the next one moves both clocks by 1 s. The third moves
    // them by 601 and 1, which makes the logged +600.
    sync.tick_checks({});
    env.t.w += 1;
    env.t.m += 1;
    sync.tick_checks({});
    EXPECT_EQ(sync.in_flight(), 0);
    env.t.w += 601;
    env.t.m += 1;
    sync.tick_checks({});
    EXPECT_EQ(sync.in_flight(), 1);
    EXPECT_EQ(
        log.lines().last().mid(16),
        QStringLiteral("🕒 PC時計の変更を検知（+600秒）→ 即再同期（発動時計は単調クロック基準so影響なし）"));
    // Lets the measurement finish before `sync`, `log` and the fake time it may use are destroyed.
    pump_until([&] { return sync.in_flight() == 0; });
}

TEST(ClockSync, a_near_firing_measures_when_the_last_success_is_a_minute_old) {
    const double now = 1754312400.0;
    ClockSnapshot fresh;
    fresh.synced = true;
    fresh.measured_at = now - 59;
    ClockSnapshot old = fresh;
    old.measured_at = now - 60;
    ClockSnapshot never;
    // A success 59 s old is fresh enough, one 60 s old is not. A clock that never synced counts as
    // old.
    EXPECT_FALSE(firing_near(fresh, now, now, {now + 30}));
    EXPECT_TRUE(firing_near(old, now, now, {now + 30}));
    EXPECT_TRUE(firing_near(never, now, now, {now + 120}));
    // A firing counts as near up to 120 s ahead: 121 s is too far, and one already past does not
    // count.
    EXPECT_FALSE(firing_near(old, now, now, {now + 121, now - 1}));
    EXPECT_FALSE(firing_near(old, now, now, {}));
}
