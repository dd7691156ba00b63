#pragma once
// Supervision as the main window starts it: the guardian process, its liveness check and the
// hang watch. Event-loop side only, except for what the hang watch's thread reads: atomics and
// a descriptor of the guardian.
#include <QObject>
#include <atomic>
#include <functional>
#include <optional>

#include "platform/process_watch.h"
#include "supervise/hang_watch.h"

class QProcess;

namespace tamarisk {

// What the start-up asks of supervision.
class Supervision {
public:
    virtual ~Supervision() = default;
    virtual void start_guardian() = 0;
    virtual void _guard_tick() = 0;
    virtual void start_hang_watch() = 0;
};

// The keep-awake guard and the health loop.
class HealthWatch {
public:
    virtual ~HealthWatch() = default;
    virtual void _keep_awake_tick() = 0;
    virtual void release_keep_awake() = 0;
    virtual void _health_loop() = 0;
};

// The keep-awake guard as the health watch drives it and reports on it.
class KeepAwakeControl {
public:
    virtual ~KeepAwakeControl() = default;
    virtual void _keep_awake_tick() = 0;
    virtual void release_keep_awake() = 0;
    // Why the computer cannot be held awake (no systemd-logind reachable), one line; empty
    // when it can.
    virtual QString keep_awake_trouble() = 0;
};

class Supervisor : public QObject, public Supervision {
    Q_OBJECT
public:
    struct Options {
        QString program;                   // the guardian's and the relaunch's executable; empty = ours
        double respawn_spacing_s = 600.0;  // at most one guardian respawn per this
        int liveness_period_ms = 60000;
        HangConfig hang;
        std::function<int()> live_count;  // readable from any thread; empty = count snipes.json
        // The relaunch after a hang; empty = the real one (guardian and pane stopped, relaunch,
        // exit code 9).
        std::function<void()> hang_relaunch;
    };

    Supervisor();
    explicit Supervisor(Options opt, QObject* parent = nullptr);
    ~Supervisor() override;

    // `_start_guardian`: removes an old clean_exit.flag and starts `--guard <our pid>` in a
    // session of its own (a Ctrl+C or hang-up of our group must not reach it), without a death
    // signal from us and without standard streams.
    void start_guardian() override;
    // The periodic liveness check: `_guard_liveness_tick` now, and again every minute.
    void _guard_tick() override;
    // The check alone: restarts a vanished guardian at most once per spacing.
    void _guard_liveness_tick();
    // `_start_hang_watch`: once per process.
    void start_hang_watch() override;

    // The guardian process id, 0 when none runs.
    qint64 guardian_pid() const;

    // The real relaunch after a hang: hang.json, the guardian killed (so it does not relaunch
    // as well), the browser pane told to end (its profile must be free), the delayed relaunch,
    // then the end of this process with code 9 and no clean-up. Does not return.
    [[noreturn]] void hang_relaunch_now();

    static constexpr int HANG_EXIT_CODE = 9;

private:
    QString program() const;

    Options opt_;
    QProcess* guard_proc_ = nullptr;
    std::optional<double> guard_respawn_at_;  // monotonic seconds of the latest respawn
    std::atomic<int> guard_pidfd_{-1};
    bool hang_started_ = false;
    bool ticking_ = false;
    DetachedStart relaunch_;
};

extern const char* const
    GUARD_RESPAWN_LOG;  // "🛡
                        // 見張り役が居なかったので起こし直しました（本体が固まった時の保険）"

}  // namespace tamarisk
