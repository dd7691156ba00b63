// The scheduler tick against a fake clock, a fake pane and a fake site reader.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "core/bid_log.h"
#include "core/clock_sync.h"
#include "core/heartbeat.h"
#include "core/json_store.h"
#include "core/workers.h"
#include "snipe/engine_harness.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// An end read from the site: the end time and nothing else.
EndBids end_read(double end_e, int64_t bids = 0) {
    // Only the end and the bids are filled in. A test about the price has to set r.price itself.
    EndBids r;
    r.end_iso = iso_jst(end_e);
    r.bids = bids;
    return r;
}

}  // namespace

// With the end at 22:00:00 the burst is due at 21:59:30 and the check at 21:58:55, 35 s before it.
// The run starts earlier than both and goes on 10 s after the burst, so a second one would be
// seen.
TEST(SnipeTick, prefire_check_35_seconds_before_the_firing_time_and_fires_thirty_seconds_before_the_end) {
    Campaign c(jst("2025-08-04T21:58:30"));
    const QString aid = c.add({{"end_iso", "2025-08-04T22:00:00+09:00"}});
    c.start();
    c.run_until(jst("2025-08-04T21:59:40"));

    ASSERT_EQ(c.pane.prewarms.size(), 1);
    EXPECT_EQ(c.pane.prewarms[0].what, aid);
    EXPECT_EQ(c.pane.prewarms[0].at, jst("2025-08-04T21:58:55"));
    auto stings = c.commands("sting:");
    ASSERT_EQ(stings.size(), 1);
    EXPECT_EQ(stings[0].at, jst("2025-08-04T21:59:30"));
    // The fake pane keeps each command both as text and parsed. The parsed form shows what the
    // pane would act on: the item, the budget, and the limit of 30 bids.
    const pane::PaneCommand& cmd = c.pane.parsed.last();
    EXPECT_EQ(cmd.aid, aid);
    EXPECT_EQ(cmd.amount, 30000);
    EXPECT_TRUE(cmd.confirm);
    EXPECT_EQ(cmd.maxbids, 30);
    EXPECT_EQ(c.status(aid), "監視入札中");
    EXPECT_TRUE(c.get(aid)->fired_at());
    EXPECT_EQ(c.view.bells, 1);
    EXPECT_EQ(c.service.funnel, QList<int>{3});
    EXPECT_TRUE(
        c.logged("🦋発動→粘り入札 Fender Japan ストラトキャス "
                 "予算¥30,000（最少額でチクチク・延長を使う）"));
    // The firing was saved.
    Json saved = _load_json(c.env.file("snipes.json"), Json());
    EXPECT_EQ(jstr(saved[0], "status"), "監視入札中");
}

// Ticks that fall 0.6 s after each whole second would start the burst 0.6 s late: the tick
// before it sets a one-shot for the firing time itself, and only one burst starts.
TEST(SnipeTick, the_firing_starts_at_its_instant_not_at_the_next_tick) {
    // Ticks fall at 21:59:29.6 and 21:59:30.6, on either side of the firing time.
    Campaign c(jst("2025-08-04T21:59:20") + 0.6);
    const QString aid = c.add({{"end_iso", "2025-08-04T22:00:00+09:00"}});
    c.start();
    c.run_until(jst("2025-08-04T21:59:35"));

    // The run goes past several later ticks, so a burst started by the one-shot and then again by
    // a tick would be counted twice here.
    auto stings = c.commands("sting:");
    ASSERT_EQ(stings.size(), 1);
    // Both bounds matter: never before the firing time, and within 0.01 s after it, where the
    // plain tick would be 0.6 s late.
    EXPECT_GE(stings[0].at, jst("2025-08-04T21:59:30"));
    EXPECT_LT(stings[0].at, jst("2025-08-04T21:59:30") + 0.01);
    EXPECT_EQ(c.status(aid), "監視入札中");
    Json saved = _load_json(c.env.file("snipes.json"), Json());
    EXPECT_EQ(jstr(saved[0], "status"), "監視入札中");
}

// no_extend false means an extension was seen, true means the item does not extend, and absent
// means nobody knows. Only the first may set the flag; treating absent as false would tell the
// pane something that was never read.
TEST(SnipeTick, the_extension_flag_is_set_only_when_an_extension_was_seen) {
    struct Case {
        Json no_extend;  // null: absent
        bool ext_known;
    } cases[] = {{nullptr, false}, {false, true}, {true, false}};
    for (const Case& k : cases) {
        // One second before the firing time, so a run of two seconds covers exactly the burst.
        Campaign c(jst("2025-08-04T21:59:29"));
        Json f = {{"end_iso", "2025-08-04T22:00:00+09:00"}};
        if (!k.no_extend.is_null()) f["no_extend"] = k.no_extend;
        c.add(f);
        c.start();
        c.run_for(2);
        ASSERT_EQ(c.pane.parsed.size(), 1) << k.no_extend.dump();
        EXPECT_EQ(c.pane.parsed[0].ext_known, k.ext_known) << k.no_extend.dump();
        // The flag is the last field of the command text, so the text is checked as well as its
        // parsed form.
        EXPECT_EQ(c.pane.commands[0].what.endsWith(":1"), k.ext_known)
            << c.pane.commands[0].what.toStdString();
    }
}

// The tax mark already read for the item rides with the burst, so the pane can keep a store
// listing's bids within the budget before tax even when the page shows its note late.
TEST(SnipeTick, the_burst_carries_the_known_tax_mark) {
    for (const char* tax : {"", "込", "別"}) {
        Campaign c(jst("2025-08-04T21:59:29"));
        Json f = {{"end_iso", "2025-08-04T22:00:00+09:00"}};
        // The empty case leaves the field out of the record, and the burst then carries an empty
        // mark.
        if (*tax) f["final_tax"] = tax;
        c.add(f);
        c.start();
        c.run_for(2);
        ASSERT_EQ(c.pane.parsed.size(), 1) << tax;
        EXPECT_EQ(c.pane.parsed[0].tax, QString::fromUtf8(tax)) << tax;
        // The engine sends the budget unchanged for each mark. Any allowance for tax is left to
        // the pane, and taking it off here too would count it twice.
        EXPECT_EQ(c.pane.parsed[0].amount, 30000) << tax;
    }
}

TEST(SnipeTick, reserved_after_its_firing_time_fires_once_its_end_is_known_without_a_prefire_check) {
    // Ten seconds past the 21:59:30 firing time of an end that is not known yet.
    const double t0 = jst("2025-08-04T21:59:40");
    Campaign c(t0);
    c.site.answer = [&](const QString&) { return end_read(jst("2025-08-04T22:00:00")); };
    const QString aid = c.add({{"end_iso", ""}});
    c.start();
    c.run_for(3);

    ASSERT_EQ(c.site.reads.size(), 1);
    // Twenty seconds before the end there is no time to wait behind ordinary reads, so this one
    // takes the urgent lane.
    EXPECT_TRUE(c.site.reads[0].urgent);
    EXPECT_EQ(c.get(aid)->end_iso(), "2025-08-04T22:00:00+09:00");
    // The time of the read is kept next to the end it gave; later ticks use it to tell whether the
    // end was read before or after it passed.
    EXPECT_EQ(c.get(aid)->end_verified_e(), t0);
    auto stings = c.commands("sting:");
    ASSERT_EQ(stings.size(), 1);
    EXPECT_EQ(stings[0].at, t0 + 1);  // the first tick after the read came back
    EXPECT_TRUE(c.pane.prewarms.isEmpty());
    // The row is refreshed with the new end and the number of bids, so the table does not go on
    // showing an empty time.
    EXPECT_EQ(c.view.rows, QStringList{aid + " 2025-08-04T22:00:00+09:00 0"});
}

TEST(SnipeTick, an_end_nine_days_ahead_is_cleared_and_read_again) {
    const double t0 = jst("2025-08-04T12:00:00");
    Campaign c(t0);
    c.site.answer = [&](const QString&) { return end_read(jst("2025-08-05T22:00:00"), 7); };
    const QString aid = c.add({{"end_iso", iso(t0 + 9 * 86400)}});
    // Puts the false end on disk first. Finding an empty end_iso in the file later then proves
    // that the tick itself saved the change.
    c.engine->store().save();
    c.start();

    // The tick cleared the false end and asked the site in the same pass.
    EXPECT_EQ(c.get(aid)->end_iso(), "");
    EXPECT_EQ(jstr(_load_json(c.env.file("snipes.json"), Json())[0], "end_iso"), "");
    ASSERT_EQ(c.site.reads.size(), 1);

    // Shorter than a tick: the answer is stored and saved when it arrives, without waiting for the
    // next pass at t0 + 1.
    c.run_for(0.5);
    EXPECT_EQ(c.get(aid)->end_iso(), "2025-08-05T22:00:00+09:00");
    EXPECT_EQ(c.get(aid)->bids(), 7);
    EXPECT_EQ(c.get(aid)->cur_bids(), 7);
    EXPECT_EQ(jstr(_load_json(c.env.file("snipes.json"), Json())[0], "end_iso"), "2025-08-05T22:00:00+09:00");
}

TEST(SnipeTick, unreadable_end_times_are_read_every_minute_then_every_ten_minutes_and_told_once) {
    const double t0 = jst("2025-08-04T12:00:00");
    Campaign c(t0);
    // The fake site is given no answer, so each read comes back without an end and the record
    // stays unread.
    const QString aid = c.add({{"end_iso", ""}});
    c.start();
    c.run_for(9 * 60 + 30);
    // Reads at 0, 60, … 540 s make ten within the 570 s of the run.
    ASSERT_EQ(c.site.reads.size(), 10);
    EXPECT_EQ(c.site.reads[9].at, t0 + 9 * 60);
    EXPECT_FALSE(c.get(aid)->endslow_told());
    // The run now reaches 1,830 s, which adds the reads at 600, 1,200 and 1,800 s and brings the
    // total to 13.
    c.run_for(21 * 60);
    // The eleventh read was the first slow one; from then on one read per 600 s.
    ASSERT_EQ(c.site.reads.size(), 13);
    EXPECT_EQ(c.site.reads[10].at, t0 + 10 * 60);
    EXPECT_EQ(c.site.reads[11].at - c.site.reads[10].at, 600);
    EXPECT_TRUE(c.get(aid)->endslow_told());
    EXPECT_EQ(c.log_lines().filter("終了時刻がまだ読めません→10分毎に取り直し").size(), 1);

    // During a cool-down of the request gate nothing is read; it is tried a minute later.
    c.site.cool_minutes = 12;
    // The next slow read is due at 2,400 s and the run goes on to 2,730 s, so a read that ignored
    // the cool-down would show up in the count.
    const int before = int(c.site.reads.size());
    c.run_for(15 * 60);
    EXPECT_EQ(c.site.reads.size(), before);
}

// An item that extends can get a later end just before it closes, so an end last read before it
// passed is not trusted yet. The final check waits until a read confirms it, the item is known not
// to extend, or the grace runs out.
TEST(SnipeTick, after_the_end_the_end_is_read_for_fifteen_minutes_before_the_final_check) {
    const double end = jst("2025-08-04T22:00:00");
    struct Case {
        const char* name;
        Json fields;
        double first_endcheck;  // seconds after the end
    } cases[] = {
        // Last read before the end: an extension may have moved it, so keep reading.
        {"read before the end", {{"end_verified_e", end - 60}}, SNIPE_EXT_GRACE},
        {"known not to extend", {{"end_verified_e", end - 60}, {"no_extend", true}}, 0},
        {"read after the end", {{"end_verified_e", end + 1}}, 0},
    };
    for (const Case& k : cases) {
        Campaign c(end - 5);
        // The site's page cannot be read: only the grace ends the waiting.
        c.pane.responder = [](const pane::PaneCommand&) -> std::optional<Json> {
            return Json{{"kind", "endcheck"}, {"bids", 0}, {"reason", "ended"}, {"won", false}};
        };
        Json f = k.fields;
        f["end_iso"] = iso(end);
        f["status"] = "最高額(監視)";
        f["fired_at"] = iso(end - 30);
        const QString aid = c.add(f);
        // Puts the campaign's next step far beyond the run, so the pane gets no other command and
        // the end check is measured alone.
        c.engine->_camp(aid).next = end + CAMP_NEVER_S;
        c.start();
        c.run_until(end + SNIPE_EXT_GRACE + 3);
        auto checks = c.commands("endcheck:");
        ASSERT_EQ(checks.size(), 1) << k.name;
        EXPECT_GE(checks[0].at, end + k.first_endcheck) << k.name;
        // Two seconds of slack, because the check can only start on a tick.
        EXPECT_LT(checks[0].at, end + k.first_endcheck + 2) << k.name;
        EXPECT_EQ(c.status(aid), "終了") << k.name;
        // In the 900 s of grace, reads fall at about 0 to 540 s and then at 600 s, which makes
        // eleven. The next at 1,200 s would lie beyond the grace. The other two cases have nothing
        // to wait for and read nothing.
        if (k.first_endcheck > 0)
            EXPECT_EQ(c.site.reads.size(), 11) << k.name;  // ten a minute apart, then the slow pace
        else
            EXPECT_TRUE(c.site.reads.isEmpty()) << k.name;
    }
}

TEST(SnipeTick, an_end_read_after_the_end_that_moved_it_resumes_firing) {
    const double end = jst("2025-08-04T22:00:00");
    Campaign c(end + 1);
    // The item was extended by two minutes, so the next firing time is end + 120 − 30 = end + 90.
    c.site.answer = [&](const QString&) { return end_read(end + 120); };
    const QString aid = c.add({{"end_iso", iso(end)},
                               {"status", "最高額(監視)"},
                               {"fired_at", iso(end - 30)},
                               {"end_verified_e", end - 10}});
    c.start();
    // Stops one second before the new firing time to show that the read alone starts nothing. The
    // burst must then come although fired_at is already set from the first one.
    c.run_until(end + 120 - 30 - 1);
    EXPECT_TRUE(c.commands("sting:").isEmpty());
    c.run_until(end + 120 - 30 + 1);
    auto stings = c.commands("sting:");
    ASSERT_EQ(stings.size(), 1);
    EXPECT_EQ(stings[0].at, end + 90);
    // The old end has passed, but checking the outcome now would settle an auction that is still
    // running.
    EXPECT_TRUE(c.commands("endcheck:").isEmpty());
}

TEST(SnipeTick, a_dead_pane_after_the_end_settles_unknown_at_once_and_is_checked_again_three_times) {
    const double end = jst("2025-08-04T22:00:00");
    // Starts early enough for the start-up wait to be over by the end. Otherwise the engine would
    // still be waiting for the pane and would not settle at once.
    Campaign c(end - STARTUP_ARM_WAIT_S - 20);  // running long before the end
    c.pane.arm_alive = false;
    const QString aid = c.add({{"end_iso", iso(end)},
                               {"status", "最高額(監視)"},
                               {"fired_at", iso(end - 30)},
                               {"no_extend", true}});
    c.engine->_camp(aid).next = end + CAMP_NEVER_S;  // its campaign is over
    c.start();
    c.run_until(end + 1);
    EXPECT_EQ(c.status(aid), "要確認");
    EXPECT_EQ(c.service.results, QStringList{aid + ":要確認"});
    EXPECT_TRUE(c.logged("の落札可否が読めませんでした→ヤフオクで確認を（落札していたら必ず支払いを）"));
    EXPECT_TRUE(c.pane.alerts.contains("⚠落札したか要確認 Fender Japan"));
    // The status is on disk right after settling, so a restart does not report the item again as
    // new.
    EXPECT_EQ(jstr(_load_json(c.env.file("snipes.json"), Json())[0], "status"), "要確認");

    // The pane comes back; the outcome is read again at most three times, 600 s apart, and
    // only within the hour after the end. No answer comes, so it stays 要確認.
    c.run_until(end + 120);
    c.pane.arm_alive = true;
    // Two hours go well beyond the one hour in which rechecks are allowed. At 600 s apart more
    // than three would fit into that hour, so it is the count that ends them.
    c.run_until(end + 2 * 3600);
    auto checks = c.commands("endcheck:");
    ASSERT_EQ(checks.size(), 3);
    // The first recheck comes within 16 s of the pane's return at end + 120.
    EXPECT_LT(checks[0].at, end + 120 + 16);
    EXPECT_GE(checks[1].at - checks[0].at, 600);
    EXPECT_GE(checks[2].at - checks[1].at, 600);
    EXPECT_EQ(c.get(aid)->recheck_n(), 3);
    EXPECT_EQ(c.status(aid), "要確認");
    EXPECT_EQ(c.service.results.size(), 1);  // reported once
}

// A restart after the end looks before it settles: a fired record waits for the pane's end
// check (even one started before the restart, even hours after the end), and without a pane
// after the start-up wait it is settled unknown. A record that ended unfired while the program
// was off is settled as missed, never as "check whether you won".
TEST(SnipeTick, after_a_restart_past_the_end_the_pane_is_awaited_before_the_outcome) {
    const double end = jst("2025-08-04T22:00:00");
    // _final_verify marks an end check begun before the restart whose answer never came. It must
    // not keep a new check from being sent.
    const Json fired{{"id", "x1000000001"},       {"end_iso", iso(end)}, {"status", "最高額(監視)"},
                     {"fired_at", iso(end - 30)}, {"no_extend", true},   {"_final_verify", true}};
    for (bool pane_comes : {true, false}) {
        SCOPED_TRACE(pane_comes ? "the pane comes up" : "no pane");
        Campaign c(end + 2 * 3600);
        // The pane is down at first in both runs; only the first run brings it up, a minute after
        // the start.
        c.pane.arm_alive = false;
        c.pane.responder = [](const pane::PaneCommand&) -> std::optional<Json> {
            return Json{{"kind", "endcheck"}, {"bids", 0}, {"reason", "ended"}, {"won", false}};
        };
        const QString aid = c.add(fired);
        // It has no fired_at, so no bid was placed and there is no outcome to ask for. The first
        // tick settles it as 終了 without waiting for the pane.
        const QString missed =
            c.add({{"id", "x1000000002"}, {"title", "撃てなかった品"}, {"end_iso", iso(end)}});
        c.start();
        EXPECT_EQ(c.status(aid), "最高額(監視)");
        EXPECT_EQ(c.status(missed), "終了");
        // Still inside the start-up wait, so the fired record must keep its status.
        c.run_for(60);
        EXPECT_EQ(c.status(aid), "最高額(監視)");
        if (pane_comes) {
            c.pane.arm_alive = true;
            c.run_for(10);
            EXPECT_EQ(c.commands("endcheck:").size(), 1);
            EXPECT_EQ(c.status(aid), "終了");
        } else {
            c.run_for(STARTUP_ARM_WAIT_S);
            EXPECT_EQ(c.status(aid), "要確認");
            EXPECT_TRUE(c.commands("endcheck:").isEmpty());
        }
        // The payment warning belongs to the fired record when no pane came. The missed one must
        // not add a second, because it cannot have been won.
        EXPECT_EQ(c.log_lines().filter("必ず支払いを").size(), pane_comes ? 0 : 1);
    }
}

TEST(SnipeTick, a_recheck_that_reads_a_win_settles_it) {
    const double end = jst("2025-08-04T22:00:00");
    Campaign c(end + 100);
    // 要確認 is terminal, yet the tick still looks at such a record within the hour after its end,
    // and a clear answer may replace the status.
    const QString aid = c.add({{"end_iso", iso(end)}, {"status", "要確認"}, {"fired_at", iso(end - 30)}});
    c.pane.responder = [](const pane::PaneCommand&) -> std::optional<Json> {
        return Json{{"kind", "endcheck"}, {"bids", 0}, {"reason", "ended"}, {"won", true}, {"price", 31000}};
    };
    c.start();
    c.run_for(20);
    ASSERT_EQ(c.commands("endcheck:").size(), 1);
    EXPECT_EQ(c.status(aid), "落札");
    // The price that the pane read is stored as it is, even though 31,000 is above the budget.
    EXPECT_EQ(c.get(aid)->final_price(), 31000);
}

TEST(SnipeTick, a_clock_change_is_logged_and_measured_without_moving_the_firing_time) {
    const double t0 = jst("2025-08-04T21:59:00");
    Campaign c(t0);
    // Atomic because the sampler runs on worker threads while the test reads the count.
    std::atomic<int> samples{0};
    ClockSync clock(bid_log());
    clock.set_sampler([&](const QString&, const QString&) -> std::optional<ClockSample> {
        ++samples;
        // The measurement yields nothing, so the offset stays as anchored below and only the fact
        // that a measurement was tried counts.
        return std::nullopt;
    });
    // Anchored on a measurement: synced time follows the monotonic counter from here.
    synced_clock().apply_offset(0.0);
    c.engine->set_clock_watch([&](const QList<double>& f) { clock.tick_checks(f); });
    const QString aid = c.add({{"end_iso", "2025-08-04T22:00:00+09:00"}});
    c.start();
    c.run_for(5);
    // The computer clock jumps an hour ahead while the monotonic counter goes on as before.
    c.clock.jump_wall(3600);
    c.run_for(1);
    EXPECT_TRUE(c.logged("🕒 PC時計の変更を検知（+3600秒）"));
    wait_for_workers(5000);
    EXPECT_GT(samples.load(), 0);

    // The run is told a time on the computer clock, which is now 3,600 s ahead: 22:59:29 there is
    // 21:59:29 in synced time, one second before the firing. An engine that used the computer
    // clock would have fired, or taken the item as ended, right after the jump.
    c.run_until(jst("2025-08-04T21:59:29") + 3600);  // computer time
    EXPECT_TRUE(c.commands("sting:").isEmpty());
    c.run_for(2);
    ASSERT_EQ(c.commands("sting:").size(), 1);
    EXPECT_EQ(c.status(aid), "監視入札中");
    // Handles events still queued for this thread while the locals captured by reference above
    // exist.
    QCoreApplication::processEvents();
}

TEST(SnipeTick, a_minimised_window_skips_the_live_refreshes_but_still_fires_and_rebuilds_the_table) {
    Campaign c(jst("2025-08-04T21:59:20"));
    c.add({{"end_iso", "2025-08-04T22:00:00+09:00"}});
    c.view.is_minimised = true;
    c.start();
    c.run_for(5);
    // Nobody sees the countdown in a minimised window, so five ticks cause no live refresh.
    EXPECT_EQ(c.view.time_cells, 0);
    EXPECT_EQ(c.view.snipe_columns, 0);
    // Runs past 21:59:30. The firing changes the record, and that rebuilds the table and the tab
    // count once even while minimised, so the window is right when it is restored.
    c.run_for(10);
    EXPECT_EQ(c.commands("sting:").size(), 1);
    EXPECT_EQ(c.view.tables, 1);
    EXPECT_EQ(c.view.tab_counts, 1);

    c.view.is_minimised = false;
    c.run_for(3);
    // Restored, the window gets one refresh of the time cells per tick.
    EXPECT_EQ(c.view.time_cells, 3);
}

TEST(SnipeTick, heartbeat_file_on_the_first_and_every_tenth_tick_and_snipes_saved_only_on_change) {
    const double t0 = jst("2025-08-04T12:00:00");
    Campaign c(t0);
    // An end that was just read and lies ten hours ahead leaves the tick nothing to read or
    // change.
    c.add({{"end_iso", "2025-08-04T22:00:00+09:00"}, {"end_verified_e", t0}});
    c.start();
    auto heartbeat = [&] { return QString::fromUtf8(*read_file(c.env.file("heartbeat.txt"))).toDouble(); };
    EXPECT_EQ(heartbeat(), t0);
    // The heartbeat in memory moves with the monotonic counter on each tick, while the file is
    // written only on the first and every tenth after it.
    EXPECT_EQ(tick_heartbeat(), c.clock.mono());
    c.run_for(9);
    EXPECT_EQ(heartbeat(), t0);
    EXPECT_EQ(tick_heartbeat(), c.clock.mono());
    c.run_for(1);
    EXPECT_EQ(heartbeat(), t0 + 10);
    // Starting runs the first tick at once, so ten seconds later it is the eleventh, and that one
    // writes the file again.
    EXPECT_EQ(c.engine->tick_count(), 11);
    // Nothing changed: snipes.json was never written.
    EXPECT_FALSE(QFile::exists(c.env.file("snipes.json")));
}

TEST(SnipeTick, a_block_seen_by_the_pane_pauses_reads_and_the_status_line_counts_down) {
    Campaign c(jst("2025-08-04T12:00:00"));
    QFile f(c.env.file("webblocked.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1754276400.5");
    f.close();
    c.start();
    // The first tick takes the pane's marker file and removes it. Left in place, it would start
    // another cool-down on later ticks.
    EXPECT_FALSE(QFile::exists(c.env.file("webblocked.txt")));
    EXPECT_EQ(c.site.cooldowns_started, 1);
    c.run_for(3);
    c.site.cool_minutes = 29;
    c.run_for(3);
    c.site.cool_minutes = 0;
    c.run_for(3);
    EXPECT_EQ(c.log_lines().filter("ヤフオクのブロックページを検知").size(), 1);
    EXPECT_EQ(c.log_lines().filter("停止期間が明けたので").size(), 1);
    // Nine seconds of ticks give three entries: the line is set only when its text changes, and an
    // empty text clears it at the end of the pause.
    EXPECT_EQ(c.view.statuses,
              (QStringList{"🛑 ヤフオク取得を一時停止中（ブロック検知）… "
                           "あと約30分で自動再開",
                           "🛑 ヤフオク取得を一時停止中（ブロック検知）… "
                           "あと約29分で自動再開",
                           ""}));
}

TEST(SnipeTick, between_bursts_the_price_is_watched_and_a_higher_one_marks_the_snipe_outbid) {
    const double end = jst("2025-08-04T22:10:00");
    const double t0 = jst("2025-08-04T22:00:00");
    Campaign c(t0);
    // Captured by reference, so raising it later changes what the next reads return.
    int64_t price = 41000;
    c.site.answer = [&](const QString&) {
        EndBids r = end_read(end, 12);
        r.price = price;
        return r;
    };
    const QString a = c.add({{"end_iso", iso(end)},
                             {"status", "最高額(監視)"},
                             {"fired_at", iso(t0 - 60)},
                             {"final_price", 41000}});
    // Extended: waiting for its next firing time; the second record is not watched (never fired).
    const QString b = c.add({{"id", "x1000000002"}, {"end_iso", iso(end)}, {"status", "延長→待機"}});
    c.start();
    // Reads fall at 0, 45 and 90 s.
    c.run_for(100);
    // One read per 45 s of the fired record only, on the normal lane.
    ASSERT_EQ(c.site.reads.size(), 3);
    EXPECT_EQ(c.site.reads[0].aid, a);
    EXPECT_FALSE(c.site.reads[0].urgent);
    EXPECT_EQ(c.site.reads[1].at - c.site.reads[0].at, 45);
    // The price equals the highest bid of the record, so it still leads. Only a price above 41,000
    // may mark it as outbid.
    EXPECT_EQ(c.status(a), "最高額(監視)");
    EXPECT_EQ(c.get(a)->cur_price(), 41000);

    price = 41500;
    // Reaches the read at 135 s, the first that sees 41,500.
    c.run_for(45);
    EXPECT_EQ(c.status(a), "抜かれた→待機");
    EXPECT_EQ(c.get(a)->cur_bids(), 12);
    EXPECT_TRUE(
        c.logged("値段が上がりました（今 ¥41,500・抜かれたかもしれません）。終了前に確かめて、予算 ¥30,000 "
                 "まで入れ直します"));
    EXPECT_EQ(c.status(b), "延長→待機");
}

TEST(SnipeTick, snipes_that_ended_unfired_while_the_program_was_off_are_reported_once) {
    const double now = jst("2025-08-20T12:00:00");
    Campaign c(now);
    // Only this record should be reported. The others drop out because they ended too long ago,
    // were fired, already carry a terminal status, or have not ended.
    const QString three =
        c.add({{"id", "x1000000001"}, {"title", "3日前に終わった品"}, {"end_iso", iso(now - 3 * 86400)}});
    c.add({{"id", "x1000000002"}, {"title", "15日前に終わった品"}, {"end_iso", iso(now - 15 * 86400)}});
    c.add({{"id", "x1000000003"},
           {"title", "撃った品"},
           {"end_iso", iso(now - 3 * 86400)},
           {"fired_at", iso(now - 3 * 86400 - 30)}});
    c.add({{"id", "x1000000004"},
           {"title", "予算切れの品"},
           {"end_iso", iso(now - 3 * 86400)},
           {"status", "予算切れ"}});
    c.add({{"id", "x1000000005"}, {"title", "まだ先の品"}, {"end_iso", iso(now + 3600)}});

    c.engine->_check_missed_snipes();
    // The mark stops a second report. It is also written to the file below, so it holds after a
    // restart too.
    EXPECT_TRUE(c.get(three)->missed_told());
    EXPECT_EQ(c.log_lines().filter("🚨不発：").size(), 1);
    EXPECT_TRUE(c.logged("🚨不発：3日前に終わった品（予算¥30,000）＝入札できないまま終了していました"));
    EXPECT_EQ(c.pane.alerts, QStringList{"🚨1件が不発（入札できずに終了）"});
    ASSERT_EQ(c.view.notices.size(), 1);
    // The count and the one line per missed item vary; the advice is fixed.
    const QString& n = c.view.notices[0];
    EXPECT_TRUE(
        n.startsWith("⚠入札できずに終わった予約があります\n次の1件は、入札できないまま終了していました。"))
        << n.toStdString();
    EXPECT_TRUE(n.contains("\n・3日前に終わった品  予算¥30,000\n")) << n.toStdString();
    EXPECT_EQ(n.count("・"), 1);
    EXPECT_TRUE(n.contains("パソコン起動時に自動で立ち上げる")) << n.toStdString();
    EXPECT_TRUE(jbool(_load_json(c.env.file("snipes.json"), Json())[0], "missed_told"));

    c.engine->_check_missed_snipes();
    EXPECT_EQ(c.view.notices.size(), 1);
}

// A long absence must not give a notice taller than the screen: ten items give eight lines and
// …ほか2件, while the alert counts the full ten.
TEST(SnipeTick, the_missed_snipe_notice_lists_eight_and_counts_the_rest) {
    const double now = jst("2025-08-20T12:00:00");
    Campaign c(now);
    for (int i = 0; i < 10; ++i)
        c.add(
            {{"id", QStringLiteral("x10000000%1").arg(i + 10).toStdString()}, {"end_iso", iso(now - 86400)}});
    c.engine->_check_missed_snipes();
    ASSERT_EQ(c.view.notices.size(), 1);
    EXPECT_EQ(c.view.notices[0].count("・"), 8);
    EXPECT_TRUE(c.view.notices[0].contains("…ほか2件"));
    EXPECT_EQ(c.pane.alerts, QStringList{"🚨10件が不発（入札できずに終了）"});
}

TEST(SnipeTick, preview_demo_snipes_are_never_read_fired_verified_or_settled) {
    const double end = jst("2025-08-04T22:00:00");
    Campaign c(end - 40, /*preview=*/true);
    // Due to fire ten seconds into the run. With the ended record and the one without an end it
    // gives the tick a reason to fire, to verify and to read, so the empty lists below mean that
    // preview held each of them back.
    const QString due = c.add({{"id", "x1000000001"}, {"end_iso", iso(end)}});
    const QString ended = c.add({{"id", "x1000000002"},
                                 {"end_iso", iso(end - 3600)},
                                 {"status", "最高額(監視)"},
                                 {"fired_at", iso(end - 3630)}});
    c.add({{"id", "x1000000003"}, {"end_iso", ""}});
    // Without preview, an ended record with no pane would be settled as unknown.
    c.pane.arm_alive = false;
    c.start();
    c.run_for(120);
    c.engine->_check_missed_snipes();
    EXPECT_TRUE(c.pane.commands.isEmpty());
    EXPECT_TRUE(c.pane.prewarms.isEmpty());
    EXPECT_TRUE(c.site.reads.isEmpty());
    EXPECT_TRUE(c.pane.alerts.isEmpty());
    EXPECT_TRUE(c.pane.no_arm.isEmpty());
    EXPECT_TRUE(c.view.notices.isEmpty());
    EXPECT_TRUE(c.service.results.isEmpty());
    EXPECT_EQ(c.view.bells, 0);
    EXPECT_EQ(c.status(due), "予約");
    EXPECT_EQ(c.status(ended), "最高額(監視)");
    // A preview must not pass for the real program to anything that watches the heartbeat file.
    EXPECT_FALSE(QFile::exists(c.env.file("heartbeat.txt")));
}

TEST(SnipeTick, an_error_in_one_record_does_not_stop_the_others) {
    Campaign c(jst("2025-08-04T21:59:29"));
    c.add({{"id", "x1000000001"}, {"end_iso", ""}});
    c.add({{"id", "x1000000002"}, {"end_iso", "2025-08-04T22:00:00+09:00"}});
    int reads = 0;
    c.site.answer = [&](const QString& aid) -> EndBids {
        // Fails only on the first read of the first record, which comes before the other in the
        // list, so an error that left the loop would keep the second from firing.
        if (aid == "x1000000001" && ++reads == 1) throw std::runtime_error("reader hiccup");
        return {};
    };
    c.start();
    c.run_for(2);
    EXPECT_EQ(c.commands("sting:").size(), 1);
    EXPECT_EQ(c.status("x1000000002"), "監視入札中");
    // The log entry names the record, so the one that failed can be found while the tick goes on.
    EXPECT_TRUE(QString::fromUtf8(read_file(c.env.file("errors.log")).value_or(""))
                    .contains("_tick:snipe:x1000000001"));
    // The failed read does not block the next one.
    c.run_for(60);
    EXPECT_EQ(reads, 2);  // x1000000001 again, a minute later
}
