#pragma once
// Time that moves only when a test says so: a clock (wall and monotonic seconds), the timers
// that run on it in due order, and FakeTime, both at once, installed as the process's time
// source while it lives.
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/timers.h"

namespace tamarisk::test {

// Epoch seconds of a Japan time "2025-08-04T22:00:00".
double jst(const char* local);
// The ISO text of epoch seconds, for JSON fields.
std::string iso(double epoch);

class FakeClock : public TimeSource {
public:
    double wall() const override { return wall_; }
    double mono() const override { return mono_; }
    // Both clocks move on together (never back).
    void advance_to(double wall) {
        if (wall > wall_) {
            mono_ += wall - wall_;
            wall_ = wall;
        }
    }
    // The computer clock is set by hand: the wall time jumps, the monotonic one does not.
    void jump_wall(double by) { wall_ += by; }
    void set(double wall) { wall_ = wall; }

private:
    double wall_ = 0;
    double mono_ = 5000;
};

// Timers on a FakeClock. Each run is guarded like an event-loop callback.
class FakeTimers : public Timers {
public:
    explicit FakeTimers(FakeClock& clock) : clock_(clock) {}
    void after(int ms, std::function<void()> fn) override;
    // Runs every timer due at or before `until` in due order (set order among equals), moving
    // the clock to each; then the clock stands at `until`.
    void run_until(double until);
    void advance(double seconds) { run_until(clock_.wall() + seconds); }
    void advance_ms(int ms) { advance(ms / 1000.0); }
    // Runs the timers set so far in the order they were set, whatever their delay, without
    // moving the clock (those set meanwhile wait for the next call). Returns how many ran.
    int run_queued();
    size_t pending() const { return q_.size(); }
    // The delays (ms) of the timers not yet run, in the order they were set.
    std::vector<int> pending_delays() const;

private:
    struct Due {
        double at;
        unsigned long seq;
        int ms;
        std::function<void()> fn;
    };
    FakeClock& clock_;
    std::vector<Due> q_;
    unsigned long seq_ = 0;
};

// A clock with its timers, installed as the time source from construction to destruction.
class FakeTime : public FakeClock, public FakeTimers {
public:
    explicit FakeTime(double start_wall);
    ~FakeTime() override;
};

}  // namespace tamarisk::test
