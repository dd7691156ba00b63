#pragma once
// The left list by mouse and keyboard: sorting by a click on a heading, the title-and-memo
// filter of toolbar row 2, single and range selection with its anchor, the list's keys and
// the window-wide ones, the row menu, copying item addresses, dragging selected rows onto a
// group tab, the hover texts of long titles and memos and of buttons, and getting the keyboard
// back from the browser pane, which lives in another process. The table widget delivers the
// events; what the keys start (reserving, memos, deleting, paging) belongs to other parts and is
// handed in as plain functions.
#include <QFont>
#include <QFontMetrics>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <utility>

#include "core/json.h"

class QInputEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QMouseEvent;
class QWidget;

namespace tamarisk {

class GridView;
class GroupBar;
class MainWindow;
class WatchModel;

// The filter waits for a pause in typing this long before the table is rebuilt.
constexpr int FILTER_DEBOUNCE_MS = 250;
// A press must move this far (horizontal plus vertical, screen pixels) to become a drag.
constexpr int DRAG_THRESHOLD_PX = 8;
// A click on the memo column opens the editor this long after the release.
constexpr int MEMO_CLICK_DELAY_MS = 30;
constexpr int BUTTON_TIP_DELAY_MS = 500;
// Shift+Enter scrolls the browser pane by this much.
constexpr int WEB_SCROLL_STEP = 500;

// The user-visible texts of the list's interaction.
namespace interaction_text {
inline constexpr char MENU_RESERVE[] = "⏱ スナイプ予約に追加/変更…";
inline constexpr char MENU_UNRESERVE[] = "⏱ スナイプ予約を解除";
inline constexpr char MENU_MEMO[] = "📝 メモを書く・直す…（Ctrl+M）";
inline constexpr char MENU_GROUP[] = "📁 グループに入れる";
inline constexpr char MENU_UNWATCH[] =
    "🗑️ まとめてウォッチ解除（本物のヤフオクから）";
inline constexpr char COPIED_ONE[] = "📋 URLをコピーしました";
inline constexpr char COPIED_MANY[] = "📋 %1件のURLをコピーしました";
inline constexpr char DRAG_LABEL[] = "📁 %1件をグループへ";
inline constexpr char DRAG_FIRST_GROUP[] =
    "📁 上の「＋ グループを作る」に落とすと、新しいグループを作って入れます";
inline constexpr char SORT_UP[] = " ▲";
inline constexpr char SORT_DOWN[] = " ▼";
}  // namespace interaction_text

// What the list's keys and menu start in other parts. An empty function does nothing.
struct InteractionActions {
    std::function<void()> reserve_selected;                  // Enter (with the mascot's cheer)
    std::function<void()> reserve_dialog;                    // menu: the dialog for the selection
    std::function<void(const QString& aid)> edit_memo;       // "" = the first selected row
    std::function<void()> bulk_unwatch;                      // Delete, menu
    std::function<void()> del_snipe;                         // menu
    std::function<void()> page_prev;                         // Page Up
    std::function<void()> page_next;                         // Page Down
    std::function<void()> f5;                                // F5 anywhere in the window
    std::function<void(int amount)> scroll_web;              // Shift+Enter
    std::function<void(const QString& url)> open_in_chrome;  // double click: the item page
    std::function<void()> show_shortcuts;                    // F1, "?"
    std::function<void()> load_images;                       // after a new sort or filter
    std::function<void(const QString& line)> log;            // the activity log
    // The extension column: its sort value of a title (nullopt when none is computed yet), and
    // the computation of the missing ones before a sort.
    std::function<std::optional<double>(const QString& title)> ext_value;
    std::function<void(const QStringList& titles)> ext_warm;
};

struct InteractionLinks {
    GridView* view;
    WatchModel& watch;
    MainWindow& win;
    GroupBar* groups = nullptr;                       // nullptr: no item groups
    std::function<QString(const QString& aid)> memo;  // "" when none
    InteractionActions actions;
    std::function<void()> refresh_table;  // rebuilds the table from the watch model
};

class WindowKeyFilter;

class TableInteraction : public QObject {
    Q_OBJECT
public:
    // Binds the table's handlers, the heading clicks, the filter entry and the window-wide keys,
    // and becomes the watch model's sort (hooks().sort).
    explicit TableInteraction(InteractionLinks links, QObject* parent = nullptr);
    ~TableInteraction() override;

    InteractionActions& actions() { return links_.actions; }
    // The group bar may be built after the table (nullptr: none).
    void set_group_bar(GroupBar* bar) { links_.groups = bar; }
    // Gives the keyboard back to the table's native window when it sits in the browser pane.
    // Called only while the main window is the active window.
    void set_reclaim(std::function<void()> fn) { reclaim_ = std::move(fn); }
    // The synced time the remaining-time key is measured from (tests replace it).
    void set_now(std::function<double()> now) { now_ = std::move(now); }

    // --- Sorting ---
    // force_rev: true = descending, false = ascending, none = the usual rule.
    void sort_by(const QString& col, std::optional<bool> force_rev = std::nullopt);
    // Sorts rows in place by the current sort (remaining time ascending when none is set).
    void _sort_list(Json& rows) const;
    void _sort_list(Json& rows, const QString& col, bool rev) const;
    void _resort_rows();
    void _do_sort(const QString& col, bool rev);
    // Epoch seconds: the end, else a time from the remaining-time text, else `far`.
    static double _end_sort_key(const Json& row, double now, double far);
    static double far_end();  // 2999-01-01 00:00 Japan time
    void _update_sort_headers(const QString& col, bool rev);
    const QString& sort_col() const { return sort_col_; }
    bool sort_rev() const { return sort_rev_; }

    // --- Filter ---
    void _on_filter_changed();
    void _apply_filter_now();
    // Keeps the rows whose title and memo hold every word of the entry.
    void _apply_filter(Json& rows) const;
    // Clears a non-empty filter; true when there was one.
    bool _clear_filter_evt();
    bool filter_pending() const { return filter_timer_.isActive(); }

    // --- Selection ---
    bool _on_click(QMouseEvent* e);
    bool _on_shift_click(QMouseEvent* e);
    bool _select_all_evt();
    bool _arrow_reset();
    bool _shift_arrow(int step);
    bool _select_first();
    bool _select_last();
    // The row at this position (clamped to the table) selected, focused, scrolled into view and
    // made the anchor of Shift selection; the table gets the keyboard. Nothing in an empty table.
    void _select_by_index(int idx);
    const QString& anchor() const { return anchor_; }

    // --- Dragging rows onto a group tab ---
    bool _drag_motion(QMouseEvent* e);
    bool _drag_release(QMouseEvent* e);
    void _drag_cancel();
    // A group name, "" for the new-group button, nullopt over nothing (screen coordinates).
    std::optional<QString> _drop_target_at(const QPoint& global) const;
    void _drag_paint(const std::optional<QString>& target);
    bool dragging() const { return drag_.has_value() && drag_->started; }
    QLabel* drag_label() const { return drag_label_; }

    // --- Keys, menu, clipboard ---
    bool open_selected(QMouseEvent* e);
    bool _copy_selected_urls();
    bool _on_tree_return();
    bool _on_tree_space() { return true; }
    bool _popup_menu(QMouseEvent* e);
    // The row menu for the current selection (the caller owns it).
    QMenu* build_row_menu(QWidget* parent);
    QString _col_at(QMouseEvent* e) const;

    // --- Keyboard back from the browser pane ---
    void _focus_tree();
    void _reclaim_kbd_focus();

    // --- Hover texts ---
    // (id, text) of the title or memo under the pointer (viewport coordinates), when any.
    std::optional<std::pair<QString, QString>> _tip_col_text(int x, int y) const;
    void _on_title_hover(const QPoint& pos, const QPoint& global);
    void _hide_title_tip();
    QLabel* title_tip() const { return title_tip_; }
    // Shows `text` 500 ms after the pointer enters the widget; replaces the widget's own tooltip,
    // also one set later.
    QWidget* _attach_tip(QWidget* widget, const QString& text);
    // `_attach_tip` for every button under root that has a tooltip; how many.
    int _attach_button_tips(QWidget* root);
    void _show_btip();
    void _hide_btip();
    void _cancel_btip();
    QLabel* button_tip() const { return btip_; }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    struct DragRecord {
        QPoint start;  // screen position of the press
        QString row;
        bool started = false;
        bool multi_click = false;  // the press was on a row of a multiple selection
        bool memo = false;         // the press was on the memo column
        std::optional<QString> target;
    };

    void bind_table();
    bool on_table_key(QKeyEvent* e);
    bool on_window_key(QObject* obj, QKeyEvent* e);
    double now() const;
    QString memo_of(const QString& aid) const;
    // Selects the rows between two ids of the table (both included), `focus` getting the focus.
    void select_range(const QString& from, const QString& to, const QString& focus);
    void focus_row(const QString& id);
    QList<QWidget*> drop_widgets() const;
    QString view_name() const;
    void run(const char* tag, const std::function<void()>& fn) const;

    InteractionLinks links_;
    QPointer<QWidget> viewport_;  // the table's viewport, watched for the mouse
    WindowKeyFilter* window_keys_ = nullptr;
    std::function<void()> reclaim_;
    std::function<double()> now_;

    QString sort_col_;
    bool sort_rev_ = false;
    QString anchor_;
    std::optional<DragRecord> drag_;
    QPointer<QLabel> drag_label_;
    QTimer filter_timer_;

    QFont tip_font_;
    QFontMetrics tip_metrics_;
    QPointer<QLabel> title_tip_;
    QString title_tip_row_;
    QPointer<QLabel> btip_;
    QPointer<QWidget> btip_owner_;
    QPoint btip_at_;
    QTimer btip_timer_;
};

}  // namespace tamarisk
