#pragma once
// The snipe records as the main process holds them: what App loads, saves and normalises at
// start-up. SnipeEngine adds the scheduler and the firing on top.
#include <functional>

#include "core/forward.h"
#include "snipe/snipe_store.h"

namespace tamarisk {

class SnipeBook : public SnipePort {
public:
    SnipeBook() = default;

    SnipeStore& store() { return store_; }
    const SnipeStore& store() const { return store_; }

    // `_record_won` of the paid tracker; nothing until settlement installs it.
    void set_record_won(std::function<void(const Snipe&)> fn) { record_won_ = std::move(fn); }
    const std::function<void(const Snipe&)>& record_won_fn() const { return record_won_; }

    // SnipePort
    void load_records(const Json& records) override;
    std::optional<Json> records_json() override;
    void _normalize_snipes() override;
    int live_snipe_count() override { return store_.live_count(); }
    QList<double> live_fire_times() override;

private:
    SnipeStore store_;
    std::function<void(const Snipe&)> record_won_;
};

}  // namespace tamarisk
