#pragma once
// The learning logs of the user's scouting tool: what the user removed, added and reserved,
// one JSON object per line. The reservation, the watch list and the deletion call them.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "core/json.h"
#include "site/search_scan.h"

namespace tamarisk {

class ScoutLogs {
public:
    virtual ~ScoutLogs() = default;
    virtual void _log_removed_for_scout(const Json& items) = 0;
    virtual void _log_added_for_scout(const Json& rows) = 0;
    virtual void _instant_learn_added(const Json& entries) = 0;
    virtual void _log_sniped_for_scout(const QString& aid, const QString& title, int64_t amount,
                                       int64_t cur_price, int lead) = 0;
};

// The market check of a hand-added item against recent closed auctions.
struct MarketCheck {
    QString q;
    int64_t median = 0;  // the upper median of the non-zero prices, 0 when none
    int n = 0;
    int64_t pred_sell = 0;
};
MarketCheck market_check(const QString& q, const std::vector<ListingItem>& closed);
// The model guess of a title, or its first 24 characters when there is none.
QString market_query(const QString& title);

// The logs in the data folder, one whole line each. Written on the event loop except the market
// check, which reads the closed-auction search on a worker through the request gate. Nothing
// is written in preview. A failure goes to quiet and never reaches the caller.
class ScoutLogBook : public ScoutLogs {
public:
    struct Options {
        bool preview = false;
        // Any snipe record of this id, of any status.
        std::function<bool(const QString&)> has_snipe;
        // The scouting tool's own folder, where it may keep its list of the items it added
        // itself (empty: none).
        QString tool_dir;
        // Seams of the market check (tests): the page read and the pause between items.
        PageReading reading;
    };
    explicit ScoutLogBook(Options o);

    void _log_removed_for_scout(const Json& items) override;
    void _log_added_for_scout(const Json& rows) override;
    void _instant_learn_added(const Json& entries) override;
    void _log_sniped_for_scout(const QString& aid, const QString& title, int64_t amount, int64_t cur_price,
                               int lead) override;

    // The ids the scouting tool put into the watch list itself.
    QStringList tool_added_ids() const;

private:
    Options o_;
};

}  // namespace tamarisk
