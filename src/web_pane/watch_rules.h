#pragma once
// The rules of the watch-list jobs that need no browser: what counts as a page with items, how
// the pages of a full read are merged, which further page the quick read visits, and when the
// live detection may say that the user un-watched something.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/json.h"

namespace tamarisk::pane {

inline constexpr int MAX_PAGES = 25;  // pages at most in one full read

// True when the page-reading script's answer is not empty and names an item.
bool _has_items(const QString& text);
// The number of items in an answer: occurrences of "id":" (titles and page data are escaped
// inside JSON strings, so they cannot add to it).
int count_items(const QString& text);

// The page extract of an answer with every field typed: url, title, nd, items, body. Items keep
// only a valid auction id, a text title, a price within the site's range (else 0), and text img
// and rem. nullopt when the text is not a JSON object.
std::optional<Json> parse_extract(const QString& text);

// The items of a full read, merged over its pages by id: first occurrence order, a later page's
// entry replacing an earlier one.
class WatchMerge {
public:
    // Merges one page's items; returns how many ids were new.
    int add(const Json& items);
    Json items() const { return items_; }
    int size() const { return int(items_.size()); }

private:
    Json items_ = Json::array();
    QHash<QString, int> at_;
};

// The ids of the previous scan that are missing from the new one (sorted), but nothing when
// either scan is empty, when the new one holds fewer than max(3, previous/2) ids (a page still
// rendering), or when more than 8 disappeared at once (a page change or a misread).
QStringList _gone_diff(const QStringList& prev_ids, const QStringList& new_ids);

// The quick read's further page: `k` is visited next, `max` is the highest page known to hold
// items.
struct QuickRot {
    int k = 2;
    int max = 2;

    // Whether there is a further page to visit at all.
    bool has_further() const { return max >= 2; }
    // After visiting page k: an empty page narrows max to k - 1 (at least 1); then k moves on,
    // back to 2 past max.
    void visited(bool had_items);
    // A full read visited `pages` pages.
    void widen(int pages);
};

enum class WatchState { Watching, NotWatching, Unknown };
WatchState watch_state_of(const QString& answer);

// What the live un-watch detection remembers between its steps: the last scan of the watch-list
// page and the item page shown with its watch state.
class GoneMemory {
public:
    // A scan of the watch-list page `url`: the ids gone since the previous scan when that scan
    // was of the same address and at most 12 s ago. The scan is remembered in every case.
    QStringList list_scan(const QString& url, const QStringList& ids, double now);
    void forget_list() { scan_.reset(); }
    // The watch state read on item `aid`'s page: true when the user has just un-watched it
    // (it was watching and now is not).
    bool item_state(const QString& aid, WatchState st);
    void forget_item() { item_.clear(); }

private:
    struct Scan {
        QString url;
        QStringList ids;
        double at = 0;
    };
    std::optional<Scan> scan_;
    QString item_;
    WatchState item_state_ = WatchState::Unknown;
};

}  // namespace tamarisk::pane
