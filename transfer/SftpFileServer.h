// The file server interface over SFTP: one TSftpClient per instance, logged in with the
// settings it was made with.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sftp/SftpClient.h"
#include "transfer/FileServer.h"
#include "transfer/SocksSettings.h"

namespace plovik {

// How every connection of the engine logs in: the same host key rules, keys and
// time-outs on each.
struct TSftpServerSettings {
    std::string Host = "127.0.0.1";
    int32_t Port = 22;
    std::string User;
    std::string Password;
    // Empty: ~/.ssh/known_hosts.
    std::string KnownHostsFile;
    // Empty: ~/.ssh/id_ed25519, id_ecdsa, id_rsa.
    std::string KeyFile;
    bool UseAgent = true;
    std::string AgentSocket;
    // Milliseconds.
    int32_t ConnectTimeout = 30000;
    int32_t ReadTimeout = 60000;
    int32_t RequestsInFlight = 64;
    // The SOCKS proxy every connection goes through (none by default).
    TSocksSettings Socks;
    // Called from the engine's worker threads (one login per connection).
    TSftpHostKeyEvent OnHostKey;
    TSftpPassphraseEvent OnPassphrase;
    TSftpPromptEvent OnPrompt;
    // Anything else a caller sets on each new client before it connects (a SOCKS proxy,
    // a log); called on the worker's thread.
    std::function<void(TSftpClient& AClient)> OnPrepare;
};

class TSftpFileServer : public TFileServer {
public:
    explicit TSftpFileServer(TSftpServerSettings ASettings);
    ~TSftpFileServer() override;

    void Connect() override;
    void Disconnect() override;
    bool Connected() const override;
    // Resume, sizes and times always; a hash where the server offers check-file.
    TServerAbilities Abilities() override;
    // Links are always reported as links: an SFTP listing does not follow them.
    std::vector<TServerEntry> List(const std::string& APath, bool AFindLinks = false) override;
    // Follows a link to what it leads to.
    bool Stat(const std::string& APath, TServerEntry& VEntry) override;
    void Download(const std::string& APath, TStream* ASink, int64_t AOffset, const TServerProgress& AProgress,
                  int64_t ASize = -1) override;
    void Upload(TStream* ASource, const std::string& APath, int64_t AOffset,
                const TServerProgress& AProgress) override;
    // The size and the time with the upload's close, in the same round trip.
    int64_t UploadStored(TStream* ASource, const std::string& APath, int64_t AOffset, const TServerProgress& AProgress,
                         int64_t ATime, bool& VTimeSet) override;
    // A directory that exists already fails as an FTP server's 550 does, so the engine
    // copies into it.
    void MakeDirectory(const std::string& APath) override;
    void RemoveDirectory(const std::string& APath) override;
    void DeleteFile(const std::string& APath) override;
    void Rename(const std::string& AFrom, const std::string& ATo) override;
    int64_t Size(const std::string& APath) override;
    int64_t ModifiedTime(const std::string& APath) override;
    bool SetModifiedTime(const std::string& APath, int64_t ATime) override;
    // setstat with the permissions; a server that answers "operation unsupported" cannot.
    bool ChangePermissions(const std::string& APath, int32_t AMode) override;
    std::string Hash(const std::string& APath, THashKind AKind) override;
    void Abort() override;
    TServerFailure Classify(const std::exception& AError) const override;

    TSftpClient* Client() const { return FClient.get(); }
    // The logged-in session, taken out to be lent to another server (this one is left
    // without a session); null when there is none.
    std::unique_ptr<TSftpClient> TakeSession();
    // Starts on a session logged in already: the first Connect keeps it while it stands.
    void AdoptSession(std::unique_ptr<TSftpClient> AClient);

    // The check-file algorithm name of a hash kind, and the strongest kind of a list.
    static const char* AlgorithmName(THashKind AKind);
    static THashKind StrongestHash(const std::vector<std::string>& AAlgorithms);

private:
    // Runs an operation; an abort that ended it raises ETransferAborted.
    template <class TResult>
    TResult Run(const std::function<TResult()>& AOperation);

    TSftpServerSettings FSettings;
    // Guards the client's replacement in Connect against Abort from another thread.
    mutable std::mutex FClientLock;
    std::unique_ptr<TSftpClient> FClient;
    // The session was adopted and the first Connect has not come yet.
    bool FAdopted = false;
};

} // namespace plovik
