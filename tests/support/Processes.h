// Child processes of the test kits: real servers, proxies, buses and displays.
#pragma once

#include <sys/types.h>

namespace plovik::test {

// Ends APid: SIGTERM, a few seconds for it to go, then SIGKILL; reaped either way.
// Nothing for a pid of 0 or less.
void StopProcess(pid_t APid);

} // namespace plovik::test
