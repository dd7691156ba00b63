/*
 * Keeps deleted auction ids in a JSON map, each with an expiry, a count of complete reads that
 * missed it and the time it was last sighted. The free functions decode one entry or judge a map
 * handed to them. DeletionTomb reads its file lazily: lookups and edits reach the map through
 * _tomb(), so whichever comes first triggers the load. Edits change memory alone, and the caller
 * follows them with _save_tomb() to keep them.
 */
#include "watch/tomb.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"

namespace tamarisk {

const char* const TOMB_FILE = "deleted_tomb.json";

TombEntry tomb_entry(const Json& v) {
    TombEntry e;
    if (v.is_number()) {
        e.exp = v.get<double>();
    } else if (v.is_object()) {
        e.exp = jnum(v, "exp");
        e.miss = int(jint(v, "miss"));
        e.has_seen = jhas(v, "seen");
        e.seen = jnum(v, "seen");
    }
    // A non-finite number counts as 0, so NaN or infinity doesn't reach the time comparisons made
    // with the entry.
    if (!std::isfinite(e.exp)) e.exp = 0;
    if (!std::isfinite(e.seen)) e.seen = 0;
    return e;
}

QStringList tomb_failed_ids(const Json& tomb, const QStringList& present, double now, double hours,
                            double grace) {
    QStringList out;
    if (!tomb.is_object()) return out;
    for (const QString& id : present) {
        auto it = tomb.find(id.toStdString());
        // A bare-number entry is passed over here, and an id listed twice in `present` is returned
        // once.
        if (it == tomb.end() || !it->is_object() || out.contains(id)) continue;
        const Json& exp = (*it)["exp"];
        if (!exp.is_number()) continue;
        const double e = exp.get<double>();
        if (!std::isfinite(e) || e <= 0) continue;
        if (tomb_entry(*it).miss > 0) continue;
        // bury() stores now + 168 h, so taking the same hours off gives back the deletion time:
        // with a grace of 600, an item deleted at 12:00 is returned from 12:10 on.
        const double deleted = e - hours * 3600.0;
        if (deleted > 0 && now - deleted >= grace) out << id;
    }
    return out;
}

TombSummary summarize_tomb(const Json& tomb, double now) {
    TombSummary s;
    if (!tomb.is_object()) return s;
    double latest = 0;
    for (auto it = tomb.begin(); it != tomb.end(); ++it) {
        const TombEntry e = tomb_entry(it.value());
        ++s.total;
        if (e.seen != 0 && now - e.seen < TOMB_STUCK_SEC) ++s.stuck;
        latest = std::max(latest, e.exp);
    }
    // Whole days plus one: 36 hours left give floor(1.5) + 1 = 2. When no entry reaches past now,
    // days stays 0.
    if (latest > now) s.days = std::max(0, int(std::floor((latest - now) / 86400.0)) + 1);
    return s;
}

DeletionTomb::DeletionTomb(QString path) : path_(std::move(path)) {}

Json& DeletionTomb::_tomb() {
    if (loaded_) return map_;
    // Set before the read, so a missing or malformed file is not read again by this object.
    loaded_ = true;
    const QString p = path_.isEmpty() ? data_path(TOMB_FILE) : path_;
    Json raw = _load_json(p, Json::object());
    map_ = Json::object();
    if (!raw.is_object()) return map_;
    const double now = time_source().wall();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        const TombEntry e = tomb_entry(it.value());
        // Lapsed entries leave memory here; the file keeps them until the next _save_tomb().
        if (e.exp <= now) continue;
        if (it.value().is_object()) {
            map_[it.key()] = it.value();
        } else {
            map_[it.key()] = Json{{"exp", e.exp}, {"miss", 0}};
        }
    }
    return map_;
}

void DeletionTomb::_save_tomb() {
    // Going through _tomb() loads the file first, so a save before any lookup doesn't overwrite it
    // with an empty map.
    _save_json(path_.isEmpty() ? data_path(TOMB_FILE) : path_, _tomb());
}

bool DeletionTomb::contains(const QString& id) {
    return _tomb().contains(id.toStdString());
}

bool DeletionTomb::hides(const QString& id) {
    const Json& t = _tomb();
    auto it = t.find(id.toStdString());
    return it != t.end() && tomb_entry(*it).miss == 0;
}

void DeletionTomb::bury(const QStringList& ids, double now) {
    Json& t = _tomb();
    // Replaces an existing entry whole, so burying an id again restarts its lifetime and clears
    // its misses and sighting.
    for (const QString& id : ids) t[id.toStdString()] = Json{{"exp", now + TOMB_HOURS * 3600.0}, {"miss", 0}};
}

void DeletionTomb::bury_absent(const QStringList& ids, double now) {
    Json& t = _tomb();
    for (const QString& id : ids) t[id.toStdString()] = Json{{"exp", now + TOMB_HOURS * 3600.0}, {"miss", 1}};
}

bool DeletionTomb::drop_lapsed(double now) {
    Json& t = _tomb();
    bool changed = false;
    for (auto it = t.begin(); it != t.end();) {
        if (tomb_entry(it.value()).exp < now) {
            it = t.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return changed;
}

bool DeletionTomb::note_complete_read(const QSet<QString>& seen, double now, QStringList* rewatched) {
    Json& t = _tomb();
    bool changed = false;
    for (auto it = t.begin(); it != t.end();) {
        // A bare number has no fields to set, so it becomes an object before `seen` or `miss` is
        // written.
        if (!it.value().is_object()) it.value() = Json{{"exp", tomb_entry(it.value()).exp}, {"miss", 0}};
        Json& e = it.value();
        const TombEntry cur = tomb_entry(e);
        const QString id = QString::fromStdString(it.key());
        if (seen.contains(id)) {
            if (cur.miss > 0) {
                // Absent from an earlier complete read, listed now: watched again by the user.
                if (rewatched) *rewatched << id;
                it = t.erase(it);
                changed = true;
                continue;
            }
            // An entry without a sighting reads as seen 0, so its first one is recorded at once.
            if (now - cur.seen > TOMB_SEEN_EVERY_S) {
                e["seen"] = now;
                changed = true;
            }
            ++it;
            continue;
        }
        const int miss = cur.miss + 1;
        changed = true;
        // With a limit of 2, an entry from bury() goes at the second miss, and one from
        // bury_absent(), which starts at 1, at the first.
        if (miss >= TOMB_MISS_LIMIT) {
            it = t.erase(it);
        } else {
            e["miss"] = miss;
            ++it;
        }
    }
    return changed;
}

}  // namespace tamarisk
