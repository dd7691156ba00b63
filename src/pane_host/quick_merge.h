#pragma once
// The pane's quick read of watch-list page 1, merged into the watch rows: only values that were
// read travel, rows are never added or removed (a partial read must not make an item look gone).
#include <vector>

#include "core/json.h"
#include "site/item_page.h"

namespace tamarisk {

// Updates by auction id: from each page-data record its price, end_iso and bids when present
// and neither empty nor 0; from each watch item its price when not 0 and the page data gave
// none for that id, and its rem when not empty.
Json quick_updates(const std::vector<ListingItem>& nd_items, const Json& dom_items);
// Sets every key of `updates` whose value differs in the rows (objects with "id"); returns the
// number of rows with at least one change.
int apply_quick_updates(Json& rows, const Json& updates);
// Both steps.
int merge_quick_rows(Json& rows, const std::vector<ListingItem>& nd_items, const Json& dom_items);

}  // namespace tamarisk
