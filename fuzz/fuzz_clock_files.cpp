// The small files of the clock and the supervisors, each read from the same bytes: clock.json's
// stored offset and the times built from it, heartbeat.txt as the guardian and the next start
// read it, guard.json / hang.json's relaunch history and snipes.json as the guardian counts it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/clock.h"
#include "core/clock_sync.h"
#include "core/heartbeat.h"
#include "core/json_store.h"
#include "snipe/snipe_store.h"
#include "supervise/guardian.h"

using namespace tamarisk;

namespace {

constexpr double NOW = 1754308800.0;
constexpr double HOUR = 3600.0;

const QString& folder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz_clock_files_XXXXXX"));
    static const QString path = dir.path();
    return path;
}

void check_offset(const QByteArray& bytes) {
    const std::optional<double> off = clock_offset_from_json(bytes);
    if (!off) return;
    if (!std::isfinite(*off)) __builtin_trap();
    // What the program does with the corrected time from the first tick on.
    const double now = NOW + *off;
    (void)iso_jst(now);
    (void)fmt_jst(now, QStringLiteral("MM/dd HH:mm:ss"));
    (void)fmt_remain_ato_at(NOW, now);
    (void)fmt_signed(*off, 1);
    ClockSnapshot s;
    s.offset = *off;
    s.synced = true;
    s.measured_at = NOW;
    (void)clock_label_for(s, NOW);
    (void)firing_near(s, NOW, now, {now + 30.0});
}

void check_heartbeat(const QByteArray& bytes) {
    const std::optional<double> hb = parse_heartbeat_text(QString::fromUtf8(bytes));
    if (hb && !std::isfinite(*hb)) __builtin_trap();
    HeartbeatAge age(60.0);
    (void)age.observe(hb, 0.0);
    const std::optional<double> same = age.observe(hb, 200.0);
    if (hb.has_value() != same.has_value() || (same && *same != 200.0)) __builtin_trap();
    if (hb) (void)heartbeat_gap_line(*hb, NOW);
}

void check_history(const QByteArray& bytes) {
    const Json doc = parse_json(bytes).value_or(Json::object());
    for (const char* key : {"restarts", "relaunches"}) {
        const std::vector<double> kept =
            recent_times(doc.is_object() ? doc.value(key, Json()) : Json(), NOW, HOUR);
        for (double t : kept)
            if (!std::isfinite(t) || std::fabs(t - NOW) >= HOUR) __builtin_trap();
    }
}

void check_live_count(const QByteArray& bytes) {
    const QString path = folder() + QStringLiteral("/snipes.json");
    write_file_atomic(path, bytes);
    const std::optional<int> n = count_live_in_file(path);
    const auto doc = parse_json(bytes);
    if (n.has_value() != (doc && doc->is_array())) __builtin_trap();
    if (n && (*n < 0 || size_t(*n) > doc->size())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check_offset(bytes);
    check_heartbeat(bytes);
    check_history(bytes);
    check_live_count(bytes);
    return 0;
}
