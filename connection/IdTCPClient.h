// A connection that opens itself to a host and port.
#pragma once

#include <cstdint>
#include <string>

#include "connection/IdTCPConnection.h"

namespace plovik {

// The setters only store host, port and bound values; OpenConnection reads them when it runs, so a
// change made while connected waits for the next open.
class TIdTCPClient : public TIdTCPConnection {
public:
    explicit TIdTCPClient(TComponent* AOwner = nullptr);

    virtual void SetHost(const std::string& AValue) { FHost = AValue; }
    virtual void SetPort(int32_t AValue) { FPort = AValue; }
    // Runs as the last step of OpenConnection, with the intercept already attached; an exception
    // from here closes the connection and reaches the caller.
    virtual void SignalConnected();
    // ATimeout in ms: -1 or 0 no connect time-out of its own, -2 no limit on a worker.
    virtual void OpenConnection(int32_t ATimeout = -1);
    // Opens with ATimeout -1 and returns once the peer closes; if a read fails or times out, the
    // text gathered so far is lost with the exception.
    virtual std::string OpenAndReadAll();

    const std::string& BoundIP() const { return FBoundIP; }
    void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
    int32_t BoundPort() const { return FBoundPort; }
    void SetBoundPort(int32_t AValue) { FBoundPort = AValue; }
    int32_t BoundPortMax() const { return FBoundPortMax; }
    void SetBoundPortMax(int32_t AValue) { FBoundPortMax = AValue; }
    int32_t BoundPortMin() const { return FBoundPortMin; }
    void SetBoundPortMin(int32_t AValue) { FBoundPortMin = AValue; }
    const std::string& Host() const { return FHost; }
    const TNotifyEvent& OnConnected() const { return FOnConnected; }
    void SetOnConnected(TNotifyEvent AValue) { FOnConnected = std::move(AValue); }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& AValue) { FPassword = AValue; }
    int32_t Port() const { return FPort; }
    const std::string& Username() const { return FUsername; }
    void SetUsername(const std::string& AValue) { FUsername = AValue; }

private:
    std::string FBoundIP;
    int32_t FBoundPort = 0;
    int32_t FBoundPortMax = 0;
    int32_t FBoundPortMin = 0;
    std::string FHost;
    // May be empty; SignalConnected tests it before the call.
    TNotifyEvent FOnConnected;
    // Stored only: OpenConnection passes on neither this nor the user name.
    std::string FPassword;
    int32_t FPort = 0;
    std::string FUsername;
};

} // namespace plovik
