// Binding to a fixed port or into a port range, listening and accepting.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/socket/SocketTestKit.h"
#include "tests/support/StackFixture.h"
#include "base/IdException.h"
#include "socket/IdSocketHandle.h"

using namespace plovik;

using namespace plovik::test;
using socket_test::FreePortTriple;
using socket_test::TestSocket;

namespace {

// Each test gets a fresh handle with a stream socket that is open but not yet bound. A test moves
// it on through Bind and, where it needs a listener, StartListen and AcceptFrom, then reads the
// resulting addresses back from the handle.
class BindingTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        FHandle = std::make_unique<TIdSocketHandle>();
        FHandle->OpenSocket(Id_SOCK_STREAM, 0);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the handle goes before the base fixture takes down what it set up.
        FHandle.reset();
        StackTest::TearDown();
    }

    // Stores the address, the fixed port and the range, then binds. BindLocal takes no arguments,
    // so it works from what the handle holds and the setters must come first. Port 0 means no
    // fixed port, and a range counts if both bounds are non-zero.
    void Bind(const std::string& AIP, int32_t APort, int32_t AMin, int32_t AMax)
    {
        FHandle->SetIP(AIP);
        FHandle->SetPort(APort);
        FHandle->SetClientPortMin(AMin);
        FHandle->SetClientPortMax(AMax);
        FHandle->BindLocal();
    }

    std::unique_ptr<TIdSocketHandle> FHandle;
};

} // namespace

TEST_F(BindingTest, WithoutPortOrRangeTheSystemChoosesThePort)
{
    Bind("", 0, 0, 0);
    EXPECT_EQ(FHandle->IP(), "0.0.0.0");
    // Port 0 went in, so a positive value shows that the assigned port was read back after the
    // bind.
    EXPECT_GT(FHandle->Port(), 0);
}

TEST_F(BindingTest, OneZeroBoundMeansNoRange)
{
    Bind("127.0.0.1", 0, 0, 5000);
    EXPECT_EQ(FHandle->IP(), "127.0.0.1");
    EXPECT_GT(FHandle->Port(), 0);
    // Had the zero minimum counted as a bound, the search from the top would have tried 5000
    // first.
    EXPECT_NE(FHandle->Port(), 5000);
}

TEST_F(BindingTest, FixedPortIsUsedAndARangeIgnored)
{
    const int top = FreePortTriple();
    ASSERT_NE(top, 0);
    // The range names ports that are in use; only the fixed port is tried.
    TestSocket busy(top - 1, 1);
    Bind("127.0.0.1", top, top - 1, top - 1);
    EXPECT_EQ(FHandle->Port(), top);
}

TEST_F(BindingTest, FixedPortInUseCannotBind)
{
    // Port 0 lets the system pick a port, and busy holds it until the end of the test.
    TestSocket busy(0, 1);
    ASSERT_RAISES(Bind("127.0.0.1", busy.Port(), 0, 0), EIdCouldNotBindSocket,
                  "Could not bind socket. Address and port are already in use.") << "bound a busy port";
    // The socket stays allocated and unbound.
    EXPECT_TRUE(FHandle->HasDescriptor());
}

TEST_F(BindingTest, RangeIsSearchedFromTheTop)
{
    const int top = FreePortTriple();
    ASSERT_NE(top, 0);
    TestSocket busy(top, 1);
    // With top at 40002 the range is 40000 to 40002: 40002 is taken, the search steps down, and
    // 40001 is bound before 40000 is tried.
    Bind("127.0.0.1", 0, top - 2, top);
    EXPECT_EQ(FHandle->Port(), top - 1);
}

TEST_F(BindingTest, ReversedRangeIsRefusedBeforeAnyBind)
{
    ASSERT_RAISES(Bind("127.0.0.1", 0, 5010, 5000), EIdInvalidPortRange,
                  "Invalid Port Range (5010 - 5000)");
    // Called directly with 5010 and 5000 still set, the search reports failure by its result,
    // where BindLocal raises.
    EXPECT_FALSE(FHandle->BindInPortRange());
    // Nothing was bound: the socket can still bind anywhere.
    Bind("127.0.0.1", 0, 0, 0);
    EXPECT_GT(FHandle->Port(), 0);
}

TEST_F(BindingTest, FullRangeCannotBind)
{
    TestSocket busy(0, 1);
    const int port = busy.Port();
    // Equal bounds make a range of one port, so a single busy port exhausts it.
    ASSERT_RAISES(Bind("127.0.0.1", 0, port, port), EIdCanNotBindPortInRange,
                  "Can not bind in port range (" + std::to_string(port) + " - " + std::to_string(port) + ")");
}

TEST_F(BindingTest, BadLocalAddressTextIsRefused)
{
    ASSERT_RAISES(Bind("127.0.0.300", 0, 0, 0), EIdInvalidIPAddress,
                  "127.0.0.300 is not a valid IP address.");
}

TEST_F(BindingTest, OtherBindFailuresRaiseTheSocketError)
{
    // An address that is not this host's.
    if (const auto e = RAISED(Bind("192.0.2.1", 0, 0, 0), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAEADDRNOTAVAIL);
    }
}

TEST_F(BindingTest, ListenAndAcceptOnePeer)
{
    Bind("127.0.0.1", 0, 0, 0);
    FHandle->StartListen(15);
    const TIdStackSocketHandle listening = FHandle->Descriptor();
    const int port = FHandle->Port();

    // The kernel completes the connection in the listener's queue, so one thread can connect first
    // and accept afterwards.
    auto peer = ConnectTo("127.0.0.1", port);
    ASSERT_NE(peer, nullptr);
    TIdSocketHandle accepted;
    ASSERT_TRUE(accepted.AcceptFrom(listening));
    EXPECT_TRUE(accepted.HasDescriptor());
    EXPECT_EQ(accepted.IP(), "127.0.0.1");
    EXPECT_EQ(accepted.Port(), port);
    EXPECT_EQ(accepted.RemoteIP(), "127.0.0.1");
    EXPECT_GT(accepted.RemotePort(), 0);
    peer->Send("abc");
    ASSERT_TRUE(accepted.IsReadable(5000));
    char buffer[3];
    EXPECT_EQ(accepted.ReceiveBytes(buffer, 3, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(BindingTest, AcceptIntoTheListeningHandleForgetsTheListener)
{
    Bind("127.0.0.1", 0, 0, 0);
    FHandle->StartListen(1);
    const TIdStackSocketHandle listening = FHandle->Descriptor();
    auto peer = ConnectTo("127.0.0.1", FHandle->Port());
    // The accepted descriptor replaces the listener's in the handle. From here the copy in
    // listening is what still reaches the old socket.
    ASSERT_TRUE(FHandle->AcceptFrom(listening));
    EXPECT_NE(FHandle->Descriptor(), listening);
    // The listening socket is the caller's to close.
    EXPECT_EQ(TheStack->SockClose(listening), 0);
}

TEST_F(BindingTest, AcceptAfterTheListenerWasClosedReturnsFalse)
{
    Bind("127.0.0.1", 0, 0, 0);
    FHandle->StartListen(1);
    const TIdStackSocketHandle listening = FHandle->Descriptor();
    // The system may reuse a freed descriptor number, so a socket opened between here and the
    // accept could make listening valid again.
    FHandle->ReleaseSocket(true);
    TIdSocketHandle accepted;
    EXPECT_FALSE(accepted.AcceptFrom(listening));
    EXPECT_FALSE(accepted.HasDescriptor());
    EXPECT_EQ(accepted.IP(), "");
    EXPECT_EQ(accepted.Port(), 0);
}

TEST_F(BindingTest, AcceptWokenByTheListenersReleaseReturnsFalse)
{
    Bind("127.0.0.1", 0, 0, 0);
    FHandle->StartListen(1);
    const TIdStackSocketHandle listening = FHandle->Descriptor();
    // Shared and captured by value, both numbers stay valid even if the accept outlasts this test
    // body. A result of -1 means that no answer has come yet.
    auto result = std::make_shared<std::atomic<int>>(-1);
    auto waiter = std::make_shared<std::atomic<int>>(0);
    std::thread closer([this, waiter] {
        // Once the accept waits.
        if (WaitUntil([&] { return waiter->load() != 0; }, 10000)) {
            EXPECT_TRUE(WaitUntilBlocked(waiter->load(), 10000));
        }
        FHandle->ReleaseSocket(true);
    });
    const bool ended = RunWithTimeout(
        [listening, result, waiter] {
            *waiter = CurrentThreadId();
            TIdSocketHandle accepted;
            *result = accepted.AcceptFrom(listening) ? 1 : 0;
        },
        10000);
    // Joined before the assertion: a return from the test with a joinable thread would terminate
    // the process.
    closer.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(result->load(), 0);
}

TEST(SocketHandleTest, AssignCopiesTheAddressesOnly)
{
    TIdComponent keeper;
    TIdSocketHandle source, dest;
    source.SetIP("10.0.0.1");
    source.SetPort(2000);
    source.SetRemote("10.0.0.2", 21);
    source.SetClientPortMin(5000);
    source.SetClientPortMax(5010);
    dest.Assign(&source);
    EXPECT_EQ(dest.IP(), "10.0.0.1");
    EXPECT_EQ(dest.Port(), 2000);
    EXPECT_EQ(dest.RemoteIP(), "10.0.0.2");
    EXPECT_EQ(dest.RemotePort(), 21);
    // The source's range was 5000 to 5010, so the zeros show that it stays behind.
    EXPECT_EQ(dest.ClientPortMin(), 0);
    EXPECT_EQ(dest.ClientPortMax(), 0);
    EXPECT_FALSE(dest.HasDescriptor());

    TStringList other;
    EXPECT_THROW(dest.Assign(&other), EConvertError);
}
