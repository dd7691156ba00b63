/*
 * Detects a stalled tick from inside the process, logs it and asks for a relaunch when live snipes
 * are at stake. The thread loop calls step once a period; step measures the age of the heartbeat
 * and lets hang_decision choose, then the loop appends to hang.log and invokes the relaunch
 * callback. start must come before the first step, or the first gap would be measured from 0 and
 * could be taken for a sleep. The hang.json helpers keep the relaunch history, but the loop
 * reaches such a count only through its Sources callbacks.
 */
#include "supervise/hang_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "platform/crash_trace.h"
#include "supervise/guardian.h"

namespace tamarisk {

const char* const HANG_RELAUNCH = "relaunch";
const char* const HANG_DUMP = "dump";

QString hang_decision(double gap_sec, int live_count, int relaunches_last_hour, const HangConfig& cfg) {
    // The negated comparison also sends a NaN gap here. A gap equal to the threshold is already a
    // hang, matching the test in step.
    if (!(gap_sec >= cfg.threshold_s)) return {};
    // A hang with nothing to protect never pulls the window away from the user.
    if (live_count <= 0) return QString::fromLatin1(HANG_DUMP);
    // With the default ceiling of 3, two recent relaunches allow a third; at three the hang is
    // only recorded.
    if (relaunches_last_hour >= cfg.ceiling) return QString::fromLatin1(HANG_DUMP);
    return QString::fromLatin1(HANG_RELAUNCH);
}

int _hang_recent_count(double now_wall, double window_s) {
    Json doc = _load_json(data_path("hang.json"), Json::object());
    if (!doc.is_object()) return 0;
    return int(recent_times(doc.value("relaunches", Json()), now_wall, window_s).size());
}

void _hang_note_relaunch(double now_wall, double window_s) {
    try {
        const QString path = data_path("hang.json");
        Json doc = _load_json(path, Json::object());
        // Filtering on each save keeps the list to one window's worth, and a document that is not
        // an object is replaced by a fresh one.
        std::vector<double> kept =
            recent_times(doc.is_object() ? doc.value("relaunches", Json()) : Json(), now_wall, window_s);
        kept.push_back(now_wall);
        Json out = Json::object();
        out["relaunches"] = kept;
        out["last"] = to_json(now_synced_iso());
        _save_json(path, out);
    } catch (...) {
    }
}

QString hang_record_header(const QString& iso, double gap_sec, int live_count, const QString& decision) {
    return QStringLiteral("===== [%1] 本体が%2秒固まっています（予約%3件・判断=%4）=====")
        .arg(iso)
        .arg(qint64(gap_sec))
        .arg(live_count)
        .arg(decision.isEmpty() ? QStringLiteral("記録のみ") : decision);
}

bool append_hang_record(const QString& header) {
    const QString path = data_path("hang.log");
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    QByteArray head = "\n" + header.toUtf8() + "\n";
    // A short write makes the result false, but the stacks are still dumped, as they are the
    // useful part.
    bool ok = ::write(fd, head.constData(), size_t(head.size())) == head.size();
    CrashTrace::dump_all_threads(fd);
    ::close(fd);
    // While a hang without live snipes lasts a record is added every pass; the file must not
    // grow without end.
    cap_log_file(path, HANG_LOG_MAX_BYTES);
    return ok;
}

bool cap_log_file(const QString& path, qint64 max_bytes) {
    QFile f(path);
    // A missing file has size 0 and passes here.
    if (f.size() <= max_bytes) return true;
    auto bytes = read_file(path);
    if (!bytes) return false;
    if (bytes->size() <= max_bytes) return true;
    QByteArray tail = bytes->right(max_bytes);
    // The cut can fall inside a record or a UTF-8 character, so the tail moves on to the next
    // record header, or failing that the next line break. With neither, the file is emptied.
    qsizetype at = tail.indexOf("\n===== [");
    if (at < 0) at = tail.indexOf('\n');
    tail = at < 0 ? QByteArray() : tail.mid(at);
    return write_file_atomic(path, tail);
}

HangWatch::HangWatch(HangConfig cfg, Sources src) : cfg_(cfg), src_(std::move(src)) {}

void HangWatch::start(double now) {
    last_loop_ = now;
}

HangWatch::Pass HangWatch::step(double now) {
    Pass p;
    // Measured between passes, not from the tick, which tells a sleeping computer from a stalled
    // event loop. With the defaults, passes 15 s apart and a tick 100 s old mean a hang; passes
    // 100 s apart mean a sleep, whatever the tick says.
    double loop_gap = now - last_loop_;
    last_loop_ = now;
    if (loop_gap > cfg_.sleep_gap_s) {
        // Asleep or starved: the tick did not run because nothing ran. Not a hang.
        if (src_.reset_heartbeat) src_.reset_heartbeat(now);
        p.kind = Kind::Slept;
        return p;
    }
    double hb = src_.heartbeat ? src_.heartbeat() : 0.0;
    // A heartbeat of 0 means no tick yet; counting it as gap 0 keeps a slow start from being
    // reported as a hang.
    p.gap = hb > 0.0 ? now - hb : 0.0;
    if (p.gap < cfg_.threshold_s) return p;
    p.live = src_.live_count ? src_.live_count() : 0;
    int recent = src_.recent_relaunches ? src_.recent_relaunches() : 0;
    p.decision = hang_decision(p.gap, p.live, recent, cfg_);
    p.kind = p.decision == QLatin1String(HANG_RELAUNCH) ? Kind::Relaunch : Kind::Record;
    return p;
}

void run_hang_watch_thread(HangWatch watch, std::function<void()> relaunch) {
    // The detached thread owns the watch and the callback and has no stop signal, so whatever they
    // refer to must stay valid until the process ends.
    std::thread([w = std::move(watch), relaunch = std::move(relaunch)]() mutable {
        w.start(time_source().mono());
        const auto period = std::chrono::duration<double>(w.config().period_s);
        for (;;) {
            std::this_thread::sleep_for(period);
            try {
                HangWatch::Pass p = w.step(time_source().mono());
                if (p.kind != HangWatch::Kind::Record && p.kind != HangWatch::Kind::Relaunch) continue;
                if (!append_hang_record(hang_record_header(now_synced_iso(), p.gap, p.live, p.decision)))
                    quiet("_hang_watch", error_from_errno(errno, "hang.log"));
                // Comes last because the callback does not return: the record must be on file by
                // now. A failed record does not hold back the relaunch.
                if (p.kind == HangWatch::Kind::Relaunch && relaunch) relaunch();
            } catch (...) {
                quiet("_hang_watch", error_from_current());
            }
        }
    }).detach();
}

}  // namespace tamarisk
