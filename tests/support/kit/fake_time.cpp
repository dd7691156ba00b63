/*
 * Keeps timers in one unsorted list on a clock that moves only on request. run_until picks the
 * earliest by due time and moves the clock to it, while run_queued goes by set order alone.
 */
#include "support/kit/fake_time.h"

#include <algorithm>

#include "core/workers.h"

namespace tamarisk::test {

double jst(const char* local) {
    return *parse_iso(QString::fromLatin1(local) + "+09:00");
}

std::string iso(double epoch) {
    return iso_jst(epoch).toStdString();
}

void FakeTimers::after(int ms, std::function<void()> fn) {
    // Due times are wall times, so jump_wall shifts them relative to now: a 1000 ms timer set at
    // 100 s is due at 101 s, and after a jump of 5 s it is overdue and runs without moving the
    // clock back.
    q_.push_back(Due{clock_.wall() + ms / 1000.0, seq_++, ms, std::move(fn)});
}

void FakeTimers::run_until(double until) {
    for (;;) {
        auto next = std::min_element(q_.begin(), q_.end(), [](const Due& a, const Due& b) {
            return a.at < b.at || (a.at == b.at && a.seq < b.seq);
        });
        if (next == q_.end() || next->at > until + 1e-9) break;
        Due d = std::move(*next);
        // Removed before it runs, since the callback may call after() and so change q_. A timer it
        // sets that is due by until still runs in this call.
        q_.erase(next);
        clock_.advance_to(d.at);
        run_callback(d.fn);
    }
    clock_.advance_to(until);
}

std::vector<int> FakeTimers::pending_delays() const {
    std::vector<Due const*> order;
    for (const Due& d : q_) order.push_back(&d);
    std::sort(order.begin(), order.end(), [](const Due* a, const Due* b) { return a->seq < b->seq; });
    std::vector<int> out;
    for (const Due* d : order) out.push_back(d->ms);
    return out;
}

int FakeTimers::run_queued() {
    std::vector<Due> due = std::move(q_);
    q_.clear();
    std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.seq < b.seq; });
    for (Due& d : due) run_callback(d.fn);
    return int(due.size());
}

FakeTime::FakeTime(double start_wall) : FakeClock(), FakeTimers(static_cast<FakeClock&>(*this)) {
    set(start_wall);
    set_time_source(this);
}

FakeTime::~FakeTime() {
    set_time_source(nullptr);
}

}  // namespace tamarisk::test
