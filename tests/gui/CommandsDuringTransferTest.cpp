// Commands started while a long transfer runs, and closing the window during one.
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
        Server = std::make_unique<FtpServer>();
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
    bool InDataPhase() { return Window->Controller()->idFTP()->DataConnection() != nullptr; }

    const std::string Bytes = plovik::test::RandomBytes(48 * 1024 * 1024, 11);
    std::unique_ptr<FtpServer> Server;
};

} // namespace

TEST_F(LongTransferTest, ASecondCommandDuringTheTransferIsRefused)
{
    BrowsingConnectionCopies();
    bool tried = false;
    WhenPumped([this] { return InDataPhase(); },
               [&] {
                   tried = true;
                   // The controls are off, and a command reaching the window anyway is refused.
                   EXPECT_FALSE(Child<QPushButton>("Button2")->isEnabled());
                   Click("Button2");
                   Window->Controller()->Button2Click();
                   Window->Controller()->Usu1Click();
                   Window->Controller()->rListDblClick();
                   Window->Controller()->Button1Click();
               });
    Click("Button1");
    EXPECT_TRUE(tried);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), Bytes);
    EXPECT_TRUE(FileExists(Server->Root() + "/big.bin"));
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(Child<QPushButton>("Button2")->isEnabled());
}

TEST_F(LongTransferTest, TheConnectToggleDuringTheTransferStopsItAndCloses)
{
    BrowsingConnectionCopies();
    WhenPumped([this] { return InDataPhase(); }, [this] { Click("bConnect"); });
    Click("Button1");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Window->Controller()->idFTP()->DataConnection(), nullptr);
    EXPECT_EQ(Window->StatusText(), "Disconnected.");
    EXPECT_EQ(Child<QPushButton>("bConnect")->text(), "Połącz");
    EXPECT_TRUE(Child<QPushButton>("Button1")->isEnabled());
    // The window goes on: a new connect works.
    Click("bConnect");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
}

TEST_F(LongTransferTest, ClosingTheWindowDuringTheTransferEndsCleanly)
{
    BrowsingConnectionCopies();
    QSignalSpy closed(Window.get(), &TMainWindow::closed);
    bool refused = false;
    WhenPumped([this] { return InDataPhase(); },
               [&] {
                   Window->close();
                   refused = Window->isVisible();
               });
    Click("Button1");
    EXPECT_TRUE(refused);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // The window and its component go away after the command has unwound.
    Window.reset();
}

TEST_F(LongTransferTest, ExitDuringTheTransferEndsCleanly)
{
    BrowsingConnectionCopies();
    QSignalSpy closed(Window.get(), &TMainWindow::closed);
    WhenPumped([this] { return InDataPhase(); }, [this] { Action("Wyjcie1")->trigger(); });
    Click("Button1");
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(Window->isVisible());
    Window.reset();
}
