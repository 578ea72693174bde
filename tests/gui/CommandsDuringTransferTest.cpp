// Commands started while a long copy runs in the transfer queue, and closing the window
// during one.
#include <QSignalSpy>

#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

using plovik::test::FtpServer;
using plovik::test::ReadFileBytes;
using plovik::test::WriteFileBytes;

namespace {

class LongTransferTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // pyftpdlib sends twice its limit at once, then keeps to it: a few seconds of copy.
        FtpServerOptions options;
        options.SendLimit = 2 * 1024 * 1024;
        Server = std::make_unique<FtpServer>(options);
        WriteFileBytes(Server->Root() + "/big.bin", Bytes);
        WriteFileBytes(Server->Root() + "/other.txt", "o");
        ConnectTo(*Server);
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        ClickItem("rList", "big.bin");
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        Server.reset();
    }
    // The queue's copy has begun to move bytes.
    bool InDataPhase()
    {
        TTransferQueue& queue = Window->Controller()->Queue();
        for (int64_t id : queue.Tab(qtQueue))
            if (const TQueueRow* row = queue.Row(id); row != nullptr && row->Item.State == tsRunning && row->Done > 0)
                return true;
        return false;
    }

    const std::string Bytes = plovik::test::RandomBytes(8 * 1024 * 1024, 11);
    std::unique_ptr<FtpServer> Server;
};

} // namespace

TEST_F(LongTransferTest, CommandsOfTheBrowsingConnectionRunDuringAQueuedCopyAndLeaveItWhole)
{
    bool tried = false, running = false;
    std::vector<std::string> listed;
    WhenPumped([this] { return InDataPhase(); },
               [&] {
                   tried = true;
                   // The controls stay on: the copy runs on a connection of its own. A
                   // deletion (its question confirmed) runs at once on the browsing one.
                   EXPECT_TRUE(Child<QPushButton>("Button2")->isEnabled());
                   ClickItem("rList", "other.txt");
                   Click("Button2");
                   listed = RemoteTexts();
                   running = Window->Controller()->Queue().HasWork();
               });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(tried);
    EXPECT_TRUE(running);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(listed, (std::vector<std::string>{"[..]", "big.bin"}));
    EXPECT_FALSE(FileExists(Server->Root() + "/other.txt"));
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), Bytes);
    EXPECT_TRUE(FileExists(Server->Root() + "/big.bin"));
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(Child<QPushButton>("Button2")->isEnabled());
}

TEST_F(LongTransferTest, TheConnectToggleDuringAQueuedCopyClosesTheBrowsingConnectionAndANewConnectWorks)
{
    bool closed = false, running = false, caption = false, reconnected = false;
    WhenPumped([this] { return InDataPhase(); },
               [&] {
                   Click("bConnect");
                   closed = !Window->Controller()->idFTP()->IsConnected() && Window->StatusText() == "Disconnected.";
                   caption = Child<QPushButton>("bConnect")->text() == "Połącz" &&
                             Child<QPushButton>("Button1")->isEnabled();
                   running = Window->Controller()->Queue().HasWork();
                   // The window goes on: a new connect works while the copy still runs.
                   Click("bConnect");
                   reconnected = Window->Controller()->idFTP()->IsConnected();
               });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(caption);
    EXPECT_TRUE(running);
    EXPECT_TRUE(reconnected);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->Controller()->idFTP()->DataConnection(), nullptr);
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), Bytes);
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin", "other.txt"}));
}

namespace {

// The answer to the question a close with work queued asks.
struct CloseCase {
    const char* Name;
    const char* Answer;
    // The window closes at once, once the copy is whole, or not at all.
    enum { AtOnce, WhenDone, Stays } Then;
};

class CloseDuringTransfer : public LongTransferTest, public ::testing::WithParamInterface<CloseCase> {};

} // namespace

TEST_P(CloseDuringTransfer, AsksAboutTheQueueAndEndsCleanly)
{
    const CloseCase& c = GetParam();
    QSignalSpy closed(Window.get(), &TMainWindow::closed);
    bool asked = false;
    WhenPumped([this] { return InDataPhase(); },
               [&] {
                   Answers = {c.Answer};
                   Window->close();
                   asked = !Questions.empty() && Questions.back().Caption == AppStrings::CloseQueueCaption;
               });
    Click("Button1");
    if (c.Then == CloseCase::Stays)
        ASSERT_TRUE(WaitQueueFinished());
    else
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 60000));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    switch (c.Then) {
    case CloseCase::AtOnce:
        // The copy stopped with the window; its file is no whole copy.
        EXPECT_FALSE(FileExists(Local.File("big.bin")));
        break;
    case CloseCase::WhenDone:
        EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), Bytes);
        break;
    case CloseCase::Stays:
        EXPECT_EQ(closed.count(), 0);
        EXPECT_TRUE(Window->isVisible());
        EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), Bytes);
        break;
    }
    if (c.Then != CloseCase::Stays) {
        EXPECT_EQ(closed.count(), 1);
        EXPECT_FALSE(Window->isVisible());
        EXPECT_FALSE(Window->Controller()->Queue().HasWork());
    }
    // The window and its queue go away without a hang.
    Window.reset();
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringTransfer,
                         ::testing::Values(CloseCase{"Drop", AppStrings::CloseQueueDrop, CloseCase::AtOnce},
                                           CloseCase{"Finish", AppStrings::CloseQueueFinish, CloseCase::WhenDone},
                                           CloseCase{"Stay", AppStrings::DialogCancel, CloseCase::Stays}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(LongTransferTest, ExitDuringAQueuedCopyAsksAndEndsCleanly)
{
    QSignalSpy closed(Window.get(), &TMainWindow::closed);
    WhenPumped([this] { return InDataPhase(); },
               [this] {
                   Answers = {AppStrings::CloseQueueDrop};
                   Action("Wyjcie1")->trigger();
               });
    Click("Button1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 60000));
    ASSERT_FALSE(Questions.empty());
    EXPECT_EQ(Questions.back().Caption, AppStrings::CloseQueueCaption);
    EXPECT_FALSE(Window->isVisible());
    Window.reset();
}
