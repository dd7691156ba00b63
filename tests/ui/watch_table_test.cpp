// The main window's list over a real watch model with fake time, fake snipe records and a fake
// pane (offscreen): what a build shows, the tabs and the next-firing summary, the blinking
// over-budget rows, the once-a-second refresh of visible rows only, ended rows leaving the
// running view, thumbnails of the visible rows, and the groups' title prefix.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <stdexcept>
#include <utility>

#include "core/json_store.h"
#include "site/market_ext.h"
#include "snipe/groups.h"
#include "snipe/snipe_store.h"
#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/test_env.h"
#include "ui/detail_preview.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/ui_state.h"
#include "ui/watch_table.h"
#include "ui/window_state.h"
#include "watch/watch_model.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// The base of every end time in these tests. A fixed noon in Japan time keeps expected clock texts
// such as "12:59" independent of the day and the machine's zone.
const double NOW = jst("2025-08-04T12:00:00");

// The id is a number of fixed length after the letter, so aid(1) is "x1000000001" and ids sort in
// the order of n.
QString aid(int n) {
    return QStringLiteral("x%1").arg(1000000000 + n);
}
// The same id under a second name, for lambdas whose parameter is called aid and would hide the
// function above.
QString aid_of(int n) {
    return aid(n);
}

// Builds a scanned row whose end lies ends_in_s seconds after NOW; a negative value gives one that
// has already ended. The image address differs per row, so each thumbnail read can be counted.
Json row(int n, int64_t price, double ends_in_s) {
    return Json{{"id", aid(n).toStdString()},
                {"title", "品物 " + std::to_string(n)},
                {"price", price},
                {"bids", 3},
                {"img", "https://img.example/" + std::to_string(n) + ".jpg"},
                {"end_iso", iso(NOW + ends_in_s)}};
}

// Wires a real model, window and table to fakes and one fake clock. The order of the members
// matters: the model refers to the environment and the fakes, and the table to the model, the
// window and the UI map. Members are destroyed in reverse, so the table goes before everything it
// refers to.
struct Rig {
    Rig() : model(WatchConfig{false, env.data()}, WatchLinks{pane, snipes, ends, demo}) {
        model.set_timers(&time);
        // Background jobs are only collected here and run when a test calls run_work(). That lets
        // a test look at the state between the start of a job and its result, without threads.
        model.hooks().worker = [this](std::function<void()> fn) { work.push_back(std::move(fn)); };
        model.hooks().sleep = [](double) {};
        model.hooks().cooling = [] { return false; };
        // Notes each address that is read and answers with a 120 × 90 image, so tests can tell a
        // new read from a cached picture.
        model.hooks().fetch_thumb = [this](const QString& url) -> std::optional<QImage> {
            fetched << url;
            QImage img(120, 90, QImage::Format_RGB32);
            img.fill(Qt::red);
            return img;
        };
        win.resize(1300, 900);
        table = std::make_unique<WatchTable>(win, TableLinks{model, snipes, nullptr, {}, {}, {}, {}, false}, ui,
                                             [] {});
        model.set_view(table.get());
        // The table reads the same clock that drives the model's timers, so advancing the fake
        // time moves both together.
        table->set_now([this] { return time.wall(); });
        win.show();
    }
    // The table is destroyed before the model, so the model has to let go of its view first.
    ~Rig() { model.set_view(nullptr); }

    // Takes the rows in the way a scan delivers them, then draws them. The events are processed so
    // that the view is laid out before a test asks which rows are visible.
    void set_rows(const Json& rows) {
        model.replace_rows_from_scan(rows);
        table->rebuild();
        QCoreApplication::processEvents();
    }
    GridModel& grid() { return *table->model(); }
    QString cell(int n, const char* key) { return grid().value(aid(n), QString::fromLatin1(key)); }
    QStringList tags(int n) { return grid().find(aid(n))->tags; }
    void run_work() {
        // The list is taken out before it runs, because a job may queue another one and growing
        // the vector would invalidate the loop. Such follow-up jobs wait for the next run_work().
        auto w = std::move(work);
        for (auto& fn : w) fn();
        QCoreApplication::processEvents();
    }

    TempEnv env;
    FakeTime time{NOW};
    FakeWatchPane pane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    FakeDemo demo;
    WatchModel model;
    MainWindow win;
    Json ui = Json::object();
    std::unique_ptr<WatchTable> table;
    std::vector<std::function<void()>> work;
    QStringList fetched;
};

// Row 1 costs 12,000 against a bid of 10,000 and is over budget. Row 2 costs 12,345 against 50,000
// and is marked only for ending today. Row 3 has the price 0 and an end 14 days away, and shows a
// dash for both.
TEST(WatchTable, a_build_shows_cells_tags_tabs_and_the_next_firing) {
    Rig r;
    r.snipes.add({{"id", aid(1).toStdString()}, {"amount", 10000}, {"lead", 30}, {"status", "予約"},
                  {"end_iso", iso(NOW + 3600)}});
    r.snipes.add({{"id", aid(2).toStdString()}, {"amount", 50000}, {"lead", 60}, {"status", "予約"},
                  {"end_iso", iso(NOW + 7200)}});
    r.set_rows(Json::array({row(1, 12000, 3600), row(2, 12345, 7200), row(3, 0, 14 * 86400)}));
    int builds = 0;  // the address bar's 📌 button is refreshed at every build
    r.table->set_on_build([&] { ++builds; });
    r.table->rebuild();
    EXPECT_EQ(builds, 1);
    r.table->set_on_build(nullptr);

    EXPECT_EQ(r.cell(2, "price"), QStringLiteral("12,345円"));
    EXPECT_EQ(r.cell(3, "price"), QStringLiteral("—"));
    EXPECT_EQ(r.cell(3, "remain"), QStringLiteral("—"));
    EXPECT_EQ(r.tags(1), (QStringList{"over_budget", "bold_sniped"}));
    EXPECT_EQ(r.tags(2), (QStringList{"urg_today", "bold_sniped"}));
    EXPECT_EQ(r.tags(3), QStringList{"plain"});
    EXPECT_EQ(r.grid().find(aid(1))->cell.value("snipe").fg, QStringLiteral("#DC2626"));
    EXPECT_EQ(r.win.view_buttons()[0]->text(), QStringLiteral("すべて (3)"));
    EXPECT_EQ(r.win.view_buttons()[1]->text(), QStringLiteral("⏱ 予約済み (2)"));
    EXPECT_EQ(r.win.view_buttons()[2]->text(), QStringLiteral("🎉 落札"));

    r.table->_update_war_panel();
    // The next firing is the end less the lead: 13:00:00 minus 30 s is 12:59:30, shown as 12:59.
    // The amount is the reserved bid of 10,000, not the current price of 12,000. The second
    // reservation, due at 13:59, counts only in the total.
    EXPECT_EQ(r.win.war_label()->text(), QStringLiteral("🎯待機2｜次 12:59 ¥10,000"));

    // The 予約済み view has the accent and the result view its own headings.
    r.table->_set_view(QString::fromUtf8(VIEW_WON));
    // Switching the view changes the heading of the same "price" column, so the key stays usable
    // for lookups in both views.
    EXPECT_EQ(r.grid().heading("price"), QStringLiteral("落札額"));
    EXPECT_TRUE(r.win.view_buttons()[2]->styleSheet().contains("#0560B6"));
    EXPECT_FALSE(r.win.view_buttons()[0]->styleSheet().contains("#0560B6"));
    r.table->_set_view(QString::fromUtf8(VIEW_ALL));
    EXPECT_EQ(r.grid().heading("price"), QStringLiteral("現在価格"));
}

TEST(WatchTable, over_budget_rows_blink_and_nothing_repaints_without_them) {
    Rig r;
    r.snipes.add({{"id", aid(1).toStdString()}, {"amount", 10000}, {"lead", 30}, {"status", "予約"}});
    r.set_rows(Json::array({row(1, 9000, 3600)}));
    // The spy is attached after the rows are built, so it counts only what the blink itself
    // repaints.
    QSignalSpy changed(&r.grid(), &QAbstractItemModel::dataChanged);
    r.table->_blink_over_budget();
    EXPECT_EQ(changed.size(), 0);

    // The price passes the reserved 10,000 without a rebuild, so the blink has to notice the new
    // over-budget state by itself.
    r.model.update_row(aid(1), [](Json& j) { j["price"] = 12000; });
    r.table->_blink_over_budget();
    EXPECT_TRUE(r.table->blink_on());
    EXPECT_EQ(r.grid().row_style({"over_budget"}).background, QStringLiteral("#FBE0E0"));
    // Each call flips the phase: the first gives the stronger background and the second the paler
    // one.
    r.table->_blink_over_budget();
    EXPECT_EQ(r.grid().row_style({"over_budget"}).background, QStringLiteral("#FFF4F4"));
}

TEST(WatchTable, the_once_a_second_refresh_touches_visible_rows_only_and_ended_rows_leave) {
    Rig r;
    Json rows = Json::array();
    // Row 0 ends in 10 minutes and each further row a minute later, so the list is ordered by n
    // and row 100 lies far below the visible part.
    for (int n = 0; n < 120; ++n) rows.push_back(row(n, 1000, 600 + n * 60));
    r.set_rows(rows);
    const QStringList visible = r.table->view()->visible_ids();
    ASSERT_GT(visible.size(), 2);
    // With fewer than 30 of the 120 rows on screen, row 100 is certain to be hidden, which the
    // checks below depend on.
    ASSERT_LT(visible.size(), 30);

    // A far row's end moves: its cell waits until the row comes into view.
    const QString before = r.cell(100, "remain");
    r.model.update_row(aid(100), [](Json& j) { j["end_iso"] = iso(NOW + 30); });
    r.time.advance(1);
    r.table->refresh_time_cells();
    // The refresh counts three cells for each visible row, so a refresh that reached hidden rows
    // would show up as a larger number.
    EXPECT_EQ(r.table->last_refresh_touched(), 3 * visible.size());
    EXPECT_EQ(r.cell(100, "remain"), before);
    // After one second 599 of the 600 seconds are left, and the minutes are rounded down: 9, not
    // 10.
    EXPECT_EQ(r.cell(0, "remain"), QStringLiteral("あと9分"));

    // The first row ended and a read confirmed it: the next refresh rebuilds without it.
    r.model.update_row(aid(0), [](Json& j) {
        // The end is now in the past and the time of the check, NOW + 1, comes after it. NOW + 1
        // is also the fake clock's present time.
        j["end_iso"] = iso(NOW - 60);
        j["end_checked_e"] = NOW + 1;
    });
    r.table->refresh_time_cells();
    EXPECT_EQ(r.grid().row_of(aid(0)), -1);
    EXPECT_TRUE(r.model.known_ended(aid(0)));
}

// Only what is on screen is worth a read: the number of reads equals the number of visible rows,
// and row 140 stays without a picture.
TEST(WatchTable, thumbnails_are_read_for_the_visible_rows_and_put_into_them) {
    Rig r;
    Json rows = Json::array();
    for (int n = 0; n < 150; ++n) rows.push_back(row(n, 1000, 3600 + n));
    r.set_rows(rows);
    r.table->load_images();
    // Runs the jobs handed to the worker hook; the pictures reach the rows only after that.
    r.run_work();
    const QStringList visible = r.table->view()->visible_ids();
    EXPECT_EQ(r.fetched.size(), visible.size());
    EXPECT_FALSE(r.grid().find(visible.front())->image.isNull());
    EXPECT_TRUE(r.grid().find(aid(140))->image.isNull());
    // The source is 120 px wide; the picture put into the row must not exceed THUMB.
    EXPECT_LE(r.grid().find(visible.front())->image.width(), THUMB);

    // Cached ones are not read again.
    r.fetched.clear();
    r.table->load_images();
    r.run_work();
    EXPECT_TRUE(r.fetched.isEmpty());
}

TEST(WatchTable, an_item_in_a_group_carries_the_group_name_except_under_its_own_tab) {
    // The environment, store and book are declared before the rig, so they are destroyed after it:
    // the table built below keeps a pointer to the book.
    TempEnv env;
    SnipeStore store(env.file("snipes.json"));
    GroupBook book(store, env.data());
    ASSERT_TRUE(book.create(QStringLiteral("ギター")));
    book._set_group_of({aid(1)}, QStringLiteral("ギター"));

    Rig r;
    // The rig's own table has no group book, so it is replaced by one that has. Until set_view()
    // names the new table the model must not be used, because its view is the table destroyed
    // here.
    r.table.reset();
    r.table = std::make_unique<WatchTable>(r.win, TableLinks{r.model, r.snipes, &book, {}, {}, {}, {}, false}, r.ui,
                                           [] {});
    r.model.set_view(r.table.get());
    r.table->set_now([&r] { return r.time.wall(); });
    r.set_rows(Json::array({row(1, 1000, 3600), row(2, 1000, 3600)}));
    EXPECT_EQ(r.cell(1, "title"), QStringLiteral("【ギター】品物 1"));
    EXPECT_EQ(r.cell(2, "title"), QStringLiteral("品物 2"));

    // Under the group's own tab only its members are listed, so the prefix would repeat the tab's
    // name in every row and is left off.
    r.table->group_bar()->_set_group_view(QStringLiteral("ギター"));
    EXPECT_EQ(r.grid().ids(), QStringList{aid(1)});
    EXPECT_EQ(r.cell(1, "title"), QStringLiteral("品物 1"));
}

// A market-price extension that knows the price of one title once it was warmed.
struct FakeExt : MarketPriceExtension {
    bool on = true;
    // An entry with an empty string means "computed, no price known", while a missing entry means
    // "not computed yet". The table needs that difference to know what it still has to warm.
    QHash<QString, QString> text;
    // One entry per call of warm(), so both the number of computations and the titles given to
    // each can be checked.
    QList<QStringList> warms;
    bool available() const override { return on; }
    QString HEAD() const override { return QStringLiteral("相場"); }
    int WIDTH() const override { return 77; }
    // The value must come from what was stored before, without computing anything, since the table
    // asks for it while it draws cells.
    std::optional<QString> cached_text(const QString& title) const override {
        if (!text.contains(title)) return std::nullopt;
        return text.value(title);
    }
    std::optional<double> sort_value(const QString&) const override { return std::nullopt; }
    void warm(const QStringList& titles) override {
        warms << titles;
        // Every title gets an entry, even without a price; otherwise the titles without one would
        // be asked for again at each build.
        for (const QString& t : titles)
            text[t] = t == QStringLiteral("品物 1") ? QStringLiteral("¥9,000") : QString();
    }
    void set_quiet_reporter(QuietReporter) override {}
};

TEST(WatchTable, the_extension_column_comes_only_with_an_extension_and_fills_after_warming) {
    Rig r;
    EXPECT_EQ(r.grid().column_of("ext"), -1);  // none ships: no such column
    auto ext = std::make_shared<FakeExt>();
    // Columns are settled when a table is built, so a change of extension needs a new table. The
    // model lets go of the old one before it is destroyed and gets the new one afterwards.
    auto table_with = [&](std::shared_ptr<FakeExt> e) {
        r.model.set_view(nullptr);
        r.table.reset();
        TableLinks links{r.model, r.snipes, nullptr, {}, {}, {}, {}, false};
        links.ext = e;
        r.table = std::make_unique<WatchTable>(r.win, links, r.ui, [] {});
        r.model.set_view(r.table.get());
        r.table->set_now([&r] { return r.time.wall(); });
    };
    ext->on = false;  // installed but not available
    table_with(ext);
    EXPECT_EQ(r.grid().column_of("ext"), -1);
    // An extension that isn't available is treated like none at all: the table doesn't even keep
    // the pointer.
    EXPECT_EQ(r.table->ext(), nullptr);

    ext->on = true;
    table_with(ext);
    // The extra column sits directly after the price. The keys and the column menu have to agree
    // on that place.
    EXPECT_EQ(r.grid().keys(),
              (QStringList{"#0", "snipe", "price", "ext", "bids", "remain", "title", "memo", "seller"}));
    EXPECT_EQ(r.grid().heading("ext"), QStringLiteral("相場"));
    EXPECT_EQ(r.table->view()->column_width("ext"), 77);
    QStringList menu;
    for (QAction* a : r.win.columns_button()->menu()->actions()) menu << a->text();
    // Skips the first two entries, the image and the reservation, and takes the three around the
    // extra column.
    EXPECT_EQ(menu.mid(2, 3), (QStringList{"現在価格", "相場", "入札"}));

    // Missing values: an empty cell, and one computation for the shown titles and every held
    // row's; when it ends the cells are drawn.
    Json rows = Json::array();
    for (int n = 1; n <= 3; ++n) rows.push_back(row(n, 1000, 3600 + n));
    r.set_rows(rows);
    EXPECT_EQ(r.cell(1, "ext"), QString());
    EXPECT_TRUE(r.table->ext_warming());
    // A build while a computation is still waiting must not start a second one. The single entry
    // in warms after run_work() shows that.
    r.table->rebuild();  // one computation at a time
    r.run_work();
    ASSERT_EQ(ext->warms.size(), 1);
    EXPECT_EQ(ext->warms[0], (QStringList{"品物 1", "品物 2", "品物 3"}));
    EXPECT_EQ(r.cell(1, "ext"), QStringLiteral("¥9,000"));
    // Computed without a result: the cell looks the same as before warming, but the title now
    // counts as known.
    EXPECT_EQ(r.cell(2, "ext"), QString());
    r.run_work();
    EXPECT_EQ(ext->warms.size(), 1);  // everything cached: nothing more to compute

    // The result views keep the extension's heading.
    r.table->_set_view(QString::fromUtf8(VIEW_WON));
    EXPECT_EQ(r.grid().heading("ext"), QStringLiteral("相場"));
    // The model must not keep a pointer to a table that is about to go.
    r.model.set_view(nullptr);
    r.table.reset();
}

// What the close writes into uistate.json (the window's geometry, the columns and the divider)
// brings the same window back at the next start; a column change writes all of it too.
TEST(WatchTable, the_window_state_goes_through_the_file_to_the_next_start) {
    Rig r;
    const QString file = r.env.file("uistate.json");
    int saves = 0;
    // Makes the save callback for one UI map. It keeps a reference to the map and a copy of the
    // path, so the map has to outlive the table that gets the callback.
    auto save = [&](Json& ui) {
        return [&saves, &ui, file] {
            ++saves;
            _save_json(file, ui);
        };
    };
    // Builds and starts a table as the program does at its start. start() belongs here because it
    // begins the restoring of the divider.
    auto make_table = [&](MainWindow& win, Json& ui) {
        auto t = std::make_unique<WatchTable>(
            win, TableLinks{r.model, r.snipes, nullptr, {}, {}, {}, {}, false}, ui, save(ui));
        r.model.set_view(t.get());
        t->start();
        return t;
    };
    r.model.set_view(nullptr);
    r.table.reset();
    r.win.setGeometry(QRect(30, 40, 1280, 880));
    r.table = make_table(r.win, r.ui);
    QTest::qWait(350);  // nothing stored: the divider counts as restored at once
    QSplitter* split = r.win.splitter();
    const int both = split->sizes()[0] + split->sizes()[1];
    split->setSizes({500, both - 500});
    split->setProperty(DIVIDER_PLACED, true);  // as a drag of the divider marks it
    // The optional can be read directly because 500 px in a window 1280 px wide is about 39 %,
    // well within the range that gives a fraction.
    const double frac = *sash_fraction(500, split->width());

    // A column change stores the whole window state.
    r.table->columns().apply_colvis("memo", false);
    // The file is read instead of the map in memory, so the check covers the callback and the
    // written form too. One change makes one save, and that save also holds the geometry and the
    // divider.
    Json saved = _load_json(file, Json::object());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(jstr(saved, "main_geom"), r.win.geometry_text());
    EXPECT_DOUBLE_EQ(jnum(saved, "main_sash_frac"), frac);
    EXPECT_EQ(saved["col_vis"]["memo"], false);
    // Setting the width alone stores nothing; col_resized() is what reports the finished drag and
    // leads to the save.
    r.table->view()->set_column_width("price", 150);  // a heading edge dragged
    r.table->columns().col_resized("price");
    EXPECT_EQ(_load_json(file, Json::object())["main_cols"]["price"], 150);

    // The close: the same state into the map, the map into the file.
    r.win.move(50, 60);
    // Fills the map only; writing the file is a separate step, done by the next line.
    r.table->save_state(r.ui);
    ASSERT_TRUE(_save_json(file, r.ui));
    const QString closed_geom = r.win.geometry_text();
    r.model.set_view(nullptr);
    r.table.reset();

    // The next start reads the file as the program does.
    Json ui = _load_json(file, Json::object());
    // The order is that of a start: migrate first, then choose the geometry. The height of 880 is
    // above the limit of 820, so the stored rectangle is used.
    migrate_uistate(ui);
    const InitialGeometry g = initial_geometry(ui, 1080);
    ASSERT_TRUE(g.from_store);
    MainWindow win;
    win.setGeometry(g.rect);
    std::unique_ptr<WatchTable> again = make_table(win, ui);
    win.show();
    QTest::qWait(350);  // the first application of the stored divider
    EXPECT_EQ(win.geometry_text(), closed_geom);
    // A hidden column has the width 0 in the view, while its real width stays in the stored map.
    EXPECT_EQ(again->view()->column_width("memo"), 0);
    EXPECT_FALSE(again->columns().shown("memo"));
    EXPECT_EQ(again->view()->column_width("price"), 150);
    // The divider is stored as a share of the width and sits on whole pixels, so one pixel of
    // rounding is allowed.
    EXPECT_NEAR(win.splitter()->sizes()[0], frac * win.splitter()->width(), 1.0);
    // The second table is destroyed before the rig, so the model has to be detached from it here.
    r.model.set_view(nullptr);
}

}  // namespace

namespace {

// The link that returns false says there is no browser, which makes the table create the preview.
// Selecting a row starts a read after a short delay, and its result is shown only while that row
// is still the selected one.
TEST(WatchTable, without_the_browser_the_selected_item_shows_in_the_detail_preview) {
    Rig r;
    r.table.reset();
    r.table = std::make_unique<WatchTable>(
        r.win, TableLinks{r.model, r.snipes, nullptr, {}, {}, {}, [] { return false; }, false}, r.ui, [] {});
    r.model.set_view(r.table.get());
    r.table->start();
    DetailPreview* p = r.table->detail_preview();
    ASSERT_NE(p, nullptr);
    // The preview has a queue of its own, so its jobs don't mix with those that the rig collects
    // for the model.
    std::vector<std::function<void()>> work;
    // Item 2 answers with an error in its result and item 3 throws, two ways to fail that lead to
    // different messages. Every other id gives a description of 400 characters and two photos.
    p->set_reads({[](const QString& aid) {
                      ItemDetail d;
                      if (aid == aid_of(2)) {
                          d.err.error = "HTTP 503";
                          return d;
                      }
                      if (aid == aid_of(3)) throw std::runtime_error("socket closed");
                      d.desc = QString(400, QChar(u'説'));
                      d.images = {"https://img.example/a.jpg", "https://img.example/b.jpg"};
                      return d;
                  },
                  [](const QString&, int w) -> std::optional<QImage> {
                      QImage img(w, 100, QImage::Format_RGB32);
                      img.fill(Qt::blue);
                      return img;
                  },
                  [&work](std::function<void()> fn) { work.push_back(std::move(fn)); }});
    r.set_rows(Json::array({row(1, 1000, 3600), row(2, 1000, 3600), row(3, 1000, 3600)}));
    // Waits in real time until the selection delay is over, then runs what was queued. The queue
    // is emptied before the loop, so a job may add new ones.
    auto settle = [&] {
        QTest::qWait(350);
        for (auto& fn : std::exchange(work, {})) fn();
        QCoreApplication::processEvents();
    };

    r.table->select_row(aid_of(1));
    QTest::qWait(350);
    // The delay has passed but the job hasn't run yet, so the loading text is all there is to see.
    EXPECT_EQ(p->texts(), QStringList{"読み込み中…"});
    for (auto& fn : std::exchange(work, {})) fn();
    QCoreApplication::processEvents();
    ASSERT_EQ(p->texts().size(), 1);
    // The description is cut to 300 of its 400 characters.
    EXPECT_EQ(p->texts()[0].size(), 300);
    EXPECT_EQ(p->photo_count(), 2);

    // A failed read says why in Japanese (the transport's own words go to errors.log); a
    // selection that moved on drops the earlier read.
    r.table->select_row(aid_of(2));
    settle();
    EXPECT_EQ(p->texts(), (QStringList{"取得失敗: 通信か画面のエラー", "（写真を取得できませんでした）"}));
    r.table->select_row(aid_of(3));
    settle();
    // An exception counts as an internal fault and points to the log, while an error returned by
    // the read is reported as a connection or page problem.
    EXPECT_EQ(p->texts()[0], QStringLiteral("取得失敗: 内部の不具合が起きました（詳しくは errors.log）"));
    r.table->select_row(aid_of(1));
    QTest::qWait(350);
    // The read for item 1 is kept back and runs only after item 2 has been shown. Its late and
    // successful result must not replace the text of the item selected now.
    auto stale = std::exchange(work, {});
    r.table->select_row(aid_of(2));
    settle();
    for (auto& fn : stale) fn();
    QCoreApplication::processEvents();
    EXPECT_EQ(p->texts()[0], QStringLiteral("取得失敗: 通信か画面のエラー"));
}

}  // namespace
