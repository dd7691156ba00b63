#pragma once
// The maker's service as the rest of the program uses it: demand and result records, the
// funnel, the periodic configuration, remote-control and report ticks, and the configuration's
// extra bid-button labels.
#include <QStringList>

#include "snipe/engine_seams.h"

namespace tamarisk {

// The user's two switches for what may be sent about the use of the program.
enum class Consent { Demand, Errors };

class MakerService : public SnipeReports {
public:
    // The start-up timers (each operation reschedules itself where it repeats).
    virtual void _config_tick() = 0;
    virtual void _init_demand_default() = 0;
    virtual void _feedback_nudge() = 0;
    virtual void _err_report_tick() = 0;
    virtual void _remote_tick() = 0;
    virtual void _install_date() = 0;
    // The configuration's extra bid-button labels, passed to each new browser pane.
    virtual QStringList bid_words() = 0;

    // The switches as the self-check window shows them; changing one is saved at once.
    virtual bool consent(Consent) { return false; }
    virtual void set_consent(Consent, bool) {}
    // The maker's pages in the user's browser.
    virtual void _open_feedback() {}
    virtual void open_terms() {}
};

}  // namespace tamarisk
