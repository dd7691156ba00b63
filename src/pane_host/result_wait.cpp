/*
 * Picks the kind of result from the command's prefix and, from the kind, how long polling may go
 * on.
 */
#include "pane_host/result_wait.h"

namespace tamarisk {

ResultKind result_kind_of(const QString& cmd) {
    return cmd.startsWith(QLatin1String("endcheck:")) ? ResultKind::EndCheck : ResultKind::Sting;
}

// An end check gets 5 + 60 + 20 + 20 = 105 s, a burst 5 + 25 + 20 + 15 + 15 = 80 s.
double result_wait_bound(ResultKind kind) {
    if (kind == ResultKind::EndCheck)
        return QUEUE_WAIT_S + ENDCHECK_FRONT_WAIT_S + PAGE_READY_S + ENDCHECK_READ_S;
    return QUEUE_WAIT_S + STING_FRONT_WAIT_S + PAGE_READY_S + STING_BURST_S + LAST_ROUND_S;
}

bool keep_polling_result(ResultKind kind, int retries, double since_cmd_s, bool acknowledged) {
    // Retries 0 to 44 pass whatever the other arguments say; from 45 on both conditions count.
    if (retries < RESULT_BASE_RETRIES) return true;
    return acknowledged && since_cmd_s < result_wait_bound(kind);
}

}  // namespace tamarisk
