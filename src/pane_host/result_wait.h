#pragma once
// How long a bid or end-check result is worth waiting for. The plain window (45 retries, one a
// second) is shorter than what the pane may legitimately take: an end check may wait 60 s for
// the front window while a burst holds it, a burst 25 s plus its own 15 s. So polling goes on
// while the pane has taken the command and no result has come, up to a bound made of those
// waits; two auctions ending close together then still get their true outcome.
#include <QString>

namespace tamarisk {

enum class ResultKind { Sting, EndCheck };

// The pane's own waits (seconds).
constexpr double QUEUE_WAIT_S = 5.0;            // the command queue's longest wait
constexpr double STING_FRONT_WAIT_S = 25.0;     // a burst waits this long for the front window
constexpr double ENDCHECK_FRONT_WAIT_S = 60.0;  // an end check this long
constexpr double PAGE_READY_S = 20.0;           // a page that does not answer counts as dead
constexpr double STING_BURST_S = 15.0;          // rounds of one burst
constexpr double LAST_ROUND_S = 15.0;           // the round running when the burst time is up
constexpr double ENDCHECK_READ_S = 20.0;        // ready wait and repeated reads of the end check

constexpr int RESULT_BASE_RETRIES = 45;

// The kind of result a sting:/endcheck: command gives.
ResultKind result_kind_of(const QString& cmd);

// Seconds after the command within which an acknowledged command's result may still come.
double result_wait_bound(ResultKind kind);
// After `retries` empty reads, `since_cmd_s` seconds after the command was handed over: read
// again? Always within the plain window; after it only while the pane has taken the command and
// the bound has not passed.
bool keep_polling_result(ResultKind kind, int retries, double since_cmd_s, bool acknowledged);

}  // namespace tamarisk
