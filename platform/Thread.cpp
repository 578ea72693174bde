/*
 * Runs Execute on its own thread, at most once per object, and joins it.
 */
#include "platform/Thread.h"

namespace plovik {

TThread::TThread(bool ACreateSuspended)
{
    if (!ACreateSuspended)
        Start();
}

TThread::~TThread() { WaitFor(); }

void TThread::Start()
{
    if (FStarted)
        return;
    FStarted = true;
    FThread = std::thread([this] { Execute(); });
}

void TThread::WaitFor()
{
    // False before Start and after a join, so a repeated wait returns at once.
    if (FThread.joinable())
        FThread.join();
}

} // namespace plovik
