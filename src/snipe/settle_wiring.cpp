/*
 * Builds the group, payment-tracking and settlement objects around one engine, loads their files,
 * then hooks them into it.
 */
#include "snipe/settle_wiring.h"

#include <QFileInfo>

#include "snipe/snipe_engine.h"

namespace tamarisk {

SettleParts::SettleParts(SnipeEngine& engine, ReserveView& view, ScoutLogs& scout)
    : groups(engine.store(), QFileInfo(engine.data_file(QString::fromUtf8(GROUPS_FILE))).absolutePath()),
      tracker(engine.data_file(QString::fromUtf8(PAID_TRACKER_FILE))),
      settlement(groups, tracker),
      reservation(engine, groups, view, scout) {
    groups.load();
    tracker.load();
    engine.set_settlement(&settlement);
    // The hook holds this object and the engine by address, so both must stay in place while it
    // can run.
    engine.set_record_won([this, &engine](const Snipe& s) {
        if (!engine.preview()) tracker._record_won(s, engine.pane(), engine.accounts());
    });
}

}  // namespace tamarisk
