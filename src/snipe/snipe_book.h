#pragma once
// The snipe records as the main process holds them: what App loads, saves and normalises at
// start-up, and the scheduler's entry points that App's start-up timers call. SnipeEngine adds
// the scheduler and the firing on top.
#include <QList>
#include <functional>

#include "core/json.h"
#include "snipe/snipe_store.h"

namespace tamarisk {

class SnipeBook {
public:
    SnipeBook() = default;
    virtual ~SnipeBook() = default;

    SnipeStore& store() { return store_; }
    const SnipeStore& store() const { return store_; }

    // `_record_won` of the paid tracker; nothing until settlement installs it.
    void set_record_won(std::function<void(const Snipe&)> fn) { record_won_ = std::move(fn); }
    const std::function<void(const Snipe&)>& record_won_fn() const { return record_won_; }

    // Takes the records loaded from snipes.json (a JSON array, `added_at` already filled).
    void load_records(const Json& records);
    // The records as they are to be saved.
    Json records_json();
    void _normalize_snipes();
    int live_snipe_count() const { return store_.live_count(); }
    // Firing times (epoch seconds) of the live snipes, for the clock's "firing is near" rule.
    QList<double> live_fire_times() const;

    // The scheduler: the one-second tick (it reschedules itself), the start-up report of snipes
    // missed while the program was not running, and the clean-up of old result files.
    virtual void _tick() = 0;
    virtual void _check_missed_snipes() = 0;
    virtual void _purge_old_result_files() = 0;

private:
    SnipeStore store_;
    std::function<void(const Snipe&)> record_won_;
};

}  // namespace tamarisk
