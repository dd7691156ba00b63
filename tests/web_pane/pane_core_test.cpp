/*
 * Checks the pane's core state without starting a browser: the claim that admits one owner at a
 * time, the quiet error recorder and the loose address comparison. Times are passed in or come
 * from a settable clock, so an hour passes without waiting. Tests that touch files create a
 * TempEnv first, hand its data directory to PaneCore, and read the log files back from there.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/errors.h"
#include "support/test_env.h"
#include "web_pane/command_loop.h"
#include "web_pane/fetch_claim.h"
#include "web_pane/pane_core.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::pane;

namespace {

// Both clocks return the same `w`, so moving it shifts wall and monotonic time together.
struct FakeTime : TimeSource {
    double w = 1'800'000'000.0;
    double wall() const override { return w; }
    double mono() const override { return w; }
};

}  // namespace

TEST(FetchClaim, one_owner_at_a_time_and_only_the_owner_clears) {
    FetchClaim f;
    auto a = f.try_claim(100.0);
    ASSERT_TRUE(a);
    EXPECT_FALSE(f.try_claim(101.0));
    EXPECT_FALSE(f.release(*a + 1));
    EXPECT_TRUE(f.busy());
    EXPECT_TRUE(f.release(*a));
    EXPECT_FALSE(f.busy());
    EXPECT_FALSE(f.release(*a));  // twice does nothing
}

TEST(FetchClaim, released_after_300_seconds_and_the_late_clear_is_ignored) {
    test::TempEnv env;
    PaneCore c(env.data());
    auto hung = c.fetching.try_claim(1000.0);
    ASSERT_TRUE(hung);
    // Claimed at 1000, so this is 299 s and still held; 1301 is 301 s and released.
    EXPECT_FALSE(release_stuck_fetch(c, 1299.0));
    EXPECT_TRUE(c.fetching.busy());
    EXPECT_TRUE(release_stuck_fetch(c, 1301.0));
    EXPECT_FALSE(c.fetching.busy());
    auto rec = parse_json(_read(env.file("webdiag.txt")).toUtf8());
    ASSERT_TRUE(rec);
    EXPECT_EQ(jstr(*rec, "ev"), "裏窓の詰まりを解放");
    EXPECT_EQ(jint(*rec, "stuck"), 301);

    // A newer job claims the window; the hung job's clear when it finally ends must not free it.
    auto next = c.fetching.try_claim(1302.0);
    ASSERT_TRUE(next);
    EXPECT_FALSE(c.fetching.release(*hung));
    EXPECT_TRUE(c.fetching.busy());
    EXPECT_TRUE(c.fetching.release(*next));

    // Claimed, then the computer clock was set back ten minutes: released 300 s later by the
    // new clock, not 900 s later.
    auto held = c.fetching.try_claim(5000.0);
    ASSERT_TRUE(held);
    // This call matters for the next two: it sees a time before the claim, so the count starts
    // again at 4400. 4699 is then 299 s and 4701 is 301 s.
    EXPECT_FALSE(release_stuck_fetch(c, 4400.0));
    EXPECT_FALSE(release_stuck_fetch(c, 4699.0));
    EXPECT_TRUE(release_stuck_fetch(c, 4701.0));
}

TEST(PaneQuiet, records_once_per_tag_per_hour_and_skips_transient_states) {
    test::TempEnv env;
    FakeTime t;
    set_time_source(&t);
    set_quiet_kind_prefix("web_pane:");
    set_error_time_from_computer_clock(true);
    PaneCore c(env.data());
    auto blocks = [&] { return _read(env.file("errors.log")).count("===== ["); };

    pane_quiet(c, "_watch:nav", note("boom"));
    // Same tag but different text: the limit goes by tag, so this is not recorded.
    pane_quiet(c, "_watch:nav", note("boom again"));
    EXPECT_EQ(blocks(), 1);
    EXPECT_TRUE(_read(env.file("errors.log")).contains("] web_pane:_watch:nav =====\nNote: boom"));
    t.w += 3601;
    pane_quiet(c, "_watch:nav", note("boom"));
    EXPECT_EQ(blocks(), 2);

    pane_quiet(c, "_ping", web_error(ERR_NOT_READY));
    pane_quiet(c, "_read", error_from_errno(ENOENT, "webcmd.txt"));
    EXPECT_EQ(blocks(), 2);
    // `t` is a local, so the global pointer must be cleared before it goes out of scope.
    set_time_source(nullptr);
}

TEST(PaneQuietDeathTest, a_crashed_engine_ends_the_pane_with_code_3) {
    test::TempEnv env;
    PaneCore c(env.data());
    // EXPECT_EXIT runs the statement in a child process, so the exit ends only that child.
    EXPECT_EXIT(pane_quiet(c, "_ping", web_error(ERR_CRASHED)), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(pane_quiet(c, "_watch:url", note("window is no longer valid")), testing::ExitedWithCode(3),
                "");
    // The engine's windows are destroyed on purpose after a quit.
    c.quitting = true;
    // This runs in the test process itself: if `quitting` were not honoured, the exit would end
    // the whole test binary.
    pane_quiet(c, "_ping", web_error(ERR_GONE));
    SUCCEED();
}

TEST(PaneNormUrl, compares_addresses_loosely) {
    // Spaces, the fragment and the trailing slash go, and the path is lower-cased too: X1 becomes
    // x1.
    EXPECT_EQ(_norm_url("  HTTP://Page.Example/jp/auction/X1/#top "), "http://page.example/jp/auction/x1");
    EXPECT_EQ(_norm_url("about:blank"), "about:blank");
    EXPECT_EQ(_norm_url(""), "");
}
