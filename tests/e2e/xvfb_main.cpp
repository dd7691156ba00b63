// main() for the end-to-end tests: a private Xvfb for the programs this test starts (it picks a
// free display and writes its number to a pipe), so parallel runs never share one. The test
// process itself draws nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <cstring>
#include <string>

#include "e2e/xvfb.h"

extern char** environ;

namespace tamarisk::test {
bool g_xvfb = false;
}

namespace {

void default_env(const char* name, const char* value) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, QByteArray(value));
}

pid_t start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x800x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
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
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    default_env("TAMARISK_BUILD_DIR", TAMARISK_DEFAULT_BUILD_DIR);
    default_env("TAMARISK_SOURCE_DIR", TAMARISK_DEFAULT_SOURCE_DIR);
    default_env("TAMARISK_EXE", TAMARISK_DEFAULT_EXE);
    default_env("TAMARISK_SIM_EXE", TAMARISK_DEFAULT_SIM_EXE);
    default_env("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    default_env("NO_AT_BRIDGE", "1");
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    pid_t xvfb = listing ? -1 : start_xvfb();
    tamarisk::test::g_xvfb = xvfb > 0;
    // The programs started by the tests run on the X server; this process needs no display.
    qputenv("QT_QPA_PLATFORM", xvfb > 0 ? "xcb" : "offscreen");
    int rc = 0;
    {
        QCoreApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return rc;
}
