#pragma once
// The health report: in plain Japanese, whether the program can bid now and what needs the
// user's attention. Built from a snapshot of the program's state (HealthInputs) and nothing
// else, so the wording of every case can be checked without the parts that keep the state.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/json.h"

namespace tamarisk {

// A firing-arm check older than this no longer tells anything about the arm.
constexpr double ARM_FRESH_S = 2400.0;

extern const char* const HEALTH_FILE;  // "調子.txt"

struct HealthInputs {
    bool preview = false;
    // The firing arm: alive now, and the times (computer-clock epoch seconds, 0 = never) of the
    // last rehearsal the page answered, the last command round trip, the last failed check.
    bool arm_alive = false;
    double arm_ok_at = 0;
    double arm_ipc_ok_at = 0;
    double arm_fail_at = 0;
    // The end of webdiag.txt; nullopt when there is none.
    std::optional<QString> webdiag;
    double clock_offset = 0;  // seconds, signed
    bool clock_synced = false;
    bool clock_read = true;  // false: the clock's state could not be read, its entry is left out
    // One entry per live snipe: its end instant, nullopt when it could not be read.
    QList<std::optional<double>> live_ends;
    int unpaid = 0;
    QString errors_log;  // the end of errors.log
    QStringList bid_log;
    Json tomb;  // the deletion tomb's map
    // Why the computer cannot be held awake; empty when it can.
    QString keep_awake_trouble;
    double now = 0;       // synced clock, epoch seconds
    double wall_now = 0;  // computer clock, for the arm's and the tomb's times
};

struct HealthReport {
    QString text;
    int red = 0;
};

HealthReport _health_report(const HealthInputs& in);

// What the self-check dialog shows of a report.
struct HealthEntry {
    QString level;  // the mark: 🟢 🟡 🔴 📊
    QString title;
    QString hint;
};
struct ParsedHealth {
    QString head;
    QList<HealthEntry> entries;
};
// The head is everything before the first empty line. After it, a line that starts with one of
// the dialog's marks opens an entry; a line starting with "→" adds to the hint of the entry
// before it; other lines (💰 among them) are not shown.
ParsedHealth _parse_health(const QString& text);

// 調子.txt: the head line with the synced date and time, a rule, the report, a final line end.
QString health_file_text(const QString& report, double now);

}  // namespace tamarisk
