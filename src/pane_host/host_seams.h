#pragma once
// The pane host's contacts with the outside, each small enough for a test to replace: timers,
// the native window of the pane, the main window's lamp and title, and the external browser.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/timers.h"

namespace tamarisk {

// The pane's front window as a native window of the display.
class PaneWindowHost {
public:
    virtual ~PaneWindowHost() = default;
    // Foreign windows can be embedded here (an X11 display).
    virtual bool available() const = 0;
    // The front window of the pane process `pid`, when it exists.
    virtual std::optional<quint64> find(qint64 pid) = 0;
    // The window still exists; it answers the window manager's ping (not frozen).
    virtual bool alive(quint64 wid) = 0;
    virtual bool hung(quint64 wid) = 0;
    // Re-parents the window into the right-hand pane; it then follows the pane's size.
    virtual bool adopt(quint64 wid) = 0;
    // Lets go of the adopted window (before another is adopted).
    virtual void release() = 0;
    // The main window or its divider moved.
    virtual void moved() = 0;
};

// No display to embed into (offscreen, Wayland without X): the pane runs on its own.
class NoWindowHost : public PaneWindowHost {
public:
    bool available() const override { return false; }
    std::optional<quint64> find(qint64) override { return std::nullopt; }
    bool alive(quint64) override { return true; }
    bool hung(quint64) override { return false; }
    bool adopt(quint64) override { return false; }
    void release() override {}
    void moved() override {}
};

// What the pane host shows in the main window.
class PaneView {
public:
    virtual ~PaneView() = default;
    // The andon lamp's label.
    virtual void show_lamp(const QString& /*text*/, const QString& /*color*/) {}
    // The window title: "" = the plain application title, else "🔴 <msg> - <application title>".
    virtual void set_alert_title(const QString& /*msg*/) {}
    virtual void bell() {}
    virtual void mascot_say(const QString& /*text*/) {}
    virtual bool minimised() { return false; }
    // Keyboard focus back to the table after the pane was navigated.
    virtual void reclaim_focus() {}
};

// Google Chrome (or Chromium), else the default browser.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    virtual void open_in_chrome(const QStringList& urls) = 0;
};

}  // namespace tamarisk
