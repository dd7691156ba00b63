/*
 * Keeps the snipe records in memory, converts them to and from a JSON array, and repairs them at
 * start-up. Loading splits the array into usable records and elements set aside; saving writes
 * both groups back. Adding or removing a record touches only the list, so the caller must save
 * afterwards for the file and the published live count to follow. Pointers and references handed
 * out lead into the vector and can dangle once it grows, shrinks or is reloaded.
 */
#include "snipe/snipe_store.h"

#include <QStringList>

#include "core/auction_id.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "snipe/snipe_states.h"

namespace tamarisk {

const char* const SNIPES_FILE = "snipes.json";

SnipeStore::SnipeStore(QString path)
    : path_(path.isEmpty() ? data_path(QString::fromUtf8(SNIPES_FILE)) : path) {}

void SnipeStore::load() {
    load_from(_load_json(path_, Json::array()));
}

// Replaces everything held in memory; input that is not an array loads as an empty list.
void SnipeStore::load_from(const Json& loaded) {
    records_.clear();
    set_aside_.clear();
    const Json arr = loaded.is_array() ? loaded : Json::array();
    int duplicates = 0;
    for (const Json& el : arr) {
        auto s = Snipe::from_json(el);
        if (!s) {
            set_aside_.push_back(el);
            continue;
        }
        // One record per id: a later entry is the newer reservation.
        if (find(s->id())) {
            ++duplicates;
            // The later entry also takes the later place: A, B, A loads as B followed by the
            // second A.
            std::erase_if(records_, [&](const Snipe& r) { return r.id() == s->id(); });
        }
        records_.push_back(std::move(*s));
    }
    if (!set_aside_.empty())
        quiet(QStringLiteral("snipes:load"),
              note(QStringLiteral("%1 snipe records without a valid auction id kept aside")
                       .arg(set_aside_.size())));
    if (duplicates > 0)
        quiet(QStringLiteral("snipes:dup"),
              note(QStringLiteral("%1 duplicate snipe records dropped").arg(duplicates)));
    // Published even for an empty list, so that readers on other threads don't keep the count from
    // before the load.
    publish_live_count();
}

Json SnipeStore::to_json() const {
    Json arr = Json::array();
    for (const Snipe& s : records_) arr.push_back(s.json());
    for (const Json& j : set_aside_) arr.push_back(j);
    return arr;
}

// The count is published before the write, so it matches the list in memory even when the write
// fails.
bool SnipeStore::save() {
    publish_live_count();
    return _save_json(path_, to_json());
}

// An id that valid_auction_id rejects finds nothing, the same result as an id with no record.
Snipe* SnipeStore::find(const QString& id) {
    auto key = valid_auction_id(id);
    if (!key) return nullptr;
    for (Snipe& s : records_)
        if (s.id() == *key) return &s;
    return nullptr;
}

const Snipe* SnipeStore::find(const QString& id) const {
    // The cast only reuses the search above, which modifies nothing, and the result becomes const
    // again.
    return const_cast<SnipeStore*>(this)->find(id);
}

Snipe& SnipeStore::put(Snipe s) {
    if (Snipe* old = find(s.id())) {
        *old = std::move(s);
        // Assigning in place keeps the record's position and existing pointers to it; only the
        // append below can move the vector's storage.
        return *old;
    }
    records_.push_back(std::move(s));
    return records_.back();
}

// Erasing first lets the new record land last: putting B into A, B, C gives A, C, B.
Snipe& SnipeStore::put_at_end(Snipe s) {
    remove(s.id());
    records_.push_back(std::move(s));
    return records_.back();
}

bool SnipeStore::remove(const QString& id) {
    auto key = valid_auction_id(id);
    if (!key) return false;
    return std::erase_if(records_, [&](const Snipe& r) { return r.id() == *key; }) > 0;
}

int count_live(const std::vector<Snipe>& records) {
    int n = 0;
    for (const Snipe& s : records)
        if (s.is_live()) ++n;
    return n;
}

int SnipeStore::live_count() const {
    return count_live(records_);
}

// The null default is not an array, so an unreadable file gives nullopt while an empty list gives
// 0. Ids are not checked here, so objects that a load would set aside or drop as duplicates can be
// counted too.
std::optional<int> count_live_in_file(const QString& path) {
    Json arr = _load_json(path, Json());
    if (!arr.is_array()) return std::nullopt;
    int n = 0;
    for (const Json& el : arr)
        if (el.is_object() && !is_terminal_status(jstr(el, "status"))) ++n;
    return n;
}

namespace {

// "title、title、…" for a log line: up to six, each cut to 18 characters, or the id.
QString title_list(const std::vector<const Snipe*>& list) {
    QStringList parts;
    // Titles past the sixth are left out without a mark; the log messages give the full count
    // themselves.
    for (size_t i = 0; i < list.size() && i < 6; ++i) {
        QString t = list[i]->title();
        parts << (t.isEmpty() ? list[i]->id() : cut_chars(t, 18));
    }
    return parts.join(QStringLiteral("、"));
}

}  // namespace

bool _normalize_snipes(SnipeStore& store, double now_e, const NormalizeHooks& hooks) {
    bool changed = false;
    try {
        // These hold pointers into the store's vector, so no record may be added or removed until
        // the log lines are built.
        std::vector<const Snipe*> reset, raised;
        for (Snipe& s : store.records()) {
            if (QString end = s.end_iso(); !end.isEmpty()) {
                auto e = parse_iso(end);
                // An end 9 days ahead is 777600 s away, beyond the 691200 s horizon, and is
                // cleared. A past end gives a negative difference and stays, as does a text that
                // doesn't parse.
                if (e && *e - now_e > SNIPE_END_HORIZON_S) {
                    s.set_end_iso(QString());
                    reset.push_back(&s);
                }
            }
            if (!s.is_terminal() && !s.has("fired_at") && s.lead() < SNIPE_MIN_LEAD) {
                s.set_lead(SNIPE_MIN_LEAD);
                raised.push_back(&s);
            }
        }
        changed = !reset.empty() || !raised.empty();
        if (changed) {
            // Saved before the hooks run, so an exception from one of them cannot cost the
            // repairs.
            store.save();
            if (hooks.log && !reset.empty())
                hooks.log(QStringLiteral("🩺予約の健全化：終了時刻が異常な%"
                                         "1件をリセット（生きていれば再取得／終わっていれば手動確認を）: ")
                              .arg(reset.size()) +
                          title_list(reset));
            if (hooks.log && !raised.empty())
                hooks.log(
                    QStringLiteral(
                        "🩺発動を終了%1秒前へ引き上げ（間に合わない設定の是正）%"
                        "2件:"
                        " ")
                        .arg(SNIPE_MIN_LEAD)
                        .arg(raised.size()) +
                    title_list(raised));
        }
        // Runs even when nothing was repaired, so record_won must accept a record it was already
        // given at an earlier start.
        if (hooks.record_won)
            for (const Snipe& s : store.records())
                if (s.status() == QString::fromUtf8(status::WON)) hooks.record_won(s);
    } catch (const std::exception& e) {
        quiet(QStringLiteral("_normalize_snipes"), e);
    } catch (...) {
        quiet(QStringLiteral("_normalize_snipes"), error_from_current());
    }
    return changed;
}

bool _normalize_snipes(SnipeStore& store, const NormalizeHooks& hooks) {
    return _normalize_snipes(store, now_synced_e(), hooks);
}

}  // namespace tamarisk
