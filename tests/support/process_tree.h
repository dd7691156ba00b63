#pragma once
// The processes below the test process, read from /proc. A test that starts the real program
// makes itself a child subreaper first: the guardian (in a session of its own) and the program
// it relaunches (detached) come to us when their parents end, so they are still found below us
// and ended with the test.
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace tamarisk::test {

std::vector<pid_t> descendants();             // of this process, at any depth
std::vector<std::string> cmdline(pid_t pid);  // empty when gone
bool alive(pid_t pid);                        // running or stopped, not a zombie

// Makes this process a child subreaper and remembers the descendants already running (an X
// server, the practice site). kill_new(), and the destructor, kill every descendant started
// since and reap those that became our children: call it once the QProcess children have
// finished, so no child is reaped behind its QProcess.
class DescendantSweep {
public:
    DescendantSweep();
    ~DescendantSweep() { kill_new(); }
    DescendantSweep(const DescendantSweep&) = delete;
    DescendantSweep& operator=(const DescendantSweep&) = delete;

    std::vector<pid_t> new_descendants() const;
    // The new descendants alive that run `exe` (compared as canonical paths) with exactly
    // `args` after it.
    std::vector<pid_t> running(const std::string& exe, const std::vector<std::string>& args) const;
    void kill_new();

private:
    std::set<pid_t> before_;
};

}  // namespace tamarisk::test
