#include "connection/IdSimpleServer.h"

#include <algorithm>
#include <chrono>

#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocketHandle.h"
#include "stack/IdStack.h"

namespace plovik {

TIdSimpleServer::TIdSimpleServer(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

TIdSimpleServer::~TIdSimpleServer()
{
    CloseListenSocket();
    if (IOHandler() != nullptr && OwnsIOHandler())
        SetIOHandler(nullptr);
}

void TIdSimpleServer::ClearConnectionState()
{
    TIdTCPConnection::ClearConnectionState();
    FAbortRequested = false;
    FIsListening = false;
    CloseListenSocket();
    if (IOHandler() != nullptr && OwnsIOHandler())
        SetIOHandler(nullptr);
    SetListenSocket(Id_INVALID_SOCKET);
}

void TIdSimpleServer::RequestAbort()
{
    FAbortRequested = true;
}

void TIdSimpleServer::Interrupt()
{
    RequestAbort();
    {
        // Once the binding has let go of the listening socket it is this object's alone.
        std::lock_guard<std::mutex> guard(FListenLock);
        if (FOwnListenSocket && FListenSocket != Id_INVALID_SOCKET)
            TheStack->SockShutdown(FListenSocket, Id_SD_BOTH);
    }
    TIdTCPConnection::Interrupt();
}

void TIdSimpleServer::StartListening()
{
    if (SocketBinding() == nullptr) {
        ClearConnectionState();
        CreateSocketBinding();
    }
    try {
        if (FListenSocket == Id_INVALID_SOCKET)
            BindListener();
        // Room for a few pending connections while PORT is announced and the command
        // sent; right before the accept the backlog drops to 1 (WaitForConnection):
        // only the server's one data connection is wanted.
        SocketBinding()->StartListen(15);
    } catch (...) {
        if (OwnsIOHandler())
            SetIOHandler(nullptr);
        SetListenSocket(Id_INVALID_SOCKET);
        throw;
    }
    FIsListening = true;
}

void TIdSimpleServer::BindListener()
{
    TIdSocketHandle* binding = SocketBinding();
    try {
        // The listener takes the family of the address it is bound to: an IPv6
        // control connection's local address gives an IPv6 data listener.
        binding->SetFamily(FBoundIP.empty() ? Id_AF_INET : TheStack->AddressFamily(FBoundIP));
        binding->OpenSocket(Id_SOCK_STREAM, 0);
        SetListenSocket(binding->Descriptor());
        binding->SetIP(FBoundIP);
        binding->SetPort(FBoundPort);
        binding->SetClientPortMin(FBoundPortMin);
        binding->SetClientPortMax(FBoundPortMax);
        binding->BindLocal();
    } catch (...) {
        SetListenSocket(Id_INVALID_SOCKET);
        throw;
    }
}

void TIdSimpleServer::StopListening()
{
    ClearConnectionState();
}

bool TIdSimpleServer::WaitReadable(int32_t AWait)
{
    TIdSocketHandle* binding = SocketBinding();
    // While the binding holds the listening socket the handler waits on it (and a
    // close of the handler ends the wait with an error); after a refused peer the
    // listening socket is ours alone.
    if (!FOwnListenSocket)
        return IOHandler()->IsReadable(AWait);
    if (binding == nullptr || !IOHandler()->Activated())
        throw EIdConnClosedGracefully();
    return TheStack->SockIsReadable(FListenSocket, AWait);
}

bool TIdSimpleServer::WaitForConnection()
{
    if (!FIsListening)
        StartListening();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(FAcceptTimeout);
    bool pending = false;
    for (;;) {
        pending = false;
        while (!FAbortRequested && !pending) {
            int32_t wait = FAcceptPollInterval;
            if (FAcceptTimeout > 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    throw EIdAcceptTimeout();
                wait = static_cast<int32_t>(std::min<int64_t>(wait, left));
            }
            pending = WaitReadable(wait);
        }
        if (!pending)
            break;
        // An abort may have woken the wait (closing the socket makes it readable); an
        // accept on that socket would then block for good.
        if (FAbortRequested) {
            pending = false;
            break;
        }
        TIdSocketHandle* binding = SocketBinding();
        if (!FOwnListenSocket) {
            if (binding == nullptr || !binding->HasDescriptor())
                throw EIdConnClosedGracefully();
            binding->StartListen(1);
            // From here the binding forgets the listening socket; it is closed below.
            std::lock_guard<std::mutex> guard(FListenLock);
            FOwnListenSocket = true;
        }
        if (!binding->AcceptFrom(FListenSocket))
            break;
        if (FAllowedPeerIP.empty() || binding->RemoteIP() == FAllowedPeerIP)
            break;
        // A peer from another address: close it and wait for the right one.
        binding->ReleaseSocket(true);
        binding->ClearState(true);
    }
    CloseListenSocket();
    return pending;
}

void TIdSimpleServer::CloseListenSocket()
{
    std::lock_guard<std::mutex> guard(FListenLock);
    if (FOwnListenSocket && FListenSocket != Id_INVALID_SOCKET)
        TheStack->SockClose(FListenSocket);
    FOwnListenSocket = false;
    FListenSocket = Id_INVALID_SOCKET;
}

void TIdSimpleServer::SetListenSocket(TIdStackSocketHandle AValue)
{
    std::lock_guard<std::mutex> guard(FListenLock);
    FListenSocket = AValue;
}

TIdSocketHandle* TIdSimpleServer::SocketBinding() const
{
    auto* handler = dynamic_cast<TIdIOHandlerSocket*>(IOHandler());
    return handler == nullptr ? nullptr : handler->SocketBinding();
}

void TIdSimpleServer::CreateSocketBinding()
{
    auto* handler = new TIdIOHandlerSocket(this);
    SetIOHandler(handler);
    SetOwnsIOHandler(true);
    handler->Activate();
}

} // namespace plovik
