// The anti-freeze hooks: who is in effect, when the user interface is let run, and how
// the socket waits and the connect are cut into slices while one is in effect.
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"
#include "tests/socket/SocketTestKit.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"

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
