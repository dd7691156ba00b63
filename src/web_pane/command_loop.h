#pragma once
// The command loop (`_watch`): every 0.3 s it releases a stuck fetch window, starts the quick
// read and the question check when due, takes a new command from webcmd.txt (acknowledging it
// before acting), follows webnav.txt, checks for the site's block page, reports the front
// window's address and watches for un-watched items. No step calls into a window that is not
// ready, so a command is always taken within 0.3 s; a write of webcmd.txt or webnav.txt wakes the
// loop at once, so in practice a burst starts the moment its command is written.
#include <QString>
#include <QStringList>

#include "platform/file_wake.h"
#include "web_pane/pane_core.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/watch_rules.h"

namespace tamarisk::pane {

inline constexpr double LOOP_STEP_S = 0.3;
inline constexpr double WAKE_SETTLE_S = 0.03;
inline constexpr double QUICK_EVERY = 60.0;
inline constexpr double FIRST_Q_S = 20.0;  // the first queued-check round after the start
inline constexpr double GONE_EVERY = 4.0;
inline constexpr double URL_EVERY = 0.5;
inline constexpr double BLOCK_QUIET_S = 60.0;  // after a block page was reported
inline constexpr double TOP_FOR_S = 1.6;       // a followed page is kept at its top this long

// Step 1 on its own: releases a fetch claim older than 300 s and records it. Returns true when
// it released one.
bool release_stuck_fetch(PaneCore& c, double now);

class CommandLoop {
public:
    explicit CommandLoop(PaneCore& c);
    void _watch();

private:
    void take_command(const QString& text, double now);
    void follow_nav(double now);
    void block_check(double now);
    void url_report(double now);
    // The live un-watch detection, every 4 s while the front window is ready.
    void gone_check(double now);
    // Taking a bid or watch-list command marks the pending navigation target as followed, so a
    // late row selection cannot pull the front window away from an item about to be bid on.
    void take_nav_as_followed();
    void quit(const PaneCommand& cmd);
    void hold_deadlines_to(double now);
    void start_thread(const QString& tag, std::function<void()> fn);

    PaneCore& c_;
    FileWake wake_;
    GoneMemory gone_;
    QString last_nav_;
    QString last_cmd_;
    QString last_url_;
    double top_until_ = 0;
    double next_url_ = 0;
    double next_block_ = 0;
    double next_quick_ = 0;
    double next_q_ = 0;
    double next_gone_ = 0;
    bool left_ = false;
};

}  // namespace tamarisk::pane
