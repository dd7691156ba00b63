// The main window with the real browser pane on a real X server: the pane is launched, its
// window is adopted into the right-hand pane (the screen shows the page there), it follows the
// selected row, it answers commands, a killed pane is rebuilt, and the close ends it in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>

#include "app/app.h"
#include "app/services.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "pane_host/pane_host.h"
#include "support/kit/fake_parts.h"
#include "support/process_helpers.h"
#include "support/sim_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include "support/kit/scripted_prompts.h"
#include "ui/grid_sheet.h"
#include "ui/reserve_dialog.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;

namespace {

const char* const SCENARIO = R"({
  "accounts": [{"id": "alice", "password": "alice", "watch": ["x1000000001", "x1000000002"]}],
  "login_next": "alice", "autologin": true, "autologin_delay_ms": 300,
  "auctions": [
    {"id": "x1000000001", "title": "練習用 ストラトキャスター", "start_price": 12000, "ends_in_s": 3600},
    {"id": "x1000000002", "title": "練習用 ジャズベース", "start_price": 30000, "ends_in_s": 7200}
  ]
})";

// The window id's ancestors on the X server include `top`.
bool x_inside(quint64 wid, quint64 top) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    bool inside = false;
    quint32 w = quint32(wid);
    for (int depth = 0; depth < 10 && !inside; ++depth) {
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!r) break;
        w = r->parent;
        bool at_root = r->parent == r->root;
        std::free(r);
        inside = w == quint32(top);
        if (at_root) break;
    }
    xcb_disconnect(c);
    return inside;
}

// The window that holds the X keyboard focus is `top` or lies inside it.
bool x_focus_in(quint64 top) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const quint32 focus = f ? f->focus : 0;
    std::free(f);
    xcb_disconnect(c);
    return focus != 0 && (focus == quint32(top) || x_inside(focus, top));
}

// Share of the pane area's pixels that a page painted: neither the empty host's background
// (#fafafa) nor the black of an area nothing was drawn into.
double painted_share(QWidget* host) {
    const QPoint g = host->mapToGlobal(QPoint(0, 0));
    QImage img = QGuiApplication::primaryScreen()
                     ->grabWindow(0, g.x(), g.y(), host->width(), host->height())
                     .toImage();
    if (img.isNull() || img.width() == 0) return 0;
    qint64 other = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) {
            const QRgb px = img.pixel(x, y) & 0xffffff;
            other += px != 0xfafafa && px != 0 ? 1 : 0;
        }
    return double(other) / double((img.width() / 2) * (img.height() / 2));
}

std::string log_text() {
    return bid_log().lines().join('\n').toStdString();
}

bool logged(const QString& fragment) {
    for (const QString& l : bid_log().lines())
        if (l.contains(fragment)) return true;
    return false;
}

QString pane_file(const test::TempEnv& env, const char* name) {
    return pane::_read(env.file(QString::fromLatin1(name)));
}

struct MainWithPane {
    test::TempEnv env;
    std::unique_ptr<test::SimProcess> sim;
    std::unique_ptr<ProgramServices> parts;
    test::FakeSupervision supervise;  // no guardian process from a test
    test::ScriptedPrompts prompts;     // the window's questions answered by the test
    std::unique_ptr<App> app;
    PaneHost* host = nullptr;

    explicit MainWithPane(bool with_site) {
        if (with_site) {
            test::SimOptions o;
            o.scenario_json = SCENARIO;
            o.tls = false;
            sim = std::make_unique<test::SimProcess>(o);
            if (sim->ok()) sim->use_in_this_process();
        } else {
            test::use_unreachable_endpoints(env.root());
        }
        set_run_mode(RunMode::Main);
        parts = std::make_unique<ProgramServices>(false);
        host = &parts->pane_host();
        host->set_exe(test::tamarisk_exe());
        app = std::make_unique<App>(false, parts->services(supervise, prompts));
        app->build();
    }
    ~MainWithPane() {
        app->_on_close(false);
        app.reset();
        parts.reset();
    }
    bool wait_adopted(int ms) {
        return test::wait_until([&] { return host->adopted_window().has_value(); }, ms);
    }
};

}  // namespace

TEST(PaneEmbedding, main_window_embeds_the_real_pane_follows_the_selection_and_closes_it_in_time) {
    if (!test::g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    MainWithPane m(true);
    ASSERT_TRUE(m.sim->ok()) << m.sim->error().toStdString();
    MainWindow* win = m.app->window();
    QWidget* web_host = win->pane_host();

    ASSERT_TRUE(m.wait_adopted(90000)) << pane_file(m.env, "webdiag.txt").toStdString();
    const quint64 xid = *m.host->adopted_window();
    EXPECT_TRUE(x_inside(xid, win->winId()));
    EXPECT_FALSE(logged("X11ではないため"));

    // The pane shows the watch list (after the practice site's automatic login) inside the window.
    EXPECT_TRUE(
        test::wait_until([&] { return pane_file(m.env, "weburl.txt").contains("/my/watchlist"); }, 60000))
        << pane_file(m.env, "weburl.txt").toStdString();
    EXPECT_TRUE(test::wait_until([&] { return painted_share(web_host) > 0.5; }, 20000))
        << painted_share(web_host);
    const QSize before = win->findChild<QWidget*>("web_container")->size();
    EXPECT_GT(before.width(), 100);
    EXPECT_EQ(before, web_host->size());

    // The watch list read gives the rows (data.json).
    EXPECT_TRUE(
        test::wait_until([&] { return pane_file(m.env, "data.json").contains("x1000000002"); }, 60000));

    // A command goes through the queue and the pane answers from the page it shows.
    const QString token = QString::number(qint64(time_source().wall() * 1000));
    ASSERT_TRUE(m.host->_web_cmd(pane::make_ping(token)));
    EXPECT_TRUE(test::wait_until(
        [&] {
            auto a = pane::read_ping_answer(m.env.file("webping.txt"), token);
            return a && jbool(*a, "ok");
        },
        30000))
        << pane_file(m.env, "webping.txt").toStdString() << "\n"
        << pane_file(m.env, "webdiag.txt").toStdString();

    // The layout: both toolbars on top, the group slot under them, the list left of the pane
    // with the address bar above the pane, the status bar at the bottom.
    GridView* table = win->findChild<GridView*>("watch_table");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(test::wait_until([&] { return table->grid()->row_of("x1000000002") >= 0; }, 30000));
    auto box = [&](const QWidget* w) { return QRect(w->mapTo(win, QPoint(0, 0)), w->size()); };
    const QRect bar1 = box(win->toolbar1()), bar2 = box(win->toolbar2()), list = box(table),
                pane_r = box(web_host), address = box(win->address_field()),
                status = box(win->findChild<QWidget*>("status_bar"));
    EXPECT_LE(bar1.bottom(), bar2.top());
    EXPECT_LE(bar2.bottom(), list.top());
    EXPECT_LE(list.right(), pane_r.left());
    EXPECT_LE(address.bottom(), pane_r.top());
    EXPECT_GE(address.left(), list.right());
    EXPECT_LE(list.bottom(), status.top());
    EXPECT_LE(pane_r.bottom(), status.top());
    EXPECT_EQ(status.bottom(), win->height() - 1);
    // The list takes the larger share of the body (3 : 2 of the extra width).
    EXPECT_GT(list.width(), pane_r.width());
    // Japanese text has glyphs in the table's font (no empty boxes in the screenshot).
    const QFontMetrics fm(table->font());
    for (QChar ch : QStringLiteral("練習用ジャズベース予約済み落札"))
        EXPECT_TRUE(fm.inFont(ch)) << QString(ch).toStdString();
    QGuiApplication::primaryScreen()->grabWindow(win->winId()).save(m.env.file("main_window.png"));

    // A click on a row selects it while the pane is embedded, and the pane shows its item page.
    const int row = table->grid()->row_of("x1000000002");
    const QPoint at(table->columnViewportPosition(table->grid()->column_of("title")) + 20,
                    table->rowViewportPosition(row) + table->rowHeight(row) / 2);
    // Real pointer and key events through the X server, as a user's: the embedded pane's
    // windows must not cover the list or swallow its keys.
    auto xdotool = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // (scripts/setup installs xdotool: without it this test cannot speak for the user.)
    const QPoint g = table->viewport()->mapToGlobal(at);
    const QString gx = QString::number(g.x()), gy = QString::number(g.y());
    const int other = 1 - row;  // the list has two rows
    const char* toward_other = other < row ? "Up" : "Down";
    const char* back = other < row ? "Down" : "Up";
    ASSERT_TRUE(xdotool({"mousemove", gx, gy, "click", "1"})) << "xdotool failed";
    EXPECT_TRUE(test::wait_until([&] { return table->selected_ids() == QStringList{"x1000000002"}; }, 5000))
        << table->selected_ids().join(',').toStdString();
    ASSERT_TRUE(xdotool({"key", toward_other}));
    EXPECT_TRUE(test::wait_until(
        [&] { return table->selected_ids() == QStringList{table->grid()->id_at(other)}; }, 5000))
        << table->selected_ids().join(',').toStdString();
    QTest::qWait(QApplication::doubleClickInterval() + 100);  // a click, not a double click
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(test::wait_until([&] { return table->selected_ids() == QStringList{"x1000000002"}; }, 5000));
    EXPECT_TRUE(test::wait_until(
        [&] { return pane_file(m.env, "weburl.txt").contains("/jp/auction/x1000000002"); }, 30000))
        << pane_file(m.env, "weburl.txt").toStdString();

    // The pane takes the keyboard (as a click into its page does); the pointer coming back over
    // the list takes it back: the arrow keys move the list's selection again.
    const QPoint in_pane = web_host->mapToGlobal(web_host->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(in_pane.x()), QString::number(in_pane.y())}));
    ASSERT_TRUE(xdotool({"windowfocus", QString::number(xid)}));
    ASSERT_TRUE(test::wait_until([&] { return x_focus_in(xid); }, 5000))
        << "the pane never held the keyboard";
    ASSERT_TRUE(xdotool({"mousemove", gx, gy}));
    EXPECT_TRUE(test::wait_until([&] { return !x_focus_in(xid); }, 5000))
        << "the keyboard stayed in the pane";
    ASSERT_TRUE(xdotool({"key", toward_other}));
    EXPECT_TRUE(test::wait_until(
        [&] { return table->selected_ids() == QStringList{table->grid()->id_at(other)}; }, 5000))
        << table->selected_ids().join(',').toStdString();
    ASSERT_TRUE(xdotool({"key", back}));
    EXPECT_TRUE(test::wait_until([&] { return table->selected_ids() == QStringList{"x1000000002"}; }, 5000));

    // The keyboard reserves the selected row: Enter opens the dialog, a budget and Enter reserve.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    ReserveDialog* dlg = nullptr;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if ((dlg = qobject_cast<ReserveDialog*>(w)) && dlg->isVisible()) return true;
            return false;
        },
        5000));
    dlg->budget_edit()->clear();
    QTest::keyClicks(dlg->budget_edit(), "40000");  // above the current ¥30,000
    QTest::keyClick(dlg->budget_edit(), Qt::Key_Return);
    EXPECT_TRUE(test::wait_until(
        [&] { return _load_json(m.env.file("snipes.json"), Json::array()).dump().find("x1000000002") != std::string::npos; },
        10000));
    const Json saved = _load_json(m.env.file("snipes.json"), Json::array());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(jint(saved[0], "amount"), 40000);
    EXPECT_EQ(jstr(saved[0], "status"), QStringLiteral("予約"));
    // The snipe cell shows the record's state: a reservation not yet fired has no status label
    // of its own (unlike 入札中, 最高額…), so the cell is the budget alone.
    EXPECT_TRUE(
        test::wait_until([&] { return table->grid()->value("x1000000002", "snipe") == "¥40,000"; }, 5000))
        << table->grid()->value("x1000000002", "snipe").toStdString();
    EXPECT_EQ(win->view_buttons()[1]->text(), QStringLiteral("⏱ 予約済み (1)"));

    // Both rows selected and un-watched with the Delete key: the practice site's list empties.
    m.prompts.confirms = {true, true, true};
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(table->selected_ids().size(), 2);
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_TRUE(test::wait_until([&] { return m.sim->watchlist("alice")["watch"].empty(); }, 60000))
        << m.sim->watchlist("alice").dump() << "\n" << m.prompts.asked.join('\n').toStdString();
    EXPECT_EQ(table->grid()->size(), 0);

    // The window grows: the embedded page follows.
    win->resize(win->width() + 100, win->height());
    EXPECT_TRUE(test::wait_until(
        [&] { return win->findChild<QWidget*>("web_container")->size().width() > before.width(); }, 5000));

    // The close asks the pane to quit; it is gone within the 2.5 s wait.
    std::shared_ptr<PaneProc> pane = m.host->process();
    ASSERT_TRUE(pane && pane->running());
    QElapsedTimer t;
    t.start();
    m.app->_on_close(false);
    const qint64 took = t.elapsed();
    EXPECT_FALSE(pane->running());
    EXPECT_EQ(pane->exit_code(), 0);
    EXPECT_LT(took, 2500 + 300);
    EXPECT_EQ(pane_file(m.env, "webcmd.txt"), "");
}

// A frozen pane still has its window but no longer answers the display's ping: it is rebuilt
// like a dead one. A pane killed with SIGKILL is rebuilt at the next watchdog round.
TEST(PaneEmbedding, a_frozen_pane_and_a_pane_killed_with_sigkill_are_rebuilt_and_embedded_again) {
    if (!test::g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    MainWithPane m(false);
    ASSERT_TRUE(m.wait_adopted(90000)) << pane_file(m.env, "webdiag.txt").toStdString();
    // A healthy pane answers the pings: still the same pane well past the hang limit.
    std::shared_ptr<PaneProc> first = m.host->process();
    test::wait_until([] { return false; }, 8000);
    EXPECT_TRUE(m.host->_firing_arm_alive());
    EXPECT_EQ(m.host->process(), first);

    ::kill(pid_t(first->pid()), SIGSTOP);
    EXPECT_TRUE(test::wait_until([&] { return !m.host->launcher()._web_window_alive(); }, 10000));
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto p = m.host->process();
            return p && p != first && m.host->adopted_window().has_value();
        },
        90000));
    EXPECT_TRUE(
        logged("🔁 右ブラウザが落ちていたため自動で立て直します（窓が出ない・見つからないまま猶予切れ）"));
    EXPECT_FALSE(first->running());

    std::shared_ptr<PaneProc> second = m.host->process();
    ::kill(pid_t(second->pid()), SIGKILL);
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto p = m.host->process();
            return p && p != second && m.host->adopted_window().has_value();
        },
        90000))
        << log_text();
    EXPECT_TRUE(
        logged("🔁 右ブラウザが落ちていたため自動で立て直します（プロセスが消えていた（終了コード 9））"));
    EXPECT_EQ(m.host->snapshot().launches, 3);
    EXPECT_TRUE(x_inside(*m.host->adopted_window(), m.app->window()->winId()));
}
