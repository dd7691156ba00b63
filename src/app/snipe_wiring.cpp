/*
 * Turns what the engine and the reservation ask for into calls on the window, the table and the
 * watch list. The object hands itself to the engine and the settlement parts as their view, so
 * requests can arrive before there is a window. attach() and the setters join the window, clock,
 * table and dialog later; until then a request that needs a missing one is dropped, while the bell
 * and notices still work. Row reads and updates go to the watch list, which is there from the
 * start.
 */
#include "app/snipe_wiring.h"

#include <QApplication>

#include "core/clock_sync.h"
#include "ui/main_window.h"
#include "ui/notice_window.h"
#include "ui/reserve_dialog.h"
#include "ui/reserve_ui.h"
#include "ui/watch_table.h"
#include "watch/watch_rows.h"
#include "watch/watch_list.h"

namespace tamarisk {

// The engine and settle_ receive *this before win_, table_ and reserve_ui_ are initialised, so
// their constructors may keep the reference but must not call through it.
SnipeWiring::SnipeWiring(bool preview, PaneCommander& pane, WatchList& watch, SnipeReports& reports,
                         Accounts& accounts, ScoutLogs& scout)
    : watch_(watch),
      engine_(SnipeEngineConfig{preview, {}}, SnipeLinks{pane, *this, reports, accounts}),
      settle_(engine_, *this, scout) {}

SnipeWiring::~SnipeWiring() {
    // The body runs before the members are destroyed, so the engine is still whole when it loses
    // its clock watch.
    engine_.set_clock_watch({});
}

void SnipeWiring::attach(MainWindow* win, ClockSync* clock) {
    win_ = win;
    // The engine keeps this callback for later ticks; the guarded pointer makes it do nothing once
    // the clock is destroyed.
    QPointer<ClockSync> c(clock);
    engine_.set_clock_watch([c](const QList<double>& fire_times) {
        if (c) c->tick_checks(fire_times);
    });
}

bool SnipeWiring::minimised() {
    return win_ && win_->isMinimized();
}

void SnipeWiring::ring_bell() {
    QApplication::beep();
}

void SnipeWiring::set_status(const QString& text) {
    if (win_) win_->set_status(text);
}

void SnipeWiring::_notice(const QString& title, const QString& text) {
    show_notice(win_, title, text);  // on its own before the window exists
}

// Sends only what is known: an empty end_iso, or bids of 0 or less, leaves its key out of the
// update. With bids 3 and no end time the list gets {aid: {"bids": 3}}; with neither it is not
// called at all.
void SnipeWiring::update_watch_row(const QString& aid, const QString& end_iso, int64_t bids) {
    Json row = Json::object();
    if (!end_iso.isEmpty()) row["end_iso"] = to_json(end_iso);
    if (bids > 0) row["bids"] = bids;
    if (row.empty()) return;
    Json updates = Json::object();
    updates[aid.toStdString()] = row;
    watch_.apply_quick_updates(updates);
}

QString SnipeWiring::row_seller(const QString& aid) {
    const Json* row = watch_.find_row(aid);
    return row ? jstr(*row, "seller") : QString();
}

std::optional<WatchRowBrief> SnipeWiring::watch_row(const QString& aid) {
    const Json* row = watch_.find_row(aid);
    if (!row) return std::nullopt;
    // The fields go into a brief of their own, so the caller holds no pointer into the list's
    // rows.
    WatchRowBrief r;
    r.id = aid;
    r.title = jstr(*row, "title");
    r.price = jint(*row, "price");
    r.end_iso = jstr(*row, "end_iso");
    r.checked_e = jnum(*row, "end_checked_e");
    return r;
}

void SnipeWiring::refresh_table() {
    if (table_) table_->rebuild();
}

void SnipeWiring::_update_tab_counts() {
    if (table_) table_->update_tab_counts();
}

void SnipeWiring::_refresh_snipe_status() {
    if (table_) table_->refresh_snipe_status();
}

void SnipeWiring::_refresh_time_cells() {
    if (table_) table_->refresh_time_cells();
}

void SnipeWiring::_update_war_panel() {
    if (table_) table_->_update_war_panel();
}

void SnipeWiring::_autosave_sash() {
    if (table_) table_->_autosave_sash();
}

void SnipeWiring::refresh_snipe_cell(const QString& aid) {
    if (table_) table_->refresh_snipe_cell(aid);
}

void SnipeWiring::show_reserved_view() {
    if (table_) table_->_set_view(QString::fromUtf8(VIEW_RESERVED));
}

void SnipeWiring::refresh_group_bar() {
    if (table_ && table_->group_bar()) table_->group_bar()->_refresh_group_bar();
}

void SnipeWiring::refresh_guide() {
    if (table_) table_->refresh_guide();
}

void SnipeWiring::select_row(const QString& aid) {
    if (table_) table_->select_row(aid);
}

void SnipeWiring::open_reserve_dialog(const ReserveSeed& seed) {
    if (reserve_ui_) reserve_ui_->_add_snipe_dialog(seed);
}

void SnipeWiring::info_box(const QString& title, const QString& text) {
    _notice(title, text);
}

}  // namespace tamarisk
