#pragma once
// The snipe engine joined to the main window: it becomes the snipe records' port, rings the
// window's bell, skips its live refreshes while the window is minimised and runs the clock
// watch of the synced clock on every tick.
#include <QPointer>

#include "snipe/engine_seams.h"

namespace tamarisk {

class ClockSync;
class MainWindow;
class SnipeEngine;

class SnipeWiring : public SnipeView {
public:
    // Creates the engine (once per process) and installs it as the snipe port.
    explicit SnipeWiring(bool preview);
    ~SnipeWiring() override;

    // The window and the clock exist.
    void attach(MainWindow* win, ClockSync* clock);
    SnipeEngine& engine() { return engine_; }

    // SnipeView
    bool minimised() override;
    void ring_bell() override;

private:
    SnipeEngine& engine_;
    QPointer<MainWindow> win_;
};

}  // namespace tamarisk
