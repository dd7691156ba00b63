#include "snipe/settle_wiring.h"

#include <QFileInfo>

#include "snipe/snipe_engine.h"

namespace tamarisk {

namespace {
SettleParts* g_parts = nullptr;
}

SettleParts::SettleParts(SnipeEngine& engine)
    : groups(engine.store(), QFileInfo(engine.data_file(QString::fromUtf8(GROUPS_FILE))).absolutePath()),
      tracker(engine.data_file(QString::fromUtf8(PAID_TRACKER_FILE))),
      settlement(groups, tracker),
      reservation(engine, groups) {}

SettleParts& install_settlement(SnipeEngine& engine) {
    static SettleParts parts(engine);
    parts.groups.load();
    parts.tracker.load();
    engine.set_settlement(&parts.settlement);
    engine.set_record_won([&engine](const Snipe& s) {
        if (!engine.preview()) parts.tracker._record_won(s, &engine.pane());
    });
    g_parts = &parts;
    return parts;
}

SettleParts* settle_parts() {
    return g_parts;
}

}  // namespace tamarisk
