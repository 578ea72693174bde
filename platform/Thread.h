// A thread object: Execute runs on its own thread; Terminated is an atomic flag.
#pragma once

#include <atomic>
#include <thread>

#include "platform/Classes.h"

namespace plovik {

class TThread : public TObject {
public:
    explicit TThread(bool ACreateSuspended);
    // Waits for the thread if it still runs.
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    // Waits until Execute has returned.
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    bool FStarted = false;
};

} // namespace plovik
