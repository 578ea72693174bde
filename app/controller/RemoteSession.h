// The window's browsing session on a file server reached through the transfer
// interface (SFTP today). Each operation runs on a thread of its own while the window's
// thread goes on pumping messages: the SSH library's waits cannot be sliced the way the
// socket layer's are, and the window must paint, answer and stop meanwhile. A stop asked
// for while an operation runs aborts the server and is raised once the operation has
// ended. What the operation's thread needs of the window (a question, a log line) runs
// on the window's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "transfer/FileServer.h"

namespace plovik::app {

class TRemoteSession {
public:
    // Lets the window run once; raises to stop the operation under way.
    using TPump = std::function<void()>;

    TRemoteSession(std::unique_ptr<TFileServer> AServer, TPump APump);
    ~TRemoteSession();
    TRemoteSession(const TRemoteSession&) = delete;
    TRemoteSession& operator=(const TRemoteSession&) = delete;

    TFileServer& Server() { return *FServer; }
    // Runs AOperation on a thread of its own and pumps until it ends; raises its error,
    // or what the pump raised to stop it.
    void Run(const std::function<void(TFileServer&)>& AOperation);
    // From the operation's thread: runs ACall on the window's thread and waits for it.
    // False, without running it, once the window has stopped the operation. On the
    // window's thread itself ACall runs at once.
    bool OnWindowThread(const std::function<void()>& ACall);
    // From any thread: ACall runs on the window's thread, in order, at its next pump.
    void Post(std::function<void()> ACall);

private:
    struct TCall {
        std::function<void()> Call;
        bool Wait = false;
        bool Done = false;
        bool Ran = false;
    };
    // Runs the calls waiting (window thread).
    void RunCalls();

    std::unique_ptr<TFileServer> FServer;
    TPump FPump;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TCall>> FCalls;
    bool FDone = false;
    bool FStopping = false;
};

} // namespace plovik::app
