#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>

#ifdef TAMARISK_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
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
    TestApp app(argc, argv);
    return RUN_ALL_TESTS();
}
