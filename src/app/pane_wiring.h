#pragma once
// The browser pane host joined to the main window: the pane is adopted into the right-hand
// pane (on X11), the andon lamp and the window title show its state, and moves of the window
// or the divider reach the embedded window.
#include <QPointer>
#include <functional>
#include <memory>

#include "pane_host/pane_host.h"

namespace tamarisk {

class MainWindow;
class X11PaneWindows;

class PaneWiring : public PaneView {
public:
    // Builds the host with this wiring as its view. The references outlive the wiring.
    PaneWiring(bool preview, PaneSnipes& snipes, PaneWatchRows& watch, Accounts& accounts,
               std::function<QStringList()> bid_words);
    ~PaneWiring() override;

    // The window exists: embedding, lamp, move notifications; the lamp and the health round start.
    void attach(MainWindow* win);
    PaneHost& host() { return *host_; }
    // The mascot's speech bubble, once the window has one.
    void set_mascot_say(std::function<void(const QString&)> fn) { mascot_say_ = std::move(fn); }

    // PaneView
    void show_lamp(const QString& text, const QString& color) override;
    void set_alert_title(const QString& msg) override;
    void bell() override;
    void mascot_say(const QString& text) override;
    bool minimised() override;
    void reclaim_focus() override;
    void set_status(const QString& text) override;
    void _notice(const QString& title, const QString& text) override;

private:
    QPointer<MainWindow> win_;
    std::function<void(const QString&)> mascot_say_;
    std::unique_ptr<X11PaneWindows> x11_;
    std::unique_ptr<PaneHost> host_;  // after x11_: goes first
};

}  // namespace tamarisk
