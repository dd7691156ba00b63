/*
 * Turns changes to the watch list into JSON lines and prices hand-added items against closed
 * auctions. _log_added_for_scout compares the current rows with the id snapshot in
 * watch_prev.json, drops the ids the scouting tool added itself, logs the rest and hands them to
 * _instant_learn_added. That method moves to a worker thread, where each search page goes through
 * a parser and market_check into one more line. Removal and snipe records are written directly.
 * The snapshot is the only file this code both writes and reads back, and it is saved last.
 */
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workers.h"
#include "site/price_rules.h"
#include "site/scout_logs.h"

namespace tamarisk {

namespace {

constexpr int MAX_NEW_LOGGED = 8;
constexpr int MAX_CHECKED = 5;
constexpr double CHECK_PAUSE_S = 1.5;

QString ts_now() { return fmt_jst(now_synced_e(), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

std::string s(const QString& q) { return q.toStdString(); }

void append(const char* file, const Json& line) {
    if (!append_json_line(data_path(QString::fromLatin1(file)), line))
        quiet(QStringLiteral("scout_log:%1").arg(QLatin1String(file)), note(QStringLiteral("append failed")));
}

// One to five letters, an optional hyphen and two to four digits, anywhere in the text: "AB-700"
// matches, "AB-3" does not because it has a single digit.
bool model_has_code(const QString& model) {
    static const QRegularExpression code(QStringLiteral("[A-Za-z]{1,5}-?[0-9]{2,4}"));
    return code.match(model).hasMatch();
}

// Ids from a task-added file: an array of ids, or an object whose "added" holds them (an object
// without it counts by its keys).
QStringList ids_of_task_file(const QString& path) {
    QStringList out;
    auto bytes = read_file(path);
    if (!bytes) return out;
    auto j = parse_json(*bytes);
    if (!j) return out;
    // Points into j, so the parsed value must live until the loop below is done. If "added" holds
    // something other than an array, the result is empty.
    const Json* list = &*j;
    if (j->is_object()) {
        auto it = j->find("added");
        if (it != j->end()) {
            list = &*it;
        } else {
            for (auto k = j->begin(); k != j->end(); ++k) out << QString::fromStdString(k.key());
            return out;
        }
    }
    if (list->is_array())
        for (const Json& v : *list) {
            const QString id = json_qstr(v).trimmed();
            if (!id.isEmpty()) out << id;
        }
    return out;
}

}  // namespace

QString market_query(const QString& title) {
    const QString g = guess_model(title);
    return g.isEmpty() ? cut_chars(title, 24) : g;
}

MarketCheck market_check(const QString& q, const std::vector<ListingItem>& closed) {
    MarketCheck m;
    m.q = q;
    std::vector<int64_t> prices;
    for (const ListingItem& it : closed)
        if (it.price > 0) prices.push_back(it.price);
    std::sort(prices.begin(), prices.end());
    m.n = int(prices.size());
    // Index n / 2 picks the upper of the two middle prices: of 100, 200, 300 and 400 it takes 300.
    if (!prices.empty()) m.median = prices[prices.size() / 2];
    // Multiplying before dividing applies the factor of 1.2 in whole numbers and rounds down: 300
    // gives 360, 333 gives 399.
    if (m.median > 0) m.pred_sell = m.median * 12 / 10;
    return m;
}

ScoutLogBook::ScoutLogBook(Options o) : o_(std::move(o)) {}

QStringList ScoutLogBook::tool_added_ids() const {
    QStringList ids = ids_of_task_file(data_path(QStringLiteral("watchlist_task_added.json")));
    if (!o_.tool_dir.isEmpty()) ids += ids_of_task_file(o_.tool_dir + QStringLiteral("/watchlist_task_added.json"));
    return ids;
}

void ScoutLogBook::_log_removed_for_scout(const Json& items) {
    if (o_.preview || !items.is_array()) return;
    try {
        for (const Json& it : items) {
            const QString id = jstr(it, "id");
            const QString title = jstr(it, "title");
            const QString model = guess_model(title);
            append("removed_watch.jsonl",
                   Json{{"id", s(id)},
                        {"title", s(title)},
                        {"model", s(model)},
                        {"model_has_code", model_has_code(model)},
                        {"price", jint(it, "price")},
                        {"img", s(jstr(it, "img"))},
                        {"was_sniped", o_.has_snipe && o_.has_snipe(id)},
                        {"ts", s(ts_now())},
                        {"src", "tamarisk_delete"}});
        }
    } catch (...) {
        quiet(QStringLiteral("_log_removed_for_scout"), error_from_current());
    }
}

void ScoutLogBook::_log_added_for_scout(const Json& rows) {
    if (o_.preview || !rows.is_array()) return;
    try {
        QStringList current;
        QSet<QString> current_set;
        for (const Json& r : rows) {
            const QString id = jstr(r, "id");
            if (!id.isEmpty() && !current_set.contains(id)) {
                current << id;
                current_set.insert(id);
            }
        }
        const QString prev_path = data_path(QStringLiteral("watch_prev.json"));
        const Json prev_json = _load_json(prev_path, Json());
        // Without a stored array there is nothing to compare with, so the first run only writes
        // the snapshot and logs nothing.
        const bool had_prev = prev_json.is_array();
        QSet<QString> prev;
        if (had_prev)
            for (const Json& v : prev_json) prev.insert(json_qstr(v));
        // A read that changes the list by much is a partial or foreign list: the snapshot stays.
        const int k = int(prev.size());
        // The limit is 5 percent with a floor of 15: 100 stored ids allow a change of 15, 400
        // allow 20. Only the counts are compared, and an empty snapshot skips the test.
        if (had_prev && k > 0 && std::abs(int(current.size()) - k) > std::max(15, k * 5 / 100)) return;

        if (had_prev) {
            const QStringList tool = tool_added_ids();
            const QSet<QString> by_tool(tool.begin(), tool.end());
            Json fresh = Json::array();
            QSet<QString> taken;
            for (const Json& r : rows) {
                const QString id = jstr(r, "id");
                // taken catches an id that occurs twice in rows; prev and by_tool alone would let
                // the second one through.
                if (id.isEmpty() || prev.contains(id) || by_tool.contains(id) || taken.contains(id)) continue;
                taken.insert(id);
                fresh.push_back(Json{{"id", s(id)}, {"title", s(jstr(r, "title"))}, {"price", jint(r, "price")}});
            }
            // With more than eight new ids none is logged, yet the snapshot below still takes them
            // in, so they do not turn up as new next time.
            if (!fresh.empty() && fresh.size() <= size_t(MAX_NEW_LOGGED)) {
                const QString ts = ts_now();
                for (const Json& f : fresh) {
                    Json line = f;
                    line["ts"] = s(ts);
                    line["src"] = "manual_add";
                    append("added_watch.jsonl", line);
                }
                _instant_learn_added(fresh);
            }
        }
        // Sorted so that the file does not depend on the order of the rows. Saving comes after the
        // logging: an exception before this point leaves the old snapshot, and the same additions
        // are found again.
        current.sort();
        Json snap = Json::array();
        for (const QString& id : current) snap.push_back(s(id));
        _save_json(prev_path, snap);
    } catch (...) {
        quiet(QStringLiteral("_log_added_for_scout"), error_from_current());
    }
}

void ScoutLogBook::_instant_learn_added(const Json& entries) {
    if (o_.preview || !entries.is_array() || entries.empty()) return;
    Json batch = Json::array();
    for (const Json& e : entries) {
        if (batch.size() >= size_t(MAX_CHECKED)) break;
        batch.push_back(e);
    }
    const QString base = endpoints().auction_main + QStringLiteral("/closedsearch/closedsearch?");
    const QString karte = data_path(QStringLiteral("added_karte.jsonl"));
    PageReading io = o_.reading;
    // Everything is captured by value and this is not captured, so the thread does not depend on
    // the book or the caller's entries still being there.
    start_worker_thread([batch, base, karte, io] {
        bool first = true;
        for (const Json& e : batch) {
            if (!first) {
                if (io.pause)
                    io.pause(CHECK_PAUSE_S);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(int(CHECK_PAUSE_S * 1000)));
            }
            first = false;
            try {
                const QString q = market_query(jstr(e, "title"));
                const int64_t at_add = jint(e, "price");
                SiteText t = io.get(base + QString::fromLatin1(form_urlencode({{QStringLiteral("p"), q},
                                                                               {QStringLiteral("n"), QStringLiteral("50")}})));
                // Empty text also covers a refusal by the gate, where the error is empty too. The
                // item is skipped and not tried again.
                if (t.text.isEmpty()) {
                    quiet(QStringLiteral("_instant_learn_added"), note(t.err.error));
                    continue;
                }
                // The older markup is parsed only when the first parser finds nothing. If both
                // come back empty, the line is still written, with a count and prices of zero.
                std::vector<ListingItem> items = parse_next_data(t.text);
                if (items.empty()) items = parse_items(t.text);
                const MarketCheck m = market_check(q, items);
                // pred_final repeats the median, and the margin is the gap to the sale estimate: a
                // median of 10000 gives pred_sell 12000 and margin_pred 2000.
                if (!append_json_line(karte, Json{{"id", s(jstr(e, "id"))},
                                                  {"model_guess", s(q)},
                                                  {"price_at_add", at_add},
                                                  {"median_recent", m.median},
                                                  {"n_recent", m.n},
                                                  {"pred_final", m.median},
                                                  {"pred_sell", m.pred_sell},
                                                  {"margin_pred", m.median > 0 ? m.pred_sell - m.median : 0},
                                                  {"ts", s(ts_now())},
                                                  {"src", "instant_learn"}}))
                    quiet(QStringLiteral("scout_log:added_karte.jsonl"), note(QStringLiteral("append failed")));
                post_log(QStringLiteral("🧠 即学習: %1 追加時¥%2 / 相場中央¥%3(%4件) / 予想売値¥%5")
                             .arg(cut_chars(q, 20), group_digits(at_add), group_digits(m.median))
                             .arg(m.n)
                             .arg(group_digits(m.pred_sell)));
            } catch (...) {
                // Caught per item, so one bad page does not stop the rest of the batch.
                quiet(QStringLiteral("_instant_learn_added"), error_from_current());
            }
        }
    });
}

// Price and lead are stored as the caller passes them, so the line keeps the state at the time of
// the reservation. Only the model, worked out from the title, and the time stamp are added here.
void ScoutLogBook::_log_sniped_for_scout(const QString& aid, const QString& title, int64_t amount,
                                         int64_t cur_price, int lead) {
    if (o_.preview) return;
    try {
        append("sniped_watch.jsonl", Json{{"id", s(aid)},
                                          {"title", s(title)},
                                          {"model", s(guess_model(title))},
                                          {"amount", amount},
                                          {"price_at_set", cur_price},
                                          {"lead", lead},
                                          {"ts", s(ts_now())},
                                          {"src", "tamarisk_snipeset"}});
    } catch (...) {
        quiet(QStringLiteral("_log_sniped_for_scout"), error_from_current());
    }
}

}  // namespace tamarisk
