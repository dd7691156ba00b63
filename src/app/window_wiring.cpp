/*
 * Builds the parts the user works with in the window and ties them together with callbacks. The
 * constructor goes from the table outward: guide, reservation, memos and deletion are given the
 * table, its view or its selection, and the interaction comes last because its actions call the
 * others. Deletion reaches the window back through this object, which passes its questions to the
 * prompts and its refreshes to the table. Many callbacks hold plain pointers to sibling parts, so
 * the order of building and the order in the destructor belong together and must be changed
 * together.
 */
#include "app/window_wiring.h"

#include <QLineEdit>
#include <QPushButton>

#include "core/bid_log.h"
#include "core/workers.h"
#include "pane_host/pane_host.h"
#include "site/market_ext.h"
#include "ui/first_guide.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/mascot.h"
#include "ui/memo_editor.h"
#include "ui/prompts.h"
#include "ui/reserve_dialog.h"
#include "ui/reserve_ui.h"
#include "ui/shortcut_sheet.h"
#include "ui/table_interaction.h"
#include "ui/watch_table.h"

namespace tamarisk {

WindowWiring::WindowWiring(WindowWiringLinks l) : win_(&l.ctx.win), prompts_(l.prompts) {
    MainWindow& win = l.ctx.win;
    PaneHost& host = l.host;
    SnipeWiring& snipes = l.snipes;
    // Loaded before the table is built, because the table asks for memo texts through a callback.
    memos_.load();

    table_ = std::make_unique<WatchTable>(
        win,
        TableLinks{l.watch, l.watch_snipes, &snipes.settle().groups,
                   [this](const QString& aid) { return memos_.text(aid); },
                   [&host](const QString& aid) { host.launcher()._on_select(aid); },
                   [&host] { host.commands()._reload_web(); }, [&host] { return host.web_mode(); }, l.preview,
                   market_extension()},
        l.ctx.ui, l.ctx.save_ui);
    // The view is borrowed from the table, and the callbacks below that capture it are valid only
    // while table_ lives.
    GridView* view = table_->view();

    // The mascot, the panel over an empty list with the first-use guide, the shortcut sheet.
    mascot_ = std::make_unique<Mascot>(win.mascot());
    // The cheer is stored in SnipeWiring, which ProgramServices destroys after this object, so it
    // must notice that the mascot is gone.
    snipes.set_cheer([m = QPointer<Mascot>(mascot_.get())] {
        if (m) m->_mog_cheer();
    });
    WatchModel& watch = l.watch;
    WatchSnipes& records = l.watch_snipes;
    guide_ = std::make_unique<FirstGuide>(GuideLinks{
        win, l.ctx.ui, l.ctx.save_ui, l.preview, [&watch] { return watch.logged_in(); },
        [&watch] { return !watch.rows().empty(); }, [&records] { return !records.records().empty(); },
        [view] { return view->grid()->rowCount() > 0; }, [&watch] { return watch.view_name(); },
        [w = &win] { return w->filter_edit()->text(); }});
    // Both hooks hold the guide as a plain pointer, so the guide has to outlive the table.
    table_->set_on_empty([g = guide_.get()](const std::optional<QString>& msg) { g->_update_empty(msg); });
    table_->set_on_guide([g = guide_.get()] { g->_guide_refresh(); });
    help_ = std::make_unique<ShortcutHelp>(&win, [](const QString& line) { bid_log().log(line); });

    // The selection in the order the dialogs read it: the row with the focus last.
    auto selection = [view] {
        // With A, B, C selected and the focus on A the result is B, C, A. A focus outside the
        // selection adds nothing, so a row that is not selected never gets into a dialog this way.
        QStringList s = view->selected_ids();
        const QString f = view->focus_id();
        if (s.contains(f)) {
            s.removeAll(f);
            s << f;
        }
        return s;
    };
    auto status = [w = &win](const QString& t) { w->set_status(t); };

    reserve_ = std::make_unique<ReserveUi>(ReserveUiLinks{
        &win, win.reserve_page_button(), [w = &win] { return w->address_field()->text(); }, selection,
        snipes.settle().reservation, snipes.settle().groups, l.ctx.ui, l.ctx.save_ui, l.prompts,
        [&snipes](const QString& aid) { return snipes.watch_row(aid); }, status, [&snipes] { snipes.ring_bell(); },
        [&snipes] { snipes._mog_cheer(); }, l.preview, {}});
    // The reservation part is the connection's context object, so Qt drops the connection when it
    // is destroyed and a late click cannot reach it.
    QObject::connect(win.url_reserve_button(), &QPushButton::clicked, reserve_.get(),
                     [r = reserve_.get()] { run_callback([r] { r->_add_snipe_from_url(); }); });
    // The table outlives reserve_ in the destructor, hence the guarded pointer for a build that
    // comes in between.
    table_->set_on_build([r = QPointer<ReserveUi>(reserve_.get())] {
        if (r) r->_refresh_page_btn();
    });

    memo_ui_ = std::make_unique<MemoUi>(MemoLinks{
        &win, memos_, l.prompts, [view] { return view->selected_ids(); },
        [&snipes](const QString& aid) {
            // The title comes from the watch row first, then from the engine's store, which covers
            // a snipe whose row is absent or has no title. With neither, the title is empty.
            auto r = snipes.watch_row(aid);
            if (r && !r->title.isEmpty()) return r->title;
            const Snipe* s = snipes.engine().store().find(aid);
            return s ? s->title() : QString();
        },
        status, [t = table_.get()] { t->rebuild(); }});

    // Takes *this as its view, and the view methods use table_ unchecked, so the table has to be
    // built before this.
    deletion_ = std::make_unique<Deletion>(
        DeletionConfig{l.preview},
        DeletionLinks{l.watch, l.watch_snipes, host, l.scout, *this,
                      [&snipes](const QString& aid) { snipes.engine()._stop_snipe_runtime(aid); },
                      [&host] { return host.commands()._fire_near(); }, nullptr});

    // The actions capture this or a part built above and look nothing up until the user acts. They
    // are filled in before the interaction is built from them.
    InteractionActions a;
    a.reserve_selected = [this] { reserve_->_snipe_selected_btn(); };
    a.reserve_dialog = [this] { reserve_->_add_snipe_dialog(); };
    a.edit_memo = [this](const QString& aid) { memo_ui_->_edit_memo(aid); };
    a.bulk_unwatch = [this] { deletion_->_bulk_unwatch(); };
    a.del_snipe = [this] { deletion_->_del_snipe(); };
    a.page_prev = [&w = l.watch] { w._page_prev(); };
    a.page_next = [&w = l.watch] { w._page_next(); };
    a.f5 = [&w = l.watch] { w._on_f5(); };
    a.scroll_web = [&host](int by) { host.commands()._scroll_web(by); };
    a.open_in_chrome = [this](const QString& url) { browser_.open_in_chrome({url}); };
    a.load_images = [t = table_.get()] { t->load_images(); };
    a.log = [](const QString& line) { bid_log().log(line); };
    a.show_shortcuts = [this] { help_->_show_shortcuts_help(); };
    // Without a price extension ext_value and ext_warm stay empty, so whoever calls them has to
    // test them first.
    if (MarketPriceExtension* ext = table_->ext()) {
        a.ext_value = [ext](const QString& title) { return ext->sort_value(title); };
        a.ext_warm = [t = table_.get()](const QStringList& titles) { t->_ext_warm(titles); };
    }
    interaction_ = std::make_unique<TableInteraction>(InteractionLinks{view, l.watch, win, table_->group_bar(),
                                                                       [this](const QString& aid) { return memos_.text(aid); },
                                                                       a, [t = table_.get()] { t->rebuild(); }});
    // The table and the interaction need each other: the interaction is built from the table's
    // view, and these two hooks then lead back from the table. The filter gets the row list by
    // reference.
    table_->set_text_filter([i = interaction_.get()](Json& rows) { i->_apply_filter(rows); });
    table_->set_select_by_index([i = interaction_.get()](int idx) { i->_select_by_index(idx); });
    interaction_->set_reclaim(l.reclaim);
    // The window's buttons show their hover texts the list's way, not the toolkit's.
    interaction_->_attach_button_tips(&win);
}

WindowWiring::~WindowWiring() {
    // The interaction and the deletion hook into the table and the model: they go first.
    if (table_) {
        // These hooks lead to the interaction and the reservation, which go before the table, so
        // they are emptied while the table can still be told.
        table_->set_select_by_index(nullptr);
        table_->set_on_build(nullptr);
    }
    deletion_.reset();
    interaction_.reset();
    memo_ui_.reset();
    reserve_.reset();
    // The table goes after the parts that use its view and before the guide, which its hooks call
    // through a plain pointer.
    table_.reset();
    help_.reset();
    guide_.reset();
    mascot_.reset();
}

// Here and in the methods below table_ is not checked: it is set before deletion_ is built and
// reset after deletion_ is gone, so it exists whenever Deletion calls.
QStringList WindowWiring::selected_ids() {
    return table_->selected_ids();
}

int WindowWiring::table_index(const QString& aid) {
    return table_->model()->row_of(aid);
}

void WindowWiring::select_index(int idx) {
    table_->select_index(idx);
}

bool WindowWiring::confirm(const QString& title, const QString& text) {
    // win_ becomes null when the window is destroyed, so the prompt never gets a dangling parent.
    return prompts_.confirm(win_, title, text);
}

void WindowWiring::info(const QString& title, const QString& text) {
    prompts_.info(win_, title, text);
}

void WindowWiring::set_status(const QString& text) {
    table_->set_status(text);
}

void WindowWiring::refresh_snipe_status() {
    table_->refresh_snipe_status();
}

void WindowWiring::update_tab_counts() {
    table_->update_tab_counts();
}

void WindowWiring::refresh_group_bar() {
    // Checked because a table may come without a group bar.
    if (table_->group_bar()) table_->group_bar()->_refresh_group_bar();
}

}  // namespace tamarisk
