#pragma once
// The watch rows as data, and the rules over them that need no window, no timers and no
// files: the merge of a watch-list answer, the ended test, the four views, the judgement
// order, the relisted revival, the pager texts and the freshness of an answer file.
//
// A row is a JSON object with the keys id, judge, model, price, ceiling, profit, title, img,
// rem, end_iso, bids, seller, seller_pct, seller_count, end_checked_e, category and
// price_is_budget; data.json stores the list as it is. Texts are data: kept byte for byte.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"
#include "site/item_page.h"
#include "snipe/snipe_record.h"

namespace tamarisk {

constexpr int PAGE_SIZE = 200;
// After the end time an unverified auction still counts as running this long (an extension).
constexpr double WATCH_EXT_GRACE_S = 15 * 60.0;
// An answer file written up to this long before its request still counts as fresh.
constexpr double FRESH_SLACK_S = 2.0;
// A full read below this share of the held rows, with at least this many held, is not applied.
constexpr int INCOMPLETE_MIN_HELD = 30;
constexpr int INCOMPLETE_PERCENT = 70;
// A relisting is a new end at least this far after the recorded one.
constexpr double RELIST_MIN_S = 3600.0;

// The four views (tabs).
extern const char* const VIEW_ALL;       // "すべて"
extern const char* const VIEW_RESERVED;  // "予約済み"
extern const char* const VIEW_WON;       // "落札"
extern const char* const VIEW_ENDED;     // "終了"

// `_fresh_enough`: the file was written no earlier than `slack` seconds before `since`. Fresh
// when since is 0 (no request) or the file time cannot be read.
bool _fresh_enough(const QString& path, double since, double slack = FRESH_SLACK_S);
bool fresh_enough_at(std::optional<double> file_mtime, double since, double slack = FRESH_SLACK_S);

// `_ended_merged`: the latest end of the sources (rows or snipe records; null entries are
// ignored) lies 15 minutes in the past, or has passed and an item-page read after it showed
// the same end. `end_checked_e` is synced-clock seconds; a record's `end_verified_e` is
// computer-clock seconds and is moved onto the synced clock by clock_offset.
bool _ended_merged(const std::vector<const Json*>& sources, double now, double clock_offset);
// A terminal record's auction is really over (the ended test over row and record; with no end
// time on either it counts as settled).
bool snipe_settled(const Json& snipe, const Json* row, double now, double clock_offset);

// A watch-list answer (the JSON after webwatch.txt's token line).
struct WatchAnswer {
    QString url;
    QString title;
    QString nd;
    Json items = Json::array();
    bool is_login() const;
    static WatchAnswer from(const Json& payload);
};

struct FetchedRows {
    Json rows = Json::array();  // the new rows, tomb ids left out
    QStringList base_ids;       // ids of the base list, in order (duplicates included)
    QSet<QString> seen;         // every id of the base list
};
// Steps of the merge that need only the answer: the base list (the visible items, else the
// page data), the page-data values per id, the judgement of each title and price.
FetchedRows build_fetched_rows(const WatchAnswer& a, const std::vector<ListingItem>& nd_items,
                               const std::function<bool(const QString&)>& in_tomb);
// What the held row knew and the watch list page does not say: an end time, a bid count and
// the seller's rating carry over to the new row with the same id.
void carry_over(Json& new_rows, const Json& held_rows);

// The rows each view shows. `records` are the snipe records in list order; won_at gives the
// paid tracker's win time of an id ("" when none); sort orders a list by the current sort.
Json display_rows(const QString& view, const Json& rows, const std::vector<Snipe>& records, double now,
                  double clock_offset, const std::function<QString(const QString&)>& won_at,
                  const std::function<void(Json&)>& sort);
// The default sort: remaining time, soonest first; rows without a readable end last.
void sort_by_end(Json& rows);
// `_order_rows`: by judgement rank, then profit, highest first.
void order_by_judgement(Json& rows);

// The pager of the table (texts and which buttons are enabled).
struct Pager {
    int page = 0;  // clamped
    int pages = 1;
    QString label;
    QString prev_text;
    QString next_text;
    bool prev_enabled = false;
    bool next_enabled = false;
};
int page_count(int total, int size = PAGE_SIZE);
Pager pager_for(int total, int page, int size = PAGE_SIZE);

// One decision of the relisted revival for a terminal record with a row.
enum class Relist { Nothing, CopyEnd, Revive, KeptWon };
// KeptWon: a relisting of a record that was won or whose outcome is not known is never revived.
Relist relist_decision(const Snipe& s, const Json& row, double now);
// Revives the record for the row's new end (campaign state is the caller's).
void revive_record(Snipe& s, const QString& new_end);

// Rows from data.json: an object with "rows" or a bare array; entries that are not objects
// or have no id are dropped.
Json valid_cached_rows(const Json& doc);

}  // namespace tamarisk
