// A loopback relay in front of a TCP server that passes the bytes of each connection
// both ways until a chosen count has come from one side, and then cuts the connection
// or stalls it (holds it open and passes nothing more): faults an encrypted protocol's
// real server will not produce on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace plovik::test {

class StreamRelay {
public:
    enum TWhat { relayPass, relayCut, relayStall };
    enum TSide { fromServer, fromClient };
    // The fault strikes connection AConnection (counted from 0; -1: every one) once
    // AAfterBytes bytes have come from ASide; the bytes up to there pass.
    explicit StreamRelay(int AUpstreamPort, TWhat AWhat = relayPass, TSide ASide = fromServer, int64_t AAfterBytes = 0,
                         int AConnection = -1);
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;
    int Port() const { return FPort; }
    // Connections the fault struck so far.
    int Struck() const { return FStruck.load(); }

private:
    void Accept();
    void Serve(int AClient, int AIndex);

    int FUpstreamPort;
    TWhat FWhat;
    TSide FSide;
    int64_t FAfterBytes;
    int FConnection;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FStruck{0};
    std::mutex FLock;
    std::vector<std::thread> FThreads;
    std::thread FAcceptor;
};

} // namespace plovik::test
