// plovik-ftp over sftp://: the login (user, password, keys, the host key question) and
// the commands whose output is the listing's own (ls, stat). Everything else runs through
// the same primitives and the same engine as FTP, on TSftpFileServer.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/CliText.h"
#include "cli/Client.h"
#include "sftp/SftpExceptions.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik::cli {

namespace {

[[noreturn]] void Fail(TExitCode ACode, const std::string& AMessage)
{
    throw TCliError(ACode, AMessage);
}

// The engine's SFTP session as plovik-ftp uses it: --limit-rate on its transfers, and the
// address's empty path (the login directory) as ".".
class TCliSftpFileServer : public TSftpFileServer {
public:
    TCliSftpFileServer(TSftpServerSettings ASettings, int64_t ARate)
        : TSftpFileServer(std::move(ASettings)), FRate(ARate)
    {
    }

    void Download(const std::string& APath, TStream* ASink, int64_t AOffset, const TServerProgress& AProgress,
                  int64_t ASize) override
    {
        TSftpFileServer::Download(APath, ASink, AOffset, RateLimited(AProgress, FRate), ASize);
    }
    void Upload(TStream* ASource, const std::string& APath, int64_t AOffset,
                const TServerProgress& AProgress) override
    {
        TSftpFileServer::Upload(ASource, APath, AOffset, RateLimited(AProgress, FRate));
    }
    int64_t UploadStored(TStream* ASource, const std::string& APath, int64_t AOffset, const TServerProgress& AProgress,
                         int64_t ATime, bool& VTimeSet) override
    {
        return TSftpFileServer::UploadStored(ASource, APath, AOffset, RateLimited(AProgress, FRate), ATime, VTimeSet);
    }
    std::vector<TServerEntry> List(const std::string& APath, bool AFindLinks) override
    {
        return TSftpFileServer::List(APath.empty() ? "." : APath, AFindLinks);
    }
    bool Stat(const std::string& APath, TServerEntry& VEntry) override
    {
        return TSftpFileServer::Stat(APath.empty() ? "." : APath, VEntry);
    }

private:
    int64_t FRate;
};

const char* KindName(TServerEntryKind AKind)
{
    switch (AKind) {
    case sekFile: return "file";
    case sekDirectory: return "dir";
    case sekLink: return "link";
    default: return "other";
    }
}

std::string UtcTime(int64_t ATime, const char* AFormat)
{
    const std::time_t time = static_cast<std::time_t>(ATime);
    std::tm parts {};
    ::gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, AFormat, &parts);
    return text;
}

// As ls --json and stat show an FTP entry: name, type, size, modified, permissions (what
// the server does not say is left out); bytes that are not UTF-8 replaced.
std::string EntryJson(const TServerEntry& AEntry, const std::string& AName)
{
    nlohmann::json facts;
    facts["name"] = AName;
    facts["type"] = KindName(AEntry.Kind);
    if (AEntry.Size >= 0)
        facts["size"] = AEntry.Size;
    if (AEntry.ModifiedTime >= 0)
        facts["modified"] = UtcTime(AEntry.ModifiedTime, "%Y-%m-%dT%H:%M:%SZ");
    if (!AEntry.Permissions.empty())
        facts["permissions"] = AEntry.Permissions;
    return facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ls -l: "drwxr-xr-x owner group size 2027-01-02 13:40 name", as the server's long
// listings look; the server's names shown printable.
std::string LongLine(const TServerEntry& AEntry, const std::string& AName)
{
    const char kind = AEntry.Kind == sekDirectory ? 'd' : AEntry.Kind == sekLink ? 'l' : AEntry.Kind == sekFile ? '-' : '?';
    const std::string permissions = AEntry.Permissions.empty() ? std::string("?????????") : AEntry.Permissions;
    const std::string when = AEntry.ModifiedTime >= 0 ? UtcTime(AEntry.ModifiedTime, "%Y-%m-%d %H:%M") : "-";
    char line[512];
    std::snprintf(line, sizeof line, "%c%s %-8s %-8s %12lld %s ", kind, permissions.c_str(),
                  (AEntry.Owner.empty() ? std::string("-") : AEntry.Owner).c_str(),
                  (AEntry.Group.empty() ? std::string("-") : AEntry.Group).c_str(),
                  static_cast<long long>(AEntry.Size), when.c_str());
    return PrintableText(line + AName);
}

std::string LocalUser()
{
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_name != nullptr)
        return user->pw_name;
    const char* name = std::getenv("USER");
    return name != nullptr ? name : "";
}

} // namespace

std::unique_ptr<TFileServer> MakeSftpServer(const TSftpServerSettings& ASettings, int64_t ARate)
{
    return std::make_unique<TCliSftpFileServer>(ASettings, ARate);
}

// The password, in this order: the address; the netrc entry for the host (which may name
// the user too); PLOVIK_PASSWORD for a user named in the address. None: keys and the
// agent are tried, and a password is asked on the terminal only when the server wants one.
// Without a user, the local user's name, as ssh takes it.
void TClient::ResolveSftpLogin(TFtpAddress& VAddress)
{
    KeepSecretsFromDumps();
    const bool userNamed = !VAddress.User.empty();
    if (VAddress.HasPassword) {
        FPasswordGiven = true;
    } else if (const std::optional<TNetrcLogin> netrc = NetrcLogin(VAddress); netrc && !netrc->Default) {
        if (VAddress.User.empty())
            VAddress.User = netrc->Login;
        VAddress.Password = netrc->Password;
        FPasswordGiven = !netrc->Password.empty();
    } else if (FSources.EnvironmentPassword != nullptr && userNamed) {
        VAddress.Password = FSources.EnvironmentPassword;
        FPasswordGiven = true;
    }
    if (VAddress.User.empty())
        VAddress.User = LocalUser();
}

void TClient::ConnectSftp()
{
    // The FTP-only options say so instead of doing nothing.
    if (FOptions.Active)
        Fail(ecUsage, Format(text::OnlyForScheme, {std::string("--active"), std::string("ftp://")}));
    if (FOptions.Tls != tcScheme)
        Fail(ecUsage, Format(text::OnlyForScheme, {std::string("--tls"), std::string("ftp://")}));
    if (!FOptions.CACertFile.empty())
        Fail(ecUsage, Format(text::OnlyForScheme, {std::string("--cacert"), std::string("ftp://")}));
    if (!FOptions.KeyFile.empty() && ::access(FOptions.KeyFile.c_str(), R_OK) != 0)
        Fail(ecLocalFile, Format(text::KeyFileCannotRead, {FOptions.KeyFile}));
    const bool proxied = FOptions.Socks != svNoSocks;
    FConnectHost = proxied ? FOptions.SocksHost : FLogin.Host;
    FConnectPort = IntToStr(proxied ? FOptions.SocksPort : FLogin.Port != 0 ? FLogin.Port : 22);
    FCannotConnect = proxied ? text::CannotConnectProxy : text::CannotConnect;
    LoginSftp();
}

void TClient::LoginSftp()
{
    const auto connect = [this] {
        FServer = MakeSftpServer(SftpSettings(true), 0);
        try {
            FServer->Connect();
        } catch (const EIdSocketError& error) {
            Fail(ecConnection, Format(FCannotConnect, {FConnectHost, FConnectPort, SocketErrorWords(error)}));
        } catch (const EIdConnectTimeout&) {
            Fail(ecConnection, Format(FCannotConnect, {FConnectHost, FConnectPort, std::string(text::TimedOut)}));
        }
    };
    try {
        connect();
    } catch (const ESftpAuthFailed& error) {
        // No password was given and the server takes one: asked on the terminal, then
        // the login once more.
        std::optional<std::string> typed;
        if (!FPasswordGiven && std::string(error.what()).find("password") != std::string::npos)
            typed = PromptPassword(Format(text::SftpPasswordPrompt, {FLogin.User, FLogin.Host}));
        if (!typed) {
            std::string message = Format(text::LoginRefused, {Trim(error.what())});
            if (!FPasswordGiven)
                message += text::NoPasswordHint;
            Fail(ecLogin, message);
        }
        FLogin.Password = *typed;
        FPasswordGiven = true;
        try {
            connect();
        } catch (const ESftpAuthFailed& again) {
            Fail(ecLogin, Format(text::LoginRefused, {Trim(again.what())}));
        }
    }
}

TSftpServerSettings TClient::SftpSettings(bool ACommandConnection)
{
    TSftpServerSettings settings;
    settings.Host = FLogin.Host;
    settings.Port = FLogin.Port != 0 ? FLogin.Port : 22;
    settings.User = FLogin.User;
    settings.Password = FLogin.Password;
    settings.KnownHostsFile = FOptions.KnownHostsFile;
    settings.KeyFile = FOptions.KeyFile;
    settings.ConnectTimeout = FOptions.TimeoutSeconds * 1000;
    settings.ReadTimeout = FOptions.TimeoutSeconds * 1000;
    settings.OnHostKey = [this](TObject*, const TSftpHostKey& AKey, TSftpHostKeyAnswer& VAnswer) {
        AskHostKey(AKey, VAnswer);
    };
    settings.OnPassphrase = [this](TObject*, const std::string& AKeyFile, std::string& VPassphrase, bool& VGiven) {
        AskPassphrase(AKeyFile, VPassphrase, VGiven);
    };
    // Keyboard-interactive without a password: the server's prompts on the terminal (the
    // command's own login only; the engine's take what was typed, as the password).
    if (ACommandConnection && !FPasswordGiven)
        settings.OnPrompt = [this](TObject*, const std::string& AInstruction, const std::string& APrompt, bool AEcho,
                                   std::string& VAnswer, bool& VGiven) {
            if (!AInstruction.empty())
                std::fprintf(stderr, "%s\n", PrintableText(AInstruction).c_str());
            const std::optional<std::string> typed = PromptOnTerminal(PrintableText(APrompt), AEcho);
            VGiven = typed.has_value();
            if (!typed)
                return;
            VAnswer = *typed;
            if (!AEcho && FLogin.Password.empty()) {
                FLogin.Password = *typed;
                FPasswordGiven = true;
            }
        };
    settings.Socks = CliSocks(FOptions, FLogin.Host);
    const TCliOptions& options = FOptions;
    settings.OnPrepare = [this, &options](TSftpClient& AClient) {
        if (options.Verbose)
            AClient.SetOnLog([this](TObject*, const std::string& ALine) {
                std::lock_guard<std::mutex> guard(FEngineLock);
                std::fprintf(stderr, "* %s\n", PrintableText(ALine).c_str());
            });
    };
    return settings;
}

void TClient::AskHostKey(const TSftpHostKey& AKey, TSftpHostKeyAnswer& VAnswer)
{
    // One question for all connections: the engine's take the key the command's login
    // accepted.
    std::lock_guard<std::mutex> guard(FEngineLock);
    if (!FAcceptedHostKey.empty() && AKey.Fingerprint == FAcceptedHostKey) {
        VAnswer = hkaAcceptOnce;
        return;
    }
    const std::string file = !AKey.KnownHostsFile.empty()      ? AKey.KnownHostsFile
                             : !FOptions.KnownHostsFile.empty() ? FOptions.KnownHostsFile
                                                                : std::string("~/.ssh/known_hosts");
    if (FOptions.AcceptNewHostKey) {
        VAnswer = hkaAcceptAlways;
        FAcceptedHostKey = AKey.Fingerprint;
        std::fprintf(stderr, text::HostKeyRecorded, AKey.KeyType.c_str(), PrintableText(AKey.Host).c_str(),
                     AKey.Fingerprint.c_str(), PrintableText(file).c_str());
        return;
    }
    // Without a terminal the key is refused, and the error names its type and fingerprint.
    for (int tries = 0; tries < 3; ++tries) {
        const std::optional<std::string> typed = PromptOnTerminal(
            Format(text::HostKeyQuestion, {PrintableText(AKey.Host), AKey.KeyType, AKey.Fingerprint, PrintableText(file)}),
            true);
        if (!typed)
            return;
        std::string answer = Trim(*typed);
        std::transform(answer.begin(), answer.end(), answer.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (answer == "yes" || answer == "once") {
            VAnswer = answer == "yes" ? hkaAcceptAlways : hkaAcceptOnce;
            FAcceptedHostKey = AKey.Fingerprint;
            return;
        }
        if (answer == "no" || answer.empty())
            return;
    }
}

void TClient::AskPassphrase(const std::string& AKeyFile, std::string& VPassphrase, bool& VGiven)
{
    // Asked once per key file for all connections, kept in memory only.
    std::lock_guard<std::mutex> guard(FEngineLock);
    for (const auto& [file, passphrase] : FPassphrases)
        if (file == AKeyFile) {
            VPassphrase = passphrase;
            VGiven = true;
            return;
        }
    KeepSecretsFromDumps();
    const std::optional<std::string> typed = PromptPassword(Format(text::PassphrasePrompt, {PrintableText(AKeyFile)}));
    VGiven = typed.has_value();
    if (!typed)
        return;
    VPassphrase = *typed;
    FPassphrases.emplace_back(AKeyFile, *typed);
}

void TClient::ListSftp(const std::string& APath)
{
    TServerEntry top;
    if (!FServer->Stat(APath, top))
        Fail(ecRemoteFile, Format(text::NoSuchRemote, {APath, Format(RSSftpNoSuchFile, {RSSftpOpStat, APath})}));
    if (top.Kind != sekDirectory) {
        // A file is listed by its name, as FTP servers list one.
        if (FOptions.Json)
            std::printf("%s\n", EntryJson(top, APath).c_str());
        else
            std::printf("%s\n", FOptions.Long ? LongLine(top, APath).c_str() : PrintableText(APath).c_str());
        std::fflush(stdout);
        return;
    }
    if (FOptions.ListRecursive) {
        ListTree(APath, "", TTreeGuard());
        std::fflush(stdout);
        return;
    }
    std::vector<TServerEntry> entries = FServer->List(APath);
    std::sort(entries.begin(), entries.end(),
              [](const TServerEntry& A, const TServerEntry& B) { return A.Name < B.Name; });
    for (const TServerEntry& entry : entries) {
        if (!IsPlainName(entry.Name))
            Fail(ecRemoteFile, Format(text::UnsafeName, {entry.Name}));
        if (FOptions.Json)
            std::printf("%s\n", EntryJson(entry, entry.Name).c_str());
        else
            std::printf("%s\n", FOptions.Long ? LongLine(entry, entry.Name).c_str() : PrintableText(entry.Name).c_str());
    }
    std::fflush(stdout);
}

void TClient::StatSftp(const std::string& APath)
{
    TServerEntry entry;
    if (!FServer->Stat(APath, entry))
        Fail(ecRemoteFile, Format(text::NoSuchRemote, {APath, Format(RSSftpNoSuchFile, {RSSftpOpStat, APath})}));
    std::printf("%s\n", EntryJson(entry, APath).c_str());
}

} // namespace plovik::cli
