#pragma once
// The guardian: a small window-less process (`tamarisk --guard <pid>`) that waits on the main
// process, relaunches it after an abnormal end, and kills and relaunches it when its heartbeat
// file stops changing, as long as a live snipe would otherwise be lost. An orderly close
// (clean_exit.flag) is never undone, and at most five relaunches happen in any hour.
#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"

namespace tamarisk {

struct GuardConfig {
    double wait_slice_s = 15.0;     // one wait on the main process
    double stale_age_s = 120.0;     // heartbeat unchanged this long (our own clock) = the tick stopped
    double kill_settle_s = 2.0;     // after killing it
    double exit_settle_s = 3.0;     // after it ended, before looking for the clean-exit flag again
    double sleep_overrun_s = 60.0;  // a wait slice this much longer than asked = the computer slept
    int ceiling = 5;                // relaunches in any `ceiling_window_s`
    double ceiling_window_s = 3600.0;
    QString program;           // what is relaunched; empty = our own executable
    QStringList program_args;  // none = the main window
};

enum class GuardEnd {
    NotOurs = 1,  // the pid is gone or runs another program: nothing was touched
    CleanExit,    // the user closed the program
    NoLiveSnipe,  // nothing to protect
    Ceiling,      // relaunched too often this hour
    Relaunched,
    RelaunchFailed,
    Failed,  // an internal failure (reported quietly)
};

// `_guardian`: runs until the main process `pid` has ended and the relaunch is decided.
GuardEnd _guardian(pid_t pid, const GuardConfig& cfg = {});

// How long the heartbeat value has stayed the same, by the guardian's own monotonic clock. The
// computer's clock is not trusted for this: a forward change of it, or a suspend, would make a
// healthy program's heartbeat look old. A wait slice that overran (the computer slept) starts
// the count again, as the hang watch does.
class HeartbeatAge {
public:
    explicit HeartbeatAge(double sleep_overrun_s) : sleep_overrun_s_(sleep_overrun_s) {}
    // One reading at `now` (monotonic seconds), after a wait slice that overran by `overran_by`.
    // Seconds unchanged, or nullopt when there is no readable value to judge.
    std::optional<double> observe(std::optional<double> value, double now, double overran_by = 0.0);

private:
    double sleep_overrun_s_;
    bool started_ = false;
    std::optional<double> last_;
    double since_ = 0.0;
};

// Live snipes in snipes.json as another process sees it: 0 when there is no snipes.json (nor a
// .bak) at all, nullopt when one exists but cannot be read.
std::optional<int> guard_live_snipes();

// The entries of a `restarts` / `relaunches` list that count for the ceiling at `now`:
// numbers less than `window` seconds old (a few seconds ahead is a clock set back; kept).
std::vector<double> recent_times(const Json& list, double now, double window);

// The errors.log body line: cause "異常終了", or the frozen cause with `stopped_s` seconds.
QString guard_cause_frozen(int stopped_s);
QString guard_record_line(const QString& cause, int nth_this_hour);

extern const char* const GUARD_CAUSE_ABNORMAL;  // "異常終了"

}  // namespace tamarisk
