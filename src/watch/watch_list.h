#pragma once
// The watch list as the rest of the program uses it: the pane's reports change its rows, the
// start-up timers load and refresh it. GUI-free: the table is a view over it.
#include "core/standin.h"
#include "pane_host/host_seams.h"

namespace tamarisk {

class WatchList : public PaneWatchRows {
public:
    // The start-up timers (each operation reschedules itself where it repeats).
    virtual void _load_cache() = 0;
    virtual void _first_watch_load() = 0;
    virtual void _refresh_visible_ends() = 0;
    virtual void _refresh_ending_soon() = 0;
    virtual void _auto_refresh() = 0;
    virtual void _load_preview_data() = 0;
};

// Until the watch list is built there are no rows: reports change nothing, and a selected row
// counts as still selected so that the pane still shows the item.
class WatchListStandin : public WatchList, public Standin {
public:
    WatchListStandin() : Standin(QStringLiteral("ウォッチリスト")) {}

    void _load_cache() override { unavailable(); }
    void _first_watch_load() override { unavailable(); }
    void _refresh_visible_ends() override { unavailable(); }
    void _refresh_ending_soon() override { unavailable(); }
    void _auto_refresh() override { unavailable(); }
    void _load_preview_data() override { unavailable(); }

    int apply_quick_updates(const Json&) override {
        unavailable();
        return 0;
    }
    void quick_rows_changed(bool) override { unavailable(); }
    QStringList watch_row_ids() override { return {}; }
    void remove_gone_rows(const QStringList&) override { unavailable(); }
    void pane_url_changed(const QString&) override {}
    void _reload_after_login() override { unavailable(); }
    void _reload_watchlist_later(int) override { unavailable(); }
    bool row_still_selected(const QString&) override { return true; }
    bool row_end_unknown(const QString&) override { return false; }
    void _refresh_end_urgent(const QString&) override { unavailable(); }
};

}  // namespace tamarisk
