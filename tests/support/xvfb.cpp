// A private Xvfb for the tests of one process: it picks a free display itself and writes its
// number to a pipe, so parallel runs never share one.
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <string>

extern char** environ;

namespace tamarisk::test {

bool g_xvfb = false;

pid_t start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    // The child inherits the pipe's write end under the same number, so that number can be passed
    // as text.
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x800x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Returns an error number instead of setting errno, so rc is compared with 0.
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 s limit applies to each wait for a byte, not to the whole number. If Xvfb exits
    // early, read() returns 0 and ends the loop, because our copy of the write end is already
    // closed.
    while (::poll(&p, 1, 15000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    // Display number 99 becomes ":99".
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    return pid;
}

void stop_xvfb(pid_t pid) {
    // start_xvfb() gives -1 on failure, and kill() with -1 would signal every process we may
    // signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace tamarisk::test
