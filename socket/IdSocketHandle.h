// One operating-system TCP socket with its local and remote address.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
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

    // Shuts the socket down in both directions without closing it, so that a call
    // blocked on it in another thread (a connect, an accept, a wait, a receive, a send)
    // returns. Safe from any thread: the descriptor is changed only under the handle's
    // lock, so the shutdown never meets a number already closed and given to another
    // socket. The socket stays allocated until its owner releases it.
    void Shutdown();
    // Shutdown, and the handle stays interrupted: a socket it opens later is refused
    // (EIdClosedSocket), one it accepts or connects later is shut down at once, and a
    // receive reports the end of the data: what is still queued is not wanted, and
    // leaving it unread makes the close reset the connection, so that a peer blocked
    // sending into it is told at once. For a connection whose every wait another thread
    // must be able to end, whenever the request comes.
    void Interrupt();
    bool Interrupted() const;
    // While set, every readability wait also ends when this wake-up descriptor is
    // signalled (TheStack->SignalWake), raising EIdWaitInterrupted.
    TIdStackSocketHandle WakeDescriptor() const { return FWakeDescriptor; }
    void SetWakeDescriptor(TIdStackSocketHandle AValue) { FWakeDescriptor = AValue; }
    // The longest a send may wait for room (SO_SNDTIMEO); 0 waits without limit. A send
    // that times out fails with the would-block error (10035).
    void SetSendTimeout(int32_t AMilliseconds);
    int32_t SendTimeout() const { return FSendTimeout; }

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
    // Guards FDescriptor and FHasDescriptor against Shutdown from another thread; the
    // owning thread reads them without it.
    mutable std::mutex FLock;
    // Waits of at most one slice each until one succeeds or ATimeout ms of waiting have
    // passed (-2: no limit).
    static bool WaitInSlices(int32_t ATimeout, const std::function<bool(int32_t AWait)>& AWaitOnce);

    TIdStackSocketHandle FDescriptor = Id_INVALID_SOCKET;
    bool FHasDescriptor = false;
    std::atomic<bool> FInterrupted{false};
    TIdStackSocketHandle FWakeDescriptor = Id_INVALID_SOCKET;
    // The receive time-out set on the socket (ms; 0: none, the system's default).
    int32_t FReceiveTimeout = 0;
    int32_t FSendTimeout = 0;
    std::string FIP;
    std::string FRemoteIP;
    int32_t FPort = 0;
    int32_t FRemotePort = 0;
    int32_t FClientPortMin = 0;
    int32_t FClientPortMax = 0;
    int32_t FFamily = Id_AF_INET;
};

} // namespace plovik
