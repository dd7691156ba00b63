#pragma once
// Money rules of a burst: the site's minimum raise by price band, and the budget after the tax
// of a store listing.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "core/json.h"

namespace tamarisk::pane {

inline constexpr double STING_BURST_SEC = 15.0;
// How long a burst waits, once, for a late tax note before it types an amount on a page that
// does not yet say whether the listing is a store's.
inline constexpr double TAX_NOTE_WAIT_S = 3.0;
// How long the page is given to show the last bid of a burst after the site's answer.
inline constexpr double BID_SHOW_WAIT_S = 4.0;
// The site extends an auction only for a bid placed with at most this much time left; a bid
// placed earlier that leaves the end where it was says nothing about extension. The site's own
// figure (endpoints) wins over this default.
inline constexpr double EXTENSION_WINDOW_S = 300.0;
double extension_window_s();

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

// True when the address is the item page of exactly this auction (a longer id that merely
// starts with it does not count).
bool url_shows_item(const QString& url, const QString& aid);

// Arguments of the form-opening script: the allowed labels (the fixed ones and the extra labels
// from TAMARISK_BID_WORDS), the deny words of the fallback and the item the page must show.
Json bid_open_args(const QStringList& extra_labels, const QString& aid);

}  // namespace tamarisk::pane
