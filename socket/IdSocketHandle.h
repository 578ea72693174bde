// One operating-system TCP socket with its local and remote address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Classes.h"
#include "stack/IdStack.h"

namespace plovik {

class TIdSocketHandle : public TCollectionItem {
public:
    explicit TIdSocketHandle(TCollection* ACollection = nullptr);
    ~TIdSocketHandle() override;

    virtual void ReleaseSocket(bool AResetLocal);
    virtual int32_t ConnectPeer(int32_t AFamily);
    virtual int32_t ReceiveDatagram(void* ABuffer, int32_t ALength, int32_t AFlags, std::string& VFromIP,
                                    int32_t& VFromPort);

    // A socket of Family().
    void OpenSocket(int32_t ASocketType, int32_t AProtocol);
    void SetRemote(const std::string& AIP, int32_t APort);
    int32_t ReceiveBytes(void* ABuffer, int32_t ALength, int32_t AFlags);
    int32_t SendBytes(const void* ABuffer, int32_t ALength, int32_t AFlags);
    // A receive that waits in the system call itself when nothing has arrived, at most
    // ATimeout ms (-2: no limit; 0 or less: not at all): the results of ReceiveBytes, or
    // Id_RECEIVE_TIMED_OUT. The limit is the socket's receive time-out, set only when it
    // changes. A shutdown from another thread ends the wait as the peer's close does.
    int32_t ReceiveWaiting(void* ABuffer, int32_t ALength, int32_t ATimeout);
    // Up to ALength bytes of the open file AFile from VOffset on, straight from the file
    // (TIdStack::SockSendFile: bytes sent, 0, Id_SOCKET_ERROR or Id_SEND_FILE_UNSUPPORTED).
    int64_t SendFile(int AFile, int64_t& VOffset, int64_t ALength, int32_t AFlags = 0);
    void SetOption(int32_t ALevel, int32_t AOption, const void* AValue, int32_t AValueLength);
    // One readability wait (sliced while an anti-freeze is in effect); raises
    // EIdConnClosedGracefully when the handle holds no socket.
    bool IsReadable(int32_t ATimeout);
    // Room to send within ATimeout ms (-2: no limit), cut into slices like IsReadable
    // while an anti-freeze is in effect.
    bool IsWritable(int32_t ATimeout);
    void RefreshLocalAddress();
    void RefreshRemoteAddress();
    void ClearState(bool AResetLocal);

    // Binding, listening, accepting.
    void BindLocal();
    bool TryBindOnce();
    bool BindInPortRange();
    void StartListen(int32_t ABacklog);
    bool AcceptFrom(TIdStackSocketHandle AListeningSocket);

    void Assign(const TPersistent* ASource) override;

    // The address family of the socket OpenSocket makes and of the addresses it binds
    // and connects: Id_AF_INET (the default) or Id_AF_INET6.
    int32_t Family() const { return FFamily; }
    void SetFamily(int32_t AValue) { FFamily = AValue; }
    TIdStackSocketHandle Descriptor() const { return FDescriptor; }
    bool HasDescriptor() const { return FHasDescriptor; }
    const std::string& IP() const { return FIP; }
    void SetIP(const std::string& AValue) { FIP = AValue; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }
    const std::string& RemoteIP() const { return FRemoteIP; }
    int32_t RemotePort() const { return FRemotePort; }
    int32_t ClientPortMin() const { return FClientPortMin; }
    void SetClientPortMin(int32_t AValue) { FClientPortMin = AValue; }
    int32_t ClientPortMax() const { return FClientPortMax; }
    void SetClientPortMax(int32_t AValue) { FClientPortMax = AValue; }

private:
    // Waits of at most one slice each until one succeeds or ATimeout ms of waiting have passed.
    static bool WaitInSlices(int32_t ATimeout, const std::function<bool(int32_t AWait)>& AWaitOnce);

    TIdStackSocketHandle FDescriptor = Id_INVALID_SOCKET;
    bool FHasDescriptor = false;
    // The receive time-out set on the socket (ms; 0: none, the system's default).
    int32_t FReceiveTimeout = 0;
    std::string FIP;
    std::string FRemoteIP;
    int32_t FPort = 0;
    int32_t FRemotePort = 0;
    int32_t FClientPortMin = 0;
    int32_t FClientPortMax = 0;
    int32_t FFamily = Id_AF_INET;
};

} // namespace plovik
