// The host field of the window: what a user may type there ("host", "host:port",
// "[IPv6 address]:port", "ftp://user@host:port/path", and the same with ftps://,
// ftpes:// or sftp://), the TLS each form asks for, and the text it shows for a
// remembered host and port.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/IdFTPAddress.h"
#include "ftp/IdFTPCommon.h"
#include "platform/SysUtils.h"

namespace plovik::app {

// An address in the host field that cannot be used; the message says why, in Polish.
class EHostFieldError : public Exception {
public:
    using Exception::Exception;
};

struct THostField {
    TIdFTPAddressScheme Scheme = fasNone;
    std::string Host;
    // 0: the field names no port.
    int32_t Port = 0;
    // From an ftp:// address: the login (when it names a user), the password (when it
    // names one) and the directory to open after the login (empty: none).
    std::string Login;
    bool HasLogin = false;
    std::string Password;
    bool HasPassword = false;
    std::string Path;
};

// Reads the host field. An empty field goes on as it is, and so does a host alone:
// name resolution judges them, as it always has. Raises EHostFieldError for an
// address that cannot be used.
THostField ReadHostField(const std::string& AText);

// The field's text for a host and a port: "host", or "host:port" when the port is not
// AStandardPort; an IPv6 address in brackets.
std::string HostFieldText(const std::string& AHost, int32_t APort, int32_t AStandardPort = 21);
// The same with the scheme that asks for TLS or SSH in front ("ftps://host",
// "ftpes://host:2121", "sftp://host"); the standard port of ftps:// is 990, of sftp:// 22.
std::string HostFieldText(TIdFTPAddressScheme AScheme, const std::string& AHost, int32_t APort);

// The TLS a form of the field asks for: ftps:// implicit, ftpes:// explicit and required;
// a host alone or ftp:// explicit when the server offers it, or required with ARequire
// (the menu item that requires encryption).
TIdFTPUseTLS TLSModeFor(TIdFTPAddressScheme AScheme, bool ARequire);

} // namespace plovik::app
