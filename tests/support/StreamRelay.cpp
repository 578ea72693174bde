/*
 * Relays TCP connections on loopback and cuts or stalls chosen ones after an exact number of bytes
 * from one side. An acceptor thread numbers the connections and gives each a thread of its own,
 * which opens the upstream connection and copies both ways. All threads watch FStopping through
 * short poll timeouts, so the destructor can join them.
 */
#include "tests/support/StreamRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace plovik::test {

namespace {

int ConnectLoopback(int APort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(APort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the test program.
bool SendAll(int AFd, const char* ABytes, size_t ACount)
{
    while (ACount > 0) {
        const ssize_t sent = ::send(AFd, ABytes, ACount, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        ABytes += sent;
        ACount -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

StreamRelay::StreamRelay(int AUpstreamPort, TWhat AWhat, TSide ASide, int64_t AAfterBytes, int AConnection)
    : FUpstreamPort(AUpstreamPort), FWhat(AWhat), FSide(ASide), FAfterBytes(AAfterBytes), FConnection(AConnection)
{
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the system picks a free port and getsockname reads it back.
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 16) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the relay cannot listen");
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { Accept(); });
}

StreamRelay::~StreamRelay()
{
    // The acceptor is joined first, so no thread can be added to FThreads while the others are
    // joined. Holding FLock meanwhile cannot deadlock, because Serve does not take it.
    FStopping = true;
    ::shutdown(FListener, SHUT_RDWR);
    FAcceptor.join();
    ::close(FListener);
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& thread : FThreads)
        thread.join();
}

void StreamRelay::Accept()
{
    for (int index = 0; !FStopping; ++index) {
        pollfd wait{FListener, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) {
            // Undoes the loop's increment, so that index counts accepted connections and not poll
            // timeouts.
            --index;
            continue;
        }
        const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        std::lock_guard<std::mutex> lock(FLock);
        FThreads.emplace_back([this, client, index] { Serve(client, index); });
    }
}

void StreamRelay::Serve(int AClient, int AIndex)
{
    const int server = ConnectLoopback(FUpstreamPort);
    const bool faulty = FWhat != relayPass && (FConnection < 0 || FConnection == AIndex);
    int64_t counted = 0;
    bool stalled = false;
    char buffer[16384];
    while (server >= 0 && !FStopping) {
        if (stalled) {
            // Holds both ends open and passes nothing until the relay ends.
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);
            continue;
        }
        pollfd waits[2] = {{AClient, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(waits, 2, 100) <= 0)
            continue;
        bool closed = false;
        for (int side = 0; side < 2 && !closed && !stalled; ++side) {
            if ((waits[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const int from = side == 0 ? AClient : server;
            const int to = side == 0 ? server : AClient;
            const bool countedSide = (side == 1) == (FSide == fromServer);
            size_t room = sizeof buffer;
            // Reads no further than the limit: with FAfterBytes 100 and 90 counted, room is 10.
            // With a limit of 0 nothing is read, and the fault strikes once the counted side
            // becomes readable; the room checks below keep that 0 from passing for a closed
            // connection.
            if (faulty && countedSide)
                room = static_cast<size_t>(std::min<int64_t>(room, FAfterBytes - counted));
            const ssize_t count = room > 0 ? ::recv(from, buffer, room, 0) : 0;
            if (room > 0 && count <= 0) {
                closed = true;
                break;
            }
            if (count > 0 && !SendAll(to, buffer, static_cast<size_t>(count))) {
                closed = true;
                break;
            }
            // Strikes once per connection at most, since a cut leaves the loop and a stall no
            // longer gets here.
            if (faulty && countedSide && (counted += count) >= FAfterBytes) {
                ++FStruck;
                if (FWhat == relayCut)
                    closed = true;
                else
                    stalled = true;
            }
        }
        if (closed)
            break;
    }
    if (server >= 0)
        ::close(server);
    ::close(AClient);
}

} // namespace plovik::test
