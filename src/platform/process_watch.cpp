/*
 * Identifies, watches, signals and starts processes, using /proc for identity and pidfds for a
 * hold that survives reuse of the number. open_ours() builds on open_child() and adds checks of
 * start time, executable and name before it hands the process out. Starting is split in two:
 * prepare_detached_start() does the string and environment work, and start_detached() only points
 * into the result and spawns. own_children_with_arg() finds such children again by their command
 * line.
 */
#include "platform/process_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

extern char** environ;

namespace tamarisk {
namespace {

std::string read_link(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string s(buf, size_t(n));
    // The kernel adds this suffix once the file is unlinked; without it, a process whose
    // executable was replaced still shows the path it was started from.
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

std::string proc_path(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Reads to the end instead of asking for a size, which /proc files report as 0. An unreadable file
// gives an empty string.
std::string read_small(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StatInfo {
    std::string comm;
    unsigned long long start_ticks = 0;
};

// Name and start time (clock ticks since boot) from /proc/<pid>/stat; both outlive the process
// while it waits to be reaped.
std::optional<StatInfo> read_stat(const std::string& path) {
    std::string stat = read_small(path);
    size_t open = stat.find('(');
    // The name may itself contain ')', so the last one counts: "12 (a) b) S" gives the name "a)
    // b".
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatInfo info;
    info.comm = stat.substr(open + 1, close - open - 1);
    // Fields after the name: state is field 3, the start time field 22.
    const char* p = stat.c_str() + close + 1;
    // p starts at the space before field 3 and moves one field a round, so 19 rounds leave it at
    // the space before field 22.
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p + 1, ' ');
        if (!p) return std::nullopt;
    }
    char* end = nullptr;
    info.start_ticks = std::strtoull(p + 1, &end, 10);
    if (end == p + 1) return std::nullopt;
    return info;
}

}  // namespace

QString own_executable() {
    return QFile::decodeName(QByteArray::fromStdString(read_link("/proc/self/exe")));
}

bool runs_our_executable(pid_t pid) {
    if (pid <= 0) return false;
    const std::string theirs = proc_path(pid, "exe");
    struct stat a {
    }, b{};
    // Device and inode recognise the same file under another path. The path comparison below
    // covers an executable replaced on disk, where the inodes differ but the trimmed paths agree.
    if (::stat(theirs.c_str(), &a) == 0 && ::stat("/proc/self/exe", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return true;
    std::string ours = read_link("/proc/self/exe");
    return !ours.empty() && read_link(theirs) == ours;
}

ProcessHandle::~ProcessHandle() {
    close();
}

// The source gives up its descriptor, so exactly one handle closes it.
ProcessHandle::ProcessHandle(ProcessHandle&& o) noexcept : fd_(o.fd_), pid_(o.pid_) {
    o.fd_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        pid_ = o.pid_;
        o.fd_ = -1;
    }
    return *this;
}

// An invalid handle comes back on failure, with errno telling why: ESRCH for a pid that is not
// positive, else the value left by the system call.
ProcessHandle ProcessHandle::open_child(pid_t pid) {
    ProcessHandle h;
    if (pid <= 0) {
        errno = ESRCH;
        return h;
    }
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return h;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // pidfds are close-on-exec already; be explicit
    h.fd_ = fd;
    h.pid_ = pid;
    return h;
}

ProcessHandle ProcessHandle::open_ours(pid_t pid) {
    // The pidfd first: what is checked afterwards belongs to the process it holds.
    ProcessHandle h = open_child(pid);
    if (!h.valid()) return h;
    auto theirs = read_stat(proc_path(pid, "stat"));
    auto mine = read_stat("/proc/self/stat");
    // A process that started after us is refused: if we started at tick 5000, one with 7000 must
    // have received a reused pid.
    bool ours = theirs && mine && theirs->start_ticks <= mine->start_ticks;
    // A live process with another executable costs the full 500 ms before it is refused, because
    // only an exit within that time lets the name decide.
    if (ours && !runs_our_executable(pid)) {
        // A process that is ending (or has just ended and waits to be reaped) has no executable
        // to read any more; its name and start time remain.
        ours = h.wait_exit(500) && theirs->comm == mine->comm;
    }
    if (!ours) {
        // close() may change errno, so the value for the caller is set after it.
        h.close();
        errno = ESRCH;
    }
    return h;
}

// A pidfd becomes readable when its process ends, even before it is reaped. 0 ms only asks, a
// negative value waits without limit. An empty handle counts as exited; an interrupted poll()
// counts as still running.
bool ProcessHandle::wait_exit(int ms) const {
    if (fd_ < 0) return true;
    struct pollfd p {
        fd_, POLLIN, 0
    };
    return ::poll(&p, 1, ms) > 0;
}

bool ProcessHandle::signal(int sig) const {
    return pidfd_signal(fd_, sig);
}

// The caller owns the descriptor from here on and must close it; the destructor finds -1 and does
// nothing.
int ProcessHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void ProcessHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool pidfd_signal(int pidfd, int sig) {
    if (pidfd < 0) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

DetachedStart prepare_detached_start(const QString& program, const QStringList& args,
                                     const QStringList& extra_env) {
    DetachedStart s;
    s.argv.push_back(QFile::encodeName(program).toStdString());
    for (const QString& a : args) s.argv.push_back(a.toLocal8Bit().toStdString());
    std::vector<std::string> extra;
    for (const QString& kv : extra_env) extra.push_back(kv.toLocal8Bit().toStdString());
    // Compares whole variable names: for "PATH=/usr/bin" n is 4, so "PATH=/x" in extra replaces
    // it, while "PATHS=1" does not, having 'S' at position 4.
    auto overridden = [&extra](const char* entry) {
        const char* eq = std::strchr(entry, '=');
        size_t n = eq ? size_t(eq - entry) : std::strlen(entry);
        for (const std::string& kv : extra)
            if (kv.size() > n && kv[n] == '=' && kv.compare(0, n, entry, n) == 0) return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e)) s.envp.emplace_back(*e);
    for (const std::string& kv : extra) s.envp.push_back(kv);
    return s;
}

bool start_detached(const DetachedStart& start, pid_t* pid) {
    if (start.argv.empty()) return false;
    // These arrays only point into `start`, which must stay unchanged until the spawn returns.
    // Both need the closing null pointer.
    std::vector<char*> argv, envp;
    for (const std::string& a : start.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : start.envp) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t fa;
    if (posix_spawnattr_init(&attr) != 0) return false;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        posix_spawnattr_destroy(&attr);
        return false;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child would otherwise inherit the signals blocked in the calling thread.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);  // an ignored SIGPIPE or SIGHUP is not passed on
    // Without the two signal flags the mask and defaults set above would be ignored. SETSID takes
    // the child out of our session and terminal, but it remains our child and has to be reaped.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only standard input is redirected; output and error stay those of this process.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    int rc = posix_spawn(&child, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn() returns its error number, so it is copied to where callers look.
        errno = rc;
        return false;
    }
    if (pid) *pid = child;
    return true;
}

// Finds direct children only, and only those running our executable. If /proc cannot be opened,
// the list is empty.
std::vector<pid_t> own_children_with_arg(const QString& arg) {
    std::vector<pid_t> out;
    const std::string want = arg.toLocal8Bit().toStdString();
    const pid_t self = ::getpid();
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (struct dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        // ppid is the second field after the command name, which may hold spaces and ')'.
        std::string stat = read_small(proc_path(pid_t(pid), "stat"));
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != self) continue;
        if (!runs_our_executable(pid_t(pid))) continue;
        std::string cmdline = read_small(proc_path(pid_t(pid), "cmdline"));
        // Arguments are separated by NUL bytes and must match in full: "--run" does not match
        // "--runner". The break lists a pid once even if the argument is repeated.
        for (size_t pos = 0; pos < cmdline.size();) {
            size_t nul = cmdline.find('\0', pos);
            if (nul == std::string::npos) nul = cmdline.size();
            if (cmdline.compare(pos, nul - pos, want) == 0 && nul - pos == want.size()) {
                out.push_back(pid_t(pid));
                break;
            }
            pos = nul + 1;
        }
    }
    ::closedir(dir);
    return out;
}

}  // namespace tamarisk
