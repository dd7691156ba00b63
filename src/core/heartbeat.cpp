/*
 * Keeps the monotonic time of the latest tick in an atomic, and separately turns a wall-clock
 * heartbeat into the text of heartbeat.txt and back. The two values come from different clocks and
 * must not be compared. A time read back from the file can be given to heartbeat_gap_line, which
 * words a long silence for the log.
 */
#include "core/heartbeat.h"

#include <atomic>
#include <cmath>

#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"

namespace tamarisk {
namespace {
constexpr double HEARTBEAT_GAP_S = 300.0;
std::atomic<double> g_hb_last{0.0};
static_assert(std::atomic<double>::is_always_lock_free,
              "the hang watch reads it while the tick may be stuck");
}  // namespace

void note_tick_heartbeat() {
    g_hb_last.store(time_source().mono());
}

void set_tick_heartbeat(double mono) {
    g_hb_last.store(mono);
}

double tick_heartbeat() {
    return g_hb_last.load();
}

QString heartbeat_text(double wall_e) {
    // Fixed notation matters: the default format would shorten an epoch such as 1700000000 to
    // 1.7e+09.
    return QString::number(wall_e, 'f', 6);
}

std::optional<double> parse_heartbeat_text(const QString& text) {
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok || !plausible_epoch(v)) return std::nullopt;
    return v;
}

std::optional<QString> heartbeat_gap_line(double heartbeat_e, double now_e) {
    double gap = now_e - heartbeat_e;
    // Exactly 300 s is not yet a gap, and a heartbeat later than now gives a negative gap and so
    // no line.
    if (!std::isfinite(gap) || gap <= HEARTBEAT_GAP_S) return std::nullopt;
    // Minutes are cut, not rounded: 359 s reads as 5.
    return QStringLiteral("⚠前回は %1 を最後に心拍が止まっていました（約%2分の空白）")
        .arg(fmt_jst(heartbeat_e, QStringLiteral("MM/dd HH:mm:ss")))
        .arg(qint64(gap / 60.0));
}

bool write_heartbeat_file(double wall_e) {
    return write_file_atomic(data_path("heartbeat.txt"), heartbeat_text(wall_e).toUtf8());
}

std::optional<double> read_heartbeat_file() {
    auto bytes = read_file(data_path("heartbeat.txt"));
    if (!bytes) return std::nullopt;
    return parse_heartbeat_text(QString::fromUtf8(*bytes));
}

}  // namespace tamarisk
