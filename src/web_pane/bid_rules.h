#pragma once
// Money rules of a burst: the site's minimum raise by price band, and the budget after the tax
// of a store listing.
#include <QString>
#include <cstdint>

namespace tamarisk::pane {

inline constexpr double STING_BURST_SEC = 15.0;

struct StepBand {
    int64_t below;  // prices below this use `step`
    int64_t step;
};
inline constexpr StepBand BID_STEPS[] = {
    {1000, 10}, {5000, 100}, {10000, 250}, {50000, 500}, {INT64_MAX, 1000},
};

int64_t _bid_step(int64_t price);
// A store listing ("込" or "別") bids before tax and pays 10 % on top, so the amount may be at
// most budget × 10 / 11; otherwise the budget itself.
int64_t _effective_budget(int64_t budget, const QString& tax);

}  // namespace tamarisk::pane
