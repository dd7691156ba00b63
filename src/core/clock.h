#pragma once
// The synced clock: Japan time corrected by the measured offset of the computer clock, then
// advanced by a monotonic counter that keeps running across suspend and that no clock change
// can move. Every firing decision and every timestamp the program writes uses it.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <mutex>
#include <optional>

namespace tamarisk {

constexpr int JST_OFFSET_S = 9 * 3600;

// Sources of time, replaceable in tests.
struct TimeSource {
    virtual ~TimeSource() = default;
    virtual double wall() const;  // computer epoch seconds (UTC)
    virtual double mono() const;  // CLOCK_BOOTTIME seconds
};
// Replace the process-wide source (tests); nullptr restores the real one. Not owned.
void set_time_source(const TimeSource* src);
const TimeSource& time_source();

struct ClockSnapshot {
    double offset = 0.0;
    bool synced = false;
    double measured_at = 0.0;  // computer epoch seconds of the last success, 0 before
    bool anchored = false;
    double anchor_server = 0.0;  // epoch seconds
    double anchor_mono = 0.0;
    bool logged = false;
};

class SyncedClock {
public:
    // Epoch seconds of Japan-corrected "now".
    double now_e() const;
    ClockSnapshot snapshot() const;
    // Offset from clock.json at start-up (0 when missing or unreadable).
    void load_stored_offset();
    // For a process that never measures (the browser pane): takes clock.json's offset whenever
    // the file changed since the last call, anchored to the monotonic counter at once, so that
    // a later change of the computer clock cannot move it until the main program stores its new
    // measurement. Returns whether a new offset was taken.
    bool follow_stored_offset();
    // Applies a successful measurement: re-anchors and saves clock.json (not in preview).
    // Returns the previous offset.
    double apply_offset(double offset);
    void set_logged(bool on);
    void reset_for_tests();

private:
    mutable std::mutex mu_;
    ClockSnapshot s_;
    QString followed_stamp_;  // clock.json's size and time when follow_stored_offset last read it
};

SyncedClock& synced_clock();

// No computer clock is off by a century: a stored offset beyond it is no measurement of ours,
// and it would push every time the program computes out of range.
constexpr double MAX_STORED_OFFSET_S = 100 * 365.25 * 86400;
// The offset stored in clock.json's text: 0 without a numeric "offset"; nullopt when the text
// is not JSON or the offset lies beyond MAX_STORED_OFFSET_S.
std::optional<double> clock_offset_from_json(const QByteArray& bytes);

// Epoch seconds from 1970 to the end of the year 9999: the times the program's time texts can
// show. Times read from files outside that span are not times we wrote.
bool plausible_epoch(double epoch);

// Japan time now, corrected. Callable from any thread, never touches disk or network.
QDateTime now_synced();
double now_synced_e();
// ISO 8601 in JST with offset, microseconds only when non-zero: "2025-08-04T22:00:00+09:00".
QString iso_jst(double epoch);
QString now_synced_iso();
// Formats epoch seconds in JST with a QDateTime pattern, e.g. "MM/dd HH:mm:ss".
QString fmt_jst(double epoch, const QString& pattern);
QDateTime to_jst(double epoch);

// ISO 8601 (offset optional; none means JST) → epoch seconds. Results, failures included,
// are memoised; the memo is emptied whole when it passes 4000 entries.
std::optional<double> parse_iso(const QString& text);
size_t parse_iso_memo_size();
// Uncached parse (the memo's worker; also for one-off reads).
std::optional<double> parse_iso_uncached(const QString& text);

// "あと3日" / "あと2時間" / "あと5分" / "あと12秒" / "終了"; "" for no end.
QString fmt_remain_ato(std::optional<double> end_epoch);
QString fmt_remain_ato_at(std::optional<double> end_epoch, double now_epoch);

// RFC 7231 date ("Sun, 06 Nov 1994 08:49:37 GMT") → epoch seconds.
std::optional<double> parse_http_date(const QString& text);

}  // namespace tamarisk
