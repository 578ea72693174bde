#include "socket/IdSocketHandle.h"

#include <algorithm>

#include <sys/socket.h>
#include <sys/time.h>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "base/IdResourceStrings.h"

namespace plovik {

TIdSocketHandle::TIdSocketHandle(TCollection* ACollection) : TCollectionItem(ACollection)
{
    ClearState(true);
}

TIdSocketHandle::~TIdSocketHandle()
{
    TIdSocketHandle::ReleaseSocket(true);
}

void TIdSocketHandle::ReleaseSocket(bool AResetLocal)
{
    (void)AResetLocal; // the addresses stay readable after a disconnect
    std::lock_guard<std::mutex> guard(FLock);
    if (!FHasDescriptor)
        return;
    FHasDescriptor = false;
    if (TheStack == nullptr)
        return;
    // Neither call raises: a release must always complete. Besides ending the sending
    // side, the receiving side is shut too: on this platform closing a socket does not
    // wake a call that waits on it in another thread (a connect, an accept, a receive),
    // while shutting it down does. On the wire this is the same close.
    try {
        TheStack->SockShutdown(FDescriptor, Id_SD_SEND);
        TheStack->SockShutdown(FDescriptor, Id_SD_RECEIVE);
    } catch (...) {
    }
    try {
        TheStack->SockClose(FDescriptor);
    } catch (...) {
    }
}

int32_t TIdSocketHandle::ConnectPeer(int32_t AFamily)
{
    int32_t result = TheStack->SockConnect(FDescriptor, AFamily, FRemoteIP, FRemotePort);
    {
        // An interrupt that came while the connect was being set up did not wake it;
        // the connection it made is not wanted either.
        std::lock_guard<std::mutex> guard(FLock);
        if (FInterrupted && FHasDescriptor)
            TheStack->SockShutdown(FDescriptor, Id_SD_BOTH);
    }
    if (result != Id_SOCKET_ERROR) {
        RefreshLocalAddress();
        RefreshRemoteAddress();
    }
    return result;
}

int32_t TIdSocketHandle::ReceiveDatagram(void* ABuffer, int32_t ALength, int32_t AFlags, std::string& VFromIP,
                                         int32_t& VFromPort)
{
    return TheStack->SockRecvFrom(FDescriptor, ABuffer, ALength, AFlags, VFromIP, VFromPort);
}

void TIdSocketHandle::OpenSocket(int32_t ASocketType, int32_t AProtocol)
{
    ReleaseSocket(true);
    if (FHasDescriptor)
        ClearState(true);
    std::lock_guard<std::mutex> guard(FLock);
    if (FInterrupted)
        throw EIdClosedSocket();
    FDescriptor = TheStack->NewSocketDescriptor(ASocketType, AProtocol, FFamily);
    FHasDescriptor = true;
    FReceiveTimeout = 0;
}

void TIdSocketHandle::Shutdown()
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FHasDescriptor && TheStack != nullptr)
        TheStack->SockShutdown(FDescriptor, Id_SD_BOTH);
}

void TIdSocketHandle::Interrupt()
{
    FInterrupted = true;
    Shutdown();
}

bool TIdSocketHandle::Interrupted() const { return FInterrupted; }

void TIdSocketHandle::SetSendTimeout(int32_t AMilliseconds)
{
    timeval value{};
    if (AMilliseconds > 0) {
        value.tv_sec = AMilliseconds / 1000;
        value.tv_usec = (AMilliseconds % 1000) * 1000;
    }
    SetOption(SOL_SOCKET, SO_SNDTIMEO, &value, static_cast<int32_t>(sizeof value));
    FSendTimeout = AMilliseconds > 0 ? AMilliseconds : 0;
}

void TIdSocketHandle::SetRemote(const std::string& AIP, int32_t APort)
{
    FRemoteIP = AIP;
    FRemotePort = APort;
}

int32_t TIdSocketHandle::ReceiveBytes(void* ABuffer, int32_t ALength, int32_t AFlags)
{
    // After a shutdown the system still hands out what was queued, and goes on queueing
    // what the peer sends; an interrupted connection takes no more.
    if (FInterrupted)
        return 0;
    return TheStack->SockRecv(FDescriptor, ABuffer, ALength, AFlags);
}

int32_t TIdSocketHandle::ReceiveWaiting(void* ABuffer, int32_t ALength, int32_t ATimeout)
{
    if (ATimeout != -2 && ATimeout <= 0) {
        const int32_t received = ReceiveBytes(ABuffer, ALength, Id_MSG_DONTWAIT);
        if (received == Id_SOCKET_ERROR && TheStack->SockLastError() == Id_WSAEWOULDBLOCK)
            return Id_RECEIVE_TIMED_OUT;
        return received;
    }
    const int32_t limit = ATimeout == -2 ? 0 : ATimeout;
    if (limit != FReceiveTimeout) {
        timeval value{};
        value.tv_sec = limit / 1000;
        value.tv_usec = (limit % 1000) * 1000;
        SetOption(SOL_SOCKET, SO_RCVTIMEO, &value, static_cast<int32_t>(sizeof value));
        FReceiveTimeout = limit;
    }
    for (;;) {
        const int32_t received = ReceiveBytes(ABuffer, ALength, 0);
        if (received != Id_SOCKET_ERROR)
            return received;
        const int32_t error = TheStack->SockLastError();
        // With a receive time-out the system does not resume a receive after a signal.
        if (error == Id_WSAEINTR)
            continue;
        if (error == Id_WSAEWOULDBLOCK)
            return Id_RECEIVE_TIMED_OUT;
        return received;
    }
}

int32_t TIdSocketHandle::SendBytes(const void* ABuffer, int32_t ALength, int32_t AFlags)
{
    return TheStack->SockSend(FDescriptor, ABuffer, ALength, AFlags);
}

int64_t TIdSocketHandle::SendFile(int AFile, int64_t& VOffset, int64_t ALength, int32_t AFlags)
{
    return TheStack->SockSendFile(FDescriptor, AFile, VOffset, ALength, AFlags);
}

void TIdSocketHandle::SetOption(int32_t ALevel, int32_t AOption, const void* AValue, int32_t AValueLength)
{
    TheStack->CheckSocketResult(TheStack->SockSetOption(FDescriptor, ALevel, AOption, AValue, AValueLength));
}

bool TIdSocketHandle::IsReadable(int32_t ATimeout)
{
    auto waitOnce = [this](int32_t AWait) {
        if (!FHasDescriptor)
            throw EIdConnClosedGracefully();
        bool woken = false;
        bool readable = TheStack->SockIsReadable(FDescriptor, AWait, FWakeDescriptor, woken);
        if (woken)
            throw EIdWaitInterrupted();
        TIdAntiFreezeBase::YieldToUI(!readable, false);
        return readable;
    };
    if (!TIdAntiFreezeBase::IsInEffect())
        return waitOnce(ATimeout);
    // While an anti-freeze is in effect, long waits are cut so that the user interface
    // runs in between.
    const int32_t slice = TIdAntiFreezeBase::SliceLength();
    if (ATimeout == -2)
        return WaitInSlices(ATimeout, waitOnce);
    if (ATimeout > slice) {
        if (TIdAntiFreezeBase::SlicesEveryWait())
            return WaitInSlices(ATimeout, waitOnce);
        if (waitOnce(ATimeout - slice))
            return true;
        return waitOnce(slice);
    }
    return waitOnce(ATimeout);
}

bool TIdSocketHandle::IsWritable(int32_t ATimeout)
{
    auto waitOnce = [this](int32_t AWait) {
        if (!FHasDescriptor)
            throw EIdClosedSocket();
        bool writable = TheStack->SockIsWritable(FDescriptor, AWait);
        if (!writable)
            TIdAntiFreezeBase::YieldToUI(true, false);
        return writable;
    };
    if (!TIdAntiFreezeBase::IsInEffect() || (ATimeout >= 0 && ATimeout <= TIdAntiFreezeBase::SliceLength()))
        return waitOnce(ATimeout);
    return WaitInSlices(ATimeout, waitOnce);
}

bool TIdSocketHandle::WaitInSlices(int32_t ATimeout, const std::function<bool(int32_t AWait)>& AWaitOnce)
{
    // No limit: slices until ready, and one whole wait once the anti-freeze is gone.
    if (ATimeout == -2) {
        for (;;) {
            if (!TIdAntiFreezeBase::IsInEffect())
                return AWaitOnce(-2);
            if (AWaitOnce(TIdAntiFreezeBase::SliceLength()))
                return true;
        }
    }
    // Only the time spent waiting counts against the limit, not the time the user
    // interface took in between: a dialog left open does not use up a reply's time.
    int32_t remaining = ATimeout;
    while (remaining > 0) {
        const int32_t wait = std::min(remaining, TIdAntiFreezeBase::SliceLength());
        if (AWaitOnce(wait))
            return true;
        remaining -= wait;
    }
    return false;
}

void TIdSocketHandle::RefreshLocalAddress()
{
    int32_t family = 0;
    TheStack->SockLocalName(FDescriptor, family, FIP, FPort);
}

void TIdSocketHandle::RefreshRemoteAddress()
{
    int32_t family = 0;
    TheStack->SockPeerName(FDescriptor, family, FRemoteIP, FRemotePort);
}

void TIdSocketHandle::ClearState(bool AResetLocal)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FHasDescriptor = false;
        FDescriptor = Id_INVALID_SOCKET;
    }
    if (AResetLocal) {
        FIP.clear();
        FPort = 0;
    }
    FRemoteIP.clear();
    FRemotePort = 0;
}

void TIdSocketHandle::BindLocal()
{
    if (FPort != 0 || FClientPortMin == 0 || FClientPortMax == 0) {
        if (!TryBindOnce())
            throw EIdCouldNotBindSocket();
        return;
    }
    if (FClientPortMin > FClientPortMax)
        throw EIdInvalidPortRange(Format(RSInvalidPortRange, {int64_t(FClientPortMin), int64_t(FClientPortMax)}));
    if (!BindInPortRange())
        throw EIdCanNotBindPortInRange(Format(RSCannotBindRange, {int64_t(FClientPortMin), int64_t(FClientPortMax)}));
}

bool TIdSocketHandle::TryBindOnce()
{
    int32_t result = TheStack->SockBind(FDescriptor, FFamily, FIP, FPort);
    if (TheStack->CheckSocketResult(result, {Id_WSAEADDRINUSE}))
        return false;
    RefreshLocalAddress();
    return true;
}

bool TIdSocketHandle::BindInPortRange()
{
    if (FClientPortMin > FClientPortMax)
        return false;
    for (int32_t port = FClientPortMax; port >= FClientPortMin; --port) {
        FPort = port;
        if (TryBindOnce())
            return true;
    }
    return false;
}

void TIdSocketHandle::StartListen(int32_t ABacklog)
{
    TheStack->CheckSocketResult(TheStack->SockListen(FDescriptor, ABacklog));
}

bool TIdSocketHandle::AcceptFrom(TIdStackSocketHandle AListeningSocket)
{
    ClearState(true);
    std::string peerIP;
    int32_t peerPort = 0;
    TIdStackSocketHandle accepted = TheStack->SockAccept(AListeningSocket, peerIP, peerPort);
    // Besides an interrupted call and a non-socket, this platform reports a listening
    // socket closed before the call as a bad descriptor, and one shut down under a
    // waiting accept as an invalid argument: both mean the listener has gone.
    if (TheStack->CheckSocketResult(accepted, {Id_WSAEINTR, Id_WSAENOTSOCK, Id_WSAEBADF, Id_WSAEINVAL}))
        return false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FDescriptor = accepted;
        FHasDescriptor = true;
        FReceiveTimeout = 0;
        if (FInterrupted)
            TheStack->SockShutdown(FDescriptor, Id_SD_BOTH);
    }
    RefreshLocalAddress();
    RefreshRemoteAddress();
    return true;
}

void TIdSocketHandle::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TIdSocketHandle*>(ASource)) {
        FIP = source->FIP;
        FPort = source->FPort;
        FRemoteIP = source->FRemoteIP;
        FRemotePort = source->FRemotePort;
        FFamily = source->FFamily;
        return;
    }
    TCollectionItem::Assign(ASource);
}

} // namespace plovik
