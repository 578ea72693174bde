// The window's SOCKS proxy: its form checked with a clear reason, kept in the settings
// with its password in the keyring alone, the one a site chooses, the connect through it
// (the control and the data connections), and a proxy that refuses or cannot be reached
// said in the window's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"
#include "app/controller/ProxySettings.h"
#include "tests/controller/SitesFixture.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SshServers.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

std::string Fixture(const std::string& AName) { return std::string(PLOVIK_SOURCE_DIR) + "/tests/controller/data/" + AName; }

// The error a command ended with ("" when none).
template <class TCommand>
std::string ErrorOf(TCommand ACommand)
{
    try {
        ACommand();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// A SOCKS 4/4A relay that records the targets asked for.
struct Socks4Relay {
    std::vector<std::string> Targets;
    std::mutex Lock;
    ScriptedServer Server{[this](PeerSocket& AClient, int) { RelaySocks4(AClient, Targets, Lock); }, 16};
    std::vector<std::string> Asked()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Targets;
    }
};

TProxy Socks(TProxyKind AKind, int APort, const std::string& AUser = "")
{
    TProxy proxy;
    proxy.Kind = AKind;
    proxy.Host = "127.0.0.1";
    proxy.Port = APort;
    proxy.User = AUser;
    return proxy;
}

} // namespace

TEST(ProxyForm, IsCheckedWithAClearReason)
{
    struct Case {
        const char* Name;
        TProxyForm Form;
        // The reason's start; empty: accepted.
        std::string Error;
    };
    const std::string badPort = std::string(AppStrings::ProxyBadPort).substr(0, 20);
    const Case cases[] = {
        {"SOCKS 5 with a login", {pkSocks5, " proxy.lan ", "1081", "anna", "pw"}, ""},
        {"no proxy: nothing to check", {pkNone, "", "", "", ""}, ""},
        {"no host", {pkSocks5, "  ", "1080", "", ""}, AppStrings::ProxyNoHost},
        {"a blank in the host", {pkSocks4, "proxy lan", "1080", "", ""}, AppStrings::ProxyBadHost},
        {"a line end in the host", {pkSocks4A, "proxy\r\nlan", "1080", "", ""}, AppStrings::ProxyBadHost},
        {"port 0", {pkSocks5, "p", "0", "", ""}, badPort},
        {"port 65536", {pkSocks5, "p", "65536", "", ""}, badPort},
        {"a port that is not a number", {pkSocks5, "p", "10a", "", ""}, badPort},
        {"no port", {pkSocks5, "p", "", "", ""}, badPort},
        {"a user too long for SOCKS 5", {pkSocks5, "p", "1080", std::string(256, 'u'), ""}, AppStrings::ProxyBadUser},
        {"a password too long for SOCKS 5", {pkSocks5, "p", "1080", "u", std::string(256, 'p')}, AppStrings::ProxyBadUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string error = ErrorOf([&] { ReadProxyForm(c.Form); });
        if (c.Error.empty()) {
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    }
    // The port as typed, in the reason.
    EXPECT_NE(ErrorOf([] { ReadProxyForm({pkSocks5, "p", "10a", "", ""}); }).find("„10a”"), std::string::npos);
    const TProxy read = ReadProxyForm({pkSocks5, " proxy.lan ", " 1081 ", "anna", "pw"});
    EXPECT_EQ(read, (TProxy{pkSocks5, "proxy.lan", 1081, "anna"}));
    // SOCKS 4 and 4A carry no login of the window's.
    EXPECT_EQ(ReadProxyForm({pkSocks4A, "p", "1080", "anna", "pw"}).User, "");
}

// Kept in the settings (kind, host, port, user) and read back by the next run; the
// password goes to the keyring alone, and a proxy without a login keeps none.
TEST(ProxySetting, IsKeptInTheSettingsAndItsPasswordInTheKeyringAlone)
{
    const std::string password = "Proxy-Haslo-9";
    SitesWindow w;
    MemorySettings settings;
    w.Form.SetSettingsStore(&settings);
    EXPECT_FALSE(w.Form.Proxy().Used());
    const TProxy proxy{pkSocks5, "proxy.lan", 1081, "anna"};
    EXPECT_TRUE(w.Form.SetProxy(proxy, &password));
    EXPECT_EQ(w.Passwords.Entries[TProxySetting::PasswordKey], password);
    EXPECT_TRUE(w.Form.ProxyPasswordKept());
    for (const auto& [key, value] : settings.Values)
        EXPECT_EQ(value.find(password), std::string::npos) << key;
    EXPECT_EQ(settings.Values[TProxySetting::KindKey], "socks5");

    SitesView view;
    TmForm next(&view);
    next.SetSettingsStore(&settings);
    EXPECT_EQ(next.Proxy(), proxy);

    // Another proxy without its password given keeps the one kept; one without a login
    // keeps none.
    EXPECT_TRUE(w.Form.SetProxy(TProxy{pkSocks5, "other.lan", 1080, "anna"}, nullptr));
    EXPECT_EQ(w.Passwords.Entries[TProxySetting::PasswordKey], password);
    EXPECT_TRUE(w.Form.SetProxy(TProxy{pkSocks4, "other.lan", 1080, ""}, nullptr));
    EXPECT_EQ(w.Passwords.Entries.count(TProxySetting::PasswordKey), 0u);

    // Without a keyring: said once, kept nowhere.
    w.Passwords.Available = false;
    EXPECT_FALSE(w.Form.SetProxy(proxy, &password));
    EXPECT_FALSE(w.Form.SetProxy(proxy, &password));
    EXPECT_EQ(w.View.Notes.size(), 1u);
    for (const auto& [key, value] : settings.Values)
        EXPECT_EQ(value.find(password), std::string::npos) << key;
    // A proxy that cannot be used is refused, and the one set stays.
    EXPECT_THROW(w.Form.SetProxy(TProxy{pkSocks5, "", 1080, ""}, nullptr), EProxyError);
    EXPECT_EQ(w.Form.Proxy(), proxy);
}

// Both connections of a listing go through the proxy the site chooses: the program's
// own, none, or the site's own.
TEST(ProxyConnect, TheSitesChoiceOrTheProgramsProxyTakesTheControlAndTheDataConnection)
{
    Socks4Relay global, own;
    struct Case {
        const char* Name;
        TSiteProxyUse Use;
        // What each relay was asked for, per connection.
        std::vector<std::string> Global, Own;
    };
    for (const Case& c : {Case{"the program's proxy", spuGlobal, {"4A", "4A"}, {}},
                          Case{"none", spuNone, {}, {}},
                          Case{"the site's own", spuOwn, {}, {"4", "4"}}}) {
        SCOPED_TRACE(c.Name);
        ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {"a.txt\r\n"}));
        SitesWindow w;
        MemorySettings settings;
        w.Form.SetSettingsStore(&settings);
        ASSERT_TRUE(w.Form.SetProxy(Socks(pkSocks4A, global.Server.Port()), nullptr));
        const std::string id = w.AddSite(server.Port(), spFTPPlain);
        TSite site = *w.Book.List().FindSite(id);
        site.ProxyUse = c.Use;
        site.Proxy = Socks(pkSocks4, own.Server.Port());
        w.Book.List().UpdateSite(site);
        const size_t globalBefore = global.Asked().size(), ownBefore = own.Asked().size();
        w.Form.ConnectSite(id);
        ASSERT_TRUE(w.Form.idFTP()->IsConnected());
        EXPECT_EQ(w.Form.RemoteItems(), (std::vector<std::string>{"[..]", "a.txt"}));
        auto versions = [](const std::vector<std::string>& AAsked, size_t AFrom) {
            std::vector<std::string> r;
            for (size_t i = AFrom; i < AAsked.size(); ++i)
                r.push_back(AAsked[i].substr(0, AAsked[i].find(' ')));
            return r;
        };
        // The log says which proxy the connection went through.
        const TProxy used = c.Use == spuOwn ? site.Proxy : Socks(pkSocks4A, global.Server.Port());
        const std::string said = Format(AppStrings::ProxyInUse, {std::string(ProxyKindShort(used.Kind)), used.Host,
                                                                 int64_t(used.Port)});
        EXPECT_EQ(std::count_if(w.View.Log.begin(), w.View.Log.end(),
                                [&](const std::string& ALine) { return ALine.find(said) != std::string::npos; }),
                  c.Use == spuNone ? 0 : 1);
        EXPECT_EQ(versions(global.Asked(), globalBefore), c.Global);
        EXPECT_EQ(versions(own.Asked(), ownBefore), c.Own);
        w.Form.idFTP()->CloseConnection();
    }
}

// A SOCKS 5 login: its password from the keyring, or asked for when none is kept (a
// cancel sends nothing). A proxy that refuses the login, or cannot be reached, is said
// so in the window's words; active mode through a proxy is refused before anything goes
// out.
TEST(ProxyConnect, TheProxysPasswordAndItsFailuresInTheWindowsWords)
{
    SocksProxy proxy("anna", "Proxy-Haslo-9");
    ClosedPort closed;
    struct Case {
        const char* Name;
        // The proxy's port; the password kept (none: asked, answered with Typed).
        int Port;
        const char* Kept;
        const char* Typed;
        bool Passive;
        bool Keyring;
        // The error's start; empty: connected.
        std::string Error;
        size_t Questions;
    };
    const std::string refused = Format(AppStrings::ProxyRefused, {std::string("127.0.0.1"), int64_t(proxy.Port()),
                                                                  std::string(AppStrings::ProxyReasonAuth)});
    const std::string unreachable =
        Format(AppStrings::ProxyUnreachable, {std::string("127.0.0.1"), int64_t(closed.Port()), std::string()});
    const Case cases[] = {
        {"the password kept", proxy.Port(), "Proxy-Haslo-9", nullptr, true, true, "", 0},
        {"the password asked for", proxy.Port(), nullptr, "Proxy-Haslo-9", true, true, "", 1},
        {"no keyring: asked for", proxy.Port(), nullptr, "Proxy-Haslo-9", true, false, "", 1},
        {"the question cancelled", proxy.Port(), nullptr, nullptr, true, true, "", 1},
        {"a password the proxy refuses", proxy.Port(), "wrong", nullptr, true, true, refused, 0},
        {"no proxy listening", closed.Port(), "Proxy-Haslo-9", nullptr, true, true, unreachable, 0},
        {"active mode", proxy.Port(), "Proxy-Haslo-9", nullptr, false, true, AppStrings::ProxyActiveMode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
        SitesWindow w;
        w.View.Host = "127.0.0.1:" + IntToStr(server.Port());
        w.View.Login = "tester";
        w.View.Password = "secret";
        w.View.Passive = c.Passive;
        w.View.PasswordGiven = c.Typed != nullptr;
        w.View.PasswordAnswer = c.Typed != nullptr ? c.Typed : "";
        if (c.Kept != nullptr)
            w.Passwords.Entries[TProxySetting::PasswordKey] = c.Kept;
        ASSERT_TRUE(w.Form.SetProxy(Socks(pkSocks5, c.Port, "anna"), nullptr));
        w.Passwords.Available = c.Keyring;
        const std::string error = ErrorOf([&] { w.Form.bConnectClick(); });
        EXPECT_EQ(w.View.PasswordQuestions.size(), c.Questions);
        if (c.Questions > 0) {
            EXPECT_NE(w.View.PasswordQuestions[0].find("anna"), std::string::npos);
        }
        // Without a keyring the window says so, once.
        EXPECT_EQ(w.View.Notes.size(), c.Keyring ? 0u : 1u);
        const bool cancelled = c.Questions > 0 && c.Typed == nullptr;
        if (c.Error.empty() && !cancelled) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(w.Form.idFTP()->IsConnected());
            EXPECT_EQ(server.Lines()[0], "AUTH TLS");
            w.Form.idFTP()->CloseConnection();
            continue;
        }
        EXPECT_FALSE(w.Form.idFTP()->IsConnected());
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
        EXPECT_EQ(server.Accepted(), 0) << "something went around the proxy or past a refusal";
        // No password of the proxy in what the window says or logs.
        for (const std::string& line : w.View.Log)
            EXPECT_EQ(line.find("Proxy-Haslo-9"), std::string::npos) << line;
        EXPECT_EQ(error.find("Proxy-Haslo-9"), std::string::npos);
    }
}

// An SFTP session goes through the program's proxy as an FTP connection does, and so do
// the queue's sessions to its server.
TEST(ProxyConnect, AnSftpSessionAndItsQueueGoThroughTheProxy)
{
    SshServer ssh;
    if (ssh.PasswordUser().empty())
        GTEST_SKIP() << "sshd's password user needs root";
    Socks4Relay relay;
    TempDir keys, local;
    const std::string port = IntToStr(ssh.Port());
    WriteFileBytes(keys.File("known_hosts"), "[127.0.0.1]:" + port + " " + ssh.HostKey() + "\n");
    const std::string bytes = RandomBytes(70000, 3);
    WriteFileBytes(ssh.Root() + "/proxied.bin", bytes);
    SitesWindow w;
    TmForm::TSftpOptions& options = w.Form.SftpOptions();
    options.KnownHostsFile = keys.File("known_hosts");
    options.KeyFile = ssh.ForeignKeyFile();
    options.UseAgent = false;
    w.View.Host = "sftp://" + ssh.PasswordUser() + "@127.0.0.1:" + port;
    w.View.Password = SshServer::Password;
    w.View.Directory = local.Path();
    w.Form.SetParallelTransfers(1);
    ASSERT_TRUE(w.Form.SetProxy(Socks(pkSocks4, relay.Server.Port()), nullptr));
    w.Form.bConnectClick();
    ASSERT_TRUE(w.Form.RemoteConnected());
    const std::string target = "4 127.0.0.1:" + port;
    EXPECT_EQ(relay.Asked(), std::vector<std::string>{target});
    w.Form.QueueDownload(ssh.Root() + "/proxied.bin", local.File("proxied.bin"));
    ASSERT_TRUE(w.View.PumpUntil([&] { return !w.Form.Queue().HasWork(); }, 30000));
    EXPECT_EQ(ReadFileBytes(local.File("proxied.bin")), bytes);
    EXPECT_EQ(relay.Asked(), (std::vector<std::string>{target, target}));
    EXPECT_EQ(w.Form.Queue().ServerKey(), "sftp://" + ssh.PasswordUser() + "@127.0.0.1:" + port +
                                              " (socks4://127.0.0.1:" + IntToStr(relay.Server.Port()) + ")");
}

// The queue's connections go the way the browsing connection went: a server reached
// directly and through one proxy or another gets connections of its own each time, and
// the key that tells them apart (and names the saved queue's server) holds the proxy's
// user but never its password.
TEST(ProxyQueue, EachWayToTheServerGetsConnectionsOfItsOwn)
{
    FtpServer server;
    Socks4Relay one, other;
    SocksProxy login("anna", "Proxy-Haslo-9");
    TempDir local;
    SitesWindow w;
    MemorySettings settings;
    w.Form.SetSettingsStore(&settings);
    const std::string password = "Proxy-Haslo-9";
    w.View.Host = "127.0.0.1:" + IntToStr(server.Port());
    w.View.Login = server.User();
    w.View.Password = server.Password();
    w.View.Directory = local.Path();
    w.Form.SetParallelTransfers(1);
    const struct {
        const char* Name;
        TProxy Proxy;
        // The relay the queue's connection must go through (none: directly, or microsocks).
        Socks4Relay* Relay;
        // The queue's key after the server's.
        std::string Way;
    } steps[] = {
        {"directly", TProxy(), nullptr, ""},
        {"through one proxy", Socks(pkSocks4, one.Server.Port()), &one,
         " (socks4://127.0.0.1:" + IntToStr(one.Server.Port()) + ")"},
        {"through another", Socks(pkSocks4, other.Server.Port()), &other,
         " (socks4://127.0.0.1:" + IntToStr(other.Server.Port()) + ")"},
        {"directly again", TProxy(), nullptr, ""},
        {"through a proxy with a login", Socks(pkSocks5, login.Port(), "anna"), nullptr,
         " (socks5://anna@127.0.0.1:" + IntToStr(login.Port()) + ")"},
    };
    int file = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        const std::string name = "f" + std::to_string(file++);
        WriteFileBytes(server.Root() + "/" + name, RandomBytes(5000, static_cast<unsigned>(file)));
        ASSERT_TRUE(w.Form.SetProxy(step.Proxy, &password));
        w.Form.bConnectClick();
        ASSERT_TRUE(w.Form.idFTP()->IsConnected());
        const size_t oneBefore = one.Asked().size(), otherBefore = other.Asked().size();
        w.Form.QueueDownload("/" + name, local.File(name));
        ASSERT_TRUE(w.View.PumpUntil([&] { return !w.Form.Queue().HasWork(); }, 30000));
        EXPECT_EQ(ReadFileBytes(local.File(name)), RandomBytes(5000, static_cast<unsigned>(file)));
        EXPECT_EQ(one.Asked().size() > oneBefore, step.Relay == &one);
        EXPECT_EQ(other.Asked().size() > otherBefore, step.Relay == &other);
        const std::string key = w.Form.Queue().ServerKey();
        EXPECT_EQ(key, "tester@127.0.0.1:" + IntToStr(server.Port()) + step.Way);
        EXPECT_EQ(settings.Values["queue/server"], key);
        EXPECT_EQ(key.find("Proxy-Haslo-9"), std::string::npos) << key;
        w.Form.idFTP()->CloseConnection();
    }
}

// A site's proxy in the file: written and read back; a file of the version before it
// (written without a proxy) takes the program's own for every site.
TEST(SitesFile, ASitesProxyComesBackAsWrittenAndAnOlderFileTakesTheProgramsOwn)
{
    const TSiteList older = TSiteList::FromJson(ReadFileBytes(Fixture("sites-v2.json")));
    ASSERT_EQ(older.Sites().size(), 1u);
    EXPECT_EQ(older.Sites()[0].Name, "Serwer działu");
    EXPECT_EQ(older.Sites()[0].ParallelTransfers, 4);
    EXPECT_EQ(older.Sites()[0].ProxyUse, spuGlobal);
    EXPECT_FALSE(older.Sites()[0].Proxy.Used());

    TSiteList list;
    TSite site;
    site.Name = "Przez pośrednika";
    site.ProxyUse = spuOwn;
    site.Proxy = TProxy{pkSocks4A, "proxy.lan", 1090, ""};
    list.AddSite(site);
    site.Name = "Bezpośrednio";
    site.ProxyUse = spuNone;
    site.Proxy = TProxy{pkSocks5, "p", 1080, "anna"};
    list.AddSite(site);
    const TSiteList back = TSiteList::FromJson(list.ToJson());
    EXPECT_EQ(back.Sites(), list.Sites());
    EXPECT_EQ(list.ToJson().find("\"version\": 2"), list.ToJson().find("\"version\""));

    for (const char* bad : {R"("proxy": 5)", R"("proxy": {"use": "sometimes"})",
                            R"("proxy": {"use": "own", "kind": "socks6"})", R"("proxy": {"use": "own", "port": 0})"}) {
        SCOPED_TRACE(bad);
        const std::string text = std::string(R"({"format": "plovik-sites", "version": 2, "sites": [{"id": "a", "name": "n", )") +
                                 bad + "}]}";
        EXPECT_THROW(TSiteList::FromJson(text), ESitesError);
    }
}
