// The network classes' messages and status texts: one table, used byte for byte.
// New texts are added here, never written inline.
#pragma once

namespace plovik {

// Status texts (TIdStatus).
inline constexpr const char* RSStatusResolving = "Resolving hostname %s.";
inline constexpr const char* RSStatusConnecting = "Connecting to %s.";
inline constexpr const char* RSStatusConnected = "Connected.";
inline constexpr const char* RSStatusDisconnecting = "Disconnecting.";
inline constexpr const char* RSStatusDisconnected = "Disconnected.";
inline constexpr const char* RSStatusText = "%s";

// FTP status texts.
inline constexpr const char* RSFTPStatusReady = "Connection established";
inline constexpr const char* RSFTPStatusStartTransfer = "Starting FTP transfer";
inline constexpr const char* RSFTPStatusDoneTransfer = "Transfer complete";
inline constexpr const char* RSFTPStatusAbortTransfer = "Transfer aborted";
inline constexpr const char* RSFTPUnknownSystem = "Unknown";

// Connection core.
inline constexpr const char* RSCommandNotSupported = "Command not supported.";
inline constexpr const char* RSOnlyOneAntiFreeze = "Only one TIdAntiFreeze can exist per application.";
inline constexpr const char* RSConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* RSAlreadyConnected = "Already connected.";
inline constexpr const char* RSClosedSocket = "Disconnected.";
inline constexpr const char* RSReadTimeout = "Read Timeout";
// A send that made no progress within the connection's write time-out.
inline constexpr const char* RSWriteTimeout = "Write Timeout";
// A wait ended by its wake-up descriptor (an abort from another thread).
inline constexpr const char* RSWaitInterrupted = "The wait was interrupted.";
// A reply longer than MaxReplySize; the connection was closed, as the rest of the
// reply would otherwise be read as the next one.
inline constexpr const char* RSReplyTooLarge = "Reply exceeds %d bytes; the connection was closed.";
// No peer connected to a listener within its accept time-out.
inline constexpr const char* RSAcceptTimeout = "Accept timed out.";
inline constexpr const char* RSReadLnMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* RSNotEnoughDataInBuffer = "Not enough data in buffer.";
inline constexpr const char* RSNoDataToRead = "No data to read.";
inline constexpr const char* RSNotConnected = "Not Connected";
inline constexpr const char* RSFileNotFound = "File \"%s\" not found";
// A stream too large for the 4-byte count that goes before it.
inline constexpr const char* RSByteCountTooLarge = "A count of %d bytes does not fit the 4-byte count field.";
// A 4-byte count from the peer that is negative.
inline constexpr const char* RSInvalidByteCount = "Invalid byte count %d received.";
// A text bound for a command line holds a line end or NUL; it would start another command.
inline constexpr const char* RSCommandTextHasLineBreak = "Command text must not contain CR, LF or NUL characters.";

// Socket layer.
inline constexpr const char* RSInvalidServiceName = "%s is not a valid service.";
inline constexpr const char* RSConnectTimeout = "Connect timed out.";
// One address of a name that did not connect, before the next is tried.
inline constexpr const char* RSConnectAttemptFailed = "Could not connect to %s: %s";
inline constexpr const char* RSCannotAllocateSocket = "Cannot allocate socket.";
inline constexpr const char* RSStackError = "Socket Error # %d\r\n%s";
inline constexpr const char* RSStackInitializationFailed = "Winsock Initialization Error.";
inline constexpr const char* RSSetSizeExceeded = "Set Size Exceeded.";
inline constexpr const char* RSInvalidIPAddress = "%s is not a valid IP address.";
inline constexpr const char* RSCouldNotBindSocket = "Could not bind socket. Address and port are already in use.";
inline constexpr const char* RSInvalidPortRange = "Invalid Port Range (%d - %d)";
inline constexpr const char* RSCannotBindRange = "Can not bind in port range (%d - %d)";
inline constexpr const char* RSWS2LoadError = "Error on loading Winsock2 library (%s)";
inline constexpr const char* RSWS2CallError = "Error on call Winsock2 library function %s";
// The system's text for 10093, a call before a successful start-up.
inline constexpr const char* RSWS2NotInitialised = "Successful WSAStartup not yet performed.";

// Socket error texts by Windows Sockets number.
inline constexpr const char* RSStackEINTR = "Interrupted system call.";
inline constexpr const char* RSStackEBADF = "Bad file number.";
inline constexpr const char* RSStackEACCES = "Access denied.";
inline constexpr const char* RSStackEFAULT = "Bad address.";
inline constexpr const char* RSStackEINVAL = "Invalid argument.";
inline constexpr const char* RSStackEMFILE = "Too many open files.";
inline constexpr const char* RSStackEWOULDBLOCK = "Operation would block. ";
inline constexpr const char* RSStackEINPROGRESS = "Operation now in progress.";
inline constexpr const char* RSStackEALREADY = "Operation already in progress.";
inline constexpr const char* RSStackENOTSOCK = "Socket operation on non-socket.";
inline constexpr const char* RSStackEDESTADDRREQ = "Destination address required.";
inline constexpr const char* RSStackEMSGSIZE = "Message too long.";
inline constexpr const char* RSStackEPROTOTYPE = "Protocol wrong type for socket.";
inline constexpr const char* RSStackENOPROTOOPT = "Bad protocol option.";
inline constexpr const char* RSStackEPROTONOSUPPORT = "Protocol not supported.";
inline constexpr const char* RSStackESOCKTNOSUPPORT = "Socket type not supported.";
inline constexpr const char* RSStackEOPNOTSUPP = "Operation not supported on socket.";
inline constexpr const char* RSStackEPFNOSUPPORT = "Protocol family not supported.";
inline constexpr const char* RSStackEAFNOSUPPORT = "Address family not supported by protocol family.";
inline constexpr const char* RSStackEADDRINUSE = "Address already in use.";
inline constexpr const char* RSStackEADDRNOTAVAIL = "Cannot assign requested address.";
inline constexpr const char* RSStackENETDOWN = "Network is down.";
inline constexpr const char* RSStackENETUNREACH = "Network is unreachable.";
inline constexpr const char* RSStackENETRESET = "Net dropped connection or reset.";
inline constexpr const char* RSStackECONNABORTED = "Software caused connection abort.";
inline constexpr const char* RSStackECONNRESET = "Connection reset by peer.";
inline constexpr const char* RSStackENOBUFS = "No buffer space available.";
inline constexpr const char* RSStackEISCONN = "Socket is already connected.";
inline constexpr const char* RSStackENOTCONN = "Socket is not connected.";
inline constexpr const char* RSStackESHUTDOWN = "Cannot send or receive after socket is closed.";
inline constexpr const char* RSStackETOOMANYREFS = "Too many references, cannot splice.";
inline constexpr const char* RSStackETIMEDOUT = "Connection timed out.";
inline constexpr const char* RSStackECONNREFUSED = "Connection refused.";
inline constexpr const char* RSStackELOOP = "Too many levels of symbolic links.";
inline constexpr const char* RSStackENAMETOOLONG = "File name too long.";
inline constexpr const char* RSStackEHOSTDOWN = "Host is down.";
inline constexpr const char* RSStackEHOSTUNREACH = "No route to host.";
inline constexpr const char* RSStackENOTEMPTY = "Directory not empty";
inline constexpr const char* RSStackHOST_NOT_FOUND = "Host not found.";

// SOCKS.
inline constexpr const char* RSSocksRequestFailed = "Request rejected or failed.";
inline constexpr const char* RSSocksRequestServerFailed = "Request rejected because SOCKS server cannot connect.";
inline constexpr const char* RSSocksRequestIdentFailed =
    "Request rejected because the client program and identd report different user-ids.";
inline constexpr const char* RSSocksUnknownError = "Unknown socks error.";
inline constexpr const char* RSSocksServerRespondError = "Socks server did not respond.";
inline constexpr const char* RSSocksAuthMethodError = "Invalid socks authentication method.";
inline constexpr const char* RSSocksAuthError = "Authentication error to socks server.";
inline constexpr const char* RSSocksServerGeneralError = "General SOCKS server failure.";
inline constexpr const char* RSSocksServerPermissionError = "Connection not allowed by ruleset.";
inline constexpr const char* RSSocksServerNetUnreachableError = "Network unreachable.";
inline constexpr const char* RSSocksServerHostUnreachableError = "Host unreachable.";
inline constexpr const char* RSSocksServerConnectionRefusedError = "Connection refused.";
inline constexpr const char* RSSocksServerTTLExpiredError = "TTL expired.";
inline constexpr const char* RSSocksServerCommandError = "Command not supported.";
inline constexpr const char* RSSocksServerAddressError = "Address type not supported.";
// A user name, password or host that does not fit its one-byte length field.
inline constexpr const char* RSSocksFieldTooLong = "Socks %s is longer than 255 bytes.";

// FTP.
inline constexpr const char* RSInvalidFTPListingFormat = "Unknown FTP listing format";
inline constexpr const char* RSFTPFileAlreadyExists = "Destination file already exists.";
inline constexpr const char* RSFTPInvalidPassivePort = "Invalid port %d in the passive mode reply.";
inline constexpr const char* RSFTPActiveNeedsSocketHandler =
    "Active mode needs a socket I/O handler on the control connection.";
// PORT would announce our own address, and the server would connect around the proxy.
inline constexpr const char* RSFTPActiveThroughSocks =
    "Active mode is not available through a SOCKS proxy; use passive mode.";
// Replies owed by the server did not come within PendingReplyTimeout (or ReadTimeout).
inline constexpr const char* RSFTPReplyTimeout =
    "The server did not answer in time; the connection was closed.";
// A listing larger than MaxListingSize.
inline constexpr const char* RSFTPListingTooLarge = "Listing exceeds %d bytes.";
// A reply that breaks its command's grammar: the command, then the offending text.
inline constexpr const char* RSFTPMalformedReply = "Malformed %s reply from the server: \"%s\"";
// An operation that needs a feature the server does not announce in FEAT.
inline constexpr const char* RSFTPFeatureNotSupported = "The server does not support %s.";

// FTP addresses (%s: the offending piece of the address).
inline constexpr const char* RSFTPAddressNoHost = "The address names no host.";
inline constexpr const char* RSFTPAddressMissingPort = "A port number must follow \":\" in the address.";
inline constexpr const char* RSFTPAddressBadPort = "\"%s\" is not a port number.";
inline constexpr const char* RSFTPAddressPortOutOfRange = "Port %s is out of range: a port is a number from 1 to 65535.";
inline constexpr const char* RSFTPAddressUnknownScheme = "Unknown address scheme \"%s\": use ftp://, ftps:// or ftpes://.";
inline constexpr const char* RSFTPAddressBadIPv6 = "\"%s\" is not a valid IPv6 address.";
inline constexpr const char* RSFTPAddressAfterBracket = "Only \":port\" may follow the \"]\" of an IPv6 address.";
inline constexpr const char* RSFTPAddressBadEscape = "The address holds an invalid percent escape.";
inline constexpr const char* RSFTPAddressControlCharacter = "The address holds a control character.";
inline constexpr const char* RSFTPAddressBadHost = "\"%s\" is not a valid host name.";
inline constexpr const char* RSFTPAddressMalformed =
    "Malformed address \"%s\": write host:port, or an IPv6 address in brackets: [address]:port.";

// The transfer engine (transfer/).
inline constexpr const char* RSTransferUnsafeName = "refusing the remote name '%s': not a plain file name";
inline constexpr const char* RSTransferTreeLoop = "%s leads back into its own tree; it is not copied again.";
inline constexpr const char* RSTransferTreeTooDeep = "The tree is deeper than %d levels at %s.";
inline constexpr const char* RSTransferLocalLink = "%s is a symbolic link; it is neither written through nor entered.";
inline constexpr const char* RSTransferLocalNotDirectory = "%s is in the way: it is not a directory.";
inline constexpr const char* RSTransferLocalDirectoryInTheWay = "%s is a directory; a file cannot take its place.";
inline constexpr const char* RSTransferLocalError = "%s: %s";
inline constexpr const char* RSTransferNotRegular = "%s is not a regular file.";
inline constexpr const char* RSTransferSizeMismatch = "%s: %d bytes arrived, but the file holds %d.";
inline constexpr const char* RSTransferHashMismatch = "%s: the %s of the copy (%s) differs from the server's (%s).";
inline constexpr const char* RSTransferCancelled = "Cancelled.";
inline constexpr const char* RSTransferTooManyTries = "%s (gave up after %d tries)";
inline constexpr const char* RSTransferSkippedExisting = "The destination exists; skipped.";
inline constexpr const char* RSTransferServerShrank = "%s: the partial copy (%d bytes) is longer than the file (%d bytes).";
inline constexpr const char* RSTransferQueueFile = "Cannot read the transfer queue \"%s\": %s";
inline constexpr const char* RSTransferQueueFileWrite = "Cannot write the transfer queue \"%s\": %s";
inline constexpr const char* RSTransferNoConnection = "No connection to the server could be made: %s";

// TLS (the TLS I/O handler).
inline constexpr const char* RSTLSStatusHandshake = "Starting TLS with %s.";
inline constexpr const char* RSTLSStatusEstablished = "TLS session established (%s, %s).";
inline constexpr const char* RSTLSStatusResumed = "TLS session resumed (%s, %s).";
inline constexpr const char* RSTLSHandshakeFailed = "TLS handshake with %s failed: %s.";
inline constexpr const char* RSTLSClosedInHandshake = "the server closed the connection during the handshake";
// What arrived is not a TLS record: a plain-text server, or garbage.
inline constexpr const char* RSTLSNotTLS = "the server did not answer with TLS (%s)";
// Bytes that came in plain text after the server agreed to TLS and before the handshake:
// a man in the middle could have put them there.
inline constexpr const char* RSTLSOversizedRecord = "the server sent a record larger than TLS allows (%s)";
inline constexpr const char* RSTLSDataBeforeHandshake = "the server sent data before the handshake began";
inline constexpr const char* RSTLSCertificateRejected = "The certificate of %s was not accepted: %s.";
inline constexpr const char* RSTLSCertificateRefused = "it was refused";
inline constexpr const char* RSTLSNoPeerCertificate = "the server sent no certificate";
inline constexpr const char* RSTLSNotControlCertificate = "it is not the certificate of the control connection";
inline constexpr const char* RSTLSFaultExpired = "it has expired";
inline constexpr const char* RSTLSFaultNotYetValid = "it is not valid yet";
inline constexpr const char* RSTLSFaultWrongName = "it was issued for another name";
inline constexpr const char* RSTLSFaultUnknownIssuer = "it was issued by an unknown authority";
inline constexpr const char* RSTLSFaultSelfSigned = "it is self-signed";
inline constexpr const char* RSTLSFaultRevoked = "it has been revoked";
inline constexpr const char* RSTLSFaultInvalid = "its chain is invalid";
inline constexpr const char* RSTLSTruncated =
    "The TLS connection was closed without close_notify: the data may be incomplete.";
inline constexpr const char* RSTLSReadFailed = "TLS error while receiving: %s.";
inline constexpr const char* RSTLSWriteFailed = "TLS error while sending: %s.";
inline constexpr const char* RSTLSSessionFailed = "The TLS session has failed; nothing more can be sent or received.";
inline constexpr const char* RSTLSRenegotiationRefused =
    "The server asked to renegotiate the TLS session; renegotiation is refused.";
inline constexpr const char* RSTLSCAFileError = "Cannot load the certificate authorities of \"%s\": %s.";
inline constexpr const char* RSTLSUnknownError = "unknown error";

// FTP over TLS (RFC 4217).
inline constexpr const char* RSFTPTLSRefused = "The server refused AUTH TLS: %s";
inline constexpr const char* RSFTPTLSProtectionRefused = "The server refused to encrypt data connections: %s";
inline constexpr const char* RSFTPTLSNeedsHandler = "TLS needs a TLS I/O handler on the control connection.";
inline constexpr const char* RSFTPStatusNotEncrypted = "The connection is not encrypted.";
inline constexpr const char* RSFTPStatusDataNotEncrypted = "Data connections are not encrypted.";

} // namespace plovik
