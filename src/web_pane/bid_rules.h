#pragma once
// Money rules of a burst: the site's minimum raise by price band, and the budget after the tax
// of a store listing.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "core/json.h"

namespace tamarisk::pane {

inline constexpr double STING_BURST_SEC = 15.0;
// The waits of a burst are upper bounds: each step looks again this often for the condition the
// next step needs (a page ready, a layer present, the site's answer) and goes on as soon as it
// holds, while a slow site still gets the whole wait. Flags of the window cost nothing to read;
// a look into the page is one small script.
inline constexpr double FLAG_POLL_S = 0.01;
inline constexpr double PAGE_POLL_S = 0.03;
// After a page is ready, how long it may take to show the item's facts (price, end, the end).
inline constexpr double PAGE_SETTLE_S = 0.5;
// How long the first reading of a burst or end check looks for the item's facts (12 looks 0.5 s
// apart at the most).
inline constexpr double FIRST_READING_S = 6.0;
// After the amount is typed and 確認する pressed, how long the confirmation layer may take, and
// after the final button how long the site's answer may take.
inline constexpr double CONFIRM_LAYER_WAIT_S = 0.5 + 8 * 0.4;
inline constexpr double OUTCOME_WAIT_S = 3.0;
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
