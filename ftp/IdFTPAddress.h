// The address of an FTP server as a user types it: "host", "host:port",
// "[IPv6 address]:port", a bare IPv6 address, or a URL
// "ftp://user:password@host:port/path" (also ftps://, ftpes:// and sftp://, the last
// for the SSH file transfer protocol).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/IdException.h"

namespace plovik {

// fasNone: no scheme was written (a plain host, with or without a port).
// fasFTPS: TLS from the first byte (implicit); fasFTPES: plain connect, then AUTH TLS;
// fasSFTP: the SSH file transfer protocol (port 22).
enum TIdFTPAddressScheme : uint8_t { fasNone, fasFTP, fasFTPS, fasFTPES, fasSFTP };

// Why an address was refused.
enum TIdFTPAddressFault : uint8_t {
    fafNoHost,
    fafMissingPort,
    fafBadPort,
    fafPortOutOfRange,
    fafUnknownScheme,
    fafBadIPv6,
    fafAfterBracket,
    fafBadEscape,
    fafControlCharacter,
    fafBadHost,
    fafMalformed
};

// An address that cannot be used. Argument() is the offending piece (a port's text, a
// scheme, a host), never anything of the user or password part.
class EIdFTPAddressError : public EIdException {
public:
    EIdFTPAddressError(TIdFTPAddressFault AFault, const std::string& AArgument);
    TIdFTPAddressFault Fault() const { return FFault; }
    const std::string& Argument() const { return FArgument; }

private:
    TIdFTPAddressFault FFault;
    std::string FArgument;
};

class TIdFTPAddress {
public:
    TIdFTPAddress() = default;

    // Reads AText; raises EIdFTPAddressError for an address that cannot be used, before
    // anything is sent anywhere. No blanks are trimmed. In a URL the user, the password
    // and the path are percent-decoded (none may decode to a control character).
    static TIdFTPAddress Parse(const std::string& AText);
    // Where a URL's password sits in AText, as Parse splits it, whatever the scheme and
    // its case: the offset and length of the PASSWORD part, length 0 when there is none.
    // A password holding a raw "/" (which Parse takes for the start of the path) is found
    // too when the host part before that "/" is no host and port and an "@" follows: it
    // runs to the last "@". Used to blank and mask passwords, never to log in.
    static std::pair<size_t, size_t> PasswordSpan(const std::string& AText);
    // The port a scheme implies when none is written: 990 for ftps://, 22 for sftp://,
// else 21.
    static int32_t DefaultPort(TIdFTPAddressScheme AScheme);

    TIdFTPAddressScheme Scheme() const { return FScheme; }
    void SetScheme(TIdFTPAddressScheme AValue) { FScheme = AValue; }
    // A host name or an IPv4 or IPv6 address, without brackets.
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& AValue) { FHost = AValue; }
    // 1..65535, or 0 when the address names no port.
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }
    // Empty when the address names no user.
    const std::string& Username() const { return FUsername; }
    void SetUsername(const std::string& AValue) { FUsername = AValue; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& AValue) { FPassword = AValue; }
    // The URL named a password (possibly empty).
    bool HasPassword() const { return FHasPassword; }
    void SetHasPassword(bool AValue) { FHasPassword = AValue; }
    // From the "/" after the host on; empty when the URL has none.
    const std::string& Path() const { return FPath; }
    void SetPath(const std::string& AValue) { FPath = AValue; }

    // The host with its port as the host field shows it: "host", "host:port",
    // "[IPv6]" or "[IPv6]:port" (no port when Port() is 0).
    std::string HostAndPort() const;

private:
    TIdFTPAddressScheme FScheme = fasNone;
    std::string FHost;
    int32_t FPort = 0;
    std::string FUsername;
    std::string FPassword;
    bool FHasPassword = false;
    std::string FPath;
};

} // namespace plovik
