// A loopback relay in front of an FTP server that breaks transfers where a test says:
// the data or the control connection of a chosen file's transfer is cut or reset after
// a chosen number of data bytes, or, seeded, at random points of random transfers. It
// rewrites the server's 227 and 229 replies so that data connections pass through it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace plovik::test {

struct FaultPoint {
    // The transfer command ("RETR", "STOR", "APPE") and the end of its argument.
    std::string Command;
    std::string FileSuffix;
    enum TWhat {
        // The data connection closes quietly (a short file with, maybe, a 226).
        cutData,
        // The data connection is reset.
        resetData,
        // The control connection closes (and the data connection with it).
        cutControl,
    } What = cutData;
    // Data bytes relayed before the cut.
    int64_t AfterBytes = 0;
    // How many transfers of the file are broken; the next ones pass.
    int Times = 1;
};

class FaultRelay {
public:
    // Breaks the transfers the points name.
    FaultRelay(int AUpstreamPort, std::vector<FaultPoint> APoints);
    // Breaks each transfer with AProbability (0..1) at a random byte below AMaxOffset,
    // by a random kind of cut; the same seed breaks the same way.
    FaultRelay(int AUpstreamPort, unsigned ASeed, double AProbability, int64_t AMaxOffset);
    ~FaultRelay();
    FaultRelay(const FaultRelay&) = delete;
    FaultRelay& operator=(const FaultRelay&) = delete;

    int Port() const { return FPort; }
    // Transfers broken so far.
    int Cuts() const { return FCuts.load(); }

private:
    struct Session;
    void Listen();
    void Serve(int AClient);
    void RelayData(std::shared_ptr<Session> ASession, int AListener, int AUpstreamPort);
    // The fault for the transfer of ACommand, or none (What < 0).
    bool Choose(const std::string& ACommand, FaultPoint& VFault);

    int FUpstreamPort;
    std::vector<FaultPoint> FPoints;
    bool FRandom = false;
    std::mt19937 FRandomGenerator;
    double FProbability = 0;
    int64_t FMaxOffset = 0;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FCuts{0};
    std::mutex FLock;
    std::vector<std::thread> FThreads;
    std::thread FAcceptor;
};

} // namespace plovik::test
