// The engine's connections through a SOCKS proxy: the settings taken from a component
// that goes through one (the window's) hold on every connection, data connections too,
// with TLS end to end; a proxy that refuses the login fails the queue and nothing goes
// around it.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCertificates.h"
#include "tests/transfer/TransferSupport.h"
#include "transfer/SocksSettings.h"

namespace plovik::test {
namespace {

TEST(TransferThroughProxy, TheSettingsOfAComponentBehindAProxyTakeEveryConnectionThroughIt)
{
    struct Case {
        const char* Name;
        bool TLS;
        // The password the component gives the proxy (the proxy's own is "proxy-pw").
        const char* ProxyPassword;
        bool Arrives;
    };
    const Case cases[] = {
        {"SOCKS 5 with a login", false, "proxy-pw", true},
        {"SOCKS 5 with a login, TLS end to end", true, "proxy-pw", true},
        // Were the proxy left out, the server (reachable directly) would take the files.
        {"a login the proxy refuses", false, "wrong-pw", false},
    };
    SocksProxy proxy("proxy-user", "proxy-pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FtpServer server(c.TLS ? TlsRequiredServer() : FtpServerOptions());
        TempDir local;
        const TreeContents tree = MakeTree(local.File("src"));

        TIdFTP component(nullptr);
        component.SetHost("127.0.0.1");
        component.SetPort(server.Port());
        component.SetUsername("tester");
        component.SetPassword("secret");
        component.SetPassive(true);
        component.SetUseTLS(c.TLS ? utExplicitRequired : utNone);
        if (c.TLS)
            component.SetTLSCAFile(Certificates().CAFile);
        TSocksSettings socks;
        socks.Version = svSocks5;
        socks.Host = "127.0.0.1";
        socks.Port = proxy.Port();
        socks.Username = "proxy-user";
        socks.Password = c.ProxyPassword;
        component.SetIOHandler(NewSocksHandler(socks, component.UseTLS(), &component));

        TFtpServerSettings settings = TFtpServerSettings::FromComponent(component);
        settings.ConnectTimeout = 5000;
        auto up = NewEngine(settings, 3);
        up->SetMaxTries(1);
        up->AddUpload(local.File("src"), "/up", true);
        RunToEnd(*up);
        if (!c.Arrives) {
            EXPECT_NE(Failures(*up), "");
            EXPECT_EQ(Failures(*up).find(c.ProxyPassword), std::string::npos) << "the proxy's password shows";
            EXPECT_FALSE(std::filesystem::exists(server.Root() + "/up"));
            continue;
        }
        EXPECT_EQ(Failures(*up), "");
        auto down = NewEngine(settings, 3);
        down->AddDownload("/up", local.File("dst"), true);
        RunToEnd(*down);
        EXPECT_EQ(Failures(*down), "");
        EXPECT_TRUE(SameTree(ReadTree(local.File("dst")), tree));
    }
}

// SOCKS 4A hands the proxy the server's name: the proxy resolves it, for the control
// connection and each data connection alike.
TEST(TransferThroughProxy, Socks4AGivesTheProxyTheNameOnEveryConnection)
{
    FtpServer server;
    WriteFileBytes(server.Root() + "/one.bin", RandomBytes(70000, 3));
    std::vector<std::string> targets;
    std::mutex lock;
    ScriptedServer proxy([&](PeerSocket& AClient, int) { RelaySocks4(AClient, targets, lock); }, 8);
    TFtpServerSettings settings = SettingsFor(server.Port());
    settings.Host = "localhost";
    settings.Socks.Version = svSocks4A;
    settings.Socks.Host = "127.0.0.1";
    settings.Socks.Port = proxy.Port();
    TempDir local;
    auto down = NewEngine(settings, 1);
    down->AddDownload("/one.bin", local.File("one.bin"), false);
    RunToEnd(*down);
    EXPECT_EQ(Failures(*down), "");
    EXPECT_EQ(ReadFileBytes(local.File("one.bin")), RandomBytes(70000, 3));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(targets.size(), 2u) << "the control and the data connection both go through the proxy";
    for (const std::string& target : targets)
        EXPECT_EQ(target.rfind("4A localhost:", 0), 0u) << target;
}

} // namespace
} // namespace plovik::test
