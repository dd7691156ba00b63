#pragma once
// Running the real executable in a test: the environment of the test's TempEnv, endpoints that
// lead nowhere but a closed local port, and small waits without sleeping blindly.
#include <QProcess>
#include <QString>
#include <functional>

namespace tamarisk::test {

// Writes an endpoints file whose every peer is a closed port on 127.0.0.1 and points
// TAMARISK_ENDPOINTS at it, so a started program reaches nothing outside.
void use_unreachable_endpoints(const QString& dir);

// Starts `tamarisk` with the given arguments and extra environment (NAME=value).
QProcess* start_tamarisk(const QStringList& args, const QStringList& extra_env = {});

// Processes events until done() or the time is up; returns done().
bool wait_until(const std::function<bool()>& done, int ms);

}  // namespace tamarisk::test
