/*
 * Copies proxy settings between a plain value and a socket handler, in both directions, and writes
 * them as an address for display.
 */
#include "transfer/SocksSettings.h"

#include "socket/IdIOHandlerTLS.h"

namespace plovik {

void TSocksSettings::AssignTo(TIdSocksInfo& AInfo) const
{
    AInfo.SetVersion(Version);
    AInfo.SetHost(Host);
    AInfo.SetPort(Port);
    AInfo.SetUsername(Username);
    AInfo.SetPassword(Password);
    // A user name asks for a login only with SOCKS 5; for the other versions it is passed on
    // without authentication.
    AInfo.SetAuthentication(Version == svSocks5 && !Username.empty() ? saUsernamePassword : saNoAuthentication);
}

std::string TSocksSettings::Address() const
{
    if (!Used())
        return std::string();
    const char* scheme = Version == svSocks4 ? "socks4://" : Version == svSocks4A ? "socks4a://" : "socks5://";
    return scheme + (Username.empty() ? std::string() : Username + "@") + Host + ":" + std::to_string(Port);
}

TSocksSettings TSocksSettings::Of(const TIdSocksInfo& AInfo)
{
    // The authentication mode is not read back, since AssignTo derives it again from the version
    // and user name.
    TSocksSettings r;
    r.Version = AInfo.Version();
    r.Host = AInfo.Host();
    r.Port = AInfo.Port();
    r.Username = AInfo.Username();
    r.Password = AInfo.Password();
    return r;
}

TSocksSettings TSocksSettings::Of(const TIdFTP& AFTP)
{
    TIdIOHandlerSocket* handler = AFTP.SocketHandler();
    return handler != nullptr ? Of(*handler->SocksInfo()) : TSocksSettings();
}

TIdIOHandlerSocket* NewSocksHandler(const TSocksSettings& ASocks, TIdFTPUseTLS AUseTLS, TComponent* AOwner)
{
    TIdIOHandlerSocket* handler =
        AUseTLS != utNone ? new TIdIOHandlerTLS(AOwner) : new TIdIOHandlerSocket(AOwner);
    // Set before the handler is returned, so its first connection already goes through the proxy.
    ASocks.AssignTo(*handler->SocksInfo());
    return handler;
}

} // namespace plovik
