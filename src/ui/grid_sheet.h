#pragma once
// The left list's table: a model of the shown page's rows (texts per column, row tags, a
// thumbnail, per-cell colours and fonts) and the view that draws it with a frame around every
// cell, row colours and a left accent bar from the tags, the picture in the first column, a
// fixed row height, scrolling in pixels, and the mouse and key rules of the list (deferred
// single selection for drags, arrow keys that move one selected row, keys handed to the
// owner's handlers). Qt draws only the visible rows, and a change of one row repaints that row.
#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QStringList>
#include <QTableView>
#include <functional>
#include <vector>

#include "watch/table_cells.h"

class QInputEvent;

namespace tamarisk {

// Look of the table.
namespace grid {
inline constexpr char BG[] = "#ffffff";
inline constexpr char TEXT[] = "#1B1B1F";
inline constexpr char SELECTED_BG[] = "#0560B6";
inline constexpr char SELECTED_TEXT[] = "#ffffff";
inline constexpr char LINE[] = "#C9CED7";
inline constexpr char HEADER_BG[] = "#F6F7F9";
inline constexpr char HEADER_TEXT[] = "#5A6472";
inline constexpr char HEADER_SEPARATOR[] = "#D9DDE4";
inline constexpr char HEADER_LINE[] = "#DCDEE6";
constexpr int HEADER_HEIGHT = 26;
constexpr int PADDING = 6;
constexpr int ACCENT_WIDTH = 5;
constexpr int RESIZE_MIN = 30;  // a dragged column is never narrower
constexpr int WHEEL_STEP = 90;  // pixels per wheel notch
constexpr int BODY_POINT_SIZE = 10;
constexpr int HEADING_POINT_SIZE = 9;
}  // namespace grid

struct GridRow {
    QString id;
    QHash<QString, QString> values;  // column key → text
    QStringList tags;
    QPixmap image;
    QHash<QString, CellStyle> cell;  // column key → the cell's own style
};

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Extra roles: the accent colour of the row (QColor, invalid when none).
    static constexpr int AccentRole = Qt::UserRole + 1;

    // keys: "#0" then the data columns.
    explicit GridModel(QStringList keys, QObject* parent = nullptr);

    const QStringList& keys() const { return keys_; }
    int column_of(const QString& key) const;  // -1 when unknown
    int row_of(const QString& id) const;      // -1 when not shown
    QString id_at(int row) const;
    QStringList ids() const;
    int size() const { return int(rows_.size()); }
    const GridRow* find(const QString& id) const;

    // The whole page at once (one reset of the view).
    void set_rows(std::vector<GridRow> rows);
    // Single-row changes; each repaints only its row, and only when something changed. Unknown
    // ids are ignored.
    void set_value(const QString& id, const QString& key, const QString& text);
    void set_cell_style(const QString& id, const QString& key, const CellStyle& style);
    void set_tags(const QString& id, const QStringList& tags);
    void set_image(const QString& id, const QPixmap& image);
    QString value(const QString& id, const QString& key) const;

    // Tags: each non-empty option replaces the stored one; repaints every row.
    void tag_configure(const QString& tag, const TagStyle& style);
    TagStyle row_style(const QStringList& tags) const;
    void set_heading(const QString& key, const QString& text);
    QString heading(const QString& key) const;
    void set_anchor(const QString& key, Anchor a);
    void set_body_font(const QFont& f);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void row_changed(int row);
    QFont font_for(const GridRow& r, const QString& key) const;

    QStringList keys_;
    QHash<QString, int> key_index_;
    QHash<QString, QString> headings_;
    QHash<QString, Anchor> anchors_;
    QHash<QString, TagStyle> tags_;
    std::vector<GridRow> rows_;
    QHash<QString, int> index_;
    QFont body_font_;
};

// The table view. Handlers are bound by event name, as the owner's table interaction expects:
// "select" (the selection changed), "press", "motion", "release", "shift_press", "right_press",
// "double", "up", "down", and the forwarded keys "Return", "Shift-Return", "space", "Delete",
// "Prior", "Next", "Escape", "Shift-Up", "Shift-Down", "Control-a". A handler answers true to
// stop further handling; it is handed the event (nullptr for "select", "up" and "down").
class GridView : public QTableView {
    Q_OBJECT
public:
    using Handler = std::function<bool(QInputEvent*)>;

    explicit GridView(GridModel* model, QWidget* parent = nullptr);

    GridModel* grid() const { return model_; }
    // Without add the handler replaces those bound to the name.
    void bind(const QString& name, Handler h, bool add = true);
    // Runs every handler of the name in binding order (a failing one is recorded quietly);
    // true when one asked to stop further handling.
    bool fire(const QString& name, QInputEvent* e = nullptr);

    int column_width(const QString& key) const;
    // 0 hides the column (it leaves the drawing, the hit tests and the total width).
    void set_column_width(const QString& key, int width);
    // The narrowest a column may be dragged to (the image column's is its default).
    void set_min_width(const QString& key, int width);
    // Columns whose right edge cannot be dragged.
    void set_fixed(const QString& key);
    void set_row_height(int px);
    int row_height() const { return row_height_; }

    // Ids of the rows on screen plus a spare row above and below.
    QStringList visible_ids() const;
    QStringList selected_ids() const;
    QString focus_id() const;
    // Replaces the selection (unknown ids dropped; the focus moves to the last id when it is not
    // among them) and always sends "select".
    void selection_set(const QStringList& ids);
    // Scrolls the least that shows the whole row.
    void see(const QString& id);
    QString id_at_y(int y) const;
    // The column key under x of the viewport ("" when none is shown).
    QString column_at_x(int x) const;

signals:
    // A heading-edge drag ended with this column's new width.
    void column_resized(const QString& key);
    // The vertical position changed (scrolling, a new page): thumbnails follow.
    void scrolled();
    // The visible area changed size (the title column is fitted).
    void viewport_resized();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void select_only(int row);
    void move_by(int step);

    GridModel* model_;
    QHash<QString, QList<Handler>> handlers_;
    QHash<QString, int> min_width_;
    QSet<int> fixed_;
    int row_height_ = ROW_HEIGHT;
    int deferred_row_ = -1;
    int resizing_ = -1;      // section being dragged by its edge
    bool sending_select_ = false;
};

}  // namespace tamarisk
