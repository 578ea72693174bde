// Helpers for the connection tests: an event recorder, connected clients, generated
// byte streams, and socket handlers that fail on request.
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

// Records status, work and disconnect events of a component as short texts:
// "status:<text>", "begin:r:<max>", "work:w:<count>", "end:r", "disconnected".
class EventLog {
public:
    void Attach(TIdComponent& AComponent)
    {
        AComponent.SetOnStatus([this](TObject*, TIdStatus, const std::string& AText) { Lines.push_back("status:" + AText); });
        AttachWork(AComponent);
    }
    void AttachWork(TIdComponent& AComponent)
    {
        AComponent.SetOnWorkBegin([this](TObject*, TWorkMode AMode, int64_t AMax) {
            Lines.push_back(std::string("begin:") + Mode(AMode) + ":" + std::to_string(AMax));
        });
        AComponent.SetOnWork([this](TObject*, TWorkMode AMode, int64_t ACount) {
            Lines.push_back(std::string("work:") + Mode(AMode) + ":" + std::to_string(ACount));
        });
        AComponent.SetOnWorkEnd([this](TObject*, TWorkMode AMode) { Lines.push_back(std::string("end:") + Mode(AMode)); });
    }
    void Attach(TIdTCPConnection& AConnection)
    {
        Attach(static_cast<TIdComponent&>(AConnection));
        AConnection.SetOnDisconnected([this](TObject*) { Lines.push_back("disconnected"); });
    }
    // The lines that start with APrefix.
    std::vector<std::string> Only(const std::string& APrefix) const
    {
        std::vector<std::string> r;
        for (const auto& l : Lines)
            if (l.rfind(APrefix, 0) == 0)
                r.push_back(l);
        return r;
    }
    std::vector<std::string> Lines;

private:
    static const char* Mode(TWorkMode AMode) { return AMode == wmRead ? "r" : "w"; }
};

// Opens AClient to the loopback port.
inline void Open(TIdTCPClient& AClient, int APort)
{
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(APort);
    AClient.OpenConnection(-1);
}

// The generated streams live in tests/support for every transfer test.
using plovik::test::PatternByte;
using plovik::test::PatternBlock;
using plovik::test::FillPattern;
using plovik::test::PatternString;
using plovik::test::PatternSource;
using plovik::test::PatternSink;
using plovik::test::SendPattern;
using plovik::test::ReceivePattern;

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
