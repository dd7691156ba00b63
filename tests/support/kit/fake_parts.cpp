/*
 * Records each site read, takes its answer at once and delivers it later through a zero-delay
 * timer.
 */
#include "support/kit/fake_parts.h"

namespace tamarisk::test {

void FakeSite::read_endbids(const QString& aid, bool urgent, std::function<void(EndBids)> done) {
    reads << Read{aid, urgent, clock_.wall()};
    EndBids r = answer ? answer(aid) : EndBids{};
    timers_.after(0, [done = std::move(done), r] { done(r); });
}

}  // namespace tamarisk::test
