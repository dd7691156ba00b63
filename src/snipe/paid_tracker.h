#pragma once
// paid_tracker.json: the ledger of won items awaiting payment, keyed by auction id. An id is
// entered once and never overwritten, so the first record of a win (its time, its price)
// stays; start-up hands every won record here again, which heals a lost ledger.
#include <QString>
#include <cstdint>
#include <vector>

#include "core/json.h"

namespace tamarisk {

class Accounts;
class PaneCommander;
class Snipe;

extern const char* const PAID_TRACKER_FILE;  // "paid_tracker.json"

struct PaidEntry {
    QString aid;
    QString title;
    int64_t amount = 0;  // the final price read, or the budget when none was read
    int64_t budget = 0;
    QString tax;
    QString acct;
    QString won_at;  // "YYYY-MM-DD HH:MM"
    bool paid = false;
    QString paid_at;
};

class PaidTracker {
public:
    explicit PaidTracker(QString path = {});  // default: data_path(PAID_TRACKER_FILE)

    void load();
    bool save();

    bool has(const QString& aid) const;
    // `_record_won`: enters a won record unless its id is already there; logs the win and, when
    // the price read exceeds the budget, warns and lights the red lamp. The entry names the
    // account by its label. Returns whether an entry was made.
    bool _record_won(const Snipe& s, PaneCommander& lamp, Accounts& accounts);
    // `_mark_paid`: false when the id is unknown or already paid.
    bool _mark_paid(const QString& aid);

    // Entries in won_at order (the won view); how many are still unpaid (the health report).
    std::vector<PaidEntry> entries() const;
    int unpaid_count() const;
    const Json& json() const { return j_; }

private:
    QString path_;
    Json j_ = Json::object();
};

}  // namespace tamarisk
