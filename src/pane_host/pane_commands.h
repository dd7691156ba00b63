#pragma once
// Commanding the pane and reading its reports: the command file and the result-wait rule, the
// standing polls of its unsolicited reports (quick read, items gone from the watch list, the
// front window's address), and the two judgements they use: is a snipe about to fire, and may
// the pane be rebuilt now without endangering one.
#include <QString>

#include "pane_host/command_queue.h"
#include "pane_host/pane_state.h"

namespace tamarisk {

class ArmHealth;
class PaneLauncher;

class PaneCommands {
public:
    PaneCommands(PaneState& st, CommandQueue& queue, PaneLauncher& launcher, ArmHealth& health);

    CommandQueue& queue() { return queue_; }
    bool _web_cmd(const QString& cmd) { return queue_._web_cmd(cmd); }
    // The pane took this command (it appeared in webcmd_ack.txt).
    bool _web_cmd_acknowledged(const QString& cmd) { return queue_.acknowledged(cmd); }
    bool _result_still_due(const QString& cmd, int retries, double since_s);

    // The polls (each reschedules itself until the close).
    void _poll_quick();
    void _poll_gone();
    void _poll_web_url();

    bool _fire_near();
    bool _safe_to_restart_web();

    // The main window's commands.
    void note_user_interaction();
    void _reload_web();
    void _scroll_web(int amount);

private:
    PaneState& st_;
    CommandQueue& queue_;
    PaneLauncher& launcher_;
    ArmHealth& health_;
    double quick_mt_ = 0;
    double gone_mt_ = 0;
    int quick_bad_ = 0;
    double restart_cool_ = 0;
};

}  // namespace tamarisk
