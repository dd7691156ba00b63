#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QLocalSocket>
#include <memory>

#include "core/json_store.h"
#include "platform/instance_guard.h"
#include "support/process_helpers.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {
int count_starts(const QString& crash_log) {
    auto b = read_file(crash_log);
    return b ? int(QString::fromUtf8(*b).count(QStringLiteral("] 起動 ====="))) : 0;
}
}  // namespace

// A second start asks the first to come to the front and ends with 0, leaving the first
// running; a first that died (SIGKILL) leaves a lock the next start takes over.
TEST(SingleInstance, second_start_activates_the_first_and_exits_0) {
    test::TempEnv env;
    test::use_unreachable_endpoints(env.root());
    const QString sock = LocalInstanceGuard::socket_path(env.data());
    std::unique_ptr<QProcess> first(test::start_tamarisk({}, {"TAMARISK_QUIT_AFTER_MS=60000"}));
    ASSERT_TRUE(test::wait_until([&] { return QFile::exists(sock); }, 20000));

    std::unique_ptr<QProcess> second(test::start_tamarisk({}));
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(count_starts(env.file("crash.log")), 1);  // the second never got as far as crash.log

    // The first answers only the one request word.
    QLocalSocket s;
    s.connectToServer(sock);
    ASSERT_TRUE(s.waitForConnected(3000));
    s.write("activate\n");
    ASSERT_TRUE(test::wait_until([&] { return s.canReadLine(); }, 5000));
    EXPECT_EQ(s.readLine().trimmed(), "ok");
    QLocalSocket other;
    other.connectToServer(sock);
    ASSERT_TRUE(other.waitForConnected(3000));
    other.write("quit\n");
    EXPECT_TRUE(test::wait_until([&] { return other.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(other.readAll(), "");

    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(5000);
    std::unique_ptr<QProcess> third(test::start_tamarisk({}, {"TAMARISK_QUIT_AFTER_MS=500"}));
    ASSERT_TRUE(third->waitForFinished(20000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(count_starts(env.file("crash.log")), 2);
    EXPECT_TRUE(QFile::exists(env.file("clean_exit.flag")));
}

// A logout or `kill` closes in order: the guardian must not take it for a crash.
TEST(SingleInstance, termination_signal_closes_in_order) {
    test::TempEnv env;
    test::use_unreachable_endpoints(env.root());
    const QString sock = LocalInstanceGuard::socket_path(env.data());
    std::unique_ptr<QProcess> main(test::start_tamarisk({}, {"TAMARISK_QUIT_AFTER_MS=60000"}));
    ASSERT_TRUE(test::wait_until([&] { return QFile::exists(sock); }, 20000));
    ::kill(pid_t(main->processId()), SIGTERM);
    ASSERT_TRUE(main->waitForFinished(10000));
    EXPECT_EQ(main->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(main->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(env.file("clean_exit.flag")));
    EXPECT_TRUE(QFile::exists(env.file("uistate.json")));
}
