#pragma once
// The main process's side of the browser pane: launching it (after clearing up what an earlier
// run left), adopting its front window into the right-hand pane, navigating it, the command
// queue and the standing polls of its reports, and the supervision that keeps it able to bid
// (watchdog, rehearsal ping, pre-fire check, rebuilds, the andon lamp). Everything runs on the
// event loop; only the sweeps run on a worker and hand their result back.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/forward.h"
#include "pane_host/andon.h"
#include "pane_host/command_queue.h"
#include "pane_host/host_seams.h"
#include "pane_host/pane_proc.h"

namespace tamarisk {

constexpr double WEB_GRACE_SEC = 20.0;        // no verdict on a pane younger than this
constexpr double ARM_STILLBIRTH_SEC = 150.0;  // no page reported this long after launch: stillborn
constexpr int ATTACH_MAX_TRIES = 50;
constexpr double WD_WINDOW_SEC = 600.0;  // the watchdog's relaunch budget: 3 in any 600 s
constexpr int WD_MAX_RELAUNCH = 3;
constexpr int CLOSE_WAIT_MS = 2500;  // the close waits this long for the pane's own quit

struct PaneHostConfig {
    bool preview = false;
    QString exe;       // the program started with --web-pane ("" = none known: no pane)
    QString data_dir;  // "" = data_dir()
};

class PaneHost : public QObject, public PanePort {
    Q_OBJECT
public:
    explicit PaneHost(PaneHostConfig cfg, QObject* parent = nullptr);
    ~PaneHost() override;

    // Seams (not owned; nullptr restores the built-in one). Set before begin().
    void set_processes(PaneProcFactory* f);
    void set_windows(PaneWindowHost* w);
    void set_timers(Timers* t);
    void set_browser(BrowserOpener* b);
    void set_view(PaneView* v);
    // The program started as the pane (before the first launch).
    void set_exe(const QString& exe);
    // Runs slow work away from the event loop (default: the program's worker pool).
    void set_worker(std::function<void(std::function<void()>)> w) { worker_ = std::move(w); }
    // The lamp's 700 ms refresh and the once-a-second round; the polls come from the start-up
    // timers through the port.
    void begin();

    // PanePort
    void _sweep_orphans() override { _sweep_orphan_web_panes(); }
    void start_pane() override;
    void _poll_gone() override;
    void _quick_poll() override { _poll_quick(); }
    // A pane was started or is about to be (its clear-up runs): the close must stop it.
    bool pane_started() override { return started_once_ || sweeping_; }
    void quit_pane_for_close() override;
    bool web_mode() override { return web_mode_; }
    bool _web_cmd(const QString& cmd) override { return queue_._web_cmd(cmd); }
    bool _web_cmd_acknowledged(const QString& cmd) override { return queue_.acknowledged(cmd); }
    bool _result_still_due(const QString& cmd, int retries, double since_s) override;
    bool _fire_near() override;
    bool _safe_to_restart_web() override;
    void _navigate_web(const QString& url) override;
    void _on_select(const QString& aid) override;
    void note_user_interaction() override;
    void _reload_web() override;
    void _scroll_web(int amount) override;
    bool _firing_arm_alive() override;
    void _prewarm_check(const QString& aid) override;
    void _revive_web_pane() override;
    void _restart_web_pane() override;
    void _alert_fire_no_arm(const SnipeBrief& s) override;
    void _andon_alert(const QString& msg, const QString& cause = {}) override {
        andon_._andon_alert(msg, cause);
    }
    void _andon_warn(const QString& msg) override { andon_._andon_warn(msg); }
    bool _andon_clear(const QString& cause) override { return andon_._andon_clear(cause); }
    void _andon_dom_ok() override { andon_._andon_dom_ok(); }
    void _andon_dom_fail(const QString& what) override { andon_._andon_dom_fail(what); }

    // Launch and embedding.
    void _sweep_then_start_web();
    void _start_web_pane();
    bool _child_shown();
    void _try_attach_web();
    void _attach_gave_up(const QString& why);
    void _resize_web();
    void _do_pending_nav();
    void _sweep_orphan_web_panes();

    // Polls.
    void _poll_quick();
    void _poll_web_url();

    // Firing-arm health.
    bool _web_window_alive();
    bool _arm_url_seen();
    bool _arm_screen_dead();
    void _rehearsal_tick(double now_e);
    bool _rehearse_arm(const QString& why);
    void _poll_ping(const QString& token, const QString& why, int tries);
    void _prewarm_verify(const QString& aid, const QString& token, int stage);
    void _watchdog_web();
    void _arm_recovery_tick();
    void _andon_ack() { andon_._andon_ack(); }
    void _andon_tick() { andon_._andon_tick(); }
    // The once-a-second round: watchdog, rehearsal, recovery check, address poll.
    void _pane_tick();

    // State, for the main window, the health report and tests.
    const Andon& andon() const { return andon_; }
    std::shared_ptr<PaneProc> process() const { return web_proc; }
    std::optional<quint64> adopted_window() const { return web_hwnd; }
    // The front window is in place: adopted, or (without embedding) shown.
    bool window_in_place() const;
    double launch_time() const { return _web_launch_t; }
    double arm_ok_at() const { return _arm_ok_at; }
    double arm_ipc_ok_at() const { return _arm_ipc_ok_at; }
    double arm_fail_at() const { return _arm_fail_at; }
    bool arm_reported() const { return _arm_reported; }
    bool arm_rebuilding() const { return _arm_rebuilding; }
    bool restarting() const { return _web_restarting; }
    int launches() const { return launches_; }
    QString last_url() const { return _url_last; }
    QString web_last_url() const { return _web_last_url; }
    double last_interact() const { return _last_interact; }
    const QList<double>& watchdog_relaunches() const { return _wd_relaunch; }
    void set_web_mode_for_tests(bool on) { web_mode_ = on; }
    void set_last_rehearse_for_tests(double t) { _last_rehearse = t; }

private:
    QString file(const char* name) const;
    double now() const;
    void log_line(const QString& msg);
    void forget_window();
    void after(int ms, std::function<void()> fn);
    void after_gen(int ms, void (PaneHost::*fn)());
    std::optional<SnipeBrief> brief_of(const QString& aid);
    void schedule_pane_tick();
    void schedule_lamp_tick();
    void _await_dead_then_start(std::shared_ptr<PaneProc> old, int tries);
    void on_adopted(quint64 wid);
    void note_unembedded_once();

    PaneHostConfig cfg_;
    QString data_;

    std::unique_ptr<PaneProcFactory> own_procs_;
    std::unique_ptr<PaneWindowHost> own_windows_;
    std::unique_ptr<Timers> own_timers_;
    std::unique_ptr<BrowserOpener> own_browser_;
    std::unique_ptr<PaneView> own_view_;
    PaneProcFactory* procs_;
    PaneWindowHost* windows_;
    Timers* timers_;
    BrowserOpener* browser_;
    PaneView* view_;
    std::function<void(std::function<void()>)> worker_;

    CommandQueue queue_;
    Andon andon_;

    // Launch and embedding.
    bool web_mode_ = false;
    std::shared_ptr<PaneProc> web_proc;
    std::optional<quint64> web_hwnd;
    double _web_launch_t = 0;
    int _attach_tries = 0;
    bool _web_settled = false;
    bool _attaching = false;
    bool _shown_unembedded = false;
    QString _web_last_url;
    QString _pending_nav_aid;
    int nav_seq_ = 0;
    int launch_gen_ = 0;
    int launches_ = 0;
    bool started_once_ = false;
    bool sweeping_ = false;
    bool closing_ = false;
    bool began_ = false;
    bool unembedded_noted_ = false;

    // Polls.
    double _quick_mt = 0;
    double _gone_mt = 0;
    double _weburl_mt = 0;
    int _quick_bad = 0;
    double _web_restart_cool = 0;
    QString _url_last;
    double _last_interact = 0;

    // Firing-arm health.
    bool _arm_reported = false;
    double _arm_ok_at = 0;
    double _arm_ipc_ok_at = 0;
    double _arm_fail_at = 0;
    bool _arm_rebuilding = false;
    double _last_rehearse = 0;
    bool _web_restarting = false;
    int _wd_count = 0;
    QList<double> _wd_relaunch;
    bool _wd_exhausted_noted = false;
    bool _netfx_stopped = false;
};

}  // namespace tamarisk
