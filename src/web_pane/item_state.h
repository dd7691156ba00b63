#pragma once
// The state of an auction as the logged-in user sees it on its live item page.
#include <QString>
#include <cstdint>
#include <optional>

#include "core/json.h"

namespace tamarisk::pane {

class WebWin;

struct ItemState {
    int64_t price = 0;  // 0 = not read
    QString end;        // ISO 8601 as the page data gives it; "" = not read
    bool highest = false;
    bool ended = false;
    std::optional<bool> auto_ext;
    bool rejected = false;
    QString seller;
    std::optional<bool> won;  // only after the end
    QString tax;              // "込", "別", "0" or "" (not read)
    bool wrong_page = false;  // the window showed another listing: nothing above was read
};

// The raw reading of STATE_JS.
struct RawState {
    QString nd, body, ext;
    bool bidbtn = false;
};

// Reads the item page now shown; never fails (an unanswered script gives the unread values).
// With `aid`, a page of another listing is not read at all and gives `wrong_page`.
ItemState _read_state(WebWin& w, const QString& aid = {});
// The reading rules on a raw reading; `pc_now` is the corrected computer clock (epoch seconds).
ItemState parse_state(const RawState& raw, double pc_now);
std::optional<bool> _parse_auto_ext(const QString& ext, const QString& body, const QString& nd);
// Copies the facts of st that were read into the result object (price not 0, end not empty,
// tax not empty; highest, ended and won always); sets "stale" when nothing at all was read.
void _update_readable(Json& res, const ItemState& st);

}  // namespace tamarisk::pane
