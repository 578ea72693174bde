#include "tests/support/FaultRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace plovik::test {

namespace {

int ListenLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
        throw std::runtime_error(std::string("relay listen: ") + std::strerror(errno));
    return fd;
}

int PortOf(int AFd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(AFd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

int ConnectLoopback(int APort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(APort));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to ATimeoutMs for a connection on AListener; -1 when none came.
int AcceptWithin(int AListener, int ATimeoutMs, const std::atomic<bool>& AStopping)
{
    for (int waited = 0; waited < ATimeoutMs && !AStopping; waited += 100) {
        pollfd p{AListener, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0)
            return ::accept4(AListener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

bool SendAll(int AFd, const char* AData, size_t ACount)
{
    while (ACount > 0) {
        const ssize_t n = ::send(AFd, AData, ACount, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        AData += n;
        ACount -= static_cast<size_t>(n);
    }
    return true;
}

void ResetAndClose(int AFd)
{
    linger l{1, 0};
    ::setsockopt(AFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(AFd);
}

} // namespace

// One control connection: what the client asked last, and whether the control
// connection is to be cut (a data relay asks for it).
struct FaultRelay::Session {
    std::mutex Lock;
    std::string LastCommand;
    std::atomic<bool> CutControl{false};
    int Client = -1;
    int Upstream = -1;
};

FaultRelay::FaultRelay(int AUpstreamPort, std::vector<FaultPoint> APoints)
    : FUpstreamPort(AUpstreamPort), FPoints(std::move(APoints))
{
    FListener = ListenLoopback();
    FPort = PortOf(FListener);
    FAcceptor = std::thread([this] { Listen(); });
}

FaultRelay::FaultRelay(int AUpstreamPort, unsigned ASeed, double AProbability, int64_t AMaxOffset)
    : FUpstreamPort(AUpstreamPort), FRandom(true), FRandomGenerator(ASeed), FProbability(AProbability),
      FMaxOffset(AMaxOffset)
{
    FListener = ListenLoopback();
    FPort = PortOf(FListener);
    FAcceptor = std::thread([this] { Listen(); });
}

FaultRelay::~FaultRelay()
{
    FStopping = true;
    FAcceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(FLock);
        threads.swap(FThreads);
    }
    for (auto& t : threads)
        t.join();
    ::close(FListener);
}

void FaultRelay::Listen()
{
    while (!FStopping) {
        const int client = AcceptWithin(FListener, 200, FStopping);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> lock(FLock);
        FThreads.emplace_back([this, client] { Serve(client); });
    }
}

bool FaultRelay::Choose(const std::string& ACommand, FaultPoint& VFault)
{
    const size_t blank = ACommand.find(' ');
    const std::string word = ACommand.substr(0, blank);
    const std::string argument = blank == std::string::npos ? std::string() : ACommand.substr(blank + 1);
    if (word != "RETR" && word != "STOR" && word != "APPE")
        return false;
    std::lock_guard<std::mutex> lock(FLock);
    if (FRandom) {
        if (std::uniform_real_distribution<double>(0, 1)(FRandomGenerator) >= FProbability)
            return false;
        VFault.What = static_cast<FaultPoint::TWhat>(std::uniform_int_distribution<int>(0, 2)(FRandomGenerator));
        VFault.AfterBytes = std::uniform_int_distribution<int64_t>(0, FMaxOffset)(FRandomGenerator);
        return true;
    }
    for (FaultPoint& point : FPoints) {
        if (point.Times <= 0 || point.Command != word || argument.size() < point.FileSuffix.size() ||
            argument.compare(argument.size() - point.FileSuffix.size(), point.FileSuffix.size(), point.FileSuffix) != 0)
            continue;
        --point.Times;
        VFault = point;
        return true;
    }
    return false;
}

void FaultRelay::Serve(int AClient)
{
    auto session = std::make_shared<Session>();
    session->Client = AClient;
    session->Upstream = ConnectLoopback(FUpstreamPort);
    if (session->Upstream < 0) {
        ::close(AClient);
        return;
    }
    std::string fromClient, fromServer;
    std::vector<std::thread> data;
    char buffer[16384];
    bool open = true;
    while (open && !FStopping && !session->CutControl) {
        pollfd p[2] = {{AClient, POLLIN, 0}, {session->Upstream, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0)
            continue;
        for (int side = 0; side < 2 && open; ++side) {
            if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p[side].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            std::string& pending = side == 0 ? fromClient : fromServer;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                if (side == 0) {
                    std::string command = line;
                    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                        command.pop_back();
                    {
                        std::lock_guard<std::mutex> lock(session->Lock);
                        session->LastCommand = command;
                    }
                    open = SendAll(session->Upstream, line.data(), line.size());
                    continue;
                }
                // The server's passive replies point at a data relay of ours.
                int port = -1;
                if (line.rfind("227 ", 0) == 0) {
                    const size_t open227 = line.find('(');
                    int h1, h2, h3, h4, p1, p2;
                    if (open227 != std::string::npos &&
                        std::sscanf(line.c_str() + open227 + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) == 6)
                        port = p1 * 256 + p2;
                } else if (line.rfind("229 ", 0) == 0) {
                    const size_t bars = line.find("(|||");
                    if (bars != std::string::npos)
                        port = std::atoi(line.c_str() + bars + 4);
                }
                if (port > 0) {
                    const int listener = ListenLoopback();
                    const int relayPort = PortOf(listener);
                    line = line.rfind("227 ", 0) == 0
                               ? "227 Entering Passive Mode (127,0,0,1," + std::to_string(relayPort / 256) + "," +
                                     std::to_string(relayPort % 256) + ").\r\n"
                               : "229 Entering extended passive mode (|||" + std::to_string(relayPort) + "|).\r\n";
                    data.emplace_back([this, session, listener, port] { RelayData(session, listener, port); });
                }
                open = SendAll(AClient, line.data(), line.size());
            }
        }
    }
    if (session->CutControl)
        ResetAndClose(AClient);
    else
        ::close(AClient);
    ::close(session->Upstream);
    for (auto& t : data)
        t.join();
}

void FaultRelay::RelayData(std::shared_ptr<Session> ASession, int AListener, int AUpstreamPort)
{
    const int client = AcceptWithin(AListener, 10000, FStopping);
    ::close(AListener);
    if (client < 0)
        return;
    const int upstream = ConnectLoopback(AUpstreamPort);
    if (upstream < 0) {
        ::close(client);
        return;
    }
    bool chosen = false;
    bool faulty = false;
    FaultPoint fault;
    int64_t relayed = 0;
    char buffer[16384];
    bool open = true;
    bool cut = false;
    while (open && !FStopping && !ASession->CutControl) {
        pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0)
            continue;
        for (int side = 0; side < 2 && open; ++side) {
            if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::recv(p[side].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            if (!chosen) {
                // The first byte comes after the transfer command.
                chosen = true;
                std::string command;
                {
                    std::lock_guard<std::mutex> lock(ASession->Lock);
                    command = ASession->LastCommand;
                }
                faulty = Choose(command, fault);
            }
            if (faulty && relayed + n >= fault.AfterBytes) {
                n = static_cast<ssize_t>(fault.AfterBytes - relayed);
                cut = true;
            }
            if (n > 0 && !SendAll(side == 0 ? upstream : client, buffer, static_cast<size_t>(n)))
                open = false;
            relayed += n;
            if (cut)
                open = false;
        }
    }
    if (cut) {
        ++FCuts;
        if (fault.What == FaultPoint::cutControl) {
            ASession->CutControl = true;
            ResetAndClose(client);
            ResetAndClose(upstream);
            return;
        }
        if (fault.What == FaultPoint::resetData) {
            ResetAndClose(client);
            ResetAndClose(upstream);
            return;
        }
    }
    ::close(client);
    ::close(upstream);
}

} // namespace plovik::test
