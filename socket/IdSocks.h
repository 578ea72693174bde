// SOCKS proxy settings and the client side of the SOCKS 4, 4A and 5 exchanges.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "stack/IdComponent.h"

namespace plovik {

class TIdIOHandler;

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

class TIdSocksInfo : public TIdComponent {
public:
    explicit TIdSocksInfo(TComponent* AOwner = nullptr);

    // Runs the exchange for Version over OwnerHandler; nothing for svNoSocks. Each
    // reply is awaited at most until ATimeout ms after the start, and at most
    // AReadTimeout ms of silence (-2: no limit for either).
    void NegotiateProxy(const std::string& AHost, int32_t APort, int32_t ATimeout = -2, int32_t AReadTimeout = -2);

    // Copies the six published settings from another TIdSocksInfo.
    void Assign(const TPersistent* ASource) override;

    TSocksAuthentication Authentication() const { return FAuthentication; }
    void SetAuthentication(TSocksAuthentication AValue) { FAuthentication = AValue; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& AValue) { FHost = AValue; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& AValue) { FPassword = AValue; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }
    const std::string& Username() const { return FUsername; }
    void SetUsername(const std::string& AValue) { FUsername = AValue; }
    TSocksVersion Version() const { return FVersion; }
    void SetVersion(TSocksVersion AValue) { FVersion = AValue; }
    TIdIOHandler* OwnerHandler() const { return FOwnerHandler; }
    void SetOwnerHandler(TIdIOHandler* AValue) { FOwnerHandler = AValue; }

protected:
    void AssignTo(TPersistent* ADest) const override;

private:
    void MakeSocks4Connection(const std::string& AHost, int32_t APort);
    void MakeSocks5Connection(const std::string& AHost, int32_t APort);

    TSocksAuthentication FAuthentication = saNoAuthentication;
    std::string FHost;
    std::string FPassword;
    int32_t FPort = 1080;
    std::string FUsername;
    TSocksVersion FVersion = svNoSocks;
    TIdIOHandler* FOwnerHandler = nullptr;
    std::optional<std::chrono::steady_clock::time_point> FDeadline;
    int32_t FReadTimeout = -2;
};

} // namespace plovik
