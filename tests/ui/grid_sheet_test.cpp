// The list's table driven as the user drives it (offscreen): wheel, clicks, keys, header edges,
// and the single-row repaint of a changed cell.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "ui/grid_sheet.h"

using namespace tamarisk;

namespace {

// Drives a GridView over a GridModel with synthetic Qt events and checks what selection,
// scrolling, widths and roles come out. Input sent to the viewport or the view passes first
// through handlers bound by name, whose return value says whether they took the event; only then
// does the view's own reaction show in selected_ids, offset or the current index. The fixture
// builds one shared setup of twenty rows x0 to x19, so the expected ids and pixel positions below
// all follow from its row count, view size and column widths. Model tests skip the events and read
// signals or item data instead.
std::vector<GridRow> rows(int n) {
    std::vector<GridRow> out;
    for (int i = 0; i < n; ++i) {
        GridRow r;
        r.id = QStringLiteral("x%1").arg(i);
        r.values.insert(QStringLiteral("title"), QStringLiteral("品物 %1").arg(i));
        out.push_back(r);
    }
    return out;
}

class GridSheetTest : public ::testing::Test {
protected:
    // The widths and the size come before the rows, and the event loop runs last, so that pending
    // show and layout events are handled before a test reads the scroll range or the viewport's
    // height.
    GridSheetTest() : model({"#0", "snipe", "price", "title", "memo"}), view(&model) {
        view.set_fixed(QStringLiteral("title"));
        view.set_min_width(QStringLiteral("#0"), 106);
        for (const QString& k : model.keys()) view.set_column_width(k, 100);
        view.resize(600, 26 + 96 * 4 + 10);  // header and a little over four rows
        view.show();
        model.set_rows(rows(20));
        QCoreApplication::processEvents();
    }

    int offset() const { return view.verticalScrollBar()->value(); }
    // Gives viewport coordinates, so the scroll offset is taken off: with the view scrolled by 90,
    // row 2 is hit 90 pixels higher than when unscrolled. The point lies 40 pixels below the row's
    // top edge.
    QPoint row_point(int row) const { return {150, row * view.row_height() - offset() + 40}; }
    void click(int row, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, mods, row_point(row));
    }

    // The model must stay declared before the view, which takes its address in the constructor;
    // members are destroyed in reverse, so the view also goes first.
    GridModel model;
    GridView view;
};

TEST_F(GridSheetTest, a_wheel_notch_scrolls_ninety_pixels_and_stays_within_the_rows) {
    // Qt counts 120 units of angle as one notch, negative towards the user. The pixel delta is
    // left empty, so the view has only the angle to work from.
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(100, 100), view.viewport()->mapToGlobal(QPointF(100, 100)), {}, {0, delta},
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.viewport(), &e);
    };
    wheel(-120);
    EXPECT_EQ(offset(), 90);
    wheel(120);
    // One notch more than was scrolled down, to show that the offset stops at 0 and does not go
    // negative.
    wheel(120);
    EXPECT_EQ(offset(), 0);
    // Forty notches of 90 ask for 3600 pixels, far beyond twenty rows, so the offset must stop
    // where the last row's bottom meets the viewport's.
    for (int i = 0; i < 40; ++i) wheel(-120);
    EXPECT_EQ(offset(), 20 * view.row_height() - view.viewport()->height());
}

TEST_F(GridSheetTest, a_press_on_one_of_several_selected_rows_keeps_them_for_a_drag_until_release) {
    view.selection_set({"x1", "x2", "x3"});
    int releases = 0;
    bool stop_release = false;
    view.bind(QStringLiteral("release"), [&](QInputEvent*) {
        ++releases;
        return stop_release;
    });
    // Press and release are sent apart because the choice falls between them: at the press the
    // three rows might be about to be dragged, and only a release without a drag narrows them to
    // x2.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, row_point(2));
    EXPECT_EQ(view.selected_ids(), (QStringList{"x1", "x2", "x3"}));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, row_point(2));
    EXPECT_EQ(view.selected_ids(), QStringList{"x2"});
    EXPECT_EQ(releases, 1);

    // A release handler that takes the event (a drop) leaves the selection as it was.
    view.selection_set({"x1", "x2"});
    // From here the handler returns true, which stops the view's own step of narrowing the
    // selection to the pressed row.
    stop_release = true;
    click(1);
    EXPECT_EQ(view.selected_ids(), (QStringList{"x1", "x2"}));
}

TEST_F(GridSheetTest, arrow_keys_move_one_selected_row_and_keep_it_in_view) {
    QStringList order;
    view.bind(QStringLiteral("select"), [&](QInputEvent*) {
        order << "select";
        return false;
    });
    view.bind(QStringLiteral("down"), [&](QInputEvent*) {
        order << "down";
        return false;
    });
    click(0);
    // The click has already run the select handler once; without clearing, the first two entries
    // would not be those of the first Down key.
    order.clear();
    // Six steps from x0 end on x6, the seventh row, so its bottom edge lies at seven row heights.
    // That is what the bottom of the viewport has to match below.
    for (int i = 0; i < 6; ++i) QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.selected_ids(), QStringList{"x6"});
    EXPECT_EQ(order.mid(0, 2), (QStringList{"select", "down"}));
    // The row is fully shown at the bottom.
    EXPECT_EQ(offset() + view.viewport()->height(), 7 * view.row_height());
    QTest::keyClick(&view, Qt::Key_Up, Qt::KeypadModifier);
    EXPECT_EQ(view.focus_id(), QStringLiteral("x5"));
    // Ten presses from x5 are more than the five rows above it, so the surplus ones must leave x0
    // selected.
    for (int i = 0; i < 10; ++i) QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.selected_ids(), QStringList{"x0"});
}

TEST_F(GridSheetTest, a_double_click_runs_its_handlers_on_the_row_it_selects) {
    int doubles = 0;
    view.bind(QStringLiteral("double"), [&](QInputEvent*) {
        ++doubles;
        return false;
    });
    click(1);
    // The second press arrives only as the double click, here on another row.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, row_point(3));
    EXPECT_EQ(view.selected_ids(), QStringList{"x3"});
    EXPECT_EQ(doubles, 1);
}

TEST_F(GridSheetTest, the_owners_keys_reach_their_handlers) {
    QStringList got;
    // The name is captured by value because the handlers run after the loop has ended, while the
    // list is captured by reference to collect the order. Returning true marks the key as taken.
    for (const char* name : {"Return", "Shift-Return", "Delete", "Escape", "Control-a", "space", "Next"})
        view.bind(QString::fromLatin1(name), [&got, name](QInputEvent*) {
            got << QString::fromLatin1(name);
            return true;
        });
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);  // the keypad's Enter is Return
    QTest::keyClick(&view, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Delete, Qt::KeypadModifier);
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Space);
    // The Page Down key goes by the name Next, as the end of the expected list shows.
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(got, (QStringList{"Return", "Return", "Shift-Return", "Delete", "Escape", "Control-a", "space", "Next"}));
}

// Keys the owner does not take do nothing in the list: no current cell moving sideways or
// between cells, no focus row leaving the selection, no scrolling, no search by typing.
TEST_F(GridSheetTest, keys_the_owner_does_not_take_move_nothing) {
    // Five columns of 300 in a view 600 wide give the horizontal bar room to move; otherwise its
    // unchanged value would prove nothing.
    for (const QString& k : model.keys()) view.set_column_width(k, 300);  // wider than the view
    click(2);
    QStringList taken;
    // Sees the keys pressed below but takes only Alt+Right, returning false for the rest. Plain
    // Right is in the list too, so the modifier has to reach the handler intact.
    view.bind(QStringLiteral("key"), [&](QInputEvent* e) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Right || k->modifiers() != Qt::AltModifier) return false;
        taken << "Alt+Right";
        return true;
    });
    // Taken after the click, as the state that must still hold after the keys. The checks run
    // after each key, so a move that a later key undoes is still caught.
    const int h = view.horizontalScrollBar()->value(), v = offset();
    const QModelIndex current = view.currentIndex();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } keys[] = {
        {Qt::Key_Right, {}},
        {Qt::Key_Left, {}},
        {Qt::Key_Tab, {}},
        {Qt::Key_Backtab, Qt::ShiftModifier},
        {Qt::Key_Down, Qt::ControlModifier},
        {Qt::Key_Up, Qt::ControlModifier},
        {Qt::Key_End, Qt::ControlModifier},
        {Qt::Key_PageDown, Qt::ShiftModifier},
        {Qt::Key_H, {}},
        {Qt::Key_Right, Qt::AltModifier},
    };
    for (const auto& k : keys) {
        QTest::keyClick(&view, k.key, k.mods);
        EXPECT_EQ(view.currentIndex(), current) << k.key;
        EXPECT_EQ(view.selected_ids(), QStringList{"x2"}) << k.key;
        EXPECT_EQ(view.horizontalScrollBar()->value(), h) << k.key;
        EXPECT_EQ(offset(), v) << k.key;
        EXPECT_TRUE(view.hasFocus()) << k.key;
    }
    EXPECT_EQ(taken, QStringList{"Alt+Right"});  // the owner's handler still gets its keys
}

TEST_F(GridSheetTest, a_changed_cell_repaints_its_row_only_and_an_unchanged_one_nothing) {
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.set_value("x3", "price", "1,000円");
    ASSERT_EQ(changed.size(), 1);
    // The signal's first two arguments are the corners of the changed area; both on row 3 means
    // that no other row is announced.
    const auto from = changed[0][0].toModelIndex(), to = changed[0][1].toModelIndex();
    EXPECT_EQ(from.row(), 3);
    EXPECT_EQ(to.row(), 3);
    // Four calls that change nothing: the same value again, a default style on an unstyled cell,
    // no tags on an untagged row, and an id the model does not hold. The signal count must stay at
    // 1.
    model.set_value("x3", "price", "1,000円");
    model.set_cell_style("x3", "price", CellStyle{});
    model.set_tags("x3", {});
    model.set_value("nope", "price", "1");
    EXPECT_EQ(changed.size(), 1);
    model.set_tags("x3", {"urg_today"});
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 3);
    EXPECT_EQ(changed[1][1].toModelIndex().row(), 3);
}

TEST_F(GridSheetTest, a_later_tag_wins_and_a_cell_style_beats_the_row) {
    model.tag_configure("urg_today", TagStyle{"#FCEDED", "#1B1B1F", 0, false, {}});
    model.tag_configure("over_budget", TagStyle{"#FBE9E9", {}, 0, false, "#E5484D"});
    model.tag_configure("bold_sniped", TagStyle{{}, {}, 12, true, {}});
    // The two tags fill different fields, so the later one must add its size and weight without
    // its empty background and accent wiping those of over_budget.
    model.set_tags("x1", {"over_budget", "bold_sniped"});
    // Set on the price cell alone: its size 11 has to beat the tag's 12 there, while the title
    // cell in the same row keeps 12.
    model.set_cell_style("x1", "price", CellStyle{"#DC2626", 11, true});
    const QModelIndex price = model.index(1, model.column_of("price"));
    const QModelIndex title = model.index(1, model.column_of("title"));
    EXPECT_EQ(price.data(Qt::BackgroundRole).value<QColor>(), QColor("#FBE9E9"));
    EXPECT_EQ(price.data(GridModel::AccentRole).value<QColor>(), QColor("#E5484D"));
    EXPECT_EQ(price.data(Qt::ForegroundRole).value<QColor>(), QColor("#DC2626"));
    EXPECT_EQ(price.data(Qt::FontRole).value<QFont>().pointSize(), 11);
    EXPECT_EQ(title.data(Qt::FontRole).value<QFont>().pointSize(), 12);
    EXPECT_TRUE(title.data(Qt::FontRole).value<QFont>().bold());
    // Row x1 does not carry urg_today, and neither of its tags sets a text colour, so this is the
    // colour a cell gets when nothing gives it one.
    EXPECT_EQ(title.data(Qt::ForegroundRole).value<QColor>(), QColor("#1B1B1F"));
}

TEST_F(GridSheetTest, a_repeated_id_keeps_its_first_place_with_the_later_record) {
    // The rows go in as x0, x1, x2, x0. The fourth must not add a row or move x0 to the end, only
    // replace its title.
    auto r = rows(3);
    GridRow again;
    again.id = "x0";
    again.values.insert("title", "新しい");
    r.push_back(again);
    model.set_rows(r);
    EXPECT_EQ(model.ids(), (QStringList{"x0", "x1", "x2"}));
    EXPECT_EQ(model.value("x0", "title"), QStringLiteral("新しい"));
}

TEST_F(GridSheetTest, visible_rows_are_those_on_screen_with_one_spare_each_side) {
    // The view is a little over four rows high, so x0 to x4 are at least partly shown and x5 is
    // the spare below. Nothing comes before x0, so there is no spare above.
    EXPECT_EQ(view.visible_ids(), (QStringList{"x0", "x1", "x2", "x3", "x4", "x5"}));
    // With row 5 at the top, x5 to x9 are on screen, and x4 and x10 are the spares.
    view.verticalScrollBar()->setValue(5 * view.row_height());
    EXPECT_EQ(view.visible_ids(), (QStringList{"x4", "x5", "x6", "x7", "x8", "x9", "x10"}));
}

TEST_F(GridSheetTest, a_hidden_column_leaves_the_hit_tests_and_comes_back_with_a_width) {
    // Width 0 is how a column is hidden. The point x 150 lies past #0, so it falls on whichever
    // column is shown next: price now, snipe once it is 88 wide again.
    view.set_column_width("snipe", 0);
    EXPECT_EQ(view.column_width("snipe"), 0);
    EXPECT_EQ(view.column_at_x(150), QStringLiteral("price"));
    view.set_column_width("snipe", 88);
    EXPECT_EQ(view.column_at_x(150), QStringLiteral("snipe"));
    EXPECT_EQ(view.column_at_x(5000), QStringLiteral("memo"));  // past the last: the last
}

TEST_F(GridSheetTest, header_edges_keep_the_title_fixed_and_no_column_narrower_than_thirty) {
    QHeaderView* hh = view.horizontalHeader();
    EXPECT_EQ(hh->sectionResizeMode(model.column_of("title")), QHeaderView::Fixed);
    QSignalSpy resized(&view, &GridView::column_resized);
    // Drags a column's right edge by dx pixels as the mouse would, taking the edge's position
    // afresh since an earlier drag may have shifted it.
    auto drag_edge = [&](const QString& key, int dx) {
        const int c = model.column_of(key);
        // The last pixel that still belongs to the column, close enough to the border for the
        // header to start a resize.
        const int edge = hh->sectionViewportPosition(c) + hh->sectionSize(c) - 1;
        QTest::mousePress(hh->viewport(), Qt::LeftButton, {}, {edge, 10});
        // Built by hand so that it reports the left button as held; Qt's header gives up a resize
        // when a move comes without one.
        QMouseEvent move(QEvent::MouseMove, QPointF(edge + dx, 10), hh->viewport()->mapToGlobal(QPointF(edge + dx, 10)),
                         Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(hh->viewport(), &move);
        QTest::mouseRelease(hh->viewport(), Qt::LeftButton, {}, {edge + dx, 10});
        QCoreApplication::processEvents();
    };
    // The drag asks for 100 - 90 = 10 pixels, below the general limit, so the width ends at 30.
    drag_edge("price", -90);
    EXPECT_EQ(view.column_width("price"), 30);
    // Here the column's own minimum of 106 from the fixture applies, not the general 30.
    drag_edge("#0", -60);
    EXPECT_EQ(view.column_width("#0"), 106);
    ASSERT_GE(resized.size(), 1);
    EXPECT_EQ(resized.back()[0].toString(), QStringLiteral("#0"));
}

}  // namespace
