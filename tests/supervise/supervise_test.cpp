#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <optional>
#include <thread>

#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "supervise/guardian.h"
#include "supervise/hang_watch.h"
#include "supervise/relaunch.h"
#include "supervise/supervisor.h"
#include "support/test_env.h"

using namespace tamarisk;

TEST(HangDecision, relaunches_only_for_a_long_gap_with_a_live_snipe_under_the_ceiling) {
    struct Case {
        double gap;
        int live;
        int recent;
        const char* want;
    } cases[] = {
        {89.9, 5, 0, ""},         {90.0, 0, 0, "dump"},      {90.0, 1, 3, "dump"},
        {90.0, 1, 2, "relaunch"}, {600.0, 2, 0, "relaunch"}, {0.0, 1, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hang_decision(c.gap, c.live, c.recent), QString::fromLatin1(c.want))
            << c.gap << " s, " << c.live << " live, " << c.recent << " recent";
}

// One pass of the watch, from the gap since its previous pass and the age of the tick.
TEST(HangWatch, a_pass_decides_from_the_loop_gap_and_the_tick_age) {
    struct Case {
        const char* what;
        double loop_gap;
        std::optional<double> tick_age;  // nullopt: no tick yet
        int live;
        int recent;
        HangWatch::Kind kind;
        const char* decision;
    } cases[] = {
        {"no tick yet", 15, std::nullopt, 1, 0, HangWatch::Kind::Idle, ""},
        {"a recent tick", 15, 89.9, 5, 0, HangWatch::Kind::Idle, ""},
        {"a hang with nothing to protect", 15, 90, 0, 0, HangWatch::Kind::Record, "dump"},
        {"a hang after three relaunches", 15, 90, 1, 3, HangWatch::Kind::Record, "dump"},
        {"a hang with a live snipe", 15, 90, 1, 2, HangWatch::Kind::Relaunch, "relaunch"},
        {"a loop gap of 60 s is no sleep", 60, 100, 1, 0, HangWatch::Kind::Relaunch, "relaunch"},
        {"an hour asleep", 3600, 3600, 1, 0, HangWatch::Kind::Slept, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double now = 100000.0;
        double hb = c.tick_age ? now - *c.tick_age : 0.0;
        HangWatch w(HangConfig{}, {[&] { return hb; }, [&](double t) { hb = t; }, [&] { return c.live; },
                                   [&] { return c.recent; }});
        w.start(now - c.loop_gap);
        HangWatch::Pass p = w.step(now);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.decision, QString::fromLatin1(c.decision));
        if (c.kind == HangWatch::Kind::Slept) {
            // The sleep restarted the count: the next pass sees a tick 15 s old.
            EXPECT_EQ(hb, now);
            EXPECT_EQ(w.step(now + 15).kind, HangWatch::Kind::Idle);
        }
    }
}

// The guardian's own count of how long the heartbeat value has not changed.
TEST(HeartbeatAge, counts_unchanged_time_on_its_own_clock_and_restarts_after_a_sleep) {
    struct Step {
        double now;
        std::optional<double> value;
        double overran_by;
        std::optional<double> age;
    } steps[] = {
        {0, 1000.0, 0, 0.0},                  // start
        {15, 1000.0, 0, 15.0},                // unchanged
        {30, 1010.0, 0, 0.0},                 // changed (even by a clock set back or forward)
        {45, std::nullopt, 0, std::nullopt},  // unreadable: nothing to judge
        {151, 1010.0, 0, 121.0},              // still the same value
        {166, 1010.0, 60.0, 136.0},           // an overrun of 60 s is no sleep
        {300, 1010.0, 119.0, 0.0},            // the computer slept: count again
        {315, 1010.0, 0, 15.0},
    };
    HeartbeatAge age(60.0);
    for (const Step& s : steps) EXPECT_EQ(age.observe(s.value, s.now, s.overran_by), s.age) << "at " << s.now;
}

// hang.json: a missing or damaged file is an empty history; entries older than an hour and
// entries that are not numbers do not count and are dropped at the next relaunch.
TEST(HangHistory, counts_the_last_hour_and_drops_older_entries) {
    test::TempEnv env;
    const double now = 1754312400.0;
    EXPECT_EQ(_hang_recent_count(now), 0);
    write_file_atomic(env.file("hang.json"), "{not json");
    EXPECT_EQ(_hang_recent_count(now), 0);
    write_file_atomic(
        env.file("hang.json"),
        dump_store(Json{{"relaunches", Json::array({now - 4000, now - 3599, "x", nullptr, now - 10})},
                        {"last", "2025-08-04T21:59:50+09:00"}}));
    EXPECT_EQ(_hang_recent_count(now), 2);
    _hang_note_relaunch(now);
    Json doc = _load_json(env.file("hang.json"), Json());
    EXPECT_EQ(doc["relaunches"], Json::array({now - 3599, now - 10, now}));
    EXPECT_TRUE(parse_iso(jstr(doc, "last")).has_value());
    EXPECT_EQ(_hang_recent_count(now + 3599.5), 1);
}

TEST(SupervisionTexts, the_records_read_as_fixed) {
    EXPECT_EQ(guard_record_line(QString::fromUtf8(GUARD_CAUSE_ABNORMAL), 2),
              QStringLiteral("本体が異常終了so自動で立ち上げ直します（2回目/1時間）"));
    EXPECT_EQ(guard_record_line(guard_cause_frozen(135), 1),
              QStringLiteral("本体が固まって発動エンジンが135秒停止so自動で立ち上げ直します（1回目/1時間）"));
    const QString iso = QStringLiteral("2025-08-04T22:00:00+09:00");
    EXPECT_EQ(
        hang_record_header(iso, 104.9, 2, "relaunch"),
        QStringLiteral(
            "===== [2025-08-04T22:00:00+09:00] 本体が104秒固まっています（予約2件・判断=relaunch）====="));
    EXPECT_EQ(
        hang_record_header(iso, 90, 0, ""),
        QStringLiteral(
            "===== [2025-08-04T22:00:00+09:00] 本体が90秒固まっています（予約0件・判断=記録のみ）====="));
}

// A record carries the stacks of the other threads, and the file keeps only its newest 1 MB,
// cut where a record begins.
TEST(HangLog, records_stacks_and_keeps_the_newest_megabyte) {
    test::TempEnv env;
    std::atomic<bool> up{false}, done{false};
    std::thread other([&] {
        up = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!up) std::this_thread::yield();
    ASSERT_TRUE(append_hang_record(hang_record_header(now_synced_iso(), 95, 1, "relaunch")));
    done = true;
    other.join();
    QString first = QString::fromUtf8(read_file(env.file("hang.log")).value_or(QByteArray()));
    EXPECT_TRUE(first.startsWith("\n===== [")) << qPrintable(first);
    EXPECT_TRUE(first.contains("本体が95秒固まっています（予約1件・判断=relaunch）=====\n"));
    EXPECT_TRUE(first.contains("--- thread ")) << qPrintable(first);

    QByteArray big;
    for (int i = 0; big.size() < HANG_LOG_MAX_BYTES + 200000; ++i)
        big += "\n===== [record " + QByteArray::number(i) + "] =====\n" + QByteArray(900, 's') + "\n";
    write_file_atomic(env.file("hang.log"), big);
    ASSERT_TRUE(append_hang_record(hang_record_header(now_synced_iso(), 120, 0, "dump")));
    QByteArray capped = read_file(env.file("hang.log")).value_or(QByteArray());
    EXPECT_LE(capped.size(), HANG_LOG_MAX_BYTES);
    EXPECT_GT(capped.size(), HANG_LOG_MAX_BYTES - 2000);
    EXPECT_TRUE(capped.startsWith("\n===== [record "));
    EXPECT_TRUE(capped.contains("本体が120秒固まっています"));
}

// A main window started by a hang relaunch waits until the old process has gone, then the
// delay, and does not pass the variable on. Here the old process is a child that ends after
// 0.4 s; the new one is its own child (so it started later, as a relaunched one does).
TEST(Relaunch, the_new_process_waits_for_the_old_one_to_go_then_the_delay) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t old = ::fork();
    ASSERT_GE(old, 0);
    if (old == 0) {
        if (::fork() == 0) {
            qputenv(RELAUNCH_AFTER_ENV, QByteArray::number(::getppid()));
            QElapsedTimer t;
            t.start();
            wait_for_relaunch_turn(0.2, 5.0);
            qint64 waited = qEnvironmentVariableIsSet(RELAUNCH_AFTER_ENV) ? -1 : t.elapsed();
            (void)!::write(fds[1], &waited, sizeof waited);
            ::_exit(0);
        }
        ::usleep(400 * 1000);
        ::_exit(0);
    }
    ::close(fds[1]);
    qint64 waited = 0;
    ASSERT_EQ(::read(fds[0], &waited, sizeof waited), ssize_t(sizeof waited));
    ::close(fds[0]);
    ::waitpid(old, nullptr, 0);
    EXPECT_GE(waited, 550);
    EXPECT_LT(waited, 3000);

    QElapsedTimer t;
    t.start();
    wait_for_relaunch_turn(5.0, 5.0);  // not a relaunch: no wait at all
    EXPECT_LT(t.elapsed(), 500);
}

TEST(Supervisor, starts_nothing_in_preview) {
    test::TempEnv env;
    set_run_mode(RunMode::Preview);
    write_file_atomic(data_path("clean_exit.flag"), "x");
    Supervisor::Options o;
    o.program = QStringLiteral("/bin/true");
    Supervisor sup(o);
    sup.start_guardian();
    sup._guard_tick();
    sup.start_hang_watch();
    EXPECT_EQ(sup.guardian_pid(), 0);
    EXPECT_TRUE(QFile::exists(data_path("clean_exit.flag")));
    set_run_mode(RunMode::Main);
}
