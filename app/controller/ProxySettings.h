// The SOCKS proxy of the window's connections: the program's own setting ("Transfer >
// Serwer pośredniczący..."), what a site chooses instead, their checks, and where they
// are kept. The proxy's password lives in the keyring (the sites' password store),
// never in the settings or any other file.
#pragma once

#include <cstdint>
#include <string>

#include "app/controller/WindowSettings.h"
#include "platform/SysUtils.h"
#include "transfer/SocksSettings.h"

namespace plovik::app {

// The SOCKS versions the library speaks. New values go at the end: files name them by
// their names, not their numbers.
enum TProxyKind { pkNone, pkSocks4, pkSocks4A, pkSocks5 };
inline constexpr TProxyKind ProxyKinds[] = {pkNone, pkSocks4, pkSocks4A, pkSocks5};

// Its label in the dialogs, and its short name ("SOCKS 4A"; empty for none).
const char* ProxyKindText(TProxyKind AKind);
const char* ProxyKindShort(TProxyKind AKind);
// Its name in files ("none", "socks4", "socks4a", "socks5"); false for another name.
const char* ProxyKindName(TProxyKind AKind);
bool ProxyKindFromName(const std::string& AName, TProxyKind& VKind);

struct TProxy {
    TProxyKind Kind = pkNone;
    std::string Host;
    int32_t Port = 1080;
    // SOCKS 5's login (its password in the keyring); empty: none. Not used by SOCKS 4
    // and 4A.
    std::string User;

    bool Used() const { return Kind != pkNone; }
    bool NeedsPassword() const { return Kind == pkSocks5 && !User.empty(); }
    // The library's settings for it, with the password.
    TSocksSettings Socks(const std::string& APassword) const;
    bool operator==(const TProxy&) const = default;
};

// A proxy that cannot be used; the message says why, in Polish.
class EProxyError : public Exception {
public:
    using Exception::Exception;
};

// The fields of a proxy form, as typed.
struct TProxyForm {
    TProxyKind Kind = pkNone;
    std::string Host;
    std::string Port;
    std::string User;
    std::string Password;
};

// Raises EProxyError for a proxy with an empty or unusable host, a port that is not 1 to
// 65535, or a login (with APassword) SOCKS 5 cannot carry. No proxy: nothing to check.
void CheckProxy(const TProxy& AProxy, const std::string& APassword = std::string());
// The proxy a form gives, unchecked (a port that is not 1 to 65535 is 0).
TProxy ProxyFromForm(const TProxyForm& AForm);
// The proxy a form gives, checked (CheckProxy; a port field that is not a number is
// named as typed). Without a proxy its fields are kept as far as they can be.
TProxy ReadProxyForm(const TProxyForm& AForm);

// The program's own proxy in the window's settings (kind, host, port, user).
class TProxySetting {
public:
    static constexpr const char* KindKey = "proxy/kind";
    static constexpr const char* HostKey = "proxy/host";
    static constexpr const char* PortKey = "proxy/port";
    static constexpr const char* UserKey = "proxy/user";
    // The keyring's key of its password.
    static constexpr const char* PasswordKey = "proxy/global";

    // As written (none from no store); not checked.
    static TProxy Read(TSettingsStore* AStore);
    static void Write(TSettingsStore* AStore, const TProxy& AProxy);
};

} // namespace plovik::app
