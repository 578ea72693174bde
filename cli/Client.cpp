#include "cli/Client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <utility>
#include <thread>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>

#include <nlohmann/json.hpp>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "cli/CliText.h"
#include "cli/Netrc.h"
#include "ftp/IdFTPCommon.h"
#include "stack/IdSocketErrors.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocks.h"
#include "sftp/SftpExceptions.h"
#include "transfer/FtpFileServer.h"
#include "transfer/LocalFiles.h"
#include "transfer/TransferEngine.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik::cli {

namespace {

// Throws rather than exits, so ExitCodeOf can later hand back ACode unchanged.
[[noreturn]] void Fail(TExitCode ACode, const std::string& AMessage)
{
    throw TCliError(ACode, AMessage);
}

// Reads errno, so call it directly after the system call that failed; another call in between
// could overwrite the reason.
[[noreturn]] void FailLocal(const std::string& APath)
{
    Fail(ecLocalFile, Format(text::LocalCannot, {APath, std::string(std::strerror(errno))}));
}

// stat follows links, so a link to a directory counts as one. A path that cannot be examined gives
// false.
bool IsDirectory(const std::string& APath)
{
    struct stat info {};
    return ::stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// False for a missing path too, so GetFile pairs it with Exists to tell a device or pipe from
// nothing at all.
bool IsRegularFile(const std::string& APath)
{
    struct stat info {};
    return ::stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& APath)
{
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0;
}

// Gives -1 when the path cannot be examined; callers that need an offset clamp this to 0.
int64_t LocalSize(const std::string& APath)
{
    struct stat info {};
    return ::stat(APath.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The download's file, created on its first byte: a transfer the server refuses leaves
// nothing behind. It is created exclusively and never through a link (a link planted
// under the part's name is refused, not written through); a resumed download opens its
// existing part at once, and only when that is a regular file.
class TPartFile : public TStream {
public:
    TPartFile(const std::string& APath, bool AResume) : FPath(APath)
    {
        if (AResume) {
            FFile.reset(TLocalFile::OpenForResume(FPath));
            FFile->Seek(0, soEnd);
        }
    }
    int64_t Read(void* ABuffer, int64_t ACount) override { return FFile ? FFile->Read(ABuffer, ACount) : 0; }
    int64_t Write(const void* ABuffer, int64_t ACount) override { return Open()->Write(ABuffer, ACount); }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
    {
        if (FFile)
            return FFile->Seek(AOffset, AOrigin);
        return 0;
    }
    void SetSize(int64_t ANewSize) override
    {
        if (FFile || ANewSize > 0)
            Open()->SetSize(ANewSize);
    }
    int64_t Size() override { return FFile ? FFile->Size() : 0; }
    bool Created() const { return FFile != nullptr; }
    // Makes the file also when no byte came (an empty remote file).
    void Finish() { Open(); }
    void Close()
    {
        if (FFile)
            FFile->Close();
        FFile.reset();
    }

private:
    TLocalFile* Open()
    {
        if (!FFile)
            FFile.reset(TLocalFile::CreateNew(FPath));
        return FFile.get();
    }

    std::string FPath;
    std::unique_ptr<TLocalFile> FFile;
};

// Standard output as a stream, for "get URL -".
class TStandardOutput : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* ABuffer, int64_t ACount) override
    {
        const char* data = static_cast<const char*>(ABuffer);
        int64_t done = 0;
        // write may take fewer bytes than asked, above all on a pipe. If 4096 of 10000 are taken,
        // the next round offers the remaining 5904 from data + 4096.
        while (done < ACount) {
            const ssize_t n = ::write(STDOUT_FILENO, data + done, static_cast<size_t>(ACount - done));
            // A signal arrived before any byte was written; that is no failure, so the same bytes
            // are offered again.
            if (n < 0 && errno == EINTR)
                continue;
            // Zero counts as a failure too, since retrying it could loop without end.
            if (n <= 0)
                throw EWriteError(Format(text::LocalCannot, {std::string("standard output"),
                                                             std::string(std::strerror(errno))}));
            done += n;
        }
        FPosition += done;
        return done;
    }
    // Output cannot be repositioned, so the request is ignored and the count of bytes written so
    // far is returned.
    int64_t Seek(int64_t, TSeekOrigin) override { return FPosition; }
    void SetSize(int64_t) override {}
    int64_t Size() override { return FPosition; }

private:
    int64_t FPosition = 0;
};

// The bytes of standard input ("-") or of a pipe, in an unnamed temporary file.
std::unique_ptr<TFileStream> SpoolToTemporaryFile(const std::string& ASource)
{
    const int input = ASource == "-" ? STDIN_FILENO : ::open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        FailLocal(ASource);
    const char* directory = std::getenv("TMPDIR");
    std::string path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                       "/plovik-ftp-XXXXXX";
    const int spool = ::mkstemp(path.data());
    if (spool < 0)
        FailLocal(path);
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyNone);
    } catch (...) {
        ::unlink(path.c_str());
        ::close(spool);
        throw;
    }
    ::unlink(path.c_str());
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(input, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(spool);
            errno = error;
            FailLocal(ASource == "-" ? std::string("standard input") : ASource);
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(spool, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const int error = errno;
                ::close(spool);
                errno = error;
                FailLocal(path);
            }
            done += w;
        }
    }
    ::close(spool);
    if (input != STDIN_FILENO)
        ::close(input);
    return file;
}


// What broke a transfer, in words: a server that closed the connection in the middle says
// so instead of "Connection Closed Gracefully.".
std::string TransferFailure(const std::exception& AError)
{
    if (dynamic_cast<const EIdConnClosedGracefully*>(&AError) != nullptr)
        return text::ClosedDuringTransfer;
    return AError.what();
}

// "2027-01-02T13:40:12Z" of MLSD's and MDTM's "20270102134012[.sss]"; the text as it
// came when it is not that.
std::string MachineTime(const std::string& AText)
{
    if (AText.size() < 14)
        return AText;
    for (size_t i = 0; i < 14; ++i)
        if (AText[i] < '0' || AText[i] > '9')
            return AText;
    return AText.substr(0, 4) + "-" + AText.substr(4, 2) + "-" + AText.substr(6, 2) + "T" + AText.substr(8, 2) + ":" +
           AText.substr(10, 2) + ":" + AText.substr(12, 2) + "Z";
}

// One entry as the JSON of ls --json and stat: name, type, size, modified, permissions
// as MLSD gives them (what it does not give is left out). Bytes that are not UTF-8 are
// replaced, never passed on raw.
std::string EntryJson(const TIdFTPListItem& AItem, const std::string& AName = std::string())
{
    nlohmann::json facts;
    facts["name"] = AName.empty() ? AItem.EntryName() : AName;
    std::string type = AItem.Fact("type");
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    facts["type"] = type.empty() ? std::string("unknown") : type;
    if (AItem.HasFact("size"))
        facts["size"] = AItem.EntrySize();
    if (AItem.HasFact("modify"))
        facts["modified"] = MachineTime(AItem.Fact("modify"));
    if (AItem.HasFact("perm"))
        facts["permissions"] = AItem.Fact("perm");
    if (AItem.HasFact("unix.mode"))
        facts["mode"] = AItem.Fact("unix.mode");
    return facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The engine's FTP session, listing a directory by entering it where the server lists
// with MLSD (CWD, MLSD without an argument, back), so that a path starting with "-" or
// holding blanks is never a listing's argument. Without MLSD the session enters the
// directory itself.
// The login directory, learnt once by the first of an engine's sessions (PWD) for all of
// them: each logs in as the same user on the same server.
struct TSharedHome {
    std::mutex Lock;
    std::string Home;
    bool Known = false;
};

class TEnteringFileServer : public TFtpFileServer {
public:
    // ARate: bytes a second this session's transfers keep to (0: no limit).
    TEnteringFileServer(TFtpServerSettings ASettings, int64_t ARate, std::shared_ptr<TSharedHome> AHome = nullptr)
        : TFtpFileServer(std::move(ASettings)), FRate(ARate), FSharedHome(std::move(AHome))
    {
    }
    // The command's own connection, lent logged in.
    TEnteringFileServer(TIdFTP* ABorrowed, int64_t ARate, std::shared_ptr<TSharedHome> AHome)
        : TFtpFileServer(ABorrowed), FRate(ARate), FSharedHome(std::move(AHome))
    {
    }

    void Download(const std::string& APath, TStream* ASink, int64_t AOffset, const TServerProgress& AProgress,
                  int64_t ASize) override
    {
        TFtpFileServer::Download(Path(APath), ASink, AOffset, Limited(AProgress), ASize);
    }
    void Upload(TStream* ASource, const std::string& APath, int64_t AOffset,
                const TServerProgress& AProgress) override
    {
        TFtpFileServer::Upload(ASource, Path(APath), AOffset, Limited(AProgress));
    }
    // Away from the login directory (after a listing), a path relative to it is made
    // absolute.
    bool Stat(const std::string& APath, TServerEntry& VEntry) override
    {
        return TFtpFileServer::Stat(Path(APath), VEntry);
    }
    void MakeDirectory(const std::string& APath) override { TFtpFileServer::MakeDirectory(Path(APath)); }
    void RemoveDirectory(const std::string& APath) override { TFtpFileServer::RemoveDirectory(Path(APath)); }
    void DeleteFile(const std::string& APath) override { TFtpFileServer::DeleteFile(Path(APath)); }
    void Rename(const std::string& AFrom, const std::string& ATo) override
    {
        TFtpFileServer::Rename(Path(AFrom), Path(ATo));
    }
    int64_t Size(const std::string& APath) override { return TFtpFileServer::Size(Path(APath)); }
    int64_t ModifiedTime(const std::string& APath) override { return TFtpFileServer::ModifiedTime(Path(APath)); }
    bool SetModifiedTime(const std::string& APath, int64_t ATime) override
    {
        return TFtpFileServer::SetModifiedTime(Path(APath), ATime);
    }
    int64_t StoredSize(const std::string& APath, int64_t ATime, bool& VTimeSet) override
    {
        return TFtpFileServer::StoredSize(Path(APath), ATime, VTimeSet);
    }
    std::string Hash(const std::string& APath, THashKind AKind) override
    {
        return TFtpFileServer::Hash(Path(APath), AKind);
    }

    std::vector<TServerEntry> List(const std::string& APath, bool AFindLinks) override
    {
        if (FAway && (APath.empty() || AFindLinks)) {
            // The login directory is listed there; a listing that adds LIST goes back
            // after it, as before.
            FTP()->ChangeDirectory(FHome);
            FAway = false;
        }
        if (APath.empty() || !FTP()->RequestFeatures().Has("MLST"))
            return TFtpFileServer::List(APath, AFindLinks);
        if (!FHomeKnown) {
            std::unique_lock<std::mutex> lock;
            if (FSharedHome)
                lock = std::unique_lock<std::mutex>(FSharedHome->Lock);
            if (FSharedHome && FSharedHome->Known) {
                FHome = FSharedHome->Home;
            } else {
                FHome = FTP()->CurrentDirectory();
                if (FSharedHome) {
                    FSharedHome->Home = FHome;
                    FSharedHome->Known = true;
                }
            }
            FHomeKnown = true;
        }
        // Where the login directory is a Unix path and every other path can be made
        // absolute, the session stays in the directory it listed: the next listing
        // enters its own from there, one round trip fewer each.
        const bool stay = !AFindLinks && !FHome.empty() && FHome[0] == '/';
        try {
            FTP()->ChangeDirectory(Path(APath));
        } catch (const EIdProtocolReplyError& error) {
            throw EIdProtocolReplyError(error.ReplyCode(),
                                        Format(text::CannotEnter, {APath, Trim(error.what())}));
        }
        FAway = true;
        std::vector<TServerEntry> entries;
        try {
            entries = TFtpFileServer::List(std::string(), AFindLinks);
        } catch (...) {
            try {
                FTP()->ChangeDirectory(FHome);
                FAway = false;
            } catch (...) {
                // the listing's own failure is the one to report
            }
            throw;
        }
        if (!stay) {
            FTP()->ChangeDirectory(FHome);
            FAway = false;
        }
        return entries;
    }
    void Connect() override
    {
        FHomeKnown = false;
        FAway = false;
        TFtpFileServer::Connect();
    }

private:
    std::string Absolute(const std::string& APath) const
    {
        return !APath.empty() && APath[0] == '/' ? APath : JoinPath(FHome, APath);
    }
    // The path to send: as given, unless the session is away from the login directory.
    std::string Path(const std::string& APath) const { return FAway ? Absolute(APath) : APath; }

    TServerProgress Limited(const TServerProgress& AProgress) const { return RateLimited(AProgress, FRate); }

    int64_t FRate;
    std::shared_ptr<TSharedHome> FSharedHome;
    std::string FHome;
    bool FHomeKnown = false;
    // In a directory a listing entered, not the login directory.
    bool FAway = false;
};

std::string ReadWholeFile(const std::string& APath, bool& VOk)
{
    std::ifstream in(APath, std::ios::binary);
    // Taken before the read, so an empty but readable file gives true together with an empty
    // string.
    VOk = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TServerProgress RateLimited(const TServerProgress& AProgress, int64_t ARate)
{
    if (ARate <= 0)
        return AProgress;
    const auto start = std::chrono::steady_clock::now();
    return [AProgress, start, ARate](int64_t ABytes) {
        if (AProgress)
            AProgress(ABytes);
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(ABytes) / static_cast<double>(ARate)));
        if (due > std::chrono::steady_clock::now())
            std::this_thread::sleep_until(due);
    };
}

// "connection refused" of "Socket Error # 10061 Connection refused.".
std::string SocketErrorWords(const EIdSocketError& AError)
{
    std::string words = SocketErrorDescription(AError.SocketErrorCode());
    if (words.empty())
        return Trim(AError.what());
    while (!words.empty() && words.back() == '.')
        words.pop_back();
    if (words.size() > 1 && std::isupper(static_cast<unsigned char>(words[0])) &&
        std::islower(static_cast<unsigned char>(words[1])))
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

TSocksSettings CliSocks(const TCliOptions& AOptions, const std::string& AHost)
{
    TSocksSettings socks;
    if (AOptions.Socks == svNoSocks)
        return socks;
    // --socks4: SOCKS 4 carries an IPv4 address; only a name (or another kind of address)
    // needs 4A, which a plain SOCKS 4 proxy refuses.
    socks.Version = AOptions.Socks;
    in_addr ipv4 {};
    if (socks.Version == svSocks4 && ::inet_pton(AF_INET, AHost.c_str(), &ipv4) != 1)
        socks.Version = svSocks4A;
    socks.Host = AOptions.SocksHost;
    socks.Port = AOptions.SocksPort;
    // Only SOCKS 5 takes a login (the options refuse one for the others).
    socks.Username = AOptions.SocksUser;
    socks.Password = AOptions.SocksPassword;
    return socks;
}

bool IsRemoteRefusal(const std::exception& AError)
{
    return dynamic_cast<const EIdProtocolReplyError*>(&AError) != nullptr ||
           dynamic_cast<const ESftpStatusError*>(&AError) != nullptr;
}

void KeepSecretsFromDumps()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------------
// Exit codes

TExitCode ExitCodeOf(const std::exception& AError)
{
    if (const auto* own = dynamic_cast<const TCliError*>(&AError))
        return own->Code();
    if (const auto* reply = dynamic_cast<const EIdProtocolReplyError*>(&AError))
        return reply->ReplyCode() == 421 ? ecConnection : ecRemoteFile;
    // SFTP: a refused key or login, a file the server refuses, a connection that failed
    // (a host key that is not accepted counts as a certificate that does not verify).
    if (dynamic_cast<const ESftpAuthFailed*>(&AError))
        return ecLogin;
    if (dynamic_cast<const ESftpStatusError*>(&AError) || dynamic_cast<const ESftpListingTooLarge*>(&AError) ||
        dynamic_cast<const ESftpResumeMismatch*>(&AError))
        return ecRemoteFile;
    if (dynamic_cast<const ESftpInvalidArgument*>(&AError))
        return ecUsage;
    if (dynamic_cast<const ESftpHostKeyError*>(&AError) || dynamic_cast<const ESftpNotSsh*>(&AError) ||
        dynamic_cast<const ESftpConnectionLost*>(&AError) || dynamic_cast<const ESftpTimeout*>(&AError) ||
        dynamic_cast<const ESftpNotConnected*>(&AError))
        return ecConnection;
    if (dynamic_cast<const EIdInvalidCommandText*>(&AError))
        return ecUsage;
    if (dynamic_cast<const EIdFTPFileAlreadyExists*>(&AError) || dynamic_cast<const EStreamError*>(&AError) ||
        dynamic_cast<const ETransferLocalError*>(&AError))
        return ecLocalFile;
    if (dynamic_cast<const EIdTLSError*>(&AError) || dynamic_cast<const EIdSocketError*>(&AError) ||
        dynamic_cast<const EIdSilentException*>(&AError) ||
        dynamic_cast<const EIdClosedSocket*>(&AError) || dynamic_cast<const EIdReadTimeout*>(&AError) ||
        dynamic_cast<const EIdWriteTimeout*>(&AError) || dynamic_cast<const EIdAcceptTimeout*>(&AError) ||
        dynamic_cast<const EIdConnectTimeout*>(&AError) || dynamic_cast<const EIdConnectException*>(&AError) ||
        dynamic_cast<const EIdNotConnected*>(&AError) || dynamic_cast<const EIdSocksError*>(&AError) ||
        dynamic_cast<const EIdStackError*>(&AError) || dynamic_cast<const EIdInvalidSocket*>(&AError) ||
        dynamic_cast<const EIdSocketHandleError*>(&AError))
        return ecConnection;
    return ecFailure;
}

// ---------------------------------------------------------------------------------
// Connection and login

TClient::TClient(const TCliOptions& AOptions, const TLoginSources& ASources)
    : FOptions(AOptions), FSources(ASources), FProgress(!AOptions.Quiet && !AOptions.Verbose)
{
    const auto progress = [this](TObject*, TWorkMode, int64_t ACount) {
        FProgress.Update(ACount);
        Throttle(ACount);
    };
    FFtp.SetOnWork(progress);
    FFtp.SetOnWorkBegin([this](TObject*, TWorkMode, int64_t) {
        FThrottleStart = std::chrono::steady_clock::now();
    });
}

// --limit-rate: a transfer that is ahead of the rate waits on its own thread (between
// chunks) until it is not.
void TClient::Throttle(int64_t ACount)
{
    if (FOptions.LimitRate <= 0 || ACount <= 0)
        return;
    const auto due = FThrottleStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(static_cast<double>(ACount) /
                                                                        static_cast<double>(FOptions.LimitRate)));
    if (due > std::chrono::steady_clock::now())
        std::this_thread::sleep_until(due);
}

TClient::~TClient()
{
    // Members are destroyed in reverse order, so FLog goes before FFtp. The pointer is cleared
    // first, or FFtp could reach a freed log while it shuts down.
    FFtp.SetIntercept(nullptr);
}

std::optional<TNetrcLogin> TClient::NetrcLogin(const TFtpAddress& AAddress)
{
    std::string netrc = FOptions.NetrcFile;
    const bool named = !netrc.empty();
    if (netrc.empty() && FSources.NetrcVariable != nullptr)
        netrc = FSources.NetrcVariable;
    if (netrc.empty() && FSources.Home != nullptr)
        netrc = std::string(FSources.Home) + "/.netrc";
    if (netrc.empty())
        return std::nullopt;
    const int fd = ::open(netrc.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        if (named)
            Fail(ecLocalFile, Format(text::NetrcCannotRead, {netrc}));
        return std::nullopt;
    }
    std::string contents;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        contents.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0 && named)
        Fail(ecLocalFile, Format(text::NetrcCannotRead, {netrc}));
    std::optional<TNetrcLogin> login = FindNetrcLogin(contents, AAddress.Host, AAddress.User);
    // A file others may read or change (or that another user owns) cannot keep a password
    // secret, nor be trusted to hold the user's own: its passwords are not used.
    if (login && !login->Password.empty() && ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid())) {
        std::fprintf(stderr, text::NetrcUnsafe, PrintableText(netrc).c_str());
        return std::nullopt;
    }
    return login;
}

// The password, in this order: the address; none of the user's own for an anonymous
// login; the netrc entry for the host (and user); PLOVIK_PASSWORD for a named user; the
// netrc "default" entry; the terminal.
void TClient::ResolveLogin(TFtpAddress& VAddress)
{
    // Whichever source gives it, the password is held from here to the end.
    KeepSecretsFromDumps();
    if (VAddress.HasPassword) {
        FPasswordGiven = true;
        return;
    }
    const auto anonymous = [](const std::string& AUser) { return AUser == "anonymous" || AUser == "ftp"; };
    // Anonymous FTP: an e-mail-like password, as RFC 1635 asks; never the user's own.
    const auto anonymousLogin = [&VAddress, this] {
        if (VAddress.User.empty())
            VAddress.User = "anonymous";
        VAddress.Password = "anonymous@";
        FPasswordGiven = true;
    };
    if (anonymous(VAddress.User)) {
        anonymousLogin();
        return;
    }
    const std::optional<TNetrcLogin> netrc = NetrcLogin(VAddress);
    const auto useNetrc = [&VAddress, &netrc, this] {
        if (VAddress.User.empty())
            VAddress.User = netrc->Login;
        VAddress.Password = netrc->Password;
        FPasswordGiven = true;
    };
    if (netrc && !netrc->Default) {
        useNetrc();
        return;
    }
    if (FSources.EnvironmentPassword != nullptr && !VAddress.User.empty()) {
        VAddress.Password = FSources.EnvironmentPassword;
        FPasswordGiven = true;
        return;
    }
    if (netrc) {
        useNetrc();
        if (anonymous(VAddress.User))
            anonymousLogin();
        return;
    }
    if (VAddress.User.empty()) {
        anonymousLogin();
        return;
    }
    auto typed = PromptPassword(Format(text::PasswordPrompt, {VAddress.User, VAddress.Host}));
    // No password and no terminal to ask on: nothing is sent (an empty PASS would only
    // be refused, or worse, taken).
    if (!typed)
        Fail(ecLogin, Format(text::PasswordNeeded, {VAddress.User, VAddress.Host}));
    VAddress.Password = *typed;
    FPasswordGiven = true;
}

void TClient::Connect(const TFtpAddress& AAddress)
{
    if (AAddress.Scheme == fasSFTP) {
        FSftp = true;
        FLogin = AAddress;
        ResolveSftpLogin(FLogin);
        ConnectSftp();
        return;
    }
    // The SSH-only options say so instead of doing nothing.
    for (const auto& [given, name] : {std::pair{!FOptions.KnownHostsFile.empty(), "--known-hosts"},
                                      std::pair{FOptions.AcceptNewHostKey, "--accept-new-host-key"},
                                      std::pair{!FOptions.KeyFile.empty(), "-i"}})
        if (given)
            Fail(ecUsage, Format(text::OnlyForScheme, {std::string(name), std::string("sftp://")}));
    TFtpAddress address = AAddress;
    ResolveLogin(address);
    TIdFTPUseTLS tls = address.Scheme == fasFTPS    ? utImplicit
                       : address.Scheme == fasFTPES ? utExplicitRequired
                                                    : utNone;
    switch (FOptions.Tls) {
    case tcNone: tls = utNone; break;
    case tcTry: tls = utExplicitOptional; break;
    case tcExplicit: tls = utExplicitRequired; break;
    case tcImplicit: tls = utImplicit; break;
    case tcScheme: break;
    }
    if (!FOptions.CACertFile.empty()) {
        bool read = false;
        ReadWholeFile(FOptions.CACertFile, read);
        if (!read)
            Fail(ecLocalFile, Format(text::CACertCannotRead, {FOptions.CACertFile}));
        FFtp.SetTLSCAFile(FOptions.CACertFile);
    }
    FLogin = address;
    FLoginTls = tls;
    FFtp.SetHost(address.Host);
    FFtp.SetPort(address.Port != 0 ? address.Port : tls == utImplicit ? IdPORT_FTPS : IdPORT_FTP);
    FFtp.SetUsername(address.User);
    FFtp.SetPassword(address.Password);
    FFtp.SetPassive(!FOptions.Active);
    // --timeout bounds every wait: the connect, each reply, and each read and write of a
    // data connection as well as its accept, so a server that goes quiet mid-transfer
    // ends the command.
    FFtp.SetReadTimeout(FOptions.TimeoutSeconds * 1000);
    FFtp.SetDataIdleTimeout(FOptions.TimeoutSeconds * 1000);
    FFtp.SetDataAcceptTimeout(FOptions.TimeoutSeconds * 1000);
    FFtp.SetPendingReplyTimeout(std::min(FFtp.PendingReplyTimeout(), FOptions.TimeoutSeconds * 1000));
    if (FOptions.Socks != svNoSocks) {
        // Owned by the component, which frees it. With TLS the session runs end to end
        // over the proxied connection.
        if (!FOptions.SocksUser.empty())
            KeepSecretsFromDumps();
        FFtp.SetIOHandler(NewSocksHandler(CliSocks(FOptions, address.Host), tls, &FFtp));
    }
    if (FOptions.Verbose) {
        FLog = std::make_unique<TProtocolLog>();
        FFtp.SetIntercept(FLog.get());
        FFtp.SetOnStatus([](TObject*, TIdStatus, const std::string& AText) {
            std::fprintf(stderr, "* %s\n", PrintableText(AText).c_str());
        });
    }
    // --tls=try: a refusal is said at once, before the login or any data goes out in clear.
    FFtp.SetOnTLSRefused([](TObject*, TIdFTPTLSRefusal ARefusal, const TIdRFCReply& AReply, bool&) {
        std::fprintf(stderr, ARefusal == trAuthTLS ? text::NotEncrypted : text::DataNotEncrypted,
                     PrintableText(ReplyExcerpt(Trim(AReply.DisplayText()))).c_str());
    });
    // Set after the host and port: choosing TLS may move a standard port.
    const int32_t port = FFtp.Port();
    FFtp.SetUseTLS(tls);
    FFtp.SetPort(port);
    // A failure to connect names the host and port it was trying, and says in words what
    // went wrong ("connection refused"), not the socket error's number.
    const bool proxied = FOptions.Socks != svNoSocks;
    const std::string connectHost = proxied ? FOptions.SocksHost : address.Host;
    const std::string connectPort = IntToStr(proxied ? FOptions.SocksPort : port);
    const char* cannot = proxied ? text::CannotConnectProxy : text::CannotConnect;
    FConnectHost = connectHost;
    FConnectPort = connectPort;
    FCannotConnect = cannot;
    Login();
}

void TClient::Login()
{
    if (FSftp) {
        LoginSftp();
        return;
    }
    const std::string& connectHost = FConnectHost;
    const std::string& connectPort = FConnectPort;
    const char* cannot = FCannotConnect;
    FHomeKnown = false;
    try {
        FFtp.ConnectAndLogin(false, FOptions.TimeoutSeconds * 1000);
    } catch (const EIdProtocolReplyError& error) {
        // The greeting was not 220: the server does not serve us now.
        Fail(ecConnection, error.what());
    } catch (const EIdSocketError& error) {
        Fail(ecConnection, Format(cannot, {connectHost, connectPort, SocketErrorWords(error)}));
    } catch (const EIdConnectTimeout&) {
        Fail(ecConnection, Format(cannot, {connectHost, connectPort, std::string(text::TimedOut)}));
    }
    try {
        FFtp.SendLogin();
    } catch (const EIdProtocolReplyError& error) {
        std::string message = Format(text::LoginRefused, {Trim(error.what())});
        if (!FPasswordGiven)
            message += text::NoPasswordHint;
        Fail(ecLogin, message);
    }
}

bool TClient::CommandConnected()
{
    return FSftp ? FServer != nullptr && FServer->Connected() : FFtp.IsConnected();
}

void TClient::CloseCommandConnection()
{
    if (FSftp) {
        if (FServer != nullptr)
            FServer->Disconnect();
    } else if (FFtp.IsConnected()) {
        FFtp.CloseConnection();
    }
}

// ---------------------------------------------------------------------------------
// Helpers on the server

void TClient::RemoteDownload(const std::string& ARemote, TStream* ASink, int64_t AOffset)
{
    if (!FSftp) {
        // The stream's position is where a resumed download goes on (REST).
        FFtp.DownloadToStream(ARemote, ASink, AOffset > 0);
        return;
    }
    FThrottleStart = std::chrono::steady_clock::now();
    FServer->Download(ARemote, ASink, AOffset, [this](int64_t ABytes) {
        FProgress.Update(ABytes);
        Throttle(ABytes);
    });
}

void TClient::RemoteUpload(TStream* ASource, const std::string& ARemote, int64_t AOffset)
{
    if (!FSftp) {
        FFtp.UploadStream(ASource, ARemote, AOffset > 0);
        return;
    }
    FThrottleStart = std::chrono::steady_clock::now();
    FServer->Upload(ASource, ARemote, AOffset, [this](int64_t ABytes) {
        FProgress.Update(ABytes);
        Throttle(ABytes);
    });
}

void TClient::RemoteRename(const std::string& AFrom, const std::string& ATo)
{
    if (FSftp)
        FServer->Rename(AFrom, ATo);
    else
        FFtp.Rename(AFrom, ATo);
}

void TClient::RemoteDelete(const std::string& APath)
{
    if (FSftp)
        FServer->DeleteFile(APath);
    else
        FFtp.DeleteRemoteFile(APath);
}

void TClient::RemoteRemoveDirectory(const std::string& APath)
{
    if (FSftp)
        FServer->RemoveDirectory(APath);
    else
        FFtp.RemoveDir(APath);
}

void TClient::RemoteChmod(const std::string& AMode, const std::string& APath)
{
    if (FSftp) {
        if (!FServer->ChangePermissions(APath, static_cast<int32_t>(std::stol(AMode, nullptr, 8))))
            throw Exception(text::ChmodUnsupported);
        return;
    }
    CheckCommandText(APath);
    FFtp.SendCommand("SITE CHMOD " + AMode + " " + APath, TIdReplyCodes{200, 250});
}

int64_t TClient::RemoteSize(const std::string& ARemote)
{
    if (FSftp) {
        try {
            return FServer->Size(ARemote);
        } catch (const ESftpStatusError&) {
            return -1;
        }
    }
    try {
        return FFtp.Size(ARemote);
    } catch (const EIdProtocolReplyError&) {
        // A server without SIZE (or one that refuses it for this file) gives no size:
        // the transfer goes on without the check and the time left.
        return -1;
    }
}

bool TClient::MachineListing()
{
    // RFC 3659 announces MLSD under the MLST feature as well, so one test covers both commands.
    return FFtp.RequestFeatures().Has("MLST");
}

bool TClient::IsRemoteDirectory(const std::string& ARemote)
{
    if (FSftp) {
        TServerEntry entry;
        try {
            return FServer->Stat(ARemote, entry) && entry.Kind == sekDirectory;
        } catch (const ESftpStatusError&) {
            return false; // not one that can be looked at: not a directory to enter
        }
    }
    if (MachineListing()) {
        TIdFTPListItem entry(nullptr);
        try {
            FFtp.MachineListEntry(ARemote, &entry);
        } catch (const EIdProtocolReplyError&) {
            return false; // no such entry: not a directory
        }
        return entry.EntryKind() == fekDirectory || entry.EntryKind() == fekCurrentDirectory;
    }
    const std::string home = Home();
    CheckCommandText(ARemote);
    const int16_t code = FFtp.SendCommand("CWD " + ARemote, TIdReplyCodes{});
    if (code != 250 && code != 200)
        return false;
    FFtp.ChangeDirectory(home);
    return true;
}

const std::string& TClient::Home()
{
    if (!FHomeKnown) {
        FHome = FFtp.CurrentDirectory();
        FHomeKnown = true;
    }
    return FHome;
}

// A directory is listed by entering it: CWD, the listing command without an argument,
// then back to the login directory. Its path is never the argument of NLST, LIST or MLSD:
// servers read one that starts with "-" as options (and list the login directory), and
// some take the argument as a pattern (a path with blanks then matches nothing).
void TClient::InDirectory(const std::string& ADirectory, const std::function<void()>& AList)
{
    if (ADirectory.empty()) {
        AList();
        return;
    }
    const std::string home = Home();
    try {
        FFtp.ChangeDirectory(ADirectory);
    } catch (const EIdProtocolReplyError& error) {
        Fail(ecRemoteFile, Format(text::CannotEnter, {ADirectory, Trim(error.what())}));
    }
    try {
        AList();
    } catch (...) {
        try {
            FFtp.ChangeDirectory(home);
        } catch (...) {
            // the listing's own failure is the one to report
        }
        throw;
    }
    FFtp.ChangeDirectory(home);
}

std::vector<TClient::TRemoteEntry> TClient::RemoteEntries(const std::string& ADirectory, bool AFindLinks)
{
    std::vector<TRemoteEntry> entries;
    if (FSftp) {
        // An SFTP listing says what each entry is, a link as a link (never followed).
        for (const TServerEntry& listed : FServer->List(ADirectory.empty() ? "." : ADirectory)) {
            if (!IsPlainName(listed.Name))
                Fail(ecRemoteFile, Format(text::UnsafeName, {listed.Name}));
            entries.push_back({listed.Name, listed.Kind == sekDirectory, listed.Kind == sekLink, std::string()});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const TRemoteEntry& A, const TRemoteEntry& B) { return A.Name < B.Name; });
        return entries;
    }
    std::vector<std::string> links;
    TStringList longLines;
    TStringList nameLines;
    TIdFTPListItems items;
    const bool machine = MachineListing();
    // Entered once for all its listings; a directory that cannot be entered stops the
    // walk there with an error, never a listing under another path.
    InDirectory(ADirectory, [&] {
        if (AFindLinks)
            FFtp.ListDirectory(&longLines, "", true);
        if (machine)
            FFtp.MachineListDirectory(&items, "");
        else
            FFtp.ListDirectory(&nameLines, "", false);
    });
    // "lrwxrwxrwx 1 user group 2 Dec 21 02:39 name -> target" in a Unix listing.
    for (int i = 0; i < longLines.Count(); ++i) {
        const std::string& line = longLines[i];
        const size_t arrow = line.find(" -> ");
        if (!line.empty() && line[0] == 'l' && arrow != std::string::npos)
            links.push_back(line.substr(0, arrow));
    }
    const auto isLink = [&links](const std::string& AName) {
        for (const std::string& head : links)
            if (head.size() > AName.size() && head.compare(head.size() - AName.size(), AName.size(), AName) == 0 &&
                head[head.size() - AName.size() - 1] == ' ')
                return true;
        return false;
    };
    if (machine) {
        for (int i = 0; i < items.Count(); ++i) {
            const TIdFTPListItem* item = items.Items(i);
            if (item->EntryKind() == fekCurrentDirectory || item->EntryKind() == fekParentDirectory)
                continue;
            if (!IsPlainName(item->EntryName()))
                Fail(ecRemoteFile, Format(text::UnsafeName, {item->EntryName()}));
            entries.push_back({item->EntryName(), item->EntryKind() == fekDirectory, false, item->Fact("unique")});
        }
    } else {
        for (int i = 0; i < nameLines.Count(); ++i) {
            std::string name = nameLines[i];
            // Some servers answer NLST with "./name".
            if (name.rfind("./", 0) == 0)
                name.erase(0, 2);
            if (name.empty() || name == "." || name == "..")
                continue;
            if (!IsPlainName(name))
                Fail(ecRemoteFile, Format(text::UnsafeName, {name}));
            entries.push_back({name, false, false, std::string()});
        }
        for (TRemoteEntry& entry : entries)
            entry.Directory = IsRemoteDirectory(JoinPath(ADirectory, entry.Name));
    }
    for (TRemoteEntry& entry : entries)
        entry.Link = isLink(entry.Name);
    std::sort(entries.begin(), entries.end(),
              [](const TRemoteEntry& A, const TRemoteEntry& B) { return A.Name < B.Name; });
    return entries;
}

void TClient::RemoteMakeDirectory(const std::string& APath)
{
    if (FSftp)
        FServer->MakeDirectory(APath);
    else
        FFtp.MakeDir(APath);
}

// ---------------------------------------------------------------------------------
// Commands

namespace {

bool HasWildcard(const std::string& AName)
{
    return AName.find_first_of("*?[") != std::string::npos;
}

bool SameServer(const TFtpAddress& A, const TFtpAddress& B)
{
    return A.Scheme == B.Scheme && A.User == B.User && A.Host == B.Host && A.Port == B.Port &&
           A.HasPassword == B.HasPassword && A.Password == B.Password;
}

} // namespace

void TClient::Run()
{
    const std::string& command = FOptions.Command;
    const std::vector<std::string>& args = FOptions.Arguments;
    // get URL... [LOCAL]: the last argument is LOCAL unless it is an address too.
    // put LOCAL... URL: the last argument is the address.
    std::vector<std::string> addressTexts;
    std::vector<std::string> locals;
    std::string local = ".";
    if (command == "get") {
        const bool lastIsLocal = args.size() > 1 && args.back().find("://") == std::string::npos;
        addressTexts.assign(args.begin(), lastIsLocal ? args.end() - 1 : args.end());
        if (lastIsLocal)
            local = args.back();
    } else if (command == "mirror") {
        addressTexts = {FOptions.Reverse ? args[1] : args[0]};
    } else if (command == "put") {
        addressTexts = {args.back()};
        locals.assign(args.begin(), args.end() - 1);
    } else {
        addressTexts = {command == "chmod" ? args[1] : args[0]};
    }
    std::vector<TFtpAddress> addresses;
    for (const std::string& text : addressTexts)
        addresses.push_back(ParseAddress(text));
    const TFtpAddress& address = addresses.front();
    for (const TFtpAddress& other : addresses) {
        if (!SameServer(other, address))
            Fail(ecUsage, text::SeveralServers);
        if (other.Path.empty() && command != "ls" && command != "put" && command != "mirror")
            Fail(ecUsage, Format(text::NeedsPath, {command}));
    }
    for (const std::string& file : locals) {
        if (file == "-")
            continue;
        if (!Exists(file))
            Fail(ecLocalFile, Format(text::LocalNotFound, {file}));
        if (IsDirectory(file) && !FOptions.Recursive)
            Fail(ecLocalFile, Format(text::LocalIsDirectory, {file}));
    }
    const bool several = addresses.size() > 1 || HasWildcard(BaseName(address.Path)) || locals.size() > 1;
    if (command == "get" && several && local != "-" && !IsDirectory(local))
        Fail(ecUsage, Format(text::SeveralNeedDirectory, {local}));
    if (command == "put" && locals.size() > 1 && std::find(locals.begin(), locals.end(), "-") != locals.end())
        Fail(ecUsage, text::StandardInputNeedsName);
    Connect(address);
    FCurrentPath = address.Path;
    try {
        if (command == "ls")
            List(address);
        else if (command == "get") {
            // Each address over this one connection; a wildcard in the last part of a
            // path is matched here against the directory's listing, never sent.
            for (const TFtpAddress& source : addresses) {
                if (!CommandConnected())
                    Login();
                for (const std::string& path : ExpandWildcard(source.Path)) {
                    if (!CommandConnected())
                        Login();
                    TFtpAddress one = source;
                    one.Path = path;
                    Get(one, local);
                }
            }
        } else if (command == "put") {
            TFtpAddress target = address;
            if (locals.size() > 1 && !target.Path.empty() && target.Path.back() != '/') {
                if (!IsRemoteDirectory(target.Path))
                    Fail(ecRemoteFile, Format(text::SeveralNeedRemoteDirectory, {target.Path}));
                target.Path += '/';
            }
            for (const std::string& file : locals) {
                if (!CommandConnected())
                    Login();
                Put(file, target);
            }
        } else if (command == "rm")
            Remove(address);
        else if (command == "mkdir")
            MakeDirectory(address);
        else if (command == "mv")
            Move(address, args[1]);
        else if (command == "cat")
            GetToStandardOutput(address.Path);
        else if (command == "rmdir")
            RemoteRemoveDirectory(address.Path);
        else if (command == "chmod")
            RemoteChmod(args[0], address.Path);
        else if (command == "stat")
            Stat(address.Path);
        else if (command == "mirror")
            Mirror(args[0], args[1]);
    } catch (const EIdProtocolReplyError& error) {
        // The server's reply says what went wrong, not with which file.
        if (FCurrentPath.empty())
            throw;
        throw TCliError(ExitCodeOf(error), FCurrentPath + ": " + Trim(error.what()));
    }
    CloseCommandConnection();
}

std::vector<std::string> TClient::ExpandWildcard(const std::string& APath)
{
    const std::string pattern = BaseName(APath);
    if (!HasWildcard(pattern))
        return {APath};
    const std::string directory = APath.substr(0, APath.size() - pattern.size());
    // "dir/" lists dir; "" the login directory; "/" the root.
    const std::string listed = directory.size() > 1 && directory.back() == '/' ? directory.substr(0, directory.size() - 1)
                                                                              : directory;
    FCurrentPath = listed;
    std::vector<std::string> matches;
    for (const TRemoteEntry& entry : RemoteEntries(listed, false)) {
        // As a shell: "*" does not match a leading ".".
        if (::fnmatch(pattern.c_str(), entry.Name.c_str(), FNM_PERIOD) != 0)
            continue;
        if (entry.Directory && !FOptions.Recursive)
            continue;
        matches.push_back(directory + entry.Name);
    }
    if (matches.empty())
        Fail(ecRemoteFile, Format(text::NoMatch, {APath}));
    return matches;
}

void TClient::List(const TFtpAddress& AAddress)
{
    if (FSftp) {
        ListSftp(AAddress.Path);
        return;
    }
    TStringList lines;
    const std::string& path = AAddress.Path;
    bool directory = true;
    if (!path.empty()) {
        // Entered first: a directory that does not exist is an error on every server
        // (some list nothing for it, with success). What cannot be entered is listed by
        // name only when it is a file, "./" before a name that starts with "-".
        CheckCommandText(path);
        const std::string home = Home();
        const int16_t code = FFtp.SendCommand("CWD " + path, TIdReplyCodes{});
        directory = code == 250 || code == 200;
        if (directory) {
            FFtp.ChangeDirectory(home);
        } else {
            const std::string refusal = Trim(FFtp.LastReply()->DisplayText());
            if (RemoteSize(path) < 0)
                Fail(ecRemoteFile, Format(text::NoSuchRemote, {path, refusal}));
        }
    }
    if (directory && FOptions.ListRecursive) {
        ListTree(path, "", TTreeGuard());
        std::fflush(stdout);
        return;
    }
    if (directory && FOptions.Json) {
        if (!MachineListing())
            Fail(ecRemoteFile, text::JsonNeedsMlsd);
        TIdFTPListItems items;
        InDirectory(path, [&] { FFtp.MachineListDirectory(&items, ""); });
        for (int i = 0; i < items.Count(); ++i) {
            const TIdFTPListItem* item = items.Items(i);
            if (item->EntryKind() == fekCurrentDirectory || item->EntryKind() == fekParentDirectory)
                continue;
            std::printf("%s\n", EntryJson(*item).c_str());
        }
        std::fflush(stdout);
        return;
    }
    if (directory)
        InDirectory(path, [&] { FFtp.ListDirectory(&lines, "", FOptions.Long); });
    else
        FFtp.ListDirectory(&lines, path[0] == '-' ? "./" + path : path, FOptions.Long);
    // Names are the server's text: a control character in one (an escape sequence, a
    // line end) is shown escaped, never passed to the terminal or a reader of the lines.
    for (int i = 0; i < lines.Count(); ++i)
        std::printf("%s\n", PrintableText(lines[i]).c_str());
    std::fflush(stdout);
}

void TClient::ListTree(const std::string& ADirectory, const std::string& APrefix, const TTreeGuard& AGuard)
{
    for (const TRemoteEntry& entry : RemoteEntries(ADirectory, false)) {
        const std::string shown = APrefix + entry.Name;
        std::printf("%s%s\n", PrintableText(shown).c_str(), entry.Directory ? "/" : "");
        if (!entry.Directory)
            continue;
        const std::string remote = JoinPath(ADirectory, entry.Name);
        const std::string key = entry.Unique.empty() ? NormalizePath(remote) : entry.Unique;
        if (AGuard.Contains(key)) {
            std::fprintf(stderr, text::SkippedLoop, PrintableText(remote).c_str());
            continue;
        }
        TTreeGuard guard;
        try {
            guard = AGuard.Below(key, remote);
        } catch (const ETreeLoop& error) {
            Fail(ecRemoteFile, error.what());
        }
        ListTree(remote, shown + "/", guard);
    }
}

void TClient::Stat(const std::string& ARemote)
{
    if (FSftp) {
        StatSftp(ARemote);
        return;
    }
    if (MachineListing()) {
        TIdFTPListItem entry(nullptr);
        FFtp.MachineListEntry(ARemote, &entry);
        std::printf("%s\n", EntryJson(entry, ARemote).c_str());
        return;
    }
    // Without MLST: the kind by entering it, the size and time by SIZE and MDTM.
    nlohmann::json facts;
    facts["name"] = ARemote;
    const bool directory = IsRemoteDirectory(ARemote);
    facts["type"] = directory ? "dir" : "file";
    if (!directory) {
        const int64_t size = FFtp.Size(ARemote);
        facts["size"] = size;
        try {
            CheckCommandText(ARemote);
            if (FFtp.SendCommand("MDTM " + ARemote, TIdReplyCodes{213}) == 213)
                facts["modified"] = MachineTime(Trim(FFtp.LastReply()->DisplayText()));
        } catch (const EIdProtocolReplyError&) {
            // no time from this server
        }
    }
    std::printf("%s\n", facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

TFileServerFactory TClient::ServerFactory(int64_t ARate)
{
    if (FSftp) {
        const TSftpServerSettings settings = SftpSettings(false);
        return [settings, ARate] { return MakeSftpServer(settings, ARate); };
    }
    const TFtpServerSettings settings = ServerSettings();
    return [settings, ARate] { return std::make_unique<TEnteringFileServer>(settings, ARate); };
}

TFtpServerSettings TClient::ServerSettings()
{
    // The settings of the command's own connection hold on each of the engine's.
    TFtpServerSettings settings;
    settings.Host = FLogin.Host;
    settings.Port = FFtp.Port();
    settings.User = FLogin.User;
    settings.Password = FLogin.Password;
    settings.UseTLS = FLoginTls;
    settings.TLSCAFile = FOptions.CACertFile;
    settings.Passive = !FOptions.Active;
    settings.ConnectTimeout = FOptions.TimeoutSeconds * 1000;
    settings.ReadTimeout = FOptions.TimeoutSeconds * 1000;
    settings.DataIdleTimeout = FOptions.TimeoutSeconds * 1000;
    settings.Socks = CliSocks(FOptions, FLogin.Host);
    const TCliOptions& options = FOptions;
    settings.OnPrepare = [this, &options](TIdFTP& AFTP) {
        AFTP.SetPendingReplyTimeout(std::min(AFTP.PendingReplyTimeout(), options.TimeoutSeconds * 1000));
        // The warning of --tls=try was given on the command's own connection.
        AFTP.SetOnTLSRefused([](TObject*, TIdFTPTLSRefusal, const TIdRFCReply&, bool&) {});
        std::lock_guard<std::mutex> guard(FEngineLock);
        if (options.Verbose) {
            FEngineLogs.push_back(std::make_unique<TProtocolLog>());
            AFTP.SetIntercept(FEngineLogs.back().get());
        }
    };
    return settings;
}

void TClient::RunTree(TTransferDirection ADirection, const std::string& ARemote, const std::string& ALocal)
{
    RunEngine(BaseName(ARemote), ADirection, [&](TTransferEngine& AEngine) {
        if (ADirection == tdDownload)
            AEngine.AddDownload(ARemote, ALocal, true);
        else if (ADirection == tdUpload)
            AEngine.AddUpload(ALocal, ARemote, true);
        else
            AEngine.AddRemoteDelete(ARemote, true);
    });
}

TTransferTotals TClient::RunEngine(const std::string& AName, TTransferDirection ADirection,
                                   const std::function<void(TTransferEngine&)>& AAdd)
{
    // --limit-rate holds for the whole command: each connection takes its share.
    const int64_t rate = FOptions.LimitRate > 0 ? std::max<int64_t>(1, FOptions.LimitRate / FOptions.Parallel) : 0;
    // FTP: the command's own connection, logged in already, is the engine's first: its
    // work starts without another login (the others log in beside it). Once lost, the
    // engine opens one of its own instead; the command logs in again if it goes on.
    TIdFTP* lend = !FSftp && FFtp.IsConnected() ? &FFtp : nullptr;
    std::mutex lendLock;
    TFileServerFactory factory;
    if (FSftp) {
        // SFTP: the command's own session, logged in already, is the engine's first: its
        // work starts without another login, and the server has no more sessions of ours
        // than the engine's. The command logs in again if it goes on.
        auto* own = dynamic_cast<TSftpFileServer*>(FServer.get());
        auto lent = std::make_shared<std::unique_ptr<TSftpClient>>(own != nullptr ? own->TakeSession() : nullptr);
        CloseCommandConnection();
        factory = [make = ServerFactory(rate), lent, &lendLock]() -> std::unique_ptr<TFileServer> {
            std::unique_ptr<TFileServer> server = make();
            std::lock_guard<std::mutex> lock(lendLock);
            if (auto* sftp = dynamic_cast<TSftpFileServer*>(server.get()); sftp != nullptr && *lent != nullptr)
                sftp->AdoptSession(std::move(*lent));
            return server;
        };
    } else {
        const TFtpServerSettings settings = ServerSettings();
        auto home = std::make_shared<TSharedHome>();
        if (FHomeKnown) {
            home->Home = FHome;
            home->Known = true;
        }
        factory = [settings, rate, home, &lend, &lendLock]() -> std::unique_ptr<TFileServer> {
            std::lock_guard<std::mutex> lock(lendLock);
            if (lend != nullptr)
                return std::make_unique<TEnteringFileServer>(std::exchange(lend, nullptr), rate, home);
            return std::make_unique<TEnteringFileServer>(settings, rate, home);
        };
    }
    TTransferEngine engine(factory);
    engine.SetConnections(FOptions.Parallel);
    engine.SetMaxTries(FOptions.Retries + 1);
    // --resume continues what is there; an empty file there is made anew (the engine
    // would take it for a part to resume in place, and refuse to create it again).
    engine.SetExistingAction(eaAsk);
    const bool resume = FOptions.Resume;
    engine.SetOnAskExisting([resume](TObject*, const TTransferItem&, const TExistingFile& AExisting,
                                     TExistingAnswer& VAnswer) {
        VAnswer.Action = resume && AExisting.DestinationSize != 0 ? eaResume : eaOverwrite;
    });
    engine.SetOnTotals([this](TObject*, const TTransferTotals& ATotals) {
        std::lock_guard<std::mutex> guard(FEngineLock);
        FProgress.Update(ATotals.BytesDone);
    });
    FProgress.Begin(AName, -1, 0);
    AAdd(engine);
    engine.Start();
    while (!engine.WaitFinished(1000)) {
    }
    engine.Stop();
    // The lent connection's step after the engine's work is the engine's business: the
    // command logs in afresh if it goes on.
    if (lend == nullptr && FFtp.IsConnected())
        FFtp.CloseConnection();
    {
        std::lock_guard<std::mutex> guard(FEngineLock);
        FProgress.End();
    }
    // Each failure on a line of its own; a link back up the tree is only skipped.
    TExitCode code = ecSuccess;
    std::string first;
    for (const TTransferItem& item : engine.Items()) {
        const std::string& path = ADirection == tdUpload ? item.LocalPath : item.RemotePath;
        if (item.State == tsSkipped && item.Problem == tpLoop) {
            std::fprintf(stderr, text::SkippedLoop, PrintableText(path).c_str());
            continue;
        }
        if (item.State != tsFailed)
            continue;
        const std::string local = PrintableText(item.LocalPath);
        // A local failure's reason starts with the local path (or its part file's).
        const bool localFault = item.Problem == tpLocal ||
                                (item.Problem == tpNone && !item.LocalPath.empty() && item.Reason.rfind(local, 0) == 0);
        // No connection at all is a connection failure; a file given up after its tries
        // is that file's failure.
        const TExitCode itemCode = item.Reason.rfind(Format(RSTransferNoConnection, {std::string()}), 0) == 0
                                       ? ecConnection
                                   : localFault ? ecLocalFile
                                                : ecRemoteFile;
        if (code == ecSuccess || itemCode == ecLocalFile)
            code = itemCode;
        const std::string shownPath = PrintableText(path);
        const std::string line = item.Reason.find(shownPath) != std::string::npos || localFault
                                     ? item.Reason
                                     : shownPath + ": " + item.Reason;
        if (first.empty())
            first = line;
        else
            std::fprintf(stderr, text::Failure, line.c_str());
    }
    const TTransferTotals totals = engine.Totals();
    if (code != ecSuccess && !FCollectFailures)
        Fail(code, first);
    if (code != ecSuccess) {
        std::fprintf(stderr, text::Failure, first.c_str());
        FFailureCode = code;
    }
    return totals;
}

void TClient::Get(const TFtpAddress& AAddress, const std::string& ALocal)
{
    const std::string& remote = AAddress.Path;
    if (ALocal == "-") {
        GetToStandardOutput(remote);
        return;
    }
    const std::string name = BaseName(remote);
    if (FOptions.Recursive && IsRemoteDirectory(remote)) {
        // As put -r: LOCAL is the tree itself (made when missing), so that the same
        // command run again (--resume after a break) means the same target; "LOCAL/",
        // "." or ".." put it into that directory under the remote name.
        std::string target = ALocal;
        const bool into = ALocal == "." || ALocal == ".." || ALocal.back() == '/' ||
                          (ALocal.size() >= 2 && (ALocal.compare(ALocal.size() - 2, 2, "/.") == 0)) ||
                          (ALocal.size() >= 3 && (ALocal.compare(ALocal.size() - 3, 3, "/..") == 0));
        if (into) {
            if (!IsPlainName(name))
                Fail(ecRemoteFile, Format(text::UnsafeName, {name}));
            target = JoinPath(ALocal, name);
        }
        RunTree(tdDownload, remote, target);
        return;
    }
    std::string target = ALocal;
    if (IsDirectory(ALocal)) {
        if (!IsPlainName(name))
            Fail(ecRemoteFile, Format(text::UnsafeName, {name}));
        target = JoinPath(ALocal, name);
    }
    try {
        GetFile(remote, target);
    } catch (const std::exception& error) {
        // A refused download of a directory: say what to do, not only that it failed.
        if (IsRemoteRefusal(error) && !FOptions.Recursive && IsRemoteDirectory(remote))
            Fail(ecRemoteFile, Format(text::RemoteIsDirectory, {remote}));
        throw;
    }
}

void TClient::GetToStandardOutput(const std::string& ARemote)
{
    TStandardOutput out;
    RemoteDownload(ARemote, &out, 0);
}

void TClient::GetFile(const std::string& ARemote, const std::string& ALocal, bool AInTree)
{
    FCurrentPath = ARemote;
    const int64_t size = RemoteSize(ARemote);
    const TLocalEntry target = LocalEntry(ALocal, false);
    if (Exists(ALocal) && !IsRegularFile(ALocal) && !(AInTree && target.Link)) {
        // A device or a pipe (/dev/null, a FIFO) the user named takes the bytes as they
        // come: it cannot be renamed over, nor resumed. In a tree a link is replaced.
        GetIntoSpecialFile(ARemote, ALocal, size);
        return;
    }
    // Downloads go to "<name>.part" and take the name only when they are whole, so a
    // failed get never leaves a file that looks complete, and an older file of the name
    // stays as it was.
    const std::string part = ALocal + ".part";
    int64_t offset = 0;
    bool resume = false;
    if (FOptions.Resume) {
        // Only a regular file is resumed (lstat: a link is not one), so that appending
        // never writes through a link planted under either name.
        const TLocalEntry partEntry = LocalEntry(part, false);
        const TLocalEntry localEntry = LocalEntry(ALocal, false);
        if (partEntry.Exists && !partEntry.Regular)
            Fail(ecLocalFile, Format(text::NotRegularResume, {part}));
        if (!partEntry.Exists && localEntry.Exists && !localEntry.Regular)
            Fail(ecLocalFile, Format(text::NotRegularResume, {ALocal}));
        if (!partEntry.Exists && localEntry.Exists && ::rename(ALocal.c_str(), part.c_str()) != 0)
            FailLocal(ALocal);
        const TLocalEntry have = LocalEntry(part, false);
        offset = have.Exists ? have.Size : 0;
        // Complete only when a part is there: an empty remote file with no local copy
        // is downloaded (made) like any other.
        if (have.Exists && size >= 0 && offset == size) {
            if (::rename(part.c_str(), ALocal.c_str()) != 0)
                FailLocal(ALocal);
            std::fprintf(stderr, text::AlreadyComplete, PrintableText(ALocal).c_str());
            return;
        }
        if (size >= 0 && offset > size)
            Fail(ecLocalFile, Format(text::LocalLarger, {part, IntToStr(offset), IntToStr(size)}));
        if (offset > 0) {
            // SFTP reads from any offset.
            if (!FSftp && !FFtp.ProbeRestart())
                Fail(ecRemoteFile, text::NoResume);
            resume = true;
        }
    }
    // A part left by an earlier download that is not resumed (or whatever else has the
    // name, a link included) is removed: the part is made anew, exclusively.
    if (!resume && LocalEntry(part, false).Exists && !LocalEntry(part, false).Directory && ::unlink(part.c_str()) != 0)
        FailLocal(part);
    std::unique_ptr<TPartFile> file;
    try {
        file = std::make_unique<TPartFile>(part, resume);
    } catch (const EStreamError& error) {
        Fail(ecLocalFile, error.what());
    }
    try {
        FProgress.Begin(BaseName(ARemote), size, offset);
        RemoteDownload(ARemote, file.get(), resume ? offset : 0);
        FProgress.End(file->Size() - offset);
        file->Finish();
    } catch (const std::exception& error) {
        FProgress.End();
        const bool created = file->Created();
        file->Close();
        const int64_t got = LocalSize(part);
        if (created && got <= 0 && !resume)
            ::unlink(part.c_str());
        else if (created || resume)
            throw TCliError(ExitCodeOf(error), Format(text::PartialKept, {TransferFailure(error), part}));
        if (dynamic_cast<const EIdConnClosedGracefully*>(&error) != nullptr)
            throw TCliError(ecConnection, TransferFailure(error));
        throw;
    }
    file->Close();
    const int64_t got = LocalSize(part);
    if (size >= 0 && got != size)
        Fail(ecFailure, Format(text::SizeMismatch, {ALocal, IntToStr(got), IntToStr(size), part}));
    if (::rename(part.c_str(), ALocal.c_str()) != 0)
        FailLocal(ALocal);
}

void TClient::GetIntoSpecialFile(const std::string& ARemote, const std::string& ALocal, int64_t ASize)
{
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(ALocal, fmOpenWrite | fmShareDenyNone);
    } catch (const EStreamError& error) {
        Fail(ecLocalFile, error.what());
    }
    FProgress.Begin(BaseName(ARemote), ASize, 0);
    try {
        RemoteDownload(ARemote, file.get(), 0);
    } catch (...) {
        FProgress.End();
        throw;
    }
    FProgress.End(ASize);
}

void TClient::Put(const std::string& ALocal, const TFtpAddress& AAddress)
{
    std::string remote = AAddress.Path;
    if ((remote.empty() || remote.back() == '/') && ALocal == "-")
        Fail(ecUsage, text::StandardInputNeedsName);
    if (remote.empty() || remote.back() == '/')
        remote += BaseName(ALocal);
    else if (!IsDirectory(ALocal) && ALocal != "-" && IsRemoteDirectory(remote))
        // As cp: a file put to a directory that exists goes into it.
        remote = JoinPath(remote, BaseName(ALocal));
    if (IsDirectory(ALocal))
        RunTree(tdUpload, remote, ALocal);
    else
        PutFile(ALocal, remote);
}

void TClient::PutFile(const std::string& ALocal, const std::string& ARemote)
{
    FCurrentPath = ARemote;
    std::unique_ptr<TFileStream> file;
    const TLocalEntry source = LocalEntry(ALocal, true);
    if (ALocal == "-" || (source.Exists && !source.Regular && !source.Directory)) {
        // Standard input or a pipe has no size to send by: it is read whole into a
        // temporary file first, whose size the upload and its check then go by.
        file = SpoolToTemporaryFile(ALocal);
    } else {
        try {
            file = std::make_unique<TFileStream>(ALocal, fmOpenRead | fmShareDenyNone);
        } catch (const EStreamError& error) {
            Fail(ecLocalFile, error.what());
        }
    }
    const int64_t size = file->Size();
    // --temp: the bytes go to "<name>.part" and take the name only when they are whole,
    // so that an interrupted upload never leaves a short file under the final name.
    const std::string target = FOptions.Temp ? ARemote + ".part" : ARemote;
    int64_t offset = 0;
    bool complete = false;
    if (FOptions.Resume) {
        const int64_t stored = RemoteSize(target);
        offset = std::max<int64_t>(0, stored);
        if (offset > size)
            Fail(ecRemoteFile, Format(text::RemoteLarger, {target, IntToStr(offset), IntToStr(size)}));
        // Complete only when the server has the file: an empty local file is uploaded.
        complete = stored >= 0 && offset == size;
    }
    if (!complete) {
        FProgress.Begin(BaseName(ALocal), size, offset);
        try {
            if (offset > 0)
                file->SetPosition(offset);
            RemoteUpload(file.get(), target, offset);
        } catch (const EIdConnClosedGracefully& error) {
            FProgress.End();
            // What arrived stays on the server under the name it was sent to.
            Fail(ecConnection, Format(text::UploadClosed, {TransferFailure(error), target}));
        } catch (...) {
            FProgress.End();
            throw;
        }
        FProgress.End(size - offset);
        const int64_t stored = RemoteSize(target);
        if (stored >= 0 && stored != size)
            Fail(ecFailure, Format(text::UploadSizeMismatch, {target, IntToStr(stored), IntToStr(size)}));
    }
    if (FOptions.Temp) {
        try {
            RemoteRename(target, ARemote);
        } catch (const std::exception& error) {
            if (!IsRemoteRefusal(error))
                throw;
            Fail(ecRemoteFile, Format(text::TempNotRenamed, {target, ARemote, Trim(error.what())}));
        }
    }
    if (complete)
        std::fprintf(stderr, text::AlreadyComplete, PrintableText(ARemote).c_str());
}

void TClient::Remove(const TFtpAddress& AAddress)
{
    if (FOptions.Recursive && IsRemoteDirectory(AAddress.Path)) {
        RunTree(tdRemoteDelete, AAddress.Path, std::string());
        return;
    }
    try {
        RemoteDelete(AAddress.Path);
    } catch (const std::exception& error) {
        if (IsRemoteRefusal(error) && !FOptions.Recursive && IsRemoteDirectory(AAddress.Path))
            Fail(ecRemoteFile, Format(text::RemoteIsDirectory, {AAddress.Path}));
        throw;
    }
}

void TClient::MakeDirectory(const TFtpAddress& AAddress)
{
    RemoteMakeDirectory(AAddress.Path);
}

void TClient::Move(const TFtpAddress& AAddress, const std::string& ANewPath)
{
    std::string target = ANewPath;
    if (target.find('/') == std::string::npos) {
        const std::string& from = AAddress.Path;
        const size_t slash = from.rfind('/');
        if (slash != std::string::npos)
            target = from.substr(0, slash + 1) + target;
    }
    RemoteRename(AAddress.Path, target);
}

} // namespace plovik::cli
