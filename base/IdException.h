// The error tree of the network classes. Each class with a fixed message has it as
// its default.
#pragma once

#include <cstdint>
#include <string>

#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace plovik {

class EIdException : public Exception {
public:
    explicit EIdException(const std::string& AMessage = std::string()) : Exception(AMessage) {}
};

// Declares an error class with its base and default message.
#define ID_DECLARE_EXCEPTION(Name, Base, Default)                                    \
    class Name : public Base {                                                      \
    public:                                                                         \
        explicit Name(const std::string& AMessage = Default) : Base(AMessage) {}    \
    }

ID_DECLARE_EXCEPTION(EIdSilentException, EIdException, "");
ID_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException, RSConnectionClosedGracefully);
ID_DECLARE_EXCEPTION(EIdAlreadyConnected, EIdException, RSAlreadyConnected);
ID_DECLARE_EXCEPTION(EIdClosedSocket, EIdException, RSClosedSocket);
ID_DECLARE_EXCEPTION(EIdReadTimeout, EIdException, RSReadTimeout);
ID_DECLARE_EXCEPTION(EIdWriteTimeout, EIdException, RSWriteTimeout);
ID_DECLARE_EXCEPTION(EIdWaitInterrupted, EIdException, RSWaitInterrupted);
ID_DECLARE_EXCEPTION(EIdReplyTooLarge, EIdException, "");
ID_DECLARE_EXCEPTION(EIdAcceptTimeout, EIdException, RSAcceptTimeout);
ID_DECLARE_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException, RSReadLnMaxLineLengthExceeded);
ID_DECLARE_EXCEPTION(EIdInvalidServiceName, EIdException, "");
ID_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException, RSConnectTimeout);
ID_DECLARE_EXCEPTION(EIdConnectException, EIdException, "");
ID_DECLARE_EXCEPTION(EIdInvalidSocket, EIdException, RSCannotAllocateSocket);
// A text bound for a command line holds CR, LF or NUL.
ID_DECLARE_EXCEPTION(EIdInvalidCommandText, EIdException, RSCommandTextHasLineBreak);

// A reply whose code was not allowed; the message is the reply's text lines.
class EIdProtocolReplyError : public EIdException {
public:
    EIdProtocolReplyError(int32_t AReplyCode, const std::string& AMessage)
        : EIdException(AMessage), FReplyCode(AReplyCode) {}
    int32_t ReplyCode() const { return FReplyCode; }

private:
    int32_t FReplyCode;
};

// A failed socket call: "Socket Error # %d\r\n%s".
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int32_t ASocketErrorCode, const std::string& AMessage)
        : EIdException(AMessage), FSocketErrorCode(ASocketErrorCode) {}
    int32_t SocketErrorCode() const { return FSocketErrorCode; }

private:
    int32_t FSocketErrorCode;
};

// A socket library entry that cannot be loaded or is called before loading.
class EIdWS2StubError : public EIdException {
public:
    EIdWS2StubError(int32_t ASystemErrorCode, const std::string& ASystemErrorText, const std::string& ABaseMessage)
        : EIdException(ASystemErrorCode == 0 ? ABaseMessage : ABaseMessage + ": " + ASystemErrorText),
          FSystemErrorCode(ASystemErrorCode), FSystemErrorText(ASystemErrorCode == 0 ? std::string() : ASystemErrorText),
          FBaseMessage(ABaseMessage) {}
    int32_t SystemErrorCode() const { return FSystemErrorCode; }
    const std::string& SystemErrorText() const { return FSystemErrorText; }
    const std::string& BaseMessage() const { return FBaseMessage; }

private:
    int32_t FSystemErrorCode;
    std::string FSystemErrorText;
    std::string FBaseMessage;
};

ID_DECLARE_EXCEPTION(EIdStackError, EIdException, "");
ID_DECLARE_EXCEPTION(EIdStackInitializationFailed, EIdStackError, RSStackInitializationFailed);
ID_DECLARE_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError, RSSetSizeExceeded);
ID_DECLARE_EXCEPTION(EIdInvalidIPAddress, EIdStackError, "");

ID_DECLARE_EXCEPTION(EIdSocketHandleError, EIdException, "");
ID_DECLARE_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError, RSCouldNotBindSocket);
ID_DECLARE_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError, "");
ID_DECLARE_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError, "");

ID_DECLARE_EXCEPTION(EIdTCPConnectionError, EIdException, "");
ID_DECLARE_EXCEPTION(EIdNotEnoughDataInBuffer, EIdTCPConnectionError, RSNotEnoughDataInBuffer);
ID_DECLARE_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError, RSNoDataToRead);
ID_DECLARE_EXCEPTION(EIdNotConnected, EIdTCPConnectionError, RSNotConnected);
ID_DECLARE_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError, "");

ID_DECLARE_EXCEPTION(EIdSocksError, EIdException, "");
ID_DECLARE_EXCEPTION(EIdSocksRequestFailed, EIdSocksError, RSSocksRequestFailed);
ID_DECLARE_EXCEPTION(EIdSocksRequestServerFailed, EIdSocksError, RSSocksRequestServerFailed);
ID_DECLARE_EXCEPTION(EIdSocksRequestIdentFailed, EIdSocksError, RSSocksRequestIdentFailed);
ID_DECLARE_EXCEPTION(EIdSocksUnknownError, EIdSocksError, RSSocksUnknownError);
ID_DECLARE_EXCEPTION(EIdSocksServerRespondError, EIdSocksError, RSSocksServerRespondError);
ID_DECLARE_EXCEPTION(EIdSocksAuthMethodError, EIdSocksError, RSSocksAuthMethodError);
ID_DECLARE_EXCEPTION(EIdSocksAuthError, EIdSocksError, RSSocksAuthError);
ID_DECLARE_EXCEPTION(EIdSocksServerGeneralError, EIdSocksError, RSSocksServerGeneralError);
ID_DECLARE_EXCEPTION(EIdSocksServerPermissionError, EIdSocksError, RSSocksServerPermissionError);
ID_DECLARE_EXCEPTION(EIdSocksServerNetUnreachableError, EIdSocksError, RSSocksServerNetUnreachableError);
ID_DECLARE_EXCEPTION(EIdSocksServerHostUnreachableError, EIdSocksError, RSSocksServerHostUnreachableError);
ID_DECLARE_EXCEPTION(EIdSocksServerConnectionRefusedError, EIdSocksError, RSSocksServerConnectionRefusedError);
ID_DECLARE_EXCEPTION(EIdSocksServerTTLExpiredError, EIdSocksError, RSSocksServerTTLExpiredError);
ID_DECLARE_EXCEPTION(EIdSocksServerCommandError, EIdSocksError, RSSocksServerCommandError);
ID_DECLARE_EXCEPTION(EIdSocksServerAddressError, EIdSocksError, RSSocksServerAddressError);
// A SOCKS field that does not fit its one-byte length.
ID_DECLARE_EXCEPTION(EIdSocksFieldTooLong, EIdSocksError, "");

ID_DECLARE_EXCEPTION(EIdInvalidFTPListingFormat, EIdException, RSInvalidFTPListingFormat);
ID_DECLARE_EXCEPTION(EIdFTPFileAlreadyExists, EIdException, RSFTPFileAlreadyExists);
// A PASV reply whose port does not fit 0..65535.
ID_DECLARE_EXCEPTION(EIdFTPInvalidPassivePort, EIdException, "");
ID_DECLARE_EXCEPTION(EIdFTPActiveThroughSocks, EIdException, RSFTPActiveThroughSocks);
// The replies a transfer left owed did not come; the control connection was closed. A
// read time-out of its kind, so a caller that catches those catches this one too.
ID_DECLARE_EXCEPTION(EIdFTPReplyTimeout, EIdReadTimeout, RSFTPReplyTimeout);
ID_DECLARE_EXCEPTION(EIdFTPListingTooLarge, EIdException, "");
// A reply that breaks the grammar of its command (FEAT, EPSV, SIZE, MDTM, MLSD, MLST).
ID_DECLARE_EXCEPTION(EIdFTPMalformedReply, EIdException, "");
// An operation whose feature the server does not announce.
ID_DECLARE_EXCEPTION(EIdFTPUnsupportedFeature, EIdException, "");

// TLS.
ID_DECLARE_EXCEPTION(EIdTLSError, EIdException, "");
ID_DECLARE_EXCEPTION(EIdTLSHandshakeFailed, EIdTLSError, "");
ID_DECLARE_EXCEPTION(EIdTLSConnectionTruncated, EIdTLSError, RSTLSTruncated);
// The peer's certificate did not verify and was not trusted otherwise (or was refused).
class EIdTLSCertificateRejected : public EIdTLSError {
public:
    EIdTLSCertificateRejected(const std::string& AMessage, const std::string& AFingerprint)
        : EIdTLSError(AMessage), FFingerprint(AFingerprint) {}
    // The SHA-256 fingerprint of the refused certificate, for a caller that wants to trust it.
    const std::string& Fingerprint() const { return FFingerprint; }

private:
    std::string FFingerprint;
};
// The FTP server refused AUTH TLS or PROT P while encryption is required.
ID_DECLARE_EXCEPTION(EIdFTPTLSRefused, EIdTLSError, "");

#undef ID_DECLARE_EXCEPTION

} // namespace plovik
