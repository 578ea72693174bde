// Sockets over IPv6 and the client connect for names of several addresses: a socket
// handle bound, connected and accepted on ::1, a server on ::1 only, each address of a
// name tried in turn with a status per attempt, the bound address's family, and SOCKS 5
// carrying an IPv6 target.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"
#include "stack/IdStackWindows.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/StackFixture.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Answers "ping" with "pong" until the client closes.
ScriptedServer::Handler PingPong()
{
    // Any other four bytes get no answer, so the client's check for "pong" fails.
    return [](PeerSocket& APeer, int) {
        if (APeer.ReadExact(4, 5000) == "ping")
            APeer.Send("pong");
        APeer.WaitClosed(5000);
    };
}

// Sends one ping and gathers the reply, which TCP may deliver in pieces. On a time-out, a close or
// an error it returns what has arrived, so a comparison with "pong" fails without blocking.
std::string PingThrough(TIdIOHandlerSocket& AHandler)
{
    EXPECT_EQ(AHandler.SendFrom("ping", 4), 4);
    std::string got;
    while (got.size() < 4 && AHandler.IsReadable(5000)) {
        char buffer[4];
        // Asks for the missing bytes alone: after one byte has arrived it asks for three, so
        // neither the buffer nor the reply can exceed four.
        const int32_t n = AHandler.ReceiveInto(buffer, static_cast<int32_t>(4 - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

class IPv6Handle : public StackTest {};

TEST_F(IPv6Handle, BindsListensConnectsAndAcceptsOnLoopback)
{
    TIdSocketHandle listener;
    // Comes before OpenSocket because a system socket is created for one address family and cannot
    // change it later.
    listener.SetFamily(Id_AF_INET6);
    listener.OpenSocket(Id_SOCK_STREAM, 0);
    listener.SetIP("::1");
    listener.BindLocal();
    EXPECT_EQ(listener.IP(), "::1");
    // No port was set, so the system picks a free one; it is known once the socket is bound.
    ASSERT_NE(listener.Port(), 0);
    listener.StartListen(1);

    TIdSocketHandle client;
    client.SetFamily(Id_AF_INET6);
    client.OpenSocket(Id_SOCK_STREAM, 0);
    // Bound without an address, the client reports the unspecified "::". The connect then settles
    // the local address, which is why IP() reads "::1" further down.
    client.BindLocal();
    EXPECT_EQ(client.IP(), "::");
    client.SetRemote("0::1", listener.Port());
    // The connect can finish before AcceptFrom is called on the same thread, because the system
    // completes it into the listener's queue. StartListen must therefore come first. A false
    // result means no socket error.
    ASSERT_EQ(TheStack->CheckSocketResult(client.ConnectPeer(client.Family())), false);
    EXPECT_EQ(client.RemoteIP(), "::1");
    EXPECT_EQ(client.IP(), "::1");

    TIdSocketHandle accepted;
    accepted.SetFamily(Id_AF_INET6);
    ASSERT_TRUE(accepted.AcceptFrom(listener.Descriptor()));
    EXPECT_EQ(accepted.RemoteIP(), "::1");
    // The client's port was also chosen by the system; the match shows that the accepted
    // connection is this client's.
    EXPECT_EQ(accepted.RemotePort(), client.Port());
    ASSERT_EQ(client.SendBytes("six", 3, 0), 3);
    char buffer[3];
    // Limits the wait, so lost data fails the test here and does not block it in ReceiveBytes.
    ASSERT_TRUE(accepted.IsReadable(5000));
    EXPECT_EQ(accepted.ReceiveBytes(buffer, 3, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "six");

    // An IPv4 socket is not given an IPv6 address, nor the other way round.
    TIdSocketHandle v4;
    // No family is set, and the refusal of "::1" below shows that a handle starts out as IPv4.
    // SetIP takes the text as it is; the mismatch comes out in BindLocal.
    v4.OpenSocket(Id_SOCK_STREAM, 0);
    v4.SetIP("::1");
    EXPECT_RAISES(v4.BindLocal(), EIdInvalidIPAddress, "::1 is not a valid IP address.");
    TIdSocketHandle v6;
    v6.SetFamily(Id_AF_INET6);
    v6.OpenSocket(Id_SOCK_STREAM, 0);
    v6.SetIP("127.0.0.1");
    EXPECT_RAISES(v6.BindLocal(), EIdInvalidIPAddress, "127.0.0.1 is not a valid IP address.");
}

TEST(IPv6Connect, AServerOnLoopbackOnlyIsReachedByItsAddress)
{
    ScriptedServer server(PingPong(), 1, "::1");
    EventRecorder events;
    TIdIOHandlerSocket handler(nullptr);
    events.AttachStatus(handler);
    handler.Activate();
    // A long form is used as written and shown in the usual form once connected.
    handler.ConnectTo("0:0:0:0:0:0:0:1", server.Port(), "", 0, 0, 0, -1);
    // The host is already an address, so no "Resolving hostname" status comes before the attempt.
    EXPECT_EQ(events.StatusTexts(), std::vector<std::string>{"Connecting to 0:0:0:0:0:0:0:1."});
    EXPECT_EQ(handler.SocketBinding()->Family(), Id_AF_INET6);
    EXPECT_EQ(handler.SocketBinding()->RemoteIP(), "::1");
    EXPECT_EQ(handler.SocketBinding()->RemotePort(), server.Port());
    EXPECT_EQ(handler.SocketBinding()->IP(), "::1");
    EXPECT_EQ(PingThrough(handler), "pong");
    handler.Deactivate();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Errors(), "");
}

// ---------------------------------------------------------------------------------
// A name of several addresses, from a stack whose look-up of names ending in ".test"
// gives the addresses the test sets; other names go to the system.

std::vector<std::string> TestAddresses;

class TestNamesStack : public TIdStackWindows {
public:
    std::vector<std::string> SockHostAddresses(const std::string& AHostName) override
    {
        // The length test keeps compare's start position within the string and sends a bare
        // ".test" to the system. For "dual.test", of 9 characters, the comparison starts at
        // position 4.
        if (AHostName.size() > 5 && AHostName.compare(AHostName.size() - 5, 5, ".test") == 0)
            return TestAddresses;
        return TIdStackWindows::SockHostAddresses(AHostName);
    }
};

// A port that refuses on ::1 and is served by APeer (or refuses too, without one) on
// 127.0.0.1. Ports are chosen per family: a port free on one may be taken on the other
// by a test running alongside, so a few are tried.
struct PortRefusedOnIPv6 {
    explicit PortRefusedOnIPv6(ScriptedServer::Handler APeer = nullptr)
    {
        // Ends as soon as the IPv6 side is held, or after 50 tries.
        for (int attempt = 0; attempt < 50 && !OnIPv6; ++attempt) {
            // Gives up what the last try held on IPv4 before a new port is chosen.
            Server.reset();
            OnIPv4.reset();
            int port;
            if (APeer) {
                // APeer is copied and not moved, because a further try may need it again.
                Server = std::make_unique<ScriptedServer>(APeer);
                port = Server->Port();
            } else {
                OnIPv4 = std::make_unique<ClosedPort>("127.0.0.1", 0);
                port = OnIPv4->Port();
            }
            try {
                // Needs the very number already chosen on IPv4. If it is taken on ::1 the
                // constructor throws, OnIPv6 stays null and the loop goes on with another port.
                OnIPv6 = std::make_unique<ClosedPort>("::1", port);
            } catch (const std::runtime_error&) {
            }
        }
        if (!OnIPv6)
            throw std::runtime_error("no port free on both loopback addresses");
    }
    // The number is the same on both addresses. OnIPv6 cannot be null here, since the constructor
    // throws without it.
    int Port() const { return OnIPv6->Port(); }

    // One of Server and OnIPv4 is set, depending on whether a peer was given; the other stays
    // null. The ports stay reserved as long as this object lives.
    std::unique_ptr<ScriptedServer> Server;
    std::unique_ptr<ClosedPort> OnIPv4;
    std::unique_ptr<ClosedPort> OnIPv6;
};

// Installs TestNamesStack for the test; no network component may exist before it.
class SeveralAddresses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The replacement class takes effect when a stack is created. One left over from another
        // test would go on resolving names through the system.
        ASSERT_EQ(TheStack, nullptr) << "a network component outlived its test";
        FSaved = StackClass;
        StackClass = []() -> TIdStack* { return new TestNamesStack(); };
        // Created after StackClass has been replaced, so that the stack it works with is a
        // TestNamesStack.
        FHandler = std::make_unique<TIdIOHandlerSocket>(nullptr);
        FEvents.AttachStatus(*FHandler);
        FHandler->Activate();
    }

    void TearDown() override
    {
        // The handler goes first, so that no component made under the test's stack is left when
        // the old class is put back.
        FHandler.reset();
        StackClass = FSaved;
    }

    TIdStackClass FSaved = nullptr;
    EventRecorder FEvents;
    std::unique_ptr<TIdIOHandlerSocket> FHandler;
};

TEST_F(SeveralAddresses, AnUnreachableFirstAddressIsFollowedByTheNext)
{
    // The same fallback and the same statuses are expected for each of these time-out values.
    for (const int32_t timeout : {-1, 2000, -2}) {
        PortRefusedOnIPv6 port(PingPong());
        TestAddresses = {"::1", "127.0.0.1"};
        // FEvents and FHandler serve all rounds: the texts of the round before are cleared, and
        // the handler, deactivated at the end of each round, is activated again.
        FEvents.Clear();
        FHandler->Activate();
        FHandler->ConnectTo("dual.test", port.Port(), "", 0, 0, 0, timeout);
        EXPECT_EQ(FEvents.StatusTexts(),
                  (std::vector<std::string>{"Resolving hostname dual.test.", "Connecting to ::1.",
                                            "Could not connect to ::1: Socket Error # 10061 Connection refused.",
                                            "Connecting to 127.0.0.1."}))
            << "time-out " << timeout;
        // The first attempt needed an IPv6 socket, so the binding must have changed its family for
        // the second.
        EXPECT_EQ(FHandler->SocketBinding()->Family(), Id_AF_INET);
        EXPECT_EQ(FHandler->SocketBinding()->RemoteIP(), "127.0.0.1");
        EXPECT_EQ(PingThrough(*FHandler), "pong");
        FHandler->Deactivate();
        ASSERT_TRUE(port.Server->WaitDone());
    }
}

TEST_F(SeveralAddresses, WhenNoneConnectsTheLastAttemptsErrorPassesOn)
{
    // Without a peer the port refuses on both addresses.
    PortRefusedOnIPv6 port;
    TestAddresses = {"127.0.0.1", "::1"};
    const auto e = RAISED(FHandler->ConnectTo("dead.test", port.Port(), "", 0, 0, 0, -1), EIdSocketError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED);
    // The first failure is reported as a status because another address follows. The last one gets
    // no such status: it reaches the caller as the exception.
    EXPECT_EQ(FEvents.StatusTexts(),
              (std::vector<std::string>{"Resolving hostname dead.test.", "Connecting to 127.0.0.1.",
                                        "Could not connect to 127.0.0.1: Socket Error # 10061 Connection refused.",
                                        "Connecting to ::1."}));
}

TEST_F(SeveralAddresses, ABoundAddressLimitsTheAttemptsToItsFamily)
{
    ScriptedServer server(PingPong(), 1, "::1");
    TestAddresses = {"127.0.0.1", "::1"};
    FHandler->ConnectTo("dual.test", server.Port(), "::1", 0, 0, 0, -1);
    EXPECT_EQ(FEvents.StatusTexts(), (std::vector<std::string>{"Resolving hostname dual.test.", "Connecting to ::1."}));
    EXPECT_EQ(FHandler->SocketBinding()->IP(), "::1");
    EXPECT_EQ(PingThrough(*FHandler), "pong");
    FHandler->Deactivate();

    // No address of the bound address's family: nothing to try.
    TestAddresses = {"::1"};
    FEvents.Clear();
    FHandler->Activate();
    EXPECT_RAISES(FHandler->ConnectTo("v6only.test", server.Port(), "127.0.0.1", 0, 0, 0, -1), EIdSocketError,
                  "Socket Error # 10047\r\nAddress family not supported by protocol family.");
    // The name was resolved but no attempt followed, so the error comes from the choice of
    // addresses and not from a connect.
    EXPECT_EQ(FEvents.StatusTexts(), std::vector<std::string>{"Resolving hostname v6only.test."});
}

// ---------------------------------------------------------------------------------
// SOCKS 5 with an IPv6 target

std::string Bytes(std::initializer_list<int> AValues)
{
    // Zeros are kept because each value is pushed as one character; a value such as 0xb8 becomes
    // the char with the same bits, even where char is signed.
    std::string result;
    for (int v : AValues)
        result.push_back(static_cast<char>(v));
    return result;
}

TEST(IPv6Socks, AnIPv6TargetGoesAsAddressTypeFour)
{
    ScriptedServer proxy([](PeerSocket& APeer, int) {
        APeer.ReadExact(3);
        APeer.Send(Bytes({5, 0}));
        // Four bytes of request header, 16 of IPv6 address and 2 of port.
        APeer.ReadExact(4 + 16 + 2);
        // The reply has the same 22-byte layout, and "T" goes out with it as the target's first
        // byte. A client that assumed the shorter IPv4 form, or read too far, would not find "T"
        // next.
        APeer.Send(Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 21}) + "T");
        APeer.WaitClosed(5000);
    });
    TIdIOHandlerSocket handler(nullptr);
    handler.SocksInfo()->SetVersion(svSocks5);
    handler.SocksInfo()->SetHost("127.0.0.1");
    handler.SocksInfo()->SetPort(proxy.Port());
    handler.Activate();
    // Nothing is connected to this address: the scripted proxy reports success by itself.
    handler.ConnectTo("2001:db8::7", 2121, "", 0, 0, 0, -1);
    char c = 0;
    ASSERT_TRUE(handler.IsReadable(5000));
    ASSERT_EQ(handler.ReceiveInto(&c, 1), 1);
    EXPECT_EQ(c, 'T');
    handler.Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // The three greeting bytes are followed by the request, in which "::" is filled out with zeros
    // to 16 bytes. The port goes high byte first: 2121 = 8 * 256 + 73.
    EXPECT_EQ(proxy.Received(),
              Bytes({5, 1, 0, 5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 2121 >> 8,
                     2121 & 0xff}));
}

TEST(IPv6Socks, ARealProxyReachesATargetOnIPv6Loopback)
{
    SocksProxy proxy;
    ScriptedServer target(PingPong(), 1, "::1");
    TIdIOHandlerSocket handler(nullptr);
    handler.SocksInfo()->SetVersion(svSocks5);
    handler.SocksInfo()->SetHost("127.0.0.1");
    handler.SocksInfo()->SetPort(proxy.Port());
    handler.Activate();
    // The proxy is reached over IPv4 and the target over IPv6, so the family of the client's own
    // socket differs from that of the target.
    handler.ConnectTo("::1", target.Port(), "", 0, 0, 0, 10000);
    EXPECT_EQ(PingThrough(handler), "pong");
    handler.Deactivate();
    ASSERT_TRUE(target.WaitDone(5000));
    EXPECT_EQ(target.Errors(), "");
}

TEST(IPv6Socks, Socks4CannotCarryAnIPv6Target)
{
    ScriptedServer proxy([](PeerSocket& APeer, int) { APeer.WaitClosed(5000); });
    TIdIOHandlerSocket handler(nullptr);
    handler.SocksInfo()->SetVersion(svSocks4);
    handler.SocksInfo()->SetHost("127.0.0.1");
    handler.SocksInfo()->SetPort(proxy.Port());
    handler.Activate();
    // A SOCKS 4 request has four bytes for the address, too few for IPv6. The error comes before
    // any request is sent, as the empty Received() confirms.
    EXPECT_RAISES(handler.ConnectTo("::1", 21, "", 0, 0, 0, -1), EIdInvalidIPAddress, "::1 is not a valid IP address.");
    handler.Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(proxy.Received(), "");
}

} // namespace
