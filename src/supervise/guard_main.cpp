/*
 * Looks for the first --guard in argv and hands the pid after it to _guardian, returning 0
 * whatever GuardEnd that gives.
 */
#include "supervise/guard_main.h"

#include <cstring>

#include "core/numbers.h"
#include "supervise/guardian.h"

namespace tamarisk {

int guard_main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--guard") != 0) continue;
        auto pid = parse_int64(QString::fromLocal8Bit(argv[i + 1]));
        // Zero and negative pids would address process groups in kill(), and 1 is init.
        if (pid && *pid > 1 && *pid <= 0x3fffffff) _guardian(pid_t(*pid));
        return 0;
    }
    return 0;
}

}  // namespace tamarisk
