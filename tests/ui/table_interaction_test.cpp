// The left list driven by mouse and keyboard over a real watch model, table and group bar
// (offscreen): sorting by headings and its keys, the title-and-memo filter, range selection,
// the list's keys, the row menu, copying addresses, dragging rows onto a group tab, the hover
// texts and taking the keyboard back from the browser pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/endpoints.h"
#include "snipe/groups.h"
#include "snipe/snipe_store.h"
#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/kit/scripted_prompts.h"
#include "support/test_env.h"
#include "ui/grid_sheet.h"
#include "ui/group_bar.h"
#include "ui/main_window.h"
#include "ui/table_interaction.h"
#include "ui/watch_table.h"
#include "watch/watch_model.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// One fixed moment serves the row ends, the model's clock and the interaction's clock, so a row
// written as ending in 600 s has exactly 600 s left however slowly the test runs.
const double NOW = jst("2025-08-04T12:00:00");

// The base keeps the ids ten digits long after the x: aid(3) is x1000000003. The helpers that read
// ids back drop the first character and subtract the same base, so a change here must be made
// there too.
QString aid(int n) {
    return QStringLiteral("x%1").arg(1000000000 + n);
}

// The bid count equals the row number, so sorting by bids is sorting by n. An empty title becomes
// 品物 and the number; an end offset of 0 puts the end exactly at NOW.
Json row(int n, int64_t price, double ends_in_s, const std::string& title = {}) {
    return Json{{"id", aid(n).toStdString()},
                {"title", title.empty() ? "品物 " + std::to_string(n) : title},
                {"price", price},
                {"bids", n},
                {"end_iso", iso(NOW + ends_in_s)}};
}

// Ids of a JSON list as numbers (x1000000003 → 3).
std::vector<int> nums(const Json& rows) {
    std::vector<int> out;
    for (const Json& r : rows) out.push_back(jstr(r, "id").mid(1).toInt() - 1000000000);
    return out;
}

// Wires the real store, group book, model, window, table and interaction together and replaces the
// outer edges with fakes. User actions are recorded as text in calls and log lines in logs, so a
// test can compare the complete list of what a gesture set off. Tests feed rows through set_rows,
// act through the mouse helpers or QTest keys, and read the result back as small row numbers.
struct Rig {
    Rig()
        : store(env.file("snipes.json")),
          book(store, env.data()),
          model(WatchConfig{false, env.data()}, WatchLinks{pane, snipes, ends, demo}) {
        // The model takes its timers from the same FakeTime whose wall() the table reads below, so
        // both work from NOW.
        model.set_timers(&time);
        // The two hooks keep the model quiet: it never counts as cooling, and a job handed to the
        // worker is dropped without being run.
        model.hooks().cooling = [] { return false; };
        model.hooks().worker = [](std::function<void()>) {};
        win.resize(1300, 900);
        // The lookup reads the hash at call time, so a memo a test inserts later is seen. An id
        // without a memo gives an empty string. Table and interaction share this one lookup and
        // cannot disagree.
        auto memo = [this](const QString& id) { return memos.value(id); };
        table = std::make_unique<WatchTable>(win, TableLinks{model, snipes, &book, memo, {}, {}, {}, false},
                                             ui, [] {});
        model.set_view(table.get());
        table->set_now([this] { return time.wall(); });
        // Questions from the group bar go to the scripted prompts, which take their replies from
        // answers and note the question in asked, so no dialog waits for a user.
        table->group_bar()->set_prompts(&prompts);

        // Each action appends a short word, with its argument where it has one. The two ext
        // callbacks are left unset here; the sort test fills them in through actions().
        InteractionActions a;
        a.reserve_selected = [this] { calls << "reserve"; };
        a.reserve_dialog = [this] { calls << "dialog"; };
        a.edit_memo = [this](const QString& id) { calls << "memo:" + id; };
        a.bulk_unwatch = [this] { calls << "unwatch"; };
        a.del_snipe = [this] { calls << "del_snipe"; };
        a.page_prev = [this] { calls << "prev"; };
        a.page_next = [this] { calls << "next"; };
        a.f5 = [this] { calls << "f5"; };
        a.scroll_web = [this](int by) { calls << QStringLiteral("scroll:%1").arg(by); };
        a.open_in_chrome = [this](const QString& url) { calls << "chrome:" + url; };
        a.show_shortcuts = [this] { calls << "help"; };
        a.log = [this](const QString& line) { logs << line; };
        ti = std::make_unique<TableInteraction>(InteractionLinks{
            table->view(), model, win, table->group_bar(), memo, a, [this] { table->rebuild(); }});
        ti->set_now([] { return NOW; });
        // The model passes its rows through the interaction's filter, which is how a rebuild comes
        // to show the filtered list. The hook dereferences ti, so it is joined after ti exists.
        model.hooks().filter = [this](Json& rows) { ti->_apply_filter(rows); };
        table->set_select_by_index(
            [this](int idx) { ti->_select_by_index(idx); });  // as the window joins them
        // QApplication::focusWidget() is null while no window of the program is active, so the
        // focus checks need the window shown and active first.
        win.show();
        win.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&win));
    }
    // The order matters. The table's callback uses ti, so it is cleared first. The interaction
    // goes next, while the table, window, model and the recording lists it refers to still live.
    // The model is declared before the table and so outlives it; without the last line it would
    // keep a pointer to a destroyed view.
    ~Rig() {
        table->set_select_by_index(nullptr);
        ti.reset();
        model.set_view(nullptr);
    }

    // Takes the path of a fresh scan: replace, sort by the choice in force, rebuild. The events
    // are processed at the end so that the layout has settled before cell() measures positions.
    void set_rows(const Json& rows) {
        model.replace_rows_from_scan(rows);
        model.sort_rows();
        table->rebuild();
        QCoreApplication::processEvents();
    }
    GridView& view() { return *table->view(); }
    QWidget* port() { return view().viewport(); }
    // Row numbers in display order, as the grid holds them after sort and filter.
    std::vector<int> shown() {
        std::vector<int> out;
        for (const QString& id : view().grid()->ids()) out.push_back(id.mid(1).toInt() - 1000000000);
        return out;
    }
    // The selected row numbers. The tests expect them from top to bottom, not in the order of
    // clicking: a range drawn from 2 up to 0 reads 0, 1, 2.
    std::vector<int> selected() {
        std::vector<int> out;
        for (const QString& id : view().selected_ids()) out.push_back(id.mid(1).toInt() - 1000000000);
        return out;
    }
    void select(std::initializer_list<int> ns) {
        QStringList ids;
        for (int n : ns) ids << aid(n);
        view().selection_set(ids);
    }
    // The middle of a row's cell in viewport coordinates.
    QPoint cell(int n, const char* col) {
        // The y is the row index times the row height plus ten pixels, counted from the top of the
        // list, so it holds while the list is not scrolled vertically. The x does follow
        // horizontal scrolling, through columnViewportPosition.
        const int r = view().grid()->row_of(aid(n));
        const int c = view().grid()->column_of(QString::fromLatin1(col));
        return {view().columnViewportPosition(c) + view().columnWidth(c) / 2, r * view().row_height() + 10};
    }
    void mouse(QEvent::Type type, const QPoint& local, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Follows Qt's convention: a release no longer counts its own button as held, and a move
        // names no button but reports the held ones. A move with Qt::NoButton is therefore a hover
        // and one with the default left button is part of a drag.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, local, port()->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, mods);
        // sendEvent delivers at once, so the effect can be checked on the next line unless the
        // interaction defers it to a timer.
        QCoreApplication::sendEvent(port(), &e);
    }
    void press(const QPoint& p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, mods);
    }
    // The target may lie outside the viewport, for example on a group tab, which gives negative
    // local coordinates. The event still goes to the viewport, as Qt does for the widget that took
    // the press while the button stays down.
    void move_to_global(const QPoint& global) { mouse(QEvent::MouseMove, port()->mapFromGlobal(global)); }
    void release_at_global(const QPoint& global) {
        mouse(QEvent::MouseButtonRelease, port()->mapFromGlobal(global));
    }
    // Finds a tab by its group property, not by its label. The result is null when no tab carries
    // the name.
    QWidget* tab(const QString& name) {
        for (QWidget* w : table->group_bar()->tabs())
            if (w->property("group").toString() == name) return w;
        return nullptr;
    }
    static QPoint centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

    // The order of these members is the order of construction. The environment must precede the
    // store and book that take paths from it, the fakes must precede the model that is linked to
    // them, and model and window must precede the table and interaction built in the constructor
    // body. Destruction runs the other way.
    TempEnv env;
    FakeTime time{NOW};
    SnipeStore store;
    GroupBook book;
    FakeWatchPane pane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    FakeDemo demo;
    WatchModel model;
    MainWindow win;
    Json ui = Json::object();
    QHash<QString, QString> memos;
    ScriptedPrompts prompts;
    std::unique_ptr<WatchTable> table;
    std::unique_ptr<TableInteraction> ti;
    QStringList calls, logs;
};

// --- Sorting ----------------------------------------------------------------------------------

TEST(TableSort, heading_clicks_choose_the_direction_and_mark_the_heading) {
    Rig r;
    // The three keys give different orders, so an expectation cannot be met by the wrong column:
    // ends of 300, 600 and 900 s give 2, 1, 3, prices of 1000, 2000 and 3000 give 2, 3, 1, and
    // bids give 1, 2, 3.
    r.set_rows(Json::array({row(1, 3000, 600), row(2, 1000, 300), row(3, 2000, 900)}));
    EXPECT_EQ(r.shown(), (std::vector<int>{2, 1, 3}));  // by the end until the user sorts

    QHeaderView* h = r.view().horizontalHeader();
    const int price = r.view().grid()->column_of("price");
    auto click = [&](int section) {
        // The click goes to the middle of the section, because near an edge a header takes a press
        // as the start of a resize.
        const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, 5);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    click(price);
    EXPECT_EQ(r.shown(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(r.view().grid()->heading("price"), "現在価格 ▲");
    click(price);
    EXPECT_EQ(r.shown(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(r.view().grid()->heading("price"), "現在価格 ▼");

    // A first click on 入札 sorts descending; the price heading loses its mark.
    click(r.view().grid()->column_of("bids"));
    EXPECT_EQ(r.shown(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(r.view().grid()->heading("bids"), "入札 ▼");
    EXPECT_EQ(r.view().grid()->heading("price"), "現在価格");

    // The order and the mark survive a new read of the list and a rebuild.
    r.set_rows(Json::array({row(4, 10, 60), row(1, 3000, 600), row(2, 1000, 300), row(3, 2000, 900)}));
    // By end this list would read 4, 2, 1, 3 and by rising price 4, 2, 3, 1, so 4, 3, 2, 1 can
    // only come from the bids, still descending.
    EXPECT_EQ(r.shown(), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(r.view().grid()->heading("bids"), "入札 ▼");
    // Forced direction.
    r.ti->sort_by("bids", false);
    // The second argument means reversed, so false is ascending. The table shows the new order
    // without a rebuild from the test: sort_by brings it about itself.
    EXPECT_EQ(r.shown(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(TableSort, keys_by_column_and_direction) {
    Rig r;
    r.memos.insert(aid(2), "b memo");
    r.memos.insert(aid(3), "a memo");
    // Takes the row by value and returns it with extra fields set, so a row can be given a seller
    // inside the array literal.
    auto with = [](Json j, std::initializer_list<std::pair<const char*, Json>> set) {
        for (auto& [k, v] : set) j[k] = v;
        return j;
    };
    // A row without end_iso, where the remaining time can come from the rem text alone. A null rem
    // leaves that field out as well.
    auto no_end = [](int n, const char* rem) {
        Json j{{"id", aid(n).toStdString()}, {"title", "t"}};
        if (rem) j["rem"] = rem;
        return j;
    };
    // In seconds, row 7 has 600, row 5 has 1800 from its text, row 2 has 7200 and row 3 has 93600
    // (one day and two hours). Row 4's text sorts before 600. Rows 1 and 6 give no time and tie at
    // the far value, so they stand as 1, 6 in both directions.
    const Json timed =
        Json::array({no_end(1, nullptr), row(2, 0, 7200), no_end(3, "1日2時間"), no_end(4, "まもなく終了"),
                     no_end(5, "30分"), no_end(6, "終了"), row(7, 0, 600)});
    // Prices of 500 for rows 1, 3, 5 and 900 for 2, 4 show that ties keep their order. Turning the
    // ascending result round would give 4, 2, 5, 3, 1; the descending sort must give 2, 4, 1, 3,
    // 5.
    const Json equal =
        Json::array({row(1, 500, 0), row(2, 900, 0), row(3, 500, 0), row(4, 900, 0), row(5, 500, 0)});
    // Title, memo and seller each give their own order here. Rows 2 and 3 have memos and rows 1
    // and 3 have sellers; the other rows sort as empty text, before the filled ones when
    // ascending.
    const Json mixed = Json::array({with(row(1, 0, 0, "b"), {{"seller", "mika"}}), row(2, 0, 0, "c"),
                                    with(row(3, 0, 0, "a"), {{"seller", "aoi"}}), row(4, 0, 0, "d")});
    struct Case {
        const char* what;
        const Json& rows;
        const char* col;
        bool rev;
        std::vector<int> want;
    };
    const Case cases[] = {
        // Ends first, then the text's estimate; rows with neither last (the far value).
        {"remain ascending", timed, "remain", false, {4, 7, 5, 2, 3, 1, 6}},
        {"remain descending", timed, "remain", true, {1, 6, 3, 2, 5, 7, 4}},
        {"equal prices keep their order ascending", equal, "price", false, {1, 3, 5, 2, 4}},
        {"equal prices keep their order descending", equal, "price", true, {2, 4, 1, 3, 5}},
        {"memo: without first, then by text", mixed, "memo", false, {1, 4, 3, 2}},
        {"memo descending", mixed, "memo", true, {2, 3, 1, 4}},
        {"title text", mixed, "title", false, {3, 1, 2, 4}},
        {"seller text, empty first", mixed, "seller", false, {2, 4, 3, 1}},
        {"the snipe column keeps the order", mixed, "snipe", true, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // _sort_list works in place, so each case gets a copy and the shared lists keep their
        // starting order for the next one.
        Json rows = c.rows;
        r.ti->_sort_list(rows, c.col, c.rev);
        EXPECT_EQ(nums(rows), c.want) << c.what;
    }

    // The extension column: titles without a value end last both ways, after being computed.
    QStringList warmed;
    // Row 1 (b) has 2.0, row 2 (c) 1.0, row 4 (d) 0.0 and row 3 (a) nothing. Zero sorts as no
    // value too: rows 3 and 4 close the list in that order both ways, and only 2, 1 turns into 1,
    // 2.
    r.ti->actions().ext_value = [](const QString& title) -> std::optional<double> {
        if (title == "b") return 2.0;
        if (title == "c") return 1.0;
        if (title == "d") return 0.0;
        return std::nullopt;
    };
    r.ti->actions().ext_warm = [&](const QStringList& titles) { warmed << titles; };
    for (bool rev : {false, true}) {
        Json rows = mixed;
        r.ti->_sort_list(rows, "ext", rev);
        EXPECT_EQ(nums(rows), rev ? (std::vector<int>{1, 2, 3, 4}) : (std::vector<int>{2, 1, 3, 4}));
    }
    // Warming was asked for once per sort and just for title a. The 0.0 of title d counts as
    // already computed, although it sorts with the missing ones.
    EXPECT_EQ(warmed, (QStringList{"a", "a"}));

    // Without a chosen sort: remaining time, soonest first.
    Json rows = timed;
    r.ti->_sort_list(rows);
    EXPECT_EQ(nums(rows), (std::vector<int>{4, 7, 5, 2, 3, 1, 6}));
}

// --- Filter -----------------------------------------------------------------------------------

TEST(TableFilter, every_word_must_occur_in_title_or_memo_in_any_case) {
    Rig r;
    // Row 3 lacks canon in its title, so it is found through this memo. With the words canon and
    // eos together, one is in the memo and the other in the title, which shows that the two texts
    // are searched as one.
    r.memos.insert(aid(3), "Canon の予備");
    const Json rows = Json::array({row(1, 0, 0, "Canon EOS 5D ボディ"), row(2, 0, 0, "Nikon D750 レンズ付き"),
                                   row(3, 0, 0, "EOS 用 ストラップ"), row(4, 0, 0, "ｃａｎｏｎ レンズ")});
    struct Case {
        QString text;
        std::vector<int> want;
    };
    // Case is folded but width is not: full-width capitals find the full-width small letters of
    // row 4, while plain canon does not find that row and the full-width search does not find row
    // 1. Text of blanks alone keeps the whole list.
    const Case cases[] = {
        {"", {1, 2, 3, 4}},
        {"   ", {1, 2, 3, 4}},
        {"canon", {1, 3}},                              // the memo counts
        {QString::fromUtf8("CANON\u3000eos"), {1, 3}},  // ideographic space between words
        {"  eos   ボディ ", {1}},
        {QString::fromUtf8("ＣＡＮＯＮ"), {4}},  // full-width letters fold too
        {"レンズ nikon", {2}},
        {"sony", {}},
    };
    for (const Case& c : cases) {
        r.win.filter_edit()->setText(c.text);
        // The filter removes rows from the list it is given, hence the copy. It reads the entry
        // directly, so this call does not depend on the typing pause.
        Json kept = rows;
        r.ti->_apply_filter(kept);
        EXPECT_EQ(nums(kept), c.want) << c.text.toStdString();
    }
}

TEST(TableFilter, typing_rebuilds_after_a_pause_and_escape_clears) {
    Rig r;
    r.set_rows(Json::array({row(1, 0, 60, "赤い傘"), row(2, 0, 120, "青い傘"), row(3, 0, 180, "赤い靴")}));
    QLineEdit* f = r.win.filter_edit();
    f->setText("赤");
    f->setText("赤い 傘");
    // Two quick changes leave one rebuild waiting, and the table must still show the old rows.
    EXPECT_TRUE(r.ti->filter_pending());
    EXPECT_EQ(r.shown(), (std::vector<int>{1, 2, 3}));  // not yet: the typing goes on
    // Waits in real time, at most 50 times 20 ms, and stops as soon as the rebuild has run. Only
    // row 1 then has both 赤い and 傘: row 2 lacks the first word and row 3 the second.
    for (int i = 0; i < 50 && r.ti->filter_pending(); ++i) QTest::qWait(20);
    EXPECT_EQ(r.shown(), (std::vector<int>{1}));

    // Escape in the table clears a filter and stops there; with none it does nothing to it.
    EXPECT_TRUE(r.view().fire("Escape"));
    EXPECT_EQ(f->text(), "");
    // Applies the emptied filter at once instead of waiting out the pause.
    r.ti->_apply_filter_now();
    EXPECT_EQ(r.shown(), (std::vector<int>{1, 2, 3}));
    // The result of fire says whether the key was used. With no filter left to clear, Escape is
    // passed on.
    EXPECT_FALSE(r.view().fire("Escape"));

    // Escape in the entry clears it.
    f->setText("靴");
    QTest::keyClick(f, Qt::Key_Escape);
    EXPECT_EQ(f->text(), "");
}

// --- Selection and keys -----------------------------------------------------------------------

TEST(TableSelection, anchor_ranges_arrows_and_whole_page) {
    Rig r;
    Json rows = Json::array();
    // The ends lie 60 s apart, so the default order is 0 to 7 and a row's number is also its
    // position.
    for (int n = 0; n < 8; ++n) rows.push_back(row(n, 100, 600 + n * 60));
    r.set_rows(rows);

    r.press(r.cell(2, "title"));
    r.mouse(QEvent::MouseButtonRelease, r.cell(2, "title"));
    EXPECT_EQ(r.ti->anchor(), aid(2));
    r.press(r.cell(5, "title"), Qt::ShiftModifier);
    EXPECT_EQ(r.selected(), (std::vector<int>{2, 3, 4, 5}));
    r.press(r.cell(0, "price"), Qt::ShiftModifier);  // the other way from the same anchor
    EXPECT_EQ(r.selected(), (std::vector<int>{0, 1, 2}));

    // The anchor stays at 2 and the arrow moves the other end of the range, which stood at 0. One
    // step down gives 1 to 2; the next two take the end over the anchor to 3, so the range becomes
    // 2 to 3.
    QTest::keyClick(&r.view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(r.selected(), (std::vector<int>{1, 2}));
    QTest::keyClick(&r.view(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&r.view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(r.selected(), (std::vector<int>{2, 3}));
    EXPECT_EQ(r.view().focus_id(), aid(3));

    // A plain arrow moves one row and makes it the anchor.
    QTest::keyClick(&r.view(), Qt::Key_Down);
    EXPECT_EQ(r.ti->anchor(), aid(4));
    QTest::keyClick(&r.view(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(r.selected(), (std::vector<int>{3, 4}));

    QTest::keyClick(&r.view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(r.selected().size(), 8u);
    QTest::keyClick(&r.view(), Qt::Key_End);
    EXPECT_EQ(r.selected(), (std::vector<int>{7}));
    EXPECT_EQ(r.view().focus_id(), aid(7));
    QTest::keyClick(&r.view(), Qt::Key_Home);
    EXPECT_EQ(r.selected(), (std::vector<int>{0}));

    // A Shift range with an anchor that left the table starts from the first row.
    r.set_rows(Json::array({row(10, 1, 60), row(11, 1, 120), row(12, 1, 180)}));
    r.press(r.cell(11, "title"), Qt::ShiftModifier);
    EXPECT_EQ(r.selected(), (std::vector<int>{10, 11}));
}

// After a page turn or an un-watch the row at a position is selected: it becomes the anchor
// of Shift selection and the list gets the keyboard.
TEST(TableSelection, a_row_selected_by_position_is_the_anchor_and_has_the_keyboard) {
    Rig r;
    r.table->select_index(0);  // an empty table: nothing
    EXPECT_TRUE(r.selected().empty());
    Json rows = Json::array();
    for (int n = 0; n < 8; ++n) rows.push_back(row(n, 100, 600 + n * 60));
    r.set_rows(rows);
    r.press(r.cell(2, "title"));
    r.mouse(QEvent::MouseButtonRelease, r.cell(2, "title"));
    ASSERT_EQ(r.ti->anchor(), aid(2));
    // The keyboard is moved to the entry first, so that the focus check below proves select_index
    // brought it back.
    r.win.filter_edit()->setFocus();

    r.table->select_index(5);
    EXPECT_EQ(r.selected(), (std::vector<int>{5}));
    EXPECT_EQ(r.view().focus_id(), aid(5));
    EXPECT_EQ(r.ti->anchor(), aid(5));
    EXPECT_EQ(QApplication::focusWidget(), &r.view());
    // The new anchor is used and not just stored: from 5, Shift+Down must give 5 and 6. A range
    // from the old anchor 2 would reach back over 3 and 4.
    QTest::keyClick(&r.view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(r.selected(), (std::vector<int>{5, 6}));
    r.table->select_index(99);  // clamped to the last row
    EXPECT_EQ(r.selected(), (std::vector<int>{7}));
    // From the clamped row 7 as anchor the range is 4 to 7.
    r.press(r.cell(4, "title"), Qt::ShiftModifier);
    EXPECT_EQ(r.selected(), (std::vector<int>{4, 5, 6, 7}));
}

// Each case clears the record, sends one key and compares the whole list, so a key that set off a
// second action as well would fail. The last two cases send the key to other widgets of the
// window, since F5 and F1 must work there too.
TEST(TableKeys, each_key_reaches_its_action) {
    Rig r;
    r.set_rows(Json::array({row(1, 100, 600), row(2, 100, 900)}));
    r.select({1});
    struct Case {
        QWidget* target;
        int key;
        Qt::KeyboardModifiers mods;
        QStringList want;
    };
    QWidget* t = &r.view();
    // Keypad Enter arrives as its own key code with the keypad modifier. Ctrl+M passes an empty id
    // and leaves the choice of row to the action, whereas a click in a memo cell names the row.
    // The empty list for Space means that no action runs.
    const Case cases[] = {
        {t, Qt::Key_Return, Qt::NoModifier, {"reserve"}},
        {t, Qt::Key_Enter, Qt::KeypadModifier, {"reserve"}},
        {t, Qt::Key_Return, Qt::ShiftModifier, {"scroll:500"}},
        {t, Qt::Key_Space, Qt::NoModifier, {}},
        {t, Qt::Key_Delete, Qt::NoModifier, {"unwatch"}},
        {t, Qt::Key_PageUp, Qt::NoModifier, {"prev"}},
        {t, Qt::Key_PageDown, Qt::NoModifier, {"next"}},
        {t, Qt::Key_M, Qt::ControlModifier, {"memo:"}},
        {t, Qt::Key_F5, Qt::NoModifier, {"f5"}},
        {t, Qt::Key_F1, Qt::NoModifier, {"help"}},
        {r.win.filter_edit(), Qt::Key_F5, Qt::NoModifier, {"f5"}},
        {r.win.refresh_button(), Qt::Key_F1, Qt::NoModifier, {"help"}},
    };
    for (const Case& c : cases) {
        r.calls.clear();
        QTest::keyClick(c.target, Qt::Key(c.key), c.mods);
        EXPECT_EQ(r.calls, c.want) << c.key;
    }
    EXPECT_EQ(r.selected(), (std::vector<int>{1}));  // Space moved nothing

    // "?" opens the help, except where it is typed.
    r.calls.clear();
    QTest::keyClick(&r.view(), '?');
    EXPECT_EQ(r.calls, QStringList{"help"});
    r.calls.clear();
    QTest::keyClick(r.win.filter_edit(), '?');
    EXPECT_TRUE(r.calls.isEmpty());
    EXPECT_EQ(r.win.filter_edit()->text(), "?");

    // Ctrl+F gives the entry the keyboard.
    r.view().setFocus();
    QTest::keyClick(&r.view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), r.win.filter_edit());

    // In the 落札 view Enter reserves nothing.
    r.model.set_view_name(QString::fromUtf8(VIEW_WON));
    // Cleared after the change of view, so that whatever follows can only come from Enter.
    r.calls.clear();
    QTest::keyClick(&r.view(), Qt::Key_Return);
    EXPECT_TRUE(r.calls.isEmpty());
}

// A double click is sent as its own event type and acts at once; the single click on a memo cell
// acts with a delay, so its check has to wait.
TEST(TableKeys, double_click_opens_the_item_page_or_the_memo_and_a_memo_click_edits) {
    Rig r;
    r.set_rows(Json::array({row(1, 100, 600), row(2, 100, 900)}));
    r.press(r.cell(2, "title"));
    r.mouse(QEvent::MouseButtonRelease, r.cell(2, "title"));
    r.mouse(QEvent::MouseButtonDblClick, r.cell(2, "title"));
    EXPECT_EQ(r.calls, QStringList{"chrome:" + endpoints().item_url(aid(2))});

    r.calls.clear();
    r.mouse(QEvent::MouseButtonDblClick, r.cell(1, "memo"));
    EXPECT_EQ(r.calls, QStringList{"memo:" + aid(1)});

    // One click on the memo cell opens the editor shortly after the release; a drag does not.
    r.calls.clear();
    r.press(r.cell(2, "memo"));
    r.mouse(QEvent::MouseButtonRelease, r.cell(2, "memo"));
    // Nothing may have happened directly after the release. The editor comes from a short timer,
    // which must fire within the 80 ms waited below.
    EXPECT_TRUE(r.calls.isEmpty());
    QTest::qWait(80);
    EXPECT_EQ(r.calls, QStringList{"memo:" + aid(2)});
}

TEST(TableKeys, ctrl_c_copies_the_item_addresses_of_the_selection) {
    Rig r;
    r.set_rows(Json::array({row(1, 100, 600), row(2, 100, 900), row(3, 100, 1200), row(4, 1, 1500)}));
    // Selected out of order on purpose: the addresses must come out in table order, 1, 3, 4.
    r.select({4, 1, 3});
    QTest::keyClick(&r.view(), Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    EXPECT_EQ(lines, (QStringList{endpoints().item_url(aid(1)), endpoints().item_url(aid(3)),
                                  endpoints().item_url(aid(4))}));
    EXPECT_TRUE(lines[0].endsWith("/jp/auction/" + aid(1)));
    EXPECT_EQ(r.win.status_label()->text(), "📋 3件のURLをコピーしました");

    r.select({2});
    QTest::keyClick(&r.view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), endpoints().item_url(aid(2)));
    EXPECT_EQ(r.win.status_label()->text(), "📋 URLをコピーしました");

    // Nothing selected: the clipboard and the status stay.
    r.view().selection_set({});
    QTest::keyClick(&r.view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), endpoints().item_url(aid(2)));
}

TEST(TableMenu, the_row_menu_lists_its_items_and_fills_the_groups_when_opened) {
    Rig r;
    r.set_rows(Json::array({row(1, 100, 600), row(2, 100, 900)}));
    r.select({1, 2});
    // The caller owns the menu. It is never opened; its actions are triggered directly, which
    // keeps the test free of a menu's own event loop.
    std::unique_ptr<QMenu> menu(r.ti->build_row_menu(&r.view()));
    QStringList texts;
    QMenu* groups = nullptr;
    for (QAction* a : menu->actions()) {
        texts << (a->isSeparator() ? "--" : a->text());
        if (a->menu()) groups = a->menu();
    }
    EXPECT_EQ(texts,
              (QStringList{"⏱ スナイプ予約に追加/変更…", "⏱ スナイプ予約を解除", "--",
                           "📝 メモを書く・直す…（Ctrl+M）", "📁 グループに入れる", "--",
                           "🗑️ まとめてウォッチ解除（本物のヤフオクから）"}));
    // Separators take up positions as well: 0 and 1 are the reservation items, 3 the memo, 4 the
    // group submenu and 6 the un-watching, with lines at 2 and 5. A new entry in the menu shifts
    // these numbers.
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    menu->actions()[3]->trigger();
    menu->actions()[6]->trigger();
    EXPECT_EQ(r.calls,
              (QStringList{"dialog", "del_snipe", "memo:", "unwatch"}));  // the dialog itself, no cheer

    // A group made after the menu was built is offered when the submenu opens.
    ASSERT_NE(groups, nullptr);
    r.book.create("A");
    // The submenu is filled on this signal, so emitting it stands in for opening the submenu.
    emit groups->aboutToShow();
    ASSERT_FALSE(groups->actions().isEmpty());
    EXPECT_EQ(groups->actions()[0]->text(), "A");
    groups->actions()[0]->trigger();
    EXPECT_EQ(r.book._group_of(aid(1)), "A");
    EXPECT_EQ(r.book._group_of(aid(2)), "A");
}

// --- Dragging onto a group tab --------------------------------------------------------------

TEST(TableDrag, a_click_on_a_multiple_selection_keeps_it_until_release_and_a_drag_moves_it_all) {
    Rig r;
    r.book.create("A");
    r.book.create("B");
    // The groups were created directly in the book, so the bar is told to draw tabs for them
    // before the test looks them up.
    r.table->group_bar()->_refresh_group_bar();
    Json rows = Json::array();
    for (int n = 0; n < 9; ++n) rows.push_back(row(n, 100, 600 + n * 60));
    r.set_rows(rows);
    QCoreApplication::processEvents();
    ASSERT_NE(r.tab("A"), nullptr);

    // Press and release on row 5 without moving: only row 5 is left.
    r.select({3, 4, 5, 6, 7});
    // The press must not yet narrow the selection, because it may be the start of a drag of all
    // five rows. The release without movement settles it as a click.
    r.press(r.cell(5, "title"));
    EXPECT_EQ(r.selected(), (std::vector<int>{3, 4, 5, 6, 7}));
    r.mouse(QEvent::MouseButtonRelease, r.cell(5, "title"));
    EXPECT_EQ(r.selected(), (std::vector<int>{5}));

    // The same press dragged onto tab B: all five join B.
    r.select({3, 4, 5, 6, 7});
    // Kept in screen coordinates, because the drag leaves the viewport and ends on a tab elsewhere
    // in the window.
    const QPoint start = r.port()->mapToGlobal(r.cell(5, "title"));
    r.press(r.cell(5, "title"));
    r.move_to_global(start + QPoint(4, 3));  // below the threshold
    EXPECT_FALSE(r.ti->dragging());
    // The distance is counted from the press, not from the last move: this step adds just one
    // pixel each way to (4, 3), yet it starts the drag.
    r.move_to_global(start + QPoint(5, 4));
    ASSERT_TRUE(r.ti->dragging());
    ASSERT_NE(r.ti->drag_label(), nullptr);
    EXPECT_EQ(r.ti->drag_label()->text(), "📁 5件をグループへ");
    EXPECT_TRUE(r.logs.isEmpty());  // groups exist: no hint

    const QPoint over_b = Rig::centre(r.tab("B"));
    r.move_to_global(over_b);
    // The colour in the style sheet is the mark of the tab under the pointer. Tab A must lack it,
    // so that one target is shown.
    EXPECT_TRUE(r.tab("B")->styleSheet().contains("#EDE9FE"));
    EXPECT_FALSE(r.tab("A")->styleSheet().contains("#EDE9FE"));
    // The label hangs 14 pixels right of the pointer and 10 below it.
    EXPECT_EQ(r.ti->drag_label()->pos(), over_b + QPoint(14, 10));
    // Just above the tab still hits it; well above, nothing does.
    EXPECT_EQ(r.ti->_drop_target_at(r.tab("B")->mapToGlobal(QPoint(r.tab("B")->width() / 2, -7))),
              QString("B"));
    EXPECT_EQ(r.ti->_drop_target_at(r.tab("B")->mapToGlobal(QPoint(r.tab("B")->width() / 2, -30))),
              std::nullopt);
    r.release_at_global(over_b);
    // The whole selection of the press joins, rows 3 to 7, though the drag began on row 5 alone.
    // Row 2, next to it, stays without a group.
    for (int n = 3; n <= 7; ++n) EXPECT_EQ(r.book._group_of(aid(n)), "B") << n;
    EXPECT_EQ(r.book._group_of(aid(2)), std::nullopt);
    EXPECT_EQ(r.ti->drag_label(), nullptr);
    EXPECT_FALSE(r.ti->dragging());
    EXPECT_FALSE(r.tab("B")->styleSheet().contains("#EDE9FE"));
}

TEST(TableDrag, over_nothing_nothing_changes_and_plus_asks_for_a_new_group) {
    Rig r;
    r.set_rows(Json::array({row(1, 100, 600), row(2, 100, 900)}));
    QCoreApplication::processEvents();
    r.select({1});
    const QPoint start = r.port()->mapToGlobal(r.cell(1, "title"));

    // A complete gesture: press on row 1, 20 pixels down to get past the threshold, on to the end
    // point, release. The middle step makes it a drag before the target is reached.
    auto drag_to = [&](const QPoint& end) {
        r.press(r.port()->mapFromGlobal(start));
        r.move_to_global(start + QPoint(0, 20));
        r.move_to_global(end);
        r.release_at_global(end);
    };
    drag_to(start + QPoint(0, 40));
    EXPECT_EQ(r.book.names(), QStringList{});
    EXPECT_EQ(r.selected(), (std::vector<int>{1}));
    // No group yet: the log says where to drop.
    EXPECT_EQ(r.logs, QStringList{"📁 上の「＋ グループを作る」に落とすと、新しいグループを作って入れます"});

    // The reply is laid ready before the drop, since the question is asked during the release on
    // the plus button.
    r.prompts.answers = {QString("新しい")};
    drag_to(Rig::centre(r.table->group_bar()->plus_button()));
    EXPECT_EQ(r.book._group_of(aid(1)), "新しい");
    EXPECT_TRUE(r.prompts.asked.contains("新しいグループ/グループの名前（30字まで）"));

    // Escape cancels a drag under way.
    QCoreApplication::processEvents();  // the bar grew: the table moved down
    // The cell is measured again here. The point in start was mapped before the bar grew and would
    // no longer lie on row 1.
    r.press(r.cell(1, "title"));
    r.move_to_global(r.port()->mapToGlobal(r.cell(1, "title")) + QPoint(0, 20));
    ASSERT_TRUE(r.ti->dragging());
    // No release has been sent, so the drag is ended by Escape itself and its label must go with
    // it.
    QTest::keyClick(&r.view(), Qt::Key_Escape);
    EXPECT_FALSE(r.ti->dragging());
    EXPECT_EQ(r.ti->drag_label(), nullptr);
}

// --- Hover texts and the keyboard -------------------------------------------------------------

TEST(TableTips, long_titles_and_memos_get_a_hover_text_and_buttons_theirs_after_a_pause) {
    Rig r;
    r.memos.insert(aid(2), "一行目\n二行目");
    r.set_rows(Json::array({row(1, 100, 600, std::string(60, 'W')), row(2, 100, 900, "短い")}));
    // A move with no button held, so it is a hover and cannot start a drag.
    auto hover = [&](const QPoint& p) { r.mouse(QEvent::MouseMove, p, Qt::NoButton); };

    hover(r.cell(1, "title"));
    ASSERT_NE(r.ti->title_tip(), nullptr);
    EXPECT_EQ(r.ti->title_tip()->text(), QString(60, 'W'));
    // The pointer is kept to show that moving within the same cell leaves the window alone, where
    // building a new one would give the same text.
    QLabel* first = r.ti->title_tip();
    hover(r.cell(1, "title") + QPoint(3, 0));
    EXPECT_EQ(r.ti->title_tip(), first);  // the same row keeps its window
    hover(r.cell(2, "title"));
    EXPECT_EQ(r.ti->title_tip(), nullptr);  // fits its column
    hover(r.cell(2, "memo"));
    ASSERT_NE(r.ti->title_tip(), nullptr);  // a line break always needs the window
    EXPECT_EQ(r.ti->title_tip()->text(), "一行目\n二行目");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(r.port(), &leave);
    EXPECT_EQ(r.ti->title_tip(), nullptr);

    QPushButton b("b", &r.win);
    b.setToolTip("old");
    // Attaching takes the tooltip property over and empties it; otherwise Qt would show its own
    // tooltip beside this one.
    EXPECT_EQ(r.ti->_attach_tip(&b, "押すと更新します"), &b);
    EXPECT_TRUE(b.toolTip().isEmpty());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), b.mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(&b, &enter);
    EXPECT_EQ(r.ti->button_tip(), nullptr);
    // The pause is real time, so the wait has to be longer than it. Directly after the enter event
    // there must be no tip yet.
    QTest::qWait(650);
    ASSERT_NE(r.ti->button_tip(), nullptr);
    EXPECT_EQ(r.ti->button_tip()->text(), "押すと更新します");
    // The tip lies 12 pixels right of the enter position and 22 below it: entering at (2, 2) puts
    // it at (14, 24) from the button's corner.
    EXPECT_EQ(r.ti->button_tip()->pos(), b.mapToGlobal(QPoint(2, 2)) + QPoint(12, 22));
    QCoreApplication::sendEvent(&b, &leave);
    EXPECT_EQ(r.ti->button_tip(), nullptr);

    // Every button of the window with a tooltip gets ours, a tip set later too; the toolkit is
    // left nothing to show.
    EXPECT_GE(r.ti->_attach_button_tips(&r.win), 8);
    QPushButton* refresh = r.win.refresh_button();
    EXPECT_TRUE(refresh->toolTip().isEmpty());
    // A text set after attaching must be caught as well: the property is empty again at once and
    // the new text appears in the window's own tip.
    refresh->setToolTip(QStringLiteral("あとから付いた説明"));
    EXPECT_TRUE(refresh->toolTip().isEmpty());
    QEnterEvent enter_refresh(QPointF(2, 2), QPointF(2, 2), refresh->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(refresh, &enter_refresh);
    QTest::qWait(650);
    ASSERT_NE(r.ti->button_tip(), nullptr);
    EXPECT_EQ(r.ti->button_tip()->text(), "あとから付いた説明");
    QCoreApplication::sendEvent(refresh, &leave);
}

// Counts the calls of the reclaim callback: one for entering the list, one for a complete click,
// and none once another window of the program is active.
TEST(TableFocus, the_keyboard_is_reclaimed_only_while_the_main_window_is_in_front) {
    Rig r;
    int reclaims = 0;
    r.ti->set_reclaim([&] { ++reclaims; });
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(r.port(), &enter);
    EXPECT_EQ(reclaims, 1);
    r.set_rows(Json::array({row(1, 100, 600)}));
    r.press(r.cell(1, "title"));
    r.mouse(QEvent::MouseButtonRelease, r.cell(1, "title"));
    EXPECT_EQ(reclaims, 2);

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // An assertion that stops the test, because with the main window still in front the checks
    // below would say nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QCoreApplication::sendEvent(r.port(), &enter);
    // Called directly as well, so the rule is checked in the method itself and not just on the way
    // from the enter event.
    r.ti->_focus_tree();
    EXPECT_EQ(reclaims, 2);
}

// The program deletes its window before the table's interaction goes: the viewport's last
// events still pass through the interaction's filter while the view is being destroyed, and the
// view must not be read then (the sanitizer build catches it).
TEST(TableTeardown, a_window_deleted_before_the_interaction_is_not_read_on_the_way_out) {
    // Built by hand instead of with Rig, because here the window must be held by a pointer and
    // destroyed while table and interaction still exist, the reverse of the order Rig keeps.
    TempEnv env;
    FakeTime time{NOW};
    SnipeStore store(env.file("snipes.json"));
    GroupBook book(store, env.data());
    FakeWatchPane pane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    FakeDemo demo;
    WatchModel model(WatchConfig{false, env.data()}, WatchLinks{pane, snipes, ends, demo});
    model.set_timers(&time);
    model.hooks().worker = [](std::function<void()>) {};
    Json ui = Json::object();
    auto win = std::make_unique<MainWindow>();
    auto table = std::make_unique<WatchTable>(*win, TableLinks{model, snipes, &book, {}, {}, {}, {}, false},
                                              ui, [] {});
    model.set_view(table.get());
    auto ti = std::make_unique<TableInteraction>(
        InteractionLinks{table->view(), model, *win, table->group_bar(), {}, {}, [] {}});
    win->show();
    QCoreApplication::processEvents();
    // A QPointer turns null when its object is destroyed, which shows below that the viewport
    // really went with the window.
    QPointer<QWidget> port = table->view()->viewport();
    win.reset();
    EXPECT_TRUE(port.isNull());
    // The interaction is destroyed after its view, so its destructor too must do without the view.
    ti.reset();
    // The table is destroyed before the model when the test ends, so the model lets go of it
    // first.
    model.set_view(nullptr);
}

}  // namespace
