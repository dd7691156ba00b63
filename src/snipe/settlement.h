#pragma once
// The settlement the engine runs: item groups hold back or skip snipes, and an ended
// auction's final verification becomes the record's final status. Only a fresh reading that
// says "won" makes 落札; a missing or unreadable verification becomes 要確認, loudly.
#include <optional>
#include <vector>

#include "snipe/engine_seams.h"
#include "snipe/groups.h"
#include "snipe/paid_tracker.h"

namespace tamarisk {

// The group gate on its own (records in list order): nullopt to fire, else "won" or "pending".
std::optional<QString> group_gate(const GroupBook& groups, const std::vector<Snipe>& records, const Snipe& s);

class GroupSettlement : public SnipeSettlement {
public:
    GroupSettlement(GroupBook& groups, PaidTracker& tracker) : groups_(groups), tracker_(tracker) {}

    std::optional<QString> _group_gate(SnipeEngine& engine, const Snipe& s) override;
    void _group_skip(SnipeEngine& engine, Snipe& s, const QString& why) override;
    void _settle_end_outcome(SnipeEngine& engine, Snipe& s, std::optional<bool> won) override;
    // Skips the unfired rest of a one-of group after a win; returns how many.
    int _group_after_win(SnipeEngine& engine, const Snipe& s);

private:
    GroupBook& groups_;
    PaidTracker& tracker_;
};

}  // namespace tamarisk
