#include "transfer/FtpFileServer.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "ftp/IdFTPCommon.h"
#include "ftp/IdFTPList.h"
#include "platform/SysUtils.h"
#include "transfer/HashStream.h"
#include "transfer/LocalFiles.h"
#include "transfer/PathRules.h"

namespace plovik {

namespace {

// "YYYYMMDDHHMMSS[.sss]" (MLSD's modify fact, MDTM's reply) as seconds since 1970 UTC;
// -1 when the text is not one.
int64_t MachineTimeToUnix(std::string_view AText)
{
    if (AText.size() < 14)
        return -1;
    for (size_t i = 0; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(AText[i])))
            return -1;
    const auto digits = [&](size_t AAt, size_t ACount) {
        int value = 0;
        for (size_t i = AAt; i < AAt + ACount; ++i)
            value = value * 10 + (AText[i] - '0');
        return value;
    };
    std::tm t{};
    t.tm_year = digits(0, 4) - 1900;
    t.tm_mon = digits(4, 2) - 1;
    t.tm_mday = digits(6, 2);
    t.tm_hour = digits(8, 2);
    t.tm_min = digits(10, 2);
    t.tm_sec = std::min(digits(12, 2), 59);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59)
        return -1;
    return static_cast<int64_t>(::timegm(&t));
}

std::string UnixToMachineTime(int64_t ATime)
{
    const std::time_t time = static_cast<std::time_t>(ATime);
    std::tm t{};
    ::gmtime_r(&time, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &t);
    return text;
}

std::vector<std::string> SplitString(const std::string& AText, char ASeparator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = AText.find(ASeparator, start);
        parts.push_back(AText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string Lower(std::string AText)
{
    for (char& c : AText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

bool IsReplyError(const std::exception& AError, int16_t& VCode)
{
    if (const auto* reply = dynamic_cast<const EIdProtocolReplyError*>(&AError)) {
        VCode = reply->ReplyCode();
        return true;
    }
    return false;
}

// The X commands of hashes, strongest first.
struct THashCommand {
    THashKind Kind;
    const char* Command;
    const char* HashName;
};
constexpr THashCommand HashCommands[] = {{hkSHA256, "XSHA256", "SHA-256"},
                                         {hkSHA1, "XSHA1", "SHA-1"},
                                         {hkMD5, "XMD5", "MD5"},
                                         {hkCRC32, "XCRC", "CRC32"}};

// The algorithms of FEAT's HASH line ("SHA-256*;SHA-1;MD5;CRC32").
bool HashListHas(const std::string& AParams, const char* AName)
{
    for (const std::string& item : SplitString(AParams, ';')) {
        std::string name = Trim(item);
        if (!name.empty() && name.back() == '*')
            name.pop_back();
        if (SameText(name, AName))
            return true;
    }
    return false;
}

} // namespace

ETransferAborted::ETransferAborted() : Exception(RSTransferCancelled) {}

TFtpServerSettings TFtpServerSettings::FromComponent(const TIdFTP& AFTP)
{
    TFtpServerSettings r;
    r.Host = AFTP.Host();
    r.Port = AFTP.Port();
    r.User = AFTP.Username();
    r.Password = AFTP.Password();
    r.UseTLS = AFTP.UseTLS();
    r.DataProtection = AFTP.DataProtection();
    r.TLSCAFile = AFTP.TLSCAFile();
    r.OnVerifyCertificate = AFTP.OnVerifyCertificate();
    r.Passive = AFTP.Passive();
    r.Socks = TSocksSettings::Of(AFTP);
    if (AFTP.ReadTimeout() > 0)
        r.ReadTimeout = AFTP.ReadTimeout();
    if (AFTP.DataIdleTimeout() > 0)
        r.DataIdleTimeout = AFTP.DataIdleTimeout();
    return r;
}

TFtpFileServer::TFtpFileServer(TFtpServerSettings ASettings) : FSettings(std::move(ASettings)) {}

TFtpFileServer::TFtpFileServer(TIdFTP* ABorrowed) : FBorrowed(ABorrowed)
{
    // Held as the session's component, released (never freed) when it goes.
    FFTP.reset(ABorrowed);
}

TFtpFileServer::~TFtpFileServer()
{
    try {
        Disconnect();
    } catch (...) {
    }
}

void TFtpFileServer::Connect()
{
    if (FBorrowed != nullptr) {
        // Lent logged in; once lost it is the caller's to reconnect, and the engine makes
        // a session of its own instead.
        if (!Connected())
            throw EIdNotConnected();
        return;
    }
    if (FFTP)
        Disconnect();
    // Made whole before Interrupt can reach it: its handler stays the same from then on.
    auto made = std::make_unique<TIdFTP>(nullptr);
    FHomeKnown = false;
    FSelectedHash = hkNone;
    FAborted = false;
    TIdFTP& ftp = *made;
    ftp.SetHost(FSettings.Host);
    ftp.SetUsername(FSettings.User);
    ftp.SetPassword(FSettings.Password);
    ftp.SetPassive(FSettings.Passive);
    ftp.SetReadTimeout(FSettings.ReadTimeout);
    ftp.SetDataIdleTimeout(FSettings.DataIdleTimeout);
    ftp.SetDataAcceptTimeout(FSettings.ConnectTimeout);
    // FEAT with the login: the listing, the hashes and MFMT all depend on it. Nothing
    // here reads the system's name (SYST), and of the MLST facts only these: OPTS MLST
    // is sent only where the server keeps one of them back.
    ftp.SetNegotiateFeatures(true);
    ftp.SetQuerySystem(false);
    ftp.SetMachineListFacts({"type", "size", "modify", "perm", "unique"});
    ftp.SetTransferType(ftBinary);
    if (!FSettings.TLSCAFile.empty())
        ftp.SetTLSCAFile(FSettings.TLSCAFile);
    ftp.SetDataProtection(FSettings.DataProtection);
    if (FSettings.OnVerifyCertificate)
        ftp.SetOnVerifyCertificate(FSettings.OnVerifyCertificate);
    // The control connection's handler, through the proxy when one is set, is made here
    // and owned by the component (never freed by a close), so Interrupt can reach it
    // from another thread for the session's whole life. One of OnPrepare's own takes
    // its place.
    ftp.SetIOHandler(NewSocksHandler(FSettings.Socks, FSettings.UseTLS, &ftp));
    if (FSettings.OnPrepare)
        FSettings.OnPrepare(ftp);
    // As the component's own handler would: the socket's statuses reach its OnStatus.
    if (TIdIOHandler* handler = ftp.IOHandler(); handler != nullptr && !handler->OnStatus())
        handler->SetOnStatus(ftp.OnStatus());
    // The port after TLS: choosing implicit TLS moves a standard port, and the port
    // given holds whatever it is.
    ftp.SetUseTLS(FSettings.UseTLS);
    ftp.SetPort(FSettings.Port != 0 ? FSettings.Port : FSettings.UseTLS == utImplicit ? IdPORT_FTPS : IdPORT_FTP);
    {
        std::lock_guard<std::mutex> lock(FAbortLock);
        if (FInterrupted)
            throw ETransferAborted();
        FFTP = std::move(made);
    }
    ftp.ConnectAndLogin(true, FSettings.ConnectTimeout);
}

void TFtpFileServer::Disconnect()
{
    if (FBorrowed != nullptr) {
        std::lock_guard<std::mutex> lock(FAbortLock);
        (void)FFTP.release();
        FBorrowed = nullptr;
        return;
    }
    if (!FFTP)
        return;
    try {
        FFTP->CloseConnection();
    } catch (...) {
        // A connection that is gone already is closed all the same.
    }
    std::unique_ptr<TIdFTP> gone;
    {
        std::lock_guard<std::mutex> lock(FAbortLock);
        gone = std::move(FFTP);
    }
}

bool TFtpFileServer::Connected() const
{
    try {
        return FFTP && FFTP->IsConnected();
    } catch (...) {
        return false;
    }
}

TServerAbilities TFtpFileServer::Abilities()
{
    TServerAbilities r;
    const TIdFTPFeatures& features = FFTP->RequestFeatures();
    r.Resume = features.Has("REST") || (FFTP->ResumeProbed() && FFTP->ResumeSupported());
    r.SetModifiedTime = features.Has("MFMT");
    r.FileSize = features.Has("SIZE");
    r.FileModifiedTime = features.Has("MDTM");
    r.Hash = StrongestHash(features);
    return r;
}

THashKind TFtpFileServer::StrongestHash(const TIdFTPFeatures& AFeatures)
{
    const std::string hashes = AFeatures.Has("HASH") ? AFeatures.Params("HASH") : std::string();
    for (const THashCommand& c : HashCommands)
        if ((!hashes.empty() && HashListHas(hashes, c.HashName)) || AFeatures.Has(c.Command))
            return c.Kind;
    return hkNone;
}

std::string TFtpFileServer::DigestInReply(const std::string& AText, THashKind AKind)
{
    const size_t length = THasher::HexLength(AKind);
    if (length == 0)
        return std::string();
    for (const std::string& word : SplitString(AText, ' ')) {
        const std::string token = Trim(word);
        if (token.size() != length)
            continue;
        bool hex = true;
        for (char c : token)
            hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (hex)
            return Lower(token);
    }
    return std::string();
}

const std::string& TFtpFileServer::Home()
{
    if (!FHomeKnown) {
        FHome = FFTP->CurrentDirectory();
        FHomeKnown = true;
    }
    return FHome;
}

std::vector<TServerEntry> TFtpFileServer::List(const std::string& APath, bool AFindLinks)
{
    std::vector<TServerEntry> entries = ListEntries(APath);
    if (!AFindLinks)
        return entries;
    // "lrwxrwxrwx 1 user group 2 Dec 21 02:39 name -> target" in a Unix listing. A path
    // that starts with "-" would be read as options.
    TStringList lines;
    FFTP->ListDirectory(&lines, !APath.empty() && APath[0] == '-' ? "./" + APath : APath, true);
    for (TServerEntry& entry : entries)
        for (const std::string& line : lines.Lines()) {
            const size_t arrow = line.find(" -> ");
            if (line.empty() || line[0] != 'l' || arrow == std::string::npos)
                continue;
            const std::string head = line.substr(0, arrow);
            if (head.size() > entry.Name.size() &&
                head.compare(head.size() - entry.Name.size(), entry.Name.size(), entry.Name) == 0 &&
                head[head.size() - entry.Name.size() - 1] == ' ')
                entry.Kind = sekLink;
        }
    return entries;
}

namespace {

TServerEntryKind ServerKindOf(uint8_t AKind)
{
    switch (AKind) {
    case fekDirectory:
    case fekCurrentDirectory:
    case fekParentDirectory: return sekDirectory;
    case fekSymbolicLink: return sekLink;
    case fekFile: return sekFile;
    default: return sekOther;
    }
}

} // namespace

TServerEntryView ServerEntryViewOf(const TMachineListFacts& AFacts)
{
    TServerEntryView entry;
    entry.Name = AFacts.Name;
    entry.Kind = ServerKindOf(AFacts.Kind);
    if (AFacts.HaveSize)
        entry.Size = AFacts.Size;
    if (AFacts.HaveModified)
        entry.ModifiedTime = MachineTimeToUnix(AFacts.ModifiedText);
    entry.Permissions = AFacts.HaveModeFact ? AFacts.ModeText : AFacts.Perm;
    entry.Owner = AFacts.HaveOwner ? AFacts.Owner : AFacts.Uid;
    entry.Group = AFacts.HaveGroup ? AFacts.Group : AFacts.Gid;
    entry.UniqueId = AFacts.Unique;
    return entry;
}

TServerEntry ServerEntryOf(const TMachineListFacts& AFacts)
{
    const TServerEntryView view = ServerEntryViewOf(AFacts);
    TServerEntry entry;
    entry.Name = view.Name;
    entry.Kind = view.Kind;
    entry.Size = view.Size;
    entry.ModifiedTime = view.ModifiedTime;
    entry.Permissions = view.Permissions;
    entry.Owner = view.Owner;
    entry.Group = view.Group;
    entry.UniqueId = view.UniqueId;
    return entry;
}

TServerEntry ServerEntryOf(const TIdFTPListItem& AItem)
{
    TServerEntry entry;
    entry.Name = AItem.EntryName();
    entry.Kind = ServerKindOf(AItem.EntryKind());
    // One pass over the facts (a machine listing names each at most once): a listing of
    // a million entries reads each fact once instead of looking each name up.
    bool haveMode = false, haveOwner = false, haveGroup = false;
    std::string uid, gid;
    const TStrings& facts = AItem.Facts();
    for (int i = 0; i < facts.Count(); ++i) {
        std::string fact = facts[i];
        const size_t eq = fact.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = fact.substr(eq + 1);
        fact.resize(eq);
        if (SameText(fact, "size")) {
            entry.Size = AItem.EntrySize();
        } else if (SameText(fact, "modify")) {
            entry.ModifiedTime = MachineTimeToUnix(value);
        } else if (SameText(fact, "unix.mode")) {
            haveMode = true;
            entry.Permissions = std::move(value);
        } else if (SameText(fact, "unix.owner")) {
            haveOwner = true;
            entry.Owner = std::move(value);
        } else if (SameText(fact, "unix.uid")) {
            uid = std::move(value);
        } else if (SameText(fact, "unix.group")) {
            haveGroup = true;
            entry.Group = std::move(value);
        } else if (SameText(fact, "unix.gid")) {
            gid = std::move(value);
        }
    }
    if (!haveMode)
        entry.Permissions = AItem.Permissions();
    if (!haveOwner)
        entry.Owner = std::move(uid);
    if (!haveGroup)
        entry.Group = std::move(gid);
    entry.UniqueId = AItem.UniqueID();
    return entry;
}

std::vector<TServerEntry> TFtpFileServer::ListEntries(const std::string& APath)
{
    std::vector<TServerEntry> entries;
    if (FFTP->RequestFeatures().Has("MLST")) {
        TIdFTPListItems items;
        FFTP->MachineListDirectory(&items, APath);
        for (int i = 0; i < items.Count(); ++i) {
            const TIdFTPListItem* item = items.Items(i);
            const uint8_t kind = item->EntryKind();
            if (kind == fekCurrentDirectory || kind == fekParentDirectory || item->EntryName() == "." ||
                item->EntryName() == "..")
                continue;
            TServerEntry entry = ServerEntryOf(*item);
            entries.push_back(std::move(entry));
        }
        return entries;
    }
    // Without MLSD: the directory is entered and listed by name alone (an argument to
    // NLST could be read as options or a pattern), each name is probed with CWD, and
    // the connection goes back to the login directory.
    const std::string home = Home();
    FFTP->ChangeDirectory(APath);
    TStringList names;
    try {
        FFTP->ListDirectory(&names, std::string(), false);
    } catch (const EIdProtocolReplyError& e) {
        // Some servers refuse NLST in an empty directory with 450 or 550 ("No files
        // found"); the directory was just entered, so it is empty.
        if (e.ReplyCode() != 450 && e.ReplyCode() != 550) {
            // Refused otherwise: the connection goes back where it was, so that a caller
            // that goes on (the window's browsing connection) is not left in the tree.
            try {
                FFTP->ChangeDirectory(home);
            } catch (const EIdProtocolReplyError&) {
            }
            throw;
        }
    }
    const std::string here = FFTP->CurrentDirectory();
    // Some servers answer with "directory/name": that prefix alone is taken off; any
    // other "/" stays, and the name is refused.
    const std::string prefix = JoinPath(APath, "");
    for (const std::string& line : names.Lines()) {
        std::string name = line;
        if (!APath.empty() && name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            name.erase(0, prefix.size());
        if (name.empty() || name == "." || name == "..")
            continue;
        TServerEntry entry;
        entry.Name = name;
        if (IsPlainName(name)) {
            CheckCommandText(name);
            const int16_t code = FFTP->SendCommand("CWD " + name, TIdReplyCodes{});
            if (code == 250 || code == 200) {
                entry.Kind = sekDirectory;
                FFTP->ChangeDirectory(here);
            } else if (code >= 500) {
                entry.Kind = sekFile;
            } else {
                FFTP->RaiseReplyError();
            }
        }
        entries.push_back(std::move(entry));
    }
    FFTP->ChangeDirectory(home);
    return entries;
}

bool TFtpFileServer::Stat(const std::string& APath, TServerEntry& VEntry)
{
    VEntry = TServerEntry();
    VEntry.Name = BaseName(APath);
    if (FFTP->RequestFeatures().Has("MLST")) {
        TIdFTPListItem item(nullptr);
        try {
            FFTP->MachineListEntry(APath, &item);
        } catch (const EIdProtocolReplyError& e) {
            if (e.ReplyCode() >= 500)
                return false;
            throw;
        }
        switch (item.EntryKind()) {
        case fekDirectory:
        case fekCurrentDirectory:
        case fekParentDirectory: VEntry.Kind = sekDirectory; break;
        case fekSymbolicLink: VEntry.Kind = sekLink; break;
        case fekFile: VEntry.Kind = sekFile; break;
        default: VEntry.Kind = sekOther; break;
        }
        if (item.HasFact("size"))
            VEntry.Size = item.EntrySize();
        if (item.HasFact("modify"))
            VEntry.ModifiedTime = MachineTimeToUnix(item.Fact("modify"));
        VEntry.UniqueId = item.UniqueID();
        return true;
    }
    const int64_t size = Size(APath);
    if (size >= 0) {
        VEntry.Kind = sekFile;
        VEntry.Size = size;
        return true;
    }
    const std::string home = Home();
    CheckCommandText(APath);
    const int16_t code = FFTP->SendCommand("CWD " + APath, TIdReplyCodes{});
    if (code == 250 || code == 200) {
        FFTP->ChangeDirectory(home);
        VEntry.Kind = sekDirectory;
        return true;
    }
    if (code >= 500)
        return false;
    FFTP->RaiseReplyError();
    return false;
}

void TFtpFileServer::CheckAborted()
{
    if (FAborted.exchange(false))
        throw ETransferAborted();
}

void TFtpFileServer::RunTransfer(const TServerProgress& AProgress, const std::function<void()>& ATransfer)
{
    CheckAborted();
    // A lent component's own work handler is given back afterwards.
    const TWorkEvent before = FFTP->OnWork();
    FFTP->SetOnWork([&AProgress](TObject*, TWorkMode, int64_t ACount) {
        if (AProgress)
            AProgress(ACount);
    });
    try {
        ATransfer();
    } catch (...) {
        FFTP->SetOnWork(before);
        if (FAborted.exchange(false))
            throw ETransferAborted();
        throw;
    }
    FFTP->SetOnWork(before);
    // An abort ends the transfer without an error: the bytes are not all there.
    CheckAborted();
}

void TFtpFileServer::Download(const std::string& APath, TStream* ASink, int64_t AOffset,
                              const TServerProgress& AProgress, int64_t)
{
    if (AOffset > 0 && !FFTP->ProbeRestart())
        throw ETransferNoResume(FFTP->LastReply() ? Trim(FFTP->LastReply()->Text().Text()) : std::string());
    RunTransfer(AProgress, [&] {
        // The offset is the sink's position (REST).
        ASink->SetPosition(AOffset);
        FFTP->DownloadToStream(APath, ASink, AOffset > 0);
    });
}

void TFtpFileServer::Upload(TStream* ASource, const std::string& APath, int64_t AOffset,
                            const TServerProgress& AProgress)
{
    CheckCommandText(APath);
    // APPE appends to what the server holds; the caller has checked that it holds
    // AOffset bytes of this file.
    RunTransfer(AProgress, [&] { FFTP->UploadStream(ASource, APath, AOffset > 0); });
}

void TFtpFileServer::MakeDirectory(const std::string& APath) { FFTP->MakeDir(APath); }

void TFtpFileServer::RemoveDirectory(const std::string& APath) { FFTP->RemoveDir(APath); }

void TFtpFileServer::DeleteFile(const std::string& APath) { FFTP->DeleteRemoteFile(APath); }

void TFtpFileServer::Rename(const std::string& AFrom, const std::string& ATo) { FFTP->Rename(AFrom, ATo); }

int64_t TFtpFileServer::Size(const std::string& APath)
{
    const TIdFTPFeatures& features = FFTP->RequestFeatures();
    if (features.Known() && !features.Has("SIZE") && !features.Items().empty())
        return -1;
    try {
        return FFTP->Size(APath);
    } catch (const EIdProtocolReplyError& e) {
        // A server without SIZE (or refusing it for this file) gives no size.
        if (e.ReplyCode() >= 500)
            return -1;
        throw;
    }
}

int64_t TFtpFileServer::ModifiedTime(const std::string& APath)
{
    CheckCommandText(APath);
    if (FFTP->SendCommand("MDTM " + APath, TIdReplyCodes{}) != 213)
        return -1;
    const TStrings& text = FFTP->LastReply()->Text();
    return text.Count() > 0 ? MachineTimeToUnix(Trim(text[0])) : -1;
}

bool TFtpFileServer::SetModifiedTime(const std::string& APath, int64_t ATime)
{
    if (ATime < 0 || !FFTP->RequestFeatures().Has("MFMT"))
        return false;
    CheckCommandText(APath);
    // MFMT is not one of the component's commands: the generic command line carries it.
    const int16_t code = FFTP->SendCommand("MFMT " + UnixToMachineTime(ATime) + " " + APath, TIdReplyCodes{});
    if (code == 213)
        return true;
    if (code >= 500)
        return false;
    FFTP->RaiseReplyError();
    return false;
}

bool TFtpFileServer::ChangePermissions(const std::string& APath, int32_t AMode)
{
    CheckCommandText(APath);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(AMode & 07777));
    // SITE is the server's own extension: any reply is judged here.
    const int16_t code = FFTP->SendCommand(std::string("SITE CHMOD ") + mode + " " + APath, TIdReplyCodes{});
    if (code / 100 == 2)
        return true;
    if (code == 500 || code == 502 || code == 504)
        return false;
    FFTP->RaiseReplyError();
    return false;
}

int64_t TFtpFileServer::StoredSize(const std::string& APath, int64_t ATime, bool& VTimeSet)
{
    const TIdFTPFeatures& features = FFTP->RequestFeatures();
    if (ATime < 0 || !features.Has("SIZE") || !features.Has("MFMT"))
        return TFileServer::StoredSize(APath, ATime, VTimeSet);
    // Two one-line replies, counted: the component reads one final reply per command,
    // and one still owed after a failure is read before the next command.
    std::vector<std::unique_ptr<TIdRFCReply>> replies;
    CheckCommandText(APath);
    FFTP->SendCommands({"SIZE " + APath, "MFMT " + UnixToMachineTime(ATime) + " " + APath}, replies);
    const TIdRFCReply& size = *replies[0];
    const TIdRFCReply& time = *replies[1];
    const int16_t timeCode = static_cast<int16_t>(time.NumericCode());
    VTimeSet = timeCode == 213;
    const int16_t sizeCode = static_cast<int16_t>(size.NumericCode());
    if (sizeCode != 213) {
        if (sizeCode >= 500)
            return -1;
        FFTP->LastReply()->Assign(&size);
        FFTP->RaiseReplyError();
    }
    if (!VTimeSet && timeCode < 500) {
        FFTP->LastReply()->Assign(&time);
        FFTP->RaiseReplyError();
    }
    const TStrings& lines = size.ReceivedLines();
    if (lines.Count() != 1 || size.Text().Count() != 1)
        throw EIdFTPMalformedReply(
            Format(RSFTPMalformedReply, {std::string("SIZE"), ReplyExcerpt(lines.Count() > 0 ? lines[0] : "")}));
    return ParseSizeReplyText(size.Text()[0]);
}

std::string TFtpFileServer::Hash(const std::string& APath, THashKind AKind)
{
    CheckCommandText(APath);
    const TIdFTPFeatures& features = FFTP->RequestFeatures();
    std::string reply;
    const THashCommand* chosen = nullptr;
    for (const THashCommand& c : HashCommands)
        if (c.Kind == AKind)
            chosen = &c;
    if (chosen == nullptr)
        return std::string();
    // HASH and the X commands are not the component's commands: the generic command
    // line carries them.
    if (features.Has("HASH") && HashListHas(features.Params("HASH"), chosen->HashName)) {
        if (FSelectedHash != AKind) {
            if (FFTP->SendCommand(std::string("OPTS HASH ") + chosen->HashName, TIdReplyCodes{}) != 200)
                return std::string();
            FSelectedHash = AKind;
        }
        const int16_t code = FFTP->SendCommand("HASH " + APath, TIdReplyCodes{});
        if (code != 213) {
            if (code >= 500)
                return std::string();
            FFTP->RaiseReplyError();
        }
    } else if (features.Has(chosen->Command)) {
        const int16_t code = FFTP->SendCommand(std::string(chosen->Command) + " " + APath, TIdReplyCodes{});
        if (code != 213 && code != 250) {
            if (code >= 500)
                return std::string();
            FFTP->RaiseReplyError();
        }
    } else {
        return std::string();
    }
    const TStrings& text = FFTP->LastReply()->Text();
    return text.Count() > 0 ? DigestInReply(text[0], AKind) : std::string();
}

void TFtpFileServer::Abort()
{
    FAborted = true;
    std::lock_guard<std::mutex> lock(FAbortLock);
    if (FFTP)
        FFTP->AbortTransfer();
}

void TFtpFileServer::Interrupt()
{
    FAborted = true;
    std::lock_guard<std::mutex> lock(FAbortLock);
    FInterrupted = true;
    // A borrowed component's handler is its owner's, who may replace it at any time:
    // only its transfer is aborted.
    if (!FFTP)
        return;
    FFTP->AbortTransfer();
    if (FBorrowed == nullptr)
        FFTP->Interrupt();
}

TServerFailure TFtpFileServer::Classify(const std::exception& AError) const
{
    int16_t code = 0;
    if (IsReplyError(AError, code))
        return code >= 400 && code < 500 ? sfTransient : sfPermanent;
    // A certificate refused or TLS refused stays so on the next connection.
    if (dynamic_cast<const EIdTLSCertificateRejected*>(&AError) || dynamic_cast<const EIdFTPTLSRefused*>(&AError))
        return sfPermanent;
    if (dynamic_cast<const EIdSilentException*>(&AError) || dynamic_cast<const EIdClosedSocket*>(&AError) ||
        dynamic_cast<const EIdReadTimeout*>(&AError) || dynamic_cast<const EIdWriteTimeout*>(&AError) ||
        dynamic_cast<const EIdAcceptTimeout*>(&AError) || dynamic_cast<const EIdConnectTimeout*>(&AError) ||
        dynamic_cast<const EIdConnectException*>(&AError) || dynamic_cast<const EIdSocketError*>(&AError) ||
        dynamic_cast<const EIdNotConnected*>(&AError) || dynamic_cast<const EIdTLSError*>(&AError) ||
        dynamic_cast<const EIdWaitInterrupted*>(&AError) || dynamic_cast<const EIdTCPConnectionError*>(&AError) ||
        dynamic_cast<const EIdSocksError*>(&AError) || dynamic_cast<const EIdStackError*>(&AError) ||
        dynamic_cast<const EIdFTPMalformedReply*>(&AError))
        return sfTransient;
    return sfPermanent;
}

} // namespace plovik
