#pragma once
// The delayed relaunch after a hang. The hung process cannot wait for its own end, and no shell
// runs for us: our own executable is started at once, detached, with the old process id in
// TAMARISK_RELAUNCH_AFTER, and the new process itself waits until the old one has gone and
// 3 s more before its single-instance check, so the old instance lock, browser pane and
// browser profile are free by then.
#include "platform/process_watch.h"

namespace tamarisk {

constexpr const char* RELAUNCH_AFTER_ENV = "TAMARISK_RELAUNCH_AFTER";
constexpr double RELAUNCH_DELAY_S = 3.0;

// Prepared in advance (our own executable unless `program` is given, no arguments: the main
// window), so nothing has to be built while the process is stuck.
DetachedStart prepare_relaunch_self(const QString& program = {});
// `_relaunch_self`: starts it; a failure goes to quiet("_relaunch_self").
bool _relaunch_self(const DetachedStart& start);

// At the start of a main window: when started by a relaunch, waits for the old process to end
// (at most max_wait_s), then delay_s. Removes the variable so our own children never see it.
void wait_for_relaunch_turn(double delay_s = RELAUNCH_DELAY_S, double max_wait_s = 30.0);

}  // namespace tamarisk
