// The transport contract that the connection classes call.
#pragma once

#include <cstdint>
#include <string>

#include "stack/IdComponent.h"
#include "stack/IdStack.h"

namespace plovik {

class TIdIOHandler : public TIdComponent {
public:
    explicit TIdIOHandler(TComponent* AOwner = nullptr) : TIdComponent(AOwner) {}
    // Derived destructors call Deactivate themselves while they are still whole.
    ~TIdIOHandler() override = default;

    virtual void AcceptNotify() {}
    virtual void Deactivate() { FActivated = false; }
    virtual void ConnectTo(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                           int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout)
    {
        (void)AHost, (void)APort, (void)ABoundIP, (void)ABoundPort, (void)ABoundPortMin, (void)ABoundPortMax,
            (void)ATimeout;
    }
    virtual bool IsOpen() { return FActivated; }
    virtual void Activate() { FActivated = true; }
    // Whether bytes or a close are pending within ATimeout ms (-2: no limit).
    virtual bool IsReadable(int32_t ATimeout) = 0;
    // Raw results: bytes moved, 0 when the peer has closed (receive), or -1 (socket error).
    virtual int32_t ReceiveInto(void* ABuffer, int32_t ALength) = 0;
    virtual int32_t SendFrom(const void* ABuffer, int32_t ALength) = 0;
    // Ends, from another thread, any wait of this handler's transport and every later
    // one, without closing it: the thread that owns the handler closes it after its
    // call has returned. Safe once the handler has been activated. Base: nothing.
    virtual void Interrupt() {}
    // Takes up to ALength bytes of what has arrived, waiting only when nothing has, at
    // most ATimeout ms (-2: no limit): the results of ReceiveInto, or
    // Id_RECEIVE_TIMED_OUT when nothing came in time. Base: IsReadable, then ReceiveInto.
    virtual int32_t ReceiveWithin(void* ABuffer, int32_t ALength, int32_t ATimeout)
    {
        if (!IsReadable(ATimeout))
            return Id_RECEIVE_TIMED_OUT;
        return ReceiveInto(ABuffer, ALength);
    }
    // Sends up to ALength bytes of the open file AFile from VOffset on straight from the
    // file, without copying them through this process, and advances VOffset: the bytes
    // sent, 0 when the file has no byte at VOffset, the socket-error value, or
    // Id_SEND_FILE_UNSUPPORTED when the bytes cannot go this way (nothing was sent: the
    // connection reads and sends them with SendFrom). Base: Id_SEND_FILE_UNSUPPORTED.
    virtual int64_t SendFileFrom(int AFile, int64_t& VOffset, int64_t ALength)
    {
        (void)AFile, (void)VOffset, (void)ALength;
        return Id_SEND_FILE_UNSUPPORTED;
    }

    bool Activated() const { return FActivated; }
    // Bounds each wait for a proxy's replies while connecting (ms; 0: no limit of its
    // own). The connection copies its ReadTimeout here before it connects.
    int32_t ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }

private:
    bool FActivated = false;
    int32_t FReadTimeout = 0;
};

} // namespace plovik
