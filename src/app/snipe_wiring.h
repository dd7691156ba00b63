#pragma once
// The snipe engine joined to the main window: the engine with its groups, paid tracker,
// settlement and reservation; the window's bell, status line and notices; the watch rows the
// engine updates; and the clock watch of the synced clock on every tick.
#include <QPointer>
#include <functional>
#include <memory>

#include "snipe/engine_seams.h"
#include "snipe/reservation.h"
#include "snipe/settle_wiring.h"
#include "snipe/snipe_engine.h"

namespace tamarisk {

class ClockSync;
class MainWindow;
class WatchList;
class ReserveUi;
class WatchTable;

class SnipeWiring : public SnipeView, public ReserveView {
public:
    SnipeWiring(bool preview, PaneCommander& pane, WatchList& watch, SnipeReports& reports,
                Accounts& accounts, ScoutLogs& scout);
    ~SnipeWiring() override;

    // The window and the clock exist.
    void attach(MainWindow* win, ClockSync* clock);
    // The window's list: the engine's refreshes reach it from now on.
    void set_table(WatchTable* table) { table_ = table; }
    // The reservation dialog of the window.
    void set_reserve_ui(ReserveUi* r) { reserve_ui_ = r; }
    // The mascot's cheer (a placed bid, the big reservation button); empty: none.
    void set_cheer(std::function<void()> cheer) { cheer_ = std::move(cheer); }
    SnipeEngine& engine() { return engine_; }
    SettleParts& settle() { return settle_; }

    // SnipeView
    bool minimised() override;
    void ring_bell() override;
    void set_status(const QString& text) override;
    void _notice(const QString& title, const QString& text) override;
    void update_watch_row(const QString& aid, const QString& end_iso, int64_t bids) override;
    QString row_seller(const QString& aid) override;
    void refresh_table() override;
    void _mog_cheer() override {
        if (cheer_) cheer_();
    }
    void _update_tab_counts() override;
    void _refresh_snipe_status() override;
    void _refresh_time_cells() override;
    void _update_war_panel() override;
    void _autosave_sash() override;
    void refresh_snipe_cell(const QString& aid) override;

    // ReserveView
    std::optional<WatchRowBrief> watch_row(const QString& aid) override;
    void info_box(const QString& title, const QString& text) override;
    void show_reserved_view() override;
    void refresh_group_bar() override;
    void refresh_guide() override;
    void select_row(const QString& aid) override;
    void open_reserve_dialog(const ReserveSeed& seed) override;

private:
    WatchList& watch_;
    SnipeEngine engine_;
    SettleParts settle_;  // after the engine: it installs itself there
    QPointer<MainWindow> win_;
    WatchTable* table_ = nullptr;
    ReserveUi* reserve_ui_ = nullptr;
    std::function<void()> cheer_;
};

}  // namespace tamarisk
