// The SFTP session's messages: one table, used byte for byte. New texts are added
// here, never written inline.
#pragma once

namespace plovik {

// The peer's first line was not an SSH greeting ("SSH-2.0-..."): the line, printable.
inline constexpr const char* RSSftpNotSsh = "The server at %s does not speak SSH; it sent \"%s\".";
inline constexpr const char* RSSftpNotSshSilent = "The server at %s does not speak SSH.";
// The connection ended before the SSH session stood (during the key exchange).
inline constexpr const char* RSSftpClosedInHandshake = "The SSH connection was closed during the handshake: %s";
// The connection ended while a command or a transfer ran.
inline constexpr const char* RSSftpConnectionLost = "The SSH connection was lost: %s";
// A wait for the server that lasted longer than ReadTimeout (or ConnectTimeout).
inline constexpr const char* RSSftpTimeout = "The server did not answer within %d ms; the connection was closed.";
inline constexpr const char* RSSftpAborted = "The SFTP operation was aborted.";
inline constexpr const char* RSSftpNotConnected = "Not connected to an SFTP server.";
// Host keys: the host ("[host]:port" or host), the key's type and its SHA256 fingerprint.
inline constexpr const char* RSSftpHostKeyUnknown =
    "The host key of %s is not known (%s key, fingerprint %s); it was not accepted.";
inline constexpr const char* RSSftpHostKeyChanged =
    "WARNING: THE HOST KEY OF %s HAS CHANGED. The key on record is %s %s; the server offered %s %s. "
    "Someone may be intercepting the connection, or the server's key was replaced. The connection was refused; "
    "remove the old key from %s only if you know that the new one is right.";
inline constexpr const char* RSSftpHostKeyFile = "Cannot read or write the known hosts file %s: %s";
inline constexpr const char* RSSftpHostKeyUnreadable = "The server's host key cannot be read: %s";
// The user, and the methods the server offered.
inline constexpr const char* RSSftpAuthFailed = "Authentication of %s failed (the server offers: %s).";
inline constexpr const char* RSSftpKeyFileUnreadable = "The key file %s cannot be read or its passphrase is wrong.";
inline constexpr const char* RSSftpSubsystem = "The server refused the SFTP subsystem: %s";
// A server status: the operation, the path, the server's message.
inline constexpr const char* RSSftpStatus = "%s %s: %s";
inline constexpr const char* RSSftpNoSuchFile = "%s %s: no such file or directory";
inline constexpr const char* RSSftpPermissionDenied = "%s %s: permission denied";
inline constexpr const char* RSSftpDiskFull = "%s %s: the server's disk is full";
inline constexpr const char* RSSftpListingTooLarge = "The listing of %s exceeds %d bytes.";
inline constexpr const char* RSSftpResumeMismatch =
    "Cannot resume the upload of %s: the server holds %d bytes, fewer than the %d to go on after.";
inline constexpr const char* RSSftpProtocol = "The SFTP server sent a malformed reply: %s";
inline constexpr const char* RSSftpHashNotOffered = "The server offers no file hash.";
inline constexpr const char* RSSftpInvalidArgument = "A path or a login field holds a NUL byte.";

// Operation names in messages and the log.
inline constexpr const char* RSSftpOpList = "List";
inline constexpr const char* RSSftpOpStat = "Stat";
inline constexpr const char* RSSftpOpDownload = "Download";
inline constexpr const char* RSSftpOpUpload = "Upload";
inline constexpr const char* RSSftpOpMakeDirectory = "Make directory";
inline constexpr const char* RSSftpOpRemoveDirectory = "Remove directory";
inline constexpr const char* RSSftpOpDelete = "Delete";
inline constexpr const char* RSSftpOpRename = "Rename";
inline constexpr const char* RSSftpOpChmod = "Change mode";
inline constexpr const char* RSSftpOpSetTimes = "Set times";
inline constexpr const char* RSSftpOpReadLink = "Read link";
inline constexpr const char* RSSftpOpHash = "Hash";

} // namespace plovik
