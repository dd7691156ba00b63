/*
 * Runs delayed callbacks once, and drops them if ctx_ is destroyed first.
 */
#include "pane_host/host_seams.h"

#include <QTimer>

#include "core/workers.h"

namespace tamarisk {

void QtTimers::after(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, ctx_, [fn = std::move(fn)] { run_callback(fn); });
}

}  // namespace tamarisk
