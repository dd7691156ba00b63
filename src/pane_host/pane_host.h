#pragma once
// The main process's side of the browser pane, in three parts that share one PaneState: the
// launcher (launching after clearing up what an earlier run left, adopting the front window,
// navigating, rebuilding, the close), the commands (the command queue, the result-wait rule and
// the standing polls of the pane's reports) and the firing-arm health (watchdog, rehearsal
// ping, pre-fire check, the andon lamp). PaneHost holds them, runs their once-a-second round
// and is what the rest of the program talks to. Everything runs on the event loop; only the
// sweeps run on a worker and hand their result back.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "pane_host/arm_health.h"
#include "pane_host/pane_commander.h"
#include "pane_host/pane_commands.h"
#include "pane_host/pane_launcher.h"
#include "pane_host/pane_state.h"

namespace tamarisk {

class PaneHost : public QObject, public PaneCommander, public PaneControl {
    Q_OBJECT
public:
    // The links are kept, not used, until begin() or the first command: the snipe engine and the
    // host refer to each other, and one of them is built first.
    PaneHost(PaneHostConfig cfg, PaneHostLinks links, QObject* parent = nullptr);
    ~PaneHost() override;

    // Seams (not owned; nullptr restores the built-in one). Set before begin().
    void set_processes(PaneProcFactory* f);
    void set_windows(PaneWindowHost* w);
    void set_timers(Timers* t);
    void set_browser(BrowserOpener* b);
    // The program started as the pane (before the first launch).
    void set_exe(const QString& exe);
    // Runs slow work away from the event loop (default: the program's worker pool).
    void set_worker(std::function<void(std::function<void()>)> w) { st_.worker = std::move(w); }
    // The lamp's 700 ms refresh and the once-a-second round; the polls come from the start-up
    // timers.
    void begin();
    // The once-a-second round: watchdog, rehearsal, recovery check, address poll.
    void _pane_tick();

    PaneLauncher& launcher() { return launcher_; }
    PaneCommands& commands() { return commands_; }
    ArmHealth& health() { return health_; }
    PaneHealthSnapshot snapshot() const;
    const Andon& andon() const { return health_.andon(); }
    std::shared_ptr<PaneProc> process() const { return st_.proc; }
    std::optional<quint64> adopted_window() const { return st_.window; }
    void set_web_mode_for_tests(bool on) { st_.web_mode = on; }

    // PaneControl
    void _sweep_orphans() override { launcher_._sweep_orphan_web_panes(); }
    void start_pane() override { launcher_.start_pane(); }
    void _poll_gone() override { commands_._poll_gone(); }
    void _quick_poll() override { commands_._poll_quick(); }
    bool pane_started() override { return launcher_.started(); }
    void quit_pane_for_close() override { launcher_.quit_pane_for_close(); }

    // PaneCommander
    bool web_mode() override { return st_.web_mode; }
    bool _web_cmd(const QString& cmd) override { return commands_._web_cmd(cmd); }
    bool _result_still_due(const QString& cmd, int retries, double since_s) override {
        return commands_._result_still_due(cmd, retries, since_s);
    }
    bool _firing_arm_alive() override { return health_._firing_arm_alive(); }
    void _prewarm_check(const QString& aid) override { health_._prewarm_check(aid); }
    void _revive_web_pane() override { launcher_._revive_web_pane(); }
    void _restart_web_pane() override { launcher_._restart_web_pane(); }
    void _alert_fire_no_arm(const SnipeBrief& s) override { health_._alert_fire_no_arm(s); }
    void _andon_alert(const QString& msg, const QString& cause = {}) override {
        health_.andon()._andon_alert(msg, cause);
    }
    void _andon_warn(const QString& msg) override { health_.andon()._andon_warn(msg); }
    bool _andon_clear(const QString& cause) override { return health_.andon()._andon_clear(cause); }
    void _andon_dom_ok() override { health_.andon()._andon_dom_ok(); }
    void _andon_dom_fail(const QString& what) override { health_.andon()._andon_dom_fail(what); }
    void _andon_ack() { health_.andon()._andon_ack(); }

private:
    void schedule_pane_tick();
    void schedule_lamp_tick();
    void update_web_mode();

    std::unique_ptr<PaneProcFactory> own_procs_;
    std::unique_ptr<PaneWindowHost> own_windows_;
    std::unique_ptr<Timers> own_timers_;
    std::unique_ptr<BrowserOpener> own_browser_;
    PaneState st_;
    CommandQueue queue_;
    PaneLauncher launcher_;
    ArmHealth health_;
    PaneCommands commands_;
    bool began_ = false;
};

}  // namespace tamarisk
