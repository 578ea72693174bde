// A SOCKS proxy as a plain value that settings can be copied with (the engine's
// connections, the window's), and the handlers that go through it.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/IdFTP.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocks.h"

namespace plovik {

struct TSocksSettings {
    TSocksVersion Version = svNoSocks;
    std::string Host;
    int32_t Port = 1080;
    // SOCKS 5: the proxy's login when not empty (with Password). SOCKS 4 and 4A: the
    // user id of the request.
    std::string Username;
    std::string Password;

    bool Used() const { return Version != svNoSocks; }
    // "socks5://user@host:port" (socks4, socks4a, socks5; the user when there is one),
    // never with the password; empty when no proxy is used. Names the way a connection
    // takes, beside its server.
    std::string Address() const;
    // Into a handler's settings: all six, the login asked for where SOCKS 5 has one.
    void AssignTo(TIdSocksInfo& AInfo) const;
    // What a handler's settings hold.
    static TSocksSettings Of(const TIdSocksInfo& AInfo);
    // What the component's control connection goes through (none without a socket
    // handler).
    static TSocksSettings Of(const TIdFTP& AFTP);
    bool operator==(const TSocksSettings&) const = default;
};

// A new handler for a connection through ASocks, owned by AOwner: a TLS handler where
// AUseTLS asks for TLS (the session then runs end to end over the proxied connection),
// a plain socket handler otherwise.
TIdIOHandlerSocket* NewSocksHandler(const TSocksSettings& ASocks, TIdFTPUseTLS AUseTLS, TComponent* AOwner);

} // namespace plovik
