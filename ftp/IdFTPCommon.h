// Types and helpers shared by the FTP classes: the transfer and proxy types, the
// quoted-path extraction of the PWD reply and the PASV reply parser.
#pragma once

#include <cstdint>
#include <string>

namespace plovik {

enum TIdFTPTransferType : uint8_t { ftASCII, ftBinary };

enum TIdFtpProxyType : uint8_t {
    fpcmNone,
    fpcmUserSite,
    fpcmSite,
    fpcmOpen,
    fpcmUserPass,
    fpcmTransparent,
    fpcmHttpProxyWithFtp
};

// How the control and data connections use TLS (RFC 4217).
enum TIdFTPUseTLS : uint8_t {
    utNone,             // plain FTP
    utExplicitOptional, // AUTH TLS after the greeting; a refusal goes on in plain text (unless
                        // OnTLSRefused stops it), and says so
    utExplicitRequired, // AUTH TLS after the greeting; a refusal fails the connect before the login
    utImplicit          // TLS from the connection's first byte (port 990)
};

// The protection level of data connections asked with PROT once the control connection
// is encrypted: private (PROT P, encrypted) or clear (PROT C).
enum TIdFTPDataProtection : uint8_t { dpPrivate, dpClear };

// What a server refused while TLS is only wanted (utExplicitOptional): AUTH TLS (the
// login would go out in plain text) or PROT P (listings and files would travel in clear).
enum TIdFTPTLSRefusal : uint8_t { trAuthTLS, trDataProtection };

// The control ports of FTP and of FTP over implicit TLS.
inline constexpr int32_t IdPORT_FTP = 21;
inline constexpr int32_t IdPORT_FTPS = 990;

// The text between the first and the second double quote of AText; empty when
// AText holds fewer than two double quotes.
std::string ExtractQuoted(const std::string& AText);

// Reads host and port from the first text line of a 227 reply. The text inside the
// first "(" and ")" is used when both are present, else the text after the last
// blank. The first four comma-separated pieces, joined with ".", are the host, as
// they stand; the fifth times 256 plus the trimmed sixth is the port. A piece that is
// not an integer raises EConvertError; a port outside 0..65535 raises
// EIdFTPInvalidPassivePort.
void ParsePassiveReplyText(const std::string& AText, std::string& VHost, int32_t& VPort);

// The port of a 229 reply's text (RFC 2428): "(" three times the delimiter, the TCP
// port in decimal, the delimiter, ")", with any text around it. The delimiter is one
// printable ASCII character other than a digit; the network protocol and address
// between the first three are empty. Anything else, or a port outside 1..65535,
// raises EIdFTPMalformedReply.
int32_t ParseExtendedPassiveReplyText(const std::string& AText);

// The argument of EPRT (RFC 2428): "|1|" IPv4 address or "|2|" IPv6 address, "|",
// port, "|".
std::string ExtendedPortArgument(const std::string& AIP, int32_t APort);

// The size in a 213 reply to SIZE (RFC 3659, 4.2): decimal digits alone. Anything else
// raises EIdFTPMalformedReply.
int64_t ParseSizeReplyText(const std::string& AText);

// A piece of a peer's text fit for an error message: at most 100 bytes, control
// characters shown as "?".
std::string ReplyExcerpt(const std::string& AText);

// True when AText holds CR, LF or NUL, which would end a command line.
bool HasLineBreak(const std::string& AText);
// Raises EIdInvalidCommandText when AText holds CR, LF or NUL.
void CheckCommandText(const std::string& AText);

} // namespace plovik
