// The single-connection listener: binding (fixed port, ranges), listening, accepting
// one peer, the abort of the wait, the peer address filter, and what it leaves open.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <thread>

#include "base/IdException.h"
#include "connection/IdSimpleServer.h"
#include "socket/IdSocketHandle.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

using plovik::test::RunWithTimeout;

namespace {

// Holds a port on 127.0.0.1 by listening on it.
struct PortHolder {
    // The port is held from construction until the holder is destroyed. With APort 0 the system
    // picks a free port, and a test reads the number from Server->SocketBinding()->Port().
    explicit PortHolder(int APort)
    {
        Server = std::make_unique<TIdSimpleServer>();
        Server->SetBoundIP("127.0.0.1");
        Server->SetBoundPort(APort);
        Server->StartListening();
    }
    std::unique_ptr<TIdSimpleServer> Server;
};

// Three consecutive ports that are free now.
int FreeRangeBase() { return plovik::test::FreePortRange(3); }

// No port is set here, so the system chooses one and the binding is the only place where the test
// can learn which.
TEST(SimpleServerBinding, SystemChosenPortIsReported)
{
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    server.StartListening();
    EXPECT_TRUE(server.IsListening());
    ASSERT_NE(server.SocketBinding(), nullptr);
    EXPECT_GT(server.SocketBinding()->Port(), 0);
    EXPECT_EQ(server.SocketBinding()->IP(), "127.0.0.1");
    EXPECT_NE(server.ListenSocket(), Id_INVALID_SOCKET);
}

// With base 40000 the range is 40000 to 40002: the first server must get 40002, and once that port
// is held the second must step down to 40001.
TEST(SimpleServerBinding, RangeIsTriedFromTheTopDown)
{
    const int base = FreeRangeBase();
    {
        // Scoped so that this server gives up base + 2 before the holder below binds the same
        // port.
        TIdSimpleServer server;
        server.SetBoundIP("127.0.0.1");
        server.SetBoundPortMin(base);
        server.SetBoundPortMax(base + 2);
        server.StartListening();
        EXPECT_EQ(server.SocketBinding()->Port(), base + 2);
    }
    PortHolder top(base + 2);
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    server.SetBoundPortMin(base);
    server.SetBoundPortMax(base + 2);
    server.StartListening();
    EXPECT_EQ(server.SocketBinding()->Port(), base + 1);
}

// Both failures are checked against the same three held ports, and the message tells them apart.
// With base 40000, min 40000 and max 40002 is a valid range with nothing free, while min 40002 and
// max 40000 is refused as a range.
TEST(SimpleServerBinding, FullRangeAndReversedRangeFailAndLeaveNoBinding)
{
    const int base = FreeRangeBase();
    // All three holders must outlive the loop, since one free port would let the first case
    // succeed.
    PortHolder a(base), b(base + 1), c(base + 2);
    struct Case {
        int Min, Max;
        std::string Message;
    };
    for (const Case& k : std::vector<Case>{
             {base, base + 2, "Can not bind in port range (" + std::to_string(base) + " - " + std::to_string(base + 2) + ")"},
             {base + 2, base, "Invalid Port Range (" + std::to_string(base + 2) + " - " + std::to_string(base) + ")"}}) {
        // A new server for each case, so nothing left by the first failure can affect the second.
        TIdSimpleServer server;
        server.SetBoundIP("127.0.0.1");
        server.SetBoundPortMin(k.Min);
        server.SetBoundPortMax(k.Max);
        EXPECT_RAISES(server.StartListening(), EIdSocketHandleError, k.Message) << k.Message;
        EXPECT_FALSE(server.IsListening());
        EXPECT_EQ(server.SocketBinding(), nullptr);
        EXPECT_EQ(server.ListenSocket(), Id_INVALID_SOCKET);
    }
}

TEST(SimpleServerBinding, FixedPortInUseFails)
{
    // Port 0 gives the holder a port that is surely in use by the time the second server asks for
    // it by number.
    PortHolder holder(0);
    const int port = holder.Server->SocketBinding()->Port();
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    server.SetBoundPort(port);
    ASSERT_RAISES(server.StartListening(), EIdCouldNotBindSocket,
                  "Could not bind socket. Address and port are already in use.");
    EXPECT_EQ(server.SocketBinding(), nullptr);
}

// StartListening is never called here: WaitForConnection has to open the listening socket itself.
TEST(SimpleServerAccept, NeverStartedServerListensFirstThenAcceptsOnePeer)
{
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    // The port is fixed before the thread starts, so the connector can take it from BoundPort()
    // and need not read a binding that the other side is still creating.
    server.SetBoundPort(plovik::test::FreePortRange(1));
    std::unique_ptr<PeerSocket> peer;
    std::thread connector([&] {
        // Connecting before the server listens would be refused.
        plovik::test::WaitUntil([&] { return server.IsListening(); }, 2000);
        peer = plovik::test::ConnectTo("127.0.0.1", server.BoundPort());
        peer->SendLine("hello");
    });
    bool accepted = false;
    const bool ended = RunWithTimeout([&] { accepted = server.WaitForConnection(); }, 10000);
    // Joined before any ASSERT, because an ASSERT that fails returns from the test and destroying
    // a joinable std::thread terminates the program. The join also makes peer safe to read here.
    connector.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(accepted);
    // Accepting one peer ends the listening: the listening socket is gone and the binding now
    // describes the connection to the peer.
    EXPECT_EQ(server.ListenSocket(), Id_INVALID_SOCKET);
    EXPECT_EQ(server.SocketBinding()->RemoteIP(), "127.0.0.1");
    EXPECT_EQ(server.ReadLine(), "hello");
    server.WriteLine("back");
    EXPECT_EQ(peer->ReadLine(), "back");
}

TEST(SimpleServerAccept, RequestAbortEndsTheWaitWithoutAPeer)
{
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    server.SetAcceptPollInterval(50);
    server.StartListening();
    // Zero means that the waiting thread has not started yet. It then stores its own id, which the
    // other thread uses to see when it blocks.
    std::atomic<int> waiter{0};
    std::thread aborter([&] {
        // Once the server waits for a peer.
        if (plovik::test::WaitUntil([&] { return waiter.load() != 0; }, 10000)) {
            // The id is published just before WaitForConnection, so it does not prove that the
            // wait has begun. Checking that the thread is blocked makes the abort arrive during
            // the wait, not ahead of it.
            EXPECT_TRUE(plovik::test::WaitUntilBlocked(waiter.load(), 10000));
        }
        // Called even when the checks above fail, so that the waiting side is still told to end.
        server.RequestAbort();
    });
    // Starts as true so that the check below passes only if WaitForConnection really returned
    // false.
    bool accepted = true;
    const bool ended = RunWithTimeout(
        [&] {
            waiter = plovik::test::CurrentThreadId();
            accepted = server.WaitForConnection();
        },
        10000);
    aborter.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(server.ListenSocket(), Id_INVALID_SOCKET);
}

// Another thread ends the wait by Interrupt, at once and not at the next poll, and
// without closing the socket under the wait (its number could be reused meanwhile).
TEST(SimpleServerAccept, InterruptFromAnotherThreadEndsTheWaitAtOnce)
{
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    // A minute is longer than the 10 seconds RunWithTimeout allows, so an interrupt noticed only
    // at the next poll would fail the test.
    server.SetAcceptPollInterval(60000);
    server.StartListening();
    std::atomic<int> waiter{0};
    std::thread interrupter([&] {
        // Once the server waits for a peer.
        if (plovik::test::WaitUntil([&] { return waiter.load() != 0; }, 10000)) {
            EXPECT_TRUE(plovik::test::WaitUntilBlocked(waiter.load(), 10000));
        }
        server.Interrupt();
    });
    bool accepted = true;
    const auto start = std::chrono::steady_clock::now();
    const bool ended = RunWithTimeout(
        [&] {
            waiter = plovik::test::CurrentThreadId();
            accepted = server.WaitForConnection();
        },
        10000);
    interrupter.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(accepted);
    // The request is still set after the wait has ended.
    EXPECT_TRUE(server.AbortRequested());
    // A bound against a hang, not a timing assertion: the poll interval is a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(server.ListenSocket(), Id_INVALID_SOCKET);
}

TEST(SimpleServerAccept, AcceptTimeoutEndsAWaitThatNoPeerEnds)
{
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    // The poll interval is far longer than the 200 ms time-out, so the time-out has to cut a poll
    // short to end the wait within the bound.
    server.SetAcceptPollInterval(60000);
    server.SetAcceptTimeout(200);
    server.StartListening();
    ASSERT_TRUE(RunWithTimeout(
        [&] { EXPECT_RAISES(server.WaitForConnection(), EIdAcceptTimeout, "Accept timed out."); }, 10000));
    // A peer within the time-out is accepted as ever.
    TIdSimpleServer second;
    second.SetBoundIP("127.0.0.1");
    second.SetAcceptTimeout(5000);
    second.StartListening();
    // Read before the thread starts. The socket already listens, so the peer may connect even
    // before WaitForConnection is called.
    const int port = second.SocketBinding()->Port();
    std::thread peer([&] {
        auto p = plovik::test::ConnectTo("127.0.0.1", port);
        p->SendLine("hi");
        p->WaitClosed(5000);
    });
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            EXPECT_TRUE(second.WaitForConnection());
            EXPECT_EQ(second.ReadLine(), "hi");
        },
        10000));
    // Must come before the join: the peer thread keeps its end open until it sees this close, or
    // until its 5 seconds run out.
    second.CloseConnection();
    peer.join();
}

TEST(SimpleServerAccept, PeerFromAnotherAddressIsClosedAndTheRightOneAccepted)
{
    // Counted before the server and the peers exist and compared after the inner block has
    // destroyed them, so a refused peer's socket left open would show as a higher count.
    const int before = plovik::test::OpenDescriptorCount();
    {
        TIdSimpleServer server;
        server.SetBoundIP("127.0.0.1");
        server.SetAllowedPeerIP("127.0.0.1");
        server.SetAcceptPollInterval(50);
        server.StartListening();
        const int port = server.SocketBinding()->Port();
        bool foreignClosed = false;
        std::unique_ptr<PeerSocket> right;
        std::thread peers([&] {
            auto foreign = ConnectFrom("127.0.0.2", "127.0.0.1", port);
            // Waiting for the close before the right peer connects fixes the order: the server
            // must refuse one peer and go on waiting within the same call.
            foreignClosed = foreign->WaitClosed(5000);
            right = plovik::test::ConnectTo("127.0.0.1", port);
            right->SendLine("ok");
        });
        const bool ended = RunWithTimeout([&] { EXPECT_TRUE(server.WaitForConnection()); }, 10000);
        peers.join();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(foreignClosed);
        EXPECT_EQ(server.ReadLine(), "ok");
    }
    EXPECT_EQ(plovik::test::OpenDescriptorCount(), before);
}

TEST(SimpleServerAccept, AbortAfterARefusedPeerStillEndsTheWait)
{
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    server.SetAllowedPeerIP("127.0.0.1");
    server.SetAcceptPollInterval(50);
    server.StartListening();
    const int port = server.SocketBinding()->Port();
    std::thread peers([&] {
        auto foreign = ConnectFrom("127.0.0.2", "127.0.0.1", port);
        foreign->WaitClosed(5000);
        // Sent only after the refused peer's wait for its close has ended, so the interrupt meets
        // a server that has already been through one accept.
        server.Interrupt();
    });
    // Once the refused peer is gone the listening socket is the server's own, outside
    // its binding: the interrupt reaches it there too.
    const bool ended = RunWithTimeout([&] { EXPECT_FALSE(server.WaitForConnection()); }, 10000);
    peers.join();
    ASSERT_TRUE(ended);
}

TEST(SimpleServerLifecycle, StopListeningReturnsToIdleAndFreesTheSockets)
{
    const int before = plovik::test::OpenDescriptorCount();
    TIdSimpleServer server;
    server.SetBoundIP("127.0.0.1");
    server.StartListening();
    // Leaves a request pending, so that the check below shows StopListening clearing it.
    server.RequestAbort();
    server.StopListening();
    EXPECT_FALSE(server.IsListening());
    EXPECT_FALSE(server.AbortRequested());
    EXPECT_EQ(server.SocketBinding(), nullptr);
    EXPECT_EQ(server.ListenSocket(), Id_INVALID_SOCKET);
    // The server object still exists here, so the sockets were freed by StopListening and not by
    // the destructor.
    EXPECT_EQ(plovik::test::OpenDescriptorCount(), before);
    // It can listen again.
    server.StartListening();
    EXPECT_TRUE(server.IsListening());
}

TEST(SimpleServerLifecycle, Defaults)
{
    TIdSimpleServer server;
    EXPECT_EQ(server.AcceptPollInterval(), 1000);
    EXPECT_EQ(server.ListenSocket(), Id_INVALID_SOCKET);
    EXPECT_FALSE(server.IsListening());
    EXPECT_FALSE(server.AbortRequested());
    EXPECT_EQ(server.SocketBinding(), nullptr);
    EXPECT_EQ(server.AllowedPeerIP(), "");
}

} // namespace
