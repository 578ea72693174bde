// The command line of plovik-ftp: options, the command and its arguments, and the
// ftp:// addresses they name.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ftp/IdFTPAddress.h"
#include "socket/IdSocks.h"

namespace plovik::cli {

// Exit codes: each failure class has its own, so that scripts can tell them apart.
enum TExitCode {
    ecSuccess = 0,
    ecFailure = 1,    // anything not named below (a broken transfer, a protocol error)
    ecUsage = 2,      // the command line is wrong
    ecConnection = 3, // the server or the proxy cannot be reached, or the connection is lost
    ecLogin = 4,      // the server refused the login
    ecRemoteFile = 5, // the server refused a file or directory command
    ecLocalFile = 6,  // a local file cannot be read or written
};

// A failure with its exit code and a message of plovik-ftp's own.
class TCliError : public std::runtime_error {
public:
    TCliError(TExitCode ACode, const std::string& AMessage) : std::runtime_error(AMessage), FCode(ACode) {}
    TExitCode Code() const { return FCode; }

private:
    TExitCode FCode;
};

// ftp://[USER[:PASSWORD]@]HOST[:PORT][/PATH] (or ftps://, ftpes://, sftp://), every part
// percent-decoded.
struct TFtpAddress {
    // fasFTP, fasFTPS (TLS from the first byte), fasFTPES (AUTH TLS, required) or fasSFTP
    // (SFTP over SSH, port 22).
    TIdFTPAddressScheme Scheme = fasFTP;
    std::string User;
    std::string Password;
    bool HasPassword = false;
    std::string Host;
    // 0: the address names none (21, or 990 for implicit TLS).
    int Port = 0;
    // Relative to the login directory; "/..." is absolute; empty: the login directory.
    std::string Path;
};

// Raises TCliError(ecUsage) naming what is wrong.
TFtpAddress ParseAddress(const std::string& AText);
// Where a password sits in an address, to blank it in the process's arguments:
// the offset and length of the PASSWORD part, or length 0 when there is none.
std::pair<size_t, size_t> PasswordSpan(const std::string& AText);

// Where the password sits in the value of --socks5 (USER:PASSWORD@HOST:PORT), as
// PasswordSpan does for an address.
std::pair<size_t, size_t> ProxyPasswordSpan(const std::string& AValue);

// --tls: what the address's scheme implies (ftp://: none, ftpes://: explicit,
// ftps://: implicit), or chosen outright.
enum TTlsChoice { tcScheme, tcNone, tcTry, tcExplicit, tcImplicit };

struct TCliOptions {
    bool Help = false;
    bool Version = false;
    std::string Command;
    std::vector<std::string> Arguments;
    bool Active = false;
    bool Resume = false;
    // put: upload to "<name>.part" and rename it when whole.
    bool Temp = false;
    bool Recursive = false;
    // Trees: the engine's connections (1 to 10) and the retries of an item.
    int32_t Parallel = 4;
    int32_t Retries = 4;
    bool Long = false;
    // ls: one JSON object per entry; every entry of the tree.
    bool Json = false;
    bool ListRecursive = false;
    // Bytes per second at most (0: no limit), and the whole command's time (0: none).
    int64_t LimitRate = 0;
    // mirror: -R (local to remote), what counts as different, what else it does.
    bool Reverse = false;
    bool SizeOnly = false;
    bool Checksum = false;
    bool Delete = false;
    bool DryRun = false;
    std::vector<std::string> Excludes;
    std::vector<std::string> Includes;
    int32_t MaxTimeSeconds = 0;
    bool Verbose = false;
    bool Quiet = false;
    TSocksVersion Socks = svNoSocks;
    std::string SocksHost;
    int SocksPort = 0;
    // --socks5 USER:PASSWORD@HOST:PORT: the proxy's own login.
    std::string SocksUser;
    std::string SocksPassword;
    std::string NetrcFile;
    TTlsChoice Tls = tcScheme;
    // Certificate authorities trusted beside the system's store.
    std::string CACertFile;
    // sftp://: the known hosts file (empty: ~/.ssh/known_hosts), whether an unknown host
    // key is accepted and recorded without asking (a changed one never is), and a key file.
    std::string KnownHostsFile;
    bool AcceptNewHostKey = false;
    std::string KeyFile;
    int TimeoutSeconds = 60;
};

// Raises TCliError(ecUsage). Checks the command and its number of arguments.
TCliOptions ParseOptions(const std::vector<std::string>& AArguments);

} // namespace plovik::cli
