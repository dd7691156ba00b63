#pragma once
// What the watch list touches outside itself, each small enough for a test to replace: the
// main window (status line, cursor, dialogs, the table), the browser pane (the getwatch:
// command, whether it is there and in place, the user's last touch of the table), the snipe
// records, and the item-page reads that fill end times into the rows.
#include <QString>
#include <vector>

#include "core/standin.h"
#include "watch/watch_rows.h"

namespace tamarisk {

class PaneHost;
class SnipeEngine;

// The main window as the watch list drives it.
class WatchView {
public:
    virtual ~WatchView() = default;
    virtual void set_status(const QString& text) = 0;
    // The busy mouse cursor over the window.
    virtual void set_busy(bool on) = 0;
    virtual void info_box(const QString& title, const QString& text) = 0;
    // The first-steps guide.
    virtual void refresh_guide() = 0;
    // The table shows the model's current page again (rows, pager).
    virtual void refresh_table() = 0;
    virtual void show_pager(const Pager& pager) = 0;
    // Selects the row, gives it the focus and scrolls it into view; false when it is not shown.
    virtual bool select_row(const QString& aid) = 0;
    // `_select_by_index`: the row at this table position, clamped; nothing when the table is empty.
    virtual void select_index(int idx) = 0;
    virtual QString selected_id() = 0;
    // The row is the table's current selection (a window without a table says yes).
    virtual bool is_selected(const QString& aid) = 0;
    virtual void refresh_time_cells() = 0;
    virtual void update_tab_counts() = 0;
    virtual void refresh_snipe_status() = 0;
    // `_load_images`: thumbnails of the shown page.
    virtual void load_images() = 0;
    // The pane's front window shows a new address (the reservation button follows it).
    virtual void pane_url_changed(const QString& url) = 0;
};

// Until the window has a table: nothing is shown, and a row counts as selected.
class NoWatchView : public WatchView {
public:
    void set_status(const QString&) override {}
    void set_busy(bool) override {}
    void info_box(const QString&, const QString&) override {}
    void refresh_guide() override {}
    void refresh_table() override {}
    void show_pager(const Pager&) override {}
    bool select_row(const QString&) override { return false; }
    void select_index(int) override {}
    QString selected_id() override { return {}; }
    bool is_selected(const QString&) override { return true; }
    void refresh_time_cells() override {}
    void update_tab_counts() override {}
    void refresh_snipe_status() override {}
    void load_images() override {}
    void pane_url_changed(const QString&) override {}
};

// The browser pane as the watch list uses it.
class WatchPane {
public:
    virtual ~WatchPane() = default;
    // The embedded browser is in use.
    virtual bool web_mode() = 0;
    // Its front window is in place (adopted, or shown on its own without embedding).
    virtual bool window_in_place() = 0;
    virtual bool _web_cmd(const QString& cmd) = 0;
    // The user's last touch of the table, computer epoch seconds (0 never).
    virtual double last_interact() = 0;
    virtual void note_interaction() = 0;
};

class PaneHostWatchPane : public WatchPane {
public:
    explicit PaneHostWatchPane(PaneHost& host) : host_(host) {}
    bool web_mode() override;
    bool window_in_place() override;
    bool _web_cmd(const QString& cmd) override;
    double last_interact() override;
    void note_interaction() override;

private:
    PaneHost& host_;
};

// The snipe records as the watch list reads and revives them.
class WatchSnipes {
public:
    virtual ~WatchSnipes() = default;
    virtual std::vector<Snipe>& records() = 0;
    virtual bool save_snipes() = 0;
    // A revived record starts a fresh campaign: nothing of the earlier one reaches it.
    virtual void fresh_campaign(const QString& aid) = 0;
};

class EngineWatchSnipes : public WatchSnipes {
public:
    explicit EngineWatchSnipes(SnipeEngine& engine) : engine_(engine) {}
    std::vector<Snipe>& records() override;
    bool save_snipes() override;
    void fresh_campaign(const QString& aid) override;

private:
    SnipeEngine& engine_;
};

// The item-page reads that add end times, bids and seller ratings to the rows.
class WatchEndReads {
public:
    virtual ~WatchEndReads() = default;
    // `_load_times`: the end-time pass over the shown page (after a full read, a page turn).
    virtual void _load_times() = 0;
    virtual void _refresh_visible_ends() = 0;
    virtual void _refresh_ending_soon() = 0;
    virtual void _refresh_end_urgent(const QString& aid) = 0;
};

class WatchEndReadsStandin : public WatchEndReads, public Standin {
public:
    WatchEndReadsStandin() : Standin(QStringLiteral("終了時刻の読み取り")) {}
    void _load_times() override { unavailable(); }
    void _refresh_visible_ends() override { unavailable(); }
    void _refresh_ending_soon() override { unavailable(); }
    void _refresh_end_urgent(const QString&) override { unavailable(); }
};

// The demo data of preview mode.
class WatchDemo {
public:
    virtual ~WatchDemo() = default;
    virtual void _load_preview_data() = 0;
};

}  // namespace tamarisk
