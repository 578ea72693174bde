// Small POSIX socket helpers shared by the benchmark's own server and plain clients.
// Loopback only: every socket here binds or connects to 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

[[noreturn]] inline void Die(const std::string& AWhat)
{
    std::fprintf(stderr, "%s: %s\n", AWhat.c_str(), std::strerror(errno));
    std::exit(2);
}

inline double Seconds(std::chrono::steady_clock::time_point AFrom)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - AFrom).count();
}

// A listening socket on 127.0.0.1 with a system-chosen port (or APort).
inline int ListenLoopback(uint16_t APort, int& VPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Die("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(APort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        Die("bind");
    if (::listen(fd, 16) != 0)
        Die("listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    VPort = ntohs(addr.sin_port);
    return fd;
}

inline int ConnectLoopback(int APort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Die("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        Die("connect 127.0.0.1:" + std::to_string(APort));
    return fd;
}

// Accepts one connection, waiting at most ATimeoutMs; -1 on time-out.
inline int AcceptWithin(int AListen, int ATimeoutMs)
{
    pollfd p{AListen, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ATimeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return -1;
    return ::accept4(AListen, nullptr, nullptr, SOCK_CLOEXEC);
}

// Sends everything; false when the peer has gone.
inline bool SendAll(int AFd, const void* AData, size_t ACount)
{
    const char* p = static_cast<const char*>(AData);
    while (ACount > 0) {
        const ssize_t n = ::send(AFd, p, ACount, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        ACount -= static_cast<size_t>(n);
    }
    return true;
}

// Every generated file is the same repeating pattern: byte i is i % 251, so a
// shifted or dropped block shows.
constexpr uint64_t kPatternPeriod = 251;
inline uint8_t PatternByte(uint64_t AIndex)
{
    return static_cast<uint8_t>(AIndex % kPatternPeriod);
}

// Control connections carry small replies back to back (150, then 226): without this
// the second waits for the peer's delayed acknowledgement.
inline void NoDelay(int AFd)
{
    const int one = 1;
    ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A line-oriented reader of a control connection.
class LineReader {
public:
    explicit LineReader(int AFd) : FFd(AFd) {}
    // One line without its CR LF; false at end of stream or after ATimeoutMs of silence.
    bool ReadLine(std::string& VLine, int ATimeoutMs = 30000)
    {
        for (;;) {
            const size_t eol = FBuffer.find('\n');
            if (eol != std::string::npos) {
                VLine.assign(FBuffer, 0, eol);
                FBuffer.erase(0, eol + 1);
                if (!VLine.empty() && VLine.back() == '\r')
                    VLine.pop_back();
                return true;
            }
            pollfd p{FFd, POLLIN, 0};
            const int r = ::poll(&p, 1, ATimeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            FBuffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int FFd;
    std::string FBuffer;
};

} // namespace bench
