#pragma once
// The deletion tomb (deleted_tomb.json): auction ids deleted on the left stay hidden until two
// complete watch-list reads in a row no longer list them, or until their entry lapses. An item
// the site still lists after the grace is deleted again, never shown again by our own decision.
// Times in the tomb are computer-clock epoch seconds.
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/json.h"

namespace tamarisk {

extern const char* const TOMB_FILE;    // "deleted_tomb.json"
constexpr int TOMB_HOURS = 168;        // lifetime of an entry (7 days)
constexpr double TOMB_FAIL_SEC = 600;  // grace before a still-listed item counts as not removed
constexpr double TOMB_STUCK_SEC = 21600;
// A still-listed entry's `seen` is moved on at most this often.
constexpr double TOMB_SEEN_EVERY_S = 600;
// Consecutive complete reads without the id that end its entry.
constexpr int TOMB_MISS_LIMIT = 2;

// The entry of one id as stored; the older bare-number form (id → exp) reads as {exp, miss 0}.
struct TombEntry {
    double exp = 0;
    int miss = 0;
    double seen = 0;
    bool has_seen = false;
};
// exp 0 when the value is neither a number nor an object with a number `exp`.
TombEntry tomb_entry(const Json& v);

// Ids of entries present in `present` whose deletion (exp − hours × 3600) lies at least `grace`
// seconds before `now`. Presence alone is the evidence: an incomplete read can only make an
// item look absent, never present. An entry that a complete read already found absent is left
// out: the site had let the item go, so its presence now is the user watching it again.
QStringList tomb_failed_ids(const Json& tomb, const QStringList& present, double now,
                            double hours = TOMB_HOURS, double grace = TOMB_FAIL_SEC);

struct TombSummary {
    int total = 0;
    int stuck = 0;  // seen on the site within TOMB_STUCK_SEC
    int days = 0;   // days until the latest entry lapses, counted up
};
TombSummary summarize_tomb(const Json& tomb, double now);

class DeletionTomb {
public:
    // path: "" = the data folder's deleted_tomb.json.
    explicit DeletionTomb(QString path = {});

    // `_tomb`: the map, loaded on first use with lapsed entries left out.
    Json& _tomb();
    // `_save_tomb`: the whole map through the atomic store writer (nothing in preview).
    void _save_tomb();

    bool contains(const QString& id);
    // The id is kept off the list: it has an entry and no complete read has found it absent
    // since the deletion. Once one has, a later listing means the user watched it again on
    // purpose, and deleting it once more would fight the user.
    bool hides(const QString& id);
    // A fresh entry: exp = now + TOMB_HOURS, miss 0.
    void bury(const QStringList& ids, double now);
    // An entry for items the site itself reported gone from the watch list: its report counts as
    // one complete read without them (miss 1). A listing before the next complete read is then
    // the user watching them again: they show, and no delete is retried for them.
    void bury_absent(const QStringList& ids, double now);
    // Entries whose exp lies before now; true when any was removed.
    bool drop_lapsed(double now);
    // After a complete read: a seen id keeps miss 0 and a `seen` at most TOMB_SEEN_EVERY_S old,
    // unless an earlier complete read had missed it: then the user watched it again and its
    // entry goes (its id into *rewatched). An unseen id counts a miss and goes at
    // TOMB_MISS_LIMIT. True when anything changed.
    bool note_complete_read(const QSet<QString>& seen, double now, QStringList* rewatched = nullptr);

    const QString& path() const { return path_; }
    bool loaded() const { return loaded_; }

private:
    QString path_;
    Json map_ = Json::object();
    bool loaded_ = false;
};

}  // namespace tamarisk
