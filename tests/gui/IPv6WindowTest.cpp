// The window against pyftpdlib listening on ::1 alone, reached through the host field's
// "[::1]:port": connect, list, copy both ways.
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

using plovik::test::FtpServer;
using plovik::test::ReadFileBytes;
using plovik::test::WriteFileBytes;

namespace {

bool Contains(const std::vector<std::string>& AList, const std::string& AText)
{
    return std::find(AList.begin(), AList.end(), AText) != AList.end();
}

} // namespace

TEST_F(WindowTest, AServerOnIPv6LoopbackOnlyIsListedAndCopiedToAndFrom)
{
    FtpServer server("tester", "secret", "::1");
    const std::string down = plovik::test::RandomBytes(250000, 8);
    const std::string up = plovik::test::RandomBytes(150000, 9);
    WriteFileBytes(server.Root() + "/down.bin", down);
    WriteFileBytes(Local.File("up.bin"), up);
    Type("eHost", "[::1]:" + std::to_string(server.Port()));
    Type("eLogin", server.User());
    Type("eHaslo", server.Password());
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_FALSE(Contains(Statuses, "Resolving hostname ::1."));
    EXPECT_EQ(Window->Controller()->idFTP()->Host(), "::1");
    EXPECT_TRUE(Contains(Statuses, "Connecting to ::1."));
    EXPECT_TRUE(Contains(Statuses, "Connection established"));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "down.bin"}));

    ClickItem("rList", "down.bin");
    Click("Button1");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("down.bin")), down);

    Window->RefreshLocalList();
    ClickItem("lList", "up.bin");
    QTest::mouseClick(Child<QToolButton>("ToolButton4"), Qt::LeftButton);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(server.Root() + "/up.bin"), up);
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "down.bin", "up.bin"}));
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-ipv6.png"))));
}
