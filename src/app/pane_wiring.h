#pragma once
// The browser pane host joined to the main window: the pane is adopted into the right-hand
// pane (on X11), the andon lamp and the window title show its state, and moves of the window
// or the divider reach the embedded window.
#include <QPointer>
#include <memory>

#include "pane_host/host_seams.h"

namespace tamarisk {

class MainWindow;
class PaneHost;
class X11PaneWindows;

class PaneWiring : public PaneView {
public:
    // Creates the host and installs it as the pane port.
    explicit PaneWiring(bool preview);
    ~PaneWiring() override;

    // The window exists: embedding, lamp, move notifications; the lamp and the health round start.
    void attach(MainWindow* win);
    PaneHost* host() const { return host_.get(); }

    // PaneView
    void show_lamp(const QString& text, const QString& color) override;
    void set_alert_title(const QString& msg) override;
    void bell() override;
    bool minimised() override;
    void reclaim_focus() override;

private:
    QPointer<MainWindow> win_;
    std::unique_ptr<X11PaneWindows> x11_;
    std::unique_ptr<PaneHost> host_;  // after x11_: goes first
};

}  // namespace tamarisk
