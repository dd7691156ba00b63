#include "support/process_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <map>

namespace tamarisk::test {

namespace {

// Empty when the process is gone, also when it ends while it is read (read(2) then fails with
// ESRCH, which a std::ifstream turns into an exception).
std::string read_proc(pid_t pid, const char* what) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + what;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            break;
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// State letter and parent from /proc/<pid>/stat (the name in parentheses may hold anything).
bool stat_of(pid_t pid, char& state, pid_t& ppid) {
    const std::string s = read_proc(pid, "stat");
    const size_t close = s.rfind(')');
    long parent = 0;
    if (close == std::string::npos || std::sscanf(s.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
        return false;
    ppid = pid_t(parent);
    return true;
}

}  // namespace

std::vector<pid_t> descendants() {
    std::map<pid_t, pid_t> parent;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = pid_t(name.toInt(&ok));
        char state = 0;
        pid_t ppid = 0;
        if (ok && stat_of(pid, state, ppid)) parent[pid] = ppid;
    }
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const auto& [pid, ppid] : parent) {
        // Bounded: a pid reused while we read could close a loop.
        pid_t p = ppid;
        for (int depth = 0; p > 1 && p != self && depth < 64; ++depth) {
            auto it = parent.find(p);
            p = it == parent.end() ? 0 : it->second;
        }
        if (p == self) out.push_back(pid);
    }
    return out;
}

std::vector<std::string> cmdline(pid_t pid) {
    const std::string s = read_proc(pid, "cmdline");
    std::vector<std::string> out;
    for (size_t pos = 0; pos < s.size();) {
        size_t nul = s.find('\0', pos);
        if (nul == std::string::npos) nul = s.size();
        out.push_back(s.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return out;
}

bool alive(pid_t pid) {
    char state = 0;
    pid_t ppid = 0;
    return stat_of(pid, state, ppid) && state != 'Z' && state != 'X';
}

DescendantSweep::DescendantSweep() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (pid_t pid : descendants()) before_.insert(pid);
}

std::vector<pid_t> DescendantSweep::new_descendants() const {
    std::vector<pid_t> out;
    for (pid_t pid : descendants())
        if (!before_.count(pid)) out.push_back(pid);
    return out;
}

std::vector<pid_t> DescendantSweep::running(const std::string& exe, const std::vector<std::string>& args) const {
    const QString want = QFileInfo(QString::fromStdString(exe)).canonicalFilePath();
    std::vector<pid_t> out;
    for (pid_t pid : new_descendants()) {
        const std::vector<std::string> cmd = cmdline(pid);
        if (cmd.empty() || !alive(pid)) continue;
        if (QFileInfo(QString::fromStdString(cmd[0])).canonicalFilePath() != want) continue;
        if (std::vector<std::string>(cmd.begin() + 1, cmd.end()) == args) out.push_back(pid);
    }
    return out;
}

void DescendantSweep::kill_new() {
    const pid_t self = ::getpid();
    // Rounds: a process may still start a child while its siblings are being killed.
    for (int round = 0; round < 100; ++round) {
        bool any = false;
        for (pid_t pid : new_descendants()) {
            char state = 0;
            pid_t ppid = 0;
            if (!stat_of(pid, state, ppid)) continue;
            if (state != 'Z' && state != 'X') {
                ::kill(pid, SIGKILL);
                any = true;
            }
            // Only our own children can be reaped; a zombie further down is its parent's to reap.
            if (ppid == self) ::waitpid(pid, nullptr, WNOHANG);
        }
        if (!any && new_descendants().empty()) return;
        QThread::msleep(20);
    }
}

}  // namespace tamarisk::test
