// The SFTP session's error tree, below EIdException: what went wrong with the peer, the
// host key, the login, or one operation on the server.
#pragma once

#include <cstdint>
#include <string>

#include "base/IdException.h"
#include "sftp/SftpStrings.h"

namespace plovik {

// Declares an error class with its base and default message.
#define SFTP_DECLARE_EXCEPTION(Name, Base, Default)                                 \
    class Name : public Base {                                                      \
    public:                                                                         \
        explicit Name(const std::string& AMessage = Default) : Base(AMessage) {}    \
    }

SFTP_DECLARE_EXCEPTION(ESftpError, EIdException, "");
// The peer is not an SSH server.
SFTP_DECLARE_EXCEPTION(ESftpNotSsh, ESftpError, "");
// The connection ended: in the handshake, or in a command or a transfer.
SFTP_DECLARE_EXCEPTION(ESftpConnectionLost, ESftpError, "");
// No answer within the time-out; the connection was closed.
SFTP_DECLARE_EXCEPTION(ESftpTimeout, ESftpError, "");
SFTP_DECLARE_EXCEPTION(ESftpAborted, ESftpError, RSSftpAborted);
SFTP_DECLARE_EXCEPTION(ESftpNotConnected, ESftpError, RSSftpNotConnected);
SFTP_DECLARE_EXCEPTION(ESftpInvalidArgument, ESftpError, RSSftpInvalidArgument);
// The host key was not accepted: unknown and refused, changed, or unreadable.
SFTP_DECLARE_EXCEPTION(ESftpHostKeyError, ESftpError, "");
SFTP_DECLARE_EXCEPTION(ESftpHostKeyUnknown, ESftpHostKeyError, "");
// A changed key: beside the message, the host and both keys (type and SHA256
// fingerprint), so that a window can put them in its own words.
class ESftpHostKeyChanged : public ESftpHostKeyError {
public:
    explicit ESftpHostKeyChanged(const std::string& AMessage = "") : ESftpHostKeyError(AMessage) {}
    std::string Host;
    std::string KnownKeyType;
    std::string KnownFingerprint;
    std::string KeyType;
    std::string Fingerprint;
    std::string KnownHostsFile;
};
// No offered method logged in.
SFTP_DECLARE_EXCEPTION(ESftpAuthFailed, ESftpError, "");
SFTP_DECLARE_EXCEPTION(ESftpProtocolError, ESftpError, "");
SFTP_DECLARE_EXCEPTION(ESftpListingTooLarge, ESftpError, "");
// An upload to resume after more bytes than the server's file holds.
SFTP_DECLARE_EXCEPTION(ESftpResumeMismatch, ESftpError, "");

// The SFTP status codes the errors below stand for (SSH_FX_*).
inline constexpr uint32_t SftpStatusNoSuchFile = 2;
inline constexpr uint32_t SftpStatusPermissionDenied = 3;
inline constexpr uint32_t SftpStatusFailure = 4;
inline constexpr uint32_t SftpStatusOpUnsupported = 8;

// A status the server returned for one operation (SSH_FX_*), with its message.
class ESftpStatusError : public ESftpError {
public:
    ESftpStatusError(uint32_t AStatus, const std::string& AMessage) : ESftpError(AMessage), FStatus(AStatus) {}
    uint32_t Status() const { return FStatus; }

private:
    uint32_t FStatus;
};

#define SFTP_DECLARE_STATUS(Name)                                                               \
    class Name : public ESftpStatusError {                                                      \
    public:                                                                                     \
        Name(uint32_t AStatus, const std::string& AMessage) : ESftpStatusError(AStatus, AMessage) {} \
    }
SFTP_DECLARE_STATUS(ESftpNoSuchFile);
SFTP_DECLARE_STATUS(ESftpPermissionDenied);
// A write failed and the file system holding the file has no room left.
SFTP_DECLARE_STATUS(ESftpDiskFull);
#undef SFTP_DECLARE_STATUS
#undef SFTP_DECLARE_EXCEPTION

} // namespace plovik
