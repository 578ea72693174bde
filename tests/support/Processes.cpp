/*
 * Asks a child process to end, reaps it, and turns to SIGKILL once about 250 × 20 ms = 5 s of
 * polling have passed.
 */
#include "tests/support/Processes.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace plovik::test {

void StopProcess(pid_t APid)
{
    // kill() would take 0 or a negative pid for a group of processes.
    if (APid <= 0)
        return;
    ::kill(APid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        int status;
        if (::waitpid(APid, &status, WNOHANG) == APid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(APid, SIGKILL);
    int status;
    ::waitpid(APid, &status, 0);
}

} // namespace plovik::test
