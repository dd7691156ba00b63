// The pane host's supervision with a fake pane process, a fake display and a clock that moves
// only when told: the watchdog and its relaunch ceiling, the rehearsal, the pre-fire check, the
// polls, navigation on selection and the close.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "pane_host/pane_host.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_parts.h"
#include "support/kit/fake_time.h"
#include "support/test_env.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// Sets a file's modification time (epoch seconds): the host compares it with its own clock.
void set_mtime(const QString& path, double t) {
    // Splits the epoch time into whole seconds and microseconds: 1000.25 becomes 1000 s and 250000
    // µs. Both entries, access and modification time, get the same value.
    timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = time_t(t);
    tv[0].tv_usec = tv[1].tv_usec = suseconds_t((t - double(time_t(t))) * 1e6);
    ::utimes(QFile::encodeName(path).constData(), tv);
}

// Wires one PaneHost to fakes, so a test drives it from three sides: files in the data folder
// stand for what the pane writes, the fakes hold the state of process and display, and advance()
// lets the host's timers run. The tests then read the outcome from the log, the command files and
// the snapshot.
struct HostTest : ::testing::Test {
    TempEnv env;
    // Starts at the real present second, so files written without set_mtime still carry
    // modification times close to the fake clock.
    FakeTime time{double(QDateTime::currentSecsSinceEpoch())};
    FakeProcs procs;
    FakeWindows windows;
    RecordingPaneView view;
    RecordingBrowser browser;
    FakeSnipes snipes;
    FakeWatch watch;
    FakeAccounts accounts;
    std::unique_ptr<PaneHost> host;
    // The bid log is shared by the whole process; this is its length when the test began, so that
    // lines from earlier tests can't satisfy a check.
    int log_mark = 0;
    quint64 next_wid = 0x600010;

    void SetUp() override {
        reset_quiet_memory_for_tests();
        PaneHostConfig cfg;
        cfg.exe = QStringLiteral("/bin/true");
        cfg.data_dir = env.data();
        host = std::make_unique<PaneHost>(cfg, PaneHostLinks{view, snipes, watch, accounts, {}});
        // The fakes go in before any launch: from here on a start, a window lookup or a delay of
        // the host reaches the test's own objects.
        host->set_processes(&procs);
        host->set_windows(&windows);
        host->set_timers(&time);
        host->set_browser(&browser);
        // Runs the host's background jobs on the spot, so their effects are there when the call
        // returns and no test has to wait for a thread.
        host->set_worker([](std::function<void()> fn) { fn(); });
        log_mark = int(bid_log().lines().size());
    }
    // The host keeps pointers and references to the fakes, so it goes first, while they still
    // exist.
    void TearDown() override { host.reset(); }

    QStringList new_log() const { return bid_log().lines().mid(log_mark); }
    bool logged(const QString& fragment) const {
        for (const QString& l : new_log())
            if (l.contains(fragment)) return true;
        return false;
    }
    // Counts lines, not occurrences: a line that holds the fragment twice counts once. Used where
    // a message must appear once however often its cause recurs.
    int count_logged(const QString& fragment) const {
        int n = 0;
        for (const QString& l : new_log()) n += l.contains(fragment) ? 1 : 0;
        return n;
    }
    // Several passes, because handling one queued Qt event may queue another. The restart tests
    // call this between the old pane's end and the count of started processes.
    void pump() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // The current pane shows its window and says so.
    quint64 show_window() {
        // A fresh id per call, from 0x600010 upwards, so the window of a rebuilt pane can't be
        // mistaken for that of the pane before it.
        const quint64 w = next_wid++;
        windows.show(procs.last().pid(), w);
        // The file names the process whose window is up. The host adopts when this pid is its
        // current child's, so a launch must come before this call.
        write_file_atomic(env.file("webshown.txt"), QByteArray::number(procs.last().pid()));
        return w;
    }
    // Launch, window shown, adopted.
    void adopted_pane() {
        // Leaves the clock 1.5 s past the launch, which the later time sums have to include. A
        // failed ASSERT in a helper ends the helper and not the test that called it.
        host->launcher()._start_web_pane();
        show_window();
        time.advance(1.5);
        ASSERT_TRUE(host->adopted_window().has_value());
    }
    // One watchdog round (it acts on every fifth call).
    void wd_round() {
        for (int i = 0; i < 5; ++i) host->health()._watchdog_web();
    }
    // The pane writes its address now.
    void pane_reports_url(const QString& url = "https://auctions.yahoo.co.jp/my/watchlist") {
        write_file_atomic(env.file("weburl.txt"), url.toUtf8());
        // Dates the file by the fake clock, because the host tells a new pane's address from an
        // old one by comparing this time with the launch.
        set_mtime(env.file("weburl.txt"), time.wall());
    }
    void answer_ping(bool ok, const QString& err = {}) {
        // The answer must carry the token of the ping now in the command slot, so it is read from
        // there: mid(5) drops the five characters of "ping:". With no ping waiting the check fails
        // here, which also shows that the host really sent one.
        const QString cmd = pane::_read(env.file("webcmd.txt"));
        ASSERT_TRUE(cmd.startsWith("ping:")) << cmd.toStdString();
        Json a{{"token", cmd.mid(5).toStdString()}, {"ok", ok}};
        // Without a text the answer has no err field at all, as in a plain success.
        if (!err.isEmpty()) a["err"] = err.toStdString();
        write_file_atomic(env.file("webping.txt"), dump_compact(a));
    }
};

}  // namespace

// Leftovers of an earlier run are planted first. The launch has to clear them, or the new pane
// could take the old quit command and the host could show an address the new pane never reported.
TEST_F(HostTest, launch_prepares_the_files_and_adopts_the_shown_window_then_shows_the_watch_list) {
    write_file_atomic(env.file("webcmd.txt"), "quit:1");
    write_file_atomic(env.file("weburl.txt"), "https://old.example/");
    host->launcher()._start_web_pane();
    ASSERT_EQ(procs.launches.size(), 1);
    const PaneLaunch& l = procs.launches[0];
    EXPECT_EQ(l.args, QStringList{"--web-pane"});
    EXPECT_EQ(l.cwd, env.data());
    EXPECT_TRUE(l.env.value("TAMARISK_PROFILE_DIR").endsWith("/Corrie/webview_profile"));
    // 52428800 bytes are 50 × 1024 × 1024, a disk cache of 50 MiB.
    EXPECT_TRUE(l.env.value("QTWEBENGINE_CHROMIUM_FLAGS").contains("--disk-cache-size=52428800"));
    EXPECT_EQ(pane::_read(env.file("webnav.txt")), "about:blank");
    EXPECT_EQ(pane::_read(env.file("webcmd.txt")), "");
    EXPECT_EQ(pane::_read(env.file("weburl.txt")), "");

    // A webshown.txt of an earlier child keeps the adoption waiting.
    write_file_atomic(env.file("webshown.txt"), "1");
    // The window can be found by pid from here on, yet the signal file still names pid 1, so three
    // seconds pass without an adoption.
    windows.show(procs.last().pid(), 0x600010);
    write_file_atomic(env.file("webshown.txt"), "1");
    time.advance(3);
    EXPECT_FALSE(host->adopted_window());
    write_file_atomic(env.file("webshown.txt"), QByteArray::number(procs.last().pid()));
    time.advance(1.5);
    ASSERT_EQ(host->adopted_window(), quint64(0x600010));
    // The launch wrote about:blank; the watch list is asked for once the window is in place.
    EXPECT_TRUE(pane::_read(env.file("webnav.txt")).endsWith("/my/watchlist"));
    time.advance(1);
    EXPECT_GE(windows.moves, 3);  // sized now, after 150 ms and after 600 ms
}

TEST_F(HostTest, a_signal_that_never_comes_gives_up_after_50_tries_and_leaves_the_watchdog_on) {
    host->launcher()._start_web_pane();
    windows.show(procs.last().pid(), 0x600010);  // the window exists, webshown.txt never names us
    // Long enough for all 50 tries to run out.
    time.advance(60);
    EXPECT_TRUE(
        logged("🔁 右ブラウザの親子付けを待ちきれませんでした（窓が出た合図が来ない）→ 番犬が作り直します"));
    // Giving up on the adoption must not switch the pane off. With web mode still on, the next
    // watchdog round sees an unfinished embedding and starts a second process.
    EXPECT_TRUE(host->web_mode());
    wd_round();
    EXPECT_TRUE(logged("右ブラウザの埋め込みが終わらないため作り直します（右ペインが空のまま）"));
    EXPECT_EQ(procs.started.size(), 2);
}

TEST_F(HostTest, without_a_display_to_embed_into_the_pane_runs_on_its_own_and_the_log_says_so_once) {
    windows.embedding = false;
    host->launcher()._start_web_pane();
    write_file_atomic(env.file("webshown.txt"), QByteArray::number(procs.last().pid()));
    time.advance(1);
    // The window counts as in place without an adopted id. Otherwise the watchdog would take the
    // missing adoption for a failure and rebuild a working pane again and again.
    EXPECT_TRUE(host->snapshot().window_in_place);
    EXPECT_TRUE(pane::_read(env.file("webnav.txt")).endsWith("/my/watchlist"));
    time.advance(30);
    wd_round();
    EXPECT_EQ(procs.started.size(), 1);  // nothing to adopt is not a failure
    EXPECT_TRUE(host->_firing_arm_alive());
    // The process itself is still watched: its exit brings a relaunch as it would with embedding.
    procs.last().end(3);
    wd_round();
    EXPECT_EQ(procs.started.size(), 2);
    // Two launches by now, but the note about the display stands in the log once.
    EXPECT_EQ(count_logged("X11ではないため"), 1);
}

TEST_F(HostTest, a_launch_failure_leaves_the_right_pane_without_a_browser) {
    procs.fail = true;
    host->launcher()._start_web_pane();
    EXPECT_FALSE(host->web_mode());
    EXPECT_TRUE(logged("⚠右ブラウザを起動できませんでした（cannot start）"));
    // The round has to cope with having no process at all after the failed start.
    wd_round();
    EXPECT_FALSE(host->_firing_arm_alive());
}

// The first rounds of a young pane are left alone; a pane without a window after the grace, or
// one that died (SIGKILL reads as exit code 9), is rebuilt.
TEST_F(HostTest, watchdog_rebuilds_a_pane_without_a_window_after_the_grace_and_a_killed_one_at_once) {
    host->launcher()._start_web_pane();
    // The two steps enclose the grace: at 19 s the pane without a window is left alone, at 20.5 s
    // it is rebuilt.
    time.advance(19);
    wd_round();
    EXPECT_EQ(procs.started.size(), 1);
    time.advance(1.5);
    wd_round();
    ASSERT_EQ(procs.started.size(), 2);
    EXPECT_EQ(procs.started[0]->terms, 1);  // terminated (SIGTERM first, the kill follows)
    EXPECT_TRUE(
        logged("🔁 右ブラウザが落ちていたため自動で立て直します（窓が出ない・見つからないまま猶予切れ）"));
    EXPECT_TRUE(view.statuses.contains("🔁 右ブラウザを立て直しています…（自動入札の体制を回復中）"));

    show_window();
    time.advance(1.5);
    ASSERT_TRUE(host->adopted_window());
    // The pane dies 1.5 s after its launch, well inside the grace. The grace covers a missing
    // window, not a missing process, so the rebuild comes in the same round.
    procs.last().end(9);
    wd_round();
    EXPECT_TRUE(
        logged("🔁 右ブラウザが落ちていたため自動で立て直します（プロセスが消えていた（終了コード 9））"));
    EXPECT_EQ(procs.started.size(), 3);
    EXPECT_FALSE(host->adopted_window());

    // The new pane writes an address: the rebuilding message is taken back.
    show_window();
    // Puts the address later than the launch; one dated before it would belong to the previous
    // pane and prove nothing about this one.
    time.advance(2);
    pane_reports_url();
    host->health()._arm_recovery_tick();
    EXPECT_TRUE(logged("✅ 右ブラウザが回復しました（自動入札の体制OK）"));
    EXPECT_FALSE(host->snapshot().arm.rebuilding);
}

TEST_F(HostTest, adopted_window_counts_by_its_id_and_a_frozen_one_as_gone) {
    adopted_pane();
    const quint64 w = *host->adopted_window();
    windows.windows.clear();  // a child window is no longer found by its title
    // 26.5 s after the launch the grace is over, so a host that still searched by title would now
    // count the pane as lost. The adopted id exists, and that is enough.
    time.advance(25);
    wd_round();
    EXPECT_TRUE(host->_firing_arm_alive());
    EXPECT_EQ(procs.started.size(), 1);
    // The id still exists, but a window that has stopped answering can't fire a bid, so both the
    // arm check and the watchdog treat it as gone.
    windows.frozen << w;
    EXPECT_FALSE(host->_firing_arm_alive());
    wd_round();
    EXPECT_EQ(procs.started.size(), 2);
}

TEST_F(HostTest, three_relaunches_in_ten_minutes_stop_the_watchdog_until_the_oldest_is_600_s_old) {
    host->launcher()._start_web_pane();
    // The clock stands still in this loop, so the three relaunches share one time. With the first
    // launch that makes four processes.
    for (int i = 0; i < 3; ++i) {
        procs.last().end(3);
        wd_round();
    }
    ASSERT_EQ(procs.started.size(), 4);
    const double first = host->snapshot().watchdog_relaunches.first();
    // The fourth death meets the ceiling: no new process, a warning, and the lamp with the cause
    // "web".
    procs.last().end(3);
    wd_round();
    EXPECT_EQ(procs.started.size(), 4);
    EXPECT_TRUE(logged("⚠右ブラウザが10分間に3回落ちました。自動入札できません。約11分お休みしてから"));
    EXPECT_EQ(host->andon().message(), "右ブラウザ停止＝自動入札できません");
    EXPECT_EQ(host->andon().cause(), "web");
    // Further rounds during the pause must stay silent instead of repeating the warning.
    for (int i = 0; i < 10; ++i) wd_round();
    EXPECT_EQ(count_logged("10分間に3回落ちました"), 1);
    // Moves to 599.5 s after the oldest relaunch, where the watchdog still refuses. One second
    // more makes it 600.5 s, the old relaunches no longer count and the fifth process starts.
    time.advance(first + 600 - time.wall() - 0.5);
    wd_round();
    EXPECT_EQ(procs.started.size(), 4);
    time.advance(1);
    wd_round();
    EXPECT_EQ(procs.started.size(), 5);
}

TEST_F(HostTest, exit_code_5_is_reported_once_and_never_relaunched) {
    host->launcher()._start_web_pane();
    procs.last().end(5);
    // Far more rounds than the three relaunches allowed for other exits: code 5 is taken as final,
    // so neither the watchdog nor a direct revive starts the pane again.
    for (int i = 0; i < 20; ++i) wd_round();
    host->_revive_web_pane();
    EXPECT_EQ(procs.started.size(), 1);
    EXPECT_EQ(count_logged("右ブラウザを起動できません。"), 1);
    EXPECT_EQ(host->andon().message(), "右ブラウザを起動できません");
    EXPECT_TRUE(view.statuses.last().startsWith("🔴 右ブラウザを起動できません＝自動入札できません"));
}

TEST_F(HostTest, stillborn_pane_that_never_reported_an_address_is_rebuilt) {
    adopted_pane();
    time.advance(151);
    // Keeps the periodic rehearsal from coming due by itself, so the ping answered below is the
    // one this test asks for.
    host->health().set_last_rehearse_for_tests(now_synced_e());
    // A rehearsal answered by the command path while the screen never reported: failure noted.
    ASSERT_TRUE(host->health()._rehearse_arm("定期"));
    // An answer did arrive, so the command path works; it says the page does not. As no address
    // was reported either, 152.5 s after the launch, the pane counts as never having come up.
    answer_ping(false, "page dead");
    time.advance(1);
    EXPECT_TRUE(logged(
        "🚨発射リハーサル：往復は正常ですが右ブラウザの画面が一度も起動していません（URL未報告）。作り直します"
        "（詳しくは errors.log）"));
    // The rehearsal only notes the failure. The rebuild is left to the next watchdog round, which
    // finds the note.
    EXPECT_EQ(procs.started.size(), 1);
    wd_round();
    EXPECT_TRUE(logged("🔁 右ブラウザの中身（ブラウザ部品）が起動できていないため作り直します"));
    EXPECT_EQ(procs.started.size(), 2);
}

// Walks one pane through three answers. A failed page check before any success is a note, a
// success arms the pane, and the same failed check afterwards is an alert with a rebuild.
TEST_F(HostTest, rehearsal_verdicts_depend_on_what_the_pane_showed_before) {
    adopted_pane();
    pane_reports_url();
    // 62.5 s after the launch, past the 60 s in which a rehearsal is refused.
    time.advance(61);
    // Not answered by the page, never succeeded since launch, address seen: only the waiting note.
    ASSERT_TRUE(host->health()._rehearse_arm("定期"));
    answer_ping(false, "timeout");
    time.advance(1);
    EXPECT_TRUE(
        logged("🩺発射リハーサル：待機中で画面判定は保留（発射系統の往復は正常）／tim"
               "e"
               "o"
               "u"
               "t"));
    EXPECT_EQ(host->andon().state(), Andon::State::Ok);
    EXPECT_EQ(procs.started.size(), 1);
    // The round trip is recorded as working although the page check failed; the two facts are kept
    // apart.
    EXPECT_GT(host->snapshot().arm.ipc_ok_at, 0);

    ASSERT_TRUE(host->health()._rehearse_arm("ギター 発動10分前"));
    answer_ping(true);
    time.advance(1);
    EXPECT_TRUE(logged("✅発射リハーサル成功（ギター 発動10分前）＝いつでも撃てます"));
    EXPECT_GT(host->snapshot().arm.ok_at, 0);

    // The same failure after a success: the page broke down; alert and revive (the window is
    // frozen, so the revive rebuilds it).
    windows.frozen << *host->adopted_window();
    ASSERT_TRUE(host->health()._rehearse_arm("定期"));
    answer_ping(false);
    time.advance(1);
    EXPECT_TRUE(logged("🚨発射リハーサル：右ブラウザの画面が途中で応答しなくなりました"));
    EXPECT_EQ(host->andon().message(), "🚨右ブラウザの画面が失神（立て直し中）");
    EXPECT_EQ(procs.started.size(), 2);

    // Only an address from the new pane takes the alert back.
    pane_reports_url();
    // The right text with the wrong date: five seconds before the launch, so it counts as the old
    // pane's and the alert stays.
    set_mtime(env.file("weburl.txt"), host->snapshot().launch_time - 5);
    host->health()._arm_recovery_tick();
    EXPECT_EQ(host->andon().state(), Andon::State::Alert);
    // The same address dated after the launch is the proof that the new pane's page runs.
    time.advance(1);
    pane_reports_url();
    host->health()._arm_recovery_tick();
    EXPECT_EQ(host->andon().state(), Andon::State::Ok);
    EXPECT_TRUE(
        logged("🟢 "
               "右ブラウザの警告ランプを消しました（画面が動いた確証＝発射体制OK）"));
}

TEST_F(HostTest, rehearsal_that_goes_unanswered_raises_the_lamp_and_revives) {
    adopted_pane();
    time.advance(130);
    ASSERT_TRUE(host->health()._rehearse_arm("定期"));
    // Nobody writes webping.txt. After 22 s the silence counts as a failure of the firing path
    // itself, which is graver than an answer that reports a bad page.
    time.advance(22);
    EXPECT_TRUE(logged("🚨発射リハーサル失敗（定期）：右ブラウザが応答しません。立て直します"));
    EXPECT_EQ(host->andon().message(), "🚨発射系統が応答せず（立て直し中）");
    EXPECT_GT(host->snapshot().arm.fail_at, 0);
}

TEST_F(HostTest, no_rehearsal_during_a_burst_or_within_60_s_of_a_launch_and_the_ten_minute_one_at_600_s) {
    adopted_pane();
    time.advance(30);
    EXPECT_FALSE(host->health()._rehearse_arm("定期"));
    // The pane is now 62.5 s old, so its age no longer stands in the way and the next refusal
    // comes from the running campaign alone.
    time.advance(31);
    snipes.campaign = true;
    EXPECT_FALSE(host->health()._rehearse_arm("定期"));
    snipes.campaign = false;

    const double n = now_synced_e();
    // The auction ends 601 s after n and the bid fires 30 s earlier. At n the firing is thus 571 s
    // away and still nothing is rehearsed: the ten minutes are counted to the end, not to the
    // firing.
    SnipeBrief a{"x100000001", "ギブソン レスポール スタンダード 1959", iso_jst(n + 601), 30, 50000, true,
                 false};
    snipes.briefs = {a};
    host->health().set_last_rehearse_for_tests(n);  // the periodic one is not due
    host->health()._rehearsal_tick(n);
    EXPECT_TRUE(snipes.rehearsed.isEmpty());
    EXPECT_FALSE(pane::_read(env.file("webcmd.txt")).startsWith("ping:"));
    host->health()._rehearsal_tick(n + 1);
    // Marked when the ping goes out, before any answer.
    EXPECT_EQ(snipes.rehearsed, QStringList{"x100000001"});
    EXPECT_TRUE(pane::_read(env.file("webcmd.txt")).startsWith("ping:"));
    answer_ping(true);
    time.advance(1);
    // The message carries the first 16 characters of the title, so the last word appears cut.
    EXPECT_TRUE(logged("✅発射リハーサル成功（ギブソン レスポール スタンダー 発動10分前）＝いつでも撃てます"));
}

TEST_F(HostTest, prewarm_rebuilds_a_dead_pane_and_points_the_new_one_at_the_item) {
    snipes.briefs = {SnipeBrief{"x100000001", "ギブソン レスポール", "", 30, 80000, true, false}};
    adopted_pane();
    time.advance(30);
    host->_prewarm_check("x100000001");
    time.advance(8);
    EXPECT_EQ(procs.started.size(), 1);  // a second chance first
    // 12 s after the check began the second chance is used up as well, and the verdict falls.
    time.advance(4);
    EXPECT_TRUE(logged("🚨発動直前点検：右ブラウザが応答しません（ギブソン レスポール）→ 即・作り直します"));
    EXPECT_TRUE(host->snapshot().restarting);
    procs.started[0]->end(0);  // the old pane ends after its SIGTERM
    time.advance(0.2);
    pump();
    EXPECT_EQ(procs.started.size(), 2);
    // The new pane has not shown a window here, so the item address doesn't depend on an adoption.
    // It has to be set again because the launch resets the address to about:blank.
    time.advance(6);
    EXPECT_TRUE(pane::_read(env.file("webnav.txt")).endsWith("/jp/auction/x100000001"));
}

TEST_F(HostTest, prewarm_answered_in_time_does_nothing) {
    snipes.briefs = {SnipeBrief{"x100000001", "ギブソン", "", 30, 80000, true, false}};
    adopted_pane();
    host->_prewarm_check("x100000001");
    time.advance(3);
    answer_ping(true);
    // 13 s in total, past the 12 s at which an unanswered check would have led to a rebuild.
    time.advance(10);
    EXPECT_EQ(procs.started.size(), 1);
    EXPECT_FALSE(logged("発動直前点検"));
}

// Rebuilding while another snipe's burst runs in the pane would kill that burst.
TEST_F(HostTest, prewarm_never_restarts_the_pane_while_another_campaign_runs) {
    snipes.briefs = {SnipeBrief{"x100000001", "ギブソン", "", 30, 80000, true, false}};
    adopted_pane();
    host->_prewarm_check("x100000001");
    // The other burst begins after the check was started, so the host has to look for a campaign
    // when the verdict falls and not just at the beginning.
    snipes.campaign = true;
    time.advance(13);
    EXPECT_TRUE(logged(
        "⚠発動直前点検：右ブラウザが応答しません（ギブソン）が、別の予約が発動中のため作り直しません"));
    EXPECT_FALSE(host->snapshot().restarting);
    EXPECT_EQ(procs.last().terms, 0);
    EXPECT_EQ(procs.started.size(), 1);
}

TEST_F(HostTest, restart_waits_for_the_old_pane_and_kills_it_after_4_s) {
    adopted_pane();
    host->_restart_web_pane();
    EXPECT_EQ(procs.started[0]->terms, 1);
    // The adopted id is given up at once, before the old process has ended.
    EXPECT_FALSE(host->adopted_window());
    host->_revive_web_pane();  // a revive waits for the restart in progress
    // Nothing ends the fake pane on SIGTERM here. At 3.8 s the host still waits for it; at 4.2 s
    // it has used the kill and started the successor, so two panes don't run side by side on one
    // profile folder.
    time.advance(3.8);
    EXPECT_EQ(procs.started.size(), 1);
    time.advance(0.4);
    pump();
    EXPECT_EQ(procs.started[0]->kills, 1);
    EXPECT_EQ(procs.started.size(), 2);
}

// Two auctions ending close together: the end check waits in the pane while the other's burst
// holds the front window. Taken by the pane, its result is awaited past the plain window.
TEST_F(HostTest, an_acknowledged_end_check_is_awaited_beyond_the_plain_window) {
    const QString sting = "sting:1700000000000-x100000001:5000:1:30:0";
    const QString check = "endcheck:1700000000001-x100000002:x100000002";
    host->_web_cmd(sting);
    // While no acknowledgement has come the wait is short: still due at 44, given up at 45.
    EXPECT_TRUE(host->_result_still_due(sting, 44, 45));
    EXPECT_FALSE(host->_result_still_due(sting, 45, 47));  // never taken
    write_file_atomic(env.file("webcmd_ack.txt"), sting.toUtf8());
    host->_web_cmd(check);  // written once the sting was taken
    EXPECT_EQ(pane::_read(env.file("webcmd.txt")), check);
    write_file_atomic(env.file("webcmd_ack.txt"), check.toUtf8());
    // webcmd_ack.txt names the check by now, yet the sting still counts as taken. An
    // acknowledgement must outlast the file's content, since the next command's one overwrites it.
    EXPECT_TRUE(host->_result_still_due(sting, 50, 52));
    EXPECT_TRUE(host->_result_still_due(check, 90, 95));
    // Being taken extends the wait but doesn't make it endless: 90 is still due, 110 is not.
    EXPECT_FALSE(host->_result_still_due(check, 110, 112));
}

TEST_F(HostTest, fire_near_and_safe_to_restart_edges) {
    const double n = now_synced_e();
    // Offsets of the firing time from now; both ends of the range, 60 s after and 300 s before the
    // firing, still count as near. For 300 the auction ends at n + 330, and the lead of 30 s gives
    // n + 300.
    struct Case {
        double fire_offset;
        bool near;
    } cases[] = {{-61, false}, {-60, true}, {300, true}, {301, false}};
    for (const Case& c : cases) {
        // Firing time = end − lead.
        snipes.briefs = {SnipeBrief{"x1", "t", iso_jst(n + c.fire_offset + 30), 30, 1000, true, false}};
        EXPECT_EQ(host->commands()._fire_near(), c.near) << c.fire_offset;
    }
    snipes.briefs[0].live = false;
    EXPECT_FALSE(host->commands()._fire_near());
    EXPECT_TRUE(host->commands()._safe_to_restart_web());
    // A user's action blocks a restart for 180 s: at 179 s it is still refused, at 180 s allowed.
    host->commands().note_user_interaction();
    time.advance(179);
    EXPECT_FALSE(host->commands()._safe_to_restart_web());
    time.advance(1);
    EXPECT_TRUE(host->commands()._safe_to_restart_web());
    // The one brief is no longer live, so the campaign alone makes the firing near and the restart
    // unsafe.
    snipes.campaign = true;
    EXPECT_TRUE(host->commands()._fire_near());
    EXPECT_FALSE(host->commands()._safe_to_restart_web());
}

TEST_F(HostTest, quick_reads_merge_rows_and_three_troubled_ones_rebuild_once_when_safe) {
    adopted_pane();
    watch.changed_reply = 1;
    // Plays one report of the background reader: writes it, polls once, then moves a second on so
    // that the next report has a new modification time and isn't skipped as already read.
    auto quick = [&](const char* reason, bool page) {
        Json q{{"ts", time.wall()}, {"reason", reason}};
        if (page)
            q["page"] =
                Json{{"nd", ""}, {"items", Json::parse(R"([{"id":"x1","price":12000,"rem":"3日"}])")}};
        write_file_atomic(env.file("webquick.txt"), dump_compact(q));
        set_mtime(env.file("webquick.txt"), time.wall());
        host->commands()._poll_quick();
        time.advance(1);
    };
    quick("ok", true);
    ASSERT_EQ(watch.updates.size(), 1);
    // The list of items becomes a map keyed by auction id, with the id taken out of the values.
    EXPECT_EQ(watch.updates[0].dump(), R"({"x1":{"price":12000,"rem":"3日"}})");
    quick("engine_dead", false);
    quick("engine_dead", false);
    // It also breaks the run. The count goes 2, back to 0, then 2 again, so four troubled reads
    // don't rebuild and the next one, the third in a row, does.
    quick("busy", false);  // busy is not trouble
    quick("engine_dead", false);
    quick("engine_dead", false);
    EXPECT_EQ(procs.started.size(), 1);
    quick("engine_dead", false);
    EXPECT_TRUE(logged("🔁 裏の取得窓が3回続けて不調→ ブラウザを丸ごと作り直します"));
    EXPECT_TRUE(host->snapshot().restarting);
    // Another three within 1800 s do not rebuild again.
    procs.started[0]->end(0);
    time.advance(1);
    pump();
    for (int i = 0; i < 3; ++i) quick("engine_dead", false);
    EXPECT_EQ(count_logged("裏の取得窓が3回続けて不調"), 1);

    // A stale file is ignored even with a new modification time.
    const int before = int(watch.updates.size());
    Json old{{"ts", time.wall() - 90}, {"reason", "ok"}, {"page", Json{{"items", Json::array()}}}};
    write_file_atomic(env.file("webquick.txt"), dump_compact(old));
    set_mtime(env.file("webquick.txt"), time.wall());
    host->commands()._poll_quick();
    EXPECT_EQ(int(watch.updates.size()), before);
}

TEST_F(HostTest, items_unwatched_in_the_pane_leave_the_list_unless_a_snipe_waits_on_them) {
    watch.rows = {"x1", "x2", "x3"};
    // Of the three reported ids x1 leaves the list, x2 stays because its snipe still needs the
    // row, and x9 is no row at all. The log therefore speaks of one item.
    snipes.briefs = {SnipeBrief{"x2", "t", "", 30, 1000, true, false}};
    write_file_atomic(env.file("webgone.txt"),
                      dump_compact(Json{{"ts", time.wall()}, {"ids", {"x1", "x2", "x9"}}}));
    set_mtime(env.file("webgone.txt"), time.wall());
    host->_poll_gone();
    ASSERT_EQ(watch.removed, QStringList{"x1"});
    EXPECT_TRUE(
        logged("🗑️ "
               "右ブラウザでのウォッチ解除を検知→左の一覧からも即除外（1件）"));
    // Unchanged modification time: not taken twice. A 30 s old report: ignored.
    time.advance(2);
    // x3 is a row without a snipe, so nothing but the age of the report keeps it in the list.
    write_file_atomic(env.file("webgone.txt"), dump_compact(Json{{"ts", time.wall() - 30}, {"ids", {"x3"}}}));
    set_mtime(env.file("webgone.txt"), time.wall());
    time.advance(2);
    EXPECT_EQ(watch.removed, QStringList{"x1"});
}

TEST_F(HostTest, address_poll_shows_the_address_and_notices_a_finished_login) {
    host->launcher()._start_web_pane();
    // An address on the login site followed by one outside it is how a finished login is
    // recognised; the pane sends no message of its own for it.
    const QString login = endpoints().auction_login + "/config/login?.done=x";
    pane_reports_url(login);
    host->commands()._poll_web_url();
    pane_reports_url("https://auctions.yahoo.co.jp/my/watchlist");
    // The clock hasn't moved between the two reports, so the second gets a later time by hand;
    // with an equal one it would look like the file already read.
    set_mtime(env.file("weburl.txt"), time.wall() + 1);
    host->commands()._poll_web_url();
    EXPECT_EQ(watch.urls, (QStringList{login, "https://auctions.yahoo.co.jp/my/watchlist"}));
    EXPECT_TRUE(logged("👤 ヤフオクへのログインを確認しました → ウォッチリストを取り直します"));
    EXPECT_TRUE(host->snapshot().arm.reported);
}

TEST_F(HostTest, selecting_rows_quickly_navigates_once_to_the_last) {
    adopted_pane();
    host->launcher()._on_select("x100000001");
    time.advance(0.1);
    host->launcher()._on_select("x100000002");
    time.advance(0.1);
    host->launcher()._on_select("x100000003");
    // The selections came at 0, 0.1 and 0.2 s. It is now 0.49 s, and a delay counted from the
    // first one would have navigated at 0.3 s; each selection starts the 0.3 s anew, so the
    // address changes at 0.5 s.
    time.advance(0.29);
    EXPECT_TRUE(pane::_read(env.file("webnav.txt")).endsWith("/my/watchlist"));
    time.advance(0.02);
    EXPECT_EQ(pane::_read(env.file("webnav.txt")), endpoints().item_url("x100000003"));
    time.advance(0.2);
    // One navigation, one return of the keyboard to the list; the two dropped selections cause
    // none.
    EXPECT_EQ(view.reclaims, 1);
    host->launcher()._on_select("../../etc");  // not an auction id: nothing is navigated
    time.advance(1);
    EXPECT_EQ(pane::_read(env.file("webnav.txt")), endpoints().item_url("x100000003"));
}

// A burst or an end check holds the front window: the selected item waits, and is shown once
// the window is free (a later selection still wins).
TEST_F(HostTest, a_selection_waits_while_a_snipe_holds_the_front_window) {
    adopted_pane();
    snipes.campaign = true;
    host->launcher()._on_select("x100000001");
    // Far beyond the usual 0.3 s delay, so it is the campaign that holds the navigation back.
    time.advance(5);
    EXPECT_TRUE(pane::_read(env.file("webnav.txt")).endsWith("/my/watchlist"));
    host->launcher()._on_select("x100000002");
    time.advance(5);
    EXPECT_TRUE(pane::_read(env.file("webnav.txt")).endsWith("/my/watchlist"));
    snipes.campaign = false;
    // No new selection is made: the host itself notices the free window and goes to the item
    // chosen last.
    time.advance(1.1);
    EXPECT_EQ(pane::_read(env.file("webnav.txt")), endpoints().item_url("x100000002"));
}

TEST_F(HostTest, reload_waits_while_a_snipe_fires) {
    adopted_pane();
    snipes.campaign = true;
    host->commands()._reload_web();
    EXPECT_EQ(view.statuses.last(), "⏳ 発動中は右ブラウザを更新しません（入札を守るため）");
    // The status line alone isn't enough; the command slot must stay free of a reload, which would
    // replace the page the burst is working in.
    EXPECT_FALSE(pane::_read(env.file("webcmd.txt")).startsWith("reload:"));
    snipes.campaign = false;
    host->commands()._reload_web();
    EXPECT_TRUE(pane::_read(env.file("webcmd.txt")).startsWith("reload:"));
}

TEST_F(HostTest, no_arm_at_firing_time_rings_raises_the_lamp_opens_chrome_and_tells_the_user) {
    SnipeBrief s{"x100000001", "フェンダー ジャズベース 1975年製 オリジナル ケース付き", "", 30, 123456, true,
                 false};
    // No pane was launched in this test. The alert has to work without one, which is why the item
    // page goes to Chrome.
    host->_alert_fire_no_arm(s);
    EXPECT_TRUE(
        logged("🚨発射ブラウザ不在で自動入札できず→Chromeで開きます: フェンダー ジャズベース 1975年製 "
               "（予算¥123,456）"));
    EXPECT_GE(view.bells, 2);  // our bell and the lamp's
    // The title is cut to fit its place: the lamp shows its first 12 characters, the log line
    // above the first 20.
    EXPECT_EQ(host->andon().message(), "🚨自動入札不可 フェンダー ジャズベース（手動で！）");
    EXPECT_EQ(host->andon().cause(), "");
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], QStringList{endpoints().item_url("x100000001")});
    ASSERT_EQ(view.notices.size(), 1);
    EXPECT_EQ(view.notices[0].first, "⚠自動入札できませんでした");
    EXPECT_TRUE(view.notices[0].second.endsWith(
        "予算 ¥123,456\n\nChromeで商品ページを開きました。手動で入札してください。"));
}

TEST_F(HostTest, close_asks_the_pane_to_quit_and_empties_the_command_slot) {
    adopted_pane();
    QString seen_cmd;
    // The command has to be read during the wait, because the host empties the slot before
    // quit_pane_for_close returns. Ending the process here plays a pane that obeys, so no SIGTERM
    // follows.
    procs.last().on_wait = [&](FakeProc& p) {
        seen_cmd = pane::_read(env.file("webcmd.txt"));
        p.end(0);
    };
    host->quit_pane_for_close();
    EXPECT_TRUE(seen_cmd.startsWith("quit:"));
    EXPECT_EQ(procs.last().terms, 0);
    EXPECT_EQ(pane::_read(env.file("webcmd.txt")), "");
}

TEST_F(HostTest, close_terminates_a_pane_that_ignores_the_quit_after_the_wait) {
    adopted_pane();
    int waits = 0;
    // The process is left running, so the host has to go through all its steps: the quit command,
    // SIGTERM, then SIGKILL.
    procs.last().on_wait = [&](FakeProc&) { ++waits; };
    host->quit_pane_for_close();
    // The 25 checks make up the 2.5 s a pane gets to quit by itself.
    EXPECT_EQ(waits, 25 + 2);  // 25 checks of 0.1 s, then after SIGTERM and after SIGKILL
    EXPECT_EQ(procs.last().terms, 1);
    EXPECT_EQ(procs.last().kills, 1);
    EXPECT_EQ(pane::_read(env.file("webcmd.txt")), "");
    // Nothing starts after the close.
    host->_revive_web_pane();
    host->launcher()._start_web_pane();
    host->_restart_web_pane();
    // A revive, a launch and a restart are all refused; a late timer that took one of these paths
    // would otherwise leave a pane running without its window.
    EXPECT_EQ(procs.started.size(), 1);
}
