// Scripted loopback peers for tests: a server that runs a script on each accepted
// connection and records every byte it received, data peers for passive and active
// mode, and helpers for FTP-style reply scripts. Everything binds a loopback address
// (127.0.0.1 unless asked; ::1 for IPv6), port 0, and every wait has a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plovik::test {

// Raised by a peer when a wait runs out or the other side closes unexpectedly.
struct PeerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One connected TCP socket on the test side. Every byte read is appended to a record.
class PeerSocket {
public:
    PeerSocket(int AFd, std::shared_ptr<std::string> ARecord, std::shared_ptr<std::mutex> ALock);
    ~PeerSocket();
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    void Send(const std::string& ABytes);
    // Sends ALine followed by CR LF.
    void SendLine(const std::string& ALine);
    // Up to and including LF; returned without the CR LF (or LF). Throws PeerError on
    // time-out, or on close before a line end.
    std::string ReadLine(int ATimeoutMs = 5000);
    std::string ReadExact(size_t ACount, int ATimeoutMs = 5000);
    // Everything until the other side closes.
    std::string ReadUntilClose(int ATimeoutMs = 10000);
    // True when the other side has closed (a read of zero bytes) within the wait.
    bool WaitClosed(int ATimeoutMs = 5000);
    void ShutdownSend();
    void Close();
    // Closes with an RST instead of a FIN.
    void Reset();
    int Fd() const { return FFd; }
    std::string PeerAddress() const;
    int PeerPort() const;

private:
    bool FillOnce(int ATimeoutMs);

    int FFd;
    std::string FPending;
    bool FEof = false;
    std::shared_ptr<std::string> FRecord;
    std::shared_ptr<std::mutex> FLock;
};

// A loopback server; each accepted connection runs AHandler(peer, index) on its own
// thread (index counts connections from 0). Exceptions in a handler are kept in Errors().
// It listens on APort, or on a port the system chooses when 0.
class ScriptedServer {
public:
    using Handler = std::function<void(PeerSocket& APeer, int AIndex)>;
    explicit ScriptedServer(Handler AHandler, int AMaxConnections = 1, const std::string& ABindIP = "127.0.0.1",
                            int APort = 0);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return FPort; }
    // All bytes received on connection AIndex so far.
    std::string Received(int AIndex = 0) const;
    // The same, split at CR LF (a trailing partial line is included).
    std::vector<std::string> ReceivedLines(int AIndex = 0) const;
    int Accepted() const { return FAccepted.load(); }
    // Waits until AMaxConnections handlers have finished.
    bool WaitDone(int ATimeoutMs = 10000);
    std::string Errors() const;
    // Stops accepting and closes the listening socket.
    void Stop();

private:
    void AcceptLoop();

    Handler FHandler;
    int FMaxConnections;
    int FListenFd = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::thread FAcceptThread;
    std::vector<std::thread> FWorkers;
    mutable std::mutex FMutex;
    std::condition_variable FDoneCv;
    int FDone = 0;
    std::vector<std::shared_ptr<std::string>> FRecords;
    std::vector<std::shared_ptr<std::mutex>> FRecordLocks;
    std::vector<std::string> FErrors;
};

// An FTP-style script: send AGreeting (when not empty), then, for each line received,
// send the next reply (each entry may hold several CR LF-separated lines; an entry of
// "" sends nothing for that line). Closes after the last reply once the client closes
// or a short wait passes.
ScriptedServer::Handler ReplyScript(std::string AGreeting, std::vector<std::string> AReplies);

// Sends ABytes, then keeps the connection until the client goes.
ScriptedServer::Handler SendAndWait(std::string ABytes);
// Sends ABytes, then closes.
ScriptedServer::Handler SendAndClose(std::string ABytes);

// "h1,h2,h3,h4,p1,p2" for 127.0.0.1 and APort.
std::string PasvAddress(int APort, const std::string& AIP = "127.0.0.1");

// Parses the argument of a PORT line ("h1,h2,h3,h4,p1,p2") into host and port.
bool ParsePortArgument(const std::string& AArgument, std::string& VHost, int& VPort);

// Connects to AHost:APort (loopback only) from a test-side socket.
std::unique_ptr<PeerSocket> ConnectTo(const std::string& AHost, int APort, int ATimeoutMs = 5000);
// The same from a given local loopback address (a peer that is not the server).
std::unique_ptr<PeerSocket> ConnectFrom(const std::string& ASourceIP, const std::string& AHost, int APort);

// A SOCKS 4 and 4A proxy for loopback targets, as a connection handler of a
// ScriptedServer (Debian has no real one that is easy to run): it reads the request,
// records "4 ADDRESS:PORT" or "4A NAME:PORT" in VTargets (under ALock), refuses (91) a
// target other than 127.0.0.1 and the name "localhost" (relayed to 127.0.0.1), and
// relays bytes both ways until either side closes.
void RelaySocks4(PeerSocket& AClient, std::vector<std::string>& VTargets, std::mutex& ALock);

// A one-shot signal from the test thread to a peer thread, with a bounded wait.
class Signal {
public:
    void Raise()
    {
        if (!FRaised.exchange(true))
            FPromise.set_value();
    }
    bool Wait(int ATimeoutMs = 5000)
    {
        return FFuture.wait_for(std::chrono::milliseconds(ATimeoutMs)) == std::future_status::ready;
    }

private:
    std::atomic<bool> FRaised{false};
    std::promise<void> FPromise;
    std::shared_future<void> FFuture = FPromise.get_future().share();
};

// Number of open descriptors of this process.
int OpenDescriptorCount();

// Waits at most ATimeoutMs until APredicate holds, looking again every millisecond;
// false when it never did. For a state another thread reaches, instead of a sleep.
bool WaitUntil(const std::function<bool()>& APredicate, int ATimeoutMs);

// The calling thread's id in the kernel, for WaitUntilBlocked.
int CurrentThreadId();

// Waits at most ATimeoutMs until thread ATid of this process is blocked in a system
// call that waits on a descriptor (poll, select, accept, connect, a receive or a send),
// as the kernel reports it; false when it never was. A test that must act while
// another thread waits uses it, so that it neither sleeps nor acts too early.
bool WaitUntilBlocked(int ATid, int ATimeoutMs);
// The same for a send alone (a send, a whole-file send or a write that waits for room);
// ATid may also be a child process (its id is its main thread's).
bool WaitUntilBlockedInSend(int ATid, int ATimeoutMs);

// Waits at most ATimeoutMs until the peer of connected socket AFd has closed or reset
// the connection, so that everything it sent before is in the socket; false when it
// did not.
bool WaitUntilPeerClosed(int AFd, int ATimeoutMs);

// Runs AFn on a thread and waits at most ATimeoutMs for it; false when it did not end
// in time (the thread is then detached, and the test must fail).
bool RunWithTimeout(const std::function<void()>& AFn, int ATimeoutMs);

} // namespace plovik::test
