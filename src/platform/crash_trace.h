#pragma once
// Hard faults (segmentation fault, bus error, illegal instruction, arithmetic fault, abort)
// append the stacks of the process's threads to an already open log: the faulting thread
// first, then each other thread in turn. Raw addresses resolve offline (addr2line).
namespace tamarisk {

class CrashTrace {
public:
    // Installs the handlers with `fd` (opened O_APPEND | O_CLOEXEC, never closed) as target.
    static bool install(int fd);
    // Writes every thread's stack except the caller's own (the hang watch). Not from a
    // signal handler.
    static void dump_all_threads(int fd);
    // Opens crash.log in the data folder for appending, writes the start header
    // "\n===== [{iso}] 起動 =====\n" and installs the handlers. -1 on failure (reported quietly
    // as "main:faulthandler").
    static int open_crash_log();
};

}  // namespace tamarisk
