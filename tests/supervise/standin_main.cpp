// A stand-in for the program in the supervision tests. One executable plays every role, as the
// real one does, so the guardian's check that its pid runs our own executable holds:
//   (no argument)   a main window: marker main_<pid>.txt (its start time), then heartbeat.txt
//                   every 100 ms; freeze it with SIGSTOP. Ends by itself after two minutes.
//   --guard <pid>   the guardian, with the timings of STANDIN_GUARD
//                   ("slice,stale,kill_settle,exit_settle,overrun" in seconds); marker
//                   guard_<pid>.txt with its session id; the exit code is the GuardEnd.
//   --hang-main     a main whose event loop freezes after 0.5 s, with its own guardian, a
//                   browser pane child and the real hang watch (STANDIN_HANG
//                   "period,sleep_gap,threshold"; STANDIN_LIVE live snipes).
//   --web-pane      a pane: marker pane_<pid>.txt; on SIGTERM writes pane_<pid>.term and ends.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <thread>

#include "core/clock.h"
#include "core/heartbeat.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "supervise/guardian.h"
#include "supervise/relaunch.h"
#include "supervise/supervisor.h"

using namespace tamarisk;

namespace {

QList<double> env_numbers(const char* name) {
    QList<double> out;
    for (const QString& part : qEnvironmentVariable(name).split(',', Qt::SkipEmptyParts))
        out << part.toDouble();
    return out;
}

void marker(const QString& name, const QString& text) {
    write_file_atomic(data_path(name), text.toUtf8());
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int run_main() {
    set_run_mode(RunMode::Main);
    wait_for_relaunch_turn();
    marker(QStringLiteral("main_%1.txt").arg(::getpid()), QString::number(time_source().wall(), 'f', 3));
    for (int i = 0; i < 1200; ++i) {
        write_heartbeat_file(time_source().wall());
        sleep_ms(100);
    }
    return 0;
}

int run_guard(pid_t pid) {
    set_run_mode(RunMode::Guard);
    marker(QStringLiteral("guard_%1.txt").arg(::getpid()), QStringLiteral("sid=%1").arg(::getsid(0)));
    GuardConfig cfg;
    QList<double> t = env_numbers("STANDIN_GUARD");
    if (t.size() == 5) {
        cfg.wait_slice_s = t[0];
        cfg.stale_age_s = t[1];
        cfg.kill_settle_s = t[2];
        cfg.exit_settle_s = t[3];
        cfg.sleep_overrun_s = t[4];
    }
    return int(_guardian(pid, cfg));
}

volatile sig_atomic_t g_term = 0;

int run_pane() {
    ::signal(SIGTERM, [](int) { g_term = 1; });
    marker(QStringLiteral("pane_%1.txt").arg(::getpid()), QStringLiteral("up"));
    for (int i = 0; i < 1200 && !g_term; ++i) sleep_ms(100);
    if (g_term) marker(QStringLiteral("pane_%1.term").arg(::getpid()), QStringLiteral("SIGTERM"));
    return 0;
}

}  // namespace

// Exported, so the stacks in hang.log name it.
[[gnu::noinline]] void standin_stuck_in_tick() {
    for (;;) ::pause();
}

namespace {

int run_hang_main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    set_run_mode(RunMode::Main);
    Supervisor::Options o;
    QList<double> t = env_numbers("STANDIN_HANG");
    if (t.size() == 3) {
        o.hang.period_s = t[0];
        o.hang.sleep_gap_s = t[1];
        o.hang.threshold_s = t[2];
    }
    const int live = qEnvironmentVariableIntValue("STANDIN_LIVE");
    o.live_count = [live] { return live; };
    Supervisor sup(o);
    sup.start_guardian();
    auto* pane = new QProcess(&app);
    pane->setStandardOutputFile(QProcess::nullDevice());
    pane->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--web-pane")});
    pane->waitForStarted(5000);
    marker(QStringLiteral("hang_%1.txt").arg(::getpid()),
           QStringLiteral("guard=%1 pane=%2").arg(sup.guardian_pid()).arg(pane->processId()));
    sup.start_hang_watch();
    for (int i = 0; i < 10; ++i) {
        note_tick_heartbeat();
        sleep_ms(50);
    }
    standin_stuck_in_tick();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    int g = int(args.indexOf(QStringLiteral("--guard")));
    if (g >= 0 && g + 1 < args.size()) return run_guard(pid_t(args[g + 1].toLongLong()));
    if (args.contains(QStringLiteral("--hang-main"))) return run_hang_main(argc, argv);
    if (args.contains(QStringLiteral("--web-pane"))) return run_pane();
    return run_main();
}
