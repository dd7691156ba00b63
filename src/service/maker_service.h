#pragma once
// The maker's service as the rest of the program uses it: demand and result records, the
// funnel, the periodic configuration, remote-control and report ticks, and the configuration's
// extra bid-button labels.
#include <QStringList>

#include "core/standin.h"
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

// Until the service is built nothing is sent; a result counts as not reported, so the record
// keeps no mark that would stop the real service from reporting it later.
class ServiceStandin : public MakerService, public Standin {
public:
    ServiceStandin() : Standin(QStringLiteral("メーカーのサービス（設定・お知らせ・遠隔操作）")) {}

    void _send_result(QString*, const QString&, int64_t, int64_t, const QString&) override { unavailable(); }
    void _send_demand(const QString&, int64_t, const QString&, const Json&) override { unavailable(); }
    void _funnel_mark(int) override { unavailable(); }
    void _config_tick() override { unavailable(); }
    void _init_demand_default() override { unavailable(); }
    void _feedback_nudge() override { unavailable(); }
    void _err_report_tick() override { unavailable(); }
    void _remote_tick() override { unavailable(); }
    void _install_date() override { unavailable(); }
    QStringList bid_words() override { return {}; }
};

}  // namespace tamarisk
