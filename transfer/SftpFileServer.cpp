/*
 * Carries out the file server operations on one SFTP session and turns its entries and errors into
 * the forms the engine works with. Remote operations go through Run, which refuses to work without
 * a client and translates an abort; entries pass through ServerEntry on their way out. FClient is
 * the shared state: it is replaced and aborted under FClientLock, but the operations use it
 * without the lock, so they must not run beside a replacement. Connect has to come before them,
 * and it either keeps an adopted session or logs in with FSettings.
 */
#include "transfer/SftpFileServer.h"

#include <utility>

#include "base/IdException.h"
#include "transfer/FtpFileServer.h"
#include "transfer/PathRules.h"

namespace plovik {

namespace {

TServerEntry ServerEntry(const TSftpEntry& AEntry)
{
    TServerEntry entry;
    entry.Name = AEntry.Name;
    switch (AEntry.Kind) {
    case skFile: entry.Kind = sekFile; break;
    case skDirectory: entry.Kind = sekDirectory; break;
    case skLink: entry.Kind = sekLink; break;
    default: entry.Kind = sekOther; break;
    }
    entry.Size = AEntry.Size;
    entry.ModifiedTime = AEntry.ModifiedTime;
    entry.Permissions = PermissionText(AEntry.Permissions);
    entry.Owner = AEntry.Owner;
    entry.Group = AEntry.Group;
    return entry;
}

} // namespace

TSftpFileServer::TSftpFileServer(TSftpServerSettings ASettings) : FSettings(std::move(ASettings)) {}

TSftpFileServer::~TSftpFileServer() = default;

// The operations use FClient unchecked, so the null test has to come first. Only ESftpAborted is
// translated; other exceptions pass through with their type, which Classify depends on.
template <class TResult>
TResult TSftpFileServer::Run(const std::function<TResult()>& AOperation)
{
    if (FClient == nullptr)
        throw ESftpNotConnected();
    try {
        return AOperation();
    } catch (const ESftpAborted&) {
        throw ETransferAborted();
    }
}

std::unique_ptr<TSftpClient> TSftpFileServer::TakeSession()
{
    std::lock_guard<std::mutex> lock(FClientLock);
    // A client that is no longer connected stays here and is not lent out. After a successful take
    // FClient is null, so operations raise ESftpNotConnected until the next Connect or
    // AdoptSession.
    if (FClient == nullptr || !FClient->Connected())
        return nullptr;
    return std::move(FClient);
}

void TSftpFileServer::AdoptSession(std::unique_ptr<TSftpClient> AClient)
{
    std::lock_guard<std::mutex> lock(FClientLock);
    FClient = std::move(AClient);
    // Adopting null leaves the flag false, so Connect logs in afresh.
    FAdopted = FClient != nullptr;
}

void TSftpFileServer::Connect()
{
    // The flag is cleared whatever the outcome, so an adopted session is kept once at most. If it
    // has dropped meanwhile, or on a later Connect, a new client is made.
    if (std::exchange(FAdopted, false) && Connected())
        return;
    auto client = std::make_unique<TSftpClient>();
    {
        std::lock_guard<std::mutex> lock(FClientLock);
        // The new client is in place before it is set up and connected, so that Abort can reach it
        // during the login. After the swap, the local variable holds the old one.
        std::swap(FClient, client);
    }
    // The session before this one ends outside the lock (its end may wait).
    client.reset();
    FClient->SetHost(FSettings.Host);
    FClient->SetPort(FSettings.Port);
    FClient->SetUsername(FSettings.User);
    FClient->SetPassword(FSettings.Password);
    FClient->SetKnownHostsFile(FSettings.KnownHostsFile);
    FClient->SetKeyFile(FSettings.KeyFile);
    FClient->SetUseAgent(FSettings.UseAgent);
    FClient->SetAgentSocket(FSettings.AgentSocket);
    FClient->SetConnectTimeout(FSettings.ConnectTimeout);
    FClient->SetReadTimeout(FSettings.ReadTimeout);
    FClient->SetRequestsInFlight(FSettings.RequestsInFlight);
    FClient->SetOnHostKey(FSettings.OnHostKey);
    FClient->SetOnPassphrase(FSettings.OnPassphrase);
    FClient->SetOnPrompt(FSettings.OnPrompt);
    FSettings.Socks.AssignTo(*FClient->SocksInfo());
    // Called after the settings above, so what the callback sets on the client has the last word.
    if (FSettings.OnPrepare)
        FSettings.OnPrepare(*FClient);
    Run<int>([&] {
        FClient->Connect();
        return 0;
    });
}

void TSftpFileServer::Disconnect()
{
    // The client object stays in place; only its connection ends.
    if (FClient != nullptr)
        FClient->Disconnect();
}

bool TSftpFileServer::Connected() const { return FClient != nullptr && FClient->Connected(); }

const char* TSftpFileServer::AlgorithmName(THashKind AKind)
{
    switch (AKind) {
    case hkSHA256: return "sha256";
    case hkSHA1: return "sha1";
    case hkMD5: return "md5";
    case hkCRC32: return "crc32";
    default: return "";
    }
}

THashKind TSftpFileServer::StrongestHash(const std::vector<std::string>& AAlgorithms)
{
    // The outer loop runs over the kinds from strongest to weakest, so the order of the server's
    // list does not matter: "md5", "sha256" gives hkSHA256. Names must match exactly, and a list
    // without a known name gives hkNone.
    for (THashKind kind : {hkSHA256, hkSHA1, hkMD5, hkCRC32})
        for (const std::string& name : AAlgorithms)
            if (name == AlgorithmName(kind))
                return kind;
    return hkNone;
}

TServerAbilities TSftpFileServer::Abilities()
{
    TServerAbilities abilities;
    abilities.Resume = true;
    abilities.SetModifiedTime = true;
    abilities.FileSize = true;
    abilities.FileModifiedTime = true;
    abilities.Hash = FClient != nullptr ? StrongestHash(FClient->HashAlgorithms()) : hkNone;
    return abilities;
}

std::vector<TServerEntry> TSftpFileServer::List(const std::string& APath, bool /*AFindLinks*/)
{
    return Run<std::vector<TServerEntry>>([&] {
        std::vector<TServerEntry> entries;
        for (const TSftpEntry& entry : FClient->List(APath))
            entries.push_back(ServerEntry(entry));
        return entries;
    });
}

bool TSftpFileServer::Stat(const std::string& APath, TServerEntry& VEntry)
{
    return Run<bool>([&] {
        TSftpEntry entry;
        if (!FClient->Stat(APath, entry, true))
            return false;
        VEntry = ServerEntry(entry);
        // The name comes from the path that was asked for, whatever the client put in the entry:
        // "/a/b/" gives "b".
        VEntry.Name = BaseName(APath);
        return true;
    });
}

void TSftpFileServer::Download(const std::string& APath, TStream* ASink, int64_t AOffset,
                               const TServerProgress& AProgress, int64_t ASize)
{
    Run<int64_t>([&] { return FClient->Download(APath, ASink, AOffset, AProgress, ASize); });
}

void TSftpFileServer::Upload(TStream* ASource, const std::string& APath, int64_t AOffset,
                             const TServerProgress& AProgress)
{
    Run<int64_t>([&] { return FClient->Upload(ASource, APath, AOffset, AProgress); });
}

int64_t TSftpFileServer::UploadStored(TStream* ASource, const std::string& APath, int64_t AOffset,
                                      const TServerProgress& AProgress, int64_t ATime, bool& VTimeSet)
{
    TSftpStored stored;
    // The client fills in stored with what it learned on the way. A negative ATime means that no
    // time is to be set.
    Run<int64_t>([&] { return FClient->Upload(ASource, APath, AOffset, AProgress, &stored, ATime); });
    VTimeSet = stored.TimeSet;
    // What the handle did not give is asked for by the path, as after any upload; a time
    // refused there raises as SetModifiedTime does.
    if (ATime >= 0 && !VTimeSet)
        VTimeSet = SetModifiedTime(APath, ATime);
    // A negative size means the upload did not report one, and only then is a separate Stat spent
    // on it.
    return stored.Size >= 0 ? stored.Size : Size(APath);
}

void TSftpFileServer::MakeDirectory(const std::string& APath)
{
    Run<int>([&] {
        try {
            FClient->MakeDirectory(APath);
        } catch (const ESftpStatusError& e) {
            // The path is looked up to tell a directory that is already there from other failures.
            // Only that case becomes a 550, which WalkUpload accepts after its own Stat; a file in
            // the way or a lost connection raises the first error again.
            TSftpEntry entry;
            if (FClient->Connected() && FClient->Stat(APath, entry, true) && entry.Kind == skDirectory)
                throw EIdProtocolReplyError(550, e.what());
            throw;
        }
        return 0;
    });
}

void TSftpFileServer::RemoveDirectory(const std::string& APath)
{
    Run<int>([&] {
        FClient->RemoveDirectory(APath);
        return 0;
    });
}

void TSftpFileServer::DeleteFile(const std::string& APath)
{
    Run<int>([&] {
        FClient->DeleteFile(APath);
        return 0;
    });
}

void TSftpFileServer::Rename(const std::string& AFrom, const std::string& ATo)
{
    Run<int>([&] {
        FClient->Rename(AFrom, ATo);
        return 0;
    });
}

int64_t TSftpFileServer::Size(const std::string& APath)
{
    return Run<int64_t>([&] {
        TSftpEntry entry;
        // A missing file has to raise here, as the returned number has no way to tell it from a
        // size.
        if (!FClient->Stat(APath, entry, true))
            throw ESftpNoSuchFile(SftpStatusNoSuchFile, Format(RSSftpNoSuchFile, {RSSftpOpStat, APath}));
        return entry.Size;
    });
}

int64_t TSftpFileServer::ModifiedTime(const std::string& APath)
{
    return Run<int64_t>([&] {
        TSftpEntry entry;
        if (!FClient->Stat(APath, entry, true))
            throw ESftpNoSuchFile(SftpStatusNoSuchFile, Format(RSSftpNoSuchFile, {RSSftpOpStat, APath}));
        return entry.ModifiedTime;
    });
}

bool TSftpFileServer::SetModifiedTime(const std::string& APath, int64_t ATime)
{
    return Run<bool>([&] {
        FClient->SetModifiedTime(APath, ATime);
        return true;
    });
}

bool TSftpFileServer::ChangePermissions(const std::string& APath, int32_t AMode)
{
    return Run<bool>([&] {
        try {
            // The mask keeps the permission bits with setuid, setgid and sticky, and drops the
            // file type: 0100644 becomes 0644.
            FClient->Chmod(APath, AMode & 07777);
        } catch (const ESftpStatusError& e) {
            // False means that the server cannot do this at all; a refusal for this one file is
            // raised instead.
            if (e.Status() == SftpStatusOpUnsupported)
                return false;
            throw;
        }
        return true;
    });
}

std::string TSftpFileServer::Hash(const std::string& APath, THashKind AKind)
{
    return Run<std::string>([&] {
        // An empty result tells the engine there is nothing to compare, and the item keeps the
        // outcome of its size check.
        if (AKind == hkNone || StrongestHash(FClient->HashAlgorithms()) == hkNone)
            return std::string();
        return FClient->Hash(APath, AlgorithmName(AKind));
    });
}

void TSftpFileServer::Abort()
{
    // Held during the call so that Connect cannot swap out and free the client meanwhile.
    std::lock_guard<std::mutex> lock(FClientLock);
    if (FClient != nullptr)
        FClient->Abort();
}

// Judges by exception type, never by message. RunItem drops the connection and tries again after a
// transient failure, up to its limit of tries, and fails the item at once after a permanent one.
TServerFailure TSftpFileServer::Classify(const std::exception& AError) const
{
    // The connection is gone or silent: a new one may go on. A refused key, login or
    // file stays refused on the next connection.
    if (dynamic_cast<const ESftpConnectionLost*>(&AError) || dynamic_cast<const ESftpTimeout*>(&AError) ||
        dynamic_cast<const ESftpNotConnected*>(&AError) || dynamic_cast<const EIdSilentException*>(&AError) ||
        dynamic_cast<const EIdClosedSocket*>(&AError) || dynamic_cast<const EIdReadTimeout*>(&AError) ||
        dynamic_cast<const EIdConnectTimeout*>(&AError) || dynamic_cast<const EIdSocketError*>(&AError) ||
        dynamic_cast<const EIdSocksError*>(&AError) || dynamic_cast<const EIdWaitInterrupted*>(&AError))
        return sfTransient;
    return sfPermanent;
}

} // namespace plovik
