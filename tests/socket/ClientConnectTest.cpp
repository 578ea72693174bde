// The client connect of the socket I/O handler against real loopback peers: status
// reports, failures with their codes, time-outs, Nagle, and the handler's state.
#include <fcntl.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/socket/SocketTestKit.h"
#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"

using namespace plovik;

using namespace plovik::test;
using socket_test::TestSocket;

namespace {

// Each test gets an activated handler whose status events go to a recorder. Tests connect it to a
// scripted server in the same process, then check the events, the addresses in the binding and the
// errors raised. Deactivate followed by Activate makes the same handler ready for another
// connection.
class ClientConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FHandler = std::make_unique<TIdIOHandlerSocket>(nullptr);
        // Attached before any connect, so the recorder sees the resolving and connecting events
        // from the first one on.
        FEvents.AttachStatus(*FHandler);
        FHandler->Activate();
    }

    // Host, port and time-out are what these tests vary; the remaining arguments of ConnectTo are
    // passed as empty and zero.
    void Connect(const std::string& AHost, int APort, int32_t ATimeout = -1)
    {
        FHandler->ConnectTo(AHost, APort, "", 0, 0, 0, ATimeout);
    }

    // Asks the socket itself, so the tests check what the kernel holds and not what the handler
    // remembers. Non-zero means that Nagle is off. The value starts at -1, so a call that filled
    // nothing in could not pass for the 0 of Nagle being on.
    int32_t NoDelay()
    {
        int32_t value = -1, length = 4;
        EXPECT_EQ(TheStack->SockGetOption(FHandler->SocketBinding()->Descriptor(), IPPROTO_TCP, TCP_NODELAY, &value,
                                          length),
                  0);
        return value;
    }

    // Declared before the handler and so destroyed after it: the recorder outlives the object that
    // reports to it.
    EventRecorder FEvents;
    std::unique_ptr<TIdIOHandlerSocket> FHandler;
};

// A server that waits for the client to close.
ScriptedServer::Handler WaitForClose()
{
    // The server holds its end open until the client closes, so a test does not meet an early end
    // of the stream. The bound keeps a client that fails to close from blocking the server for
    // good.
    return [](PeerSocket& APeer, int) { APeer.WaitClosed(10000); };
}

} // namespace

TEST_F(ClientConnectTest, ConnectsAndReportsResolvingOnlyForNames)
{
    // Two connections are served, one by name and one by partial literal.
    ScriptedServer server(WaitForClose(), 2);
    Connect("LocalHost", server.Port());
    ASSERT_TRUE(FHandler->IsOpen());
    ASSERT_EQ(FEvents.Events().size(), 2u);
    EXPECT_EQ(FEvents.Events()[0].Status, hsResolving);
    // The text keeps the spelling that was passed in, while the connecting event that follows
    // shows the resolved address.
    EXPECT_EQ(FEvents.Events()[0].Text, "Resolving hostname LocalHost.");
    EXPECT_EQ(FEvents.Events()[1].Status, hsConnecting);
    EXPECT_EQ(FEvents.Events()[1].Text, "Connecting to 127.0.0.1.");
    EXPECT_EQ(FHandler->SocketBinding()->RemoteIP(), "127.0.0.1");
    EXPECT_EQ(FHandler->SocketBinding()->RemotePort(), server.Port());
    EXPECT_EQ(FHandler->SocketBinding()->IP(), "127.0.0.1");
    // No local port was asked for, so a non-zero value shows that the connect read the local
    // address back as well.
    EXPECT_NE(FHandler->SocketBinding()->Port(), 0);
    FHandler->Deactivate();

    // A partial literal is not resolved; the connect refreshes it to the full form.
    FEvents.Clear();
    FHandler->Activate();
    Connect("127.1", server.Port());
    EXPECT_FALSE(FEvents.HasStatus(hsResolving));
    ASSERT_EQ(FEvents.Events().size(), 1u);
    // The status goes out before the refresh and still shows 127.1. In the short form the last
    // number fills the remaining three octets, which is how RemoteIP becomes 127.0.0.1.
    EXPECT_EQ(FEvents.Events()[0].Text, "Connecting to 127.1.");
    EXPECT_EQ(FHandler->SocketBinding()->RemoteIP(), "127.0.0.1");
    FHandler->Deactivate();
}

TEST_F(ClientConnectTest, RefusedConnectRaisesItsCodeAndText)
{
    plovik::test::ClosedPort closed;
    const int port = closed.Port();
    // Negative, zero and positive time-outs must end in the same error, so the way of waiting does
    // not change how a refusal is reported.
    for (int32_t timeout : {-1, 0, 2000, -2}) {
        // In the first round the handler is still active from SetUp, so this relies on a second
        // Activate being accepted. Later rounds need it because of the Deactivate at the end of
        // the loop.
        FHandler->Activate();
        if (const auto e = RAISED(Connect("127.0.0.1", port, timeout), EIdSocketError)) {
            // The sockets are POSIX ones, yet callers see the Winsock number: a refused connect
            // gives 10061, and the same number stands in the message.
            EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED) << "time-out " << timeout;
            EXPECT_EQ(e->Message(), "Socket Error # 10061\r\nConnection refused.");
        }
        FHandler->Deactivate();
    }
}

TEST_F(ClientConnectTest, PortOutsideSixteenBitsIsAnInvalidArgument)
{
    ScriptedServer server(WaitForClose());
    // 65536 + the server's port would otherwise reach the server.
    if (const auto e = RAISED(Connect("127.0.0.1", 65536 + server.Port()), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAEINVAL);
        EXPECT_EQ(e->Message(), "Socket Error # 10022\r\nInvalid argument.");
    }
    // No connection came in, so the port was rejected as a whole and not cut to sixteen bits. With
    // a server on 40000, 65536 + 40000 = 105536 would have been cut to 40000.
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(ClientConnectTest, UnknownHostRaisesHostNotFoundAfterResolving)
{
    // An empty label: the resolver refuses the name itself, so no query leaves the machine.
    if (const auto e = RAISED(Connect("no-such-host..invalid", 21), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAHOST_NOT_FOUND);
        EXPECT_EQ(e->Message(), "Socket Error # 11001\r\nHost not found.");
    }
    // One event and no more: the failed lookup ends the attempt before a connecting status is
    // sent.
    ASSERT_EQ(FEvents.Events().size(), 1u);
    EXPECT_EQ(FEvents.Events()[0].Text, "Resolving hostname no-such-host..invalid.");
}

TEST_F(ClientConnectTest, TimedConnectsSucceedOnAWorker)
{
    for (int32_t timeout : {50, -2, 5000}) {
        ScriptedServer server([](PeerSocket& APeer, int) { APeer.Send("hello"); APeer.WaitClosed(10000); });
        FHandler->Activate();
        // The outer limit is far above the longest connect time-out in the list, so a connect that
        // hangs fails the test and does not block the run.
        ASSERT_TRUE(RunWithTimeout([&] { Connect("127.0.0.1", server.Port(), timeout); }, 20000));
        ASSERT_TRUE(FHandler->IsOpen()) << "time-out " << timeout;
        EXPECT_EQ(FHandler->SocketBinding()->RemotePort(), server.Port());
        char buffer[5];
        int32_t got = 0;
        // TCP may deliver the five bytes in pieces, say 2 and then 3, so the loop adds up what
        // arrives. The check on n ends the test on a close (0) or an error (-1), either of which
        // would otherwise keep the loop from finishing.
        while (got < 5) {
            ASSERT_TRUE(FHandler->IsReadable(5000));
            int32_t n = FHandler->ReceiveInto(buffer + got, 5 - got);
            ASSERT_GT(n, 0);
            got += n;
        }
        EXPECT_EQ(std::string(buffer, 5), "hello");
        FHandler->Deactivate();
    }
}

TEST_F(ClientConnectTest, ConnectThatCannotCompleteTimesOut)
{
    // A listener whose queue is full drops further connection requests, so a
    // connect to it stays pending.
    TestSocket listener(0, 0);
    std::vector<std::unique_ptr<TestSocket>> fillers;
    // The sockets are non-blocking, so each connect call returns at once even if the kernel drops
    // its request. Four attempts are more than a queue with a limit of 0 takes.
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<TestSocket>();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(listener.Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::fcntl(s->Fd(), F_SETFL, O_NONBLOCK);
        ::connect(s->Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The fillers stay open until the end of the test, so their requests are not withdrawn
        // while the queue fills.
        fillers.push_back(std::move(s));
    }
    // The kernel reports a listener's queue as its length against its limit; it is full
    // past the limit.
    ASSERT_TRUE(WaitUntil(
        [&] {
            tcp_info info{};
            socklen_t size = sizeof info;
            // For a listening socket Linux puts the queue length in tcpi_unacked and its limit in
            // tcpi_sacked. With a limit of 0 a single queued connection is enough: 1 > 0.
            return ::getsockopt(listener.Fd(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
                   info.tcpi_unacked > info.tcpi_sacked;
        },
        5000));

    // The connect's own limit of 300 must end the attempt. The outer 20000 matters if that limit
    // does not work.
    ASSERT_TRUE(RunWithTimeout(
        [&] { EXPECT_RAISES(Connect("127.0.0.1", listener.Port(), 300), EIdConnectTimeout, "Connect timed out."); },
        20000));
    // The socket was released on the way out.
    EXPECT_FALSE(FHandler->IsOpen());
}

TEST_F(ClientConnectTest, NagleOptionFollowsUseNagle)
{
    ScriptedServer server(WaitForClose(), 2);
    Connect("127.0.0.1", server.Port());
    EXPECT_EQ(NoDelay(), 0);
    // Set while connected: the change must reach the open socket at once and not wait for the next
    // connect.
    FHandler->SetUseNagle(false);
    EXPECT_NE(NoDelay(), 0);
    FHandler->Deactivate();

    // The setting belongs to the handler and not to the socket, so it survives the Deactivate and
    // is applied to the new connection's socket.
    FHandler->Activate();
    Connect("127.0.0.1", server.Port());
    EXPECT_FALSE(FHandler->UseNagle());
    EXPECT_NE(NoDelay(), 0);
    FHandler->SetUseNagle(true);
    EXPECT_EQ(NoDelay(), 0);
    FHandler->Deactivate();
}

TEST_F(ClientConnectTest, DeactivateReleasesButKeepsTheAddresses)
{
    ScriptedServer server(WaitForClose());
    Connect("127.0.0.1", server.Port());
    // The pointer is used again after Deactivate, which releases the socket but keeps the binding
    // object and the addresses in it.
    TIdSocketHandle* binding = FHandler->SocketBinding();
    const std::string ip = binding->IP(), remoteIP = binding->RemoteIP();
    const int32_t port = binding->Port(), remotePort = binding->RemotePort();
    FHandler->Deactivate();

    EXPECT_FALSE(FHandler->IsOpen());
    EXPECT_FALSE(FHandler->Activated());
    EXPECT_EQ(binding->IP(), ip);
    EXPECT_EQ(binding->Port(), port);
    EXPECT_EQ(binding->RemoteIP(), remoteIP);
    EXPECT_EQ(binding->RemotePort(), remotePort);
    char c = 0;
    EXPECT_RAISES(FHandler->ReceiveInto(&c, 1), EIdClosedSocket, "Disconnected.") << "received while closed";
    EXPECT_THROW(FHandler->SendFrom(&c, 1), EIdClosedSocket);
    // Waiting on a closed handler raises another exception than receiving or sending does, so a
    // caller that handles EIdClosedSocket has to think of this one too.
    EXPECT_RAISES(FHandler->IsReadable(0), EIdConnClosedGracefully,
                  "Connection Closed Gracefully.") << "readable while closed";
    // The peer sees the close.
    EXPECT_TRUE(server.WaitDone(5000));
}

TEST_F(ClientConnectTest, ActivateWithoutConnectIsNotOpen)
{
    // A handler of its own, because the fixture's is already activated and could not show the
    // state before that.
    TIdIOHandlerSocket handler;
    EXPECT_EQ(handler.SocketBinding(), nullptr);
    EXPECT_FALSE(handler.IsOpen());
    handler.Activate();
    EXPECT_TRUE(handler.Activated());
    // Activate creates the binding. IsOpen stays false until a connect gives that binding a
    // connected socket.
    ASSERT_NE(handler.SocketBinding(), nullptr);
    EXPECT_FALSE(handler.IsOpen());
}

TEST_F(ClientConnectTest, ReceiveReportsPeerCloseAndResetAsRawResults)
{
    ScriptedServer closer([](PeerSocket& APeer, int) { APeer.Close(); });
    Connect("127.0.0.1", closer.Port());
    char buffer[8];
    // A close by the peer makes the socket readable, so the wait returns true although no data
    // will come. The receive then tells the two apart with its 0.
    ASSERT_TRUE(FHandler->IsReadable(5000));
    EXPECT_EQ(FHandler->ReceiveInto(buffer, sizeof buffer), 0);
    FHandler->Deactivate();

    // The peer resets only once the connect is complete: a reset that came first would
    // fail the connect itself (the address refresh finds the socket not connected).
    ScriptedServer resetter([](PeerSocket& APeer, int) {
        APeer.ReadExact(1);
        APeer.Reset();
    });
    FHandler->Activate();
    Connect("127.0.0.1", resetter.Port());
    // This byte lets the server pass its ReadExact and go on to the reset.
    ASSERT_EQ(FHandler->SendFrom("x", 1), 1);
    ASSERT_TRUE(FHandler->IsReadable(5000));
    // The error comes back as -1 and not as an exception. Raising is left to CheckSocketResult.
    EXPECT_EQ(FHandler->ReceiveInto(buffer, sizeof buffer), -1);
    // With the code listed as expected, CheckSocketResult returns true where it would otherwise
    // raise, and LastErrorCode tells which error it was.
    EXPECT_TRUE(TheStack->CheckSocketResult(-1, {Id_WSAECONNRESET}));
    EXPECT_EQ(TheStack->LastErrorCode(), Id_WSAECONNRESET);
}

TEST_F(ClientConnectTest, SendToAGonePeerFailsWithoutKillingTheProcess)
{
    // The peer resets only once the connect is complete: a reset that came first would
    // fail the connect itself (the address refresh finds the socket not connected).
    ScriptedServer resetter([](PeerSocket& APeer, int) {
        APeer.ReadExact(1);
        APeer.Reset();
    });
    Connect("127.0.0.1", resetter.Port());
    ASSERT_EQ(FHandler->SendFrom("x", 1), 1);
    // The server's script has ended, and with it the reset has been issued, before the sends
    // begin.
    ASSERT_TRUE(resetter.WaitDone(5000));
    std::string block(65536, 'x');
    int32_t result = 0;
    // A send can still succeed if it goes into the local buffer before the reset is noticed, so
    // the loop repeats until one fails, 50 blocks at the most. A POSIX send to a broken connection
    // can also raise SIGPIPE, which by default ends the process; reaching the next line shows that
    // it did not.
    for (int i = 0; i < 50 && result >= 0; ++i)
        result = FHandler->SendFrom(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(result, -1);
    if (const auto e = RAISED(TheStack->CheckSocketResult(result), EIdSocketError)) {
        // Either code is right: which one appears depends on whether the reset is still pending on
        // the socket or has been reported already.
        EXPECT_TRUE(e->SocketErrorCode() == Id_WSAECONNRESET || e->SocketErrorCode() == Id_WSAESHUTDOWN) << e->SocketErrorCode();
    }
}

TEST_F(ClientConnectTest, IsReadableWaitsForDataWithinItsBound)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.ReadExact(1);
        APeer.Send("y");
        APeer.WaitClosed(10000);
    });
    Connect("127.0.0.1", server.Port());
    // The server sends nothing until it has received a byte, so this wait must run out and return
    // false, without an exception.
    EXPECT_FALSE(FHandler->IsReadable(50));
    ASSERT_EQ(FHandler->SendFrom("x", 1), 1);
    EXPECT_TRUE(FHandler->IsReadable(5000));
    FHandler->Deactivate();
}

TEST_F(ClientConnectTest, ConnectionGoesToTheProxyWhenSocksIsSet)
{
    // Atomic because the server's script sets it outside the test's own flow of control.
    std::atomic<bool> reached{false};
    ScriptedServer proxy([&](PeerSocket& APeer, int) {
        reached = true;
        APeer.ReadExact(3); // the SOCKS 5 greeting
        APeer.Close();
    });
    FHandler->SocksInfo()->SetVersion(svSocks5);
    FHandler->SocksInfo()->SetHost("localhost");
    FHandler->SocksInfo()->SetPort(proxy.Port());
    // The proxy closes without answering the greeting, hence this error. The target name lies
    // under .invalid, which is reserved and does not resolve; the recorded events name the proxy's
    // host in its place.
    EXPECT_THROW(Connect("ftp.example.invalid", 21), EIdSocksServerRespondError);
    EXPECT_TRUE(reached.load());
    ASSERT_GE(FEvents.Events().size(), 2u);
    EXPECT_EQ(FEvents.Events()[0].Text, "Resolving hostname localhost.");
    EXPECT_EQ(FEvents.Events()[1].Text, "Connecting to 127.0.0.1.");
    EXPECT_EQ(FHandler->SocketBinding()->RemotePort(), proxy.Port());
}

TEST_F(ClientConnectTest, HandlersDoNotLeakDescriptors)
{
    // One connection more than used, so that the listening socket stays open.
    ScriptedServer server([](PeerSocket& APeer, int) { APeer.WaitClosed(10000); }, 21);
    // Counted after the server is listening, so that its listening socket is in both counts.
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        // There is no Deactivate in the loop: the handler's destructor must release the connected
        // socket.
        TIdIOHandlerSocket handler;
        handler.Activate();
        // Even rounds pass no limit and odd rounds pass 2000, so ten connections go through each
        // way of connecting.
        handler.ConnectTo("127.0.0.1", server.Port(), "", 0, 0, 0, i % 2 == 0 ? -1 : 2000);
        ASSERT_TRUE(handler.IsOpen());
    }
    // Wait until the server has seen every close.
    WaitUntil([&] { return OpenDescriptorCount() == before; }, 5000);
    // The server runs in this process, so the sockets it accepted are counted too. That is why the
    // count may need time to fall back.
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(ClientConnectTest, WholeFileSendDeliversTheFile)
{
    TempDir dir;
    // 3 MiB and 17 bytes, 3145745 in all, is no multiple of a usual block size, so the last piece
    // sent is a short one.
    const std::string data = RandomBytes(3 * 1024 * 1024 + 17, 7);
    WriteFileBytes(dir.File("f.bin"), data);
    ScriptedServer server([](PeerSocket& APeer, int) { APeer.ReadUntilClose(20000); });
    Connect("127.0.0.1", server.Port());
    // The routine is reached through a pointer that can be null, so this is checked before the
    // call.
    ASSERT_NE(ServeFileRoutine, nullptr);
    EXPECT_EQ(ServeFileRoutine(FHandler->SocketBinding()->Descriptor(), dir.File("f.bin")),
              static_cast<int64_t>(data.size()));
    // The server reads until the connection closes, so the handler must close before the wait for
    // the server can succeed.
    FHandler->Deactivate();
    ASSERT_TRUE(server.WaitDone(20000));
    // Compared as a bool: on a mismatch the test framework would otherwise print both
    // three-megabyte strings.
    EXPECT_EQ(server.Received() == data, true);
    // A missing file sends nothing.
    EXPECT_EQ(ServeFileRoutine(-1, dir.File("missing")), 0);
}

TEST_F(ClientConnectTest, WholeFileSendToAGonePeerFailsWithoutKillingTheProcess)
{
    TempDir dir;
    WriteFileBytes(dir.File("f.bin"), RandomBytes(8 * 1024 * 1024, 3));
    // The peer resets only once the connect is complete: a reset that came first would
    // fail the connect itself (the address refresh finds the socket not connected).
    ScriptedServer resetter([](PeerSocket& APeer, int) {
        APeer.ReadExact(1);
        APeer.Reset();
    });
    Connect("127.0.0.1", resetter.Port());
    ASSERT_EQ(FHandler->SendFrom("x", 1), 1);
    ASSERT_TRUE(resetter.WaitDone(5000));
    // The reset must have reached this end too. Until then the kernel could accept part of the
    // file and the result would depend on timing.
    ASSERT_TRUE(WaitUntilPeerClosed(FHandler->SocketBinding()->Descriptor(), 5000));
    // Failure shows as 0, the same result as for a missing file, so the return value alone does
    // not tell the two apart.
    EXPECT_EQ(ServeFileRoutine(FHandler->SocketBinding()->Descriptor(), dir.File("f.bin")), 0);
    // And again, now that the connection is known to be gone.
    EXPECT_EQ(ServeFileRoutine(FHandler->SocketBinding()->Descriptor(), dir.File("f.bin")), 0);
}
