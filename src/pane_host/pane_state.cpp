/*
 * Gives the parts of the pane host one place for file paths, time, timers, logging and the
 * question of whether the front window is in place.
 */
#include "pane_host/pane_state.h"

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/paths.h"

namespace tamarisk {

// data is built from cfg after c has been moved into it, which relies on cfg being declared before
// data.
PaneState::PaneState(PaneHostConfig c, PaneHostLinks l)
    : cfg(std::move(c)), data(cfg.data_dir.isEmpty() ? data_dir() : cfg.data_dir), links(std::move(l)) {}

QString PaneState::file(const char* name) const {
    return data + "/" + QString::fromLatin1(name);
}

double PaneState::now() const {
    return time_source().wall();
}

void PaneState::after(int ms, std::function<void()> fn) {
    timers->after(ms, std::move(fn));
}

void PaneState::log_line(const QString& msg) {
    log(msg);
}

bool PaneState::window_in_place() const {
    return windows->available() ? window.has_value() : shown_unembedded;
}

// The release comes before the reset because it depends on a window having been adopted.
void PaneState::forget_window() {
    if (window) windows->release();
    window.reset();
    shown_unembedded = false;
}

}  // namespace tamarisk
