// The mascot, the panel over an empty list with the first-use guide, and the shortcut sheet,
// over a real window, watch model, table and key handling (offscreen): where the drawing's
// shapes land at both sizes, the cheer's steps and shouts, the guide's three states and its
// record in uistate.json, the empty view's message, and the one shortcut sheet.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/test_env.h"
#include "ui/first_guide.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/mascot.h"
#include "ui/shortcut_sheet.h"
#include "ui/table_interaction.h"
#include "ui/watch_table.h"
#include "watch/watch_model.h"
#include "watch/watch_rows.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

const double NOW = jst("2025-08-04T12:00:00");

QString aid(int n) {
    return QStringLiteral("x%1").arg(1000000000 + n);
}

Json row(int n, const std::string& title) {
    return Json{{"id", aid(n).toStdString()},
                {"title", title},
                {"price", 1000 * n},
                {"bids", 1},
                {"end_iso", iso(NOW + 3600 * n)}};
}

// The window with its list, keys, guide and shortcut sheet joined as the program joins them.
struct Rig {
    explicit Rig(bool preview = false, Json start_ui = Json::object())
        : model(WatchConfig{false, env.data()}, WatchLinks{pane, snipes, ends, demo}),
          ui(std::move(start_ui)) {
        model.set_timers(&time);
        model.hooks().cooling = [] { return false; };
        model.hooks().worker = [](std::function<void()>) {};
        win.resize(1300, 900);
        table = std::make_unique<WatchTable>(win, TableLinks{model, snipes, nullptr, {}, {}, {}, {}, preview},
                                             ui, [] {});
        model.set_view(table.get());
        table->set_now([this] { return time.wall(); });
        guide = std::make_unique<FirstGuide>(
            GuideLinks{win, ui, [this] { ++saves; }, preview, [this] { return logged_in; },
                       [this] { return !model.rows().empty(); }, [this] { return !snipes.records().empty(); },
                       [this] { return table->model()->rowCount() > 0; },
                       [this] { return model.view_name(); }, [this] { return win.filter_edit()->text(); }});
        table->set_on_empty([this](const std::optional<QString>& m) { guide->_update_empty(m); });
        table->set_on_guide([this] { guide->_guide_refresh(); });
        help = std::make_unique<ShortcutHelp>(&win, [this](const QString& line) { logs << line; });
        InteractionActions a;
        a.show_shortcuts = [this] { help->_show_shortcuts_help(); };
        ti = std::make_unique<TableInteraction>(
            InteractionLinks{table->view(), model, win, nullptr, {}, a, [this] { table->rebuild(); }});
        model.hooks().filter = [this](Json& rows) { ti->_apply_filter(rows); };
        win.show();
        win.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&win));
    }
    ~Rig() {
        ti.reset();
        model.set_view(nullptr);
    }

    void set_rows(const Json& rows) {
        model.replace_rows_from_scan(rows);
        table->rebuild();
        QCoreApplication::processEvents();
    }
    void add_snipe(int n) {
        snipes.add({{"id", aid(n).toStdString()},
                    {"amount", 5000},
                    {"lead", 30},
                    {"status", "予約"},
                    {"end_iso", iso(NOW + 3600 * n)}});
        table->refresh_guide();
    }
    QString step(int i) { return guide->step_label(i)->text(); }
    bool panel_shown() { return guide->panel()->isVisible(); }
    bool box_shown() { return guide->guide_box()->isVisible(); }
    bool bar_shown() { return guide->guide_bar()->isVisible(); }
    QList<QDialog*> sheets() { return win.findChildren<QDialog*>(QStringLiteral("shortcut_sheet")); }

    TempEnv env;
    FakeTime time{NOW};
    FakeWatchPane pane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    FakeDemo demo;
    WatchModel model;
    MainWindow win;
    Json ui;
    bool logged_in = false;
    int saves = 0;
    std::unique_ptr<WatchTable> table;
    std::unique_ptr<FirstGuide> guide;
    std::unique_ptr<ShortcutHelp> help;
    std::unique_ptr<TableInteraction> ti;
    QStringList logs;
};

QString step_text(int i) {
    return QString::fromUtf8(GUIDE_STEPS[i]);
}

}  // namespace

// --- The drawing ------------------------------------------------------------------------------

TEST(MogDrawing, shapes_land_where_the_table_puts_them_at_both_sizes) {
    // Points of the 64 × 48 design box that only one shape covers, and that shape's fill.
    struct Probe {
        double x, y;
        const char* colour;
        const char* what;
    };
    const Probe probes[] = {
        {50, 28, "#8B5CF6", "body"},  {25, 38, "#B79CF5", "belly"},   {20, 18, "#E23B3B", "headband"},
        {25, 31, "#FFFFFF", "eye"},   {28, 31, "#26203B", "pupil"},   {18, 34.5, "#F9A8D4", "cheek"},
        {39, 31, "#26203B", "pupil"}, {48, 34.5, "#F9A8D4", "cheek"}, {8, 24, "#8B5CF6", "fist"},
    };
    struct Size {
        QSize canvas;
        double k;
        QPointF off;
    };
    for (const Size& s : {Size{{136, 46}, 1.0, {0, 0}}, Size{{170, 150}, 2.6, {12, 2}}}) {
        MogCanvas c(s.canvas, s.k, s.off);
        const QImage img = c.render_image();
        for (const Probe& p : probes) {
            const QPoint px(int(p.x * s.k + s.off.x()), int(p.y * s.k + s.off.y()));
            EXPECT_EQ(img.pixelColor(px).name(), QString::fromLatin1(p.colour).toLower())
                << p.what << " at k=" << s.k;
        }
    }
}

TEST(MogDrawing, the_tapping_pose_lowers_the_fist_and_the_bubble_covers_the_right_side) {
    MogCanvas c(QSize(136, 46), 1.0, {0, 0});
    const QString bg = c.render_image().pixelColor(8, 36).name();
    c.set_tap(true);
    QImage img = c.render_image();
    EXPECT_EQ(img.pixelColor(8, 34).name(), "#8b5cf6");  // the fist, 10 units down
    EXPECT_EQ(img.pixelColor(8, 22).name(), bg);         // where it was

    EXPECT_EQ(img.pixelColor(128, 8).name(), bg);
    c.set_bubble(QStringLiteral("えいっ！"));
    img = c.render_image();
    EXPECT_EQ(img.pixelColor(128, 8).name(), "#ffffff");
    EXPECT_EQ(img.pixelColor(62, 20).name(), "#ffffff");  // the edge hidden where the pointer joins
    EXPECT_EQ(img.pixelColor(100, 4).name(), "#5b21b6");  // the outline
    EXPECT_EQ(img.pixelColor(57, 20).name(), "#ffffff");  // inside the pointer
}

TEST(MogCheer, taps_twice_drops_the_bubble_after_its_time_and_cycles_the_shouts) {
    FakeClock clock;
    clock.set(1000);
    FakeTimers timers(clock);
    QWidget host;
    host.setFixedSize(136, 46);
    Mascot m(&host);
    m.set_timers(&timers);

    m._mog_cheer();
    struct At {
        int ms;
        bool tap;
        bool bubble;
    };
    EXPECT_TRUE(m.canvas()->tapping());
    for (const At& a : {At{149, true, true}, At{150, false, true}, At{300, true, true}, At{450, false, true},
                        At{1199, false, true}, At{1200, false, false}}) {
        timers.run_until(1000 + a.ms / 1000.0);
        EXPECT_EQ(m.canvas()->tapping(), a.tap) << a.ms;
        EXPECT_EQ(!m.canvas()->bubble().isEmpty(), a.bubble) << a.ms;
    }

    // Seven cheers: the six shouts in turn, then the first again. A cheer during a cheer keeps
    // its bubble for its own full time.
    QStringList said{QString::fromUtf8(MOG_SAYS[1])};  // the first cheer above took the first
    for (int i = 0; i < 7; ++i) {
        m._mog_cheer();
        said << m.canvas()->bubble();
        timers.advance_ms(1000);
        EXPECT_FALSE(m.canvas()->bubble().isEmpty()) << i;  // the earlier cheer's end is void
    }
    said.removeFirst();
    QStringList want;
    for (int i = 1; i < 8; ++i) want << QString::fromUtf8(MOG_SAYS[i % 6]);
    EXPECT_EQ(said, want);
    timers.advance_ms(200);
    EXPECT_TRUE(m.canvas()->bubble().isEmpty());
    EXPECT_FALSE(m.canvas()->tapping());
}

// --- The guide ----------------------------------------------------------------------------------

TEST(FirstGuide, fresh_then_rows_then_a_snipe_and_done_for_good) {
    Rig r;
    // A fresh start: the loading message, the mascot and step ① current.
    EXPECT_TRUE(r.panel_shown());
    EXPECT_TRUE(r.guide->big_mascot()->isVisible());
    EXPECT_EQ(r.guide->message()->text(), QString::fromUtf8(EMPTY_LOADING));
    EXPECT_TRUE(r.box_shown());
    EXPECT_EQ(r.step(0), QStringLiteral("▶ ① ") + step_text(0));
    EXPECT_EQ(r.step(1), QChar(0x3000) + QStringLiteral("② ") + step_text(1));
    EXPECT_FALSE(r.bar_shown());

    // An empty first read: the guide speaks alone in the すべて view.
    r.logged_in = true;
    r.set_rows(Json::array());
    EXPECT_TRUE(r.panel_shown());
    EXPECT_TRUE(r.guide->message()->text().isEmpty());
    EXPECT_EQ(r.step(0), QStringLiteral("✓ ") + step_text(0));
    EXPECT_TRUE(r.step(1).startsWith(QStringLiteral("▶ ②")));
    EXPECT_FALSE(r.bar_shown());

    // Rows: the panel goes, ③ is current and the bar asks for it.
    r.set_rows(Json::array({row(1, "ギター"), row(2, "ベース")}));
    EXPECT_FALSE(r.panel_shown());
    EXPECT_EQ(r.step(1), QStringLiteral("✓ ") + step_text(1));
    EXPECT_EQ(r.step(2), QStringLiteral("▶ ③ ") + step_text(2));
    EXPECT_TRUE(r.bar_shown());
    EXPECT_EQ(r.guide->guide_bar()->text(), QStringLiteral("▶ ③ ") + step_text(2));
    EXPECT_FALSE(jbool(r.ui, "guide_done"));
    EXPECT_EQ(r.saves, 0);

    // The first reservation ends the guide and records it once.
    r.add_snipe(1);
    EXPECT_TRUE(jbool(r.ui, "guide_done"));
    EXPECT_EQ(r.saves, 1);
    EXPECT_FALSE(r.bar_shown());
    // Even with the reservation gone and the list empty again.
    r.snipes.recs.clear();
    r.set_rows(Json::array());
    EXPECT_TRUE(r.panel_shown());
    EXPECT_FALSE(r.box_shown());
    EXPECT_FALSE(r.bar_shown());
    EXPECT_EQ(r.saves, 1);
}

TEST(FirstGuide, a_recorded_guide_stays_away_after_a_restart) {
    Rig r(false, Json{{"guide_done", true}});
    EXPECT_TRUE(r.panel_shown());
    EXPECT_FALSE(r.box_shown());
    EXPECT_FALSE(r.bar_shown());
    r.logged_in = true;
    r.set_rows(Json::array({row(1, "ギター")}));
    EXPECT_FALSE(r.bar_shown());
    EXPECT_EQ(r.saves, 0);
}

TEST(FirstGuide, preview_never_records_the_guide) {
    Rig r(true);
    r.logged_in = true;
    r.set_rows(Json::array({row(1, "ギター")}));
    r.add_snipe(1);
    EXPECT_FALSE(jhas(r.ui, "guide_done"));
    EXPECT_EQ(r.saves, 0);
}

TEST(EmptyPanel, says_the_views_message_unless_the_open_guide_speaks_alone) {
    struct Case {
        bool done;
        const char* view;
        const char* filter;
        const char* want;  // a phrase of the message; "" = no message
    };
    const Case cases[] = {
        {false, VIEW_ALL, "", ""},
        {true, VIEW_ALL, "", "ウォッチリストが空です"},
        {false, VIEW_RESERVED, "", "スナイプ予約はまだありません"},
        {false, VIEW_ALL, "フェンダー", "「フェンダー」に一致なし"},
    };
    for (const Case& c : cases) {
        Rig r(false, c.done ? Json{{"guide_done", true}} : Json::object());
        r.model.set_view_name(QString::fromUtf8(c.view));
        r.win.filter_edit()->setText(QString::fromUtf8(c.filter));
        r.set_rows(Json::array());
        EXPECT_TRUE(r.panel_shown()) << c.view;
        const QString msg = r.guide->message()->text();
        if (*c.want)
            EXPECT_TRUE(msg.contains(QString::fromUtf8(c.want))) << msg.toStdString();
        else
            EXPECT_TRUE(msg.isEmpty()) << msg.toStdString();
        EXPECT_EQ(r.guide->message()->isVisible(), *c.want != 0);
    }
}

TEST(EmptyPanel, sits_over_the_list_at_the_middle_and_four_tenths_down) {
    Rig r;
    QCoreApplication::processEvents();
    QWidget* area = r.win.list_area();
    QWidget* p = r.guide->panel();
    EXPECT_NEAR(p->geometry().center().x(), area->width() / 2, 1);
    EXPECT_NEAR(p->geometry().center().y(), area->height() * 0.42, 1);
    // Above the table.
    QWidget* hit = area->childAt(p->geometry().center());
    EXPECT_TRUE(hit == p || p->isAncestorOf(hit));
    r.win.resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_NEAR(p->geometry().center().y(), area->height() * 0.42, 1);
}

// The program deletes its window while the guide still lives: the window's children, deleted
// last, still pass their events through the guide's filter, and the window is no MainWindow by
// then (the sanitizer build catches any read of it).
TEST(EmptyPanel, a_window_deleted_before_its_guide_is_not_read_on_the_way_out) {
    TempEnv env;
    Json ui = Json::object();
    auto win = std::make_unique<MainWindow>();
    auto no = [] { return false; };
    auto none = [] { return QString(); };
    FirstGuide guide(GuideLinks{*win, ui, [] {}, false, no, no, no, no, none, none});
    win->show();
    QCoreApplication::processEvents();
    QPointer<QFrame> panel = guide.panel();
    win.reset();
    EXPECT_TRUE(panel.isNull());
}

// --- The shortcut sheet -------------------------------------------------------------------------

TEST(ShortcutSheet, question_mark_types_in_the_filter_and_opens_one_sheet_from_the_table) {
    Rig r;
    r.set_rows(Json::array({row(1, "ギター")}));
    QTest::keyClick(r.win.filter_edit(), '?');
    EXPECT_EQ(r.win.filter_edit()->text(), QStringLiteral("?"));
    EXPECT_TRUE(r.sheets().isEmpty());

    QTest::keyClick(r.table->view(), '?');
    ASSERT_EQ(r.sheets().size(), 1);
    QDialog* sheet = r.sheets().front();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowTitle(), QString::fromUtf8(SHORTCUTS_TITLE));
    // Centred over the window, 80 px below its top.
    const QPoint top = r.win.mapToGlobal(QPoint(0, 0));
    EXPECT_NEAR(sheet->x() + sheet->width() / 2, top.x() + r.win.width() / 2, 1);
    EXPECT_EQ(sheet->y(), top.y() + 80);

    QTest::keyClick(r.table->view(), Qt::Key_F1);
    EXPECT_EQ(r.sheets(), QList<QDialog*>{sheet});
}

TEST(ShortcutSheet, its_button_esc_and_f1_close_it) {
    Rig r;
    for (int how = 0; how < 3; ++how) {
        r.help->_show_shortcuts_help();
        QPointer<QDialog> sheet = r.help->sheet();
        ASSERT_TRUE(sheet);
        auto* close = sheet->findChild<QPushButton*>(QStringLiteral("shortcut_close"));
        EXPECT_TRUE(close->isDefault());
        if (how == 0) QTest::mouseClick(close, Qt::LeftButton);
        if (how == 1) QTest::keyClick(sheet, Qt::Key_Escape);
        if (how == 2) QTest::keyClick(close, Qt::Key_F1);
        QCoreApplication::processEvents();
        EXPECT_TRUE(!sheet || !sheet->isVisible()) << how;
    }
}

TEST(ShortcutSheet, a_sheet_that_cannot_be_built_is_logged) {
    Rig r;
    r.help->set_build_fault([] { throw std::runtime_error("no fonts"); });
    r.help->_show_shortcuts_help();
    EXPECT_EQ(r.help->sheet(), nullptr);
    ASSERT_EQ(r.logs.size(), 1);
    EXPECT_TRUE(r.logs.front().startsWith(QStringLiteral("ヘルプを表示できませんでした：")));
}
