#pragma once
// The learning logs of the user's scouting tool: what the user removed, added and reserved,
// one JSON object per line. The reservation, the watch list and the deletion call them.
#include <QString>
#include <cstdint>

#include "core/json.h"
#include "core/standin.h"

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

// Until the scouting logs are built, nothing is written.
class ScoutLogsStandin : public ScoutLogs, public Standin {
public:
    ScoutLogsStandin() : Standin(QStringLiteral("検索の学習記録")) {}
    void _log_removed_for_scout(const Json&) override { unavailable(); }
    void _log_added_for_scout(const Json&) override { unavailable(); }
    void _instant_learn_added(const Json&) override { unavailable(); }
    void _log_sniped_for_scout(const QString&, const QString&, int64_t, int64_t, int) override {
        unavailable();
    }
};

}  // namespace tamarisk
