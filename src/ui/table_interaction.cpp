/*
 * Turns mouse and key input on the watch table into sorting, filtering, selecting, dragging rows
 * onto group tabs, a row menu and hover texts. Input comes by three routes: handlers bound on the
 * grid view, an application-wide filter for keys of the main window, and this object's own event
 * filter on the viewport and on widgets with a hover text. The chosen sort column and direction
 * are kept here and lent to the watch model through a hook, which the destructor takes back, so
 * the watch model must outlive this object. A press opens a drag record that lasts until release
 * or cancel.
 */
#include "ui/table_interaction.h"
#include "ui/fonts.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextEdit>
#include <algorithm>
#include <vector>

#include "core/auction_id.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "ui/grid_sheet.h"
#include "ui/group_bar.h"
#include "ui/main_window.h"
#include "watch/table_cells.h"
#include "watch/watch_model.h"
#include "watch/watch_rows.h"

namespace tamarisk {

namespace {

constexpr char DRAG_BG[] = "#5B21B6";
constexpr double DRAG_OPACITY = 0.92;
constexpr char DROP_HOVER_BG[] = "#EDE9FE";
constexpr char TIP_CSS[] =
    "QLabel{background:#ffffe0;color:#111111;border:1px solid #111111;padding:3px 6px;}";
// Must match the side padding in TIP_CSS, since tip_label() adds it back when it fixes a width.
constexpr int TIP_PAD_X = 6;
constexpr int TITLE_TIP_POINT_SIZE = 10;
constexpr int TITLE_TIP_WRAP = 440;
constexpr int BUTTON_TIP_POINT_SIZE = 9;
constexpr int BUTTON_TIP_WRAP = 320;
const QPoint DRAG_LABEL_OFFSET(14, 10);
const QPoint TITLE_TIP_OFFSET(14, 20);
const QPoint BUTTON_TIP_OFFSET(12, 22);
// The drop targets are easier to hit than they look.
constexpr int DROP_SLACK_X = 6;
constexpr int DROP_SLACK_Y = 8;
// A title or memo that fits its column less this margin needs no hover text.
constexpr int TIP_FIT_MARGIN = 12;

// Properties kept on widgets: a button's hover text, a drop target's own style sheet.
constexpr char TIP_PROPERTY[] = "tamarisk_tip";
constexpr char BASE_CSS_PROPERTY[] = "tamarisk_base_css";

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

QString key(const char* k) {
    return QString::fromLatin1(k);
}

// Decides the direction of the first click on a heading. These columns start with the smallest
// value on top; the others, such as bids, start with the largest.
bool ascending_first(const QString& col) {
    return col == key(col::PRICE) || col == QLatin1String("ceiling") || col == key(col::REMAIN);
}

// Tells whether a typed "?" belongs to the widget as text. Subclasses count through inherits(); a
// combo box counts only while it is editable.
bool is_text_entry(const QWidget* w) {
    if (!w) return false;
    if (w->inherits("QLineEdit") || w->inherits("QTextEdit") || w->inherits("QPlainTextEdit") ||
        w->inherits("QAbstractSpinBox"))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(w);
    return combo && combo->isEditable();
}

// A borderless, always-on-top text window that never takes the keyboard or the pointer.
QLabel* floating_label(QWidget* owner, const QString& text) {
    auto* l = new QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    l->setAttribute(Qt::WA_ShowWithoutActivating);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setAttribute(Qt::WA_DeleteOnClose);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

// The yellow hover text, wrapped at `wrap` pixels of text.
QLabel* tip_label(QWidget* owner, const QString& text, int point_size, int wrap) {
    QLabel* l = floating_label(owner, text);
    QFont f = l->font();
    f.setPointSize(point_size);
    l->setFont(f);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setStyleSheet(QString::fromLatin1(TIP_CSS));
    const QFontMetrics fm(f);
    // The widest line decides. A text whose lines all fit keeps its natural, narrow window, and
    // only a longer one gets a fixed width.
    int natural = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        natural = std::max(natural, fm.horizontalAdvance(line));
    if (natural > wrap) {
        l->setWordWrap(true);
        // The width covers the text, the padding on both sides and the two 1 px borders: for a
        // wrap of 440 that is 440 + 12 + 2 = 454.
        l->setFixedWidth(wrap + 2 * TIP_PAD_X + 2);
    }
    l->adjustSize();
    return l;
}

// Deletion on close waits for the event loop, so the pointer would stay set for a while. Clearing
// it here lets callers see at once that no label is up.
void close_label(QPointer<QLabel>& l) {
    if (l) l->close();  // deletes itself
    l = nullptr;
}

// The table's font at the size of the body cells. Hover checks measure with it to learn whether a
// text fits its column.
QFont body_font(const GridView* view) {
    QFont f = view->font();
    f.setPointSize(grid::BODY_POINT_SIZE);
    return f;
}

// A number read before a unit of a remaining-time text ("2日3時間", "45分"), 0 when absent.
int amount_before(const QString& text, const char* unit) {
    // For "2日3時間" the unit 日 gives 2, 時間 gives 3 and 分 gives 0. The unit goes into the pattern as
    // it is, so it must hold no characters special to regular expressions.
    const QRegularExpression re(QStringLiteral("(\\d+)\\s*") + QString::fromUtf8(unit));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace

// The keys that work anywhere in the main window, watched on the application. A filter of its
// own: the interaction's filter on the table and the buttons must not see their events twice.
class WindowKeyFilter : public QObject {
public:
    WindowKeyFilter(std::function<bool(QObject*, QKeyEvent*)> on_key, QObject* parent)
        : QObject(parent), on_key_(std::move(on_key)) {}

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        // An exception must not travel through Qt's event delivery. It is reported, and the key
        // goes on to its receiver as if it had not been looked at.
        try {
            return on_key_(obj, static_cast<QKeyEvent*>(e));
        } catch (...) {
            quiet(QStringLiteral("table_interaction:key"), error_from_current());
            return false;
        }
    }

private:
    std::function<bool(QObject*, QKeyEvent*)> on_key_;
};

TableInteraction::TableInteraction(InteractionLinks links, QObject* parent)
    : QObject(parent), links_(std::move(links)), tip_font_(body_font(links_.view)), tip_metrics_(tip_font_) {
    // Single shot with restart: every new keystroke puts the filter off again, so the table is
    // rebuilt once after a pause in typing and not for each letter.
    filter_timer_.setSingleShot(true);
    filter_timer_.setInterval(FILTER_DEBOUNCE_MS);
    connect(&filter_timer_, &QTimer::timeout, this,
            [this] { run("_apply_filter_now", [this] { _apply_filter_now(); }); });
    btip_timer_.setSingleShot(true);
    btip_timer_.setInterval(BUTTON_TIP_DELAY_MS);
    connect(&btip_timer_, &QTimer::timeout, this, [this] { run("_show_btip", [this] { _show_btip(); }); });

    if (QLineEdit* f = links_.win.filter_edit())
        connect(f, &QLineEdit::textChanged, this, [this] { _on_filter_changed(); });

    GridView* v = links_.view;
    connect(v->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        // value() gives an empty string for a section without a key, which the next line drops
        // together with the image column.
        const QString col = links_.view->grid()->keys().value(section);
        if (col.isEmpty() || col == key(col::IMAGE)) return;
        run("sort_by", [&] { sort_by(col); });
    });
    // A rebuild may put the plain headings back (another view's headings): the marks follow.
    connect(v->grid(), &QAbstractItemModel::modelReset, this, [this] {
        if (!sort_col_.isEmpty()) _update_sort_headers(sort_col_, sort_rev_);
    });
    // Kept as a pointer of our own so that eventFilter() can compare against it without asking the
    // view.
    viewport_ = v->viewport();
    viewport_->installEventFilter(this);
    window_keys_ =
        new WindowKeyFilter([this](QObject* obj, QKeyEvent* e) { return on_window_key(obj, e); }, this);
    // Installed on the application, so it sees a key before the focused child does.
    // on_window_key() then sorts out the keys of other windows.
    qApp->installEventFilter(window_keys_);
    bind_table();
    // The hook captures this object, so it must be cleared before the object goes.
    links_.watch.hooks().sort = [this](Json& rows) { _sort_list(rows); };
}

TableInteraction::~TableInteraction() {
    // Done first, so that no key reaches handlers whose members are about to be destroyed. The
    // floating labels are children of other windows and would outlive this object if they were not
    // closed here.
    qApp->removeEventFilter(window_keys_);
    links_.watch.hooks().sort = nullptr;
    close_label(drag_label_);
    close_label(title_tip_);
    close_label(btip_);
}

// Wraps work started from signals, timers and menu entries, where an exception has no caller to
// catch it. The tag names the place in the report.
void TableInteraction::run(const char* tag, const std::function<void()>& fn) const {
    try {
        fn();
    } catch (const std::exception& e) {
        quiet(QString::fromLatin1(tag), e);
    } catch (...) {
        quiet(QString::fromLatin1(tag), QStringLiteral("unknown error"));
    }
}

// A clock set in now_ takes the place of the synchronised one, so the remaining-time order can be
// computed for a chosen moment.
double TableInteraction::now() const {
    return now_ ? now_() : now_synced_e();
}

QString TableInteraction::memo_of(const QString& aid) const {
    return links_.memo ? links_.memo(aid) : QString();
}

QString TableInteraction::view_name() const {
    return links_.watch.view_name();
}

void TableInteraction::bind_table() {
    GridView* v = links_.view;
    auto mouse = [](QInputEvent* e) { return static_cast<QMouseEvent*>(e); };
    auto call = [](const std::function<void()>& fn) {
        if (fn) fn();
    };
    // The mouse handlers test the event pointer first, so a call without an event yields false and
    // dereferences nothing. The casts rely on these names being bound to mouse events only.
    v->bind(QStringLiteral("press"), [this, mouse](QInputEvent* e) { return e && _on_click(mouse(e)); });
    v->bind(QStringLiteral("shift_press"),
            [this, mouse](QInputEvent* e) { return e && _on_shift_click(mouse(e)); });
    v->bind(QStringLiteral("right_press"),
            [this, mouse](QInputEvent* e) { return e && _popup_menu(mouse(e)); });
    v->bind(QStringLiteral("motion"), [this, mouse](QInputEvent* e) { return e && _drag_motion(mouse(e)); });
    v->bind(QStringLiteral("release"),
            [this, mouse](QInputEvent* e) { return e && _drag_release(mouse(e)); });
    v->bind(QStringLiteral("double"), [this, mouse](QInputEvent* e) { return e && open_selected(mouse(e)); });
    v->bind(QStringLiteral("up"), [this](QInputEvent*) { return _arrow_reset(); });
    v->bind(QStringLiteral("down"), [this](QInputEvent*) { return _arrow_reset(); });
    v->bind(QStringLiteral("Return"), [this](QInputEvent*) { return _on_tree_return(); });
    v->bind(QStringLiteral("Shift-Return"), [this](QInputEvent*) {
        if (links_.actions.scroll_web) links_.actions.scroll_web(WEB_SCROLL_STEP);
        // The table takes the keyboard back after the scroll, so the next key works on the list
        // again.
        _focus_tree();
        return true;
    });
    v->bind(QStringLiteral("space"), [this](QInputEvent*) { return _on_tree_space(); });
    // Here and in the paging keys below, an action that was not supplied is skipped but the key
    // still counts as handled.
    v->bind(QStringLiteral("Delete"), [this, call](QInputEvent*) {
        call(links_.actions.bulk_unwatch);
        return true;
    });
    v->bind(QStringLiteral("Prior"), [this, call](QInputEvent*) {
        call(links_.actions.page_prev);
        return true;
    });
    v->bind(QStringLiteral("Next"), [this, call](QInputEvent*) {
        call(links_.actions.page_next);
        return true;
    });
    v->bind(QStringLiteral("Escape"), [this](QInputEvent*) {
        // The drag is dropped first, whatever the filter holds. The result then depends on whether
        // there was filter text to clear.
        _drag_cancel();
        return _clear_filter_evt();
    });
    v->bind(QStringLiteral("Shift-Up"), [this](QInputEvent*) { return _shift_arrow(-1); });
    v->bind(QStringLiteral("Shift-Down"), [this](QInputEvent*) { return _shift_arrow(1); });
    v->bind(QStringLiteral("Control-a"), [this](QInputEvent*) { return _select_all_evt(); });
    // Keys the table does not name itself.
    v->bind(QStringLiteral("key"),
            [this](QInputEvent* e) { return e && on_table_key(static_cast<QKeyEvent*>(e)); });
}

bool TableInteraction::on_table_key(QKeyEvent* e) {
    // Masking the keypad flag lets Home and End on the numeric keypad work like the main ones.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && e->key() == Qt::Key_Home) return _select_first();
    if (mods == Qt::NoModifier && e->key() == Qt::Key_End) return _select_last();
    if (mods == Qt::ControlModifier && e->key() == Qt::Key_C) return _copy_selected_urls();
    if (mods == Qt::ControlModifier && e->key() == Qt::Key_M) {
        // The empty id names no particular row, just as when the memo entry of the row menu is
        // chosen.
        if (links_.actions.edit_memo) links_.actions.edit_memo(QString());
        return true;
    }
    return false;
}

// Keys that work anywhere in the main window.
bool TableInteraction::on_window_key(QObject* obj, QKeyEvent* e) {
    auto* w = qobject_cast<QWidget*>(obj);
    // A key press is also offered to objects that are not widgets, such as the native window, and
    // to dialogs. Both are passed over, so only widgets inside the main window count.
    if (!w || w->window() != &links_.win) return false;
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    QLineEdit* filter = links_.win.filter_edit();
    if (e->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        _drag_cancel();
        // Escape is used up only inside the filter box. Elsewhere it passes on after the drag is
        // cancelled, so that the table's own Escape binding still gets it.
        if (filter && obj == filter) {
            filter->clear();
            return true;
        }
        return false;
    }
    if (e->key() == Qt::Key_F && mods == Qt::ControlModifier && filter) {
        filter->setFocus(Qt::ShortcutFocusReason);
        filter->selectAll();
        return true;
    }
    if (e->key() == Qt::Key_F5 && mods == Qt::NoModifier && links_.actions.f5) {
        links_.actions.f5();
        return true;
    }
    // The question mark is matched by its text because the key and modifiers that produce it
    // differ between keyboard layouts. F1 types nothing, so it works in text fields too.
    const bool help = (e->key() == Qt::Key_F1 && mods == Qt::NoModifier) ||
                      (e->text() == QLatin1String("?") && !is_text_entry(w));
    if (help && links_.actions.show_shortcuts) {
        links_.actions.show_shortcuts();
        return true;
    }
    return false;
}

bool TableInteraction::eventFilter(QObject* obj, QEvent* e) {
    try {
        // Compared with our own pointer: the viewport's last events come while the view is
        // being destroyed, when it is no scroll area any more.
        if (obj == viewport_) {
            // The viewport is only watched: each case ends in the return of false below, so the
            // table still handles its own events.
            switch (e->type()) {
                case QEvent::Enter:
                    // Moving the pointer over the table is enough to bring the keyboard back from
                    // the browser pane.
                    _focus_tree();
                    break;
                case QEvent::MouseMove: {
                    auto* me = static_cast<QMouseEvent*>(e);
                    // With a button down the move may be a drag, so no hover text is offered then.
                    if (me->buttons() == Qt::NoButton)
                        _on_title_hover(me->position().toPoint(), me->globalPosition().toPoint());
                    break;
                }
                case QEvent::MouseButtonPress:
                    if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) _hide_title_tip();
                    break;
                case QEvent::Leave:
                case QEvent::Wheel:
                    _hide_title_tip();
                    break;
                default:
                    break;
            }
            return false;
        }
        if (obj->isWidgetType() && obj->property(TIP_PROPERTY).isValid()) {
            auto* w = static_cast<QWidget*>(obj);
            switch (e->type()) {
                case QEvent::Enter:
                    _cancel_btip();
                    btip_owner_ = w;
                    // The position is noted now because the text appears only after the delay,
                    // when this event is gone.
                    btip_at_ = static_cast<QEnterEvent*>(e)->globalPosition().toPoint();
                    btip_timer_.start();
                    break;
                case QEvent::MouseButtonPress:
                    if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) _hide_btip();
                    break;
                case QEvent::Leave:
                case QEvent::Wheel:
                    _hide_btip();
                    break;
                case QEvent::ToolTip:
                    return true;  // our own hover text stands in for the toolkit's
                case QEvent::ToolTipChange:
                    // A tip set later (a button whose state changes its text) becomes ours too.
                    if (!w->toolTip().isEmpty()) {
                        // The text is copied before the toolkit's tip is cleared. Clearing raises
                        // ToolTipChange once more, this time with an empty tip, and the test above
                        // ends the recursion there.
                        const QString text = w->toolTip();
                        w->setToolTip(QString());
                        w->setProperty(TIP_PROPERTY, text);
                    }
                    break;
                default:
                    break;
            }
        }
    } catch (...) {
        quiet(QStringLiteral("table_interaction:event"), error_from_current());
    }
    return QObject::eventFilter(obj, e);
}

// --- Sorting ------------------------------------------------------------------------------------

void TableInteraction::sort_by(const QString& col, std::optional<bool> force_rev) {
    // Without a forced direction, a new column starts in its own first direction and the same
    // column flips. Clicking the price heading twice gives ascending, then descending; a click on
    // bids after that gives descending. The rows are sorted before the page is reset and the table
    // refreshed, so the first page of the new order is shown.
    links_.watch.note_interaction();
    bool rev;
    if (force_rev)
        rev = *force_rev;
    else if (col == sort_col_)
        rev = !sort_rev_;
    else
        rev = !ascending_first(col);
    _do_sort(col, rev);
    _update_sort_headers(col, rev);
    links_.watch.reset_page();
    if (links_.refresh_table) links_.refresh_table();
    if (links_.actions.load_images) links_.actions.load_images();
}

void TableInteraction::_do_sort(const QString& col, bool rev) {
    // Column and direction must be stored before sort_rows(), because the sort hook reads them
    // from here.
    sort_col_ = col;
    sort_rev_ = rev;
    links_.watch.sort_rows();
}

// Repeats the current order on changed rows. It neither resets the page nor refreshes the table,
// so the caller has to do what is needed of that.
void TableInteraction::_resort_rows() {
    links_.watch.sort_rows();
    if (!sort_col_.isEmpty()) _update_sort_headers(sort_col_, sort_rev_);
}

void TableInteraction::_update_sort_headers(const QString& col, bool rev) {
    GridModel* m = links_.view->grid();
    const HeadingMode mode = heading_mode(view_name());
    const QString up = u8(interaction_text::SORT_UP), down = u8(interaction_text::SORT_DOWN);
    // Every heading but the image's is rewritten, so the mark leaves the old column as it appears
    // on the new one. The column names depend on the current view, hence the mode.
    for (const QString& k : m->keys()) {
        if (k == key(col::IMAGE)) continue;
        QString text;
        if (column_spec(k)) {
            text = heading_for(k, mode);
        } else {
            // A column the program does not name itself (the extension's) keeps its heading.
            text = m->heading(k);
            if (text.endsWith(up)) text.chop(up.size());
            if (text.endsWith(down)) text.chop(down.size());
        }
        if (k == col) text += rev ? down : up;
        m->set_heading(k, text);
    }
}

double TableInteraction::far_end() {
    // Stands in as the end of rows whose end is unknown, placing them behind dated rows in
    // ascending order. It is parsed on the first call only, and the plain number serves if parsing
    // fails.
    static const double far = parse_iso(QStringLiteral("2999-01-01T00:00:00+09:00")).value_or(32503647600.0);
    return far;
}

double TableInteraction::_end_sort_key(const Json& row, double now, double far) {
    // The exact end wins when it can be parsed; the display text is only an estimate. "2日3時間"
    // gives 2 * 1440 + 3 * 60 = 3060 minutes, so the key is now + 183600 seconds. Texts for "soon"
    // or "today" count as ending now, and a text without any amount goes to the far end.
    if (auto end = parse_iso(jstr(row, "end_iso"))) return *end;
    const QString rem = jstr(row, "rem");
    if (rem.contains(u8("まもなく")) || rem.contains(u8("本日"))) return now;
    const int minutes =
        amount_before(rem, "日") * 1440 + amount_before(rem, "時間") * 60 + amount_before(rem, "分");
    return minutes > 0 ? now + minutes * 60.0 : far;
}

// Until a heading has been chosen, the rows are ordered by remaining time, soonest first.
void TableInteraction::_sort_list(Json& rows) const {
    if (sort_col_.isEmpty())
        _sort_list(rows, key(col::REMAIN), false);
    else
        _sort_list(rows, sort_col_, sort_rev_);
}

void TableInteraction::_sort_list(Json& rows, const QString& col, bool rev) const {
    if (!rows.is_array() || rows.size() < 2) return;
    enum class Kind { None, Number, Memo, Text };
    Kind kind = Kind::Text;
    if (col == key(col::SNIPE))
        kind = Kind::None;  // the rows carry no value for it: the order stays
    else if (col == key(col::REMAIN) || col == key(col::PRICE) || col == QLatin1String("ceiling") ||
             col == QLatin1String("profit") || col == key(col::BIDS) || col == key(col::EXT))
        kind = Kind::Number;
    else if (col == key(col::MEMO))
        kind = Kind::Memo;
    if (kind == Kind::None) return;

    const auto& ext = links_.actions.ext_value;
    // Titles without a value are handed over in one batch before any key is computed. The loop
    // below asks for each value again, and a title still without one gets the substitute key.
    if (col == key(col::EXT) && ext && links_.actions.ext_warm) {
        QStringList missing;
        for (const Json& r : rows) {
            const QString title = jstr(r, "title");
            if (!ext(title)) missing << title;
        }
        if (!missing.isEmpty()) links_.actions.ext_warm(missing);
    }

    struct Keyed {
        double num = 0;
        bool flag = false;
        QString text;
        Json row;
    };
    // One reading of the clock serves all rows. Otherwise two rows with the same remaining text
    // could get different keys and lose their stable order.
    const double t = now(), far = far_end();
    const std::string field = col.toStdString();
    std::vector<Keyed> v;
    v.reserve(rows.size());
    for (Json& r : rows) {
        Keyed k;
        // Remaining time and the extension column are numeric kinds too, but their keys do not
        // come straight from a field. They must be tested before the general numeric branch.
        if (col == key(col::REMAIN)) {
            k.num = _end_sort_key(r, t, far);
        } else if (col == key(col::EXT)) {
            // A value of 0 counts as no value. Next to a row worth 5000, a row without a value
            // gets 1e12 in ascending order and 0 in descending order, so it lands behind that row
            // both times.
            const auto val = ext ? ext(jstr(r, "title")) : std::nullopt;
            // Items without a value end last in both directions.
            k.num = val && *val != 0 ? *val : (rev ? 0.0 : 1e12);
        } else if (kind == Kind::Number) {
            k.num = jnum(r, field.c_str());
        } else if (kind == Kind::Memo) {
            k.text = memo_of(jstr(r, "id"));
            k.flag = !k.text.isEmpty();
        } else {
            k.text = jstr(r, field.c_str());
        }
        // The row is moved, not copied, so everything the key needs must be read from r before
        // this point. The array is filled again after the sort.
        k.row = std::move(r);
        v.push_back(std::move(k));
    }
    auto less = [kind](const Keyed& a, const Keyed& b) {
        switch (kind) {
            case Kind::Number:
                return a.num < b.num;
            case Kind::Memo:
                // Rows with a memo rank above rows without one, and memos compare by text among
                // themselves. The first click on the memo heading sorts descending, which brings
                // the rows with memos to the top.
                return a.flag != b.flag ? b.flag : a.text < b.text;
            default:
                return a.text < b.text;
        }
    };
    // Stable in both directions: equal keys keep their order, so descending is not a reversal.
    if (rev)
        std::stable_sort(v.begin(), v.end(), [&](const Keyed& a, const Keyed& b) { return less(b, a); });
    else
        std::stable_sort(v.begin(), v.end(), less);
    rows = Json::array();
    for (Keyed& k : v) rows.push_back(std::move(k.row));
}

// --- Filter -------------------------------------------------------------------------------------

void TableInteraction::_on_filter_changed() {
    filter_timer_.start();  // restarts a pending one
}

void TableInteraction::_apply_filter_now() {
    // Stops a pending run, so a direct call is not followed by a second one. The page is reset
    // because a shorter list may not reach the page now shown. The rows themselves are thinned out
    // in _apply_filter().
    filter_timer_.stop();
    links_.watch.reset_page();
    if (links_.refresh_table) links_.refresh_table();
    if (links_.actions.load_images) links_.actions.load_images();
}

// Keeps the rows whose title and memo together contain every word, in any order and regardless of
// case. For "赤 帽子", a title with 赤 and a memo with 帽子 is enough. Blank input leaves the rows
// untouched, and the kept rows stay in their order.
void TableInteraction::_apply_filter(Json& rows) const {
    const QLineEdit* f = links_.win.filter_edit();
    if (!f || !rows.is_array()) return;
    QString text = f->text().trimmed().toLower();
    if (text.isEmpty()) return;
    text.replace(QChar(0x3000), QLatin1Char(' '));  // the ideographic space separates words too
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    Json kept = Json::array();
    for (Json& r : rows) {
        // The space between title and memo stops a word from matching across the seam of the two
        // texts.
        const QString hay = (jstr(r, "title") + QLatin1Char(' ') + memo_of(jstr(r, "id"))).toLower();
        if (std::all_of(words.begin(), words.end(), [&](const QString& w) { return hay.contains(w); }))
            kept.push_back(std::move(r));
    }
    rows = std::move(kept);
}

bool TableInteraction::_clear_filter_evt() {
    QLineEdit* f = links_.win.filter_edit();
    if (!f || f->text().isEmpty()) return false;
    // Clearing raises textChanged, so the table follows after the usual typing delay and not
    // within this call.
    f->clear();
    return true;
}

// --- Selection ----------------------------------------------------------------------------------

void TableInteraction::select_range(const QString& from, const QString& to, const QString& focus) {
    // The two ends may come in either order: rows 7 and 3 select 3 to 7. If either end is not in
    // the table the selection stays as it was, while an unknown focus id only means that the focus
    // does not move.
    GridModel* m = links_.view->grid();
    const int a = m->row_of(from), b = m->row_of(to), f = m->row_of(focus);
    if (a < 0 || b < 0) return;
    QStringList ids;
    for (int i = std::min(a, b); i <= std::max(a, b); ++i) ids << m->id_at(i);
    // The focus first: the new selection then leaves it where it is.
    if (f >= 0) links_.view->selectionModel()->setCurrentIndex(m->index(f, 0), QItemSelectionModel::NoUpdate);
    links_.view->selection_set(ids);
}

void TableInteraction::focus_row(const QString& id) {
    // A range of one row. The Shift anchor is left alone, so callers that want later ranges to
    // start here must set it themselves.
    select_range(id, id, id);
    links_.view->see(id);
}

bool TableInteraction::_on_click(QMouseEvent* e) {
    links_.watch.note_interaction();
    _drag_cancel();
    const QPoint pos = e->position().toPoint();
    const QString id = links_.view->id_at_y(pos.y());
    if (!id.isEmpty()) {
        // Each press on a row prepares a drag, which counts as started only once the pointer has
        // moved far enough. Until then release treats it as a click.
        DragRecord d;
        d.start = e->globalPosition().toPoint();
        d.row = id;
        d.memo = links_.view->column_at_x(pos.x()) == key(col::MEMO);
        const QStringList sel = links_.view->selected_ids();
        // A plain press on one of several selected rows may be the start of dragging them all. It
        // is only noted here; release narrows the selection to this row if no drag followed.
        d.multi_click = sel.size() > 1 && sel.contains(id) &&
                        !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        drag_ = d;
        anchor_ = id;
        links_.view->setFocus(Qt::MouseFocusReason);
    }
    _reclaim_kbd_focus();
    return false;
}

bool TableInteraction::_on_shift_click(QMouseEvent* e) {
    links_.watch.note_interaction();
    _drag_cancel();
    const QString id = links_.view->id_at_y(e->position().toPoint().y());
    if (id.isEmpty()) return false;
    GridModel* m = links_.view->grid();
    // The anchor's row may have left the table, for instance through a filter or a page change;
    // the first row then takes its place. Otherwise the anchor stays put between clicks: with it
    // on row 3, Shift-clicks on 7 and then 5 select 3 to 7 and then 3 to 5.
    if (m->row_of(anchor_) < 0) anchor_ = m->id_at(0);
    select_range(anchor_, id, id);
    return true;
}

bool TableInteraction::_select_all_evt() {
    links_.view->selection_set(links_.view->grid()->ids());
    return true;
}

bool TableInteraction::_arrow_reset() {
    links_.watch.note_interaction();
    // The next Shift range starts from the row that has the focus at this moment.
    anchor_ = links_.view->focus_id();
    return false;
}

bool TableInteraction::_shift_arrow(int step) {
    GridModel* m = links_.view->grid();
    const int n = m->size();
    if (n == 0) return true;
    QString cur = links_.view->focus_id();
    // Without a usable focus row the step starts from the first selected row, or from the top row
    // when nothing is selected.
    if (m->row_of(cur) < 0) {
        const QStringList sel = links_.view->selected_ids();
        cur = sel.isEmpty() ? m->id_at(0) : sel.first();
    }
    if (m->row_of(anchor_) < 0) anchor_ = cur;
    // With anchor and focus on row 4, a step down selects 4 to 5, another 4 to 6, and a step up
    // shrinks it to 4 to 5 again. At the first and last row the clamp keeps the target in place.
    const QString to = m->id_at(std::clamp(m->row_of(cur) + step, 0, n - 1));
    select_range(anchor_, to, to);
    links_.view->see(to);
    return true;
}

bool TableInteraction::_select_first() {
    GridModel* m = links_.view->grid();
    if (m->size() > 0) focus_row(m->id_at(0));
    return true;
}

void TableInteraction::_select_by_index(int idx) {
    GridModel* m = links_.view->grid();
    const int n = m->size();
    if (n == 0) return;
    // An index past either end lands on the nearest row: 12 in a table of 10 rows selects row 9.
    // Unlike the Home and End handlers, this also moves the anchor and brings the keyboard to the
    // table.
    const QString id = m->id_at(std::clamp(idx, 0, n - 1));
    focus_row(id);
    anchor_ = id;
    _focus_tree();
}

bool TableInteraction::_select_last() {
    GridModel* m = links_.view->grid();
    if (m->size() > 0) focus_row(m->id_at(m->size() - 1));
    return true;
}

// --- Dragging rows onto a group tab ---------------------------------------------------------

QList<QWidget*> TableInteraction::drop_widgets() const {
    QList<QWidget*> out;
    if (!links_.groups) return out;
    for (QWidget* tab : links_.groups->tabs())
        if (!tab->property("group").toString().isEmpty()) out << tab;  // "すべて" takes nothing
    if (QWidget* plus = links_.groups->plus_button()) out << plus;
    return out;
}

// The result has three meanings: no value for no target, an empty string for the plus button, and
// otherwise the group's name. Callers must keep the first two apart.
std::optional<QString> TableInteraction::_drop_target_at(const QPoint& global) const {
    for (QWidget* w : drop_widgets()) {
        if (!w->isVisible()) continue;
        // A tab of 100 by 24 px accepts drops over 112 by 40. The widened areas of neighbours can
        // overlap, and then the earlier one in the list wins.
        const QRect r = QRect(w->mapToGlobal(QPoint(0, 0)), w->size())
                            .adjusted(-DROP_SLACK_X, -DROP_SLACK_Y, DROP_SLACK_X, DROP_SLACK_Y);
        if (!r.contains(global)) continue;
        return w == links_.groups->plus_button() ? QString() : w->property("group").toString();
    }
    return std::nullopt;
}

void TableInteraction::_drag_paint(const std::optional<QString>& target) {
    for (QWidget* w : drop_widgets()) {
        // The widget's own style sheet is saved on the first paint, before any highlight is added.
        // Each later paint starts from that copy, so highlights do not pile up and passing no
        // target restores every widget.
        QVariant base = w->property(BASE_CSS_PROPERTY);
        if (!base.isValid()) {
            base = w->styleSheet();
            w->setProperty(BASE_CSS_PROPERTY, base);
        }
        const bool plus = w == links_.groups->plus_button();
        const bool hovered =
            target && (plus ? target->isEmpty() : w->property("group").toString() == *target);
        // Only the background changes: a tab's accent line stays as it is.
        const QString css =
            base.toString() +
            (hovered ? QStringLiteral("QLabel{background:%1;}").arg(QLatin1String(DROP_HOVER_BG))
                     : QString());
        // Setting a style sheet makes Qt restyle the widget even when the text is the same, so
        // unchanged ones are skipped.
        if (w->styleSheet() != css) w->setStyleSheet(css);
    }
}

bool TableInteraction::_drag_motion(QMouseEvent* e) {
    if (!drag_) return false;
    const QPoint g = e->globalPosition().toPoint();
    if (!drag_->started) {
        // Distance is counted as horizontal plus vertical movement from the press. A shaky click
        // below the threshold stays a click and leaves the motion event unhandled.
        if ((g - drag_->start).manhattanLength() < DRAG_THRESHOLD_PX) return false;
        drag_->started = true;
        // The label shows at least 1, since the selection can be empty while a row is being
        // dragged.
        const int n = std::max<int>(1, int(links_.view->selected_ids().size()));
        close_label(drag_label_);
        drag_label_ = floating_label(links_.view->window(), u8(interaction_text::DRAG_LABEL).arg(n));
        drag_label_->setFont(app_font(10, true));
        drag_label_->setStyleSheet(QStringLiteral("QLabel{color:#ffffff;background:%1;padding:4px 10px;}")
                                       .arg(QLatin1String(DRAG_BG)));
        drag_label_->setWindowOpacity(DRAG_OPACITY);
        drag_label_->adjustSize();
        drag_label_->show();
        links_.view->viewport()->setCursor(Qt::PointingHandCursor);
        const QList<QWidget*> targets = drop_widgets();
        // True when at least one real group can take the rows. The lambda runs only for listed
        // targets, and there are none without a group bar, so the groups pointer is set whenever
        // it is used.
        const bool any_group = std::any_of(targets.begin(), targets.end(),
                                           [this](QWidget* w) { return w != links_.groups->plus_button(); });
        if (!any_group && links_.actions.log) links_.actions.log(u8(interaction_text::DRAG_FIRST_GROUP));
    }
    if (drag_label_) drag_label_->move(g + DRAG_LABEL_OFFSET);
    const auto target = _drop_target_at(g);
    // Motion events come in quick succession, so the tabs are repainted only when the target
    // changes.
    if (target != drag_->target) {
        drag_->target = target;
        _drag_paint(target);
    }
    return true;
}

bool TableInteraction::_drag_release(QMouseEvent* e) {
    if (!drag_) return false;
    // The record is copied and cleared before anything else, so events that arrive during the
    // calls below find no drag under way.
    const DragRecord d = *drag_;
    drag_.reset();
    if (!d.started) {
        bool stop = false;
        if (d.multi_click) {
            // Narrows a multiple selection to the pressed row, the step that the press had put
            // off.
            focus_row(d.row);
            stop = true;
        }
        if (d.memo) {
            const QString row = d.row;
            // The row id is copied because the drag record is gone when the timer fires. With this
            // object as context, the call is dropped if the object is destroyed first.
            QTimer::singleShot(MEMO_CLICK_DELAY_MS, this, [this, row] {
                run("_edit_memo", [&] {
                    if (links_.actions.edit_memo) links_.actions.edit_memo(row);
                });
            });
        }
        return stop;
    }
    close_label(drag_label_);
    links_.view->viewport()->unsetCursor();
    _drag_paint(std::nullopt);
    // Worked out anew from the release point, since the last motion event may have been elsewhere.
    // A release away from the targets ends the drag without changing a group.
    const auto target = _drop_target_at(e->globalPosition().toPoint());
    if (!target || !links_.groups) return true;
    // A drag can end with nothing selected; the row it began on is then the one dropped.
    if (links_.view->selected_ids().isEmpty()) focus_row(d.row);
    QStringList ids;
    for (const QString& id : links_.view->selected_ids())
        if (auto valid = valid_auction_id(id)) ids << *valid;
    links_.groups->drop_rows(*target, ids);  // "" asks for a new group's name
    return true;
}

void TableInteraction::_drag_cancel() {
    // Cursor and tab colours change only once a drag has started, so only then are they put back.
    // Handlers call this without checking whether a drag exists.
    const bool started = drag_ && drag_->started;
    drag_.reset();
    close_label(drag_label_);
    if (started) {
        links_.view->viewport()->unsetCursor();
        _drag_paint(std::nullopt);
    }
}

// --- Keys, menu, clipboard ------------------------------------------------------------------

QString TableInteraction::_col_at(QMouseEvent* e) const {
    return links_.view->column_at_x(e->position().toPoint().x());
}

bool TableInteraction::open_selected(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (_col_at(e) == key(col::MEMO)) {
        QString id = links_.view->id_at_y(pos.y());
        // On the memo column the row under the pointer counts, then the first selected row. If
        // there is neither, the editor is called with an empty id.
        if (id.isEmpty()) {
            const QStringList sel = links_.view->selected_ids();
            if (!sel.isEmpty()) id = sel.first();
        }
        if (links_.actions.edit_memo) links_.actions.edit_memo(id);
        return true;
    }
    const QStringList sel = links_.view->selected_ids();
    if (sel.isEmpty()) return true;
    // Of several selected rows only the first is opened, and only when its id passes the
    // validator, because the id becomes part of the address.
    if (auto aid = valid_auction_id(sel.first()); aid && links_.actions.open_in_chrome)
        links_.actions.open_in_chrome(endpoints().item_url(*aid));
    return true;
}

bool TableInteraction::_copy_selected_urls() {
    QStringList urls;
    for (const QString& id : links_.view->selected_ids())
        if (auto aid = valid_auction_id(id)) urls << endpoints().item_url(*aid);
    // Without a single valid id the clipboard keeps what it had. Invalid ids in a mixed selection
    // are left out, and the count in the status line covers only the copied addresses.
    if (urls.isEmpty()) return true;
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return true;
    try {
        cb->setText(urls.join(QLatin1Char('\n')));
    } catch (...) {
        quiet(QStringLiteral("_copy_selected_urls"), error_from_current());
        return true;
    }
    links_.win.set_status(urls.size() == 1 ? u8(interaction_text::COPIED_ONE)
                                           : u8(interaction_text::COPIED_MANY).arg(urls.size()));
    return true;
}

bool TableInteraction::_on_tree_return() {
    // In the won view the key is taken but opens no reservation.
    if (view_name() == u8(VIEW_WON)) return true;
    if (links_.actions.reserve_selected) links_.actions.reserve_selected();
    return true;
}

QMenu* TableInteraction::build_row_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    auto add = [this, menu](const char* text, std::function<void()> fn) {
        // Each entry runs inside run(), so an action that throws is reported and does not break
        // the menu's event handling. An entry whose action was not supplied is still shown and
        // does nothing.
        connect(menu->addAction(u8(text)), &QAction::triggered, this, [this, fn = std::move(fn)] {
            run("row_menu", [&] {
                if (fn) fn();
            });
        });
    };
    const InteractionActions& a = links_.actions;
    add(interaction_text::MENU_RESERVE, a.reserve_dialog);
    add(interaction_text::MENU_UNRESERVE, a.del_snipe);
    menu->addSeparator();
    add(interaction_text::MENU_MEMO, [this] {
        if (links_.actions.edit_memo) links_.actions.edit_memo(QString());
    });
    if (links_.groups) {
        QMenu* sub = menu->addMenu(u8(interaction_text::MENU_GROUP));
        // Filled anew each time it opens: the groups may have changed since the menu was built.
        connect(sub, &QMenu::aboutToShow, this, [this, sub] {
            sub->clear();
            if (links_.groups) links_.groups->_fill_group_menu(sub);
        });
    }
    menu->addSeparator();
    add(interaction_text::MENU_UNWATCH, a.bulk_unwatch);
    return menu;
}

bool TableInteraction::_popup_menu(QMouseEvent* e) {
    // The menu takes over the mouse, so the release that would end a drag may not arrive here.
    _drag_cancel();
    links_.watch.note_interaction();
    QMenu* menu = build_row_menu(links_.view);
    // popup() returns while the menu is still open, so the menu has to live on the heap and delete
    // itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPosition().toPoint());
    return true;
}

// --- Keyboard back from the browser pane --------------------------------------------------------

void TableInteraction::_focus_tree() {
    links_.view->setFocus(Qt::OtherFocusReason);
    _reclaim_kbd_focus();
}

void TableInteraction::_reclaim_kbd_focus() {
    // Without a reclaim function the focus set by the caller is all that happens.
    if (!reclaim_) return;
    // Never take the keyboard from another application, nor from a dialog of ours. Whether the
    // pane holds it is the reclaim's own question: the toolkit still reports its container
    // focused while the keys go to the pane.
    if (QApplication::activeWindow() != links_.view->window()) return;
    run("_reclaim_kbd_focus", reclaim_);
    // The focus is set again after the reclaim, so that the toolkit's own focus also ends on the
    // table.
    links_.view->setFocus(Qt::OtherFocusReason);
}

// --- Hover texts ------------------------------------------------------------------------------

std::optional<std::pair<QString, QString>> TableInteraction::_tip_col_text(int x, int y) const {
    const QString id = links_.view->id_at_y(y);
    if (id.isEmpty()) return std::nullopt;
    const QString col = links_.view->column_at_x(x);
    QString text;
    if (col == key(col::MEMO))
        text = memo_of(id).trimmed();
    else if (col == key(col::TITLE))
        text = links_.view->grid()->value(id, col).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return std::make_pair(id, text);
}

void TableInteraction::_on_title_hover(const QPoint& pos, const QPoint& global) {
    const auto tip = _tip_col_text(pos.x(), pos.y());
    if (!tip) {
        _hide_title_tip();
        return;
    }
    // A column 200 px wide leaves 188 px of room: a one-line text of 180 px gets no hover text,
    // one of 190 does. A text with a line break gets one whatever its width.
    const int room = links_.view->column_width(links_.view->column_at_x(pos.x())) - TIP_FIT_MARGIN;
    if (!tip->second.contains(QLatin1Char('\n')) && tip_metrics_.horizontalAdvance(tip->second) <= room) {
        _hide_title_tip();
        return;
    }
    if (title_tip_ && title_tip_row_ == tip->first) return;
    _hide_title_tip();
    title_tip_ = tip_label(links_.view->window(), tip->second, TITLE_TIP_POINT_SIZE, TITLE_TIP_WRAP);
    title_tip_->move(global + TITLE_TIP_OFFSET);
    title_tip_->show();
    title_tip_row_ = tip->first;
}

void TableInteraction::_hide_title_tip() {
    close_label(title_tip_);
    title_tip_row_.clear();
}

QWidget* TableInteraction::_attach_tip(QWidget* widget, const QString& text) {
    if (!widget || text.isEmpty()) return widget;
    // The text moves from the toolkit's tip into a property, which is also how eventFilter()
    // recognises the widget. Attaching again replaces the text, and Qt does not install the same
    // filter twice.
    widget->setProperty(TIP_PROPERTY, text);
    widget->setToolTip(QString());
    widget->installEventFilter(this);
    return widget;
}

int TableInteraction::_attach_button_tips(QWidget* root) {
    if (!root) return 0;
    int n = 0;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        // An attached button has an empty toolkit tip, so a second pass over the same window skips
        // it. The result counts only the buttons attached by this call.
        if (b->toolTip().isEmpty()) continue;
        _attach_tip(b, b->toolTip());
        ++n;
    }
    return n;
}

void TableInteraction::_show_btip() {
    if (!btip_owner_) return;
    // Read when the delay has run out, so a text that changed in the meantime is shown in its new
    // form.
    const QString text = btip_owner_->property(TIP_PROPERTY).toString();
    close_label(btip_);
    if (text.isEmpty()) return;
    btip_ = tip_label(btip_owner_->window(), text, BUTTON_TIP_POINT_SIZE, BUTTON_TIP_WRAP);
    btip_->move(btip_at_ + BUTTON_TIP_OFFSET);
    btip_->show();
}

// Stops only a text that is still waiting. One already on screen is closed by _hide_btip() or
// replaced by _show_btip().
void TableInteraction::_cancel_btip() {
    btip_timer_.stop();
}

void TableInteraction::_hide_btip() {
    _cancel_btip();
    close_label(btip_);
}

}  // namespace tamarisk
