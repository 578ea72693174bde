#include "sftp/SftpClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include "platform/SysUtils.h"
#include "sftp/SftpPackets.h"

namespace plovik {

namespace {

sftp_session AsSftp(void* AHandle) { return static_cast<sftp_session>(AHandle); }

// Peer text as it may stand in a message: control characters shown as "?", cut short.
std::string Printable(const std::string& AText, size_t AMax = 200)
{
    std::string out;
    for (unsigned char c : AText.substr(0, AMax))
        out += c < 32 || c == 127 ? '?' : static_cast<char>(c);
    return AText.size() > AMax ? out + "..." : out;
}

std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

bool IsRegularFile(const std::string& APath)
{
    struct stat st{};
    return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string KeyFingerprint(ssh_key AKey)
{
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(AKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return "?";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string result = text != nullptr ? text : "?";
    ssh_string_free_char(text);
    return result;
}

std::string KeyTypeName(ssh_key AKey)
{
    const char* name = ssh_key_type_to_char(ssh_key_type(AKey));
    return name != nullptr ? name : "unknown";
}

std::string MethodNames(int AMethods)
{
    std::vector<std::string> names;
    if (AMethods & SSH_AUTH_METHOD_PUBLICKEY)
        names.emplace_back("publickey");
    if (AMethods & SSH_AUTH_METHOD_INTERACTIVE)
        names.emplace_back("keyboard-interactive");
    if (AMethods & SSH_AUTH_METHOD_PASSWORD)
        names.emplace_back("password");
    if (AMethods & SSH_AUTH_METHOD_HOSTBASED)
        names.emplace_back("hostbased");
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& ASecret)
{
    volatile char* bytes = ASecret.data();
    for (size_t i = 0; i < ASecret.size(); ++i)
        bytes[i] = 0;
    ASecret.clear();
}

TSftpEntryKind KindOf(uint8_t AType)
{
    switch (AType) {
    case SSH_FILEXFER_TYPE_REGULAR: return skFile;
    case SSH_FILEXFER_TYPE_DIRECTORY: return skDirectory;
    case SSH_FILEXFER_TYPE_SYMLINK: return skLink;
    case SSH_FILEXFER_TYPE_SPECIAL: return skSpecial;
    default: return skUnknown;
    }
}

TSftpEntry EntryOf(sftp_attributes AAttributes)
{
    TSftpEntry entry;
    if (AAttributes->name != nullptr)
        entry.Name = AAttributes->name;
    entry.Kind = KindOf(AAttributes->type);
    if (AAttributes->flags & SSH_FILEXFER_ATTR_SIZE)
        entry.Size = static_cast<int64_t>(AAttributes->size);
    if (AAttributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        entry.Permissions = static_cast<int32_t>(AAttributes->permissions & 07777);
    if (AAttributes->flags & SSH_FILEXFER_ATTR_ACMODTIME) {
        entry.ModifiedTime = AAttributes->mtime;
        entry.AccessTime = AAttributes->atime;
    }
    if (AAttributes->flags & SSH_FILEXFER_ATTR_UIDGID) {
        entry.Uid = AAttributes->uid;
        entry.Gid = AAttributes->gid;
    }
    if (AAttributes->owner != nullptr)
        entry.Owner = AAttributes->owner;
    if (AAttributes->group != nullptr)
        entry.Group = AAttributes->group;
    return entry;
}

struct TAttributesFree {
    void operator()(sftp_attributes AValue) const { sftp_attributes_free(AValue); }
};
using TAttributes = std::unique_ptr<sftp_attributes_struct, TAttributesFree>;

} // namespace

std::string PermissionText(int32_t APermissions)
{
    if (APermissions < 0)
        return {};
    std::string text = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if ((APermissions & (0400 >> i)) == 0)
            text[i] = '-';
    if (APermissions & 04000)
        text[2] = text[2] == 'x' ? 's' : 'S';
    if (APermissions & 02000)
        text[5] = text[5] == 'x' ? 's' : 'S';
    if (APermissions & 01000)
        text[8] = text[8] == 'x' ? 't' : 'T';
    return text;
}

std::string TSftpClient::Fingerprint(const std::string& AKeyBase64)
{
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(AKeyBase64.c_str(), SSH_KEYTYPE_UNKNOWN, &key) != SSH_OK) {
        // The type is not named by the text alone: try the types a host key can have.
        for (auto type : {SSH_KEYTYPE_ED25519, SSH_KEYTYPE_ECDSA_P256, SSH_KEYTYPE_ECDSA_P384,
                          SSH_KEYTYPE_ECDSA_P521, SSH_KEYTYPE_RSA})
            if (ssh_pki_import_pubkey_base64(AKeyBase64.c_str(), type, &key) == SSH_OK)
                break;
    }
    if (key == nullptr)
        return {};
    std::string result = KeyFingerprint(key);
    ssh_key_free(key);
    return result;
}

// The libssh session and the descriptor it runs on (a duplicate of the socket layer's:
// libssh closes its own when the session is freed).
struct TSftpClient::TLibssh {
    ssh_session Session = nullptr;
    ~TLibssh()
    {
        if (Session != nullptr)
            ssh_free(Session);
    }
};

// Bounds each wait: armed around a libssh call, it interrupts the socket when the call
// has not returned within its limit, so the call fails and the session is taken as lost.
// libssh's own time-out is left longer, as a second bound.
class TSftpClient::TWatch {
public:
    explicit TWatch(std::function<void()> AExpire) : FExpire(std::move(AExpire)), FThread([this] { Run(); }) {}
    ~TWatch()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    void Arm(int32_t AMilliseconds)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FArmed = AMilliseconds > 0;
            FLimit = AMilliseconds;
            FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
        }
        FWake.notify_all();
    }
    void Disarm()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FArmed = false;
    }
    bool Expired() const { return FExpired.load(); }
    int32_t Limit() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FLimit;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        while (!FStopping) {
            if (!FArmed) {
                FWake.wait(lock);
                continue;
            }
            if (FWake.wait_until(lock, FDeadline) == std::cv_status::timeout && FArmed &&
                std::chrono::steady_clock::now() >= FDeadline) {
                FArmed = false;
                FExpired = true;
                lock.unlock();
                FExpire();
                lock.lock();
            }
        }
    }

    std::function<void()> FExpire;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FArmed = false;
    bool FStopping = false;
    int32_t FLimit = 0;
    std::chrono::steady_clock::time_point FDeadline;
    std::atomic<bool> FExpired{false};
    std::thread FThread;
};

namespace {

// Arms a watch for one wait and disarms it whatever happens.
class TWaitScope {
public:
    template <class TWatchType>
    TWaitScope(TWatchType& AWatch, int32_t AMilliseconds) : FDisarm([&AWatch] { AWatch.Disarm(); })
    {
        AWatch.Arm(AMilliseconds);
    }
    ~TWaitScope() { FDisarm(); }

private:
    std::function<void()> FDisarm;
};

std::once_flag LibsshStarted;

} // namespace

TSftpClient::TSftpClient(TComponent* AOwner) : TComponent(AOwner), FSocksInfo(std::make_unique<TIdSocksInfo>()) {}

TSftpClient::~TSftpClient()
{
    try {
        Disconnect();
    } catch (...) {
        // A destructor does not raise; the connection is gone either way.
    }
}

void TSftpClient::Log(const std::string& ALine)
{
    if (FOnLog)
        FOnLog(this, ALine);
}

void TSftpClient::CheckArgument(const std::string& AText)
{
    if (AText.find('\0') != std::string::npos)
        throw ESftpInvalidArgument();
}

void TSftpClient::CheckConnected() const
{
    if (!Connected())
        throw ESftpNotConnected();
}

void TSftpClient::Abort()
{
    FAborted = true;
    std::lock_guard<std::mutex> lock(FHandlerLock);
    if (FIOHandler != nullptr)
        FIOHandler->Interrupt();
}

void TSftpClient::Connect()
{
    Release();
    CheckArgument(FHost);
    CheckArgument(FUsername);
    CheckArgument(FPassword);
    CheckArgument(FKnownHostsFile);
    CheckArgument(FKeyFile);
    std::call_once(LibsshStarted, [] { ssh_init(); });
    FAborted = false;
    FLost = false;
    FAuthMethod.clear();
    FServerBanner.clear();
    FWatch = std::make_unique<TWatch>([this] {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        if (FIOHandler != nullptr)
            FIOHandler->Interrupt();
    });
    try {
        ConnectSocket();
        Handshake();
        CheckHostKey();
        Authenticate();
        StartSftp();
    } catch (...) {
        Release();
        throw;
    }
}

void TSftpClient::ConnectSocket()
{
    auto handler = std::make_unique<TIdIOHandlerSocket>();
    handler->SetSocksInfo(FSocksInfo.get());
    handler->SetReadTimeout(FReadTimeout);
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        FIOHandler = std::move(handler);
    }
    if (FAborted)
        throw ESftpAborted();
    Log(Format("Connecting to %s port %d", {FHost, FPort}));
    FIOHandler->ConnectTo(FHost, FPort, "", 0, 0, 0, FConnectTimeout);
}

void TSftpClient::Handshake()
{
    const int socket = static_cast<int>(FIOHandler->SocketBinding()->Descriptor());
    const std::string where = Format("%s:%d", {FHost, FPort});
    // What the peer sends first, looked at without taking it: an SSH server starts with
    // "SSH-"; anything else (an FTP greeting, a web server's error) is named in the error.
    std::string first;
    {
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, FReadTimeout > 0 ? FReadTimeout : -1);
        if (FAborted)
            throw ESftpAborted();
        if (ready == 0)
            throw ESftpTimeout(Format(RSSftpTimeout, {FReadTimeout}));
        char bytes[256];
        const ssize_t count = ready > 0 ? ::recv(socket, bytes, sizeof bytes, MSG_PEEK) : -1;
        if (count <= 0)
            throw ESftpConnectionLost(Format(RSSftpClosedInHandshake, {std::string(RSConnectionClosedGracefully)}));
        first.assign(bytes, static_cast<size_t>(count));
    }
    // SSH lets a server send other lines before its version line, but no server in use
    // does, and libssh would wait for one until the time-out: a first line that is not
    // SSH's is taken for another protocol at once.
    const size_t lineEnd = first.find('\n');
    if (first.compare(0, 4, "SSH-", 0, std::min<size_t>(4, first.size())) != 0 && lineEnd != std::string::npos) {
        const std::string line = first.substr(0, first.find_first_of("\r\n"));
        throw ESftpNotSsh(line.empty() ? Format(RSSftpNotSshSilent, {where}) : Format(RSSftpNotSsh, {where, Printable(line)}));
    }
    const bool looksLikeSsh = first.compare(0, 4, "SSH-", 0, std::min<size_t>(4, first.size())) == 0;

    FSsh = std::make_unique<TLibssh>();
    FSsh->Session = ssh_new();
    if (FSsh->Session == nullptr)
        throw ESftpError("ssh_new");
    ssh_session session = FSsh->Session;
    const int descriptor = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        throw ESftpError(std::strerror(errno));
    const unsigned int port = static_cast<unsigned int>(FPort);
    // The user's ~/.ssh/config is not read: what connects is what the caller set.
    const int noConfig = 0;
    // libssh's own bound (seconds) stays behind the watch's, so that the watch's error is raised.
    const long seconds = FReadTimeout > 0 ? FReadTimeout / 1000 * 2 + 5 : 0;
    ssh_options_set(session, SSH_OPTIONS_FD, &descriptor);
    ssh_options_set(session, SSH_OPTIONS_HOST, FHost.c_str());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    // With the processor's AES instructions, AES-GCM encrypts several times faster than
    // libssh's first choice, ChaCha20-Poly1305 (a 1 GiB transfer on loopback is bound by
    // it); both are as strong. Without them the order stays libssh's.
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("aes")) {
        const char* ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                              "aes256-ctr,aes192-ctr,aes128-ctr";
        ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
        ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    }
#endif
    if (seconds > 0)
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    if (!FUsername.empty())
        ssh_options_set(session, SSH_OPTIONS_USER, FUsername.c_str());
    const std::string knownHosts = FKnownHostsFile.empty() ? HomeDirectory() + "/.ssh/known_hosts" : FKnownHostsFile;
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
    // A file given is the only record consulted.
    if (!FKnownHostsFile.empty())
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (!FAgentSocket.empty())
        ssh_options_set(session, SSH_OPTIONS_IDENTITY_AGENT, FAgentSocket.c_str());

    int result;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        result = ssh_connect(session);
    }
    if (result != SSH_OK) {
        if (FAborted)
            throw ESftpAborted();
        if (FWatch->Expired())
            throw ESftpTimeout(Format(RSSftpTimeout, {FReadTimeout}));
        if (!looksLikeSsh) {
            const std::string line = first.substr(0, first.find_first_of("\r\n"));
            throw ESftpNotSsh(line.empty() ? Format(RSSftpNotSshSilent, {where})
                                           : Format(RSSftpNotSsh, {where, Printable(line)}));
        }
        throw ESftpConnectionLost(Format(RSSftpClosedInHandshake, {std::string(ssh_get_error(session))}));
    }
    if (const char* banner = ssh_get_serverbanner(session); banner != nullptr)
        FServerBanner = banner;
    Log("Connected: " + Printable(FServerBanner));
}

void TSftpClient::CheckHostKey()
{
    ssh_session session = FSsh->Session;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        throw ESftpHostKeyError(Format(RSSftpHostKeyUnreadable, {std::string(ssh_get_error(session))}));
    TSftpHostKey offered;
    offered.Host = FPort == 22 ? FHost : Format("[%s]:%d", {FHost, FPort});
    offered.KeyType = KeyTypeName(key);
    offered.Fingerprint = KeyFingerprint(key);
    ssh_key_free(key);
    offered.KnownHostsFile = FKnownHostsFile.empty() ? HomeDirectory() + "/.ssh/known_hosts" : FKnownHostsFile;

    const ssh_known_hosts_e state = ssh_session_is_known_server(session);
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        Log("Host key " + offered.KeyType + " " + offered.Fingerprint + " is known");
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        // The key on record: the first line of the file that names this host (plain,
        // "[host]:port" or hashed).
        std::ifstream file(offered.KnownHostsFile);
        for (std::string line; std::getline(file, line) && offered.KnownFingerprint.empty();) {
            ssh_knownhosts_entry* entry = nullptr;
            if (ssh_known_hosts_parse_line(offered.Host.c_str(), line.c_str(), &entry) == SSH_OK && entry != nullptr &&
                entry->publickey != nullptr) {
                offered.KnownKeyType = KeyTypeName(entry->publickey);
                offered.KnownFingerprint = KeyFingerprint(entry->publickey);
            }
            ssh_knownhosts_entry_free(entry);
        }
        offered.State = hksChanged;
        ESftpHostKeyChanged changed(Format(RSSftpHostKeyChanged,
                                           {offered.Host, offered.KnownKeyType, offered.KnownFingerprint,
                                            offered.KeyType, offered.Fingerprint, offered.KnownHostsFile}));
        changed.Host = offered.Host;
        changed.KnownKeyType = offered.KnownKeyType;
        changed.KnownFingerprint = offered.KnownFingerprint;
        changed.KeyType = offered.KeyType;
        changed.Fingerprint = offered.Fingerprint;
        changed.KnownHostsFile = offered.KnownHostsFile;
        throw changed;
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        throw ESftpHostKeyError(
            Format(RSSftpHostKeyFile, {offered.KnownHostsFile, std::string(ssh_get_error(session))}));
    }
    TSftpHostKeyAnswer answer = hkaRefuse;
    if (FOnHostKey)
        FOnHostKey(this, offered, answer);
    if (FAborted)
        throw ESftpAborted();
    if (answer == hkaRefuse)
        throw ESftpHostKeyUnknown(Format(RSSftpHostKeyUnknown, {offered.Host, offered.KeyType, offered.Fingerprint}));
    if (answer == hkaAcceptAlways) {
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            throw ESftpHostKeyError(
                Format(RSSftpHostKeyFile, {offered.KnownHostsFile, std::string(ssh_get_error(session))}));
        Log("Host key " + offered.KeyType + " " + offered.Fingerprint + " recorded in " + offered.KnownHostsFile);
    } else {
        Log("Host key " + offered.KeyType + " " + offered.Fingerprint + " accepted for this session");
    }
}

void TSftpClient::Authenticate()
{
    ssh_session session = FSsh->Session;
    int result;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        result = ssh_userauth_none(session, nullptr);
    }
    if (result == SSH_AUTH_SUCCESS) {
        FAuthMethod = "none";
        return;
    }
    if (result == SSH_AUTH_ERROR)
        FailSession(ssh_get_error(session));
    const int methods = ssh_userauth_list(session, nullptr);
    // Keys first (the agent's, then the files'), which ask the user nothing unless a
    // file's passphrase is needed; then the methods that ask for a password.
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        if (FUseAgent && AuthenticateAgent()) {
            FAuthMethod = "publickey (agent)";
            return;
        }
        std::vector<std::string> files;
        if (!FKeyFile.empty())
            files.push_back(FKeyFile);
        else
            for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
                if (IsRegularFile(HomeDirectory() + "/.ssh/" + name))
                    files.push_back(HomeDirectory() + "/.ssh/" + name);
        for (const std::string& file : files)
            if (AuthenticateKeyFile(file)) {
                FAuthMethod = "publickey";
                return;
            }
    }
    if ((methods & SSH_AUTH_METHOD_INTERACTIVE) && AuthenticateKeyboard()) {
        FAuthMethod = "keyboard-interactive";
        return;
    }
    if ((methods & SSH_AUTH_METHOD_PASSWORD) && AuthenticatePassword()) {
        FAuthMethod = "password";
        return;
    }
    throw ESftpAuthFailed(Format(RSSftpAuthFailed, {Printable(FUsername), MethodNames(methods)}));
}

bool TSftpClient::AuthenticateAgent()
{
    const char* environment = std::getenv("SSH_AUTH_SOCK");
    if (FAgentSocket.empty() && (environment == nullptr || *environment == '\0'))
        return false;
    int result;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        result = ssh_userauth_agent(FSsh->Session, nullptr);
    }
    if (result == SSH_AUTH_ERROR && !ssh_is_connected(FSsh->Session))
        FailSession(ssh_get_error(FSsh->Session));
    Log(result == SSH_AUTH_SUCCESS ? "Logged in with a key of the SSH agent" : "No key of the SSH agent was accepted");
    return result == SSH_AUTH_SUCCESS;
}

namespace {

struct TPassphraseAsk {
    TSftpClient* Client;
    const TSftpPassphraseEvent* Event;
    std::string File;
    bool Asked = false;
};

// libssh's question for the passphrase of an encrypted key file.
int AskPassphrase(const char* /*APrompt*/, char* VBuffer, size_t ALength, int /*AEcho*/, int /*AVerify*/,
                  void* AData)
{
    auto* ask = static_cast<TPassphraseAsk*>(AData);
    if (!*ask->Event || ALength == 0)
        return -1;
    std::string passphrase;
    bool given = false;
    (*ask->Event)(ask->Client, ask->File, passphrase, given);
    ask->Asked = true;
    if (!given || passphrase.size() >= ALength) {
        Wipe(passphrase);
        return -1;
    }
    std::memcpy(VBuffer, passphrase.c_str(), passphrase.size() + 1);
    Wipe(passphrase);
    return 0;
}

} // namespace

bool TSftpClient::AuthenticateKeyFile(const std::string& AFile)
{
    ssh_session session = FSsh->Session;
    // A key without a passphrase goes out signed at once (the server's answer is the
    // same, one round trip sooner).
    ssh_key privateKey = nullptr;
    {
        const TSftpPassphraseEvent none;
        TPassphraseAsk ask{this, &none, AFile};
        if (ssh_pki_import_privkey_file(AFile.c_str(), nullptr, AskPassphrase, &ask, &privateKey) != SSH_OK)
            privateKey = nullptr;
    }
    // Else, with the public half beside it, the server is asked first whether it takes
    // the key, so a passphrase is asked only for a key that can log in.
    ssh_key publicKey = nullptr;
    if (privateKey == nullptr && IsRegularFile(AFile + ".pub") &&
        ssh_pki_import_pubkey_file((AFile + ".pub").c_str(), &publicKey) == SSH_OK) {
        int offered;
        {
            TWaitScope wait(*FWatch, FReadTimeout);
            offered = ssh_userauth_try_publickey(session, nullptr, publicKey);
        }
        ssh_key_free(publicKey);
        if (offered == SSH_AUTH_ERROR && !ssh_is_connected(session))
            FailSession(ssh_get_error(session));
        if (offered != SSH_AUTH_SUCCESS) {
            Log("The server does not take the key " + AFile);
            return false;
        }
    }
    // A wrong passphrase is asked again, twice at most.
    for (int attempt = 0; attempt < 3 && privateKey == nullptr; ++attempt) {
        TPassphraseAsk ask{this, &FOnPassphrase, AFile};
        if (ssh_pki_import_privkey_file(AFile.c_str(), nullptr, AskPassphrase, &ask, &privateKey) != SSH_OK) {
            privateKey = nullptr;
            if (!ask.Asked)
                break;
        }
    }
    if (privateKey == nullptr) {
        Log(Format(RSSftpKeyFileUnreadable, {AFile}));
        return false;
    }
    int result;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        result = ssh_userauth_publickey(session, nullptr, privateKey);
    }
    ssh_key_free(privateKey);
    if (result == SSH_AUTH_ERROR && !ssh_is_connected(session))
        FailSession(ssh_get_error(session));
    Log(result == SSH_AUTH_SUCCESS ? "Logged in with the key " + AFile : "The key " + AFile + " was not accepted");
    return result == SSH_AUTH_SUCCESS;
}

bool TSftpClient::AuthenticateKeyboard()
{
    ssh_session session = FSsh->Session;
    bool passwordGiven = false;
    int result;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    // A server may ask round after round; a few are enough for any real login.
    for (int round = 0; result == SSH_AUTH_INFO && round < 10; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        const char* instruction = ssh_userauth_kbdint_getinstruction(session);
        bool roundUsesPassword = false;
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char* prompt = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned int>(i), &echo);
            std::string answer;
            bool given = false;
            if (FOnPrompt) {
                FOnPrompt(this, instruction != nullptr ? instruction : "", prompt != nullptr ? prompt : "", echo != 0,
                          answer, given);
            } else if (!echo && !FPassword.empty() && !passwordGiven) {
                // The password answers the prompts of one round only: asked again, it was wrong.
                answer = FPassword;
                given = true;
                roundUsesPassword = true;
            }
            if (!given || answer.find('\0') != std::string::npos) {
                Wipe(answer);
                return false;
            }
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned int>(i), answer.c_str());
            Wipe(answer);
        }
        passwordGiven = passwordGiven || roundUsesPassword;
        TWaitScope wait(*FWatch, FReadTimeout);
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    if (result == SSH_AUTH_ERROR && !ssh_is_connected(session))
        FailSession(ssh_get_error(session));
    Log(result == SSH_AUTH_SUCCESS ? "Logged in by keyboard-interactive" : "Keyboard-interactive login refused");
    return result == SSH_AUTH_SUCCESS;
}

bool TSftpClient::AuthenticatePassword()
{
    if (FPassword.empty())
        return false;
    int result;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        result = ssh_userauth_password(FSsh->Session, nullptr, FPassword.c_str());
    }
    if (result == SSH_AUTH_ERROR && !ssh_is_connected(FSsh->Session))
        FailSession(ssh_get_error(FSsh->Session));
    Log(result == SSH_AUTH_SUCCESS ? "Logged in by password" : "Password refused");
    return result == SSH_AUTH_SUCCESS;
}

void TSftpClient::StartSftp()
{
    ssh_session session = FSsh->Session;
    sftp_session sftp = sftp_new(session);
    if (sftp == nullptr)
        FailSession(ssh_get_error(session));
    int result;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        result = sftp_init(sftp);
    }
    if (result != SSH_OK) {
        const std::string error = ssh_get_error(session);
        sftp_free(sftp);
        if (FAborted)
            throw ESftpAborted();
        if (FWatch->Expired())
            throw ESftpTimeout(Format(RSSftpTimeout, {FReadTimeout}));
        throw ESftpError(Format(RSSftpSubsystem, {error}));
    }
    FSftp = sftp;
    FExtensions.clear();
    FHashAlgorithms.clear();
    const unsigned int count = sftp_extensions_get_count(sftp);
    for (unsigned int i = 0; i < count; ++i) {
        const char* name = sftp_extensions_get_name(sftp, i);
        if (name == nullptr)
            continue;
        FExtensions.emplace_back(name);
        // check-file announces the hash algorithms it computes, comma-separated.
        const char* data = sftp_extensions_get_data(sftp, i);
        if (std::strcmp(name, "check-file") == 0 && data != nullptr) {
            std::string list = data;
            for (size_t start = 0; start <= list.size();) {
                const size_t end = std::min(list.find(',', start), list.size());
                if (end > start)
                    FHashAlgorithms.push_back(list.substr(start, end - start));
                start = end + 1;
            }
        }
    }
    Log("SFTP session started, protocol version " + IntToStr(sftp_server_version(sftp)));
}

void TSftpClient::Release()
{
    FWriteLanes.clear();
    FWriter.reset();
    for (void* lane : FReadLanes) {
        if (FWatch && !FLost) {
            TWaitScope wait(*FWatch, FReadTimeout);
            sftp_free(AsSftp(lane));
        } else {
            sftp_free(AsSftp(lane));
        }
    }
    FReadLanes.clear();
    if (FSftp != nullptr) {
        // Ending the subsystem waits for nothing when the connection is gone.
        if (FWatch && !FLost) {
            TWaitScope wait(*FWatch, FReadTimeout);
            sftp_free(AsSftp(FSftp));
        } else {
            sftp_free(AsSftp(FSftp));
        }
        FSftp = nullptr;
    }
    if (FSsh != nullptr) {
        if (FSsh->Session != nullptr && ssh_is_connected(FSsh->Session) && !FLost && FWatch) {
            TWaitScope wait(*FWatch, FReadTimeout);
            ssh_disconnect(FSsh->Session);
        }
        FSsh.reset();
    }
    FWatch.reset();
    std::unique_ptr<TIdIOHandlerSocket> handler;
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        handler = std::move(FIOHandler);
    }
    if (handler != nullptr)
        handler->Deactivate();
    FLost = false;
}

void TSftpClient::Disconnect()
{
    if (FSftp != nullptr || FSsh != nullptr)
        Log("Disconnecting");
    Release();
}

void TSftpClient::FailSession(const std::string& AWhat)
{
    FLost = true;
    if (FAborted)
        throw ESftpAborted();
    if (FWatch && FWatch->Expired())
        throw ESftpTimeout(Format(RSSftpTimeout, {FWatch->Limit()}));
    throw ESftpConnectionLost(Format(RSSftpConnectionLost, {AWhat}));
}

void TSftpClient::Fail(const char* AOperation, const std::string& APath)
{
    ssh_session session = FSsh->Session;
    const bool broken = FAborted || FWatch->Expired() || ssh_get_error_code(session) == SSH_FATAL ||
                        !ssh_is_connected(session) || ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR);
    if (broken)
        FailSession(ssh_get_error(session));
    const int status = sftp_get_error(AsSftp(FSftp));
    const std::string path = Printable(APath);
    switch (status) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        throw ESftpNoSuchFile(static_cast<uint32_t>(status), Format(RSSftpNoSuchFile, {AOperation, path}));
    case SSH_FX_PERMISSION_DENIED:
        throw ESftpPermissionDenied(static_cast<uint32_t>(status), Format(RSSftpPermissionDenied, {AOperation, path}));
    case SSH_FX_CONNECTION_LOST:
    case SSH_FX_NO_CONNECTION:
        FailSession(ssh_get_error(session));
    default:
        throw ESftpStatusError(static_cast<uint32_t>(status),
                               Format(RSSftpStatus, {AOperation, path, Printable(ssh_get_error(session))}));
    }
}

std::vector<TSftpEntry> TSftpClient::List(const std::string& APath)
{
    CheckConnected();
    CheckArgument(APath);
    Log("List " + Printable(APath));
    sftp_session sftp = AsSftp(FSftp);
    sftp_dir directory;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        directory = sftp_opendir(sftp, APath.empty() ? "." : APath.c_str());
    }
    if (directory == nullptr)
        Fail(RSSftpOpList, APath);
    std::vector<TSftpEntry> entries;
    int64_t held = 0;
    bool tooLarge = false;
    for (;;) {
        sftp_attributes attributes;
        {
            TWaitScope wait(*FWatch, FReadTimeout);
            attributes = sftp_readdir(sftp, directory);
        }
        if (attributes == nullptr)
            break;
        TAttributes owned(attributes);
        TSftpEntry entry = EntryOf(attributes);
        if (entry.Name == "." || entry.Name == "..")
            continue;
        // Each entry costs its texts and a fixed share, so an endless listing of short
        // names is stopped as surely as one of long names.
        held += static_cast<int64_t>(entry.Name.size() + entry.Owner.size() + entry.Group.size()) +
                (attributes->longname != nullptr ? static_cast<int64_t>(std::strlen(attributes->longname)) : 0) + 64;
        if (FMaxListingSize > 0 && held > FMaxListingSize) {
            tooLarge = true;
            break;
        }
        entries.push_back(std::move(entry));
    }
    const bool complete = tooLarge || sftp_dir_eof(directory) != 0;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        sftp_closedir(directory);
    }
    if (tooLarge)
        throw ESftpListingTooLarge(Format(RSSftpListingTooLarge, {Printable(APath), FMaxListingSize}));
    if (!complete)
        Fail(RSSftpOpList, APath);
    return entries;
}

bool TSftpClient::Stat(const std::string& APath, TSftpEntry& VEntry, bool AFollowLinks)
{
    CheckConnected();
    CheckArgument(APath);
    sftp_attributes attributes;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        attributes = AFollowLinks ? sftp_stat(AsSftp(FSftp), APath.c_str()) : sftp_lstat(AsSftp(FSftp), APath.c_str());
    }
    if (attributes == nullptr) {
        try {
            Fail(RSSftpOpStat, APath);
        } catch (const ESftpNoSuchFile&) {
            return false;
        }
    }
    TAttributes owned(attributes);
    VEntry = EntryOf(attributes);
    const size_t slash = APath.find_last_of('/');
    VEntry.Name = slash == std::string::npos ? APath : APath.substr(slash + 1);
    return true;
}

std::string TSftpClient::ReadLink(const std::string& APath)
{
    CheckConnected();
    CheckArgument(APath);
    char* target;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        target = sftp_readlink(AsSftp(FSftp), APath.c_str());
    }
    if (target == nullptr)
        Fail(RSSftpOpReadLink, APath);
    std::string result = target;
    ssh_string_free_char(target);
    return result;
}

std::string TSftpClient::RealPath(const std::string& APath)
{
    CheckConnected();
    CheckArgument(APath);
    char* path;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        path = sftp_canonicalize_path(AsSftp(FSftp), APath.empty() ? "." : APath.c_str());
    }
    if (path == nullptr)
        Fail(RSSftpOpStat, APath);
    std::string result = path;
    ssh_string_free_char(path);
    return result;
}

#define SFTP_SIMPLE(Operation, Call, Text, Path)             \
    do {                                                     \
        int result_;                                         \
        {                                                    \
            TWaitScope wait_(*FWatch, FReadTimeout);         \
            result_ = (Call);                                \
        }                                                    \
        if (result_ < 0)                                     \
            Fail(Operation, Path);                           \
        Log(Text);                                           \
    } while (false)

void TSftpClient::MakeDirectory(const std::string& APath, int32_t AMode)
{
    CheckConnected();
    CheckArgument(APath);
    SFTP_SIMPLE(RSSftpOpMakeDirectory, sftp_mkdir(AsSftp(FSftp), APath.c_str(), static_cast<mode_t>(AMode)),
                "Made directory " + Printable(APath), APath);
}

void TSftpClient::RemoveDirectory(const std::string& APath)
{
    CheckConnected();
    CheckArgument(APath);
    SFTP_SIMPLE(RSSftpOpRemoveDirectory, sftp_rmdir(AsSftp(FSftp), APath.c_str()),
                "Removed directory " + Printable(APath), APath);
}

void TSftpClient::DeleteFile(const std::string& APath)
{
    CheckConnected();
    CheckArgument(APath);
    SFTP_SIMPLE(RSSftpOpDelete, sftp_unlink(AsSftp(FSftp), APath.c_str()), "Deleted " + Printable(APath), APath);
}

void TSftpClient::Rename(const std::string& AFrom, const std::string& ATo)
{
    CheckConnected();
    CheckArgument(AFrom);
    CheckArgument(ATo);
    SFTP_SIMPLE(RSSftpOpRename, sftp_rename(AsSftp(FSftp), AFrom.c_str(), ATo.c_str()),
                "Renamed " + Printable(AFrom) + " to " + Printable(ATo), AFrom);
}

void TSftpClient::Chmod(const std::string& APath, int32_t AMode)
{
    CheckConnected();
    CheckArgument(APath);
    SFTP_SIMPLE(RSSftpOpChmod, sftp_chmod(AsSftp(FSftp), APath.c_str(), static_cast<mode_t>(AMode)),
                Format("Changed the mode of %s to %s", {Printable(APath), PermissionText(AMode)}), APath);
}

void TSftpClient::SetModifiedTime(const std::string& APath, int64_t ATime)
{
    CheckConnected();
    CheckArgument(APath);
    timeval times[2] = {{static_cast<time_t>(ATime), 0}, {static_cast<time_t>(ATime), 0}};
    SFTP_SIMPLE(RSSftpOpSetTimes, sftp_utimes(AsSftp(FSftp), APath.c_str(), times),
                "Set the time of " + Printable(APath), APath);
}

#undef SFTP_SIMPLE

int64_t TSftpClient::Download(const std::string& APath, TStream* ASink, int64_t AOffset, const TSftpProgress& AProgress,
                              int64_t AKnownSize)
{
    CheckConnected();
    CheckArgument(APath);
    Log(AOffset > 0 ? Format("Download %s from byte %d", {Printable(APath), AOffset}) : "Download " + Printable(APath));
    // A small file of known size in one round trip after the open (DownloadSmall). Its
    // answers are read whole, so a request size past the bound of a reply goes below.
    if (AKnownSize >= 0 && AKnownSize - AOffset <= static_cast<int64_t>(FRequestsInFlight) * FRequestSize &&
        AKnownSize - AOffset < kLaneThreshold && FRequestSize > 0 &&
        static_cast<uint32_t>(FRequestSize) <= MaxSftpReplyLength - 64) {
        int64_t moved = 0;
        int64_t done;
        try {
            done = DownloadSmall(APath, ASink, AOffset, AProgress, AKnownSize, moved);
        } catch (...) {
            // Replies may still be owed on the channel: the next transfer opens a fresh one.
            FWriteLanes.clear();
            FWriter.reset();
            throw;
        }
        if (done >= 0) {
            Log(Format("Downloaded %s: %d bytes", {Printable(APath), done}));
            return done;
        }
        // Longer than its size, or a read answered short: the rest from where it stopped.
        const TSftpProgress shifted = [&](int64_t ABytes) {
            if (AProgress)
                AProgress(moved + ABytes);
        };
        return moved + Download(APath, ASink, AOffset + moved, shifted);
    }
    sftp_session sftp = AsSftp(FSftp);
    sftp_file file;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        file = sftp_open(sftp, APath.c_str(), O_RDONLY, 0);
    }
    if (file == nullptr)
        Fail(RSSftpOpDownload, APath);
    // The handle is closed whatever happens (while the session still stands).
    struct TFileClose {
        TSftpClient* Client;
        sftp_file File;
        ~TFileClose()
        {
            TWaitScope wait(*Client->FWatch, Client->FReadTimeout);
            sftp_close(File);
        }
    } closer{this, file};

    // Requests at their own offsets, answered in order, up to the size the file has when
    // it is opened; a short answer (a server may send less than asked) has its rest asked
    // for at once. Then one request at a time until the end of the file, for a file that
    // grew meanwhile: each end-of-file answer is taken by its own request, so none is
    // left in the session's queue.
    struct TRequest {
        uint32_t Id;
        int64_t Offset;
        uint32_t Length;
        size_t Lane;
    };
    int64_t known = AKnownSize;
    if (known < 0) {
        TWaitScope wait(*FWatch, FReadTimeout);
        if (sftp_attributes attributes = sftp_fstat(file); attributes != nullptr) {
            if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
                known = static_cast<int64_t>(attributes->size);
            sftp_attributes_free(attributes);
        }
    }
    // A large file is read over several SFTP channels of the session at once: each
    // channel's flow window (libssh keeps about 1.2 MB open) caps what one channel moves
    // in a round trip, whatever the requests in flight. Chunk i goes to channel i % n; the
    // answers are taken in the file's order.
    std::vector<sftp_file> files{file};
    struct TLaneClose {
        TSftpClient* Client;
        std::vector<sftp_file>& Files;
        ~TLaneClose()
        {
            for (size_t i = 1; i < Files.size(); ++i) {
                if (Client->FLost) {
                    sftp_close(Files[i]);
                    continue;
                }
                TWaitScope wait(*Client->FWatch, Client->FReadTimeout);
                sftp_close(Files[i]);
            }
        }
    } laneCloser{this, files};
    if (FTransferChannels > 1 && known - AOffset >= kLaneThreshold) {
        for (int32_t i = 1; i < FTransferChannels; ++i) {
            sftp_session lane = AsSftp(ReadLane(static_cast<size_t>(i - 1)));
            if (lane == nullptr)
                break;
            sftp_file more;
            {
                TWaitScope wait(*FWatch, FReadTimeout);
                more = sftp_open(lane, APath.c_str(), O_RDONLY, 0);
            }
            if (more == nullptr)
                break;
            files.push_back(more);
        }
        if (files.size() > 1)
            Log(Format("Download %s on %d channels", {Printable(APath), static_cast<int64_t>(files.size())}));
    }
    const size_t lanes = files.size();
    size_t nextLane = 0;
    std::deque<TRequest> requests;
    const uint32_t size = static_cast<uint32_t>(FRequestSize);
    std::vector<char> buffer(size);
    int64_t next = AOffset;
    int64_t moved = 0;
    bool ended = false;
    const auto ask = [&](int64_t AAt, uint32_t ALength, size_t ALane) {
        TWaitScope wait(*FWatch, FReadTimeout);
        sftp_seek64(files[ALane], static_cast<uint64_t>(AAt));
        const int id = sftp_async_read_begin(files[ALane], ALength);
        if (id < 0)
            Fail(RSSftpOpDownload, APath);
        requests.push_back({static_cast<uint32_t>(id), AAt, ALength, ALane});
    };
    const auto askNext = [&] {
        const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(size, known - next));
        ask(next, length, nextLane);
        nextLane = (nextLane + 1) % lanes;
        next += length;
    };
    const int64_t inFlight = static_cast<int64_t>(FRequestsInFlight) * static_cast<int64_t>(lanes);
    while (static_cast<int64_t>(requests.size()) < inFlight && next < known)
        askNext();
    // A file that fits in the first requests has its end asked for with them: the answer
    // past the size (the end, or what the file grew by) comes in the same round trip.
    if (known >= 0 && next >= known && static_cast<int64_t>(requests.size()) < inFlight) {
        ask(next, size, 0);
        next += size;
    }
    while (!ended) {
        if (requests.empty()) {
            // Past the size known: one request, its answer data or the end.
            ask(next, size, 0);
            next += size;
        }
        const TRequest request = requests.front();
        requests.pop_front();
        int count;
        {
            TWaitScope wait(*FWatch, FReadTimeout);
            count = sftp_async_read(files[request.Lane], buffer.data(), request.Length, request.Id);
        }
        if (count < 0)
            Fail(RSSftpOpDownload, APath);
        if (count == 0) {
            // The file ended before the size it had (it shrank): the answers still owed
            // stay in libssh's queue until the session ends.
            ended = true;
            break;
        }
        ASink->WriteBuffer(buffer.data(), count);
        moved += count;
        if (AProgress)
            AProgress(moved);
        if (static_cast<uint32_t>(count) < request.Length) {
            // The rest of a short answer, before the answers that follow it.
            requests.push_front(
                {0, request.Offset + count, request.Length - static_cast<uint32_t>(count), request.Lane});
            TRequest& rest = requests.front();
            TWaitScope wait(*FWatch, FReadTimeout);
            sftp_seek64(files[rest.Lane], static_cast<uint64_t>(rest.Offset));
            const int id = sftp_async_read_begin(files[rest.Lane], rest.Length);
            if (id < 0)
                Fail(RSSftpOpDownload, APath);
            rest.Id = static_cast<uint32_t>(id);
            continue;
        }
        if (next < known)
            askNext();
    }
    Log(Format("Downloaded %s: %d bytes", {Printable(APath), moved}));
    return moved;
}

// Uploads and small downloads run on a second channel of the same SSH session with an
// SFTP subsystem of their own, where this client writes the SFTP packets itself: libssh
// 0.10 answers each write before the next one goes out, and waits for the reply of each
// close; a transfer needs many writes in flight, and a small file's close goes out with
// its reads.
class TSftpClient::TWriteChannel {
public:
    explicit TWriteChannel(TSftpClient& AClient) : FClient(AClient)
    {
        ssh_session session = AClient.FSsh->Session;
        FChannel = ssh_channel_new(session);
        if (FChannel == nullptr)
            AClient.FailSession(ssh_get_error(session));
        TWaitScope wait(*AClient.FWatch, AClient.FReadTimeout);
        if (ssh_channel_open_session(FChannel) != SSH_OK || ssh_channel_request_subsystem(FChannel, "sftp") != SSH_OK)
            Broken();
        TSftpPacket init(SSH_FXP_INIT);
        init.AddUInt32(3);
        Send(init.Bytes());
        TSftpReply version = Receive();
        if (version.Type != SSH_FXP_VERSION)
            throw ESftpProtocolError(Format(RSSftpProtocol, {"no VERSION"}));
    }
    ~TWriteChannel()
    {
        if (FChannel != nullptr) {
            if (!FClient.FLost && FClient.FWatch) {
                TWaitScope wait(*FClient.FWatch, FClient.FReadTimeout);
                ssh_channel_close(FChannel);
            }
            ssh_channel_free(FChannel);
        }
    }

    uint32_t NextId() { return ++FId; }

    void Send(const std::string& APacket)
    {
        size_t done = 0;
        while (done < APacket.size()) {
            const int sent = ssh_channel_write(FChannel, APacket.data() + done, static_cast<uint32_t>(APacket.size() - done));
            if (sent <= 0)
                Broken();
            done += static_cast<size_t>(sent);
        }
    }

    // The next reply; its length is bounded (a reply to a write is a few bytes).
    TSftpReply Receive()
    {
        uint8_t header[4];
        ReadExactly(header, 4);
        const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                                uint32_t(header[3]);
        if (length == 0 || length > MaxSftpReplyLength)
            throw ESftpProtocolError(Format(RSSftpProtocol, {Format("a reply of %d bytes", {int64_t(length)})}));
        std::string body(length, '\0');
        ReadExactly(body.data(), length);
        return TSftpReply::Parse(body);
    }

    void ReadExactly(void* ABuffer, uint32_t ALength)
    {
        auto* bytes = static_cast<char*>(ABuffer);
        uint32_t done = 0;
        while (done < ALength) {
            const int count = ssh_channel_read(FChannel, bytes + done, ALength - done, 0);
            if (count < 0 || (count == 0 && ssh_channel_is_eof(FChannel)) || FClient.FWatch->Expired() ||
                FClient.FAborted)
                Broken();
            done += static_cast<uint32_t>(count);
        }
    }

    [[noreturn]] void Broken() { FClient.FailSession(ssh_get_error(FClient.FSsh->Session)); }

private:
    TSftpClient& FClient;
    ssh_channel FChannel = nullptr;
    uint32_t FId = 0;
};

void* TSftpClient::ReadLane(size_t AIndex)
{
    if (AIndex < FReadLanes.size())
        return FReadLanes[AIndex];
    // A server may refuse more channels (OpenSSH's MaxSessions): the download goes on
    // with those it has.
    sftp_session lane;
    int result = SSH_ERROR;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        lane = sftp_new(FSsh->Session);
        if (lane != nullptr)
            result = sftp_init(lane);
    }
    if (result == SSH_OK) {
        FReadLanes.push_back(lane);
        return lane;
    }
    Log(Format("The server refused another SFTP channel: %s", {std::string(ssh_get_error(FSsh->Session))}));
    if (lane != nullptr) {
        TWaitScope wait(*FWatch, FReadTimeout);
        sftp_free(lane);
    }
    if (FAborted || FWatch->Expired() || !ssh_is_connected(FSsh->Session))
        FailSession(ssh_get_error(FSsh->Session));
    if (FWriteLanes.empty())
        return nullptr;
    // The uploads' extra channels are idle now: given back, they make room.
    FWriteLanes.clear();
    return ReadLane(AIndex);
}

TSftpClient::TWriteChannel* TSftpClient::WriteLane(size_t AIndex)
{
    if (AIndex < FWriteLanes.size())
        return FWriteLanes[AIndex].get();
    // A server may refuse more channels (OpenSSH's MaxSessions): the upload goes on with
    // those it has.
    try {
        FWriteLanes.push_back(std::make_unique<TWriteChannel>(*this));
    } catch (const ESftpConnectionLost&) {
        // A refused channel leaves the session standing.
        if (!ssh_is_connected(FSsh->Session) || ssh_get_error_code(FSsh->Session) == SSH_FATAL)
            throw;
        FLost = false;
        Log("The server refused another SFTP channel");
        if (FReadLanes.empty())
            return nullptr;
        // The downloads' extra channels are idle now: given back, they make room.
        for (void* lane : FReadLanes) {
            TWaitScope wait(*FWatch, FReadTimeout);
            sftp_free(AsSftp(lane));
        }
        FReadLanes.clear();
        return WriteLane(AIndex);
    }
    return FWriteLanes.back().get();
}

TSftpClient::TWriteChannel& TSftpClient::Writer()
{
    if (FWriter == nullptr)
        FWriter = std::make_unique<TWriteChannel>(*this);
    return *FWriter;
}

int64_t TSftpClient::Upload(TStream* ASource, const std::string& APath, int64_t AOffset, const TSftpProgress& AProgress,
                            TSftpStored* VStored, int64_t AModifiedTime)
{
    CheckConnected();
    CheckArgument(APath);
    try {
        return UploadOn(Writer(), ASource, APath, AOffset, AProgress, VStored, AModifiedTime);
    } catch (...) {
        // Replies may still be owed on the channel (a local read that failed part-way):
        // the next upload opens a fresh one.
        FWriteLanes.clear();
        FWriter.reset();
        throw;
    }
}

int64_t TSftpClient::UploadOn(TWriteChannel& channel, TStream* ASource, const std::string& APath, int64_t AOffset,
                              const TSftpProgress& AProgress, TSftpStored* VStored, int64_t AModifiedTime)
{
    Log(AOffset > 0 ? Format("Upload %s from byte %d", {Printable(APath), AOffset}) : "Upload " + Printable(APath));
    // A failed status raises the error of that status for this file.
    const auto check = [&](const TSftpReply& AReply, bool AWriting) {
        if (AReply.Type == SSH_FXP_STATUS && AReply.Status == SSH_FX_OK)
            return;
        // SFTP 3 says only "failure" for a full disk; the file system's free space tells.
        if (AWriting && AReply.Type == SSH_FXP_STATUS && AReply.Status == SSH_FX_FAILURE) {
            sftp_statvfs_t space = nullptr;
            {
                TWaitScope wait(*FWatch, FReadTimeout);
                space = sftp_statvfs(AsSftp(FSftp), APath.c_str());
            }
            const bool full = space != nullptr && space->f_bavail * space->f_frsize < static_cast<uint64_t>(FRequestSize);
            if (space != nullptr)
                sftp_statvfs_free(space);
            if (full)
                throw ESftpDiskFull(AReply.Status, Format(RSSftpDiskFull, {RSSftpOpUpload, Printable(APath)}));
        }
        FailStatus(AReply, RSSftpOpUpload, APath);
    };

    std::string handle;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        TSftpPacket open(SSH_FXP_OPEN, channel.NextId());
        open.AddString(APath);
        open.AddUInt32(SSH_FXF_WRITE | SSH_FXF_CREAT | (AOffset == 0 ? SSH_FXF_TRUNC : 0));
        open.AddUInt32(0);
        channel.Send(open.Bytes());
        TSftpReply reply = channel.Receive();
        if (reply.Type != SSH_FXP_HANDLE)
            check(reply, false);
        handle = reply.Handle;
        if (AOffset > 0) {
            // A file shorter than the offset would get a hole of zeros: refused.
            TSftpPacket stat(SSH_FXP_FSTAT, channel.NextId());
            stat.AddString(handle);
            channel.Send(stat.Bytes());
            const TSftpReply attributes = channel.Receive();
            const int64_t held = attributes.Type == SSH_FXP_ATTRS ? TSftpReply::AttributesSize(attributes.Data) : -1;
            if (held < AOffset) {
                TSftpPacket request(SSH_FXP_CLOSE, channel.NextId());
                request.AddString(handle);
                channel.Send(request.Bytes());
                channel.Receive();
                throw ESftpResumeMismatch(Format(RSSftpResumeMismatch, {Printable(APath), held, AOffset}));
            }
            // The bytes past the offset go first: the file becomes its first AOffset bytes
            // and what follows.
            TSftpPacket truncate(SSH_FXP_FSETSTAT, channel.NextId());
            truncate.AddString(handle);
            truncate.AddUInt32(SSH_FILEXFER_ATTR_SIZE);
            truncate.AddUInt64(static_cast<uint64_t>(AOffset));
            channel.Send(truncate.Bytes());
            check(channel.Receive(), false);
        }
    }
    // A large file is written over several channels at once, each with a handle of its
    // own on the same file: a channel's flow window (OpenSSH's sshd keeps 2 MiB open)
    // caps what one moves in a round trip. Chunk i goes to channel i % n.
    std::vector<TWriteChannel*> channels{&channel};
    std::vector<std::string> handles{handle};
    const int64_t left = ASource->Size() - ASource->Position();
    if (FTransferChannels > 1 && left >= kLaneThreshold) {
        for (int32_t i = 1; i < FTransferChannels; ++i) {
            TWriteChannel* lane = WriteLane(static_cast<size_t>(i - 1));
            if (lane == nullptr)
                break;
            TWaitScope wait(*FWatch, FReadTimeout);
            TSftpPacket open(SSH_FXP_OPEN, lane->NextId());
            open.AddString(APath);
            open.AddUInt32(SSH_FXF_WRITE);
            open.AddUInt32(0);
            lane->Send(open.Bytes());
            const TSftpReply reply = lane->Receive();
            if (reply.Type != SSH_FXP_HANDLE)
                break;
            channels.push_back(lane);
            handles.push_back(reply.Handle);
        }
        if (channels.size() > 1)
            Log(Format("Upload %s on %d channels", {Printable(APath), static_cast<int64_t>(channels.size())}));
    }
    // The requests owed a reply: the writes, then the last requests on each handle.
    enum TOwedKind : uint8_t { okWrite, okSetTime, okStat, okClose };
    struct TOwed {
        uint32_t Id;
        uint32_t Length;
        size_t Lane;
        TOwedKind Kind;
    };
    std::deque<TOwed> inFlight;
    const auto request = [&](size_t ALane, TOwedKind AKind, uint8_t AType, const std::function<void(TSftpPacket&)>& AFields) {
        const uint32_t id = channels[ALane]->NextId();
        TSftpPacket packet(AType, id);
        packet.AddString(handles[ALane]);
        if (AFields)
            AFields(packet);
        TWaitScope wait(*FWatch, FReadTimeout);
        channels[ALane]->Send(packet.Bytes());
        inFlight.push_back({id, 0, ALane, AKind});
    };
    size_t writesOwed = 0;
    size_t nextLane = 0;
    const int64_t most = static_cast<int64_t>(FRequestsInFlight) * static_cast<int64_t>(channels.size());
    std::vector<char> buffer(static_cast<size_t>(FRequestSize));
    int64_t offset = AOffset;
    int64_t acknowledged = 0;
    bool sourceEnded = false;
    bool finishing = false;
    std::unique_ptr<TSftpReply> failure;
    // The first failed close of an extra handle, else the close of the first: the answer.
    std::unique_ptr<TSftpReply> closeFailure;
    TSftpReply closed;
    TSftpStored stored;
    while (true) {
        while (!failure && !sourceEnded && static_cast<int64_t>(inFlight.size()) < most) {
            const int64_t count = ASource->Read(buffer.data(), FRequestSize);
            if (count <= 0) {
                sourceEnded = true;
                break;
            }
            const size_t lane = nextLane;
            nextLane = (nextLane + 1) % channels.size();
            const uint32_t id = channels[lane]->NextId();
            TSftpPacket write(SSH_FXP_WRITE, id);
            write.Reserve(static_cast<size_t>(count) + handles[lane].size() + 32);
            write.AddString(handles[lane]);
            write.AddUInt64(static_cast<uint64_t>(offset));
            write.AddString(std::string_view(buffer.data(), static_cast<size_t>(count)));
            {
                TWaitScope wait(*FWatch, FReadTimeout);
                channels[lane]->Send(write.Bytes());
            }
            inFlight.push_back({id, static_cast<uint32_t>(count), lane, okWrite});
            ++writesOwed;
            offset += count;
        }
        // The last requests go out behind the writes, without waiting for their replies:
        // a channel's requests on one handle are carried out in the order sent, so the
        // time is set and the size read after the last write. Over several channels (one
        // handle each, carried out side by side) they wait for every write's reply.
        if (!finishing && (failure || sourceEnded) && (channels.size() == 1 || writesOwed == 0)) {
            finishing = true;
            for (size_t i = channels.size(); i-- > 1;)
                request(i, okClose, SSH_FXP_CLOSE, {});
            if (VStored != nullptr && !failure) {
                if (AModifiedTime >= 0)
                    request(0, okSetTime, SSH_FXP_FSETSTAT, [&](TSftpPacket& APacket) {
                        APacket.AddUInt32(SSH_FILEXFER_ATTR_ACMODTIME);
                        APacket.AddUInt32(static_cast<uint32_t>(AModifiedTime));
                        APacket.AddUInt32(static_cast<uint32_t>(AModifiedTime));
                    });
                request(0, okStat, SSH_FXP_FSTAT, {});
            }
            request(0, okClose, SSH_FXP_CLOSE, {});
        }
        if (inFlight.empty())
            break;
        // The oldest request's channel answers next (the others' replies wait in theirs).
        const size_t lane = inFlight.front().Lane;
        TSftpReply reply;
        {
            TWaitScope wait(*FWatch, FReadTimeout);
            reply = channels[lane]->Receive();
        }
        // Replies may come in any order; each names its request (ids are per channel).
        auto owed = inFlight.begin();
        while (owed != inFlight.end() && !(owed->Lane == lane && owed->Id == reply.Id))
            ++owed;
        if (owed == inFlight.end())
            throw ESftpProtocolError(Format(RSSftpProtocol, {"a reply to no request"}));
        const TOwed answered = *owed;
        inFlight.erase(owed);
        const bool ok = reply.Type == SSH_FXP_STATUS && reply.Status == SSH_FX_OK;
        switch (answered.Kind) {
        case okWrite:
            --writesOwed;
            if (!ok) {
                // The first failure ends the sending; the replies still owed are taken.
                if (!failure)
                    failure = std::make_unique<TSftpReply>(reply);
            } else if (!failure) {
                acknowledged += answered.Length;
                if (AProgress)
                    AProgress(acknowledged);
            }
            break;
        case okSetTime: stored.TimeSet = ok; break;
        case okStat:
            stored.Size = reply.Type == SSH_FXP_ATTRS ? TSftpReply::AttributesSize(reply.Data) : -1;
            break;
        case okClose:
            if (answered.Lane == 0)
                closed = reply;
            else if (!ok && !closeFailure)
                closeFailure = std::make_unique<TSftpReply>(reply);
            break;
        }
    }
    if (failure)
        check(*failure, true);
    check(closeFailure ? *closeFailure : closed, true);
    if (VStored != nullptr)
        *VStored = stored;
    Log(Format("Uploaded %s: %d bytes", {Printable(APath), acknowledged}));
    return acknowledged;
}

void TSftpClient::FailStatus(const TSftpReply& AReply, const char* AOperation, const std::string& APath)
{
    if (AReply.Type != SSH_FXP_STATUS)
        throw ESftpProtocolError(Format(RSSftpProtocol, {"no STATUS"}));
    const std::string path = Printable(APath);
    switch (AReply.Status) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH: throw ESftpNoSuchFile(AReply.Status, Format(RSSftpNoSuchFile, {AOperation, path}));
    case SSH_FX_PERMISSION_DENIED:
        throw ESftpPermissionDenied(AReply.Status, Format(RSSftpPermissionDenied, {AOperation, path}));
    case SSH_FX_CONNECTION_LOST:
    case SSH_FX_NO_CONNECTION: FailSession(AReply.Message);
    default:
        throw ESftpStatusError(AReply.Status, Format(RSSftpStatus, {AOperation, path, Printable(AReply.Message)}));
    }
}

int64_t TSftpClient::DownloadSmall(const std::string& APath, TStream* ASink, int64_t AOffset,
                                   const TSftpProgress& AProgress, int64_t ASize, int64_t& VMoved)
{
    TWriteChannel& channel = Writer();
    std::string handle;
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        TSftpPacket open(SSH_FXP_OPEN, channel.NextId());
        open.AddString(APath);
        open.AddUInt32(SSH_FXF_READ);
        open.AddUInt32(0);
        channel.Send(open.Bytes());
        const TSftpReply reply = channel.Receive();
        if (reply.Type != SSH_FXP_HANDLE)
            FailStatus(reply, RSSftpOpDownload, APath);
        handle = reply.Handle;
    }
    // The reads up to the size, one at the size (its answer the end, or what the file grew
    // by) and the close go out before any reply is read: a channel's requests on one
    // handle are carried out in the order sent.
    struct TRead {
        uint32_t Id;
        int64_t Offset;
        uint32_t Length;
    };
    std::vector<TRead> reads;
    const uint32_t most = static_cast<uint32_t>(FRequestSize);
    for (int64_t at = AOffset;;) {
        const uint32_t length = at < ASize ? static_cast<uint32_t>(std::min<int64_t>(most, ASize - at)) : most;
        reads.push_back({channel.NextId(), at, length});
        if (at >= ASize)
            break;
        at += length;
    }
    const uint32_t closeId = channel.NextId();
    {
        TWaitScope wait(*FWatch, FReadTimeout);
        for (const TRead& read : reads) {
            TSftpPacket request(SSH_FXP_READ, read.Id);
            request.AddString(handle);
            request.AddUInt64(static_cast<uint64_t>(read.Offset));
            request.AddUInt32(read.Length);
            channel.Send(request.Bytes());
        }
        TSftpPacket close(SSH_FXP_CLOSE, closeId);
        close.AddString(handle);
        channel.Send(close.Bytes());
    }
    // Every reply is taken (the channel stays in step); the data in the file's order,
    // whatever order the replies come in.
    std::map<uint32_t, TSftpReply> waiting;
    TSftpReply closed;
    size_t next = 0;
    int64_t moved = 0;
    // Ended: at the end, or (with more) where a short or a grown file's bytes go on.
    bool ended = false, more = false;
    std::unique_ptr<TSftpReply> failure;
    for (size_t owed = reads.size() + 1; owed > 0; --owed) {
        TSftpReply reply;
        {
            TWaitScope wait(*FWatch, FReadTimeout);
            reply = channel.Receive();
        }
        if (reply.Id == closeId) {
            closed = std::move(reply);
            continue;
        }
        if (reply.Id < reads.front().Id || reply.Id > reads.back().Id || waiting.count(reply.Id) != 0)
            throw ESftpProtocolError(Format(RSSftpProtocol, {"a reply to no request"}));
        const uint32_t id = reply.Id;
        waiting.emplace(id, std::move(reply));
        for (auto found = waiting.find(reads[next].Id); found != waiting.end(); found = waiting.find(reads[next].Id)) {
            const TSftpReply answer = std::move(found->second);
            waiting.erase(found);
            const TRead& read = reads[next];
            if (!ended && !failure) {
                if (answer.Type == SSH_FXP_DATA) {
                    if (answer.Data.size() > read.Length)
                        throw ESftpProtocolError(Format(RSSftpProtocol, {"more data than asked for"}));
                    ASink->WriteBuffer(answer.Data.data(), static_cast<int64_t>(answer.Data.size()));
                    moved += static_cast<int64_t>(answer.Data.size());
                    if (AProgress)
                        AProgress(moved);
                    // Bytes past the size, or fewer than asked: the rest is read after this.
                    if (read.Offset >= ASize || answer.Data.size() < read.Length)
                        ended = more = true;
                } else if (answer.Type == SSH_FXP_STATUS && answer.Status == SSH_FX_EOF) {
                    ended = true;
                } else {
                    failure = std::make_unique<TSftpReply>(answer);
                }
            }
            if (++next == reads.size())
                break;
        }
    }
    if (failure)
        FailStatus(*failure, RSSftpOpDownload, APath);
    if (closed.Type != SSH_FXP_STATUS || closed.Status != SSH_FX_OK)
        FailStatus(closed, RSSftpOpDownload, APath);
    VMoved = moved;
    return more ? -1 : moved;
}

std::string TSftpClient::Hash(const std::string& APath, const std::string& AAlgorithm)
{
    CheckConnected();
    CheckArgument(APath);
    if (FHashAlgorithms.empty())
        throw ESftpError(RSSftpHashNotOffered);
    TWriteChannel& channel = Writer();
    TWaitScope wait(*FWatch, FReadTimeout);
    // check-file-name: the path, the algorithms wanted, the whole file, one hash.
    TSftpPacket request(SSH_FXP_EXTENDED, channel.NextId());
    request.AddString("check-file-name");
    request.AddString(APath);
    request.AddString(AAlgorithm);
    request.AddUInt64(0);
    request.AddUInt64(0);
    request.AddUInt32(0);
    channel.Send(request.Bytes());
    TSftpReply reply = channel.Receive();
    if (reply.Type == SSH_FXP_STATUS)
        throw ESftpStatusError(reply.Status,
                               Format(RSSftpStatus, {RSSftpOpHash, Printable(APath), Printable(reply.Message)}));
    if (reply.Type != SSH_FXP_EXTENDED_REPLY)
        throw ESftpProtocolError(Format(RSSftpProtocol, {"no EXTENDED_REPLY"}));
    return TSftpReply::CheckFileDigest(reply.Data);
}

} // namespace plovik
