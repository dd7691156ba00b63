/*
 * Turns a watch row, its reservation and the current time into what the table shows: cell texts,
 * cell colours, row tags, headings, tab counts and status texts. row_values and row_styles take
 * the same input and both branch on the view, so a column's text and colour have to be changed
 * together. The time is passed in rather than read here, so a caller can draw all rows against one
 * moment. What lasts between draws is the caller's Countdowns, which remembers when a row without
 * an exact end was first seen in its last minute.
 */
#include "watch/table_cells.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/numbers.h"
#include "core/text.h"
#include "snipe/snipe_states.h"
#include "snipe/snipe_view.h"
#include "watch/watch_rows.h"

namespace tamarisk {

// --- Columns ---------------------------------------------------------------------------------

// clang-format off
const ColumnSpec TABLE_COLUMNS[] = {
    // key          heading              width                anchor
    {col::IMAGE,  "画像",                IMAGE_COLUMN_WIDTH,  Anchor::Centre},
    {col::SNIPE,  "スナイプ予約",        88,                  Anchor::Centre},
    {col::PRICE,  "現在価格",            132,                 Anchor::Centre},
    {col::BIDS,   "入札",                44,                  Anchor::Centre},
    {col::REMAIN, "残り時間",            92,                  Anchor::Centre},
    {col::TITLE,  "タイトル",            300,                 Anchor::West},
    {col::MEMO,   "メモ",                120,                 Anchor::West},
    {col::SELLER, "出品者(評価)",        64,                  Anchor::Centre},
};
// clang-format on
const int TABLE_COLUMN_COUNT = int(sizeof(TABLE_COLUMNS) / sizeof(TABLE_COLUMNS[0]));

// Knows the built-in columns only; for another key, such as the extension's, the result is
// nullptr.
const ColumnSpec* column_spec(const QString& key) {
    for (const ColumnSpec& c : TABLE_COLUMNS)
        if (key == QLatin1String(c.key)) return &c;
    return nullptr;
}

QList<TableColumn> table_columns(const MarketPriceExtension* ext) {
    QList<TableColumn> out;
    const bool with_ext = ext && ext->available();
    for (const ColumnSpec& c : TABLE_COLUMNS) {
        out.append({QString::fromLatin1(c.key), QString::fromUtf8(c.heading), c.width, c.anchor});
        // The extension's column comes directly after the price, whatever place the price has in
        // the table. A negative width from the extension is raised to 0.
        if (with_ext && QLatin1String(c.key) == QLatin1String(col::PRICE))
            out.append(
                {QString::fromLatin1(col::EXT), ext->HEAD(), std::max(0, ext->WIDTH()), Anchor::Centre});
    }
    return out;
}

// --- Cell and row styles ---------------------------------------------------------------------

namespace {

constexpr char RED[] = "#DC2626";
constexpr char AMBER[] = "#B45309";
constexpr char GREEN[] = "#15803D";
constexpr char MEMO_FG[] = "#4B5563";
constexpr char NO_MEMO_FG[] = "#B4BAC4";
constexpr char ROW_FG[] = "#1B1B1F";

constexpr int URGENT_S = 300;
constexpr int SOON_S = 3600;
constexpr int LAST_MINUTE_S = 60;
constexpr int NEW_SELLER_MAX = 5;
constexpr double DANGER_PCT = 90.0;
constexpr double WARN_PCT = 95.0;
constexpr int MEMO_CHARS = 40;
constexpr double MAX_REM_SPAN_S = 1e9;

struct TagRow {
    const char* tag;
    const char* background;
    const char* foreground;
    int point_size;
    bool bold;
    const char* accent;
};
// clang-format off
constexpr TagRow TAGS[] = {
    // tag               background  foreground  size  bold   accent
    {tag::PLAIN,         "#ffffff",  ROW_FG,     0,    false, ""},
    {tag::TODAY,         "#FCEDED",  ROW_FG,     0,    false, ""},
    {tag::TOMORROW,      "#FDF3E8",  ROW_FG,     0,    false, ""},
    {tag::DAY_AFTER,     "#FBF7DF",  ROW_FG,     0,    false, ""},
    {tag::OVER_BUDGET,   "#FBE9E9",  ROW_FG,     0,    false, "#E5484D"},
    {tag::BOLD_SNIPED,   "",         "",         12,   true,  ""},
};
// clang-format on

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

bool is_view(const QString& view, const char* name) {
    return view == QString::fromUtf8(name);
}

bool is_result_view(const QString& view) {
    return is_view(view, VIEW_WON) || is_view(view, VIEW_ENDED);
}

bool is_live_view(const QString& view) {
    return is_view(view, VIEW_ALL) || is_view(view, VIEW_RESERVED);
}

// A number the row knows: present and readable (null and unreadable texts are not known).
std::optional<double> known_num(const Json& row, const char* key) {
    // NaN as the fallback keeps a missing number apart from a real 0, which a fallback of 0 could
    // not do.
    const double v = jnum(row, key, std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}
std::optional<int64_t> known_int(const Json& row, const char* key) {
    // The check comes first because an integer has no spare value for "unknown". It matters for
    // seller_count: 0 ratings means a new seller, a missing count does not.
    if (!known_num(row, key)) return std::nullopt;
    return jint(row, key);
}

std::optional<double> row_end(const Json& row) {
    return parse_iso(jstr(row, "end_iso"));
}

// Whole seconds from now to the end; clamped so that a far end cannot overflow.
int64_t seconds_left(double end, double now) {
    // Truncation means 0.9 s left already counts as 0, which remain_cell shows as ended. The clamp
    // comes before the cast because converting a double outside the int64_t range is undefined.
    return int64_t(std::trunc(std::clamp(end - now, -1e15, 1e15)));
}

QString urgency_for_days(int64_t days) {
    // Past dates (negative) and dates three or more days ahead both give an empty string, meaning
    // no urgency.
    switch (days) {
        case 0:
            return QStringLiteral("today");
        case 1:
            return QStringLiteral("tomorrow");
        case 2:
            return QStringLiteral("dat");
        default:
            return {};
    }
}

QString urgency_at(double end, double now) {
    // Counts calendar days in Japan time, not spans of 24 hours: at 23:00 an auction ending at
    // 01:00 is "tomorrow" with two hours left, and one that ended earlier today is still "today".
    return urgency_for_days(to_jst(now).date().daysTo(to_jst(end).date()));
}

}  // namespace

TagStyle tag_style(const QString& t) {
    for (const TagRow& r : TAGS)
        if (t == QLatin1String(r.tag))
            return {u8(r.background), u8(r.foreground), r.point_size, r.bold, u8(r.accent)};
    return {};
}

// --- Rows ------------------------------------------------------------------------------------

std::optional<double> Countdowns::started(const QString& id) const {
    auto it = start_.constFind(id);
    if (it == start_.cend()) return std::nullopt;
    return *it;
}

double Countdowns::start_if_new(const QString& id, double now) {
    // The first time seen is kept on later calls; storing now on each redraw would hold the
    // countdown at 60 seconds for ever.
    auto it = start_.constFind(id);
    if (it != start_.cend()) return *it;
    start_.insert(id, now);
    return now;
}

QString remain_cell(const QString& id, const Json& row, double now, Countdowns& cd) {
    // An exact end time takes precedence over the list page's rough text, which is looked at only
    // when end_iso gives no time. A guessed countdown is of no more use once the exact end is far
    // off or past, so its start is dropped there.
    if (auto end = row_end(row)) {
        const int64_t s = seconds_left(*end, now);
        if (s > FAR_S || s <= 0) cd.forget(id);
        if (s > FAR_S) return QStringLiteral("—");
        if (s <= 0) return QStringLiteral("終了");
        if (s <= LAST_MINUTE_S) return QStringLiteral("あと%1秒").arg(s);
        return fmt_remain_ato_at(*end, now);
    }
    const QString rem = strip_ws(jstr(row, "rem"));
    // The list page says only "the last minute": count it down ourselves from the first sight.
    if (rem == QStringLiteral("1分") || rem.contains(QStringLiteral("まもなく")) ||
        rem.contains(QStringLiteral("もうすぐ")) || rem.contains(QStringLiteral("本日終了"))) {
        // A row first seen 20.7 s ago shows 60 - 20 = 40 seconds. The max guards against a clock
        // that was set back, which would otherwise show more than 60. From 60 s on the text stays
        // at "まもなく終了", since only an exact end time can tell that the auction is over.
        const double since = now - cd.start_if_new(id, now);
        const int64_t left = LAST_MINUTE_S - int64_t(std::trunc(std::max(since, 0.0)));
        if (left > 0) return QStringLiteral("あと%1秒").arg(left);
        return QStringLiteral("まもなく終了");
    }
    // The text no longer speaks of the last minute, so the old start goes; if it does so again
    // later, the countdown begins afresh at 60.
    cd.forget(id);
    if (rem.isEmpty()) return {};
    // Only a text that starts with a digit gets the prefix: "3時間" becomes "あと3時間", while other
    // wording stays as it is.
    return rem.front().isDigit() ? QStringLiteral("あと") + rem : rem;
}

CellStyle remain_style(const Json& row, double now) {
    auto end = row_end(row);
    // Colour needs an exact end, so the countdown guessed from the rough text stays unstyled. With
    // one, 1 to 300 seconds left is red and 301 to 3600 amber; an ended row has no colour.
    if (!end) return {};
    const int64_t s = seconds_left(*end, now);
    if (s > 0 && s <= URGENT_S) return {u8(RED), 11, true};
    if (s > URGENT_S && s <= SOON_S) return {u8(AMBER), 0, false};
    return {};
}

QString end_urgency(const QString& end_iso, double now) {
    auto end = parse_iso(end_iso);
    if (!end) return {};
    return urgency_at(*end, now);
}

QString urgency_from_rem(const QString& rem, double now) {
    if (rem.isEmpty()) return {};
    // These words carry no number, or one that does not matter, so they are settled before the
    // patterns are tried; otherwise "まもなく" would come out as a span of 0 and give no urgency.
    if (rem.contains(QStringLiteral("まもなく")) || rem.contains(QStringLiteral("本日")) ||
        rem.contains(QStringLiteral("今日")))
        return QStringLiteral("today");
    static const QRegularExpression days_re(QStringLiteral("(\\d+)\\s*日"));
    static const QRegularExpression hours_re(QStringLiteral("(\\d+)\\s*時間"));
    static const QRegularExpression mins_re(QStringLiteral("(\\d+)\\s*分"));
    auto number = [&](const QRegularExpression& re) -> double {
        auto m = re.match(rem);
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    };
    // "1日5時間" gives 86400 + 18000 = 104400 s, or 29 hours. Read at 20:00, that ends at 01:00 two
    // dates later and so yields "dat", not "tomorrow".
    double span = number(days_re) * 86400 + number(hours_re) * 3600 + number(mins_re) * 60;
    if (!(span > 0)) return {};
    // A damaged text must not push the date out of range; a span this long is far away anyway.
    span = std::min(span, MAX_REM_SPAN_S);
    return urgency_at(now + span, now);
}

QString row_urgency(const Json& row, double now) {
    QString u = end_urgency(jstr(row, "end_iso"), now);
    // The rough text is asked whenever the exact end yields no urgency, be it missing, unreadable
    // or on a date outside today to the day after tomorrow.
    if (!u.isEmpty()) return u;
    return urgency_from_rem(jstr(row, "rem"), now);
}

std::optional<int64_t> over_budget_diff(const Json& row, const Snipe* s) {
    // A budget below 1 yen is none (only a damaged store holds one).
    if (!s || s->amount() <= 0) return std::nullopt;
    const int64_t price = jint(row, "price");
    // A price equal to the budget is still within it. At a budget of 10000, a price of 10500 gives
    // 500 and a price of 10000 gives nothing.
    if (price <= s->amount()) return std::nullopt;
    return price - s->amount();
}

QString row_tag(const Json& row, const Snipe* s, double now) {
    // Being over budget outranks the day tint, since a row gets just one of the two. The "urg_"
    // name built below must match a tag in TAGS, or tag_style returns an empty style for it.
    if (over_budget_diff(row, s)) return u8(tag::OVER_BUDGET);
    const QString u = row_urgency(row, now);
    if (!u.isEmpty()) return QStringLiteral("urg_") + u;
    return u8(tag::PLAIN);
}

QStringList row_tags(const QString& view, const Json& row, const Snipe* s, double now) {
    // Result views drop both the day tint and the budget warning. The tag for a reserved row is
    // added as a second one and sets size and weight only, so the first tag's colours are not
    // contradicted.
    QStringList tags{is_result_view(view) ? u8(tag::PLAIN) : row_tag(row, s, now)};
    if (s) tags << u8(tag::BOLD_SNIPED);
    return tags;
}

QString seller_risk(std::optional<double> pct, std::optional<int64_t> count) {
    // The count is tested first because a percentage from five or fewer ratings says little: 100%
    // from 3 ratings is "new". The limits are exclusive, so 90.0 is "warn" and 95.0 is no risk,
    // and an unknown count or percentage raises no warning.
    if (count && *count <= NEW_SELLER_MAX) return QStringLiteral("new");
    if (pct && *pct < DANGER_PCT) return QStringLiteral("danger");
    if (pct && *pct < WARN_PCT) return QStringLiteral("warn");
    return {};
}

QString seller_cell(const Json& row) {
    const auto pct = known_num(row, "seller_pct");
    const auto count = known_int(row, "seller_count");
    const QString risk = seller_risk(pct, count);
    const QString count_text = count ? group_digits(*count) + QStringLiteral("件") : QString();
    // A full cell reads "98.5%" above "1,523件". With the count unknown, the text would end in a
    // bare line break, which the loop before the return cuts off. A row with neither a percentage
    // nor a low count falls back to the seller's name.
    QString text;
    if (risk == QLatin1String("new"))
        text = QStringLiteral("⚠新規\n") + count_text;
    else if (pct)
        text = (risk.isEmpty() ? QString() : QStringLiteral("⚠")) + QString::number(*pct, 'g', 6) +
               QStringLiteral("%\n") + count_text;
    else
        return jstr(row, "seller").trimmed();
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

CellStyle seller_style(const Json& row) {
    // Uses the same inputs and the same rule as seller_cell, so the warning sign and the colour
    // cannot disagree.
    const QString risk = seller_risk(known_num(row, "seller_pct"), known_int(row, "seller_count"));
    if (risk == QLatin1String("new") || risk == QLatin1String("danger")) return {u8(RED), 10, true};
    if (risk == QLatin1String("warn")) return {u8(AMBER), 0, false};
    return {};
}

CellStyle snipe_style(const QString& view, const Snipe* s, std::optional<int64_t> price) {
    // In the won view the cell is green whatever the reservation or price says, so both may be
    // absent there.
    if (is_view(view, VIEW_WON)) return {u8(GREEN), 10, true};
    if (auto fg = _snipe_cell_fg(s, price)) return {*fg, 10, true};
    return {};
}

QString memo_cell(const QString& memo) {
    // Line breaks and runs of spaces are collapsed before measuring, so a memo of nothing but
    // spaces shows the placeholder. A text of 41 characters is cut to 40 plus the ellipsis.
    const QString text = collapse_ws(memo);
    if (text.isEmpty()) return QStringLiteral("＋ メモ");
    if (count_chars(text) > MEMO_CHARS) return cut_chars(text, MEMO_CHARS) + QStringLiteral("…");
    return text;
}

CellStyle memo_style(const QString& memo) {
    return {u8(collapse_ws(memo).isEmpty() ? NO_MEMO_FG : MEMO_FG), 9, false};
}

QString title_with_group(const QString& title, const std::optional<QString>& group,
                         const QString& active_group) {
    // The prefix would repeat what the user has already chosen when the row's group is the active
    // one, so it appears only for rows of other groups.
    if (!group || group->isEmpty() || *group == active_group) return title;
    return QStringLiteral("【%1】%2").arg(*group, title);
}

std::optional<int64_t> judging_price(const Json* row, const Snipe* s) {
    // A price of 0 or less counts as unknown. The row's price wins over the one stored in the
    // reservation, which serves for a reservation whose row is gone or has no price yet.
    if (row && jint(*row, "price") > 0) return jint(*row, "price");
    if (s && s->cur_price() > 0) return s->cur_price();
    return std::nullopt;
}

namespace {

QString won_price_cell(const Json& row, const Snipe* s) {
    const int64_t price = jint(row, "price");
    QString text = price != 0 ? yen(price) : QStringLiteral("—");
    if (price != 0 && jbool(row, "price_is_budget")) text += QStringLiteral("（予算）");
    if (s) {
        if (const int64_t saved = _saved_yen(*s); saved > 0)
            text += QStringLiteral("\n予算より\n%1円安く").arg(group_digits(saved));
    }
    return text;
}

QString bids_cell(const Json& row) {
    const auto bids = known_int(row, "bids");
    // Without a readable end time the count stays blank, even if the row holds a 0, so an unread
    // row is not shown as having no bids.
    if (!bids || !row_end(row)) return {};
    return QString::number(*bids);
}

}  // namespace

QHash<QString, QString> row_values(const QString& view, const RowInput& in, double now, Countdowns& cd) {
    static const Json NO_ROW = Json::object();
    // A reservation can be shown without a watch row. The empty object lets the cell functions
    // below read it as a row with no values instead of testing for null each time.
    const Json& row = in.row ? *in.row : NO_ROW;
    const Snipe* s = in.snipe;
    const QString id = jstr(row, "id");
    const int64_t price = jint(row, "price");
    QHash<QString, QString> v;
    v[col::MEMO] = memo_cell(in.memo);
    if (is_view(view, VIEW_WON)) {
        v[col::SNIPE] = u8(status::WON);
        v[col::PRICE] = won_price_cell(row, s);
        v[col::BIDS] = QString();
        v[col::REMAIN] = QString();
        v[col::TITLE] = jstr(row, "title");
        v[col::SELLER] = QString();
    } else if (is_view(view, VIEW_ENDED)) {
        v[col::SNIPE] = s ? yen(s->amount()) : QString();
        v[col::PRICE] = price != 0 ? yen(price) : QStringLiteral("—");
        v[col::BIDS] = QString();
        v[col::REMAIN] = remain_cell(id, row, now, cd);
        v[col::TITLE] = jstr(row, "title");
        // The seller column is reused for the reason the auction was lost; RESULT_HEADINGS renames
        // its heading to suit. Cells moved between columns here need the same move there.
        v[col::SELLER] = s ? _loss_reason(*s) : QString();
    } else {
        // The reservation text may judge by the price stored in the reservation, while the price
        // cell below shows the row's price alone. Without a row price the two therefore differ: a
        // dash beside a judged reservation.
        v[col::SNIPE] = _snipe_text(s, judging_price(in.row, s));
        v[col::PRICE] = price != 0 ? group_digits(price) + QStringLiteral("円") : QStringLiteral("—");
        v[col::BIDS] = bids_cell(row);
        v[col::REMAIN] = remain_cell(id, row, now, cd);
        v[col::TITLE] = title_with_group(jstr(row, "title"), in.group, in.active_group);
        v[col::SELLER] = seller_cell(row);
    }
    // Without an extension value the key is left out of the result altogether, not set to an empty
    // text.
    if (in.ext) v[col::EXT] = *in.ext;
    return v;
}

QHash<QString, CellStyle> row_styles(const QString& view, const RowInput& in, double now) {
    static const Json NO_ROW = Json::object();
    const Json& row = in.row ? *in.row : NO_ROW;
    QHash<QString, CellStyle> st;
    st[col::MEMO] = memo_style(in.memo);
    // No price is passed because the won style does not depend on one. Live views set this same
    // key further down with the judging price.
    if (is_view(view, VIEW_WON)) st[col::SNIPE] = snipe_style(view, in.snipe, std::nullopt);
    if (!is_view(view, VIEW_WON)) st[col::REMAIN] = remain_style(row, now);
    if (is_live_view(view)) {
        st[col::SNIPE] = snipe_style(view, in.snipe, judging_price(in.row, in.snipe));
        st[col::SELLER] = seller_style(row);
    }
    return st;
}

// --- Headings, tabs, status bar --------------------------------------------------------------

HeadingMode heading_mode(const QString& view) {
    if (is_view(view, VIEW_WON)) return HeadingMode::Profit;
    if (is_view(view, VIEW_ENDED)) return HeadingMode::Loss;
    return HeadingMode::Normal;
}

namespace {

struct ResultHeading {
    const char* key;
    const char* profit;
    const char* loss;
};
// clang-format off
constexpr ResultHeading RESULT_HEADINGS[] = {
    // key          won view      lost view
    {col::SNIPE,  "落札",        "あなたの上限"},
    {col::PRICE,  "落札額",      "最後に見た価格"},
    {col::BIDS,   "",            ""},
    {col::REMAIN, "",            "結果"},
    {col::SELLER, "",            "落札できなかった理由"},
};
// clang-format on

}  // namespace

QString heading_for(const QString& key, HeadingMode mode) {
    // Columns absent from RESULT_HEADINGS, such as the title and memo, fall through to their
    // normal heading. An empty text in that table is returned as it is, so the won view's bids
    // column really has a blank heading.
    if (mode != HeadingMode::Normal)
        for (const ResultHeading& h : RESULT_HEADINGS)
            if (key == QLatin1String(h.key)) return u8(mode == HeadingMode::Profit ? h.profit : h.loss);
    const ColumnSpec* c = column_spec(key);
    return c ? u8(c->heading) : QString();
}

TabCounts tab_counts(const Json& rows, const std::vector<Snipe>& records, double now, double clock_offset) {
    TabCounts n;
    n.all = rows.is_array() ? int(rows.size()) : 0;
    // The reserved count is that view's own row count, so the tab and the view cannot disagree.
    n.reserved = int(display_rows(u8(VIEW_RESERVED), rows, records, now, clock_offset, {}, {}).size());
    // The map points into rows, so it is good only while rows stays unchanged, which holds for
    // this call.
    QHash<QString, const Json*> row_by;
    if (rows.is_array())
        for (const Json& r : rows) row_by.insert(jstr(r, "id"), &r);
    // A win counts by its status alone. Another finished reservation counts as ended only once
    // snipe_settled agrees, given its row or nullptr; until then it is in neither number.
    for (const Snipe& s : records) {
        if (s.status() == u8(status::WON)) {
            ++n.won;
        } else if (s.is_terminal() &&
                   snipe_settled(s.json(), row_by.value(s.id(), nullptr), now, clock_offset)) {
            ++n.ended;
        }
    }
    return n;
}

QString tab_text(const QString& text, int n) {
    return n == 0 ? text : QStringLiteral("%1 (%2)").arg(text, QString::number(n));
}

QString war_panel_text(const std::vector<Snipe>& records, double now) {
    int waiting = 0;
    const Snipe* next = nullptr;
    double next_at = 0;
    for (const Snipe& s : records) {
        if (s.is_terminal()) continue;
        auto end = s.end_e();
        // Reservations with no known end, or with one already past, are not waiting and cannot be
        // next.
        if (!end || *end <= now) continue;
        ++waiting;
        const double at = fire_time(*end, s);
        // The next one is picked by fire time, not by end time, as that is the time shown. next_at
        // means nothing until next is set, hence the null test first; on a tie the earlier record
        // stays.
        if (!next || at < next_at) {
            next = &s;
            next_at = at;
        }
    }
    if (!next) return {};
    return QStringLiteral("🎯待機%1｜次 %2 %3")
        .arg(waiting)
        .arg(fmt_jst(next_at, QStringLiteral("HH:mm")), yen(next->amount()));
}

QString empty_message(const QString& view, const QString& filter, int held) {
    // A filter is named before the view's own message, since an empty table may then be due to the
    // filter alone. A filter of only spaces counts as none.
    if (const QString f = filter.trimmed(); !f.isEmpty())
        return QStringLiteral("🔎「%1」に一致なし（Escで解除／全%2件から検索）").arg(f, QString::number(held));
    if (is_view(view, VIEW_WON)) return QStringLiteral("まだ落札した戦利品はありません");
    if (is_view(view, VIEW_ENDED)) return QStringLiteral("落札できなかった予約はまだありません");
    if (is_view(view, VIEW_RESERVED)) return QStringLiteral("スナイプ予約はまだありません");
    return QStringLiteral("ウォッチリストが空です（🔄更新 か 右のブラウザでログインを）");
}

}  // namespace tamarisk
