// The file server interface over FTP: one TIdFTP per instance, logged in with the
// settings it was made with.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ftp/IdFTP.h"
#include "ftp/IdFTPMachineList.h"
#include "transfer/FileServer.h"
#include "transfer/SocksSettings.h"

namespace plovik {

class TIdFTPListItem;

// What one entry of a machine listing (MLSD, MLST) says, as the engine takes it: the kind
// (".", ".." and the listed directory itself are directories), the size and time when
// the server gives them, "unix.mode" or else the "perm" letters, the owner and group.
TServerEntry ServerEntryOf(const TIdFTPListItem& AItem);
// The same of an entry read in place (ReadMachineListFacts).
TServerEntry ServerEntryOf(const TMachineListFacts& AFacts);
// The same with the texts left in the line (views valid while it is): nothing copied.
struct TServerEntryView {
    std::string_view Name;
    TServerEntryKind Kind = sekFile;
    int64_t Size = -1;
    int64_t ModifiedTime = -1;
    std::string_view Permissions, Owner, Group, UniqueId;
};
TServerEntryView ServerEntryViewOf(const TMachineListFacts& AFacts);

// How every connection of the engine logs in; the same for each, so TLS, the proxy and
// the time-outs hold on all of them.
struct TFtpServerSettings {
    std::string Host = "127.0.0.1";
    // 0: the protocol's port (21, or 990 for implicit TLS).
    int32_t Port = 0;
    std::string User;
    std::string Password;
    TIdFTPUseTLS UseTLS = utNone;
    TIdFTPDataProtection DataProtection = dpPrivate;
    std::string TLSCAFile;
    // Called from the engine's worker threads (one handshake per connection).
    TIdTLSVerifyEvent OnVerifyCertificate;
    bool Passive = true;
    // Milliseconds.
    int32_t ConnectTimeout = 30000;
    int32_t ReadTimeout = 60000;
    int32_t DataIdleTimeout = 60000;
    // The SOCKS proxy every connection goes through, data connections too (none by
    // default).
    TSocksSettings Socks;
    // Anything else a caller sets on each new component before it connects (a SOCKS
    // handler, a log intercept of its own); called on the worker's thread.
    std::function<void(TIdFTP& AFTP)> OnPrepare;

    // The login, TLS, proxy and time-out settings of a component (the window's own).
    static TFtpServerSettings FromComponent(const TIdFTP& AFTP);
};

// A transfer or command that Abort ended.
class ETransferAborted : public Exception {
public:
    ETransferAborted();
};

// A transfer that was to start at an offset on a server that cannot resume.
class ETransferNoResume : public Exception {
public:
    using Exception::Exception;
};

class TFtpFileServer : public TFileServer {
public:
    explicit TFtpFileServer(TFtpServerSettings ASettings);
    // A session over a component of the caller's, logged in already (a program's own
    // connection, lent to the engine's first worker): Connect keeps it as it is while it
    // stands, and the component is never freed or closed here. Its events stay as set.
    explicit TFtpFileServer(TIdFTP* ABorrowed);
    ~TFtpFileServer() override;

    void Connect() override;
    void Disconnect() override;
    bool Connected() const override;
    TServerAbilities Abilities() override;

    // MLSD where FEAT announces MLST; else CWD into it, NLST, a CWD probe per name, and
    // back to the login directory. AFindLinks adds a LIST, whose Unix lines mark links
    // (pyftpdlib's MLSD shows a link as its target).
    std::vector<TServerEntry> List(const std::string& APath, bool AFindLinks = false) override;
    bool Stat(const std::string& APath, TServerEntry& VEntry) override;
    void Download(const std::string& APath, TStream* ASink, int64_t AOffset, const TServerProgress& AProgress,
                  int64_t ASize = -1) override;
    void Upload(TStream* ASource, const std::string& APath, int64_t AOffset,
                const TServerProgress& AProgress) override;
    void MakeDirectory(const std::string& APath) override;
    void RemoveDirectory(const std::string& APath) override;
    void DeleteFile(const std::string& APath) override;
    void Rename(const std::string& AFrom, const std::string& ATo) override;
    int64_t Size(const std::string& APath) override;
    int64_t ModifiedTime(const std::string& APath) override;
    // MFMT where FEAT announces it.
    bool SetModifiedTime(const std::string& APath, int64_t ATime) override;
    // SITE CHMOD: 500 and 502 (the command is unknown) and 504 (not taken with this
    // argument) say the server cannot change permissions.
    bool ChangePermissions(const std::string& APath, int32_t AMode) override;
    // SIZE and MFMT sent together, their replies read in order, where FEAT announces
    // both; else one after the other.
    int64_t StoredSize(const std::string& APath, int64_t ATime, bool& VTimeSet) override;
    // HASH (selected with OPTS HASH) where FEAT announces it, else XSHA256, XSHA1, XMD5
    // or XCRC as announced.
    std::string Hash(const std::string& APath, THashKind AKind) override;
    void Abort() override;
    // Aborts the transfer and shuts the control connection's socket down; Connect
    // refuses from then on.
    void Interrupt() override;
    TServerFailure Classify(const std::exception& AError) const override;

    TIdFTP* FTP() const { return FFTP.get(); }

    // The hashes FEAT announces, strongest first: HASH's list, then the X commands.
    static THashKind StrongestHash(const TIdFTPFeatures& AFeatures);
    // The hex digest in a HASH or X-command reply ("SHA-256 0-99 4a5b... name", "4a5b..."),
    // lower case; empty when there is none of the length AKind gives.
    static std::string DigestInReply(const std::string& AText, THashKind AKind);

private:
    std::vector<TServerEntry> ListEntries(const std::string& APath);
    // The login directory, asked once (for the NLST walk, which enters directories).
    const std::string& Home();
    // Runs an operation with the progress handler set; an abort that ended it raises.
    void RunTransfer(const TServerProgress& AProgress, const std::function<void()>& ATransfer);
    void CheckAborted();

    TFtpServerSettings FSettings;
    std::unique_ptr<TIdFTP> FFTP;
    TIdFTP* FBorrowed = nullptr;
    std::string FHome;
    bool FHomeKnown = false;
    // The hash HASH is set to on this connection (OPTS HASH), hkNone before.
    THashKind FSelectedHash = hkNone;
    std::atomic<bool> FAborted{false};
    // Set by Interrupt, under FAbortLock.
    bool FInterrupted = false;
    // Guards FFTP between its replacement (Connect, Disconnect) and Abort.
    std::mutex FAbortLock;
};

} // namespace plovik
