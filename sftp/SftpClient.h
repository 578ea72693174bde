// An SFTP session over SSH (libssh): the TCP connection from the socket layer (so the
// SOCKS proxy, IPv6, the per-address attempts and the connect time-out hold), the host
// key checked against an OpenSSH known_hosts file before anything of the login is sent,
// the login by agent, key files, keyboard-interactive or password, and the file
// operations, with many requests in flight for transfers. One thread uses a session at
// a time; Abort may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Classes.h"
#include "platform/Streams.h"
#include "socket/IdIOHandlerSocket.h"
#include "sftp/SftpExceptions.h"

namespace plovik {

struct TSftpReply;

enum TSftpEntryKind : uint8_t { skFile, skDirectory, skLink, skSpecial, skUnknown };

// One entry of a listing or of a stat, as the server sent it; what it does not say
// stays unknown (-1, empty).
struct TSftpEntry {
    std::string Name;
    TSftpEntryKind Kind = skUnknown;
    int64_t Size = -1;
    // Seconds since 1970 UTC.
    int64_t ModifiedTime = -1;
    int64_t AccessTime = -1;
    // The mode's permission bits (07777); -1: unknown.
    int32_t Permissions = -1;
    int64_t Uid = -1;
    int64_t Gid = -1;
    std::string Owner;
    std::string Group;
};

// The permission bits as "ls -l" shows them ("rwxr-xr-x"); empty when unknown.
std::string PermissionText(int32_t APermissions);

enum TSftpHostKeyState : uint8_t {
    // The known hosts file holds no key for the host.
    hksUnknown,
    // It holds another key of the same type, or keys of other types only.
    hksChanged,
};

enum TSftpHostKeyAnswer : uint8_t { hkaRefuse, hkaAcceptOnce, hkaAcceptAlways };

// The key a server offered, and for a changed one the key on record.
struct TSftpHostKey {
    // "host", or "[host]:port" for another port than 22: as the known hosts file names it.
    std::string Host;
    std::string KeyType;
    // "SHA256:" and the unpadded base64 of the key's SHA-256, as OpenSSH shows it.
    std::string Fingerprint;
    TSftpHostKeyState State = hksUnknown;
    std::string KnownKeyType;
    std::string KnownFingerprint;
    std::string KnownHostsFile;
};

// Asked for an unknown key only (a changed key is refused without asking); VAnswer
// starts as hkaRefuse.
using TSftpHostKeyEvent =
    std::function<void(TObject* ASender, const TSftpHostKey& AKey, TSftpHostKeyAnswer& VAnswer)>;
// The passphrase of an encrypted key file; VGiven false skips the key.
using TSftpPassphraseEvent = std::function<void(TObject* ASender, const std::string& AKeyFile,
                                                std::string& VPassphrase, bool& VGiven)>;
// One prompt of a keyboard-interactive login; VGiven false ends that method. Unassigned,
// a prompt that does not echo is answered once with Password.
using TSftpPromptEvent =
    std::function<void(TObject* ASender, const std::string& AInstruction, const std::string& APrompt, bool AEcho,
                       std::string& VAnswer, bool& VGiven)>;
// One line of what the session does (never a secret).
using TSftpLogEvent = std::function<void(TObject* ASender, const std::string& ALine)>;
// The running count of bytes moved by the transfer under way.
using TSftpProgress = std::function<void(int64_t ABytes)>;

// What an upload left on the server, asked for by its last requests before the close
// (in the same round trip as the close).
struct TSftpStored {
    // The file's size after the last write; -1 when the server did not say.
    int64_t Size = -1;
    // The modification time asked for was set.
    bool TimeSet = false;
};

class TSftpClient : public TComponent {
public:
    explicit TSftpClient(TComponent* AOwner = nullptr);
    ~TSftpClient() override;

    // Connects, checks the host key, logs in and starts the SFTP subsystem.
    void Connect();
    // Ends the session; quiet when the connection is gone already.
    void Disconnect();
    bool Connected() const { return FSftp != nullptr && !FLost; }
    // Ends the operation under way from any thread: it raises ESftpAborted. The session
    // is lost afterwards.
    void Abort();

    std::vector<TSftpEntry> List(const std::string& APath);
    // The entry of a path (following a link with AFollowLinks); false when there is none.
    bool Stat(const std::string& APath, TSftpEntry& VEntry, bool AFollowLinks = false);
    std::string ReadLink(const std::string& APath);
    // The absolute form of a path ("." is the login directory).
    std::string RealPath(const std::string& APath);
    void MakeDirectory(const std::string& APath, int32_t AMode = 0755);
    void RemoveDirectory(const std::string& APath);
    void DeleteFile(const std::string& APath);
    void Rename(const std::string& AFrom, const std::string& ATo);
    void Chmod(const std::string& APath, int32_t AMode);
    void SetModifiedTime(const std::string& APath, int64_t ATime);
    // Writes the file's bytes from AOffset on into ASink at its position; the count.
    // AKnownSize (from a listing, -1 when unknown) spares the status request after the
    // open; the reads still run to the end of the file, whatever its size now.
    int64_t Download(const std::string& APath, TStream* ASink, int64_t AOffset, const TSftpProgress& AProgress = {},
                     int64_t AKnownSize = -1);
    // Stores ASource from its position on: as the whole file when AOffset is 0, else
    // after the file's first AOffset bytes (the rest is cut off first). The count. With
    // VStored, the file's size (and its modification time set to AModifiedTime, when not
    // -1) are asked for on the handle before the close, without waiting for the writes.
    int64_t Upload(TStream* ASource, const std::string& APath, int64_t AOffset, const TSftpProgress& AProgress = {},
                   TSftpStored* VStored = nullptr, int64_t AModifiedTime = -1);
    // The algorithms of the check-file extension ("md5,sha1,sha256,..."), where the
    // server offers it; empty otherwise.
    std::vector<std::string> HashAlgorithms() const { return FHashAlgorithms; }
    // The file's hash (lower-case hex) by AAlgorithm through check-file; raises when
    // the server offers none.
    std::string Hash(const std::string& APath, const std::string& AAlgorithm);
    // The extensions the server announced.
    std::vector<std::string> Extensions() const { return FExtensions; }

    // The SOCKS proxy the TCP connection goes through (none by default); copied onto
    // each connection's socket handler.
    TIdSocksInfo* SocksInfo() const { return FSocksInfo.get(); }

    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& AValue) { FHost = AValue; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }
    const std::string& Username() const { return FUsername; }
    void SetUsername(const std::string& AValue) { FUsername = AValue; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& AValue) { FPassword = AValue; }
    // Empty: ~/.ssh/known_hosts (and the system's /etc/ssh/ssh_known_hosts for reading).
    const std::string& KnownHostsFile() const { return FKnownHostsFile; }
    void SetKnownHostsFile(const std::string& AValue) { FKnownHostsFile = AValue; }
    // A private key file; empty: ~/.ssh/id_ed25519, id_ecdsa and id_rsa where they exist.
    const std::string& KeyFile() const { return FKeyFile; }
    void SetKeyFile(const std::string& AValue) { FKeyFile = AValue; }
    // Keys of the SSH agent; the agent's socket (empty: SSH_AUTH_SOCK).
    bool UseAgent() const { return FUseAgent; }
    void SetUseAgent(bool AValue) { FUseAgent = AValue; }
    const std::string& AgentSocket() const { return FAgentSocket; }
    void SetAgentSocket(const std::string& AValue) { FAgentSocket = AValue; }
    // Milliseconds; every wait for the server is bounded by one of them.
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t AValue) { FConnectTimeout = AValue; }
    int32_t ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
    // The most bytes a listing may take in memory (names, owners, a fixed share per entry).
    int64_t MaxListingSize() const { return FMaxListingSize; }
    void SetMaxListingSize(int64_t AValue) { FMaxListingSize = AValue; }
    // Requests in flight in a transfer, and the bytes of each.
    int32_t RequestsInFlight() const { return FRequestsInFlight; }
    void SetRequestsInFlight(int32_t AValue) { FRequestsInFlight = AValue < 1 ? 1 : AValue; }
    int32_t RequestSize() const { return FRequestSize; }
    void SetRequestSize(int32_t AValue) { FRequestSize = AValue; }
    // The SFTP channels of the session a large transfer runs on at once (1: one channel
    // only), each with RequestsInFlight requests and a flow window of its own.
    int32_t TransferChannels() const { return FTransferChannels; }
    void SetTransferChannels(int32_t AValue) { FTransferChannels = AValue < 1 ? 1 : AValue; }
    // From this many bytes to move on, a transfer takes the extra channels.
    static constexpr int64_t kLaneThreshold = int64_t(8) * 1024 * 1024;

    // The login method that succeeded ("publickey (agent)", "publickey", "keyboard-interactive", "password").
    const std::string& AuthMethod() const { return FAuthMethod; }
    const std::string& ServerBanner() const { return FServerBanner; }

    const TSftpHostKeyEvent& OnHostKey() const { return FOnHostKey; }
    void SetOnHostKey(TSftpHostKeyEvent AValue) { FOnHostKey = std::move(AValue); }
    const TSftpPassphraseEvent& OnPassphrase() const { return FOnPassphrase; }
    void SetOnPassphrase(TSftpPassphraseEvent AValue) { FOnPassphrase = std::move(AValue); }
    const TSftpPromptEvent& OnPrompt() const { return FOnPrompt; }
    void SetOnPrompt(TSftpPromptEvent AValue) { FOnPrompt = std::move(AValue); }
    const TSftpLogEvent& OnLog() const { return FOnLog; }
    void SetOnLog(TSftpLogEvent AValue) { FOnLog = std::move(AValue); }

    // The SHA256 fingerprint text of a public key in base64 (OpenSSH's form).
    static std::string Fingerprint(const std::string& AKeyBase64);

private:
    struct TLibssh;
    class TWatch;
    class TWriteChannel;

    void Log(const std::string& ALine);
    void ConnectSocket();
    void Handshake();
    void CheckHostKey();
    void Authenticate();
    bool AuthenticateAgent();
    bool AuthenticateKeyFile(const std::string& AFile);
    bool AuthenticateKeyboard();
    bool AuthenticatePassword();
    void StartSftp();
    void Release();
    // The error of the last libssh or sftp call for AOperation on APath, as raised.
    [[noreturn]] void Fail(const char* AOperation, const std::string& APath);
    [[noreturn]] void FailSession(const std::string& AWhat);
    void CheckConnected() const;
    static void CheckArgument(const std::string& AText);
    TWriteChannel& Writer();
    // The extra SFTP session AIndex for downloads (made on first need, kept); null when
    // the server refuses it.
    void* ReadLane(size_t AIndex);
    // The extra channel AIndex for uploads; null when the server refuses it.
    TWriteChannel* WriteLane(size_t AIndex);
    // A file whose size is known and whose bytes fit in one flight of reads, read on the
    // client's own channel: the open, then every read, the read at the end and the close
    // in one round trip. -1 when the file turned out longer (the bytes moved so far stay
    // in VMoved for the caller to go on from).
    int64_t DownloadSmall(const std::string& APath, TStream* ASink, int64_t AOffset, const TSftpProgress& AProgress,
                          int64_t ASize, int64_t& VMoved);
    // The error of a failed STATUS reply for AOperation on APath.
    [[noreturn]] void FailStatus(const TSftpReply& AReply, const char* AOperation, const std::string& APath);
    int64_t UploadOn(TWriteChannel& AChannel, TStream* ASource, const std::string& APath, int64_t AOffset,
                     const TSftpProgress& AProgress, TSftpStored* VStored, int64_t AModifiedTime);

    std::string FHost = "127.0.0.1";
    int32_t FPort = 22;
    std::string FUsername;
    std::string FPassword;
    std::string FKnownHostsFile;
    std::string FKeyFile;
    bool FUseAgent = true;
    std::string FAgentSocket;
    int32_t FConnectTimeout = 30000;
    int32_t FReadTimeout = 60000;
    int64_t FMaxListingSize = int64_t(256) * 1024 * 1024;
    int32_t FRequestsInFlight = 64;
    int32_t FRequestSize = 32768;
    int32_t FTransferChannels = 8;
    std::string FAuthMethod;
    std::string FServerBanner;
    std::vector<std::string> FExtensions;
    std::vector<std::string> FHashAlgorithms;
    TSftpHostKeyEvent FOnHostKey;
    TSftpPassphraseEvent FOnPassphrase;
    TSftpPromptEvent FOnPrompt;
    TSftpLogEvent FOnLog;

    std::unique_ptr<TIdSocksInfo> FSocksInfo;
    // Guards FIOHandler against Abort and the time-out watch, which interrupt it.
    mutable std::mutex FHandlerLock;
    std::unique_ptr<TIdIOHandlerSocket> FIOHandler;
    // The connection broke (or was ended) under an operation; the handles are freed by
    // Disconnect or the next Connect.
    bool FLost = false;
    std::unique_ptr<TLibssh> FSsh;
    // Non-null while the SFTP subsystem runs (opaque libssh handle).
    void* FSftp = nullptr;
    std::unique_ptr<TWatch> FWatch;
    std::unique_ptr<TWriteChannel> FWriter;
    std::vector<std::unique_ptr<TWriteChannel>> FWriteLanes;
    // The extra SFTP sessions of large downloads (opaque libssh handles).
    std::vector<void*> FReadLanes;
    std::atomic<bool> FAborted{false};
};

} // namespace plovik
