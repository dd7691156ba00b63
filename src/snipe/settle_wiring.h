#pragma once
// The process's item groups, paid tracker, settlement and reservation, built around the
// snipe engine once at start-up.
#include "snipe/groups.h"
#include "snipe/paid_tracker.h"
#include "snipe/reservation.h"
#include "snipe/settlement.h"

namespace tamarisk {

class SnipeEngine;

struct SettleParts {
    explicit SettleParts(SnipeEngine& engine);
    GroupBook groups;
    PaidTracker tracker;
    GroupSettlement settlement;
    Reservation reservation;
};

// Loads groups.json, item_groups.json and paid_tracker.json and installs the settlement and the
// tracker's `_record_won` in the engine. Call before the start-up normalisation of the
// records, which hands every won record to the tracker.
SettleParts& install_settlement(SnipeEngine& engine);
// The installed parts; nullptr before install_settlement.
SettleParts* settle_parts();

}  // namespace tamarisk
