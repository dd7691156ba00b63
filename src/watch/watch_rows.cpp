/*
 * Builds the watch table's rows from a watch-list answer and rules on when an auction is over,
 * what each view shows, how rows are sorted and paged, and when a finished record returns.
 * build_fetched_rows makes new rows from a WatchAnswer, and carry_over fills their gaps from held
 * ones. display_rows then combines rows with snipe records, leaning on _ended_merged and
 * snipe_settled. No state is kept between calls: the current time and clock offset come in as
 * arguments.
 */
#include "watch/watch_rows.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/json_store.h"
#include "site/price_rules.h"
#include "snipe/snipe_states.h"

namespace tamarisk {

// display_rows compares its view argument with these texts; a name that is none of the four gives
// an empty list.
const char* const VIEW_ALL = "すべて";
const char* const VIEW_RESERVED = "予約済み";
const char* const VIEW_WON = "落札";
const char* const VIEW_ENDED = "終了";

bool fresh_enough_at(std::optional<double> file_mtime, double since, double slack) {
    if (since <= 0 || !file_mtime) return true;
    // With since 100 and slack 2, a file written at 98 is fresh and one at 97.9 is not.
    return *file_mtime >= since - slack;
}

bool _fresh_enough(const QString& path, double since, double slack) {
    return fresh_enough_at(file_mtime(path), since, slack);
}

bool _ended_merged(const std::vector<const Json*>& sources, double now, double clock_offset) {
    std::optional<double> end;
    for (const Json* s : sources) {
        if (!s) continue;
        // The latest end wins, so an extension that only one source knows of keeps the auction
        // running.
        if (auto e = parse_iso(jstr(*s, "end_iso"))) end = end ? std::max(*end, *e) : *e;
    }
    if (!end) return false;
    // With an end at 1000 the grace runs out at 1900: from then on no check is needed, while from
    // 1000 up to 1900 the result depends on the verification below.
    if (*end + WATCH_EXT_GRACE_S <= now) return true;
    if (*end > now) return false;
    double verified = 0;
    for (const Json* s : sources) {
        if (!s) continue;
        double v = 0;
        // When end_checked_e is present it decides alone; end_verified_e is not consulted, even if
        // it is later.
        if (jhas(*s, "end_checked_e"))
            v = jnum(*s, "end_checked_e");
        else if (jnum(*s, "end_verified_e") > 0)
            v = jnum(*s, "end_verified_e") + clock_offset;
        // An infinite value would otherwise pass as a check made after every end.
        if (std::isfinite(v)) verified = std::max(verified, v);
    }
    // The check must be no earlier than the merged end, because a page read before the end cannot
    // rule out a late extension.
    return verified > 0 && verified >= *end;
}

bool snipe_settled(const Json& snipe, const Json* row, double now, double clock_offset) {
    const bool row_end = row && parse_iso(jstr(*row, "end_iso"));
    const bool snipe_end = bool(parse_iso(jstr(snipe, "end_iso")));
    // With no readable end this returns true, whereas _ended_merged would return false; the test
    // must therefore come first.
    if (!row_end && !snipe_end) return true;
    return _ended_merged({row_end ? row : nullptr, snipe_end ? &snipe : nullptr}, now, clock_offset);
}

bool WatchAnswer::is_login() const {
    return url.toLower().contains(QLatin1String("login")) || title.contains(QStringLiteral("ログイン"));
}

WatchAnswer WatchAnswer::from(const Json& payload) {
    WatchAnswer a;
    a.url = jstr(payload, "url");
    a.title = jstr(payload, "title");
    a.nd = jstr(payload, "nd");
    if (payload.is_object()) {
        // Missing or non-array items leave the list empty, which makes build_fetched_rows fall
        // back on the page data.
        auto it = payload.find("items");
        if (it != payload.end() && it->is_array()) a.items = *it;
    }
    return a;
}

namespace {

Json judged_row(const QString& id, const QString& title, int64_t price) {
    const Verdict v = judge(title, price);
    Json r = Json::object();
    r["id"] = to_json(id);
    r["judge"] = to_json(v.mark);
    r["model"] = to_json(v.model);
    r["price"] = price;
    r["ceiling"] = v.ceiling;
    r["profit"] = v.profit;
    r["title"] = to_json(title);
    return r;
}

}  // namespace

FetchedRows build_fetched_rows(const WatchAnswer& a, const std::vector<ListingItem>& nd_items,
                               const std::function<bool(const QString&)>& in_tomb) {
    FetchedRows out;
    QHash<QString, const ListingItem*> nd;
    // Here the first entry of an id wins, unlike the visible list below. The map holds pointers
    // into nd_items, which outlives it.
    for (const ListingItem& it : nd_items)
        if (!it.id.isEmpty() && !nd.contains(it.id)) nd.insert(it.id, &it);

    // The visible list by id (a later duplicate replaces an earlier one), in first order.
    QHash<QString, const Json*> listed;
    struct Base {
        QString id, title;
        int64_t price;
    };
    std::vector<Base> base;
    for (const Json& rec : a.items) {
        const QString id = jstr(rec, "id");
        if (id.isEmpty()) continue;
        if (!listed.contains(id)) base.push_back({id, {}, 0});
        listed.insert(id, &rec);
    }
    // Values are read only after the loop so that the last duplicate supplies them at the first
    // one's place: A at 100, B, A at 120 gives A at 120, then B.
    for (Base& b : base) {
        b.title = jstr(*listed[b.id], "title");
        b.price = jint(*listed[b.id], "price");
    }
    // This fallback keeps duplicates, so base_ids can repeat an id; the seen test below still
    // limits it to one row.
    if (base.empty())
        for (const ListingItem& it : nd_items)
            if (!it.id.isEmpty()) base.push_back({it.id, it.title, it.price});

    for (const Base& b : base) {
        out.base_ids << b.id;
        if (out.seen.contains(b.id)) continue;
        // Marked before the tomb test, so an id in the tomb is still reported in seen and base_ids
        // although it gets no row.
        out.seen.insert(b.id);
        if (in_tomb && in_tomb(b.id)) continue;
        const ListingItem* p = nd.value(b.id, nullptr);
        const Json* rec = listed.value(b.id, nullptr);
        const QString title = p && !p->title.isEmpty() ? p->title : b.title;
        // The page data's price wins only when above 0; otherwise the base price is used, with a
        // negative one raised to 0.
        const int64_t price = p && p->price > 0 ? p->price : std::max<int64_t>(b.price, 0);
        Json r = judged_row(b.id, title, price);
        QString img = p ? p->img : QString();
        if (img.isEmpty() && rec) img = jstr(*rec, "img");
        r["img"] = to_json(img);
        r["rem"] = to_json(rec ? jstr(*rec, "rem") : QString());
        r["end_iso"] = to_json(p ? p->end_iso : QString());
        // Leaving the key out, rather than writing 0, lets carry_over bring in the held bid count.
        // The empty end_iso above works the same way.
        if (p && p->bids > 0) r["bids"] = p->bids;
        r["seller"] = to_json(p ? p->seller : QString());
        out.rows.push_back(std::move(r));
    }
    return out;
}

// For the end time and bid count the new row's own value wins and the held one only fills a gap;
// for the seller's rating the held value replaces the new one.
void carry_over(Json& new_rows, const Json& held_rows) {
    if (!held_rows.is_array() || !new_rows.is_array()) return;
    QHash<QString, const Json*> held;
    for (const Json& r : held_rows)
        if (r.is_object()) held.insert(jstr(r, "id"), &r);
    for (Json& r : new_rows) {
        const Json* old = held.value(jstr(r, "id"), nullptr);
        if (!old) continue;
        if (jstr(r, "end_iso").isEmpty() && jhas(*old, "end_iso")) r["end_iso"] = (*old)["end_iso"];
        if (!jhas(r, "bids") && jhas(*old, "bids")) r["bids"] = (*old)["bids"];
        // Percentage and count move as a pair: if the held row has no count, the new row's count
        // is removed so that it does not stand beside a percentage it does not belong to.
        if (jhas(*old, "seller_pct")) {
            r["seller_pct"] = (*old)["seller_pct"];
            if (jhas(*old, "seller_count"))
                r["seller_count"] = (*old)["seller_count"];
            else
                r.erase("seller_count");
        }
    }
}

namespace {

// Stands in for a watch row using only the record. Price is not set here, since each view takes it
// from a different field.
Json made_up(const Snipe& s) {
    Json r = Json::object();
    r["id"] = to_json(s.id());
    r["judge"] = "";
    r["model"] = "";
    r["ceiling"] = 0;
    r["profit"] = 0;
    r["title"] = to_json(s.title());
    r["end_iso"] = to_json(s.end_iso());
    r["seller"] = "";
    return r;
}

// Latest first by a text key, the list order among equals.
void sort_desc_by(std::vector<std::pair<QString, Json>>& keyed) {
    // Stability matters: records with equal keys stay in list order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
}

}  // namespace

Json display_rows(const QString& view, const Json& rows, const std::vector<Snipe>& records, double now,
                  double clock_offset, const std::function<QString(const QString&)>& won_at,
                  const std::function<void(Json&)>& sort) {
    Json out = Json::array();
    QHash<QString, const Snipe*> snipe_by;
    // Both maps hold pointers into the caller's containers, and a later duplicate id replaces an
    // earlier one.
    for (const Snipe& s : records) snipe_by.insert(s.id(), &s);
    QHash<QString, const Json*> row_by;
    if (rows.is_array())
        for (const Json& r : rows) row_by.insert(jstr(r, "id"), &r);

    // The record's end counts too, so a row stays visible while its record knows a later end. This
    // view keeps the order of rows and does not call sort.
    if (view == QString::fromUtf8(VIEW_ALL)) {
        for (const Json& r : rows) {
            const Snipe* s = snipe_by.value(jstr(r, "id"), nullptr);
            if (!_ended_merged({&r, s ? &s->json() : nullptr}, now, clock_offset)) out.push_back(r);
        }
        return out;
    }
    // The two branches differ when no end time is readable: a terminal record counts as settled
    // and leaves the reserved view, while an active one stays.
    auto reserved = [&](const Snipe& s, const Json* row) {
        if (s.is_terminal()) return !snipe_settled(s.json(), row, now, clock_offset);
        return !_ended_merged({row, &s.json()}, now, clock_offset);
    };
    if (view == QString::fromUtf8(VIEW_RESERVED)) {
        for (const Json& r : rows) {
            const Snipe* s = snipe_by.value(jstr(r, "id"), nullptr);
            if (s && reserved(*s, &r)) out.push_back(r);
        }
        // Second pass for records without a watch row, which would otherwise be missing from the
        // view.
        for (const Snipe& s : records) {
            if (row_by.contains(s.id()) || !reserved(s, nullptr)) continue;
            Json r = made_up(s);
            if (s.cur_price() != 0) r["price"] = s.cur_price();
            r["img"] = to_json(s.img());
            r["bids"] = s.cur_bids();
            out.push_back(std::move(r));
        }
        if (sort) sort(out);
        return out;
    }
    std::vector<std::pair<QString, Json>> keyed;
    if (view == QString::fromUtf8(VIEW_WON)) {
        for (const Snipe& s : records) {
            if (s.status() != QString::fromUtf8(status::WON)) continue;
            Json r = made_up(s);
            const bool has_final = s.final_price() > 0;
            r["price"] = has_final ? s.final_price() : s.amount();
            // Without a final price the row shows the record's amount, and this flag tells the two
            // apart.
            if (!has_final) r["price_is_budget"] = true;
            r["img"] = "";
            QString key = won_at ? won_at(s.id()) : QString();
            // The first 16 characters of an ISO time reach to the minute; the T becomes a space.
            if (key.isEmpty()) key = s.end_iso().left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
            keyed.emplace_back(key, std::move(r));
        }
    } else if (view == QString::fromUtf8(VIEW_ENDED)) {
        for (const Snipe& s : records) {
            if (!s.is_terminal() || s.status() == QString::fromUtf8(status::WON)) continue;
            // The same test keeps an unsettled record in the reserved view, so one that was not
            // won moves here once it settles.
            if (!snipe_settled(s.json(), row_by.value(s.id(), nullptr), now, clock_offset)) continue;
            Json r = made_up(s);
            r["price"] = s.final_price();
            keyed.emplace_back(s.end_iso(), std::move(r));
        }
    }
    sort_desc_by(keyed);
    for (auto& [k, r] : keyed) out.push_back(std::move(r));
    return out;
}

void sort_by_end(Json& rows) {
    if (!rows.is_array()) return;
    std::vector<std::pair<double, Json>> keyed;
    keyed.reserve(rows.size());
    for (Json& r : rows) {
        auto e = parse_iso(jstr(r, "end_iso"));
        // Infinity places rows without a readable end last.
        keyed.emplace_back(e ? *e : INFINITY, std::move(r));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The old elements have been moved from, so the array is built anew.
    rows = Json::array();
    for (auto& [k, r] : keyed) rows.push_back(std::move(r));
}

// The lower rank comes first; within a rank a profit of 500 precedes 300, and full ties keep their
// order.
void order_by_judgement(Json& rows) {
    if (!rows.is_array()) return;
    std::vector<Json> v(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    std::stable_sort(v.begin(), v.end(), [](const Json& a, const Json& b) {
        const int ra = verdict_rank(jstr(a, "judge")), rb = verdict_rank(jstr(b, "judge"));
        if (ra != rb) return ra < rb;
        return jint(a, "profit") > jint(b, "profit");
    });
    rows = Json::array();
    for (Json& r : v) rows.push_back(std::move(r));
}

int page_count(int total, int size) {
    if (size <= 0) size = PAGE_SIZE;
    // Rounds up, with at least one page: 401 rows at 200 a page give 3, and 0 rows give 1.
    return std::max(1, (std::max(total, 0) + size - 1) / size);
}

Pager pager_for(int total, int page, int size) {
    Pager p;
    p.pages = page_count(total, size);
    // Pages count from 0; the clamp is valid because pages is at least 1.
    p.page = std::clamp(page, 0, p.pages - 1);
    // On a single page both buttons keep their disabled default.
    if (p.pages == 1) {
        p.label = total > 0 ? QStringLiteral("全%1件を表示中").arg(total) : QString();
        p.prev_text = QStringLiteral("◀ 前へ");
        p.next_text = QStringLiteral("次へ ▶");
        return p;
    }
    p.prev_text = QStringLiteral("◀ 前の%1件").arg(size);
    p.next_text = QStringLiteral("次の%1件 ▶").arg(size);
    // With 450 rows, size 200 and page 2, first is 401 and last is 450, not 600.
    const int first = p.page * size + 1;
    const int last = std::min(total, (p.page + 1) * size);
    p.label = QStringLiteral("%1〜%2 / 全%3件（%4/%5ページ）")
                  .arg(first)
                  .arg(last)
                  .arg(total)
                  .arg(p.page + 1)
                  .arg(p.pages);
    p.prev_enabled = p.page > 0;
    p.next_enabled = p.page < p.pages - 1;
    return p;
}

Relist relist_decision(const Snipe& s, const Json& row, double now) {
    if (!s.is_terminal()) return Relist::Nothing;
    auto new_end = parse_iso(jstr(row, "end_iso"));
    if (!new_end) return Relist::Nothing;
    auto old_end = s.end_e();
    if (old_end) {
        const double d = *new_end - *old_end;
        // An end moved later by less than an hour is an extension, not a relisting. It is copied
        // even if already past, so this precedes the now test.
        if (d > 0 && d < RELIST_MIN_S) return Relist::CopyEnd;
    }
    if (*new_end <= now) return Relist::Nothing;
    // Catches an equal or earlier end; exactly 3600 s later goes on as a relisting, as does a
    // future end when the record has none.
    if (old_end && *new_end - *old_end < RELIST_MIN_S) return Relist::Nothing;
    if (s.status() == QString::fromUtf8(status::WON) || s.status() == QString::fromUtf8(status::CHECK))
        return Relist::KeptWon;
    return Relist::Revive;
}

void revive_record(Snipe& s, const QString& new_end) {
    s.set_status(QString::fromUtf8(status::RESERVED));
    s.set_fired(false);
    s.set_was_highest(false);
    s.set_rehearsed(false);
    s.set_end_iso(new_end);
    // These results and check times belong to the earlier run and must not speak for the new end.
    for (const char* k :
         {"fired_at", "final_price", "final_tax", "end_verified_e", "end_checked_e", "bids", "demand_result"})
        s.erase(k);
}

// A document without a usable list gives an empty array, never an error value. Kept rows are
// copied in order, and duplicate ids stay.
Json valid_cached_rows(const Json& doc) {
    const Json* list = &doc;
    if (doc.is_object()) {
        auto it = doc.find("rows");
        if (it == doc.end()) return Json::array();
        list = &*it;
    }
    Json out = Json::array();
    if (!list->is_array()) return out;
    for (const Json& r : *list)
        if (r.is_object() && !jstr(r, "id").isEmpty()) out.push_back(r);
    return out;
}

}  // namespace tamarisk
