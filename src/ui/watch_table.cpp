/*
 * Turns the watch model's shown page into grid rows and passes the user's actions back to that
 * model. rebuild asks the model for a refresh; apply_filter_and_group, installed as the model's
 * filter hook, narrows the rows, and refresh_table computes values, styles and tags for the page
 * and replaces the grid's rows. Between builds the once-a-second passes rewrite single cells in
 * place, and an item found newly ended brings a rebuild in the live views. page_rows_ and pixmaps_
 * follow the last built page, while pointers to snipe records are looked up afresh for each pass.
 * The constructor does the wiring; start() then sets the timers going.
 */
#include "ui/watch_table.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/workers.h"
#include "snipe/snipe_states.h"
#include "snipe/snipe_view.h"
#include "ui/detail_preview.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/notice_window.h"
#include "ui/window_state.h"
#include "watch/watch_model.h"
#include "watch/watch_rows.h"

namespace tamarisk {

namespace {

const char* const COPIED_URL = "🔗 URLをコピーしました";
constexpr int IMAGES_DEBOUNCE_MS = 400;

// The views in the order of their buttons.
const char* const VIEWS[] = {VIEW_ALL, VIEW_RESERVED, VIEW_WON, VIEW_ENDED};
// The button texts without counts.
const char* const VIEW_TEXTS[] = {"すべて", "⏱ 予約済み", "🎉 落札", "🏁 落札できず"};

// Both once-a-second cell refreshes return early for these two views.
bool is_result_view(const QString& v) {
    return v == u(VIEW_WON) || v == u(VIEW_ENDED);
}

// In these views a newly ended item causes a rebuild, and a chosen group also brings in its
// unwatched reservations.
bool is_live_view(const QString& v) {
    return v == u(VIEW_ALL) || v == u(VIEW_RESERVED);
}

// Runs fn and reports an exception under the tag instead of passing it on, so that a failure in a
// timer slot does not travel up into Qt's event loop. What fn did before the throw stays done; the
// rest of it is skipped.
template <typename Fn>
void guarded(const char* tag, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        quiet(QString::fromLatin1(tag), e);
    } catch (...) {
        quiet(QString::fromLatin1(tag), QStringLiteral("unknown error"));
    }
}

}  // namespace

// The table's columns as the column memory drives them.
class TableColumnHost : public ColumnHost {
public:
    TableColumnHost(GridView& view, MainWindow& win, const QHash<QString, QString>& headings)
        : view_(view), win_(win), headings_(headings) {}
    QStringList column_keys() const override { return view_.grid()->keys(); }
    QString column_heading(const QString& key) const override { return headings_.value(key, key); }
    int column_width(const QString& key) const override { return view_.column_width(key); }
    void set_column_width(const QString& key, int width) override { view_.set_column_width(key, width); }
    int table_width() const override { return view_.viewport()->width(); }
    void set_row_height(int px) override { view_.set_row_height(px); }
    void set_status(const QString& text) override { win_.set_status(text); }

private:
    GridView& view_;
    MainWindow& win_;
    // Held by reference: the map is WatchTable's base_headings_, which is declared ahead of the
    // host there and so is destroyed after it.
    const QHash<QString, QString>& headings_;
};

// The order of the steps matters: the model needs its columns and tag styles before the view is
// built on it, the column host needs the view, and the column memory works through the host. The
// filter hook and the signal connections capture this, so the destructor has to undo what Qt does
// not disconnect by itself.
WatchTable::WatchTable(MainWindow& win, TableLinks links, Json& ui, std::function<void()> save_ui,
                       QObject* parent)
    : QObject(parent), win_(win), links_(std::move(links)), ui_(ui), save_ui_(std::move(save_ui)) {
    // The extension's column exists only while an extension is installed and available.
    const QList<TableColumn> columns = table_columns(links_.ext.get());
    QStringList keys;
    QList<QPair<QString, int>> defaults;
    for (const TableColumn& c : columns) {
        keys << c.key;
        defaults.append({c.key, c.width});
        base_headings_.insert(c.key, c.heading);
        // ext_ follows the column and not links_.ext, so the builds ask the extension for values
        // exactly when there is a column to show them.
        if (c.key == QLatin1String(col::EXT)) ext_ = links_.ext;
    }
    model_ = new GridModel(keys, this);
    for (const TableColumn& c : columns) {
        model_->set_anchor(c.key, c.anchor);
        model_->set_heading(c.key, c.heading);
    }
    for (const char* t :
         {tag::PLAIN, tag::TODAY, tag::TOMORROW, tag::DAY_AFTER, tag::OVER_BUDGET, tag::BOLD_SNIPED})
        model_->tag_configure(QString::fromLatin1(t), tag_style(QString::fromLatin1(t)));

    view_ = new GridView(model_, win.list_area());
    win.table_slot()->addWidget(view_);
    view_->set_min_width(QString::fromLatin1(col::IMAGE), IMAGE_COLUMN_WIDTH);
    // The title takes whatever width is left; its own edge is not dragged.
    view_->set_fixed(QString::fromLatin1(col::TITLE));

    auto save = [this] {
        if (!links_.preview && save_ui_) save_ui_();
    };
    // A column change stores the whole window state, as closing the window does.
    auto save_window = [this] {
        // save_state fills the map before save_ui_ is called, so what gets written holds the
        // current geometry, columns and divider.
        if (links_.preview || !save_ui_) return;
        save_state(ui_);
        save_ui_();
    };
    column_host_ = std::make_unique<TableColumnHost>(*view_, win, base_headings_);
    columns_ = std::make_unique<ColumnMemory>(*column_host_, ui_, save_window);
    columns_->restore_widths(defaults);
    columns_->build_menu(win.columns_button()->menu());
    sash_ = std::make_unique<SashMemory>(win.splitter(), ui_, save);
    connect(view_, &GridView::column_resized, this,
            [this](const QString& key) { columns_->col_resized(key); });
    connect(view_, &GridView::viewport_resized, this, [this] { columns_->schedule_fit(); });
    // Handle 1 is the divider between the first two panes; QSplitter keeps handle 0 hidden.
    // eventFilter below waits for its mouse release.
    win.splitter()->handle(1)->installEventFilter(this);

    if (links_.groups) {
        group_bar_ = new GroupBar(*links_.groups, *this, &win);
        win.group_slot()->addWidget(group_bar_);
    }

    // The views and the pager.
    for (int i = 0; i < win.view_buttons().size() && i < 4; ++i) {
        // A button's position picks its view, so the window must list its buttons in the order of
        // VIEWS. The bound of 4 is the length of that array.
        const QString view = u(VIEWS[i]);
        connect(win.view_buttons()[i], &QPushButton::clicked, this, [this, view] { _set_view(view); });
    }
    connect(win.prev_button(), &QPushButton::clicked, this, [this] { links_.watch._page_prev(); });
    connect(win.next_button(), &QPushButton::clicked, this, [this] { links_.watch._page_next(); });
    connect(win.refresh_button(), &QPushButton::clicked, this, [this] { links_.watch._reload_watchlist(); });
    connect(win.copy_button(), &QPushButton::clicked, this, [this] { _copy_url(); });
    connect(win.reload_button(), &QPushButton::clicked, this, [this] {
        if (links_.reload_pane) links_.reload_pane();
    });

    view_->bind(QStringLiteral("select"), [this](QInputEvent*) {
        on_selection();
        return false;
    });
    connect(view_, &GridView::scrolled, this, [this] { _images_on_scroll(); });
    connect(&links_.watch, &WatchModel::thumb_ready, this, [this](const QString& id) {
        if (model_->row_of(id) < 0) return;
        // pixmap_for prefers its cached picture, so the old one is dropped first; otherwise a
        // newly read thumbnail would not show.
        pixmaps_.remove(id);
        model_->set_image(id, pixmap_for(id));
    });
    // The lambda captures this and stays in the model until the destructor clears it.
    links_.watch.hooks().filter = [this](Json& rows) { apply_filter_and_group(rows); };

    blink_timer_.setInterval(BLINK_MS);
    connect(&blink_timer_, &QTimer::timeout, this,
            [this] { guarded("_blink_over_budget", [this] { _blink_over_budget(); }); });
    // Starting a running timer restarts it, so together with the single shot the load comes once,
    // after scrolling pauses: scrolls at 0, 100 and 300 ms give one load at 700 ms.
    images_timer_.setSingleShot(true);
    images_timer_.setInterval(IMAGES_DEBOUNCE_MS);
    connect(&images_timer_, &QTimer::timeout, this, [this] { load_images(); });

    // A view already chosen in the model is kept. The default has to be set before the tab style,
    // which accents the button whose view equals the model's name.
    if (links_.watch.view_name().isEmpty()) links_.watch.set_view_name(u(VIEW_ALL));
    _update_tab_style();
}

WatchTable::~WatchTable() {
    // The model can outlive this table; a hook left in place would then call into a destroyed
    // object.
    links_.watch.hooks().filter = nullptr;
    // The bar reads the group book, which may go before the window does (a window closed with
    // deleteLater): its pending redraws must not outlive this table.
    delete group_bar_.data();
}

void WatchTable::start() {
    // Without a web_mode callback no preview is built here; the callback has to exist and answer
    // false.
    if (links_.web_mode && !links_.web_mode()) _ensure_preview_pane();
    blink_timer_.start();
    columns_->schedule_fit(TITLE_FIT_FIRST_MS);
    sash_->start();
    if (group_bar_)
        QTimer::singleShot(GROUP_BAR_FIRST_MS, group_bar_, [gb = group_bar_] { gb->_refresh_group_bar(); });
}

double WatchTable::now() const {
    return now_ ? now_() : now_synced_e();
}

// The pointers lead into the snipe records, so an index is built for one pass and dropped with it
// instead of being kept as a member. If an id occurs twice, the later record wins.
QHash<QString, const Snipe*> WatchTable::snipe_index() const {
    QHash<QString, const Snipe*> by;
    for (const Snipe& s : links_.snipes.records()) by.insert(s.id(), &s);
    return by;
}

// The model's row comes first because it is the newer one; the page copy serves ids without a
// watch row, such as a reservation that is not watched. The pointer is for immediate use: the next
// build clears page_rows_.
const Json* WatchTable::current_row(const QString& id) const {
    if (const Json* r = links_.watch.row(id)) return r;
    auto it = page_rows_.constFind(id);
    return it == page_rows_.constEnd() ? nullptr : &*it;
}

// The result points at the caller's row and at a snipe record, so it must not outlive either.
// Without groups, group bar or memo callback the matching fields stay empty.
RowInput WatchTable::input_for(const QString& id, const Json& row,
                               const QHash<QString, const Snipe*>& by) const {
    RowInput in;
    in.row = &row;
    in.snipe = by.value(id, nullptr);
    if (links_.groups) in.group = links_.groups->_group_of(id);
    in.active_group = group_bar_ ? group_bar_->group_view() : QString();
    in.memo = links_.memo ? links_.memo(id) : QString();
    return in;
}

// Returns the cached picture or converts the model's image and caches it. A missing image gives a
// null pixmap that is not cached, so a later call looks again once the thumbnail has arrived.
QPixmap WatchTable::pixmap_for(const QString& id) {
    auto it = pixmaps_.constFind(id);
    if (it != pixmaps_.constEnd()) return *it;
    const QImage img = links_.watch.thumbs().value(id);
    if (img.isNull()) return {};
    // Pictures are shrunk but not enlarged. One that is 2 × THUMB wide and THUMB high becomes
    // THUMB by THUMB / 2, since the aspect ratio is kept.
    QImage fitted = img;
    if (img.width() > THUMB || img.height() > THUMB)
        fitted = img.scaled(THUMB, THUMB, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pm = QPixmap::fromImage(fitted);
    pixmaps_.insert(id, pm);
    return pm;
}

// Changes the model's rows in place. The text filter runs first, and its result stands as it is
// when no group tab is chosen or there is no group book. With a group, the matching rows are
// collected in a new array that replaces the old one at the end.
void WatchTable::apply_filter_and_group(Json& rows) {
    if (text_filter_) text_filter_(rows);
    const QString group = group_bar_ ? group_bar_->group_view() : QString();
    if (group.isEmpty() || !links_.groups) return;
    Json kept = Json::array();
    // Remembers what has been kept, so an item both watched and reserved appears once: watched a
    // and b with reservations b and c give a, b, c.
    QSet<QString> ids;
    for (Json& r : rows) {
        const QString id = jstr(r, "id");
        if (links_.groups->_group_of(id) == group) {
            ids.insert(id);
            // Moving empties the element inside rows, which is acceptable because the whole array
            // is replaced below.
            kept.push_back(std::move(r));
        }
    }
    if (is_live_view(links_.watch.view_name())) {
        // Reservations of the group show with it even when they are not watched.
        Json reserved = links_.watch._display_rows(u(VIEW_RESERVED));
        for (Json& r : reserved) {
            const QString id = jstr(r, "id");
            if (!ids.contains(id) && links_.groups->_group_of(id) == group) {
                ids.insert(id);
                kept.push_back(std::move(r));
            }
        }
        // The reservations were appended behind the watched rows, so the merged list needs sorting
        // again, with the model's own order when it has a sort hook.
        if (links_.watch.hooks().sort)
            links_.watch.hooks().sort(kept);
        else
            sort_by_end(kept);
    }
    rows = std::move(kept);
}

// --- Building -----------------------------------------------------------------------------------

void WatchTable::rebuild() {
    // Goes by way of the model, whereas refresh_table below draws the page the model already
    // holds.
    links_.watch.refresh_table();
}

// Draws the model's current page in three separately guarded parts: a failing build callback does
// not stop the build, and after a failed build the empty message is still updated from the rows
// the grid then has.
void WatchTable::refresh_table() {
    if (on_build_) guarded("_refresh_page_btn", [this] { on_build_(); });
    guarded("refresh_table", [this] {
        const QString view = links_.watch.view_name();
        // One time and one snipe index serve the whole build, so the rows are judged at the same
        // moment.
        const double t = now();
        const auto by = snipe_index();
        const Json& page = links_.watch.page_rows();
        const HeadingMode mode = heading_mode(view);
        // Headings are set again when the mode changes. headings_set_ forces the first run,
        // because heading_mode_ starts as Normal and a first build in that mode would otherwise
        // look already done.
        if (!headings_set_ || mode != heading_mode_) {
            heading_mode_ = mode;
            headings_set_ = true;
            apply_headings();
        }
        page_rows_.clear();
        std::vector<GridRow> rows;
        rows.reserve(page.size());
        QStringList ext_missing;
        for (const Json& r : page) {
            const QString id = jstr(r, "id");
            // Selection, images and later cell updates find a row by its id, so one without an id
            // is left out.
            if (id.isEmpty()) continue;
            page_rows_.insert(id, r);
            GridRow g;
            g.id = id;
            // A row that throws is still added below with the fields filled so far, so one bad
            // item costs its own cells and not the table.
            try {
                RowInput in = input_for(id, r, by);
                if (ext_) {
                    const QString title = jstr(r, "title");
                    const auto text = ext_->cached_text(title);
                    // No value means the extension has nothing cached for the title: the cell
                    // stays blank in this build and the title is collected for _ext_warm.
                    if (!text) ext_missing << title;
                    in.ext = text.value_or(QString());
                }
                g.values = row_values(view, in, t, countdowns_);
                g.cell = row_styles(view, in, t);
                g.tags = row_tags(view, r, in.snipe, t);
                g.image = pixmap_for(id);
            } catch (...) {
                quiet("refresh_table:row", error_from_current());
            }
            rows.push_back(std::move(g));
        }
        model_->set_rows(std::move(rows));
        // Converted pictures are kept for the shown page only; the model keeps the images.
        for (auto it = pixmaps_.begin(); it != pixmaps_.end();)
            it = page_rows_.contains(it.key()) ? std::next(it) : pixmaps_.erase(it);
        update_tab_counts();
        // A shown title without a value: the extension computes it with every held row's.
        if (!ext_missing.isEmpty()) {
            for (const Json& r : links_.watch.rows()) ext_missing << jstr(r, "title");
            _ext_warm(ext_missing);
        }
    });
    if (on_empty_) {
        guarded("_update_empty", [this] {
            if (model_->rowCount() == 0)
                on_empty_(empty_message(links_.watch.view_name(), win_.filter_edit()->text(),
                                        int(links_.watch.rows().size())));
            else
                on_empty_(std::nullopt);
        });
    }
}

void WatchTable::refresh_guide() {
    if (on_guide_) guarded("_guide_refresh", [this] { on_guide_(); });
}

void WatchTable::apply_headings() {
    for (const QString& key : model_->keys()) {
        // The result views rename only the program's own columns.
        model_->set_heading(key,
                            column_spec(key) ? heading_for(key, heading_mode_) : base_headings_.value(key));
    }
}

// The worker computes the values, then posts back to the event loop, where the flag is cleared and
// a rebuild reads the cached texts. That rebuild may call here again; ext_asked_ ends the cycle
// for titles that still have no value. Titles that arrive during a run are turned away before they
// are marked as asked, so a later build can bring them again.
void WatchTable::_ext_warm(const QStringList& titles) {
    if (!ext_ || ext_warming_) return;
    QStringList todo;
    for (const QString& t : titles) {
        if (t.isEmpty() || ext_asked_.contains(t)) continue;
        ext_asked_.insert(t);
        todo << t;
    }
    if (todo.isEmpty()) return;
    ext_warming_ = true;
    // The worker's lambda shares ownership, so the extension lives until the run ends even if the
    // table is destroyed first.
    auto ext = ext_;
    QPointer<WatchTable> self(this);
    auto work = [ext, todo, self] {
        // Exceptions stop here so that the post below still happens; without it ext_warming_ would
        // stay true and block further runs.
        try {
            ext->warm(todo);
        } catch (const std::exception& e) {
            quiet(QStringLiteral("_ext_warm"), e);
        } catch (...) {
            quiet(QStringLiteral("_ext_warm"), error_from_current());
        }
        if (!self) return;
        post_to_loop(self.data(), [self] {
            // The table can be destroyed between the posting and this call, hence the second
            // check.
            if (!self) return;
            // Cleared before the rebuild, which may start the next run at once; the other way
            // round that run would be turned away.
            self->ext_warming_ = false;
            self->rebuild();
        });
    };
    if (links_.watch.hooks().worker)
        links_.watch.hooks().worker(std::move(work));
    else
        run_on_worker(std::move(work));
}

void WatchTable::show_pager(const Pager& p) {
    win_.page_label()->setText(p.label);
    win_.prev_button()->setText(p.prev_text);
    win_.next_button()->setText(p.next_text);
    win_.prev_button()->setEnabled(p.prev_enabled);
    win_.next_button()->setEnabled(p.next_enabled);
}

// The load comes after the rebuild because it takes its ids from the rows the grid then shows.
void WatchTable::_set_view(const QString& view) {
    links_.watch.set_view_name(view);
    _update_tab_style();
    rebuild();
    load_images();
}

void WatchTable::_update_tab_style() {
    const QString cur = links_.watch.view_name();
    for (int i = 0; i < win_.view_buttons().size() && i < 4; ++i)
        set_accent(win_.view_buttons()[i], cur == u(VIEWS[i]));
}

// Counts from the model's rows and the snipe records, not from the shown page. The order of n must
// match VIEW_TEXTS, as both are read with the button's index.
void WatchTable::update_tab_counts() {
    guarded("_update_tab_counts", [this] {
        const TabCounts c =
            tab_counts(links_.watch.rows(), links_.snipes.records(), now(), links_.watch.clock_offset());
        const int n[] = {c.all, c.reserved, c.won, c.ended};
        for (int i = 0; i < win_.view_buttons().size() && i < 4; ++i)
            win_.view_buttons()[i]->setText(tab_text(u(VIEW_TEXTS[i]), n[i]));
    });
}

// --- Once a second --------------------------------------------------------------------------

void WatchTable::refresh_snipe_status() {
    // Touches just the snipe column of the rows in sight. An id without a record gets an empty
    // text, which clears the cell after a reservation is removed.
    const QString view = links_.watch.view_name();
    if (is_result_view(view)) return;
    guarded("_refresh_snipe_status", [this, &view] {
        const auto by = snipe_index();
        for (const QString& id : view_->visible_ids()) {
            const Snipe* s = by.value(id, nullptr);
            const auto price = judging_price(links_.watch.row(id), s);
            model_->set_value(id, QString::fromLatin1(col::SNIPE), s ? _snipe_text(s, price) : QString());
            model_->set_cell_style(id, QString::fromLatin1(col::SNIPE), snipe_style(view, s, price));
        }
    });
}

// Computes the row with the same functions as a build but writes just the snipe cell, so the cell
// agrees with the next build. Unlike the once-a-second pass it also works in the result views and
// on rows scrolled out of sight.
void WatchTable::refresh_snipe_cell(const QString& aid) {
    if (model_->row_of(aid) < 0) return;
    const QString view = links_.watch.view_name();
    const auto by = snipe_index();
    const Json* row = current_row(aid);
    if (!row) return;
    const RowInput in = input_for(aid, *row, by);
    const auto values = row_values(view, in, now(), countdowns_);
    model_->set_value(aid, QString::fromLatin1(col::SNIPE), values.value(QString::fromLatin1(col::SNIPE)));
    const auto styles = row_styles(view, in, now());
    model_->set_cell_style(aid, QString::fromLatin1(col::SNIPE),
                           styles.value(QString::fromLatin1(col::SNIPE)));
}

// Does two jobs per grid row: it looks for newly ended items among the rows of the whole page,
// then rewrites time-dependent cells of those in sight. The end check therefore comes before the
// visibility test. touched_ counts value writes, three for a visible watched row and one for a
// visible open reservation without a watch row: 20 and 2 of them give 62.
void WatchTable::refresh_time_cells() {
    const QString view = links_.watch.view_name();
    touched_ = 0;
    if (is_result_view(view)) return;
    // Kept outside the guarded part, so an ending found before an exception still leads to the
    // rebuild.
    bool new_end = false;
    guarded("_refresh_time_cells", [&] {
        const double t = now();
        const auto by = snipe_index();
        const QStringList visible = view_->visible_ids();
        const QSet<QString> shown(visible.begin(), visible.end());
        const QString bids = QString::fromLatin1(col::BIDS), remain = QString::fromLatin1(col::REMAIN),
                      seller = QString::fromLatin1(col::SELLER);
        for (const QString& id : model_->ids()) {
            const Json* row = links_.watch.row(id);
            const Snipe* s = by.value(id, nullptr);
            if (row) {
                // Marking the id as ended makes this condition fail in later passes; otherwise
                // each second would bring another rebuild.
                if (!links_.watch.known_ended(id) &&
                    links_.watch._ended_merged(row, s ? &s->json() : nullptr)) {
                    links_.watch.add_known_ended(id);
                    new_end = true;
                }
                if (!shown.contains(id)) continue;
                const RowInput in = input_for(id, *row, by);
                const auto values = row_values(view, in, t, countdowns_);
                const auto styles = row_styles(view, in, t);
                for (const QString& key : {bids, remain, seller}) {
                    model_->set_value(id, key, values.value(key));
                    ++touched_;
                }
                model_->set_cell_style(id, remain, styles.value(remain));
                model_->set_cell_style(id, seller, styles.value(seller));
                model_->set_tags(id, row_tags(view, *row, s, t));
                continue;
            }
            // A reservation without a watch row.
            if (!s) continue;
            if (!links_.watch.known_ended(id) && links_.watch._ended_merged(nullptr, &s->json())) {
                links_.watch.add_known_ended(id);
                new_end = true;
            }
            if (!shown.contains(id) || is_terminal_status(s->status())) continue;
            // A minimal row with id and end time stands in for the missing watch row, so the same
            // remaining-time functions can be used.
            Json bare = Json::object();
            bare["id"] = id.toStdString();
            bare["end_iso"] = s->end_iso().toStdString();
            model_->set_value(id, remain, remain_cell(id, bare, t, countdowns_));
            model_->set_cell_style(id, remain, remain_style(bare, t));
            ++touched_;
        }
    });
    // The ended rows leave the running views.
    if (new_end && is_live_view(view)) rebuild();
}

void WatchTable::_update_war_panel() {
    guarded("_update_war_panel", [this] {
        const QString text = war_panel_text(links_.snipes.records(), now());
        // The text is compared first, so an unchanged summary does not touch the label each
        // second.
        if (win_.war_label()->text() != text) win_.war_label()->setText(text);
    });
}

void WatchTable::_autosave_sash() {
    sash_->autosave();
}

// Changes the shared over-budget tag instead of single rows, so one call recolours the rows that
// carry it. The search stops at the first such row, since one is enough to blink.
void WatchTable::_blink_over_budget() {
    if (links_.snipes.records().empty()) return;
    const auto by = snipe_index();
    bool any = false;
    for (const Json& r : links_.watch.rows()) {
        if (over_budget_diff(r, by.value(jstr(r, "id"), nullptr))) {
            any = true;
            break;
        }
    }
    if (!any) return;  // nothing is repainted while no row is over budget
    blink_on_ = !blink_on_;
    TagStyle s;
    s.background = QString::fromLatin1(blink_on_ ? BLINK_ON_BG : BLINK_OFF_BG);
    model_->tag_configure(QString::fromLatin1(tag::OVER_BUDGET), s);
}

// --- Thumbnails -----------------------------------------------------------------------------

void WatchTable::_images_on_scroll() {
    images_timer_.start();  // a drag of the scrollbar causes one load
}

void WatchTable::load_images() {
    if (links_.preview) return;
    guarded("_load_images", [this] {
        QStringList ids = view_->visible_ids();
        // When the view reports nothing in sight, the first rows of the page are taken instead.
        if (ids.isEmpty()) ids = model_->ids().mid(0, IMG_PER_PASS);
        QList<QPair<QString, QString>> todo;
        for (const QString& id : ids) {
            const Json* row = links_.watch.row(id);
            if (!row) continue;
            const QString url = jstr(*row, "img");
            // Rows without a picture address or with a thumbnail already held are passed over
            // before the limit is checked, so they use up none of the places in this pass.
            if (url.isEmpty() || links_.watch.thumbs().contains(id)) continue;
            todo.append({id, url});
            if (todo.size() >= IMG_PER_PASS) break;
        }
        links_.watch.begin_thumb_load();
        links_.watch.read_thumbs(todo);
    });
}

// --- Selection ------------------------------------------------------------------------------

void WatchTable::on_selection() {
    // Stands before the empty check, so clearing the selection counts as an interaction too.
    links_.watch.note_interaction();
    const QStringList sel = view_->selected_ids();
    if (sel.isEmpty()) return;
    // The focused row wins if it is selected, else the last selected one: with a, b, c selected,
    // focus on b gives b, and focus on an unselected d gives c.
    const QString last =
        view_->focus_id().isEmpty() || !sel.contains(view_->focus_id()) ? sel.back() : view_->focus_id();
    if (links_.on_select) links_.on_select(last);
    if (links_.web_mode && !links_.web_mode()) {
        // Only the row on which the selection rests is read.
        const int seq = ++preview_seq_;
        QTimer::singleShot(300, this, [this, seq, last] {
            if (seq != preview_seq_ || !view_->selected_ids().contains(last)) return;
            _ensure_preview_pane()->show_item(last);
        });
    }
}

DetailPreview* WatchTable::_ensure_preview_pane() {
    if (preview_) return preview_;
    // In place of the host frame's children (a pane that was given up leaves its container).
    QWidget* host = win_.pane_host();
    // Hiding the direct children is enough, as widgets inside them disappear along with their
    // parent.
    for (QWidget* child : host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->hide();
    preview_ = new DetailPreview(host);
    host->layout()->addWidget(preview_);
    preview_->show();
    return preview_;
}

// An id that is not in the grid leaves the present selection as it is and returns false.
bool WatchTable::select_row(const QString& aid) {
    if (model_->row_of(aid) < 0) return false;
    view_->selection_set({aid});
    view_->see(aid);
    return true;
}

void WatchTable::select_index(int idx) {
    if (select_by_index_) {
        select_by_index_(idx);
        return;
    }
    const int n = model_->size();
    // Must come before the clamp, whose upper bound would be -1 for an empty table. With 5 rows,
    // index 9 selects row 4 and -1 selects row 0.
    if (n == 0) return;
    const QString id = model_->id_at(std::clamp(idx, 0, n - 1));
    view_->selection_set({id});
    view_->see(id);
    view_->setFocus(Qt::OtherFocusReason);
}

// Takes the last selected id, without the preference for the focused row that on_selection has.
QString WatchTable::selected_id() {
    const QStringList sel = view_->selected_ids();
    return sel.isEmpty() ? QString() : sel.back();
}

bool WatchTable::is_selected(const QString& aid) {
    return view_->selected_ids().contains(aid);
}

QStringList WatchTable::selected_ids() {
    return view_->selected_ids();
}

// Ids no longer in the grid are dropped; if none remains, the current selection is left alone and
// not cleared.
void WatchTable::reselect(const QStringList& ids) {
    QStringList keep;
    for (const QString& id : ids)
        if (model_->row_of(id) >= 0) keep << id;
    if (!keep.isEmpty()) view_->selection_set(keep);
}

QSet<QString> WatchTable::watch_ids() {
    const QStringList ids = links_.watch.row_ids();
    return QSet<QString>(ids.begin(), ids.end());
}

// The name is unused because the filter hook reads the chosen group from the bar. The page is
// reset before the rebuild, as the new group may have fewer pages than the one just shown.
void WatchTable::group_view_changed(const QString&) {
    links_.watch.reset_page();
    rebuild();
    load_images();
}

// --- Window pieces ----------------------------------------------------------------------------

void WatchTable::set_status(const QString& text) {
    win_.set_status(text);
}

void WatchTable::set_busy(bool on) {
    // Qt stacks override cursors, so acting on changes alone keeps each set matched by one
    // restore: two calls with true and one with false bring the normal cursor back.
    if (on == busy_) return;
    busy_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void WatchTable::info_box(const QString& title, const QString& text) {
    show_notice(&win_, title, text);
}

void WatchTable::pane_url_changed(const QString& url) {
    win_.address_field()->setText(url);
}

// Copies what the address field shows, not the selected row's address. An empty field leaves the
// clipboard and the status text as they were.
void WatchTable::_copy_url() {
    const QString url = win_.address_field()->text();
    if (url.isEmpty()) return;
    if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(url);
    win_.set_status(u(COPIED_URL));
}

bool WatchTable::eventFilter(QObject* obj, QEvent* e) {
    // The divider's release is not always reported; the once-a-second autosave covers that.
    if (e->type() == QEvent::MouseButtonRelease && obj == win_.splitter()->handle(1)) sash_->on_release();
    // The base version returns false, so the divider still handles its own release after it was
    // noted here.
    return QObject::eventFilter(obj, e);
}

// Fills the map and stops there; writing it out is the caller's step, as the constructor's
// save_window does with save_ui_.
void WatchTable::save_state(Json& ui) const {
    ui["main_geom"] = to_json(win_.geometry_text());
    columns_->save_into(ui);
    sash_->save_into(ui);
}

}  // namespace tamarisk
