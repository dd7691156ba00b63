#pragma once
#include <sys/types.h>

namespace tamarisk::test {

// A private Xvfb is running and DISPLAY points at it (set by the Xvfb test main, see
// tamarisk_test_main_xvfb); false when Xvfb could not be started, and the tests skip.
extern bool g_xvfb;

// For the test main: starts Xvfb and points DISPLAY at it (the process id, or -1 when it did
// not come up), and stops it once the application object is gone.
pid_t start_xvfb();
void stop_xvfb(pid_t pid);

}  // namespace tamarisk::test
