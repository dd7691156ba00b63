// main() of every test binary. Three builds of this one file (tests/support/CMakeLists.txt):
// a QCoreApplication for tests without widgets, a QApplication for tests that drive widgets or
// the browser engine (TAMARISK_TEST_GUI), and a QApplication on a private Xvfb for tests that
// start the real program with its windows or embed them (TAMARISK_TEST_XVFB).
#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <cstring>

#ifdef TAMARISK_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

#ifdef TAMARISK_TEST_XVFB
#include "support/xvfb.h"
#endif

namespace {
// The test's environment, unless the caller set it: where the built programs are, the
// offscreen platform, the browser engine without a GPU, no accessibility bus.
void default_env(const char* name, const char* value) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, QByteArray(value));
}
}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    default_env("TAMARISK_BUILD_DIR", TAMARISK_DEFAULT_BUILD_DIR);
    default_env("TAMARISK_SOURCE_DIR", TAMARISK_DEFAULT_SOURCE_DIR);
    default_env("TAMARISK_EXE", TAMARISK_DEFAULT_EXE);
    default_env("TAMARISK_SIM_EXE", TAMARISK_DEFAULT_SIM_EXE);
    default_env("QT_QPA_PLATFORM", "offscreen");
    default_env("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    default_env("NO_AT_BRIDGE", "1");
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TAMARISK_TEST_XVFB
    // Listing the tests (ctest's discovery) needs no X server.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    const pid_t xvfb = listing ? -1 : tamarisk::test::start_xvfb();
    tamarisk::test::g_xvfb = xvfb > 0;
    // This process and the programs it starts use the X server; without one the tests skip.
    qputenv("QT_QPA_PLATFORM", xvfb > 0 ? "xcb" : "offscreen");
#endif
    int rc = 0;
    {
        // Gone before the X server is: a connection that breaks under it would abort us.
        TestApp app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
#ifdef TAMARISK_TEST_XVFB
    tamarisk::test::stop_xvfb(xvfb);
#endif
    return rc;
}
