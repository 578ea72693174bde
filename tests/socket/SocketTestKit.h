// Helpers of the socket-layer tests: test-side sockets on 127.0.0.1.
#pragma once

#include "tests/support/RealServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace plovik::test {

namespace socket_test {

// A test-side TCP socket bound to 127.0.0.1:APort (0: any); listening when ABacklog >= 0.
class TestSocket {
public:
    explicit TestSocket(int APort = 0, int ABacklog = -1)
    {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(APort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FBound = ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t len = sizeof addr;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        if (FBound && ABacklog >= 0)
            ::listen(FFd, ABacklog);
    }
    ~TestSocket() { Close(); }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }
    int Fd() const { return FFd; }
    int Port() const { return FPort; }
    bool Bound() const { return FBound; }

private:
    int FFd = -1;
    int FPort = 0;
    bool FBound = false;
};

// A port P such that P - 2, P - 1 and P are free on 127.0.0.1 right now.
inline int FreePortTriple() { return plovik::test::FreePortRange(3) + 2; }

} // namespace socket_test

} // namespace plovik::test
