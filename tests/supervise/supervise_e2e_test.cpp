// The guardian and the hang watch as real processes, with a stand-in for the program
// (standin_main.cpp) and shortened timings. The test process is a child subreaper: the
// guardian's own session and the detached relaunches end up as its children, and every
// descendant is killed when a scene ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <memory>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "supervise/guardian.h"
#include "supervise/supervisor.h"
#include "support/process_helpers.h"
#include "support/process_tree.h"
#include "support/test_env.h"

using namespace tamarisk;

using test::alive;
using test::cmdline;
using test::descendants;

namespace {

// slice 0.2 s, stale after 1.5 s, settle 0.2 s after a kill and 0.3 s after an end, a slice
// that overran by 1 s is a sleep.
const char* const FAST_GUARD = "0.2,1.5,0.2,0.3,1.0";
const char* const LIVE_SNIPE = R"([{"id":"x100","status":"予約"},{"id":"x101","status":"落札"}])";
const char* const ENDED_SNIPES = R"([{"id":"x101","status":"落札"},{"id":"x102","status":"終了"}])";

QString standin() {
    return QStringLiteral(STANDIN_EXE);
}

// The guardian holds a handle on the process it watches (a pidfd shows its pid) and waits on
// it: it has checked the process and is in its wait slice.
bool waits_on(pid_t holder, pid_t watched) {
    const QString dir = QStringLiteral("/proc/%1/fdinfo").arg(holder);
    const QByteArray line = "\nPid:\t" + QByteArray::number(watched) + "\n";
    bool holds = false;
    for (const QString& fd : QDir(dir).entryList(QDir::Files))
        holds = holds || read_file(dir + "/" + fd).value_or(QByteArray()).contains(line);
    if (!holds) return false;
    QByteArray call = read_file(QStringLiteral("/proc/%1/syscall").arg(holder)).value_or(QByteArray());
    long nr = call.split(' ').value(0).toLong();
#ifdef SYS_poll
    if (nr == SYS_poll) return true;
#endif
    return nr == SYS_ppoll;
}

// One supervision scene: a fresh data folder, the stand-ins it started, and at its end no
// process left behind.
struct Scene {
    test::TempEnv env;
    std::vector<std::unique_ptr<QProcess>> procs;

    Scene() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        qputenv("STANDIN_GUARD", FAST_GUARD);
        set_run_mode(RunMode::Main);
    }
    ~Scene() {
        for (auto& p : procs) {
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGKILL);
                p->waitForFinished(5000);
            }
        }
        procs.clear();
        // What remains was started detached or in another session and came to us as orphans.
        for (int round = 0; round < 50; ++round) {
            auto rest = descendants();
            if (rest.empty()) break;
            for (pid_t pid : rest) ::kill(pid, SIGKILL);
            QThread::msleep(20);
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
    }

    QProcess* start(const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(standin(), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        procs.push_back(std::move(p));
        return procs.back().get();
    }
    pid_t start_main() {
        QProcess* p = start({});
        EXPECT_TRUE(test::wait_until([&] { return QFile::exists(env.file("heartbeat.txt")); }, 5000));
        return pid_t(p->processId());
    }
    // Returns once the guardian holds the watched process (or has ended).
    QProcess* start_guard(pid_t watched) {
        QProcess* g = start({"--guard", QString::number(watched)});
        pid_t gpid = pid_t(g->processId());
        EXPECT_TRUE(test::wait_until([&] { return waits_on(gpid, watched) || !alive(gpid); }, 5000));
        return g;
    }
    // Process ids of the marker files <prefix>_<pid>.txt.
    std::vector<pid_t> marked(const QString& prefix) const {
        std::vector<pid_t> out;
        for (const QString& f : QDir(env.data()).entryList({prefix + "_*.txt"}, QDir::Files))
            out.push_back(pid_t(f.mid(prefix.size() + 1).chopped(4).toInt()));
        return out;
    }
    QString text(const QString& name) const {
        return QString::fromUtf8(read_file(env.file(name)).value_or(QByteArray()));
    }
    void put(const QString& name, const QByteArray& bytes) {
        ASSERT_TRUE(write_file_atomic(env.file(name), bytes));
    }
};

int end_code(GuardEnd e) {
    return int(e);
}

}  // namespace

// kill -9 of the main process: relaunched only when a snipe would be lost, and an unreadable
// snipes.json counts as "maybe".
TEST(Guardian, relaunches_after_an_abnormal_end_only_while_a_live_snipe_waits) {
    struct Case {
        const char* what;
        const char* snipes;  // nullptr: no snipes.json
        GuardEnd end;
    } cases[] = {
        {"a live snipe", LIVE_SNIPE, GuardEnd::Relaunched},
        {"only ended snipes", ENDED_SNIPES, GuardEnd::NoLiveSnipe},
        {"no snipes.json", nullptr, GuardEnd::NoLiveSnipe},
        {"unreadable snipes.json", "[{\"aid\":", GuardEnd::Relaunched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        if (c.snipes) s.put("snipes.json", c.snipes);
        pid_t main = s.start_main();
        QProcess* guard = s.start_guard(main);
        ::kill(main, SIGKILL);
        ASSERT_TRUE(guard->waitForFinished(8000));
        EXPECT_EQ(guard->exitCode(), end_code(c.end));
        bool relaunched = c.end == GuardEnd::Relaunched;
        EXPECT_EQ(test::wait_until([&] { return s.marked("main").size() == 2; }, relaunched ? 5000 : 500),
                  relaunched);
        if (!relaunched) {
            EXPECT_FALSE(QFile::exists(s.env.file("guard.json")));
            continue;
        }
        EXPECT_TRUE(
            s.text("errors.log")
                .contains("] guardian =====\n本体が異常終了so自動で立ち上げ直します（1回目/1時間）\n"))
            << qPrintable(s.text("errors.log"));
        Json g = _load_json(s.env.file("guard.json"), Json());
        EXPECT_EQ(g["restarts"].size(), 1u);
        EXPECT_TRUE(parse_iso(jstr(g, "last")).has_value());
    }
}

TEST(Guardian, an_orderly_close_is_never_undone) {
    Scene s;
    s.put("snipes.json", LIVE_SNIPE);
    pid_t main = s.start_main();
    QProcess* guard = s.start_guard(main);
    s.put("clean_exit.flag", now_synced_iso().toUtf8());
    ::kill(main, SIGKILL);
    ASSERT_TRUE(guard->waitForFinished(8000));
    EXPECT_EQ(guard->exitCode(), end_code(GuardEnd::CleanExit));
    EXPECT_FALSE(test::wait_until([&] { return s.marked("main").size() > 1; }, 500));
    EXPECT_FALSE(s.text("errors.log").contains("guardian"));
}

// The count comes from guard.json, so it holds across guardian generations; entries older than
// an hour do not count and are dropped.
TEST(Guardian, relaunches_at_most_five_times_an_hour) {
    for (int recent : {4, 5}) {
        SCOPED_TRACE(recent);
        Scene s;
        s.put("snipes.json", LIVE_SNIPE);
        const double now = time_source().wall();
        Json restarts = Json::array({now - 4000.0});
        for (int i = 0; i < recent; ++i) restarts.push_back(now - 3000.0 + i * 60.0);
        s.put("guard.json", dump_store(Json{{"restarts", restarts}, {"last", "x"}}));
        pid_t main = s.start_main();
        QProcess* guard = s.start_guard(main);
        ::kill(main, SIGKILL);
        ASSERT_TRUE(guard->waitForFinished(8000));
        Json g = _load_json(s.env.file("guard.json"), Json());
        if (recent == 5) {
            EXPECT_EQ(guard->exitCode(), end_code(GuardEnd::Ceiling));
            EXPECT_EQ(g["restarts"].size(), 6u);  // untouched
            continue;
        }
        EXPECT_EQ(guard->exitCode(), end_code(GuardEnd::Relaunched));
        EXPECT_EQ(g["restarts"].size(), 5u);
        EXPECT_TRUE(s.text("errors.log").contains("（5回目/1時間）"));
        EXPECT_TRUE(test::wait_until([&] { return s.marked("main").size() == 2; }, 5000));
    }
}

// A main that stops beating (here frozen with SIGSTOP) is killed once its heartbeat has not
// changed for the stale age, and relaunched; with nothing to protect it is left alone.
TEST(Guardian, kills_and_relaunches_a_main_whose_heartbeat_stopped_only_with_a_live_snipe) {
    for (bool live : {true, false}) {
        SCOPED_TRACE(live);
        Scene s;
        s.put("snipes.json", live ? LIVE_SNIPE : ENDED_SNIPES);
        pid_t main = s.start_main();
        QProcess* guard = s.start_guard(main);
        QProcess* main_proc = s.procs.front().get();
        ::kill(main, SIGSTOP);
        if (!live) {
            EXPECT_FALSE(main_proc->waitForFinished(3500));
            EXPECT_EQ(guard->state(), QProcess::Running);
            continue;
        }
        ASSERT_TRUE(main_proc->waitForFinished(6000));
        EXPECT_EQ(main_proc->exitStatus(), QProcess::CrashExit);
        ASSERT_TRUE(guard->waitForFinished(5000));
        EXPECT_EQ(guard->exitCode(), end_code(GuardEnd::Relaunched));
        QString log = s.text("errors.log");
        EXPECT_TRUE(log.contains(QRegularExpression(
            "本体が固まって発動エンジンが[12]秒停止so自動で立ち上げ直します（1回目/1時間）")))
            << qPrintable(log);
        EXPECT_TRUE(test::wait_until([&] { return s.marked("main").size() == 2; }, 5000));
    }
}

// The whole computer sleeps (both processes stand still for longer than the stale age); the
// guardian wakes first and sees its wait slice overrun: the count starts again, and the main,
// which beats again half a second later, is not killed.
TEST(Guardian, a_sleep_of_the_computer_is_not_taken_for_a_frozen_main) {
    Scene s;
    s.put("snipes.json", LIVE_SNIPE);
    pid_t main = s.start_main();
    QProcess* guard = s.start_guard(main);
    pid_t gpid = pid_t(guard->processId());
    ::kill(gpid, SIGSTOP);
    ::kill(main, SIGSTOP);
    QThread::msleep(3000);
    ::kill(gpid, SIGCONT);
    QThread::msleep(500);
    ::kill(main, SIGCONT);
    EXPECT_FALSE(s.procs.front()->waitForFinished(2500));
    EXPECT_TRUE(alive(main));
    EXPECT_EQ(guard->state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(s.env.file("guard.json")));
}

// A pid that is not our program (gone and reused, or never ours) is never waited on or killed,
// even with a stale heartbeat and a live snipe; the real executable's guard mode does the same.
TEST(Guardian, never_touches_a_process_that_is_not_our_program) {
    Scene s;
    s.put("snipes.json", LIVE_SNIPE);
    s.put("heartbeat.txt", "1000.0");
    QProcess* gone = s.start({});
    pid_t gone_pid = pid_t(gone->processId());
    gone->kill();
    ASSERT_TRUE(gone->waitForFinished(5000));
    QProcess* guard_gone = s.start_guard(gone_pid);
    ASSERT_TRUE(guard_gone->waitForFinished(3000));
    EXPECT_EQ(guard_gone->exitCode(), end_code(GuardEnd::NotOurs));

    auto stranger = std::make_unique<QProcess>();
    stranger->start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(stranger->waitForStarted(5000));
    pid_t spid = pid_t(stranger->processId());

    QProcess* guard = s.start_guard(spid);
    ASSERT_TRUE(guard->waitForFinished(3000));
    EXPECT_EQ(guard->exitCode(), end_code(GuardEnd::NotOurs));

    if (QFile::exists(test::tamarisk_exe())) {
        std::unique_ptr<QProcess> real(test::start_tamarisk({"--guard", QString::number(spid)}));
        ASSERT_TRUE(real->waitForFinished(10000));
        EXPECT_EQ(real->exitCode(), 0);
    }
    EXPECT_TRUE(alive(spid));
    stranger->kill();
    stranger->waitForFinished(5000);
}

// The real program: its main window starts its guardian in a session of its own, and after a
// kill -9 with a live snipe the guardian brings the program back, which starts a guardian again.
TEST(Guardian, the_real_program_comes_back_after_a_kill_with_a_live_snipe) {
    if (!QFile::exists(test::tamarisk_exe())) GTEST_SKIP() << "tamarisk is not built";
    Scene s;
    test::use_unreachable_endpoints(s.env.root());
    s.put("snipes.json", LIVE_SNIPE);
    // Main windows and guardians among our descendants (panes and engine helpers aside).
    // Processes come and go between two reads of /proc (the old guardian ends once it has
    // relaunched the program), so each wait reads once and keeps what it saw.
    auto find = [](bool guardians) {
        std::vector<pid_t> out;
        for (pid_t pid : descendants()) {
            auto args = cmdline(pid);
            if (args.empty() || QString::fromStdString(args[0]) != test::tamarisk_exe() || !alive(pid))
                continue;
            bool guard = args.size() == 3 && args[1] == "--guard";
            if ((guardians && guard) || (!guardians && args.size() == 1)) out.push_back(pid);
        }
        return out;
    };
    auto only_one = [&](bool guardians, pid_t& seen) {
        auto found = find(guardians);
        seen = found.size() == 1 ? found.front() : 0;
        return seen > 0;
    };
    std::unique_ptr<QProcess> first(test::start_tamarisk({}));
    pid_t main = pid_t(first->processId());
    ASSERT_GT(main, 0) << qPrintable(first->errorString());
    pid_t guard = 0;
    ASSERT_TRUE(test::wait_until([&] { return only_one(true, guard); }, 20000))
        << find(true).size() << " guardians; main " << (alive(main) ? "running" : "gone");
    ASSERT_TRUE(test::wait_until([&] { return waits_on(guard, main); }, 5000));
    EXPECT_EQ(cmdline(guard), (std::vector<std::string>{test::tamarisk_exe().toStdString(), "--guard",
                                                        std::to_string(main)}));
    EXPECT_EQ(::getsid(guard), guard);

    ::kill(main, SIGKILL);
    ASSERT_TRUE(first->waitForFinished(5000));
    pid_t relaunched = 0, new_guard = 0;
    ASSERT_TRUE(test::wait_until([&] { return only_one(false, relaunched); }, 15000));
    EXPECT_NE(relaunched, main);
    EXPECT_TRUE(test::wait_until([&] { return only_one(true, new_guard) && new_guard != guard; }, 20000));
    EXPECT_EQ(_load_json(s.env.file("guard.json"), Json())["restarts"].size(), 1u);
}

namespace {
struct FakeTime : TimeSource {
    double mono_now = 5000.0;
    double wall() const override { return TimeSource().wall(); }
    double mono() const override { return mono_now; }
};
}  // namespace

// The guardian starts in a session of its own after an old clean_exit.flag is removed; a
// vanished guardian is started again at most once in ten minutes, and never after the close.
TEST(Supervisor, starts_the_guardian_in_its_own_session_and_revives_it_at_most_every_ten_minutes) {
    Scene s;
    FakeTime clock;
    set_time_source(&clock);
    s.put("clean_exit.flag", "2025-01-01T00:00:00+09:00");
    Supervisor::Options o;
    o.program = standin();
    Supervisor sup(o);
    sup.start_guardian();
    EXPECT_FALSE(QFile::exists(s.env.file("clean_exit.flag")));
    ASSERT_TRUE(test::wait_until([&] { return s.marked("guard").size() == 1; }, 5000));
    pid_t g = s.marked("guard").front();
    EXPECT_EQ(s.text(QStringLiteral("guard_%1.txt").arg(g)), QStringLiteral("sid=%1").arg(g));
    // Our test process is not the stand-in's program: the guardian ends at once.
    ASSERT_TRUE(test::wait_until([&] { return sup.guardian_pid() == 0; }, 5000));

    auto revivals = [] { return int(bid_log().lines().filter(QString::fromUtf8(GUARD_RESPAWN_LOG)).size()); };
    sup._guard_liveness_tick();
    ASSERT_TRUE(test::wait_until([&] { return s.marked("guard").size() == 2; }, 5000));
    EXPECT_EQ(revivals(), 1);
    ASSERT_TRUE(test::wait_until([&] { return sup.guardian_pid() == 0; }, 5000));
    clock.mono_now += 600.0;
    sup._guard_liveness_tick();
    EXPECT_FALSE(test::wait_until([&] { return s.marked("guard").size() == 3; }, 500));
    clock.mono_now += 1.0;
    sup._guard_liveness_tick();
    EXPECT_TRUE(test::wait_until([&] { return s.marked("guard").size() == 3; }, 5000));
    EXPECT_EQ(revivals(), 2);

    // Once the orderly close has written its flag, nothing is started again (a new guardian
    // would remove the flag and take the close for a crash).
    ASSERT_TRUE(test::wait_until([&] { return sup.guardian_pid() == 0; }, 5000));
    s.put("clean_exit.flag", now_synced_iso().toUtf8());
    clock.mono_now += 601.0;
    sup._guard_liveness_tick();
    EXPECT_FALSE(test::wait_until([&] { return s.marked("guard").size() == 4; }, 500));
    EXPECT_TRUE(QFile::exists(s.env.file("clean_exit.flag")));
    set_time_source(nullptr);
}

// A frozen event loop with a live snipe: hang.log gets the record and the stacks of the
// threads, the guardian is killed before it could relaunch as well, the pane is told to end,
// the process ends with 9 and the program comes back once the old process has gone and 3 s
// more have passed.
TEST(HangWatch, a_frozen_loop_with_a_live_snipe_is_recorded_and_relaunched) {
    Scene s;
    s.put("snipes.json", LIVE_SNIPE);  // a guardian left alive would relaunch as well
    qputenv("STANDIN_HANG", "0.2,60,1.0");
    qputenv("STANDIN_LIVE", "1");
    QProcess* hung = s.start({"--hang-main"});
    ASSERT_TRUE(test::wait_until([&] { return s.marked("hang").size() == 1; }, 5000));
    ASSERT_TRUE(hung->waitForFinished(10000));
    const double ended = time_source().wall();
    EXPECT_EQ(hung->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(hung->exitCode(), Supervisor::HANG_EXIT_CODE);

    QString log = s.text("hang.log");
    EXPECT_TRUE(log.startsWith("\n===== [")) << qPrintable(log);
    EXPECT_TRUE(
        log.contains(QRegularExpression("\\] 本体が1秒固まっています（予約1件・判断=relaunch）=====\n")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("standin_stuck_in_tick")) << qPrintable(log);
    EXPECT_EQ(_load_json(s.env.file("hang.json"), Json())["relaunches"].size(), 1u);

    ASSERT_EQ(s.marked("guard").size(), 1u);
    EXPECT_FALSE(alive(s.marked("guard").front()));
    EXPECT_FALSE(QFile::exists(s.env.file("guard.json")));
    ASSERT_EQ(s.marked("pane").size(), 1u);
    EXPECT_TRUE(test::wait_until(
        [&] {
            return QFile::exists(s.env.file(QStringLiteral("pane_%1.term").arg(s.marked("pane").front())));
        },
        3000));

    ASSERT_TRUE(test::wait_until([&] { return s.marked("main").size() == 1; }, 10000));
    double started = s.text(QStringLiteral("main_%1.txt").arg(s.marked("main").front())).toDouble();
    EXPECT_GE(started - ended, 2.5);
    qunsetenv("STANDIN_HANG");
    qunsetenv("STANDIN_LIVE");
}

// Without a live snipe a hang is only recorded, once a pass while it lasts.
TEST(HangWatch, a_frozen_loop_without_live_snipes_is_only_recorded) {
    Scene s;
    qputenv("STANDIN_HANG", "0.2,60,1.0");
    qputenv("STANDIN_LIVE", "0");
    QProcess* hung = s.start({"--hang-main"});
    EXPECT_FALSE(hung->waitForFinished(2500));
    QString log = s.text("hang.log");
    EXPECT_GE(log.count("（予約0件・判断=dump）=====\n"), 2) << qPrintable(log);
    EXPECT_FALSE(log.contains("relaunch"));
    EXPECT_FALSE(QFile::exists(s.env.file("hang.json")));
    EXPECT_TRUE(s.marked("main").empty());
    qunsetenv("STANDIN_HANG");
    qunsetenv("STANDIN_LIVE");
}
