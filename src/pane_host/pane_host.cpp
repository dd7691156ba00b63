/*
 * Assembles the launcher, command and health parts around one PaneState and drives them with two
 * timer chains, one for the lamp and one for the once-a-second round. Built-in services are
 * installed at construction and can be replaced through the setters. Nothing is scheduled until
 * begin().
 */
#include "pane_host/pane_host.h"

#include <QFileInfo>

#include "core/clock.h"
#include "core/errors.h"
#include "core/workers.h"
#include "pane_host/browser_open.h"

namespace tamarisk {

// Members are built in header order: the services and PaneState come first because the queue,
// launcher, health and commands take references or pointers to them. The queue gets the timers
// directly, since st_.timers is only set in the body.
PaneHost::PaneHost(PaneHostConfig cfg, PaneHostLinks links, QObject* parent)
    : QObject(parent),
      own_procs_(std::make_unique<QtPaneProcFactory>()),
      own_windows_(std::make_unique<NoWindowHost>()),
      own_timers_(std::make_unique<QtTimers>(this)),
      own_browser_(std::make_unique<SystemBrowser>()),
      st_(std::move(cfg), std::move(links)),
      queue_(st_.data, own_timers_.get()),
      launcher_(st_),
      health_(st_, launcher_, queue_),
      commands_(st_, queue_, launcher_, health_) {
    st_.procs = own_procs_.get();
    st_.windows = own_windows_.get();
    st_.timers = own_timers_.get();
    st_.browser = own_browser_.get();
    st_.worker = [](std::function<void()> fn) { run_on_worker(std::move(fn)); };
    update_web_mode();
}

// Members go in reverse order, so the parts are destroyed before the state and the built-in
// services they point to.
PaneHost::~PaneHost() = default;

void PaneHost::update_web_mode() {
    // Without the program there is nothing to launch; in preview no pane is ever started.
    st_.web_mode = !st_.cfg.preview && !st_.cfg.exe.isEmpty() && QFileInfo(st_.cfg.exe).isExecutable();
}

void PaneHost::set_exe(const QString& exe) {
    st_.cfg.exe = exe;
    // Web mode depends on the executable, so it is worked out again whenever the path changes.
    update_web_mode();
}

void PaneHost::set_processes(PaneProcFactory* f) {
    st_.procs = f ? f : own_procs_.get();
}
void PaneHost::set_windows(PaneWindowHost* w) {
    st_.windows = w ? w : own_windows_.get();
}
void PaneHost::set_timers(Timers* t) {
    st_.timers = t ? t : own_timers_.get();
    // The queue holds its own timer pointer, so changing only the shared state would leave it on
    // the old timers.
    queue_.set_timers(st_.timers);
}
void PaneHost::set_browser(BrowserOpener* b) {
    st_.browser = b ? b : own_browser_.get();
}

void PaneHost::begin() {
    // A second call would start a second chain of each tick, doubling the rounds.
    if (began_) return;
    began_ = true;
    schedule_lamp_tick();
    schedule_pane_tick();
}

void PaneHost::schedule_lamp_tick() {
    st_.after(Andon::BLINK_MS, [this] {
        schedule_lamp_tick();
        health_.andon()._andon_tick();
    });
}

void PaneHost::schedule_pane_tick() {
    st_.after(1000, [this] {
        // Tested before rearming, so the round ends for good once the close has begun.
        if (st_.closing) return;
        schedule_pane_tick();
        _pane_tick();
    });
}

void PaneHost::_pane_tick() {
    // Each step has its own catch: if the watchdog throws, the error is recorded under its tag and
    // the recovery check, rehearsal and address poll still run in this round.
    auto step = [](const char* tag, const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            quiet(QString::fromLatin1(tag), error_from_current());
        }
    };
    step("_watchdog_web", [this] { health_._watchdog_web(); });
    step("_arm_recovery_tick", [this] { health_._arm_recovery_tick(); });
    step("_rehearsal_tick", [this] { health_._rehearsal_tick(now_synced_e()); });
    step("_poll_web_url", [this] {
        // While minimised, the stored file time stays untouched, so an address that changed
        // meanwhile is picked up in the first round after the window returns.
        if (!st_.links.view.minimised()) commands_._poll_web_url();
    });
}

// Copies the values out of the parts, so the report does not change when a later round alters the
// state.
PaneHealthSnapshot PaneHost::snapshot() const {
    PaneHealthSnapshot s;
    s.web_mode = st_.web_mode;
    s.window_in_place = st_.window_in_place();
    s.window = st_.window;
    s.launch_time = st_.launch_t;
    s.launches = launcher_.launches();
    s.restarting = launcher_.restarting();
    s.arm = st_.arm;
    s.watchdog_relaunches = health_.watchdog_relaunches();
    s.last_url = st_.url_last;
    s.web_last_url = launcher_.web_last_url();
    s.last_interact = st_.last_interact;
    s.lamp = health_.andon().state();
    return s;
}

}  // namespace tamarisk
