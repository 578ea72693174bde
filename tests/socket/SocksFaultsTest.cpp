// A hostile SOCKS proxy: one that closes after the greeting, and ones whose replies
// stop short. The connect fails with the SOCKS error (or, for SOCKS 4, with the
// read's own error), the connection ends closed, and no descriptor is left behind.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/IdException.h"
#include "connection/IdTCPClient.h"
#include "socket/IdIOHandlerSocket.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

struct ProxyCase {
    const char* Name;
    TSocksVersion Version;
    // What the proxy does with the connection (it closes it when this returns).
    std::function<void(PeerSocket&)> Proxy;
    const char* Message;
};

const char* const NoResponse = "Socks server did not respond.";

// Points AClient at port 21 of 127.0.0.1 through the proxy on AProxyPort.
void ThroughProxy(TIdTCPClient& AClient, TSocksVersion AVersion, int AProxyPort)
{
    auto* handler = new TIdIOHandlerSocket(&AClient);
    AClient.SetIOHandler(handler);
    handler->SocksInfo()->SetVersion(AVersion);
    handler->SocksInfo()->SetHost("127.0.0.1");
    handler->SocksInfo()->SetPort(AProxyPort);
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(21);
}

class HostileSocksProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(HostileSocksProxy, FailsTheConnectAndLeavesNothingOpen)
{
    const ProxyCase& c = GetParam();
    // Counted before the proxy exists: once it has served its one connection it holds
    // no descriptor either.
    const int descriptors = plovik::test::OpenDescriptorCount();
    ScriptedServer proxy([&](PeerSocket& APeer, int) { c.Proxy(APeer); });

    TIdTCPClient client;
    EventRecorder events;
    events.Attach(client);
    ThroughProxy(client, c.Version, proxy.Port());

    bool finished = plovik::test::RunWithTimeout(
        [&] {
            if (const auto e = RAISED(client.OpenConnection(-1), EIdException)) {
                EXPECT_STREQ(e->what(), c.Message);
                if (c.Version == svSocks5) {
                    EXPECT_NE(dynamic_cast<const EIdSocksServerRespondError*>(&*e), nullptr);
                }
            }
        },
        10000);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(events.HasStatusText("Connected."));
    EXPECT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(plovik::test::OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileSocksProxy,
    ::testing::Values(
        ProxyCase{"Socks5ClosesAfterGreeting", svSocks5, [](PeerSocket& P) { P.ReadExact(3); }, NoResponse},
        ProxyCase{"Socks5ShortGreetingAnswer", svSocks5,
                  [](PeerSocket& P) {
                      P.ReadExact(3);
                      P.Send(std::string("\x05", 1));
                  },
                  NoResponse},
        ProxyCase{"Socks5ShortReply", svSocks5,
                  [](PeerSocket& P) {
                      P.ReadExact(3);
                      P.Send(std::string("\x05\x00", 2));
                      P.ReadExact(7 + 9);
                      P.Send(std::string("\x05\x00\x00", 3));
                  },
                  NoResponse},
        ProxyCase{"Socks5ShortBoundAddress", svSocks5,
                  [](PeerSocket& P) {
                      P.ReadExact(3);
                      P.Send(std::string("\x05\x00", 2));
                      P.ReadExact(7 + 9);
                      P.Send(std::string("\x05\x00\x00\x03\x0a" "abc", 8));
                  },
                  NoResponse},
        ProxyCase{"Socks5ResetsAfterGreeting", svSocks5,
                  [](PeerSocket& P) {
                      P.ReadExact(3);
                      P.Reset();
                  },
                  NoResponse},
        ProxyCase{"Socks4ShortReply", svSocks4,
                  [](PeerSocket& P) {
                      P.ReadExact(9);
                      P.Send(std::string("\x00\x5a\x00", 3));
                  },
                  "Connection Closed Gracefully."}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A proxy that takes the request and then says nothing: a connect with a time-out, or
// a connection with a read time-out, ends within it instead of waiting for the proxy
// without end.
TEST(SilentSocksProxy, AConnectTimeOutOrTheReadTimeOutBoundsTheExchange)
{
    struct Case {
        TSocksVersion Version;
        size_t RequestSize;
        const char* Message;
        bool ByReadTimeout; // else by the connect's time-out
    } cases[] = {{svSocks5, 3, NoResponse, false},
                 {svSocks4, 9, "Read Timeout", false},
                 {svSocks5, 3, NoResponse, true},
                 {svSocks4, 9, "Read Timeout", true}};
    for (const auto& c : cases) {
        ScriptedServer proxy([&](PeerSocket& APeer, int) {
            APeer.ReadExact(c.RequestSize);
            APeer.WaitClosed(10000);
        });
        TIdTCPClient client;
        ThroughProxy(client, c.Version, proxy.Port());
        if (c.ByReadTimeout)
            client.SetReadTimeout(300);
        bool finished = plovik::test::RunWithTimeout(
            [&] {
                EXPECT_RAISES(client.OpenConnection(c.ByReadTimeout ? -1 : 300), EIdException,
                              c.Message) << "a silent proxy was taken as connected";
            },
            10000);
        ASSERT_TRUE(finished);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_TRUE(proxy.WaitDone(5000));
    }
}

} // namespace
