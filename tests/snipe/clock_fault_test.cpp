// The computer clock set forward or back by minutes during a campaign: the burst still goes
// out at the firing time of the synced clock, also when a clock measurement was under way
// across the change (its samples were taken against the old computer time).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>

#include "core/bid_log.h"
#include "core/clock_sync.h"
#include "core/workers.h"
#include "engine_harness.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// Timers on the monotonic counter, as the event loop's are: a change of the computer clock
// neither hurries nor holds them.
class MonoTimers : public Timers {
public:
    explicit MonoTimers(FakeClock& c) : c_(c) {}
    void after(int ms, std::function<void()> fn) override {
        q_.push_back({c_.mono() + ms / 1000.0, seq_++, std::move(fn)});
    }
    // Runs what falls due over the next `seconds`, moving both clocks on.
    void run_for(double seconds, const std::function<void()>& each = {}) {
        const double until = c_.mono() + seconds;
        for (;;) {
            auto next = std::min_element(q_.begin(), q_.end(), [](const Due& a, const Due& b) {
                return a.at < b.at || (a.at == b.at && a.seq < b.seq);
            });
            if (next == q_.end() || next->at > until + 1e-9) break;
            Due d = std::move(*next);
            q_.erase(next);
            c_.advance_to(c_.wall() + (d.at - c_.mono()));
            run_callback(d.fn);
            if (each) each();
        }
        c_.advance_to(c_.wall() + (until - c_.mono()));
    }

private:
    struct Due {
        double at;
        unsigned long seq;
        std::function<void()> fn;
    };
    FakeClock& c_;
    std::vector<Due> q_;
    unsigned long seq_ = 0;
};

// A time server: the true time runs on the monotonic counter; each sample is the offset
// against the computer clock at the moment it is taken. One call can be held until released.
struct HeldServer {
    HeldServer(FakeClock& c, double t) : clock(c), true_minus_mono(t) {}
    FakeClock& clock;
    double true_minus_mono;
    int hold_at = -1;  // the call (0-based) that waits
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool held = false, released = false;

    std::optional<ClockSample> sample() {
        std::unique_lock lk(mu);
        const int n = calls++;
        const double offset = (clock.mono() + true_minus_mono) - clock.wall();
        if (n == hold_at) {
            held = true;
            cv.notify_all();
            cv.wait(lk, [&] { return released; });
        }
        return ClockSample{offset, 0.02};
    }
    void wait_held() {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return held; });
    }
    void release() {
        std::lock_guard lk(mu);
        released = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(ClockJumps, the_burst_follows_the_synced_clock_when_the_computer_clock_is_set_by_minutes) {
    // The computer clock runs 7 s behind the site's; the user sets it by ±5 minutes while a
    // measurement is taking its samples, or after it took them and before it is applied.
    enum When { WhileSampling, BeforeApplying, NoMeasurement };
    struct Case {
        double jump;
        When when;
    } cases[] = {{+300, WhileSampling},  {-300, WhileSampling}, {+300, BeforeApplying},
                 {-300, BeforeApplying}, {+300, NoMeasurement}, {-300, NoMeasurement}};
    for (const Case& k : cases) {
        const std::string what = std::to_string(int(k.jump)) + " s, case " + std::to_string(int(k.when));
        const double end = jst("2025-08-04T22:00:00");  // site time
        const double skew = 7.0;
        Campaign c(end - 120 - skew);
        MonoTimers timers(c.clock);
        c.engine->set_timers(&timers);
        const double true_minus_mono = (c.clock.wall() + skew) - c.clock.mono();
        auto site_now = [&] { return c.clock.mono() + true_minus_mono; };
        synced_clock().apply_offset(skew);
        HeldServer server(c.clock, true_minus_mono);
        server.hold_at = k.when == WhileSampling ? 2 : -1;
        ClockSync sync(bid_log());
        sync.set_sampler([&](const QString&, const QString&) { return server.sample(); });
        double fired_site = 0;
        c.pane.responder = [&](const pane::PaneCommand& cmd) -> std::optional<Json> {
            if (cmd.verb == pane::Verb::Sting && fired_site == 0) fired_site = site_now();
            return std::nullopt;
        };
        const QString aid = c.add({{"end_iso", iso(end)}});
        c.start();
        timers.run_for(30, [&] { c.timers.run_queued(); });

        if (k.when == NoMeasurement) {
            c.clock.jump_wall(k.jump);
        } else {
            sync._measure_clock(false);
            if (k.when == WhileSampling) {
                server.wait_held();
                c.clock.jump_wall(k.jump);
                server.release();
                wait_for_workers(5000);
            } else {
                wait_for_workers(5000);
                c.clock.jump_wall(k.jump);
            }
            QCoreApplication::processEvents();  // the result is applied on the loop
            EXPECT_EQ(sync.in_flight(), 0) << what;
        }
        EXPECT_NEAR(now_synced_e(), site_now(), 0.01) << what;

        timers.run_for(120, [&] { c.timers.run_queued(); });
        if (fired_site == 0) {
            ADD_FAILURE() << "never fired: " << what;
            continue;
        }
        EXPECT_GE(fired_site, end - 30) << what;
        EXPECT_LE(fired_site, end - 29) << what;
        EXPECT_EQ(c.status(aid), "監視入札中") << what;
    }
}

// Spacing kept by the computer clock must not stop for as long as the clock was set back:
// the between-bursts watch of a fired snipe and the re-check of an unsettled one go on.
TEST(ClockJumps, a_clock_set_back_does_not_pause_the_watch_between_bursts_or_the_recheck) {
    const double end = jst("2025-08-04T22:10:00");
    const double t0 = jst("2025-08-04T22:00:00");
    Campaign c(t0);
    MonoTimers timers(c.clock);
    c.engine->set_timers(&timers);
    synced_clock().apply_offset(0.0);  // anchored: synced time follows the monotonic counter
    c.site.answer = [&](const QString&) {
        EndBids r;
        r.end_iso = iso_jst(end);
        r.bids = 12;
        r.price = 41000;
        return r;
    };
    const QString a = c.add({{"end_iso", iso(end)},
                             {"status", "最高額(監視)"},
                             {"fired_at", iso(t0 - 60)},
                             {"final_price", 41000}});
    // Unsettled after its end, last re-checked when the computer clock stood five minutes ahead.
    const QString b = c.add({{"id", "x1000000002"},
                             {"end_iso", iso(t0 - 100)},
                             {"status", "要確認"},
                             {"fired_at", iso(t0 - 130)},
                             {"_recheck_n", 1},
                             {"_recheck_t", t0 + 300}});
    c.start();
    timers.run_for(50, [&] { c.timers.run_queued(); });
    EXPECT_EQ(c.commands("endcheck:").size(), 1) << "the re-check waited for the old clock";
    const size_t before = c.site.reads.size();
    ASSERT_GE(before, 1u);
    c.clock.jump_wall(-600);
    timers.run_for(50, [&] { c.timers.run_queued(); });
    EXPECT_GE(c.site.reads.size(), before + 1) << "the watch waited for the old clock";
    EXPECT_EQ(c.status(a), "最高額(監視)");
}
