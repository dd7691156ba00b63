/*
 * Reads /proc into a snapshot, picks processes out of it by owner, working folder, program and
 * ancestry, and stops the chosen ones. The selection functions work on the snapshot alone and
 * signal nothing; stop_processes then checks each victim again, because a pid may have passed to
 * another process since the listing. The start time read from stat ties the two halves together:
 * pid and start time identify one process.
 */
#include "pane_host/proc_scan.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <chrono>
#include <thread>

#include "core/json_store.h"

namespace tamarisk {

namespace {

const char WEB_PANE_ARG[] = "--web-pane";
const char ENGINE_HELPER[] = "QtWebEngineProcess";

QString proc_path(pid_t pid, const char* leaf) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(leaf));
}

QString read_link(const QString& path) {
    QByteArray p = QFile::encodeName(path);
    char buf[4096];
    // readlink writes no terminating zero, so the length it returns is what bounds the string.
    ssize_t n = ::readlink(p.constData(), buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    return QFile::decodeName(QByteArray(buf, int(n)));
}

// Fields of /proc/<pid>/stat after the command name, which may itself hold blanks and ')'.
bool read_stat(pid_t pid, pid_t* ppid, unsigned long long* start) {
    auto bytes = read_file(proc_path(pid, "stat"));
    if (!bytes) return false;
    // Searching from the end copes with a name such as "a) b": in "42 (a) b) S 7 ..." the last ')'
    // is the true one, and skipping it and the blank leaves S as f[0] and 7 as f[1].
    int close = bytes->lastIndexOf(')');
    if (close < 0) return false;
    QList<QByteArray> f = bytes->mid(close + 2).split(' ');
    // f[0] is field 3 (state); ppid is field 4, starttime field 22.
    if (f.size() < 20) return false;
    bool ok1 = false, ok2 = false;
    *ppid = pid_t(f[1].toLong(&ok1));
    *start = f[19].toULongLong(&ok2);
    return ok1 && ok2;
}

// Tells a main window from the program's other modes: without one of these words the process
// counts as a main window. The search starts at 1 because argv[0] is the program name.
bool has_mode_word(const QStringList& argv) {
    for (int i = 1; i < argv.size(); ++i)
        if (argv[i] == QLatin1String("--web-pane") || argv[i] == QLatin1String("--guard") ||
            argv[i] == QLatin1String("--preview"))
            return true;
    return false;
}

// A negative result, with ENOSYS where the headers lack the call, sends the caller to the method
// based on pid and start time.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_signal(int fd, int sig) {
#ifdef SYS_pidfd_send_signal
    return int(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
#else
    (void)fd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

// One victim: a pidfd when the kernel has them, else the pid checked by its start time just
// before each signal.
struct Target {
    ProcInfo info;
    int fd = -1;
    bool ended = false;
};

// A reused pid shows a different start time, and a vanished process cannot be read; both answer
// false.
bool still_same(const ProcInfo& p) {
    pid_t ppid = 0;
    unsigned long long start = 0;
    return read_stat(p.pid, &ppid, &start) && start == p.start_ticks;
}

void send(Target& t, int sig) {
    if (t.ended) return;
    // A pidfd stays bound to its process, so this signal cannot reach a newcomer that was given
    // the same pid.
    if (t.fd >= 0) {
        if (pidfd_signal(t.fd, sig) != 0 && errno == ESRCH) t.ended = true;
    } else if (still_same(t.info)) {
        ::kill(t.info.pid, sig);
    } else {
        t.ended = true;
    }
}

bool has_ended(Target& t) {
    if (t.ended) return true;
    if (t.fd >= 0) {
        // The zero timeout makes this a probe; the waiting is done in wait_all.
        pollfd p{t.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) t.ended = true;
    } else {
        t.ended = !still_same(t.info);
    }
    // A zombie child of ours has ended too, though its pidfd only turns readable once reaped.
    if (!t.ended) {
        auto stat = read_file(proc_path(t.info.pid, "stat"));
        if (stat) {
            int close = stat->lastIndexOf(')');
            if (close > 0 && stat->size() > close + 2 && stat->at(close + 2) == 'Z') t.ended = true;
        }
    }
    return t.ended;
}

bool wait_all(QList<Target>& ts, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool all = true;
        // has_ended stands first in the expression so that each target is probed and updated, even
        // after one was found still running.
        for (Target& t : ts) all = has_ended(t) && all;
        if (all) return true;
        // The deadline is tested after the probe, so targets are looked at once even when ms is 0.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

// Gives an empty string for a path that does not exist. The matchers below reject an empty folder,
// so a missing data folder matches no process.
QString canonical_dir(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// Keeps device and inode beside the path, so the program is recognised even when it was started
// through another name for the same file.
ExeId exe_id(const QString& path) {
    ExeId id;
    id.path = QFileInfo(path).absoluteFilePath();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.known = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        QString canon = QFileInfo(path).canonicalFilePath();
        if (!canon.isEmpty()) id.path = canon;
    }
    return id;
}

std::optional<ProcInfo> read_proc(pid_t pid) {
    ProcInfo p;
    p.pid = pid;
    struct stat st {};
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) != 0)
        return std::nullopt;
    p.uid = st.st_uid;
    if (!read_stat(pid, &p.ppid, &p.start_ticks)) return std::nullopt;
    QString exe = read_link(proc_path(pid, "exe"));
    // Linux adds these 10 characters to the link once the file is unlinked. Removing them lets a
    // pane started before the program file was replaced still match by path.
    if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
    p.exe = exe;
    struct stat es {};
    // stat through the exe link reaches the file the process is really running, even when its path
    // now leads to another file.
    if (::stat(QFile::encodeName(proc_path(pid, "exe")).constData(), &es) == 0) {
        p.exe_known = true;
        p.exe_dev = es.st_dev;
        p.exe_ino = es.st_ino;
    }
    p.cwd = read_link(proc_path(pid, "cwd"));
    if (auto cmd = read_file(proc_path(pid, "cmdline"))) {
        for (const QByteArray& a : cmd->split('\0')) p.argv << QString::fromLocal8Bit(a);
        // The arguments end in a zero byte, so "a", "b" splits into a, b and an empty string; that
        // last piece is not an argument.
        if (!p.argv.isEmpty() && p.argv.last().isEmpty()) p.argv.removeLast();
    }
    return p;
}

QList<ProcInfo> list_procs() {
    QList<ProcInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        bool ok = false;
        long pid = QByteArray(e->d_name).toLong(&ok);
        if (!ok || pid <= 0) continue;
        // A process that ends between the directory read and this call gives nullopt and is left
        // out.
        if (auto p = read_proc(pid_t(pid))) out << *p;
    }
    ::closedir(d);
    return out;
}

// Either match is enough: the inode covers different paths to one file, the path covers a program
// file replaced while the process ran.
bool same_exe(const ProcInfo& p, const ExeId& ours) {
    if (p.exe_known && ours.known && p.exe_dev == ours.dev && p.exe_ino == ours.ino) return true;
    return !p.exe.isEmpty() && p.exe == ours.path;
}

// Owner, working folder, program and the mode word must all agree. The folder keeps apart copies
// of the program that work on different data.
bool is_pane_process(const ProcInfo& p, const ExeId& ours, uid_t uid, const QString& data_dir) {
    if (p.uid != uid || data_dir.isEmpty() || p.cwd != data_dir) return false;
    if (!same_exe(p, ours)) return false;
    for (int i = 1; i < p.argv.size(); ++i)
        if (p.argv[i] == QLatin1String(WEB_PANE_ARG)) return true;
    return false;
}

// Children of self are spared, so a pane that this very process started is not taken for a
// leftover.
QList<ProcInfo> stale_panes(const QList<ProcInfo>& procs, const ExeId& ours, uid_t uid,
                            const QString& data_dir, pid_t self) {
    QList<ProcInfo> out;
    for (const ProcInfo& p : procs)
        if (p.pid != self && p.ppid != self && is_pane_process(p, ours, uid, data_dir)) out << p;
    return out;
}

QList<ProcInfo> orphan_panes(const QList<ProcInfo>& procs, const ExeId& ours, uid_t uid,
                             const QString& data_dir, pid_t self) {
    QHash<pid_t, const ProcInfo*> by_pid;
    for (const ProcInfo& p : procs) by_pid.insert(p.pid, &p);
    QList<ProcInfo> out;
    for (const ProcInfo& p : procs) {
        if (p.pid == self || p.ppid == self || !is_pane_process(p, ours, uid, data_dir)) continue;
        // A pane whose parent died is handed to pid 1 or to another reaper process. Pid 1 gives no
        // parent here, and another reaper fails the program test, so both cases count as orphaned.
        const ProcInfo* parent = p.ppid > 1 ? by_pid.value(p.ppid) : nullptr;
        bool parent_is_main = parent && same_exe(*parent, ours) && !has_mode_word(parent->argv);
        if (!parent_is_main) out << p;
    }
    return out;
}

QList<ProcInfo> stray_engines(const QList<ProcInfo>& procs, const ExeId& ours, uid_t uid,
                              const QString& data_dir) {
    QHash<pid_t, const ProcInfo*> by_pid;
    for (const ProcInfo& p : procs) by_pid.insert(p.pid, &p);
    QList<ProcInfo> out;
    for (const ProcInfo& p : procs) {
        if (p.uid != uid || data_dir.isEmpty() || p.cwd != data_dir) continue;
        if (QFileInfo(p.exe).fileName() != QLatin1String(ENGINE_HELPER)) continue;
        bool has_pane = false;
        pid_t up = p.ppid;
        // Climbs from helper to ancestors: 300 under 250 under pane 200 is kept, while 300 under
        // 250 under pid 1 is stray. The limit of 64 ends the climb should the parent links in the
        // snapshot form a loop.
        for (int depth = 0; depth < 64 && up > 1 && !has_pane; ++depth) {
            const ProcInfo* a = by_pid.value(up);
            if (!a) break;
            has_pane = is_pane_process(*a, ours, uid, data_dir);
            up = a->ppid;
        }
        if (!has_pane) out << p;
    }
    return out;
}

// Blocks for up to grace_ms plus 2 s, so a grace of 2000 can take about 4 s. The result counts
// victims seen to have ended, whether by SIGTERM or SIGKILL; those already gone at the start are
// not counted.
int stop_processes(const QList<ProcInfo>& victims, int grace_ms) {
    QList<Target> ts;
    for (const ProcInfo& v : victims) {
        Target t;
        t.info = v;
        t.fd = pidfd_open(v.pid);
        if (t.fd < 0 && errno == ESRCH) continue;  // already gone
        // The pidfd pins the process; only now is it safe to check that it is the one listed.
        if (!still_same(v)) {
            if (t.fd >= 0) ::close(t.fd);
            continue;
        }
        ts << t;
    }
    // With no grace the SIGTERM round is skipped and SIGKILL is the first signal sent.
    if (grace_ms > 0) {
        for (Target& t : ts) send(t, SIGTERM);
        wait_all(ts, grace_ms);
    }
    // send passes over targets already marked as ended, so this reaches those that outlasted the
    // grace period.
    for (Target& t : ts) send(t, SIGKILL);
    wait_all(ts, 2000);
    int n = 0;
    for (Target& t : ts) {
        if (t.ended) ++n;
        if (t.fd >= 0) ::close(t.fd);
    }
    return n;
}

}  // namespace tamarisk
