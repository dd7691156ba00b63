/*
 * Gathers freshly read values into one JSON object keyed by id, then copies into the rows those
 * that differ. Both sources feed the same entry per id, page data first. Ids without a row are
 * ignored, and rows without an update stay as they are.
 */
#include "pane_host/quick_merge.h"

namespace tamarisk {

Json quick_updates(const std::vector<ListingItem>& nd_items, const Json& dom_items) {
    Json up = Json::object();
    for (const ListingItem& it : nd_items) {
        if (it.id.isEmpty()) continue;
        // Indexing creates a null entry for a new id, which the next line turns into an object. A
        // repeated id reuses its entry, and its later non-empty values replace the earlier ones.
        Json& u = up[it.id.toStdString()];
        if (!u.is_object()) u = Json::object();
        if (it.price != 0) u["price"] = it.price;
        if (!it.end_iso.isEmpty()) u["end_iso"] = it.end_iso.toStdString();
        if (it.bids != 0) u["bids"] = it.bids;
    }
    if (dom_items.is_array()) {
        for (const Json& item : dom_items) {
            const QString id = jstr(item, "id");
            if (id.isEmpty()) continue;
            Json& u = up[id.toStdString()];
            if (!u.is_object()) u = Json::object();
            const int64_t price = jint(item, "price");
            // The first price stays: with 1200 from the page data, a 1100 here is dropped. For rem
            // the last non-empty value wins.
            if (price != 0 && !u.contains("price")) u["price"] = price;
            const QString rem = jstr(item, "rem");
            if (!rem.isEmpty()) u["rem"] = rem.toStdString();
        }
    }
    // An id that gave no usable value has left an empty object. erase already returns the next
    // position, so only the other branch advances.
    for (auto it = up.begin(); it != up.end();) {
        if (it.value().empty())
            it = up.erase(it);
        else
            ++it;
    }
    return up;
}

int apply_quick_updates(Json& rows, const Json& updates) {
    if (!rows.is_array() || !updates.is_object()) return 0;
    int changed = 0;
    for (Json& row : rows) {
        if (!row.is_object()) continue;
        const std::string id = jstr(row, "id").toStdString();
        auto u = updates.find(id);
        if (u == updates.end() || !u->is_object()) continue;
        bool any = false;
        for (auto kv = u->begin(); kv != u->end(); ++kv) {
            // A key the row lacks counts as a difference and is added.
            auto cur = row.find(kv.key());
            if (cur != row.end() && *cur == kv.value()) continue;
            row[kv.key()] = kv.value();
            any = true;
        }
        if (any) ++changed;
    }
    return changed;
}

int merge_quick_rows(Json& rows, const std::vector<ListingItem>& nd_items, const Json& dom_items) {
    return apply_quick_updates(rows, quick_updates(nd_items, dom_items));
}

}  // namespace tamarisk
