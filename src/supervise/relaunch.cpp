/*
 * Hands the main window over to a successor: the old process passes its pid through the
 * environment, and the new one takes it out again and blocks until that process has ended.
 */
#include "supervise/relaunch.h"

#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "core/numbers.h"

namespace tamarisk {

DetachedStart prepare_relaunch_self(const QString& program) {
    return prepare_detached_start(
        program.isEmpty() ? own_executable() : program, {},
        {QString::fromLatin1(RELAUNCH_AFTER_ENV) + "=" + QString::number(::getpid())});
}

bool _relaunch_self(const DetachedStart& start) {
    if (start_detached(start)) return true;
    quiet("_relaunch_self",
          error_from_errno(errno, start.argv.empty() ? QString() : QString::fromStdString(start.argv[0])));
    return false;
}

void wait_for_relaunch_turn(double delay_s, double max_wait_s) {
    if (!qEnvironmentVariableIsSet(RELAUNCH_AFTER_ENV)) return;
    QString text = qEnvironmentVariable(RELAUNCH_AFTER_ENV);
    qunsetenv(RELAUNCH_AFTER_ENV);
    auto pid = parse_int64(text);
    // The variable is already removed by now, so even a malformed value isn't inherited. Returning
    // here skips delay_s too.
    if (!pid || *pid <= 1 || *pid > 0x3fffffff) return;
    // Gone already, or the id now belongs to someone else: nothing to wait for.
    ProcessHandle old = ProcessHandle::open_ours(pid_t(*pid));
    if (old.valid()) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_wait_s);
        // The deadline is tested between waits; once it passes, the start goes on even if the old
        // process still runs.
        while (!old.wait_exit(200) && std::chrono::steady_clock::now() < until) {
        }
    }
    // Also slept when the old process was gone from the start.
    if (delay_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
}

}  // namespace tamarisk
