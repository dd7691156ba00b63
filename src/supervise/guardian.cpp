/*
 * Waits in slices on the main process, kills it if its heartbeat stands still while live snipes
 * exist, then decides whether to relaunch it. _guardian drives the flow: the wait yields a cause
 * text, after which the clean-exit flag, the live snipe count and the restart history in
 * guard.json can each stop the relaunch. What it knows of the main process's state comes from
 * files in the data directory. Ages within one run use the monotonic clock, while the history uses
 * wall time so that later guardian processes can compare it.
 */
#include "supervise/guardian.h"

#include <signal.h>

#include <QFile>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/clock.h"
#include "core/errors.h"
#include "core/heartbeat.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "platform/process_watch.h"
#include "snipe/snipe_store.h"

namespace tamarisk {

const char* const GUARD_CAUSE_ABNORMAL = "異常終了";

namespace {

void sleep_s(double s) {
    if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

double mono() {
    return time_source().mono();
}

// Negative waits become 0; 15.0 s gives 15000 ms.
int wait_ms(double s) {
    return int(std::lround(std::max(0.0, s) * 1000.0));
}

// Waits for the main process to end, or ends it when its tick has stopped; returns the cause.
QString wait_for_end(const ProcessHandle& main, const GuardConfig& cfg) {
    HeartbeatAge age(cfg.sleep_overrun_s);
    // Starts the count when the guardian starts watching, so a heartbeat that was already old is
    // still given the full stale_age_s.
    age.observe(read_heartbeat_file(), mono());
    for (;;) {
        double start = mono();
        if (main.wait_exit(wait_ms(cfg.wait_slice_s))) return QString::fromUtf8(GUARD_CAUSE_ABNORMAL);
        double now = mono();
        // The last argument is how far the slice overran: a 15 s wait that took 80 s overran by
        // 65, above the default 60, so the count restarts.
        auto unchanged = age.observe(read_heartbeat_file(), now, (now - start) - cfg.wait_slice_s);
        // A heartbeat that cannot be read is no proof of a freeze, so the wait simply goes on.
        if (!unchanged || *unchanged <= cfg.stale_age_s) continue;
        auto live = guard_live_snipes();
        // An unreadable snipe file holds back the kill, while _guardian relaunches in the same
        // case: there the process has already ended.
        if (!live || *live <= 0) continue;
        // SIGKILL, not SIGTERM: SIGTERM is the orderly close, whose clean_exit.flag would keep
        // the program down; and a frozen event loop would not run it anyway.
        main.signal(SIGKILL);
        sleep_s(cfg.kill_settle_s);
        return guard_cause_frozen(int(*unchanged));
    }
}

bool clean_exit_flag() {
    return QFile::exists(data_path("clean_exit.flag"));
}

}  // namespace

std::optional<double> HeartbeatAge::observe(std::optional<double> value, double now, double overran_by) {
    // A missing value touches neither last_ nor since_ once started, so a failed read does not
    // restart the count. Value 7 at 0 s, nothing at 15 s and 7 again at 30 s gives 30.
    if (!started_ || overran_by > sleep_overrun_s_ || (value && value != last_)) since_ = now;
    started_ = true;
    if (value) last_ = value;
    if (!value) return std::nullopt;
    return now - since_;
}

std::optional<int> guard_live_snipes() {
    const QString path = data_path(QString::fromUtf8(SNIPES_FILE));
    if (!QFile::exists(path) && !QFile::exists(path + ".bak")) return 0;
    return count_live_in_file(path);
}

std::vector<double> recent_times(const Json& list, double now, double window) {
    std::vector<double> out;
    if (!list.is_array()) return out;
    for (const Json& v : list) {
        if (!v.is_number()) continue;
        double t = v.get<double>();
        // Bounded on both sides: with now = 10000 and a window of 3600, times above 6400 and below
        // 13600 count. Without the upper bound, an entry far in the future would count against the
        // ceiling until the clock caught up.
        if (std::isfinite(t) && now - t < window && t - now < window) out.push_back(t);
    }
    return out;
}

QString guard_cause_frozen(int stopped_s) {
    return QStringLiteral("固まって発動エンジンが%1秒停止").arg(stopped_s);
}

QString guard_record_line(const QString& cause, int nth_this_hour) {
    return QStringLiteral("本体が%1so自動で立ち上げ直します（%2回目/1時間）").arg(cause).arg(nth_this_hour);
}

GuardEnd _guardian(pid_t pid, const GuardConfig& cfg) {
    try {
        QString cause;
        {
            ProcessHandle main = ProcessHandle::open_ours(pid);
            if (!main.valid()) return GuardEnd::NotOurs;
            cause = wait_for_end(main, cfg);
        }

        // Looked for on both sides of the settling wait, so a flag written late, or removed during
        // the wait, still counts as an orderly close.
        bool flag_before = clean_exit_flag();
        sleep_s(cfg.exit_settle_s);
        if (flag_before || clean_exit_flag()) return GuardEnd::CleanExit;

        auto live = guard_live_snipes();
        if (!live)
            quiet("_guardian:snipes", note("snipes.json unreadable; relaunching to be safe"));
        else if (*live <= 0)
            return GuardEnd::NoLiveSnipe;

        const QString guard_path = data_path("guard.json");
        Json prev = _load_json(guard_path, Json::object());
        double now = time_source().wall();
        std::vector<double> restarts = recent_times(
            prev.is_object() ? prev.value("restarts", Json()) : Json(), now, cfg.ceiling_window_s);
        // Tested before this restart is added: with a ceiling of 5, four recent entries allow a
        // fifth and five stop it.
        if (int(restarts.size()) >= cfg.ceiling) return GuardEnd::Ceiling;
        // Recorded before the start is tried, so a relaunch that fails uses up the ceiling too.
        restarts.push_back(now);
        Json doc = Json::object();
        doc["restarts"] = restarts;
        doc["last"] = to_json(now_synced_iso());
        _save_json(guard_path, doc);  // an unwritable history only weakens the ceiling

        QString block = "\n===== [" + now_synced_iso() + "] guardian =====\n" +
                        guard_record_line(cause, int(restarts.size())) + "\n";
        append_file(data_path("errors.log"), block.toUtf8());

        QString program = cfg.program.isEmpty() ? own_executable() : cfg.program;
        if (!start_detached(prepare_detached_start(program, cfg.program_args))) {
            quiet("_guardian:relaunch", error_from_errno(errno, program));
            return GuardEnd::RelaunchFailed;
        }
        return GuardEnd::Relaunched;
    } catch (...) {
        quiet("_guardian", error_from_current());
        return GuardEnd::Failed;
    }
}

}  // namespace tamarisk
