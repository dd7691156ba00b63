#pragma once
// Reading the auction site's search, category and seller pages for a scan: the built-in and
// saved presets, the search address, page-by-page reading through the request gate, the older
// result markup, the accessory and bass filter, page titles, and what a drop onto the window
// carries. Everything here is plain reading; the scan itself (judging, the window's rows) is
// the watch side's.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"
#include "site/item_page.h"

namespace tamarisk {

struct Preset {
    QString name;
    QString cat;  // category number, empty for all
    QString q;    // search words
    int64_t max = 0;
    QString url;  // a full search, category or seller address instead of cat and q
};

extern const char* const PRESETS_FILE;  // "presets.json"
// The twelve built-in presets, in order.
std::vector<Preset> builtin_presets();
// presets.json, or the built-in list when it is missing, empty or unreadable.
std::vector<Preset> load_presets();
bool save_presets(const std::vector<Preset>& presets);
Preset preset_from_json(const Json& j);
Json preset_to_json(const Preset& p);

// Accessory words (letter case respected) and bass words (ignored) of keyword searches.
bool is_excluded_title(const QString& title);
std::vector<ListingItem> filter_items(const std::vector<ListingItem>& items);

// The older search-result markup.
std::vector<ListingItem> parse_items(const QString& html);

struct FetchResult {
    std::vector<ListingItem> items;
    QString url;
    QString error;  // the read that ended the paging failed (collected items are kept)
};

// Seams of the paged reading: the page read and the pause between pages.
struct PageReading {
    std::function<SiteText(const QString&)> get = _http_get;
    std::function<void(double)> pause;  // default: sleeps
};

QString search_url(const QString& query, int64_t maxprice = 0, int count = 100, const QString& cat = {});
FetchResult fetch_search(const QString& query, int64_t maxprice = 0, int count = 100, const QString& cat = {},
                         const PageReading& io = {});
FetchResult fetch_url(const QString& url, int max_pages = 30, const PageReading& io = {});
// The page's title (the title element, else the Open Graph title), entities decoded; "" on failure.
QString fetch_name(const QString& url, const PageReading& io = {});
QString page_title_of(const QString& html);

// What a drop carries: a bookmark file (.url) or the first http(s) address in the text.
struct Dropped {
    QString url;
    QString name;  // may be empty
};
std::optional<Dropped> parse_drop(const QString& data);
// Only http(s) addresses on the auction site's search or item hosts become presets.
bool is_scannable_url(const QString& url);
// A name made from the address when the page gives none.
QString name_from_url(const QString& url);

QString html_unescape(const QString& s);

}  // namespace tamarisk
