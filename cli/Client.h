// plovik-ftp's commands over one session, FTP (TIdFTP) or SFTP (the transfer engine's
// TSftpFileServer): log in, then ls, get, put, rm, mkdir, mv and the rest; trees and
// mirror on the transfer engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Netrc.h"
#include "cli/Options.h"
#include "cli/Terminal.h"
#include "ftp/IdFTP.h"
#include "transfer/PathRules.h"
#include "transfer/FtpFileServer.h"
#include "transfer/SftpFileServer.h"
#include "transfer/SocksSettings.h"
#include "transfer/TransferEngine.h"
#include "transfer/TransferItem.h"

namespace plovik::cli {

// Where the password comes from (the order: TClient::ResolveLogin). The environment is
// passed in, so that tests choose it.
struct TLoginSources {
    const char* EnvironmentPassword = nullptr;
    const char* NetrcVariable = nullptr;
    const char* Home = nullptr;
};

class TClient {
public:
    TClient(const TCliOptions& AOptions, const TLoginSources& ASources);
    ~TClient();

    // Runs the command; failures raise (TCliError, or the library's errors).
    void Run();

private:
    void Connect(const TFtpAddress& AAddress);
    void ResolveLogin(TFtpAddress& VAddress);
    // Connects and logs in with the settings Connect made (again after a tree).
    void Login();
    bool CommandConnected();
    void CloseCommandConnection();

    // sftp:// (cli/ClientSftp.cpp): the login's password from the address, netrc or
    // PLOVIK_PASSWORD (else asked only when the server wants one), the user the local
    // one when the address names none.
    void ResolveSftpLogin(TFtpAddress& VAddress);
    void ConnectSftp();
    void LoginSftp();
    TSftpServerSettings SftpSettings(bool ACommandConnection);
    // A new session of the command's protocol for the engine (or mirror's listing), its
    // transfers kept to ARate bytes a second (0: no limit).
    TFileServerFactory ServerFactory(int64_t ARate);
    // The answer to an unknown host key: --accept-new-host-key, the terminal, else refused.
    void AskHostKey(const TSftpHostKey& AKey, TSftpHostKeyAnswer& VAnswer);
    void AskPassphrase(const std::string& AKeyFile, std::string& VPassphrase, bool& VGiven);
    void ListSftp(const std::string& APath);
    void StatSftp(const std::string& APath);

    // The command connection's primitives, for either protocol.
    void RemoteDownload(const std::string& ARemote, TStream* ASink, int64_t AOffset);
    void RemoteUpload(TStream* ASource, const std::string& ARemote, int64_t AOffset);
    void RemoteRename(const std::string& AFrom, const std::string& ATo);
    void RemoteDelete(const std::string& APath);
    void RemoteRemoveDirectory(const std::string& APath);
    void RemoteChmod(const std::string& AMode, const std::string& APath);
    std::optional<TNetrcLogin> NetrcLogin(const TFtpAddress& AAddress);

    // The paths a wildcard ("*", "?", "[...]") in the last part of APath matches in the
    // directory's listing (directories only with -r); APath itself when it has none.
    // None raises TCliError(ecRemoteFile).
    std::vector<std::string> ExpandWildcard(const std::string& APath);

    void List(const TFtpAddress& AAddress);
    // ls -R: every entry below ADirectory as a path after APrefix ("/" after a directory).
    void ListTree(const std::string& ADirectory, const std::string& APrefix, const TTreeGuard& AGuard);
    void Stat(const std::string& ARemote);
    void Throttle(int64_t ACount);
    // get -r, put -r and rm -r on the transfer engine: --parallel connections logged in
    // as this one, --retries, the engine's tree walk and name and link rules.
    void RunTree(TTransferDirection ADirection, const std::string& ARemote, const std::string& ALocal);
    TFtpServerSettings ServerSettings();
    // Runs what AAdd queues on an engine and lists the failures; they raise, unless
    // FCollectFailures is set (then FFailureCode keeps the exit code). ADirection: what
    // the paths of failures are named by.
    TTransferTotals RunEngine(const std::string& AName, TTransferDirection ADirection,
                              const std::function<void(TTransferEngine&)>& AAdd);
    // mirror [-R] SOURCE DEST (cli/ClientMirror.cpp).
    void Mirror(const std::string& ASource, const std::string& ADestination);
    // A mirror without --delete, --dry-run and --checksum: one walk of the engine's.
    void MirrorWalking(bool AUpload, const std::string& ARemoteRoot, const std::string& ALocalRoot,
                       const std::function<bool(const std::string&, bool)>& AExcluded);
    void Get(const TFtpAddress& AAddress, const std::string& ALocal);
    void Put(const std::string& ALocal, const TFtpAddress& AAddress);
    void Remove(const TFtpAddress& AAddress);
    void MakeDirectory(const TFtpAddress& AAddress);
    void Move(const TFtpAddress& AAddress, const std::string& ANewPath);

    // AInTree: an entry of get -r, whose local links are replaced, never written through.
    void GetFile(const std::string& ARemote, const std::string& ALocal, bool AInTree = false);
    void GetToStandardOutput(const std::string& ARemote);
    void GetIntoSpecialFile(const std::string& ARemote, const std::string& ALocal, int64_t ASize);
    void PutFile(const std::string& ALocal, const std::string& ARemote);

    // SIZE: the remote file's size in bytes, or -1 when the server does not say.
    int64_t RemoteSize(const std::string& ARemote);
    // Whether the server lists entries with their kind (MLSD, MLST).
    bool MachineListing();
    // Whether the remote path is a directory: its MLST entry, else a CWD into it and
    // back to the login directory.
    bool IsRemoteDirectory(const std::string& ARemote);
    struct TRemoteEntry {
        std::string Name;
        bool Directory = false;
        // A symbolic link, as the long listing shows it (found only when asked).
        bool Link = false;
        // The server's unique id of the entry, when it gives one.
        std::string Unique;
    };
    // The entries of a remote directory, each name checked to be a plain name: MLSD,
    // which says what each entry is, else NLST and a CWD probe per name. With AFindLinks
    // the long listing (LIST) marks symbolic links, which some servers (pyftpdlib)
    // present as directories in MLSD.
    std::vector<TRemoteEntry> RemoteEntries(const std::string& ADirectory, bool AFindLinks);
    void RemoteMakeDirectory(const std::string& APath);
    // The login directory (PWD, asked once).
    const std::string& Home();
    // Runs AList (listing commands without an argument) inside ADirectory, and goes back
    // to the login directory; one that cannot be entered raises TCliError(ecRemoteFile).
    void InDirectory(const std::string& ADirectory, const std::function<void()>& AList);

    TCliOptions FOptions;
    TLoginSources FSources;
    TIdFTP FFtp;
    std::unique_ptr<TProtocolLog> FLog;
    TProgress FProgress;
    // The login directory, learnt when first needed.
    std::string FHome;
    bool FHomeKnown = false;
    bool FPasswordGiven = false;
    std::chrono::steady_clock::time_point FThrottleStart;
    // The login as resolved, for the engine's connections.
    TFtpAddress FLogin;
    TIdFTPUseTLS FLoginTls = utNone;
    // What a failed connect names.
    std::string FConnectHost;
    std::string FConnectPort;
    const char* FCannotConnect = nullptr;
    // The -v logs of the engine's connections, and the lock of what its threads share.
    std::vector<std::unique_ptr<TProtocolLog>> FEngineLogs;
    std::mutex FEngineLock;
    bool FCollectFailures = false;
    TExitCode FFailureCode = ecSuccess;
    // The remote path of the command under way, named in a failure's message.
    std::string FCurrentPath;
    // sftp://: the command's session, and what its logins learnt for the engine's (a host
    // key accepted once, the passphrases typed), under FEngineLock.
    bool FSftp = false;
    std::unique_ptr<TFileServer> FServer;
    std::string FAcceptedHostKey;
    std::vector<std::pair<std::string, std::string>> FPassphrases;
};

// "connection refused" of "Socket Error # 10061 Connection refused.".
std::string SocketErrorWords(const EIdSocketError& AError);

// The proxy of --socks4, --socks4a or --socks5 for a connection to AHost (none without
// them), for NewSocksHandler and the engine's settings.
TSocksSettings CliSocks(const TCliOptions& AOptions, const std::string& AHost);

// Whether the error is the server's refusal of one command or file (not a lost
// connection): an FTP 5xx/4xx reply or an SFTP status.
bool IsRemoteRefusal(const std::exception& AError);

// --limit-rate: AProgress, then a wait between chunks while the transfer (counted from
// this call on) is ahead of ARate bytes a second; AProgress itself when ARate is 0.
TServerProgress RateLimited(const TServerProgress& AProgress, int64_t ARate);

// An engine session over SFTP (cli/ClientSftp.cpp), its transfers kept to ARate bytes a
// second (0: no limit).
std::unique_ptr<TFileServer> MakeSftpServer(const TSftpServerSettings& ASettings, int64_t ARate);

// Makes the process undumpable (no core file, no ptrace by the user's other processes)
// from now on: called as soon as it holds a password, which it then holds to the end.
void KeepSecretsFromDumps();

// The exit code of an error that reached main.
TExitCode ExitCodeOf(const std::exception& AError);

} // namespace plovik::cli
