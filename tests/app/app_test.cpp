#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "app/app.h"
#include "app/app_main.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "core/workers.h"
#include "snipe/snipe_book.h"
#include "support/process_helpers.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

struct Calls {
    QStringList seen;
};

// The real records with a tick that only notes when it ran.
struct FakeSnipes : SnipeBook {
    Calls* calls;
    explicit FakeSnipes(Calls* c) : calls(c) {}
    void _tick() override {
        bool gap_logged =
            !bid_log().lines().isEmpty() && bid_log().lines().last().contains(QStringLiteral("心拍"));
        calls->seen << (gap_logged ? "tick after gap line" : "tick");
    }
};

struct FakePane : PanePort {
    Calls* calls;
    explicit FakePane(Calls* c) : calls(c) {}
    bool pane_started() override { return true; }
    void quit_pane_for_close() override {
        calls->seen << QStringLiteral("quit pane, flag %1")
                           .arg(QFile::exists(data_path("clean_exit.flag")) ? "written" : "missing");
    }
};

struct FakeSupervise : SupervisePort {
    Calls* calls;
    explicit FakeSupervise(Calls* c) : calls(c) {}
    void release_keep_awake() override {
        calls->seen << QStringLiteral("release keep-awake, uistate %1")
                           .arg(QFile::exists(data_path("uistate.json")) ? "saved" : "unsaved");
    }
};

struct AppEnv : test::TempEnv {
    Calls calls;
    FakeSnipes snipes{&calls};
    FakePane pane{&calls};
    FakeSupervise supervise{&calls};
    AppEnv() {
        test::use_unreachable_endpoints(root());
        set_run_mode(RunMode::Main);
    }
    // After App's constructor (which installs its own defaults).
    void install() {
        set_snipe_port(&snipes);
        set_pane_port(&pane);
        set_supervise_port(&supervise);
    }
    ~AppEnv() { reset_ports_for_tests(); }
};

Json snipe(const char* aid, const char* status) {
    return Json{{"id", aid}, {"status", status}};
}

}  // namespace

TEST(RunModes, first_word_found_in_the_fixed_order_wins) {
    EXPECT_EQ(mode_from_args({}), RunMode::Main);
    EXPECT_EQ(mode_from_args({"--preview"}), RunMode::Preview);
    EXPECT_EQ(mode_from_args({"--guard", "1234"}), RunMode::Guard);
    EXPECT_EQ(mode_from_args({"--preview", "--web-pane"}), RunMode::WebPane);
    EXPECT_EQ(mode_from_args({"x", "--preview", "--guard", "9"}), RunMode::Guard);
}

// The heartbeat of the last run is read before the first tick rewrites it.
TEST(AppStart, reports_the_heartbeat_gap_before_the_first_tick) {
    AppEnv env;
    double stopped = time_source().wall() - 15 * 60 - 20;
    write_file_atomic(env.file("heartbeat.txt"), QByteArray::number(stopped, 'f', 3));
    App app(false);
    env.install();
    app.build();
    ASSERT_FALSE(env.calls.seen.isEmpty());
    EXPECT_EQ(env.calls.seen.first(), "tick after gap line");
    QString line = bid_log().lines().last().mid(16);
    EXPECT_EQ(line, QStringLiteral("⚠前回は %1 を最後に心拍が止まっていました（約15分の空白）")
                        .arg(fmt_jst(stopped, QStringLiteral("MM/dd HH:mm:ss"))));
    app._on_close(false);
}

TEST(AppStart, heartbeat_gap_line_only_past_300_s) {
    EXPECT_FALSE(heartbeat_gap_line(1000, 1300));
    EXPECT_TRUE(heartbeat_gap_line(1000, 1300.5));
    EXPECT_EQ(*heartbeat_gap_line(1754312400.0, 1754312400.0 + 3599),
              "⚠前回は 08/04 22:00:00 を最後に心拍が止まっていました（約59分の空白）");
}

TEST(AppStart, loads_stores_migrates_uistate_and_fills_added_at) {
    AppEnv env;
    _save_json(env.file("uistate.json"), Json{{"compact", 1}, {"afford_max", 2}, {"lead_mode", "15"}});
    _save_json(
        env.file("snipes.json"),
        Json::array({Json{{"id", "x100000001"}, {"status", "予約"}, {"lead", 60}},
                     Json{{"id", "x100000002"}, {"lead", 60}, {"added_at", "2025-01-01T00:00:00+09:00"}}}));
    // (Both records are whole, so the start-up normalisation has nothing to save early.)
    write_file_atomic(env.file("memos.json"), "[1,2]");  // not a map: replaced by {}
    App app(false);
    app.build();
    EXPECT_EQ(app.uistate(), (Json{{"lead_mode", "30"}}));
    EXPECT_TRUE(app.memos().is_object() && app.memos().empty());
    EXPECT_TRUE(app.added_at_migrated());
    // Saved 3 s after the start.
    Json on_disk = _load_json(env.file("snipes.json"), Json());
    EXPECT_FALSE(jhas(on_disk[0], "added_at"));
    QTest::qWait(3300);
    on_disk = _load_json(env.file("snipes.json"), Json());
    EXPECT_TRUE(parse_iso(jstr(on_disk[0], "added_at")).has_value());
    EXPECT_EQ(jstr(on_disk[1], "added_at"), "2025-01-01T00:00:00+09:00");
    app._on_close(false);
}

TEST(AppClose, asks_once_while_snipes_are_live_and_no_keeps_everything_running) {
    AppEnv env;
    _save_json(env.file("snipes.json"),
               Json::array({snipe("x100000001", "予約"), snipe("x100000002", "入札失敗"),
                            snipe("x100000003", "落札")}));
    App app(false);
    env.install();
    app.build();
    env.snipes.load_records(_load_json(env.file("snipes.json"), Json()));
    QList<int> asked;
    app.set_confirm_for_tests([&](int live) {
        asked << live;
        return false;
    });
    env.calls.seen.clear();
    EXPECT_FALSE(app._on_close(true));
    EXPECT_EQ(asked, QList<int>{2});
    EXPECT_TRUE(env.calls.seen.isEmpty());
    EXPECT_FALSE(QFile::exists(env.file("clean_exit.flag")));
    EXPECT_TRUE(app.window()->isVisible());

    app.set_confirm_for_tests([&](int live) {
        asked << live;
        return true;
    });
    EXPECT_TRUE(app._on_close(true));
    EXPECT_EQ(asked, (QList<int>{2, 2}));
    EXPECT_EQ(env.calls.seen,
              (QStringList{"release keep-awake, uistate unsaved", "quit pane, flag written"}));
    EXPECT_TRUE(
        parse_iso(QString::fromUtf8(read_file(env.file("clean_exit.flag")).value_or(""))).has_value());
    EXPECT_TRUE(jhas(_load_json(env.file("uistate.json"), Json()), "main_geom"));
}

TEST(AppCallbacks, an_error_in_a_callback_is_logged_and_shown_and_the_loop_goes_on) {
    AppEnv env;
    App app(false);
    app.build();
    post_to_loop(&app, [] { throw std::logic_error("slot broke"); });
    int later = 0;
    post_to_loop(&app, [&] { ++later; });
    QTest::qWait(50);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(app.window()->status_label()->text(),
              QStringLiteral("⚠内部エラーを記録しました（errors.log）"));
    QString log = QString::fromUtf8(read_file(env.file("errors.log")).value_or(""));
    EXPECT_TRUE(log.contains("] tk-callback =====\nTraceback (most recent call last):\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("std::logic_error: slot broke"));
    app._on_close(false);
}

// The preview opens and closes by itself and leaves nothing behind in either folder.
TEST(Preview, opens_and_closes_cleanly_and_writes_nothing) {
    test::TempEnv env;
    test::use_unreachable_endpoints(env.root());
    const QString shot = env.root() + "/shot.png";
    std::unique_ptr<QProcess> p(
        test::start_tamarisk({"--preview"}, {"TAMARISK_QUIT_AFTER_MS=1500", "TAMARISK_SCREENSHOT=" + shot}));
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(shot));
    QStringList files;
    QDirIterator it(env.base(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next().mid(env.base().size());
    files.removeAll("/Tamarisk/preview_blocked.log");
    EXPECT_TRUE(files.isEmpty()) << qPrintable(files.join(", "));
}

TEST(Preview, a_termination_signal_closes_it) {
    test::TempEnv env;
    test::use_unreachable_endpoints(env.root());
    std::unique_ptr<QProcess> p(test::start_tamarisk({"--preview"}, {"TAMARISK_QUIT_AFTER_MS=60000"}));
    QTest::qWait(1500);
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
}
