#pragma once
// The hang watch: a thread inside the main process that notices that the event loop has not
// run the scheduler tick for 90 s, writes the stacks of all threads to hang.log and, while a
// live snipe waits, relaunches the program (at most three times an hour). It reads only the
// tick's atomic heartbeat and an atomic live-snipe count; it never touches Qt objects.
#include <QString>
#include <functional>

namespace tamarisk {

struct HangConfig {
    double period_s = 15.0;     // one pass
    double sleep_gap_s = 60.0;  // a longer gap between passes = the computer slept
    double threshold_s = 90.0;  // without a tick
    int ceiling = 3;            // relaunches in any `ceiling_window_s`
    double ceiling_window_s = 3600.0;
};

extern const char* const HANG_RELAUNCH;  // "relaunch"
extern const char* const HANG_DUMP;      // "dump"

// "relaunch", "dump" or "" (nothing to do). Pure.
QString hang_decision(double gap_sec, int live_count, int relaunches_last_hour, const HangConfig& cfg = {});

// hang.json: the hang watch's relaunches of the last hour. Missing or unreadable counts as none.
int _hang_recent_count(double now_wall, double window_s = 3600.0);
// Adds now_wall, drops entries older than the window, saves; failures ignored.
void _hang_note_relaunch(double now_wall, double window_s = 3600.0);

// "===== [{iso}] 本体が{g}秒固まっています（予約{n}件・判断={decision}）=====".
QString hang_record_header(const QString& iso, double gap_sec, int live_count, const QString& decision);
// Appends an empty line, the header and the stacks of every other thread to hang.log, then
// keeps only its newest HANG_LOG_MAX_BYTES. False when hang.log could not be opened.
bool append_hang_record(const QString& header);
constexpr qint64 HANG_LOG_MAX_BYTES = 1024 * 1024;
// Cuts the file to its newest `max_bytes`, starting at a record boundary where one exists.
bool cap_log_file(const QString& path, qint64 max_bytes);

// One pass of the watch as a decision, so it can be driven with an injected clock.
class HangWatch {
public:
    struct Sources {
        std::function<double()> heartbeat;            // monotonic time of the latest tick, 0 = none yet
        std::function<void(double)> reset_heartbeat;  // after a sleep gap
        std::function<int()> live_count;              // safe from any thread
        std::function<int()> recent_relaunches;
    };
    enum class Kind { Idle, Slept, Record, Relaunch };
    struct Pass {
        Kind kind = Kind::Idle;
        double gap = 0.0;
        int live = 0;
        QString decision;
    };

    HangWatch(HangConfig cfg, Sources src);
    // The loop starts at `now` (monotonic seconds).
    void start(double now);
    Pass step(double now);
    const HangConfig& config() const { return cfg_; }

private:
    HangConfig cfg_;
    Sources src_;
    double last_loop_ = 0.0;
};

// Runs `watch` on its own thread every period: records each detection in hang.log and calls
// `relaunch` (which does not return) on a "relaunch" decision. Failures of a pass go to
// quiet("_hang_watch") and the loop goes on.
void run_hang_watch_thread(HangWatch watch, std::function<void()> relaunch);

}  // namespace tamarisk
