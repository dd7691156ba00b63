/*
 * Hands callbacks to Qt's single-shot timers, so they run later on the context object's thread.
 */
#include "core/timers.h"

#include <QTimer>

#include "core/workers.h"

namespace tamarisk {

void QtTimers::after(int ms, std::function<void()> fn) {
    if (!ctx_) return;
    QTimer::singleShot(ms, ctx_.data(), [fn = std::move(fn)] { run_callback(fn); });
}

void QtTimers::after_precise(int ms, std::function<void()> fn) {
    if (!ctx_) return;
    // Without a type, Qt picks a coarse timer for longer delays.
    QTimer::singleShot(ms, Qt::PreciseTimer, ctx_.data(), [fn = std::move(fn)] { run_callback(fn); });
}

}  // namespace tamarisk
