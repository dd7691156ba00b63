#pragma once
// The browser pane as the rest of the main process uses it. PaneCommander is what the snipe
// engine, settlement and the paid tracker need: the command file, the firing arm's health and
// the andon lamp. PaneControl is what the start-up and the orderly close need. PaneHost
// implements both; tests replace them with the fakes of the test kit.
#include <QString>

#include "pane_host/host_seams.h"

namespace tamarisk {

class PaneCommander {
public:
    virtual ~PaneCommander() = default;

    // The embedded browser is in use (off in preview, after a failed launch, or without a pane).
    virtual bool web_mode() = 0;
    // Sends one command (webcmd.txt grammar). An untaken sting:/bid:/endcheck: is not
    // overwritten at once: a later write waits behind it. False when the write failed.
    virtual bool _web_cmd(const QString& cmd) = 0;
    // A sting:/bid:/endcheck: result is still worth waiting for after `retries` empty reads,
    // `since_s` seconds after `cmd` was handed over (keep_polling_result's rule).
    virtual bool _result_still_due(const QString& cmd, int retries, double since_s) = 0;

    // Firing-arm health.
    virtual bool _firing_arm_alive() = 0;
    virtual void _prewarm_check(const QString& aid) = 0;
    virtual void _revive_web_pane() = 0;
    virtual void _restart_web_pane() = 0;
    virtual void _alert_fire_no_arm(const SnipeBrief& s) = 0;

    // The andon lamp. An alert raised with a cause is cleared only by _andon_clear(that cause).
    virtual void _andon_alert(const QString& msg, const QString& cause = {}) = 0;
    virtual void _andon_warn(const QString& msg) = 0;
    virtual bool _andon_clear(const QString& cause) = 0;
    virtual void _andon_dom_ok() = 0;
    virtual void _andon_dom_fail(const QString& what) = 0;
};

class PaneControl {
public:
    virtual ~PaneControl() = default;
    virtual void _sweep_orphans() = 0;
    virtual void start_pane() = 0;
    // The standing polls of the pane's reports (each reschedules itself).
    virtual void _poll_gone() = 0;
    virtual void _quick_poll() = 0;
    // A pane was started or is about to be: the close must stop it.
    virtual bool pane_started() = 0;
    // Close step: write quit:, wait up to 2.5 s, terminate, empty webcmd.txt.
    virtual void quit_pane_for_close() = 0;
};

}  // namespace tamarisk
