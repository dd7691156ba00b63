#pragma once
// The scheduler tick's proof of life, in the two forms the supervisors read.
//
// In memory (`_hb_last`): set by the tick at the start of every tick, read by the hang watch on
// its own thread, so it is an atomic. It holds monotonic seconds (time_source().mono(), which
// keeps counting across suspend) rather than the computer clock: a clock change must never read
// as a frozen tick. The hang watch forgives a suspend by itself (its loop gap).
//
// heartbeat.txt (data folder): the computer epoch seconds as decimal text, one line without a
// line end; written by the tick on its first tick and every tenth after, read by the guardian
// process and by the next start-up.
#include <QString>
#include <optional>

namespace tamarisk {

// The tick: now.
void note_tick_heartbeat();
// The hang watch after a sleep gap; tests.
void set_tick_heartbeat(double mono);
// Monotonic seconds of the latest tick; 0 before the first.
double tick_heartbeat();

// Rewrites heartbeat.txt atomically with `wall_e`; false (errno kept) on failure.
bool write_heartbeat_file(double wall_e);
// The time in heartbeat.txt; nullopt when missing or not a number of seconds the program could
// have written (plausible_epoch in core/clock.h).
std::optional<double> read_heartbeat_file();
// The text form both sides agree on.
QString heartbeat_text(double wall_e);
std::optional<double> parse_heartbeat_text(const QString& text);
// The bid-log line about a heartbeat that stopped more than 300 s before now (computer epoch
// seconds), or nullopt.
std::optional<QString> heartbeat_gap_line(double heartbeat_e, double now_e);

}  // namespace tamarisk
