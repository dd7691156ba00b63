/*
 * Moves the records between JSON and the store, refreshing the live count on the way out, and
 * normalises them with the win hook, which must be installed first.
 */
#include "snipe/snipe_book.h"

#include "core/bid_log.h"
#include "core/clock.h"

namespace tamarisk {

void SnipeBook::load_records(const Json& records) {
    store_.load_from(records);
}

Json SnipeBook::records_json() {
    store_.publish_live_count();
    return store_.to_json();
}

void SnipeBook::_normalize_snipes() {
    NormalizeHooks hooks;
    hooks.log = [](const QString& msg) { log(msg); };
    hooks.record_won = record_won_;
    tamarisk::_normalize_snipes(store_, hooks);
}

QList<double> SnipeBook::live_fire_times() const {
    QList<double> out;
    for (const Snipe& s : store_.records()) {
        if (!s.is_live()) continue;
        // An end at 10000 with lead 300 gives 9700; a record without a readable end adds nothing.
        if (auto end = s.end_e()) out << fire_time(*end, s);
    }
    return out;
}

}  // namespace tamarisk
