#pragma once
// The item groups, paid tracker, settlement and reservation around one snipe engine.
#include "snipe/groups.h"
#include "snipe/paid_tracker.h"
#include "snipe/reservation.h"
#include "snipe/settlement.h"

namespace tamarisk {

class SnipeEngine;

// Loads groups.json, item_groups.json and paid_tracker.json and installs the settlement and the
// tracker's `_record_won` in the engine. Build it before the start-up normalisation of the
// records, which hands every won record to the tracker.
struct SettleParts {
    SettleParts(SnipeEngine& engine, ReserveView& view, ScoutLogs& scout);
    GroupBook groups;
    PaidTracker tracker;
    GroupSettlement settlement;
    Reservation reservation;
};

}  // namespace tamarisk
