// Clearing up before a launch: which processes count as ours (exact argument, our executable,
// our data folder, our user), the real sweeps against live processes, the profile lock and the
// cache purge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "core/json_store.h"
#include "pane_host/pane_sweep.h"
#include "pane_host/proc_scan.h"
#include "pane_host/profile_care.h"
#include "support/process_helpers.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

ProcInfo proc(pid_t pid, pid_t ppid, const QString& exe, ino_t ino, const QStringList& argv,
              const QString& cwd, uid_t uid = 1000) {
    ProcInfo p;
    p.pid = pid;
    p.ppid = ppid;
    p.uid = uid;
    p.exe = exe;
    p.exe_known = true;
    p.exe_dev = 1;
    p.exe_ino = ino;
    p.argv = argv;
    p.cwd = cwd;
    return p;
}

QList<pid_t> pids(const QList<ProcInfo>& ps) {
    QList<pid_t> out;
    for (const ProcInfo& p : ps) out << p.pid;
    std::sort(out.begin(), out.end());
    return out;
}

bool alive(qint64 pid) {
    auto stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat) return false;
    int close = stat->lastIndexOf(')');
    return !(close > 0 && stat->size() > close + 2 && stat->at(close + 2) == 'Z');
}

}  // namespace

TEST(ProcessMatch, only_exact_panes_of_our_program_folder_and_user_are_chosen) {
    const QString data = "/d/Tamarisk";
    const QString t = "/opt/t/tamarisk";
    const QString engine = "/usr/lib/qt6/libexec/QtWebEngineProcess";
    ExeId ours;
    ours.path = t;
    ours.known = true;
    ours.dev = 1;
    ours.ino = 100;
    const QList<ProcInfo> procs = {
        proc(600, 1, t, 100, {t, "--web-pane"}, data),         // orphan of an earlier run
        proc(601, 500, t, 100, {t, "--web-pane"}, data),       // our own pane
        proc(602, 700, t, 100, {t, "--web-pane"}, data),       // child of a live main window
        proc(700, 1, t, 100, {t}, "/home/u"),                  // that main window
        proc(603, 701, t, 100, {t, "--web-pane"}, data),       // child of a guardian
        proc(701, 1, t, 100, {t, "--guard", "5"}, "/home/u"),  // (not a main window)
        proc(604, 1, "/bin/sh", 5, {"sh", "-c", "sleep 9", "--web-pane"}, data),  // other program
        proc(605, 1, t, 100, {t, "x --web-pane"}, data),  // the word inside an argument
        proc(606, 1, t, 100, {t, "--web-pane=1"}, data),
        proc(607, 1, t, 100, {t, "--web-pane"}, "/other/Tamarisk"),   // another data folder
        proc(608, 1, t, 100, {t, "--web-pane"}, data, 1001),          // another user
        proc(609, 1, t, 999, {t, "--web-pane"}, data),                // our path, rebuilt in between
        proc(610, 1, engine, 50, {engine, "--type=renderer"}, data),  // engine helper without a pane
        proc(611, 601, engine, 50, {engine, "--type=zygote"}, data),  // helper of our live pane
        proc(612, 1, engine, 50, {engine, "--type=renderer"}, "/other/Tamarisk"),
        proc(613, 1, "/bin/sh", 5, {"sh", "-c", "sleep 9", "/home/u/.local/share/Corrie/webview_profile"},
             data),
    };
    EXPECT_EQ(pids(stale_panes(procs, ours, 1000, data, 500)), (QList<pid_t>{600, 602, 603, 609}));
    EXPECT_EQ(pids(orphan_panes(procs, ours, 1000, data, 500)), (QList<pid_t>{600, 603, 609}));
    EXPECT_EQ(pids(stray_engines(procs, ours, 1000, data)), (QList<pid_t>{610}));
}

// Live processes: a copy of the shell stands in for our program. Only the exact match dies;
// processes that merely mention the word or the profile path, or live elsewhere, survive.
TEST(ProcessSweep, stops_stale_and_orphan_panes_and_never_a_process_that_only_mentions_them) {
    test::TempEnv env;
    const QString bin = env.root() + "/bin";
    QDir().mkpath(bin);
    const QString fake = bin + "/tamarisk";
    const QString helper = bin + "/QtWebEngineProcess";
    ASSERT_TRUE(QFile::copy("/bin/sh", fake));
    ASSERT_TRUE(QFile::copy("/bin/sh", helper));
    for (const QString& f : {fake, helper})
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString profile = env.base() + "/Corrie/webview_profile";
    const QString body = QStringLiteral("sleep 60; exit 0");
    QList<qint64> all;
    auto start = [&](const QString& program, const QStringList& args, const QString& cwd) {
        // Detached: the process is not our child, as a pane left by an earlier run is not. Its
        // output goes nowhere, so no leftover keeps the test runner's pipes open.
        QProcess p;
        p.setProgram(program);
        p.setArguments(args);
        p.setWorkingDirectory(cwd);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        EXPECT_TRUE(p.startDetached(&pid));
        all << pid;
        return pid;
    };
    const qint64 pane = start(fake, {"-c", body, "--web-pane"}, env.data());
    const qint64 helper_orphan = start(helper, {"-c", body, "--type=renderer"}, env.data());
    const QList<qint64> survivors = {
        start("/bin/sh", {"-c", body, "--web-pane"}, env.data()),
        start(fake, {"-c", body + "; echo --web-pane"}, env.data()),
        start(fake, {"-c", body, "x--web-pane"}, env.data()),
        start(fake, {"-c", body, "--web-pane"}, env.root()),
        start("/bin/sh", {"-c", body, profile}, env.data()),
        start(fake, {"-c", body, profile}, env.data()),
        start(helper, {"-c", body, "--type=renderer"}, env.root()),
    };
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (qint64 p : all)
                if (QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(p)).isEmpty()) return false;
            return true;
        },
        5000));

    auto children_of_all = [&] {
        QList<qint64> kids;
        for (const ProcInfo& p : list_procs())
            if (all.contains(p.ppid)) kids << p.pid;
        return kids;
    };
    // Each shell starts its sleep at once; remember them before their shells are stopped.
    test::wait_until([&] { return children_of_all().size() >= all.size(); }, 3000);
    QList<qint64> children = children_of_all();

    SweepScope scope;
    scope.data_dir = canonical_dir(env.data());
    scope.exe = exe_id(fake);
    scope.profiles_root = env.base() + "/Corrie";
    scope.uid = ::getuid();
    scope.self = ::getpid();

    SweepReport orphans = sweep_orphan_panes(scope);
    EXPECT_EQ(orphans.stopped, 1);
    EXPECT_EQ(orphans.log_lines,
              QStringList{
                  "🧹 親の居ない古い右ブラウザ子プロセスを片付けました（1個）"});
    EXPECT_TRUE(test::wait_until([&] { return !alive(pane); }, 3000));
    EXPECT_TRUE(alive(helper_orphan));

    const qint64 pane2 = start(fake, {"-c", body, "--web-pane"}, env.data());
    test::wait_until(
        [&] {
            for (const ProcInfo& p : list_procs())
                if (p.ppid == pane2) return true;
            return false;
        },
        3000);
    children << children_of_all();
    SweepReport before = sweep_before_launch(scope, 0.5);
    EXPECT_EQ(before.stopped, 2);  // the new stale pane and the engine helper without a pane
    EXPECT_TRUE(test::wait_until([&] { return !alive(pane2) && !alive(helper_orphan); }, 3000));
    for (qint64 p : survivors) EXPECT_TRUE(alive(p)) << p;
    // The shells and their sleeping children (also those of the shells stopped above).
    children << children_of_all();
    for (qint64 p : children + all) ::kill(pid_t(p), SIGKILL);
}

TEST(ProfileCare, lock_wait_and_cache_purge_at_the_limit) {
    test::TempEnv env;
    const QString root = env.base() + "/Corrie";
    const QString main = root + "/webview_profile";
    for (const QString& d :
         {main + "/Cache/Cache", main + "/Code Cache", root + "/webview_profile_id2", root + "/other"})
        QDir().mkpath(d);
    EXPECT_EQ(webview_profile_dirs(root), (QStringList{main, root + "/webview_profile_id2"}));

    // No lock file: free. A held lock: busy until released.
    EXPECT_TRUE(webview_lock_free(main));
    int fd =
        ::open(QFile::encodeName(profile_lock_path(main)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(webview_lock_free(main));
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(webview_lock_free(main));
    EXPECT_GE(wait_webview_lock_free({main}, 0.5), 0.5);
    QThread* releaser = QThread::create([fd] {
        QThread::msleep(300);
        ::close(fd);
    });
    releaser->start();
    const double waited = wait_webview_lock_free({main, root + "/webview_profile_id2"}, 8.0);
    releaser->wait();
    delete releaser;
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 2.0);

    // Exactly 150 MiB (sparse files) is kept; one byte more and the caches go, the rest stays.
    auto sized = [](const QString& path, qint64 size) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    };
    sized(main + "/Cache/Cache/data_1", WEBVIEW_CACHE_LIMIT - 1000);
    sized(main + "/Code Cache/js", 1000);
    sized(main + "/Cookies", 4096);
    QString note;
    EXPECT_EQ(purge_webview_cache(main, WEBVIEW_CACHE_LIMIT, &note), 0);
    EXPECT_TRUE(QFile::exists(main + "/Cache/Cache/data_1"));
    sized(main + "/Code Cache/js", 1001);
    EXPECT_EQ(purge_webview_cache(main, WEBVIEW_CACHE_LIMIT, &note), WEBVIEW_CACHE_LIMIT + 1);
    EXPECT_FALSE(QFileInfo::exists(main + "/Cache"));
    EXPECT_FALSE(QFileInfo::exists(main + "/Code Cache"));
    EXPECT_TRUE(QFile::exists(main + "/Cookies"));
    EXPECT_TRUE(note.isEmpty());

    SweepScope scope;
    scope.data_dir = canonical_dir(env.data());
    scope.exe = exe_id("/bin/true");
    scope.profiles_root = root;
    scope.uid = ::getuid();
    scope.self = ::getpid();
    sized(main + "/GPUCache/big", WEBVIEW_CACHE_LIMIT + 5 * 1048576);
    SweepReport r = sweep_before_launch(scope);
    EXPECT_EQ(r.log_lines, QStringList{"🧹 "
                                       "右ブラウザの巨大キャッシュを掃除しました（155MB・起動が遅い原因）"});
}
