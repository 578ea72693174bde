#include "socket/IdSocks.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "socket/IdIOHandler.h"
#include "stack/IdStack.h"

namespace plovik {

namespace {

// Refuses a field that does not fit its one-byte length before anything is sent.
void CheckFieldLength(const std::string& AValue, const char* AFieldName)
{
    if (AValue.size() > 255)
        throw EIdSocksFieldTooLong(Format(RSSocksFieldTooLong, {std::string(AFieldName)}));
}

// A NUL would end a SOCKS 4 field early and start the next one.
void CheckNoNul(const std::string& AValue)
{
    if (AValue.find('\0') != std::string::npos)
        throw EIdInvalidCommandText();
}

// A target port that the two port bytes cannot hold is refused as an invalid
// argument, before anything is sent.
void CheckPort(int32_t APort)
{
    if (APort < 0 || APort > 65535) {
        TheStack->SetLastErrorCode(Id_WSAEINVAL);
        TheStack->RaiseSocketFailure(Id_WSAEINVAL);
    }
}

void AppendPort(std::string& VBuffer, int32_t APort)
{
    VBuffer.push_back(static_cast<char>((APort >> 8) & 0xFF));
    VBuffer.push_back(static_cast<char>(APort & 0xFF));
}

// One message, sent whole; a failed send raises the stack's error for it.
void SendAll(TIdIOHandler* AHandler, const std::string& ABytes)
{
    size_t done = 0;
    while (done < ABytes.size()) {
        int32_t sent = AHandler->SendFrom(ABytes.data() + done, static_cast<int32_t>(ABytes.size() - done));
        if (sent <= 0) {
            TheStack->CheckSocketResult(sent);
            throw EIdClosedSocket();
        }
        done += static_cast<size_t>(sent);
    }
}

// Milliseconds left until ADeadline, at most AReadTimeout; -2 (no limit) without either.
int32_t MillisecondsLeft(const std::optional<std::chrono::steady_clock::time_point>& ADeadline, int32_t AReadTimeout)
{
    if (!ADeadline)
        return AReadTimeout;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ADeadline - std::chrono::steady_clock::now());
    int64_t wait = std::max<int64_t>(0, left.count());
    if (AReadTimeout >= 0)
        wait = std::min<int64_t>(wait, AReadTimeout);
    return static_cast<int32_t>(wait);
}

// Reads until ACount bytes have arrived, waiting no longer than ADeadline. A close
// before that raises EIdConnClosedGracefully, a wait that runs out EIdReadTimeout, a
// failed receive the stack's error for it.
std::string ReceiveExact(TIdIOHandler* AHandler, size_t ACount,
                         const std::optional<std::chrono::steady_clock::time_point>& ADeadline, int32_t AReadTimeout)
{
    std::string result(ACount, '\0');
    size_t done = 0;
    while (done < ACount) {
        if (!AHandler->IsReadable(MillisecondsLeft(ADeadline, AReadTimeout)))
            throw EIdReadTimeout();
        int32_t got = AHandler->ReceiveInto(&result[done], static_cast<int32_t>(ACount - done));
        if (got == 0)
            throw EIdConnClosedGracefully();
        if (got < 0) {
            TheStack->CheckSocketResult(got);
            throw EIdClosedSocket();
        }
        done += static_cast<size_t>(got);
    }
    return result;
}

// A SOCKS 5 reply part: any failure to read it means the server did not respond.
std::string ReceiveSocks5(TIdIOHandler* AHandler, size_t ACount,
                          const std::optional<std::chrono::steady_clock::time_point>& ADeadline, int32_t AReadTimeout)
{
    try {
        return ReceiveExact(AHandler, ACount, ADeadline, AReadTimeout);
    } catch (const std::exception&) {
        throw EIdSocksServerRespondError();
    }
}

} // namespace

TIdSocksInfo::TIdSocksInfo(TComponent* AOwner) : TIdComponent(AOwner) {}

void TIdSocksInfo::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TIdSocksInfo*>(ASource)) {
        FAuthentication = source->FAuthentication;
        FHost = source->FHost;
        FPassword = source->FPassword;
        FPort = source->FPort;
        FUsername = source->FUsername;
        FVersion = source->FVersion;
        return;
    }
    TIdComponent::Assign(ASource);
}

void TIdSocksInfo::AssignTo(TPersistent* ADest) const
{
    if (auto* dest = dynamic_cast<TIdSocksInfo*>(ADest)) {
        dest->Assign(this);
        return;
    }
    TIdComponent::AssignTo(ADest);
}

void TIdSocksInfo::NegotiateProxy(const std::string& AHost, int32_t APort, int32_t ATimeout, int32_t AReadTimeout)
{
    FReadTimeout = AReadTimeout >= 0 ? AReadTimeout : -2;
    FDeadline.reset();
    if (ATimeout >= 0)
        FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout);
    switch (FVersion) {
    case svNoSocks:
        return;
    case svSocks4:
    case svSocks4A:
        MakeSocks4Connection(AHost, APort);
        return;
    case svSocks5:
        MakeSocks5Connection(AHost, APort);
        return;
    }
}

void TIdSocksInfo::MakeSocks4Connection(const std::string& AHost, int32_t APort)
{
    if (FOwnerHandler == nullptr)
        throw EIdClosedSocket();
    CheckPort(APort);
    CheckFieldLength(FUsername, "user name");
    CheckNoNul(FUsername);
    if (FVersion == svSocks4A) {
        CheckFieldLength(AHost, "host");
        CheckNoNul(AHost);
    }
    // The address: resolved here for SOCKS 4, left to the proxy for SOCKS 4A.
    uint32_t address = FVersion == svSocks4 ? TheStack->TextToAddressValue(TheStack->ResolveToAddress(AHost))
                                            : TheStack->TextToAddressValue("0.0.0.1");
    std::string request;
    request.push_back(4);
    request.push_back(1);
    AppendPort(request, APort);
    for (int shift = 24; shift >= 0; shift -= 8)
        request.push_back(static_cast<char>((address >> shift) & 0xFF));
    request += FUsername;
    request.push_back('\0');
    if (FVersion == svSocks4A) {
        request += AHost;
        request.push_back('\0');
    }
    SendAll(FOwnerHandler, request);

    std::string reply = ReceiveExact(FOwnerHandler, 8, FDeadline, FReadTimeout);
    switch (static_cast<uint8_t>(reply[1])) {
    case 90: return;
    case 91: throw EIdSocksRequestFailed();
    case 92: throw EIdSocksRequestServerFailed();
    case 93: throw EIdSocksRequestIdentFailed();
    default: throw EIdSocksUnknownError();
    }
}

void TIdSocksInfo::MakeSocks5Connection(const std::string& AHost, int32_t APort)
{
    if (FOwnerHandler == nullptr)
        throw EIdClosedSocket();
    CheckPort(APort);
    const bool withPassword = FAuthentication == saUsernamePassword;
    if (withPassword) {
        CheckFieldLength(FUsername, "user name");
        CheckFieldLength(FPassword, "password");
    }
    CheckFieldLength(AHost, "host");

    const char method = withPassword ? 2 : 0;
    SendAll(FOwnerHandler, std::string{5, 1, method});
    std::string answer = ReceiveSocks5(FOwnerHandler, 2, FDeadline, FReadTimeout);
    if (answer[1] != method)
        throw EIdSocksAuthMethodError();

    if (withPassword) {
        std::string auth;
        auth.push_back(1);
        auth.push_back(static_cast<char>(FUsername.size()));
        auth += FUsername;
        auth.push_back(static_cast<char>(FPassword.size()));
        auth += FPassword;
        SendAll(FOwnerHandler, auth);
        std::string authAnswer = ReceiveSocks5(FOwnerHandler, 2, FDeadline, FReadTimeout);
        if (authAnswer[1] != 0)
            throw EIdSocksAuthError();
    }

    std::string request{5, 1, 0, 3};
    TIdIPv6Address ipv6{};
    if (ParseIPv6Text(AHost, ipv6)) {
        // RFC 1928, 5: an IPv6 address goes as address type 4, its sixteen bytes (a zone
        // means nothing to the proxy); every other host goes as a name, as before.
        request[3] = 4;
        request.append(reinterpret_cast<const char*>(ipv6.data()), ipv6.size());
    } else {
        request.push_back(static_cast<char>(AHost.size()));
        request += AHost;
    }
    AppendPort(request, APort);
    SendAll(FOwnerHandler, request);

    std::string reply = ReceiveSocks5(FOwnerHandler, 5, FDeadline, FReadTimeout);
    switch (static_cast<uint8_t>(reply[1])) {
    case 0: break;
    case 1: throw EIdSocksServerGeneralError();
    case 2: throw EIdSocksServerPermissionError();
    case 3: throw EIdSocksServerNetUnreachableError();
    case 4: throw EIdSocksServerHostUnreachableError();
    case 5: throw EIdSocksServerConnectionRefusedError();
    case 6: throw EIdSocksServerTTLExpiredError();
    case 7: throw EIdSocksServerCommandError();
    case 8: throw EIdSocksServerAddressError();
    default: throw EIdSocksUnknownError();
    }
    // The rest of the bound address, less the byte already read; not used.
    size_t rest = 0;
    switch (static_cast<uint8_t>(reply[3])) {
    case 1: rest = 5; break;
    case 3: rest = static_cast<uint8_t>(reply[4]) + 2u; break;
    case 4: rest = 17; break;
    default: throw EIdSocksServerAddressError();
    }
    ReceiveSocks5(FOwnerHandler, rest, FDeadline, FReadTimeout);
}

} // namespace plovik
