#pragma once
// snipes.json: the list of snipe records, in the order they were reserved, at most one per
// auction id. The list in memory is the master; the file is rewritten after every change,
// from the event loop only.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "snipe/snipe_record.h"

namespace tamarisk {

extern const char* const SNIPES_FILE;  // "snipes.json"
// The site's longest auction is 7 days: an end further than this ahead is false.
constexpr double SNIPE_END_HORIZON_S = 8 * 86400.0;

class SnipeStore {
public:
    explicit SnipeStore(QString path = {});  // default: data_path(SNIPES_FILE)
    // One store per file: a copy would share the published count and save over the original.
    SnipeStore(const SnipeStore&) = delete;
    SnipeStore& operator=(const SnipeStore&) = delete;

    // snipes.json, else its .bak, else no records. A record without a valid auction id is
    // kept aside untouched (and written back) rather than lost.
    void load();
    // The same from a list already read (App reads the stores itself).
    void load_from(const Json& arr);
    // The list as it is saved: the records, then those kept aside.
    Json to_json() const;
    bool save();

    std::vector<Snipe>& records() { return records_; }
    const std::vector<Snipe>& records() const { return records_; }
    Snipe* find(const QString& id);
    const Snipe* find(const QString& id) const;
    // Replaces the record with the same id where it stands, or appends it.
    Snipe& put(Snipe s);
    // Removes any record with the same id and appends this one (a re-reservation).
    Snipe& put_at_end(Snipe s);
    bool remove(const QString& id);

    int live_count() const;
    // The count as of the last load or save, readable from any thread (the hang watch).
    int live_count_published() const { return live_published_->load(); }
    void publish_live_count() { live_published_->store(live_count()); }
    // The published count for a reader that may outlive the store (the hang watch's thread runs
    // until the process ends).
    std::function<int()> live_count_reader() const {
        return [c = live_published_] { return c->load(); };
    }

    const QString& path() const { return path_; }
    const std::vector<Json>& set_aside() const { return set_aside_; }

private:
    QString path_;
    std::vector<Snipe> records_;
    std::vector<Json> set_aside_;
    std::shared_ptr<std::atomic<int>> live_published_ = std::make_shared<std::atomic<int>>(0);
};

int count_live(const std::vector<Snipe>& records);
// The live snipes of a snipes.json as another process reads it (the guardian); nullopt when
// neither the file nor its .bak can be read as a list.
std::optional<int> count_live_in_file(const QString& path);

struct NormalizeHooks {
    std::function<void(const QString&)> log;       // a bid-log line
    std::function<void(const Snipe&)> record_won;  // make sure the paid tracker has it
};

// `_normalize_snipes`: once at start-up. Clears end times more than 8 days ahead, raises a
// lead below 30 s on records that have not fired, saves and logs when anything changed, and
// hands every won record to record_won. Returns whether anything changed.
bool _normalize_snipes(SnipeStore& store, double now_e, const NormalizeHooks& hooks);
bool _normalize_snipes(SnipeStore& store, const NormalizeHooks& hooks);  // synced now

}  // namespace tamarisk
