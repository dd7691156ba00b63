#pragma once
// The pane host's contacts with the outside, each small enough for a test to replace: timers,
// the native window of the pane, the main window's lamp and title, the snipes and the watch rows
// as the pane's supervision and reports need them, and the external browser.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/json.h"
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
    virtual void show_lamp(const QString& text, const QString& color) = 0;
    // The window title: "" = the plain application title, else "🔴 <msg> - <application title>".
    virtual void set_alert_title(const QString& msg) = 0;
    virtual void bell() = 0;
    virtual void mascot_say(const QString& text) = 0;
    virtual bool minimised() = 0;
    // Keyboard focus back to the table after the pane was navigated.
    virtual void reclaim_focus() = 0;
    virtual void set_status(const QString& text) = 0;
    // A non-modal, always-on-top window with plain text.
    virtual void _notice(const QString& title, const QString& text) = 0;
};

// One snipe as the pane's supervision sees it (rehearsals, the pre-fire check, the no-arm
// alarm, "a snipe fires soon").
struct SnipeBrief {
    QString aid;
    QString title;
    QString end_iso;  // empty when not read
    int lead = 0;     // seconds before the end at which it fires
    int64_t amount = 0;
    bool live = false;  // status not terminal
    bool rehearsed = false;
};

// The snipe records as the pane host reads them.
class PaneSnipes {
public:
    virtual ~PaneSnipes() = default;
    // The snipes in list order.
    virtual QList<SnipeBrief> snipe_briefs() = 0;
    // A burst or an end check is in flight.
    virtual bool any_campaign_active() = 0;
    // The ten-minute rehearsal of this snipe was done.
    virtual void mark_rehearsed(const QString& aid) = 0;
};

// The watch rows as the pane's reports change them.
class PaneWatchRows {
public:
    virtual ~PaneWatchRows() = default;
    // Quick read: updates by auction id, {"<id>": {"price"?, "end_iso"?, "bids"?, "rem"?}}; sets
    // every key whose value differs, never adds or removes rows; returns the rows changed.
    virtual int apply_quick_updates(const Json& updates) = 0;
    // After a quick read changed rows: save the cache; redraw the time cells when `redraw`.
    virtual void quick_rows_changed(bool redraw) = 0;
    virtual QStringList watch_row_ids() = 0;
    // Items un-watched inside the pane: into the deletion tomb, rows removed, counts, redraw.
    virtual void remove_gone_rows(const QStringList& ids) = 0;
    // The front window shows a new address (address field, reservation button).
    virtual void pane_url_changed(const QString& url) = 0;
    // A login finished in the pane: reset the retry count and read the watch list 1500 ms later.
    virtual void _reload_after_login() = 0;
    // The reload button: read the watch list again after `ms`.
    virtual void _reload_watchlist_later(int ms) = 0;
    // Row selection: the row still exists and is still selected; its end time is missing or
    // past; an urgent single end read.
    virtual bool row_still_selected(const QString& aid) = 0;
    virtual bool row_end_unknown(const QString& aid) = 0;
    virtual void _refresh_end_urgent(const QString& aid) = 0;
};

// Google Chrome (or Chromium), else the default browser.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    virtual void open_in_chrome(const QStringList& urls) = 0;
};

}  // namespace tamarisk
