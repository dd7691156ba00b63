#pragma once
// The left list of the main window: the table built from the watch model's shown page, the
// four view buttons with their counts, the pager, the group bar, the address bar's own buttons,
// the blinking over-budget rows, the once-a-second refresh of the visible time-dependent cells,
// the next-firing summary and the thumbnails of the visible rows. The watch model owns the rows
// and decides what a page holds; this part shows them and hands clicks back.
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "ui/group_bar.h"
#include "watch/table_cells.h"
#include "watch/watch_seams.h"

namespace tamarisk {

class ColumnMemory;
class GridModel;
class GridView;
class MainWindow;
class SashMemory;
class WatchModel;

struct TableLinks {
    WatchModel& watch;
    WatchSnipes& snipes;
    GroupBook* groups = nullptr;  // nullptr: no item groups
    // The memo of an item ("" when none).
    std::function<QString(const QString&)> memo;
    // The selection rests on an item: the pane follows it (nothing when empty).
    std::function<void(const QString&)> on_select;
    // "🔄 更新" of the address bar: reload the pane and the list.
    std::function<void()> reload_pane;
    // The embedded browser is in use (without it the right side shows the detail preview).
    std::function<bool()> web_mode;
    bool preview = false;
    // The market-price extension, when one is installed: the table then has its column.
    std::shared_ptr<MarketPriceExtension> ext = nullptr;
};

class WatchTable : public QObject, public WatchView, public GroupBarHost {
    Q_OBJECT
public:
    // ui: the uistate map (column widths, divider); save_ui writes it (never in preview).
    WatchTable(MainWindow& win, TableLinks links, Json& ui, std::function<void()> save_ui,
               QObject* parent = nullptr);
    ~WatchTable() override;

    GridView* view() const { return view_; }
    GridModel* model() const { return model_; }
    GroupBar* group_bar() const { return group_bar_; }
    // The detail preview in place of the pane (nullptr until it is needed).
    class DetailPreview* detail_preview() const { return preview_; }
    class DetailPreview* _ensure_preview_pane();
    ColumnMemory& columns() { return *columns_; }
    SashMemory& sash() { return *sash_; }
    // The synced time the table judges by (tests replace it).
    void set_now(std::function<double()> now) { now_ = std::move(now); }
    // The text filter of the table (applied before the group tab's).
    void set_text_filter(std::function<void(Json&)> f) { text_filter_ = std::move(f); }
    // After each build: the empty view's message, or none when rows are shown.
    void set_on_empty(std::function<void(const std::optional<QString>&)> f) { on_empty_ = std::move(f); }
    // The first-use guide, when the watch list or the reservations may have moved it on.
    void set_on_guide(std::function<void()> f) { on_guide_ = std::move(f); }
    // Starts the window's own timers: blink, title fit, divider restore.
    void start();
    // First thing of every build: the address bar's 📌 button follows the reservations.
    void set_on_build(std::function<void()> f) { on_build_ = std::move(f); }
    // `_select_by_index` of the list's interaction, which also moves the anchor of Shift
    // selection (without one: the row is selected, focused and scrolled into view here).
    void set_select_by_index(std::function<void(int)> f) { select_by_index_ = std::move(f); }
    // The extension whose column the table has (nullptr: no such column).
    MarketPriceExtension* ext() const { return ext_.get(); }
    // `_ext_warm`: the extension computes the values of these titles on a worker, one run at a
    // time; the table is drawn again when it ends. Titles a finished run was given are not
    // asked again (an extension that caches nothing for them cannot keep the worker spinning).
    void _ext_warm(const QStringList& titles);
    bool ext_warming() const { return ext_warming_; }

    // Rebuilds the page from the watch model (`refresh_table` of the rest of the program).
    void rebuild();
    void _set_view(const QString& view);
    void _update_tab_style();
    void _refresh_snipe_status_now() { refresh_snipe_status(); }
    void _update_war_panel();
    void _autosave_sash();
    void refresh_snipe_cell(const QString& aid);
    void _blink_over_budget();
    bool blink_on() const { return blink_on_; }
    // Thumbnails: the load for the visible rows, and its restart 400 ms after a scroll.
    void _images_on_scroll();
    // `_copy_url`.
    void _copy_url();
    // `_save_main_uistate` into the map: the window's geometry, the columns and the divider. The
    // close and every column change go through it.
    void save_state(Json& ui) const;

    // WatchView
    void set_status(const QString& text) override;
    void set_busy(bool on) override;
    void info_box(const QString& title, const QString& text) override;
    void refresh_guide() override;
    void refresh_table() override;
    void show_pager(const Pager& pager) override;
    bool select_row(const QString& aid) override;
    void select_index(int idx) override;
    QString selected_id() override;
    bool is_selected(const QString& aid) override;
    void refresh_time_cells() override;
    void update_tab_counts() override;
    void refresh_snipe_status() override;
    void load_images() override;
    void pane_url_changed(const QString& url) override;

    // GroupBarHost
    QStringList selected_ids() override;
    void reselect(const QStringList& ids) override;
    QSet<QString> watch_ids() override;
    void group_view_changed(const QString& name) override;

    // For tests: how many cells the last once-a-second pass set.
    int last_refresh_touched() const { return touched_; }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    double now() const;
    // Snipe records by id, valid until the records change.
    QHash<QString, const Snipe*> snipe_index() const;
    RowInput input_for(const QString& id, const Json& row, const QHash<QString, const Snipe*>& by) const;
    // The current watch row of an id, else the row the page was built from.
    const Json* current_row(const QString& id) const;
    QPixmap pixmap_for(const QString& id);
    void apply_headings();
    void apply_filter_and_group(Json& rows);
    void on_selection();

    MainWindow& win_;
    TableLinks links_;
    Json& ui_;
    std::function<void()> save_ui_;
    std::function<double()> now_;
    std::function<void(Json&)> text_filter_;
    std::function<void(const std::optional<QString>&)> on_empty_;
    std::function<void()> on_guide_;
    std::function<void()> on_build_;
    std::function<void(int)> select_by_index_;
    std::shared_ptr<MarketPriceExtension> ext_;
    QSet<QString> ext_asked_;
    bool ext_warming_ = false;
    QHash<QString, QString> base_headings_;
    GridModel* model_ = nullptr;
    GridView* view_ = nullptr;
    QPointer<GroupBar> group_bar_;  // a child of the window; deleted with this table
    class DetailPreview* preview_ = nullptr;
    int preview_seq_ = 0;
    std::unique_ptr<ColumnMemory> columns_;
    std::unique_ptr<SashMemory> sash_;
    std::unique_ptr<class TableColumnHost> column_host_;
    Countdowns countdowns_;
    QHash<QString, Json> page_rows_;  // id → the row the page was built from
    QHash<QString, QPixmap> pixmaps_;
    HeadingMode heading_mode_ = HeadingMode::Normal;
    bool headings_set_ = false;
    bool blink_on_ = false;
    bool busy_ = false;
    int touched_ = 0;
    QTimer blink_timer_;
    QTimer images_timer_;
};

}  // namespace tamarisk
