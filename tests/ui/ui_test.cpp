/*
 * Checks the parts around the main list: migration of the stored UI map, the choice of the start
 * geometry, the notice window, the prompt boxes, the clock help dialog and the main window's
 * frame. The first two are pure functions run on JSON values and case tables. The others build
 * real widgets, drive them with clicks or events sent straight to them, and read back properties
 * or what callbacks and signals wrote into local variables. Geometry and deletion settle only when
 * events are processed, so those tests pump the event queue before they look.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QUrl>

#include "ui/clock_help_dialog.h"
#include "ui/group_bar.h"
#include "ui/main_window.h"
#include "ui/notice_window.h"
#include "ui/prompts.h"
#include "ui/ui_state.h"

using namespace tamarisk;

// The migration edits the map in place and returns true when it changed something, as it does
// here. "compact" and "afford_max" disappear, "lead_mode" turns from "20" into "30", and
// "main_geom" passes through untouched.
TEST(UiState, migrations_drop_old_keys_and_read_old_lead_modes_as_30) {
    Json ui = {{"compact", true}, {"afford_max", 3}, {"lead_mode", "20"}, {"main_geom", "1300x900+0+0"}};
    EXPECT_TRUE(migrate_uistate(ui));
    EXPECT_EQ(ui, (Json{{"lead_mode", "30"}, {"main_geom", "1300x900+0+0"}}));
    // Old lead values may be stored as text or as a number: "15" and 15 both have to end as the
    // string "30". "manual" is the one value in this list that must survive as it is.
    for (Json mode : {Json("15"), Json(15), Json("manual"), Json("30")}) {
        Json u = {{"lead_mode", mode}};
        migrate_uistate(u);
        EXPECT_EQ(u["lead_mode"], mode == Json("manual") ? Json("manual") : Json("30")) << mode.dump();
    }
    // A stored value that is no map at all is replaced by an object, so later code can look up
    // keys in it without a type check.
    Json broken = Json::array();
    migrate_uistate(broken);
    EXPECT_TRUE(broken.is_object());
}

// The stored height must be strictly above 820: 821 is taken, 820 is not. The fallback is 1300
// wide at the origin and 70 px shorter than the screen, but not below 760. So 1080 gives 1010,
// while 800 would give 730 and is raised to 760. Negative offsets, written "+-8+-31", are valid
// positions and must parse.
TEST(UiState, stored_geometry_is_used_only_when_taller_than_820) {
    struct Case {
        const char* geom;
        int screen;
        QRect rect;
        bool from_store;
    } cases[] = {
        {"1400x900+10+20", 1080, QRect(10, 20, 1400, 900), true},
        {"1400x821+-8+-31", 1080, QRect(-8, -31, 1400, 821), true},
        {"1400x820+10+20", 1080, QRect(0, 0, 1300, 1010), false},
        {"1400x820+10+20", 800, QRect(0, 0, 1300, 760), false},
        {"", 0, QRect(0, 0, 1300, 830), false},  // unreadable screen: 900
        {"wide", 1000, QRect(0, 0, 1300, 930), false},
    };
    for (const Case& c : cases) {
        InitialGeometry g = initial_geometry(Json{{"main_geom", c.geom}}, c.screen);
        EXPECT_EQ(g.rect, c.rect) << c.geom << " " << c.screen;
        EXPECT_EQ(g.from_store, c.from_store) << c.geom;
    }
}

// Notices carry outside text (server notices, item titles): shown as it is, never as markup.
TEST(Notice, shows_plain_text_on_top_without_blocking) {
    QWidget parent;
    const QString text = QStringLiteral("<b>太字?</b> <a href='x'>リンク</a>\n二行目");
    QWidget* w = show_notice(&parent, QStringLiteral("<i>お知らせ</i>"), text);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("<i>お知らせ</i>"));
    auto* label = w->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), text);
    // The QPointer turns null when the widget is destroyed, which proves that the button deletes
    // the notice and doesn't merely hide it. Deferred deletions aren't carried out by
    // processEvents() here, so they are delivered by name before the check.
    QPointer<QWidget> alive(w);
    w->findChild<QPushButton*>()->click();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

// The window's information and warning boxes show their text as written: an account label or
// an address the user typed is never read as markup.
TEST(PromptBoxes, information_and_warnings_are_plain_text) {
    const QString text = QStringLiteral("「<b>サブ</b><img src='file:///etc/passwd'>」を追加しました");
    for (bool warn : {false, true}) {
        QString shown;
        // Starts at a value other than the expected one, so a run in which the callback found no
        // message box fails at the format check.
        Qt::TextFormat format = Qt::AutoText;
        // The box blocks its caller, so the probe has to be queued before the call. It then runs
        // inside the box's own event loop, copies text and format while the box still exists, and
        // accepts it so that the call returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shown = box->text();
            format = box->textFormat();
            box->accept();
        });
        if (warn)
            real_prompts().warn(nullptr, QStringLiteral("題"), text);
        else
            real_prompts().info(nullptr, QStringLiteral("題"), text);
        EXPECT_EQ(format, Qt::PlainText) << warn;
        EXPECT_EQ(shown, text) << warn;
    }
}

TEST(ClockHelp, copies_the_commands_and_logs_it) {
    QStringList logged;
    int resyncs = 0;
    // The offset of -42.4 seconds is shown rounded to whole seconds with its sign, as "約-42秒". The
    // two callbacks stand for the resynchronisation and the log, and are only counted or
    // collected.
    ClockHelpDialog d(
        nullptr, -42.4, [&] { ++resyncs; }, [&](const QString& m) { logged << m; });
    EXPECT_EQ(d.windowTitle(), QStringLiteral("PCの時計を直す"));
    bool offset_shown = false;
    for (QLabel* l : d.findChildren<QLabel*>()) {
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        // One label with the offset is enough, so the result is accumulated over all labels, while
        // the plain-text rule is checked on each of them.
        offset_shown = offset_shown || l->text().contains(QStringLiteral("約-42秒"));
    }
    EXPECT_TRUE(offset_shown);
    EXPECT_EQ(d.findChild<QPlainTextEdit*>()->toPlainText().count('\n'), 2);  // three command lines
    // Finds a button by its complete text, emoji included, so a changed caption has to be changed
    // here as well.
    auto button = [&](const QString& text) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    button(QStringLiteral("📋 かんたんコマンドをコピー"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromLatin1(ClockHelpDialog::SIMPLE_COMMAND));
    button(QStringLiteral("📋 フル手順をコピー"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), ClockHelpDialog::full_commands());
    button(QStringLiteral("🔁 アプリを今すぐ再同期"))->click();
    EXPECT_EQ(resyncs, 1);
    // Only the two copy buttons write a log line, in the order of the clicks. The resync button
    // calls its callback and logs nothing through this dialog.
    EXPECT_EQ(logged,
              (QStringList{QStringLiteral("📋 再同期コマンドをコピーしました（管理者ターミナルに貼り付け）"),
                           QStringLiteral("📋 フル手順をコピーしました（管理者ターミナルに貼り付け）")}));
}

TEST(MainWindowFrame, title_status_line_and_clock_label_at_its_right) {
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("オークション自動入札ソフト タマリスク"));
    w.set_status(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(w.status_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("<b>x</b>"));
    w.resize(1300, 800);
    w.show();
    // The layout is applied while events are processed; without this the label positions compared
    // below would not be settled.
    QApplication::processEvents();
    EXPECT_GT(w.clock_label()->geometry().left(), w.status_label()->geometry().left());
    // Only the part before the first "+" is compared, because the position on the screen is up to
    // the window system.
    EXPECT_EQ(w.geometry_text().section('+', 0, 0), QStringLiteral("1300x800"));
    EXPECT_NE(w.pane_host(), nullptr);
    // The body's width goes 3 : 2 to the list and the pane.
    const QList<int> sizes = w.splitter()->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // The list's share may lie between 0.58 and 0.62, which leaves room for the divider handle and
    // for rounding to whole pixels.
    EXPECT_NEAR(double(sizes[0]) / (sizes[0] + sizes[1]), 0.6, 0.02) << sizes[0] << " " << sizes[1];
}

// The scan banner is shown only while a scan's results are up and offers the way back; what is
// dropped on the window (an address with its page title) reaches the scan as text.
TEST(MainWindowFrame, the_scan_banner_and_drops) {
    MainWindow w;
    // isVisible() is false for any child of a window that isn't shown, so the banner checks mean
    // something only after this call.
    w.show();
    EXPECT_FALSE(w.scan_banner()->isVisible());
    w.set_scan_banner(true, "🔎 検索の結果を表示中：ヤマハ");
    EXPECT_TRUE(w.scan_banner()->isVisible());
    int back = 0;
    QObject::connect(&w, &MainWindow::scan_back_requested, [&] { ++back; });
    w.scan_back_button()->click();
    EXPECT_EQ(back, 1);
    w.set_scan_banner(false, {});
    EXPECT_FALSE(w.scan_banner()->isVisible());

    QStringList got;
    QObject::connect(&w, &MainWindow::dropped, [&](const QString& d) { got << d; });
    QMimeData mime;
    // A link dragged from a browser can bring both an address and a text. The window joins them
    // into one string, the text first and then the address on a line of its own.
    mime.setUrls({QUrl("https://auctions.example/search/search?p=SG")});
    mime.setText("SG の検索");
    // As a real drag arrives: the window takes it on entering, then the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], "SG の検索\nhttps://auctions.example/search/search?p=SG");

    // Rows dragged from the list are no drop for a scan.
    QMimeData rows;
    // This drag carries usable text too, so it is the row format that makes the window refuse it.
    // The refusal has to come on entering, before any drop.
    rows.setData(GROUP_ROWS_MIME, "x1000000001");
    rows.setText("x1000000001");
    QDragEnterEvent enter2(QPoint(10, 10), Qt::CopyAction, &rows, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter2);
    EXPECT_FALSE(enter2.isAccepted());
}
