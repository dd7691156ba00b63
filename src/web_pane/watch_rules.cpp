/*
 * Turns raw page answers into decisions, without touching a browser. An answer's text is first
 * counted or checked for items, then parsed into typed fields, and the items of successive pages
 * are merged by id. The rotation state picks the quick read's further page from what earlier reads
 * found. The un-watch memory compares a new scan or item state with the previous one and reports
 * only a change it can trust, so the order of calls matters: the first observation is just a
 * baseline.
 */
#include "web_pane/watch_rules.h"

#include <algorithm>

#include "core/auction_id.h"
#include "page_read/item_facts.h"

namespace tamarisk::pane {
namespace {

// Matches compact JSON, with no space after the colon.
const QString ID_KEY = QStringLiteral("\"id\":\"");

QString text_of(const Json& obj, const char* key) {
    return jstr(obj, key);
}

// A price the script read, as whole yen within the site's range; anything else reads as 0.
int64_t price_of(const Json& item) {
    auto it = item.find("price");
    if (it == item.end() || !it->is_number()) return 0;
    // The unsigned case must come first: is_number_integer() is true for unsigned values too, and
    // a huge one read as int64_t could turn negative.
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        return v <= uint64_t(MAX_PRICE) ? int64_t(v) : 0;
    }
    if (it->is_number_integer()) {
        int64_t v = it->get<int64_t>();
        return v >= 0 && v <= MAX_PRICE ? v : 0;
    }
    return 0;  // a float: beyond what the page's digits can mean
}

}  // namespace

bool _has_items(const QString& text) {
    return !text.isEmpty() && (text.contains(ID_KEY) || text.contains(QLatin1String("auctionId")));
}

int count_items(const QString& text) {
    return int(text.count(ID_KEY));
}

std::optional<Json> parse_extract(const QString& text) {
    std::optional<Json> v = parse_json(text.toUtf8());
    if (!v || !v->is_object()) return std::nullopt;
    Json out = Json::object();
    out["url"] = text_of(*v, "url").toStdString();
    out["title"] = text_of(*v, "title").toStdString();
    out["nd"] = text_of(*v, "nd").toStdString();
    Json items = Json::array();
    auto in = v->find("items");
    if (in != v->end() && in->is_array()) {
        for (const Json& it : *in) {
            if (!it.is_object()) continue;
            std::optional<QString> id = valid_auction_id(text_of(it, "id"));
            // An item without a valid id is dropped alone; the rest of the page is kept.
            if (!id) continue;
            Json item = Json::object();
            item["id"] = id->toStdString();
            item["title"] = text_of(it, "title").toStdString();
            item["price"] = price_of(it);
            item["img"] = text_of(it, "img").toStdString();
            item["rem"] = text_of(it, "rem").toStdString();
            items.push_back(std::move(item));
        }
    }
    out["items"] = std::move(items);
    out["body"] = text_of(*v, "body").toStdString();
    return out;
}

// at_ maps an id to its index in items_, which stays valid because entries are appended or
// replaced in place. Pages "a, b" and then "b, c" return 2 and 1, and the result is a, b, c with b
// from the second page.
int WatchMerge::add(const Json& items) {
    if (!items.is_array()) return 0;
    int fresh = 0;
    for (const Json& it : items) {
        const QString id = jstr(it, "id");
        if (id.isEmpty()) continue;
        auto at = at_.find(id);
        if (at != at_.end()) {
            items_[size_t(at.value())] = it;
        } else {
            at_.insert(id, int(items_.size()));
            items_.push_back(it);
            ++fresh;
        }
    }
    return fresh;
}

QStringList _gone_diff(const QStringList& prev_ids, const QStringList& new_ids) {
    const QSet<QString> prev(prev_ids.begin(), prev_ids.end());
    const QSet<QString> now(new_ids.begin(), new_ids.end());
    if (prev.isEmpty() || now.isEmpty()) return {};
    // With 20 previous ids the new scan needs at least 10; with 5 it needs 3, as 5 / 2 gives 2.
    if (now.size() < std::max<qsizetype>(3, prev.size() / 2)) return {};
    QStringList gone;
    for (const QString& id : prev)
        if (!now.contains(id)) gone << id;
    if (gone.size() > 8) return {};
    gone.sort();
    return gone;
}

// With max 5, k goes 3, 4, 5 and back to 2. An empty page 2 sets max to 1, which makes
// has_further() false until a full read widens it.
void QuickRot::visited(bool had_items) {
    if (!had_items) max = std::max(1, k - 1);
    k = k + 1 <= max ? k + 1 : 2;
}

void QuickRot::widen(int pages) {
    // The floor of 2 lets the quick read try page 2 again even after a full read of one page.
    max = std::max(2, pages);
    // A rotation left beyond the list would otherwise read an empty page and narrow it again.
    if (k > max) k = 2;
}

WatchState watch_state_of(const QString& answer) {
    if (answer == QLatin1String("watching")) return WatchState::Watching;
    if (answer == QLatin1String("notwatching")) return WatchState::NotWatching;
    return WatchState::Unknown;
}

QStringList GoneMemory::list_scan(const QString& url, const QStringList& ids, double now) {
    QStringList gone;
    if (scan_ && scan_->url == url && now - scan_->at <= 12.0) gone = _gone_diff(scan_->ids, ids);
    scan_ = Scan{url, ids, now};
    return gone;
}

bool GoneMemory::item_state(const QString& aid, WatchState st) {
    // The first state read for an item is only remembered, so opening a page that is not watched
    // reports nothing.
    if (aid != item_) {
        item_ = aid;
        item_state_ = st;
        return false;
    }
    if (item_state_ == WatchState::Watching && st == WatchState::NotWatching) {
        item_state_ = WatchState::NotWatching;
        return true;
    }
    // An Unknown reading does not overwrite Watching: Watching, Unknown, NotWatching still reports
    // the change at the third reading, and once only.
    if (st == WatchState::Watching) item_state_ = WatchState::Watching;
    return false;
}

}  // namespace tamarisk::pane
