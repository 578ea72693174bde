// The window against pyftpdlib listening on ::1 alone, reached through the host field's
// "[::1]:port": connect, list, copy both ways. A name of both families: each connect
// attempt on the status line.
#include "tests/gui/GuiSupport.h"

#include "tests/controller/WindowPeers.h"
#include "tests/support/SlowNames.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

using plovik::test::FtpServer;
using plovik::test::ReadFileBytes;
using plovik::test::WriteFileBytes;

// The port reaches the client only through the host field here, as no SetPort call is made. The
// brackets keep the colons of the address apart from the one before the port, and Host() must hold
// the address without them.
TEST_F(WindowTest, AServerOnIPv6LoopbackOnlyIsListedAndCopiedToAndFrom)
{
    FtpServer server("tester", "secret", "::1");
    // The two contents differ in length, so a copy made in the wrong direction cannot compare
    // equal.
    const std::string down = plovik::test::RandomBytes(250000, 8);
    const std::string up = plovik::test::RandomBytes(150000, 9);
    WriteFileBytes(server.Root() + "/down.bin", down);
    WriteFileBytes(Local.File("up.bin"), up);
    Type("eHost", "[::1]:" + std::to_string(server.Port()));
    Type("eLogin", server.User());
    Type("eHaslo", server.Password());
    Click("bConnect");
    // The streamed Errors.front() is evaluated only when the assertion fails, so an empty list is
    // not read.
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // A literal address needs no lookup; a host name does show this line, as the next test
    // expects.
    EXPECT_FALSE(Contains(Statuses, "Resolving hostname ::1."));
    EXPECT_EQ(Window->Controller()->idFTP()->Host(), "::1");
    EXPECT_TRUE(Contains(Statuses, "Connecting to ::1."));
    EXPECT_TRUE(Contains(Statuses, "Connection established"));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "down.bin"}));

    ClickItem("rList", "down.bin");
    Click("Button1");
    // The queue's own connections reach the server on ::1 too.
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("down.bin")), down);
    // WaitQueueFinished only tells that no work is left, and a failed transfer leaves the queue as
    // well, so the failed tab is checked apart.
    EXPECT_TRUE(Window->Controller()->Queue().Tab(qtFailed).empty());

    // up.bin was written to disk after the window had opened, so the pane is read again before the
    // row is looked up by its text.
    Window->RefreshLocalList();
    ClickItem("lList", "up.bin");
    QTest::mouseClick(Child<QToolButton>("ToolButton4"), Qt::LeftButton);
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(server.Root() + "/up.bin"), up);
    EXPECT_TRUE(Window->Controller()->Queue().Tab(qtFailed).empty());
    // The remote pane reads its directory again after the upload.
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "down.bin", "up.bin"}));
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-ipv6.png"))));
}

TEST_F(WindowTest, EachConnectAttemptToANameOfTwoAddressesIsShownOnTheStatusLine)
{
    // Both names give ::1 first, then 127.0.0.1. SetUp has already made a window, so a new one is
    // opened to have its network components made while these names are in force.
    FixedNames names({{"dual.test", {"::1", "127.0.0.1"}}, {"dead.test", {"::1", "127.0.0.1"}}});
    OpenWindow();
    ServedOnOneAddress<StallingFtp> server([](int) { return std::make_unique<StallingFtp>(Stage::None); }, "::1");
    const std::string port = std::to_string(server.Port());
    Type("eHost", "dual.test:" + port);
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Statuses.clear();
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // The comparison below steps four entries from begin(), so a shorter list must stop the test
    // here.
    ASSERT_GE(Statuses.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(Statuses.begin(), Statuses.begin() + 4),
              (std::vector<std::string>{"Resolving hostname dual.test.", "Connecting to ::1.",
                                        "Could not connect to ::1: Socket Error # 10061 Connection refused.",
                                        "Connecting to 127.0.0.1."}));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin"}));
    // With a connection open the button closes it; without this press the later one would
    // disconnect instead of trying dead.test.
    Click("bConnect");
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());

    // Neither answers: both attempts shown, and the last one's error.
    ServedOnOneAddress<ClosedPort> dead([](int) { return std::make_unique<ClosedPort>("127.0.0.1", 0); }, "::1");
    Type("eHost", "dead.test:" + std::to_string(dead.Port()));
    Statuses.clear();
    Click("bConnect");
    // Two attempts fail but one error is reported; the refusal of ::1 appears on the status line
    // alone.
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "Socket Error # 10061\r\nConnection refused.");
    EXPECT_TRUE(Contains(Statuses, "Could not connect to ::1: Socket Error # 10061 Connection refused."));
    EXPECT_TRUE(Contains(Statuses, "Connecting to 127.0.0.1."));
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
}
