/*
 * Each operation gets a worker thread, while the calling thread loops in Run: it executes queued
 * calls, pumps, then sleeps on FWake for at most one slice. FLock guards the queue and the two
 * flags. Both threads wait on the same condition variable, hence notify_all. The flags belong to
 * the whole session, so only one Run may be under way at a time.
 */
#include "app/controller/RemoteSession.h"

#include <chrono>
#include <exception>
#include <thread>

namespace plovik::app {

namespace {

// How long the window's thread waits for the operation between two pumps: short enough
// that the window answers at once to the eye.
constexpr std::chrono::milliseconds PumpSlice{10};

thread_local bool OnSessionWorker = false;

} // namespace

TRemoteSession::TRemoteSession(std::unique_ptr<TFileServer> AServer, TPump APump)
    : FServer(std::move(AServer)), FPump(std::move(APump))
{
}

TRemoteSession::~TRemoteSession() = default;

void TRemoteSession::Run(const std::function<void(TFileServer&)>& AOperation)
{
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FDone = false;
        FStopping = false;
    }
    std::thread worker([this, &AOperation, &error] {
        OnSessionWorker = true;
        try {
            AOperation(*FServer);
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it is carried
            // over. Run reads it only after join, which is why it needs no lock.
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
        FWake.notify_all();
    });
    std::exception_ptr stop;
    for (;;) {
        RunCalls();
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FDone)
                break;
        }
        if (!stop) {
            try {
                FPump();
            } catch (...) {
                // Questions asked from now on are not put to the user; the abort ends
                // the wait of the operation.
                stop = std::current_exception();
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    FStopping = true;
                    FWake.notify_all();
                }
                FServer->Abort();
            }
        }
        std::unique_lock<std::mutex> lock(FLock);
        // A finished operation or a new call ends the wait early; otherwise the pump gets its turn
        // again after 10 ms.
        FWake.wait_for(lock, PumpSlice, [this] { return FDone || !FCalls.empty(); });
    }
    worker.join();
    // Calls posted after the loop's last pass are still queued and run before Run returns or
    // raises.
    RunCalls();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = false;
    }
    // The stop takes precedence over the operation's own error, which the abort may have caused.
    if (stop)
        std::rethrow_exception(stop);
    if (error)
        std::rethrow_exception(error);
}

void TRemoteSession::RunCalls()
{
    for (;;) {
        std::shared_ptr<TCall> call;
        bool run = true;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FCalls.empty())
                return;
            call = FCalls.front();
            FCalls.pop_front();
            // A stop refuses only the calls somebody waits for; posted ones still run.
            run = !(call->Wait && FStopping);
        }
        if (run) {
            try {
                call->Call();
            } catch (...) {
                // A call reports through what it sets; nothing of it crosses threads.
            }
        }
        std::lock_guard<std::mutex> lock(FLock);
        call->Ran = run;
        call->Done = true;
        FWake.notify_all();
    }
}

bool TRemoteSession::OnWindowThread(const std::function<void()>& ACall)
{
    if (!OnSessionWorker) {
        ACall();
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Call = ACall;
    call->Wait = true;
    std::unique_lock<std::mutex> lock(FLock);
    // Tested under the lock that also covers the push: a call queued just before the stop is
    // answered by RunCalls with Ran false, so the worker does not wait forever.
    if (FStopping)
        return false;
    FCalls.push_back(call);
    FWake.notify_all();
    FWake.wait(lock, [&] { return call->Done; });
    return call->Ran;
}

void TRemoteSession::Post(std::function<void()> ACall)
{
    auto call = std::make_shared<TCall>();
    call->Call = std::move(ACall);
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.push_back(call);
    FWake.notify_all();
}

} // namespace plovik::app
