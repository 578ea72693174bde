// Helpers for the connection tests: connected clients and socket handlers that fail on
// request.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "connection/IdTCPClient.h"
#include "connection/IdTCPConnection.h"
#include "socket/IdIOHandlerSocket.h"
#include "stack/IdStack.h"
#include "stack/IdStackWindows.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/ScriptedPeer.h"

namespace plovik::test {

namespace conn_test {

// Opens AClient to the loopback port.
inline void Open(TIdTCPClient& AClient, int APort)
{
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(APort);
    AClient.OpenConnection(-1);
}

// A socket handler that can be told to make its next receive or send fail with a
// given socket error code, and that records the sizes of its sends.
class FaultyHandler : public TIdIOHandlerSocket {
public:
    using TIdIOHandlerSocket::TIdIOHandlerSocket;
    bool IsReadable(int32_t ATimeout) override
    {
        if (FailReceiveWith.load() != 0)
            return true;
        return TIdIOHandlerSocket::IsReadable(ATimeout);
    }
    int32_t ReceiveInto(void* ABuffer, int32_t ALength) override
    {
        if (int code = FailReceiveWith.exchange(0); code != 0) {
            errno = NativeError(code);
            return Id_SOCKET_ERROR;
        }
        return TIdIOHandlerSocket::ReceiveInto(ABuffer, ALength);
    }
    int32_t SendFrom(const void* ABuffer, int32_t ALength) override
    {
        if (int code = FailSendWith.exchange(0); code != 0) {
            errno = NativeError(code);
            return Id_SOCKET_ERROR;
        }
        int32_t n = TIdIOHandlerSocket::SendFrom(ABuffer, ALength);
        Sends.push_back(n);
        return n;
    }
    // The stack reads the failure from the system's error number.
    static int NativeError(int ACode)
    {
        const int native = NativeErrorNumber(ACode);
        return native != 0 ? native : EIO;
    }
    // Socket error codes (Id_WSAECONNABORTED, ...) to fail the next call with.
    std::atomic<int> FailReceiveWith{0};
    std::atomic<int> FailSendWith{0};
    std::vector<int32_t> Sends;
};

} // namespace conn_test

} // namespace plovik::test
