// A connection that listens on one local port and accepts exactly one peer; after the
// accept it reads and writes like any other connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "connection/IdTCPConnection.h"
#include "stack/IdStack.h"

namespace plovik {

class TIdSocketHandle;

class TIdSimpleServer : public TIdTCPConnection {
public:
    explicit TIdSimpleServer(TComponent* AOwner = nullptr);
    ~TIdSimpleServer() override;

    // Base behaviour, then back to idle: no abort request, not listening, the I/O
    // handler freed with its binding and sockets, no listening socket.
    void ClearConnectionState() override;

    // Ends a WaitForConnection within one AcceptPollInterval. Safe from another thread.
    virtual void RequestAbort();
    // RequestAbort, and the listening or accepted socket is shut down at once (the
    // wait ends now, not at the next poll), and so is any socket accepted later.
    void Interrupt() override;
    virtual void StartListening();
    virtual void BindListener();
    virtual void StopListening();
    // Waits for and accepts one peer, then closes the listening socket. True when a
    // peer was accepted; false when the wait ended by RequestAbort. With AllowedPeerIP
    // set, a peer from any other address is closed at once and the wait goes on. With
    // AcceptTimeout set, a wait that runs that long raises EIdAcceptTimeout.
    virtual bool WaitForConnection();

    // The I/O handler's binding, or none while there is no handler.
    TIdSocketHandle* SocketBinding() const;
    // Creates the server's own socket I/O handler and activates it.
    void CreateSocketBinding();

    bool AbortRequested() const { return FAbortRequested.load(); }
    int32_t AcceptPollInterval() const { return FAcceptPollInterval; }
    void SetAcceptPollInterval(int32_t AValue) { FAcceptPollInterval = AValue; }
    // The longest WaitForConnection waits for a peer, in ms; 0 waits without limit.
    int32_t AcceptTimeout() const { return FAcceptTimeout; }
    void SetAcceptTimeout(int32_t AValue) { FAcceptTimeout = AValue; }
    const std::string& BoundIP() const { return FBoundIP; }
    void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
    int32_t BoundPort() const { return FBoundPort; }
    void SetBoundPort(int32_t AValue) { FBoundPort = AValue; }
    int32_t BoundPortMin() const { return FBoundPortMin; }
    void SetBoundPortMin(int32_t AValue) { FBoundPortMin = AValue; }
    int32_t BoundPortMax() const { return FBoundPortMax; }
    void SetBoundPortMax(int32_t AValue) { FBoundPortMax = AValue; }
    TIdStackSocketHandle ListenSocket() const { return FListenSocket; }
    bool IsListening() const { return FIsListening; }
    // The only peer address accepted; empty accepts any peer.
    const std::string& AllowedPeerIP() const { return FAllowedPeerIP; }
    void SetAllowedPeerIP(const std::string& AValue) { FAllowedPeerIP = AValue; }

private:
    bool WaitReadable(int32_t AWait);
    void CloseListenSocket();
    void SetListenSocket(TIdStackSocketHandle AValue);

    std::atomic<bool> FAbortRequested{false};
    int32_t FAcceptPollInterval = 1000;
    int32_t FAcceptTimeout = 0;
    // Guards FListenSocket and FOwnListenSocket against Interrupt from another thread.
    std::mutex FListenLock;
    std::string FBoundIP;
    int32_t FBoundPort = 0;
    int32_t FBoundPortMin = 0;
    int32_t FBoundPortMax = 0;
    TIdStackSocketHandle FListenSocket = Id_INVALID_SOCKET;
    // Atomic so that another thread may watch it while the server starts.
    std::atomic<bool> FIsListening{false};
    // The binding has let go of the listening socket (at the accept); this object closes it.
    bool FOwnListenSocket = false;
    std::string FAllowedPeerIP;
};

} // namespace plovik
