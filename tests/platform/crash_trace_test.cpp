#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <thread>

#include "core/json_store.h"
#include "platform/crash_trace.h"
#include "support/test_env.h"

using namespace tamarisk;

// Exported (not in an anonymous namespace), so the raw trace names it. The fault is the point:
// a sanitizer build must let it happen rather than report the null store itself.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crash_test_touch_address(volatile int* p) {
    *p = 1;
}
namespace {
volatile int* volatile g_null = nullptr;
}  // namespace

// A hard fault appends the faulting thread's stack and the other threads' stacks to the open
// log, then the process ends by the same signal.
TEST(CrashTrace, a_segmentation_fault_writes_all_thread_stacks_and_ends_by_signal) {
    test::TempEnv env;
    const QString path = env.file("crash.log");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        CrashTrace::install(fd);
        std::atomic<bool> up{false};
        std::thread idle([&] {
            up = true;
            ::pause();
        });
        while (!up) ::usleep(1000);
        crash_test_touch_address(g_null);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    QString log = QString::fromUtf8(read_file(path).value_or(QByteArray()));
    EXPECT_TRUE(log.contains("Fatal SIGSEGV (11) in thread")) << qPrintable(log);
    EXPECT_TRUE(log.contains("crash_test_touch_address")) << qPrintable(log);
    EXPECT_TRUE(log.contains("--- thread ")) << qPrintable(log);
}

TEST(CrashTrace, crash_log_gets_the_start_header_after_an_empty_line) {
    test::TempEnv env;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(CrashTrace::open_crash_log() >= 0 ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QString log = QString::fromUtf8(read_file(env.file("crash.log")).value_or(QByteArray()));
    EXPECT_TRUE(log.startsWith("\n===== [")) << qPrintable(log);
    EXPECT_TRUE(log.endsWith("+09:00] 起動 =====\n")) << qPrintable(log);
}
