#pragma once
// What the three parts of the pane host share: the configuration and the contacts, the pane
// process and its window, and the evidence that the pane can bid. The launch, the command
// polls and the firing-arm health each keep the rest of their state to themselves.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "accounts/accounts.h"
#include "pane_host/host_seams.h"
#include "pane_host/pane_proc.h"

namespace tamarisk {

constexpr double WEB_GRACE_SEC = 20.0;        // no verdict on a pane younger than this
constexpr double ARM_STILLBIRTH_SEC = 150.0;  // no page reported this long after launch: stillborn
constexpr int ATTACH_MAX_TRIES = 50;
constexpr double WD_WINDOW_SEC = 600.0;  // the watchdog's relaunch budget: 3 in any 600 s
constexpr int WD_MAX_RELAUNCH = 3;
constexpr int CLOSE_WAIT_MS = 2500;       // the close waits this long for the pane's own quit
constexpr int HUNG_KILL_GRACE_MS = 2000;  // a hung pane is asked to end this long before it is killed

struct PaneHostConfig {
    bool preview = false;
    QString exe;       // the program started with --web-pane ("" = none known: no pane)
    QString data_dir;  // "" = data_dir()
};

// What the pane host works with in the rest of the program (not owned; they outlive the host).
struct PaneHostLinks {
    PaneView& view;
    PaneSnipes& snipes;
    PaneWatchRows& watch;
    Accounts& accounts;
    // The configuration's extra bid-button labels, passed to each new pane.
    std::function<QStringList()> bid_words;
};

// The evidence that the current pane can bid.
struct ArmEvidence {
    bool reported = false;    // a page of the site was seen since the launch (or a rehearsal passed)
    double ok_at = 0;         // the last rehearsal the page answered
    double ipc_ok_at = 0;     // the last rehearsal the command path answered
    double fail_at = 0;       // the last failed rehearsal
    bool rebuilding = false;  // the watchdog relaunched the pane and waits for its first page
};

struct PaneState {
    PaneState(PaneHostConfig cfg, PaneHostLinks links);

    PaneHostConfig cfg;
    QString data;
    PaneHostLinks links;
    PaneProcFactory* procs = nullptr;
    PaneWindowHost* windows = nullptr;
    Timers* timers = nullptr;
    BrowserOpener* browser = nullptr;
    // Runs slow work away from the event loop.
    std::function<void(std::function<void()>)> worker;

    bool web_mode = false;  // the embedded browser is in use
    bool closing = false;   // the orderly close has begun: nothing is started any more
    std::shared_ptr<PaneProc> proc;
    std::optional<quint64> window;  // the adopted front window
    bool shown_unembedded = false;  // without embedding: the front window is shown
    double launch_t = 0;            // when the current pane was launched (computer epoch seconds)
    int launch_gen = 0;             // a launch's embedding steps end when another begins
    double last_interact = 0;       // the user's last touch of the table
    // The front window's address as the pane last reported it.
    double url_mt = 0;
    QString url_last;
    ArmEvidence arm;

    QString file(const char* name) const;
    double now() const;
    void after(int ms, std::function<void()> fn);
    void log_line(const QString& msg);
    // The front window is in place: adopted, or (without embedding) shown.
    bool window_in_place() const;
    void forget_window();
};

}  // namespace tamarisk
