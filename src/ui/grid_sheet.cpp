/*
 * Keeps a table of rows addressed by string id and column key, paints it and turns mouse and
 * keyboard input into named events. The model holds rows, tag styles and headings and announces
 * changes through Qt's model signals. The delegate reads colours, fonts and pictures back from it
 * by role when a cell is painted. The view changes the selection first and then runs the handlers
 * registered with bind, so they see the new state. sending_select_ and resizing_ let it tell its
 * own changes from those that come from the user.
 */
#include "ui/grid_sheet.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/errors.h"

namespace tamarisk {

// --- The model --------------------------------------------------------------------------------

GridModel::GridModel(QStringList keys, QObject* parent) : QAbstractTableModel(parent), keys_(std::move(keys)) {
    // The order of the keys fixes the column numbers, and key_index_ turns a key back into its
    // number without a search.
    for (int i = 0; i < keys_.size(); ++i) key_index_.insert(keys_[i], i);
    body_font_.setPointSize(grid::BODY_POINT_SIZE);
}

// Gives -1 for an unknown key; callers test for it before they build an index.
int GridModel::column_of(const QString& key) const {
    return key_index_.value(key, -1);
}

int GridModel::row_of(const QString& id) const {
    return index_.value(id, -1);
}

QString GridModel::id_at(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].id : QString();
}

QStringList GridModel::ids() const {
    QStringList out;
    out.reserve(int(rows_.size()));
    for (const GridRow& r : rows_) out << r.id;
    return out;
}

// The pointer leads into rows_, so it must not be kept across set_rows.
const GridRow* GridModel::find(const QString& id) const {
    const int r = row_of(id);
    return r < 0 ? nullptr : &rows_[size_t(r)];
}

// The reset makes an attached view drop its selection and current row without a selection signal,
// so an owner that wants them kept has to set them again by id.
void GridModel::set_rows(std::vector<GridRow> rows) {
    beginResetModel();
    rows_.clear();
    index_.clear();
    rows_.reserve(rows.size());
    for (GridRow& r : rows) {
        // A repeated id keeps its first place and takes the later record.
        auto it = index_.constFind(r.id);
        if (it != index_.constEnd()) {
            rows_[size_t(*it)] = std::move(r);
            continue;
        }
        // The size before the push is the index the row is about to get, so this must come before
        // push_back. It also has to read the id before the row is moved from. Ids A, B, A give A
        // index 0 and B index 1.
        index_.insert(r.id, int(rows_.size()));
        rows_.push_back(std::move(r));
    }
    endResetModel();
}

void GridModel::row_changed(int row) {
    emit dataChanged(index(row, 0), index(row, int(keys_.size()) - 1));
}

// Text for a key without a column is stored too and can be read with value(), but sends no signal,
// as there is no cell to repaint.
void GridModel::set_value(const QString& id, const QString& key, const QString& text) {
    const int r = row_of(id);
    if (r < 0) return;
    // Looking the key up this way creates an empty entry when there was none; setting empty text
    // on it then counts as no change.
    QString& cur = rows_[size_t(r)].values[key];
    if (cur == text) return;
    cur = text;
    const int c = column_of(key);
    if (c >= 0) emit dataChanged(index(r, c), index(r, c));
}

void GridModel::set_cell_style(const QString& id, const QString& key, const CellStyle& style) {
    const int r = row_of(id);
    if (r < 0) return;
    auto& cells = rows_[size_t(r)].cell;
    // A default style is stored as no entry at all, so the cell falls back to its row's tags.
    // Removing an entry that was not there changes nothing and sends no signal.
    if (style.is_default()) {
        if (!cells.remove(key)) return;
    } else {
        auto it = cells.find(key);
        if (it != cells.end() && *it == style) return;
        cells.insert(key, style);
    }
    const int c = column_of(key);
    if (c >= 0) emit dataChanged(index(r, c), index(r, c));
}

// Tags decide the colours and font of the whole row, so every column is announced and not a single
// cell.
void GridModel::set_tags(const QString& id, const QStringList& tags) {
    const int r = row_of(id);
    if (r < 0 || rows_[size_t(r)].tags == tags) return;
    rows_[size_t(r)].tags = tags;
    row_changed(r);
}

void GridModel::set_image(const QString& id, const QPixmap& image) {
    const int r = row_of(id);
    if (r < 0) return;
    GridRow& row = rows_[size_t(r)];
    // This compares the identity of the pixmaps, not their pixels: a copy of the same pixmap is no
    // change, while the same picture loaded a second time is.
    if (row.image.cacheKey() == image.cacheKey()) return;
    row.image = image;
    const int c = column_of(QString::fromLatin1(col::IMAGE));
    if (c >= 0) emit dataChanged(index(r, c), index(r, c));
}

QString GridModel::value(const QString& id, const QString& key) const {
    const GridRow* r = find(id);
    return r ? r->values.value(key) : QString();
}

// Merges into what the tag already has: an empty colour or a size of 0 leaves the earlier setting,
// so an option can be replaced here but not cleared. Bold counts only together with a size.
void GridModel::tag_configure(const QString& tag, const TagStyle& style) {
    TagStyle& t = tags_[tag];
    if (!style.background.isEmpty()) t.background = style.background;
    if (!style.foreground.isEmpty()) t.foreground = style.foreground;
    if (style.point_size > 0) {
        t.point_size = style.point_size;
        t.bold = style.bold;
    }
    if (!style.accent.isEmpty()) t.accent = style.accent;
    // Any row may carry the tag, so the whole table is announced.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, int(keys_.size()) - 1));
}

// Starts from the list's plain colours and lays each known tag over them. If the first tag sets
// both colours and the second only the text colour, the row keeps the first background with the
// second text colour. Unknown tags are skipped.
TagStyle GridModel::row_style(const QStringList& tags) const {
    TagStyle s{QString::fromLatin1(grid::BG), QString::fromLatin1(grid::TEXT), 0, false, {}};
    // A later tag wins, option by option.
    for (const QString& name : tags) {
        auto it = tags_.constFind(name);
        if (it == tags_.constEnd()) continue;
        if (!it->background.isEmpty()) s.background = it->background;
        if (!it->foreground.isEmpty()) s.foreground = it->foreground;
        if (it->point_size > 0) {
            s.point_size = it->point_size;
            s.bold = it->bold;
        }
        if (!it->accent.isEmpty()) s.accent = it->accent;
    }
    return s;
}

void GridModel::set_heading(const QString& key, const QString& text) {
    // The contains test lets a first heading of empty text through, since value() returns empty
    // text for a missing key as well.
    if (headings_.value(key) == text && headings_.contains(key)) return;
    headings_.insert(key, text);
    const int c = column_of(key);
    if (c >= 0) emit headerDataChanged(Qt::Horizontal, c, c);
}

QString GridModel::heading(const QString& key) const {
    return headings_.value(key);
}

void GridModel::set_anchor(const QString& key, Anchor a) {
    anchors_.insert(key, a);
}

void GridModel::set_body_font(const QFont& f) {
    body_font_ = f;
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, int(keys_.size()) - 1));
}

// A size set on the cell wins over the row's tags, and those win over the body font. A cell style
// that sets only a colour has size 0 and falls through to the tags.
QFont GridModel::font_for(const GridRow& r, const QString& key) const {
    QFont f = body_font_;
    auto cell = r.cell.constFind(key);
    if (cell != r.cell.constEnd() && cell->point_size > 0) {
        f.setPointSize(cell->point_size);
        f.setBold(cell->bold);
        return f;
    }
    const TagStyle s = row_style(r.tags);
    if (s.point_size > 0) {
        f.setPointSize(s.point_size);
        f.setBold(s.bold);
    }
    return f;
}

// A valid parent means Qt asks for the children of a cell; a flat table has none.
int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(keys_.size());
}

QVariant GridModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.row() >= int(rows_.size()) || idx.column() >= keys_.size()) return {};
    const GridRow& r = rows_[size_t(idx.row())];
    const QString& key = keys_[idx.column()];
    switch (role) {
    case Qt::DisplayRole:
        // The picture column gives no text, even if a value is stored under its key, so the
        // delegate never has to choose between the two.
        return key == QLatin1String(col::IMAGE) ? QVariant() : QVariant(r.values.value(key));
    case Qt::DecorationRole:
        return key == QLatin1String(col::IMAGE) && !r.image.isNull() ? QVariant(r.image) : QVariant();
    case Qt::BackgroundRole:
        return QColor(row_style(r.tags).background);
    case Qt::ForegroundRole: {
        auto cell = r.cell.constFind(key);
        // The cell's own text colour comes before that of the tags, the same order as in font_for.
        if (cell != r.cell.constEnd() && !cell->fg.isEmpty()) return QColor(cell->fg);
        return QColor(row_style(r.tags).foreground);
    }
    case Qt::FontRole:
        return font_for(r, key);
    case Qt::TextAlignmentRole: {
        // A column without an anchor is aligned left.
        const Anchor a = anchors_.value(key, Anchor::West);
        const Qt::Alignment h = a == Anchor::West ? Qt::AlignLeft : a == Anchor::East ? Qt::AlignRight : Qt::AlignHCenter;
        return int(h | Qt::AlignVCenter);
    }
    case AccentRole: {
        const QString accent = row_style(r.tags).accent;
        // An invalid value tells the delegate to draw no bar, which an empty colour name would not
        // say clearly.
        return accent.isEmpty() ? QVariant() : QVariant(QColor(accent));
    }
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= keys_.size()) return {};
    if (role == Qt::DisplayRole) return headings_.value(keys_[section]);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);  // headings are always centred
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// --- Drawing a cell ---------------------------------------------------------------------------

namespace {

// Paints a cell the way the list looks: row colour, accent bar, the picture or the wrapped
// text inside the padding, and the cell's right and bottom grid line.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(GridModel* model, QTableView* view) : QStyledItemDelegate(view), model_(model), view_(view) {}

    // The order matters: the fill goes first, the accent and content over it, and the grid lines
    // last so that neither a picture nor the fill covers them.
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        const QRect rc = opt.rect;
        const bool selected = opt.state & QStyle::State_Selected;
        p->save();
        const QVariant bg = idx.data(Qt::BackgroundRole);
        p->fillRect(rc, selected ? QColor(grid::SELECTED_BG) : bg.value<QColor>());
        // The bar belongs to the row and is drawn once, in the leftmost shown column. A selected
        // row shows no bar and takes the selection colour in place of its own.
        if (!selected && idx.column() == first_shown_column()) {
            const QVariant accent = idx.data(GridModel::AccentRole);
            if (accent.isValid()) p->fillRect(QRect(rc.left(), rc.top(), grid::ACCENT_WIDTH, rc.height()), accent.value<QColor>());
        }
        const QVariant deco = idx.data(Qt::DecorationRole);
        if (deco.isValid()) {
            const QPixmap pm = deco.value<QPixmap>();
            // The size in device-independent pixels keeps a high-density picture at its intended
            // size on screen.
            QSize s = pm.deviceIndependentSize().toSize();
            // Pictures are only shrunk, never enlarged: 100 x 50 in a cell of 80 x 60 becomes 80 x
            // 40, while 40 x 20 stays as it is and is centred.
            if (s.width() > rc.width() || s.height() > rc.height()) s.scale(rc.size(), Qt::KeepAspectRatio);
            QRect target(QPoint(0, 0), s);
            target.moveCenter(rc.center());
            p->drawPixmap(target, pm);
        } else {
            const QString text = idx.data(Qt::DisplayRole).toString();
            if (!text.isEmpty()) {
                p->setFont(idx.data(Qt::FontRole).value<QFont>());
                p->setPen(selected ? QColor(grid::SELECTED_TEXT) : idx.data(Qt::ForegroundRole).value<QColor>());
                QRect tr = rc.adjusted(grid::PADDING, 0, -grid::PADDING, 0);
                // In a column narrower than its two paddings the width would fall to zero or
                // below. Ten pixels leave the text a box to wrap in, and the clip below cuts off
                // what sticks out of the cell.
                if (tr.width() < 10) tr.setWidth(10);
                const int align = idx.data(Qt::TextAlignmentRole).toInt();
                p->setClipRect(rc);
                p->drawText(tr, align | Qt::TextWordWrap, text);
            }
        }
        p->setClipping(false);
        p->setPen(QColor(grid::LINE));
        p->drawLine(rc.topRight(), rc.bottomRight());
        p->drawLine(rc.bottomLeft(), rc.bottomRight());
        p->restore();
    }

    // The hint is the present size, so asking Qt to fit rows or columns to their contents leaves
    // them unchanged.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& idx) const override {
        return {view_->columnWidth(idx.column()), view_->verticalHeader()->defaultSectionSize()};
    }

private:
    int first_shown_column() const {
        for (int c = 0; c < model_->columnCount(); ++c)
            if (!view_->isColumnHidden(c)) return c;
        return 0;
    }

    GridModel* model_;
    QTableView* view_;
};

// Gives the name a handler is bound under, or an empty string for a key or modifier that has none.
// Plain Up and Down are left out because keyPressEvent deals with them before it asks here.
QString key_name(const QKeyEvent* e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods == Qt::ShiftModifier;
    const bool plain = mods == Qt::NoModifier;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:  // the keypad's Enter counts as Return
        return shift ? QStringLiteral("Shift-Return") : plain ? QStringLiteral("Return") : QString();
    case Qt::Key_Space:
        return plain ? QStringLiteral("space") : QString();
    case Qt::Key_Delete:
        return plain ? QStringLiteral("Delete") : QString();
    case Qt::Key_PageUp:
        return plain ? QStringLiteral("Prior") : QString();
    case Qt::Key_PageDown:
        return plain ? QStringLiteral("Next") : QString();
    case Qt::Key_Escape:
        return plain ? QStringLiteral("Escape") : QString();
    case Qt::Key_Up:
        return shift ? QStringLiteral("Shift-Up") : QString();
    case Qt::Key_Down:
        return shift ? QStringLiteral("Shift-Down") : QString();
    case Qt::Key_A:
        return mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier)
                   ? QStringLiteral("Control-a")
                   : QString();
    default:
        return {};
    }
}

}  // namespace

// --- The view ---------------------------------------------------------------------------------

GridView::GridView(GridModel* model, QWidget* parent) : QTableView(parent), model_(model) {
    setObjectName(QStringLiteral("watch_table"));
    setModel(model);
    setItemDelegate(new GridDelegate(model, this));
    setShowGrid(false);  // the delegate frames every cell
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(true);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Setting the current row therefore does not scroll by itself; move_by calls see() for that.
    setAutoScroll(false);
    setFrameShape(QFrame::NoFrame);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(grid::BG));
    setPalette(pal);

    QHeaderView* vh = verticalHeader();
    vh->hide();
    // All rows share one height, which visible_ids and see rely on when they work out positions by
    // multiplication and division.
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setMinimumSectionSize(1);
    vh->setDefaultSectionSize(row_height_);

    QHeaderView* hh = horizontalHeader();
    hh->setFixedHeight(grid::HEADER_HEIGHT);
    hh->setHighlightSections(false);
    hh->setSectionsMovable(false);
    hh->setStretchLastSection(false);
    // The low limit lets set_column_width go as narrow as asked; the floor for dragging is applied
    // in the handler below.
    hh->setMinimumSectionSize(1);
    hh->setSectionResizeMode(QHeaderView::Interactive);
    hh->setDefaultAlignment(Qt::AlignCenter);
    QFont hf = hh->font();
    hf.setPointSize(grid::HEADING_POINT_SIZE);
    hf.setBold(true);
    hh->setFont(hf);
    hh->setStyleSheet(QStringLiteral("QHeaderView::section { background: %1; color: %2; border: none;"
                                     " border-right: 1px solid %3; border-bottom: 1px solid %4; padding: 0 2px; }")
                          .arg(QLatin1String(grid::HEADER_BG), QLatin1String(grid::HEADER_TEXT),
                               QLatin1String(grid::HEADER_SEPARATOR), QLatin1String(grid::HEADER_LINE)));
    // Mouse events of the header arrive at its viewport, and a filter there sees the press before
    // the header starts to resize.
    hh->viewport()->installEventFilter(this);
    connect(hh, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Widths set by the program pass untouched, since resizing_ is then -1.
        if (resizing_ != section) return;
        // A dragged edge never makes a column narrower than 30 px or than its own minimum.
        const int floor = std::max(grid::RESIZE_MIN, min_width_.value(model_->keys().value(section), 0));
        // A drag to 50 in a column with a minimum of 80 is set back to 80. That call sends this
        // signal again, but 80 is not below the floor, so it ends there. A size of 0 is a column
        // being hidden and is let through.
        if (size > 0 && size < floor) horizontalHeader()->resizeSection(section, floor);
    });
    // Qt sends this when the press lands on a heading and not on its edge, so the grab noted by
    // the event filter is withdrawn.
    connect(hh, &QHeaderView::sectionPressed, this, [this](int) { resizing_ = -1; });

    // setModel created this selection model, so the connection must come after it; another
    // setModel call would bring a new one without this handler.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The view's own methods may cause several changes in a row; they set the flag and fire
        // "select" once at the end.
        if (!sending_select_) fire(QStringLiteral("select"));
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { emit scrolled(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // The row number belonged to the old rows and would point at a different record now.
        deferred_row_ = -1;
        emit scrolled();
    });
}

// Without add, the new handler replaces those already bound to the name.
void GridView::bind(const QString& name, Handler h, bool add) {
    auto& list = handlers_[name];
    if (!add) list.clear();
    list.push_back(std::move(h));
}

// Returns true when at least one handler did. The others still run after that, and one that throws
// is reported through quiet() without keeping the rest from running.
bool GridView::fire(const QString& name, QInputEvent* e) {
    const QList<Handler> list = handlers_.value(name);  // a handler may rebind
    bool stop = false;
    for (const Handler& h : list) {
        try {
            if (h && h(e)) stop = true;
        } catch (const std::exception& ex) {
            quiet(QStringLiteral("grid:") + name, ex);
        } catch (...) {
            quiet(QStringLiteral("grid:") + name, QStringLiteral("unknown error"));
        }
    }
    return stop;
}

int GridView::column_width(const QString& key) const {
    const int c = model_->column_of(key);
    if (c < 0 || isColumnHidden(c)) return 0;
    return columnWidth(c);
}

// A width of zero or less hides the column, which column_width then reports as 0.
void GridView::set_column_width(const QString& key, int width) {
    const int c = model_->column_of(key);
    if (c < 0) return;
    if (width <= 0) {
        setColumnHidden(c, true);
        return;
    }
    if (isColumnHidden(c)) setColumnHidden(c, false);
    // A drag may be under way when the owner sets a width, so the mark is put back afterwards.
    const int keep = resizing_;
    resizing_ = -1;  // not a drag: the floor does not apply
    setColumnWidth(c, width);
    resizing_ = keep;
}

// Limits only dragging with the mouse; set_column_width can still go below it.
void GridView::set_min_width(const QString& key, int width) {
    min_width_.insert(key, width);
}

void GridView::set_fixed(const QString& key) {
    const int c = model_->column_of(key);
    if (c < 0) return;
    // The event filter needs this as well, so that a press near a fixed edge is not taken for a
    // drag.
    fixed_.insert(c);
    horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
}

void GridView::set_row_height(int px) {
    if (px <= 0 || px == row_height_) return;
    // Must stay equal to the header's section size, because positions are worked out from it.
    row_height_ = px;
    verticalHeader()->setDefaultSectionSize(px);
}

// Includes about one row beyond each edge of the screen. With rows of 50, an offset of 120 and a
// viewport of 200, first is 2 - 1 = 1 and end is 6 + 2 = 8, so rows 1 to 7 are given while 2 to 6
// show.
QStringList GridView::visible_ids() const {
    const int n = model_->size();
    const int h = std::max(1, row_height_);
    const int offset = verticalScrollBar()->value();
    const int vh = viewport()->height();
    const int first = std::max(0, offset / h - 1);
    const int end = std::min(n, (offset + vh) / h + 2);
    QStringList out;
    for (int r = first; r < end; ++r) out << model_->id_at(r);
    return out;
}

QStringList GridView::selected_ids() const {
    QList<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows()) rows << i.row();
    // Qt lists rows in the order of the selection; sorting gives them from top to bottom.
    std::sort(rows.begin(), rows.end());
    QStringList out;
    for (int r : rows) out << model_->id_at(r);
    return out;
}

QString GridView::focus_id() const {
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? model_->id_at(cur.row()) : QString();
}

// Ids not in the table are skipped, and if none is left the selection is cleared. "select" fires
// once in each case, even when nothing changed.
void GridView::selection_set(const QStringList& ids) {
    QItemSelection sel;
    QString last;
    for (const QString& id : ids) {
        const int r = model_->row_of(id);
        if (r < 0) continue;
        // The range spans all columns because Qt counts a row as selected only when every cell is.
        sel.select(model_->index(r, 0), model_->index(r, model_->columnCount() - 1));
        last = id;
    }
    sending_select_ = true;
    // The focus row stays if it is among the ids; otherwise it moves to the last one found.
    // NoUpdate keeps that move from touching the selection.
    if (!last.isEmpty() && !ids.contains(focus_id()))
        selectionModel()->setCurrentIndex(model_->index(model_->row_of(last), 0), QItemSelectionModel::NoUpdate);
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    sending_select_ = false;
    fire(QStringLiteral("select"));
}

// Scrolls by the least that brings the row fully in. With rows of 50 and a viewport of 200 at
// offset 100, row 6 ends at 350, below the visible 300, so the offset becomes 150.
void GridView::see(const QString& id) {
    const int r = model_->row_of(id);
    if (r < 0) return;
    const int top = r * row_height_;
    const int bottom = top + row_height_;
    QScrollBar* sb = verticalScrollBar();
    const int vh = viewport()->height();
    if (top < sb->value())
        sb->setValue(top);
    else if (bottom > sb->value() + vh)
        sb->setValue(bottom - vh);
}

QString GridView::id_at_y(int y) const {
    const int r = rowAt(y);
    return r < 0 ? QString() : model_->id_at(r);
}

QString GridView::column_at_x(int x) const {
    int c = columnAt(x);
    if (c < 0) {
        // Past the last column: the last shown one.
        for (int i = model_->columnCount() - 1; i >= 0; --i)
            if (!isColumnHidden(i)) return model_->keys()[i];
        return {};
    }
    return model_->keys()[c];
}

// Needs a valid row. The focus moves without changing the selection, which is then replaced in one
// step and announced once.
void GridView::select_only(int row) {
    const QModelIndex idx = model_->index(row, 0);
    sending_select_ = true;
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    sending_select_ = false;
    fire(QStringLiteral("select"));
}

// Qt's own press handling is not called, so all selection by mouse is decided here. The selection
// is changed before the handlers run.
void GridView::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    const int row = rowAt(e->position().toPoint().y());
    if (e->button() == Qt::RightButton) {
        // A right click inside a selection of several rows keeps it, so a handler can act on all
        // of them; elsewhere it selects the row under the pointer.
        if (row >= 0 && !selectionModel()->isRowSelected(row, {})) select_only(row);
        fire(QStringLiteral("right_press"), e);
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    if (e->modifiers() & Qt::ShiftModifier) {
        // Range selection is the owner's business.
        fire(QStringLiteral("shift_press"), e);
        return;
    }
    deferred_row_ = -1;
    if (row >= 0) {
        const bool ctrl = e->modifiers() & Qt::ControlModifier;
        // With three rows selected, a press on one of them keeps all three, and the release
        // narrows the selection to that row unless a handler stops it.
        if (selectionModel()->isRowSelected(row, {}) && selectionModel()->selectedRows().size() > 1 && !ctrl)
            deferred_row_ = row;  // the selection stays so that it can be dragged
        else
            select_only(row);
    }
    fire(QStringLiteral("press"), e);
}

void GridView::mouseMoveEvent(QMouseEvent* e) {
    // Mouse tracking also delivers moves with no button held; those are dropped here.
    if (e->buttons() & Qt::LeftButton) fire(QStringLiteral("motion"), e);
}

void GridView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Handlers run before deferred_row_ is read: one that returns true, for example after a drag,
    // keeps the selection, and one that resets the rows clears the deferred row through
    // modelReset.
    const bool stop = fire(QStringLiteral("release"), e);
    const int row = deferred_row_;
    deferred_row_ = -1;
    if (row >= 0 && !stop && row < model_->size()) select_only(row);
}

void GridView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // The second press of a double click comes only as this event: it still selects the row
    // under the pointer (a quick click after moving with the keys lands on another row).
    const int row = rowAt(e->position().toPoint().y());
    // When this row alone is already selected, nothing is set again and no further "select" is
    // fired.
    if (row >= 0 && !(selectionModel()->selectedRows().size() == 1 && selectionModel()->isRowSelected(row, {})))
        select_only(row);
    fire(QStringLiteral("double"), e);
}

void GridView::move_by(int step) {
    const int n = model_->size();
    if (n == 0) return;
    const QModelIndex cur = currentIndex();
    // Without a focus row the first (down) or last (up) row is taken.
    int row = cur.isValid() ? cur.row() + step : (step > 0 ? 0 : n - 1);
    // On the last of 5 rows a step down gives 5 and is held at 4. The row is then selected again
    // and "select" fires all the same.
    row = std::clamp(row, 0, n - 1);
    const QModelIndex idx = model_->index(row, 0);
    sending_select_ = true;
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    see(model_->id_at(row));
    selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    sending_select_ = false;
    fire(QStringLiteral("select"));
}

void GridView::keyPressEvent(QKeyEvent* e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    // Arrows move the selection first and then fire "down" or "up", so a handler finds the new row
    // selected. In an empty list neither is fired.
    if ((e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) && mods == Qt::NoModifier) {
        const bool down = e->key() == Qt::Key_Down;
        if (model_->size() == 0) return;
        move_by(down ? 1 : -1);
        fire(down ? QStringLiteral("down") : QStringLiteral("up"));
        return;
    }
    const QString name = key_name(e);
    if (!name.isEmpty()) {
        if (fire(name, e)) return;
        // Keys the list itself would otherwise move the selection with stay the owner's.
        if (name != QLatin1String("Control-a")) return;
        // Control-a that no handler stopped falls to Qt, which selects all rows; "select" then
        // comes from the selectionChanged connection.
        QTableView::keyPressEvent(e);
        return;
    }
    // Every other key is the owner's or nothing: the list has no current cell to move sideways
    // or between cells, no focus row apart from the selection, no search by typing.
    fire(QStringLiteral("key"), e);
    // Set after the handlers, so the key does not travel on to the parent widget whatever they did
    // with the event.
    e->accept();
}

bool GridView::event(QEvent* e) {
    // Tab would move between cells (or the focus away) before any key handler saw it.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            // True marks the key as handled and keeps Qt from moving the focus.
            return true;
        }
    }
    return QTableView::event(e);
}

void GridView::wheelEvent(QWheelEvent* e) {
    const int dy = e->angleDelta().y();
    if (dy == 0) {
        QTableView::wheelEvent(e);
        return;
    }
    // 90 px per notch, towards the top for a positive delta.
    QScrollBar* sb = verticalScrollBar();
    // A delta of 120 moves up by 90 px and one of -60 moves down by 45. Rounding lets the small
    // deltas of a touchpad count, and the scroll bar holds the result within its range.
    sb->setValue(sb->value() - int(std::lround(dy / 120.0 * grid::WHEEL_STEP)));
    e->accept();
}

void GridView::enterEvent(QEnterEvent* e) {
    // The list takes the keyboard as soon as the pointer enters, so keys work without a click
    // first.
    setFocus(Qt::MouseFocusReason);
    QTableView::enterEvent(e);
}

void GridView::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    emit viewport_resized();
}

bool GridView::eventFilter(QObject* obj, QEvent* e) {
    if (obj == horizontalHeader()->viewport()) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(e);
            const int x = int(me->position().x());
            QHeaderView* hh = horizontalHeader();
            // The press grabbed an edge when it lies within a few pixels of a section's right
            // edge: that section is being resized.
            resizing_ = -1;
            for (int c = 0; c < hh->count(); ++c) {
                if (hh->isSectionHidden(c)) continue;
                const int right = hh->sectionViewportPosition(c) + hh->sectionSize(c);
                // An edge at 180 is grabbed by a press from 175 to 185. Where two edges lie that
                // close, the lower column number wins.
                if (std::abs(x - right) <= 5 && !fixed_.contains(c)) {
                    resizing_ = c;
                    break;
                }
            }
        } else if (e->type() == QEvent::MouseButtonRelease && resizing_ >= 0) {
            const int c = resizing_;
            // Cleared at once, so a width set by the program after the drag is not held to the
            // floor.
            resizing_ = -1;
            const QString key = model_->keys().value(c);
            // The filter runs before the header has handled the release itself; queuing the signal
            // lets that finish first, so listeners read the final width.
            QMetaObject::invokeMethod(this, [this, key] { emit column_resized(key); }, Qt::QueuedConnection);
        }
    }
    return QTableView::eventFilter(obj, e);
}

}  // namespace tamarisk
