// The anti-freeze hooks: who is in effect, when the user interface is let run, and how
// the socket waits and the connect are cut into slices while one is in effect.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"
#include "tests/socket/SocketTestKit.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SlowNames.h"

using namespace plovik;

using namespace plovik::test;

namespace {

std::atomic<int> PumpsOfAnyInstance{0};

class CountingAntiFreeze : public TIdAntiFreezeBase {
public:
    explicit CountingAntiFreeze(TComponent* AOwner = nullptr) : TIdAntiFreezeBase(AOwner) {}
    void PumpMessages() override
    {
        ++Pumps;
        ++PumpsOfAnyInstance;
        if (OnPump)
            OnPump(Pumps);
    }
    int Pumps = 0;
    std::function<void(int)> OnPump;
};

} // namespace

TEST(AntiFreezeTest, WithoutAnInstanceNothingIsPumped)
{
    {
        CountingAntiFreeze gone;
    }
    EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), nullptr);
    EXPECT_FALSE(TIdAntiFreezeBase::IsInEffect());
    const int before = PumpsOfAnyInstance.load();
    TIdAntiFreezeBase::YieldToUI(true, true);
    TIdAntiFreezeBase::YieldToUI(false, false);
    EXPECT_EQ(PumpsOfAnyInstance.load(), before);
}

TEST(AntiFreezeTest, DefaultsOfANewInstance)
{
    CountingAntiFreeze af;
    EXPECT_TRUE(af.Active());
    EXPECT_TRUE(af.ApplicationHasPriority());
    EXPECT_TRUE(af.OnlyWhenIdle());
    EXPECT_EQ(af.IdleTimeOut(), 250);
    EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), &af);
    EXPECT_TRUE(TIdAntiFreezeBase::IsInEffect());
}

namespace {

struct YieldCase {
    bool OnlyWhenIdle;
    bool Active;
    bool Idle;
    bool Force;
    bool Pumped;
};

const YieldCase YieldCases[] = {
    {true, true, false, false, false},  {true, true, true, false, true},   {true, true, false, true, true},
    {true, true, true, true, true},     {false, true, false, false, true}, {false, true, true, false, true},
    {true, false, true, true, false},   {false, false, false, false, false},
};

class YieldToUITest : public ::testing::TestWithParam<YieldCase> {};

void PrintTo(const YieldCase& ACase, std::ostream* AOut)
{
    *AOut << "onlyWhenIdle " << ACase.OnlyWhenIdle << " active " << ACase.Active << " idle " << ACase.Idle
          << " force " << ACase.Force;
}

} // namespace

TEST_P(YieldToUITest, IdleRules)
{
    const YieldCase& c = GetParam();
    CountingAntiFreeze af;
    af.SetOnlyWhenIdle(c.OnlyWhenIdle);
    af.SetActive(c.Active);
    EXPECT_EQ(TIdAntiFreezeBase::IsInEffect(), c.Active);
    TIdAntiFreezeBase::YieldToUI(c.Idle, c.Force);
    EXPECT_EQ(af.Pumps, c.Pumped ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, YieldToUITest, ::testing::ValuesIn(YieldCases));

TEST(AntiFreezeTest, HooksDoNothingOffTheMainThread)
{
    CountingAntiFreeze af;
    bool inEffect = true;
    std::thread other([&] {
        inEffect = TIdAntiFreezeBase::IsInEffect();
        TIdAntiFreezeBase::YieldToUI(true, true);
    });
    other.join();
    EXPECT_FALSE(inEffect);
    EXPECT_EQ(af.Pumps, 0);
}

TEST(AntiFreezeTest, ANewInstanceReplacesTheOldAndEitherClearsOnDestruction)
{
    auto first = std::make_unique<CountingAntiFreeze>();
    auto second = std::make_unique<CountingAntiFreeze>();
    EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), second.get());
    TIdAntiFreezeBase::YieldToUI(true, false);
    EXPECT_EQ(first->Pumps, 0);
    EXPECT_EQ(second->Pumps, 1);
    first.reset();
    EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), nullptr);
    EXPECT_FALSE(TIdAntiFreezeBase::IsInEffect());
}

namespace {

// A connected handler whose peer answers one byte with one byte.
class SlicedWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FServer = std::make_unique<ScriptedServer>([](PeerSocket& APeer, int) {
            if (APeer.ReadExact(1, 10000) == "x")
                APeer.Send("y");
            APeer.WaitClosed(10000);
        });
        FHandler = std::make_unique<TIdIOHandlerSocket>();
        FHandler->Activate();
        FHandler->ConnectTo("127.0.0.1", FServer->Port(), "", 0, 0, 0, 5000);
    }
    void TearDown() override
    {
        FHandler.reset();
        FServer.reset();
    }

    std::unique_ptr<ScriptedServer> FServer;
    std::unique_ptr<TIdIOHandlerSocket> FHandler;
};

} // namespace

TEST_F(SlicedWaitTest, WaitWithoutLimitRunsInSlicesUntilReadable)
{
    CountingAntiFreeze af;
    af.SetIdleTimeOut(20);
    // The third time the user interface runs, it makes the peer answer.
    af.OnPump = [this](int APumps) {
        if (APumps == 3)
            FHandler->SendFrom("x", 1);
    };
    EXPECT_TRUE(FHandler->IsReadable(-2));
    // Three empty slices pumped; the slice that found the answer did not.
    EXPECT_EQ(af.Pumps, 3);
}

TEST_F(SlicedWaitTest, LongLimitedWaitIsSplitInTwo)
{
    CountingAntiFreeze af;
    af.SetIdleTimeOut(30);
    EXPECT_FALSE(FHandler->IsReadable(80));
    EXPECT_EQ(af.Pumps, 2);
    af.Pumps = 0;
    EXPECT_FALSE(FHandler->IsReadable(30));
    EXPECT_EQ(af.Pumps, 1);
}

TEST_F(SlicedWaitTest, WithEveryWaitSlicedALimitedWaitRunsInSlicesToItsLimit)
{
    CountingAntiFreeze af;
    af.SetIdleTimeOut(30);
    af.SetSliceEveryWait(true);
    // 30 + 30 + 20 ms, the interface run after each.
    EXPECT_FALSE(FHandler->IsReadable(80));
    EXPECT_EQ(af.Pumps, 3);
    // The limit counts waiting only: the interface's own time does not use it up.
    af.Pumps = 0;
    af.OnPump = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    EXPECT_FALSE(FHandler->IsReadable(60));
    EXPECT_EQ(af.Pumps, 2);
    // Readable once the peer has answered (in the second slice, or a little later on a
    // loaded machine): the wait ends there, long before its 166 slices.
    af.Pumps = 0;
    af.OnPump = [this](int APumps) {
        if (APumps == 1)
            FHandler->SendFrom("x", 1);
    };
    EXPECT_TRUE(FHandler->IsReadable(5000));
    EXPECT_GE(af.Pumps, 1);
    EXPECT_LT(af.Pumps, 100);
}

TEST_F(SlicedWaitTest, InactiveInstanceNeitherSlicesNorPumps)
{
    CountingAntiFreeze af;
    af.SetIdleTimeOut(10);
    af.SetActive(false);
    EXPECT_FALSE(FHandler->IsReadable(60));
    EXPECT_EQ(af.Pumps, 0);
}

TEST_F(SlicedWaitTest, ReadableWaitPumpsWhenNotOnlyWhenIdle)
{
    CountingAntiFreeze af;
    af.SetOnlyWhenIdle(false);
    FHandler->SendFrom("x", 1);
    EXPECT_TRUE(FHandler->IsReadable(5000));
    // One wait found the answer and, not being idle, still let the interface run.
    EXPECT_EQ(af.Pumps, 1);
}

TEST(AntiFreezeConnectTest, ConnectWithoutTimeOutRunsOnAWorkerAndPumps)
{
    ScriptedServer server([](PeerSocket& APeer, int) { APeer.WaitClosed(10000); });
    CountingAntiFreeze af;
    af.SetIdleTimeOut(10);
    TIdIOHandlerSocket handler;
    handler.Activate();
    handler.ConnectTo("127.0.0.1", server.Port(), "", 0, 0, 0, -1);
    EXPECT_TRUE(handler.IsOpen());
    // The caller slept in slices of 10 ms and let the user interface run after each.
    EXPECT_GE(af.Pumps, 1);
    handler.Deactivate();
}

TEST(AntiFreezeConnectTest, PlainConnectDoesNotPump)
{
    ScriptedServer server([](PeerSocket& APeer, int) { APeer.WaitClosed(10000); });
    CountingAntiFreeze af;
    af.SetActive(false);
    TIdIOHandlerSocket handler;
    handler.Activate();
    handler.ConnectTo("127.0.0.1", server.Port(), "", 0, 0, 0, -1);
    EXPECT_TRUE(handler.IsOpen());
    EXPECT_EQ(af.Pumps, 0);
    handler.Deactivate();
}

TEST(AntiFreezeConnectTest, ErrorRaisedWhileTheInterfaceRunsEndsTheConnect)
{
    // A listener that never takes the connection keeps the connect pending.
    socket_test::TestSocket listener(0, 0);
    socket_test::TestSocket filler;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(listener.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(filler.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);

    CountingAntiFreeze af;
    af.SetIdleTimeOut(10);
    af.OnPump = [](int APumps) {
        if (APumps == 3)
            throw EIdException("stop");
    };
    TIdIOHandlerSocket handler;
    handler.Activate();
    EXPECT_RAISES(handler.ConnectTo("127.0.0.1", listener.Port(), "", 0, 0, 0, -2), EIdException, "stop");
    EXPECT_FALSE(handler.IsOpen());
}

namespace {

// A connected handler whose peer reads nothing until it is released (or 5 s have
// passed, so that a send that blocks fails the test instead of hanging it).
class StalledPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FServer = std::make_unique<ScriptedServer>([this](PeerSocket& APeer, int) {
            FRelease.Wait(5000);
            FDrained = APeer.ReadUntilClose(10000).size();
        });
        FHandler = std::make_unique<TIdIOHandlerSocket>();
        FHandler->Activate();
        FHandler->ConnectTo("127.0.0.1", FServer->Port(), "", 0, 0, 0, 5000);
    }
    void TearDown() override
    {
        FRelease.Raise();
        FHandler.reset();
        FServer.reset();
    }

    // Sends ABytes through SendFrom until all went or SendFrom raised; the bytes sent.
    size_t SendAll(const std::string& ABytes)
    {
        size_t done = 0;
        while (done < ABytes.size()) {
            int32_t sent = FHandler->SendFrom(ABytes.data() + done, static_cast<int32_t>(ABytes.size() - done));
            if (sent <= 0)
                break;
            done += static_cast<size_t>(sent);
        }
        return done;
    }

    Signal FRelease;
    std::atomic<size_t> FDrained{0};
    std::unique_ptr<ScriptedServer> FServer;
    std::unique_ptr<TIdIOHandlerSocket> FHandler;
};

const std::string ManyBytes(32 * 1024 * 1024, 'z');

} // namespace

TEST_F(StalledPeerTest, ASendIntoAPeerThatDoesNotReadLetsTheInterfaceRunAndEndsWhenItRaises)
{
    CountingAntiFreeze af;
    af.SetIdleTimeOut(10);
    af.SetSliceEveryWait(true);
    af.OnPump = [](int APumps) {
        if (APumps == 5)
            throw EIdException("stop");
    };
    EXPECT_RAISES(SendAll(ManyBytes), EIdException, "stop");
    EXPECT_EQ(af.Pumps, 5);
    // Raised while the peer still held back.
    EXPECT_EQ(FDrained.load(), 0u);
}

TEST_F(StalledPeerTest, ASendWhoseSocketIsClosedWhileTheInterfaceRunsEndsWithTheClosedSocketError)
{
    CountingAntiFreeze af;
    af.SetIdleTimeOut(10);
    af.SetSliceEveryWait(true);
    // As an abort from the user interface does.
    af.OnPump = [this](int APumps) {
        if (APumps == 2)
            FHandler->Deactivate();
    };
    Raised<EIdSocketError> e = RAISED(SendAll(ManyBytes), EIdSocketError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->SocketErrorCode(), Id_WSAENOTSOCK);
    EXPECT_EQ(af.Pumps, 2);
}

TEST_F(StalledPeerTest, SendsAreNotSlicedUnlessAsked)
{
    CountingAntiFreeze af;
    af.SetIdleTimeOut(10);
    // The peer reads once the plain send blocks in the system's send, without pumps; a
    // sliced send never blocks there.
    std::thread release([this, sender = CurrentThreadId()] {
        EXPECT_TRUE(WaitUntilBlockedInSend(sender, 10000));
        FRelease.Raise();
    });
    const std::string bytes(8 * 1024 * 1024, 'q');
    EXPECT_EQ(SendAll(bytes), bytes.size());
    release.join();
    EXPECT_EQ(af.Pumps, 0);
}

TEST(AntiFreezeLookUpTest, ANameIsLookedUpAsideWhileTheInterfaceRunsAndALeftLookUpEndsAlone)
{
    ASSERT_EQ(TheStack, nullptr) << "a network component outlived its test";
    SlowNames names;
    ScriptedServer server([](PeerSocket& APeer, int) { APeer.WaitClosed(10000); }, 2);
    CountingAntiFreeze af;
    af.SetIdleTimeOut(10);
    af.SetSliceEveryWait(true);
    // The name server answers after the fifth slice.
    af.OnPump = [](int APumps) {
        if (APumps == 5)
            SlowNameStack::Gate().Raise();
    };
    {
        TIdIOHandlerSocket handler;
        handler.Activate();
        handler.ConnectTo("server.slow", server.Port(), "", 0, 0, 0, 5000);
        EXPECT_TRUE(handler.IsOpen());
        EXPECT_GE(af.Pumps, 5);
        handler.Deactivate();
    }
    // Given up by the interface: the connect ends at once, the look-up goes on alone.
    SlowNameStack::GateHolder() = std::make_unique<Signal>();
    af.Pumps = 0;
    af.OnPump = [](int APumps) {
        if (APumps == 3)
            throw EIdException("stop");
    };
    {
        TIdIOHandlerSocket handler;
        handler.Activate();
        EXPECT_RAISES(handler.ConnectTo("other.slow", server.Port(), "", 0, 0, 0, 5000), EIdException, "stop");
        EXPECT_EQ(SlowNameStack::Ended() + 1, SlowNameStack::Started());
    }
    // It holds the stack until it has ended.
    EXPECT_NE(TheStack, nullptr);
}
