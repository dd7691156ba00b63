/*
 * Exercises the assembled application from argument parsing through start-up, timed work and
 * close. The start, close and callback tests build an App on the fakes in AppEnv, while the wiring
 * tests use ProgramServices with its real parts; both drive delayed work through FakeTimers, so
 * waiting is a matter of advancing a fake clock. Input files must be in the temporary data folder
 * before build() or the health calls read them, and results are then read back from files, the bid
 * log, the window or the shared calls list. The last two tests run the program as a child process
 * and judge its exit.
 */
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
#include "app/services.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "core/standin.h"
#include "core/workers.h"
#include "snipe/snipe_book.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_parts.h"
#include "support/kit/fake_time.h"
#include "support/kit/scripted_prompts.h"
#include "support/process_helpers.h"
#include "support/test_env.h"
#include "ui/health_dialog.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

using namespace tamarisk;

namespace {

// The real snipe records with a scheduler that only notes when it ran.
struct NotingSnipes : SnipeBook {
    // Points at AppEnv::calls, the list the pane and health hooks also append to, so one list
    // shows the order of events across subsystems.
    QStringList* calls;
    explicit NotingSnipes(QStringList* c) : calls(c) {}
    void _tick() override {
        bool gap_logged =
            !bid_log().lines().isEmpty() && bid_log().lines().last().contains(QStringLiteral("心拍"));
        *calls << (gap_logged ? "tick after gap line" : "tick");
    }
    // Empty on purpose for these tests: neither step adds to calls or touches the records that a
    // test has put in the data folder.
    void _check_missed_snipes() override {}
    void _purge_old_result_files() override {}
};

// App with every subsystem replaced by the test kit's fakes; its timers move only when told.
struct AppEnv : test::TempEnv {
    // Declaration order matters here: calls must exist before snipes takes its address, and clock
    // before timers takes it. The TempEnv base is built before all of them, which is what lets
    // pane use data() in its initialiser.
    QStringList calls;
    NotingSnipes snipes{&calls};
    test::FakePane pane{data()};
    test::FakeWatch watch;
    test::FakeService service;
    test::FakeAccounts accounts;
    test::FakeScoutLogs scout;
    test::FakeSupervision supervise;
    test::FakeHealth health;
    test::ScriptedPrompts prompts;
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    AppEnv() {
        test::use_unreachable_endpoints(root());
        set_run_mode(RunMode::Main);
        // The hook looks at the disk at the moment the pane is told to quit, turning the order of
        // file write and quit into text a test can compare. Writing the flag after the quit would
        // give "missing".
        pane.on_quit = [this] {
            calls << QStringLiteral("quit pane, flag %1")
                         .arg(QFile::exists(data_path("clean_exit.flag")) ? "written" : "missing");
        };
        // Same technique for the window state: the text records whether uistate.json already
        // existed when keep-awake was released.
        health.on_release = [this] {
            calls << QStringLiteral("release keep-awake, uistate %1")
                         .arg(QFile::exists(data_path("uistate.json")) ? "saved" : "unsaved");
        };
    }
    Services services() {
        return Services{snipes, pane, watch, service, accounts, scout, supervise, health, prompts, {}, {}};
    }
    // The App gets a pointer to this environment's timers, so it must be destroyed first. Tests
    // get that by declaring env before the returned pointer.
    std::unique_ptr<App> app(bool preview = false) {
        return std::make_unique<App>(preview, services(), &timers);
    }
};

// Carries only id and status; code under test that reads another field meets a record without it.
Json snipe(const char* aid, const char* status) {
    return Json{{"id", aid}, {"status", status}};
}

// Matches the end of a line, so whatever the log puts in front of the text is ignored. Comparing
// the count with 1 catches a duplicate as well as a missing line.
int count_lines(const QString& line) {
    int n = 0;
    for (const QString& l : bid_log().lines()) n += l.endsWith(line) ? 1 : 0;
    return n;
}

}  // namespace

// Position on the command line does not decide: --preview comes first in the last two cases and
// still loses to --web-pane and --guard. Unknown words such as "x" are passed over.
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
    // The gap is 920 s, or 15 min 20 s. The spare 20 s keep the reported figure at 15 minutes even
    // if a few seconds pass before build() reads the file.
    double stopped = time_source().wall() - 15 * 60 - 20;
    write_file_atomic(env.file("heartbeat.txt"), QByteArray::number(stopped, 'f', 3));
    auto app = env.app();
    app->build();
    ASSERT_FALSE(env.calls.isEmpty());
    // NotingSnipes::_tick checks whether the newest log line mentions the heartbeat, so this text
    // proves that the gap was logged before the scheduler first ran.
    EXPECT_EQ(env.calls.first(), "tick after gap line");
    EXPECT_EQ(count_lines(QStringLiteral("⚠前回は %1 を最後に心拍が止まっていました（約15分の空白）")
                              .arg(fmt_jst(stopped, QStringLiteral("MM/dd HH:mm:ss")))),
              1);
    app->_on_close(false);
}

// The main mode is handed a real implementation or an explicit stand-in for every subsystem,
// and a stand-in that the start-up timers reach says once that its part is missing.
TEST(AppWiring, every_slot_is_real_or_an_explicit_standin_that_says_so_once) {
    for (bool preview : {false, true}) {
        // A new folder for each pass, so files written by the main pass cannot show up in the
        // preview pass's scan for leftovers.
        test::TempEnv env;
        test::use_unreachable_endpoints(env.root());
        set_run_mode(preview ? RunMode::Preview : RunMode::Main);
        bid_log().load();
        ProgramServices parts(preview);
        test::FakeSupervision supervise;  // no guardian process from a test
        test::FakeClock clock;
        test::FakeTimers timers(clock);
        App app(preview, parts.services(supervise, real_prompts()), &timers);
        app.build();
        timers.advance(601);  // every start-up timer has run (the last waits 600 s)

        QStringList standins, told;
        for (const auto& slot : parts.filled_slots()) {
            EXPECT_NE(slot.impl, nullptr) << slot.name;
            if (!slot.standin) continue;
            standins << slot.name;
            if (slot.standin->told()) told << slot.name;
            EXPECT_EQ(count_lines(standin_line(slot.standin->standin_for())),
                      preview || !slot.standin->told() ? 0 : 1)
                << slot.name << " preview " << preview;
        }
        EXPECT_EQ(standins, QStringList{});
        EXPECT_EQ(told, QStringList{}) << "preview " << preview;

        // Ten minutes of preview, every start-up timer included, leave no file behind.
        if (preview) {
            QStringList files;
            QDirIterator it(env.base(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) files << it.next().mid(env.base().size());
            // The one file a preview run may leave. The paths had the base folder cut off the
            // front, hence the leading slash.
            files.removeAll("/Tamarisk/preview_blocked.log");
            EXPECT_TRUE(files.isEmpty()) << qPrintable(files.join(", "));
        }
        // The health loop has written its file (never in preview); the 🩺 button opens the
        // self-check over the window.
        EXPECT_EQ(QFile::exists(data_path(QString::fromUtf8(HEALTH_FILE))), !preview);
        // The dialog is looked up right after the click, so it has to open without blocking; a
        // modal loop inside the click would keep the test from getting any further.
        app.window()->health_button()->click();
        auto* dialog = app.window()->findChild<HealthDialog*>();
        ASSERT_TRUE(dialog);
        auto* first = dialog->findChild<QLabel*>(QStringLiteral("entry_title"));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->text().startsWith(QStringLiteral("いまは確認用モード")), preview) << first->text().toStdString();
        app._on_close(false);
    }
    // The run mode is process-wide and the last pass set Preview; later tests in this binary would
    // otherwise inherit it.
    set_run_mode(RunMode::Main);
}

// 調子.txt from the real parts' state, rewritten every ten minutes.
TEST(HealthWiring, writes_the_report_of_the_parts_now_and_every_ten_minutes) {
    test::TempEnv env;
    test::use_unreachable_endpoints(env.root());
    set_run_mode(RunMode::Main);
    // One unpaid and one paid item: only the unpaid one may count, giving the 1件 expected below.
    _save_json(env.file("paid_tracker.json"),
               Json{{"x100000001", Json{{"title", "a"}, {"paid", false}}},
                    {"x100000002", Json{{"title", "b"}, {"paid", true}}}});
    // The second line needs the raw string delimiter j because its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early. The start event
    // followed by the answer event counts as one successful launch.
    write_file_atomic(env.file("webdiag.txt"),
                      R"({"at":"12/17 10:00:00","ev":"監視ループ開始"})"
                      "\n"
                      R"j({"at":"12/17 10:00:05","ev":"JSに答えられる(loaded)"})j"
                      "\n");
    ProgramServices parts(false);
    const double now = now_synced_e();
    // Two waiting snipes: one ends in 1800 s and so falls within the hour, the other has no end
    // time. That yields the expected 2件, 1件 within the hour and 1件 with an unread end time.
    parts.engine().load_records(Json::array(
        {Json{{"id", "x100000003"}, {"status", "予約"}, {"end_iso", iso_jst(now + 1800).toStdString()}},
         Json{{"id", "x100000004"}, {"status", "予約"}}}));
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    // Must come before the loop starts, so that its ten-minute repeat is scheduled on the fake
    // clock.
    parts.health().set_timers(&timers);
    parts.health()._health_loop();

    const QString path = env.file(QString::fromUtf8(HEALTH_FILE));
    const QString text = QString::fromUtf8(read_file(path).value_or(""));
    EXPECT_TRUE(text.startsWith("タマリスク 調子しらべ  ")) << text.toStdString();
    for (const char* want : {"🔴 発射役（右ブラウザ）が不在", "🟢 右ブラウザの立ち上がり：直近1回とも",
                             "🟢 予約 2件が待機中（うち1時間以内に終了 1件）。",
                             "🟡 終了時刻をまだ読めていない予約が 1件", "💰 支払い待ちの落札 1件"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(want))) << want << "\n" << text.toStdString();

    // With the first report deleted, a file at this path can only come from a new write: none at
    // 599 s, one at 600 s.
    QFile::remove(path);
    timers.advance(599);
    EXPECT_FALSE(QFile::exists(path));
    timers.advance(1);
    EXPECT_TRUE(QFile::exists(path));
}

// The report as gathered from the data folder: errors.log counted over the last 14 days, the
// clock as clock.json left it at start-up and then as a measurement moves it.
TEST(HealthWiring, reads_errors_log_and_the_clock_from_the_data_folder) {
    test::TempEnv env;
    test::use_unreachable_endpoints(env.root());
    set_run_mode(RunMode::Main);
    // The synced clock is shared by the whole process, so it is reset both before and after this
    // test.
    synced_clock().reset_for_tests();
    const double now = time_source().wall();
    auto block = [](double t, const char* body) {
        return QStringLiteral("===== [%1] quiet:x =====\n%2\n").arg(iso_jst(t), QString::fromUtf8(body));
    };
    // The blocks 20 and 15 days old fall outside the 14-day window. What remains is one
    // NetworkError, two RuntimeErrors and one focus failure, which the report counts separately as
    // harmless: 1, 2 and 1.
    const QString errors =
        block(now - 20 * 86400, "RuntimeError: too old") + block(now - 15 * 86400, "NetworkError: too old") +
        block(now - 2 * 86400, "NetworkError: dns") + block(now - 86400, "RuntimeError: a") +
        block(now - 3600, "RuntimeError: b") + block(now - 60, "_reclaim_kbd_focus failed");
    ASSERT_TRUE(write_file_atomic(env.file("errors.log"), errors.toUtf8()));
    ASSERT_TRUE(write_file_atomic(env.file("clock.json"), R"({"offset": -45.6, "saved": 1800000000})"));
    synced_clock().load_stored_offset();  // as at start-up

    ProgramServices parts(false);
    const HealthInputs in = parts.health().gather();
    EXPECT_DOUBLE_EQ(in.clock_offset, -45.6);
    EXPECT_FALSE(in.clock_synced);
    QString text = parts.health()._health_report().text;
    for (const char* want :
         {"🟡 直近14日でインターネットに繋がらなかったのが 1回（",
          "🟡 直近14日の内部エラー 2件（アプリは動き続けています）。",
          "   → ほかに実害のない取りこぼしが 1件（",
          "🟡 "
          "時計＝まだヤフオクと同期できていません（前回の補正値で暫定運転）。"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(want))) << want << "\n" << text.toStdString();

    // The new offset replaces the stored one instead of adding to it: the report says +150, where
    // a sum with -45.6 would give about 105.
    synced_clock().apply_offset(150.2);
    text = parts.health()._health_report().text;
    EXPECT_TRUE(
        text.contains("🟡 パソコンの時計が "
                      "+150秒ズレています（アプリ側で補正済み＝入札は正確）。"))
        << text.toStdString();
    synced_clock().reset_for_tests();
}

TEST(AppStart, loads_stores_migrates_uistate_and_fills_added_at) {
    AppEnv env;
    // Start-up is expected to drop compact and afford_max and to turn lead_mode "15" into "30",
    // leaving that single key.
    _save_json(env.file("uistate.json"), Json{{"compact", 1}, {"afford_max", 2}, {"lead_mode", "15"}});
    _save_json(
        env.file("snipes.json"),
        Json::array({Json{{"id", "x100000001"}, {"status", "予約"}, {"lead", 60}},
                     Json{{"id", "x100000002"}, {"lead", 60}, {"added_at", "2025-01-01T00:00:00+09:00"}}}));
    // (Both records are whole, so the start-up normalisation has nothing to save early.)
    auto app = env.app();
    app->build();
    EXPECT_EQ(app->uistate(), (Json{{"lead_mode", "30"}}));
    EXPECT_TRUE(app->added_at_migrated());
    // Saved 3 s after the start.
    env.timers.advance(2.9);
    // At 2.9 s the file must still be the old one although build() has already filled the field in
    // memory; the next step reaches 3.1 s, past the delayed save.
    Json on_disk = _load_json(env.file("snipes.json"), Json());
    EXPECT_FALSE(jhas(on_disk[0], "added_at"));
    env.timers.advance(0.2);
    on_disk = _load_json(env.file("snipes.json"), Json());
    EXPECT_TRUE(parse_iso(jstr(on_disk[0], "added_at")).has_value());
    EXPECT_EQ(jstr(on_disk[1], "added_at"), "2025-01-01T00:00:00+09:00");
    app->_on_close(false);
}

TEST(AppClose, asks_once_while_snipes_are_live_and_no_keeps_everything_running) {
    AppEnv env;
    // 予約 and 入札失敗 both count as live and 落札 does not, which is why the question speaks of 2 snipes
    // out of 3 records.
    _save_json(env.file("snipes.json"),
               Json::array({snipe("x100000001", "予約"), snipe("x100000002", "入札失敗"),
                            snipe("x100000003", "落札")}));
    auto app = env.app();
    app->build();
    env.prompts.confirms = {false, true};
    // Drops the ticks noted during build(). The fake timers are not advanced after this, so the
    // exact comparisons below see only what closing does.
    env.calls.clear();
    EXPECT_FALSE(app->_on_close(true));
    ASSERT_EQ(env.prompts.asked.size(), 1);
    EXPECT_TRUE(env.prompts.asked[0].startsWith("予約が残っています/スナイプ予約が2件残っています。"));
    EXPECT_TRUE(env.calls.isEmpty());
    EXPECT_FALSE(QFile::exists(env.file("clean_exit.flag")));
    EXPECT_TRUE(app->window()->isVisible());

    EXPECT_TRUE(app->_on_close(true));
    EXPECT_EQ(env.prompts.asked.size(), 2);
    // Fixes the closing order: keep-awake is released before the window state is saved, and the
    // clean-exit flag is on disk before the pane quits. The last check confirms that the state was
    // saved by the end.
    EXPECT_EQ(env.calls, (QStringList{"release keep-awake, uistate unsaved", "quit pane, flag written"}));
    EXPECT_TRUE(
        parse_iso(QString::fromUtf8(read_file(env.file("clean_exit.flag")).value_or(""))).has_value());
    EXPECT_TRUE(jhas(_load_json(env.file("uistate.json"), Json()), "main_geom"));
}

TEST(AppCallbacks, an_error_in_a_callback_is_logged_and_shown_and_the_loop_goes_on) {
    AppEnv env;
    auto app = env.app();
    app->build();
    // The exception is thrown when the event loop runs the callback, not at this call. The second
    // callback, queued behind it, shows that the loop survives.
    post_to_loop(app.get(), [] { throw std::logic_error("slot broke"); });
    int later = 0;
    post_to_loop(app.get(), [&] { ++later; });
    QTest::qWait(50);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(app->window()->status_label()->text(),
              QStringLiteral("⚠内部エラーを記録しました（errors.log）"));
    QString log = QString::fromUtf8(read_file(env.file("errors.log")).value_or(""));
    EXPECT_TRUE(log.contains("] callback =====\nTraceback (most recent call last):\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("std::logic_error: slot broke"));
    app->_on_close(false);
}

// The preview opens and closes by itself and leaves nothing behind in either folder.
TEST(Preview, opens_and_closes_cleanly_and_writes_nothing) {
    test::TempEnv env;
    test::use_unreachable_endpoints(env.root());
    // Lies outside the base() tree scanned below, so the requested screenshot does not count as a
    // leftover.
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
    // The self-quit after 60 s lies far beyond the 1.5 s pause plus the 10 s limit, so an exit in
    // time can only be the signal's doing.
    std::unique_ptr<QProcess> p(test::start_tamarisk({"--preview"}, {"TAMARISK_QUIT_AFTER_MS=60000"}));
    // Gives the child time to start and be ready for the signal; one arriving too early would kill
    // it by default and be reported as a crash exit instead of a normal one.
    QTest::qWait(1500);
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
}
