#pragma once
// What the left list shows, as rules over a watch row, its snipe record and the synced time,
// with no widget in sight: every cell text, the colours and fonts of single cells, the row tag,
// the headings of the two result views, the tab counts, the next-firing summary and the
// message of an empty list. The table and the once-a-second refresh only apply these.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json.h"
#include "site/item_page.h"  // THUMB, the thumbnail edge the image column is sized by
#include "site/market_ext.h"
#include "snipe/snipe_record.h"

namespace tamarisk {

// --- Columns ---------------------------------------------------------------------------------

namespace col {
inline constexpr char IMAGE[] = "#0";
inline constexpr char SNIPE[] = "snipe";
inline constexpr char PRICE[] = "price";
inline constexpr char EXT[] = "ext";
inline constexpr char BIDS[] = "bids";
inline constexpr char REMAIN[] = "remain";
inline constexpr char TITLE[] = "title";
inline constexpr char MEMO[] = "memo";
inline constexpr char SELLER[] = "seller";
}  // namespace col

enum class Anchor { West, East, Centre };

struct ColumnSpec {
    const char* key;
    const char* heading;  // the base heading
    int width;            // default width, px
    Anchor anchor;
};
// The image column first, then the data columns in table order. The optional extension column
// is not among them (it exists only with the extension module).
extern const ColumnSpec TABLE_COLUMNS[];
extern const int TABLE_COLUMN_COUNT;
const ColumnSpec* column_spec(const QString& key);

// One column of a table as built.
struct TableColumn {
    QString key;
    QString heading;  // the base heading
    int width = 0;
    Anchor anchor = Anchor::West;
};
// The columns of the table: TABLE_COLUMNS, and the extension's column right after the price
// when an extension is given and says it is available (its heading and width).
QList<TableColumn> table_columns(const MarketPriceExtension* ext);

constexpr int ROW_HEIGHT = THUMB + 2;
constexpr int ROW_HEIGHT_NO_IMAGE = 58;
constexpr int IMAGE_COLUMN_WIDTH = THUMB + 12;
constexpr int IMG_PER_PASS = 60;
constexpr int BLINK_MS = 800;
constexpr int COUNTDOWN_S = 60;
constexpr double FAR_S = 691'200.0;  // 8 days: further away than this shows "—"

// --- Cell and row styles ---------------------------------------------------------------------

// A cell's own text colour and font on top of the row's. Empty fg / point_size 0: the row's.
struct CellStyle {
    QString fg;
    int point_size = 0;
    bool bold = false;
    bool is_default() const { return fg.isEmpty() && point_size == 0 && !bold; }
    bool operator==(const CellStyle&) const = default;
};

namespace tag {
inline constexpr char PLAIN[] = "plain";
inline constexpr char TODAY[] = "urg_today";
inline constexpr char TOMORROW[] = "urg_tomorrow";
inline constexpr char DAY_AFTER[] = "urg_dat";
inline constexpr char OVER_BUDGET[] = "over_budget";
inline constexpr char BOLD_SNIPED[] = "bold_sniped";
}  // namespace tag

// A row tag's look; empty texts and point_size 0 leave that part to the tags before it.
struct TagStyle {
    QString background;
    QString foreground;
    int point_size = 0;
    bool bold = false;
    QString accent;  // the 5-px bar at the left edge
};
// The configured look of each tag of the list (over_budget with its resting background).
TagStyle tag_style(const QString& tag);
inline constexpr char BLINK_ON_BG[] = "#FBE0E0";
inline constexpr char BLINK_OFF_BG[] = "#FFF4F4";

// --- Rows ------------------------------------------------------------------------------------

// Countdowns of rows without an end whose list text says the last minute: id → the synced time
// the cell was first drawn so.
class Countdowns {
public:
    std::optional<double> started(const QString& id) const;
    double start_if_new(const QString& id, double now);
    void forget(const QString& id) { start_.remove(id); }
    int size() const { return int(start_.size()); }

private:
    QHash<QString, double> start_;
};

// `_remain_cell`: "—" beyond 8 days, "終了", "あと{n}秒" within the last minute, else the
// remaining time; without an end, the list's own text (with a 60-s countdown for its last
// minute).
QString remain_cell(const QString& id, const Json& row, double now, Countdowns& cd);
// Red and bold within 5 minutes, amber within the hour, else default.
CellStyle remain_style(const Json& row, double now);

// "today", "tomorrow", "dat" or "" — calendar days in Japan time.
QString end_urgency(const QString& end_iso, double now);
QString urgency_from_rem(const QString& rem, double now);
QString row_urgency(const Json& row, double now);

// The price of the row above a budget of at least 1 yen, in yen.
std::optional<int64_t> over_budget_diff(const Json& row, const Snipe* s);
// over_budget, else urg_<urgency>, else plain.
QString row_tag(const Json& row, const Snipe* s, double now);
// The tags a row carries in a view: plain in the two result views, else row_tag; then
// bold_sniped when the item has a snipe record.
QStringList row_tags(const QString& view, const Json& row, const Snipe* s, double now);

// "new", "danger", "warn" or "".
QString seller_risk(std::optional<double> pct, std::optional<int64_t> count);
QString seller_cell(const Json& row);
CellStyle seller_style(const Json& row);

// The snipe cell's style in a view (the won view is always green bold).
CellStyle snipe_style(const QString& view, const Snipe* s, std::optional<int64_t> price);

// `_memo_cell`: blanks folded, "＋ メモ" when empty, cut to 40 characters plus "…".
QString memo_cell(const QString& memo);
CellStyle memo_style(const QString& memo);

// "【group】title" when the item is in a group other than the active group tab ("" = none).
QString title_with_group(const QString& title, const std::optional<QString>& group,
                         const QString& active_group);

// Everything one row shows, by column key (the image column excluded).
struct RowInput {
    const Json* row = nullptr;     // the watch row (a bare {"id": …} for a record without one)
    const Snipe* snipe = nullptr;  // its record, if any
    std::optional<QString> group;  // its group
    QString active_group;          // the group tab shown ("" = all)
    QString memo;
    std::optional<QString> ext = std::nullopt;  // the extension column's text, when the table has that column
};
QHash<QString, QString> row_values(const QString& view, const RowInput& in, double now, Countdowns& cd);
// The styles of the cells a view styles, a default style included (it clears the cell); the
// cells a view leaves alone are absent.
QHash<QString, CellStyle> row_styles(const QString& view, const RowInput& in, double now);
// The price that judges the snipe cell: the row's price, else the record's cur_price; nullopt
// when neither is above 0.
std::optional<int64_t> judging_price(const Json* row, const Snipe* s);

// --- Headings, tabs, status bar --------------------------------------------------------------

enum class HeadingMode { Normal, Profit, Loss };
HeadingMode heading_mode(const QString& view);
QString heading_for(const QString& key, HeadingMode mode);

struct TabCounts {
    int all = 0;
    int reserved = 0;
    int won = 0;
    int ended = 0;
};
// rows: the held watch rows; clock_offset as for the ended test.
TabCounts tab_counts(const Json& rows, const std::vector<Snipe>& records, double now, double clock_offset);
// "{text} ({n})", or the text alone for 0.
QString tab_text(const QString& text, int n);

// "🎯待機{n}｜次 {HH:MM} ¥{amount}", or "" with nothing waiting.
QString war_panel_text(const std::vector<Snipe>& records, double now);

// The overlay text of an empty table; `held` is the number of held watch rows.
QString empty_message(const QString& view, const QString& filter, int held);

}  // namespace tamarisk
