// What the window remembers between runs, in the test program's private settings
// location: the last host, port and login, the last local directory, its place and
// size; never a password.
#include <QSettings>
#include <sys/stat.h>

#include "app/qt/SettingsStore.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

class RememberedSettingsTest : public WindowTest {
protected:
    // Closes the window as the user does and opens the next run's.
    void Restart()
    {
        Window->close();
        Window.reset();
        Window = std::make_unique<TMainWindow>();
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get(), 5000));
    }
    std::string SettingsFileBytes()
    {
        TQtSettingsStore store;
        return ReadFileBytes(FromQ(store.Settings().fileName()));
    }
    std::string Field(const char* AName) { return FromQ(Child<QLineEdit>(AName)->text()); }
};

} // namespace

TEST_F(RememberedSettingsTest, TheNextRunStartsWithTheLastConnectionAndDirectoryButNoPassword)
{
    FtpServer server("tester", "s3cret-Pa55");
    ASSERT_EQ(::mkdir(Local.File("work").c_str(), 0700), 0);
    Window->LocalPane()->SetDirectory(Local.File("work"));
    Type("eHost", Format("127.0.0.1:%d", {int64_t(server.Port())}));
    Type("eLogin", "tester");
    Type("eHaslo", "s3cret-Pa55");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    Window->move(50, 60);
    Window->resize(640, 560);
    Restart();

    const std::string file = SettingsFileBytes();
    EXPECT_NE(file.find("tester"), std::string::npos);
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
    EXPECT_EQ(Field("eHost"), Format("127.0.0.1:%d", {int64_t(server.Port())}));
    EXPECT_EQ(Field("eLogin"), "tester");
    EXPECT_EQ(Field("eHaslo"), "");
    EXPECT_EQ(Window->LocalDirectory(), Local.File("work"));
    EXPECT_EQ(Window->LocalCaption(), Local.File("work"));
    EXPECT_EQ(Window->pos(), QPoint(50, 60));
    EXPECT_EQ(Window->size(), QSize(640, 560));
    // The remembered address connects as it stands, with the password typed again.
    Type("eHaslo", "s3cret-Pa55");
    QTest::keyClick(Child<QLineEdit>("eHaslo"), Qt::Key_Return);
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
}

TEST_F(RememberedSettingsTest, AnAddressWithAPasswordLeavesOnlyHostPortAndLogin)
{
    FtpServer server("anna", "tajne-haslo");
    Type("eHost", Format("ftp://anna:tajne-haslo@127.0.0.1:%d/", {int64_t(server.Port())}));
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    Restart();
    EXPECT_EQ(SettingsFileBytes().find("tajne"), std::string::npos);
    EXPECT_EQ(Field("eHost"), Format("127.0.0.1:%d", {int64_t(server.Port())}));
    EXPECT_EQ(Field("eLogin"), "anna");
    EXPECT_EQ(Field("eHaslo"), "");
}

TEST_F(RememberedSettingsTest, AFailedConnectAndAVanishedDirectoryAreNotRemembered)
{
    plovik::test::ClosedPort closed;
    ASSERT_EQ(::mkdir(Local.File("gone").c_str(), 0700), 0);
    Window->LocalPane()->SetDirectory(Local.File("gone"));
    Type("eHost", Format("127.0.0.1:%d", {int64_t(closed.Port())}));
    Type("eLogin", "nobody");
    Click("bConnect");
    ASSERT_EQ(Errors.size(), 1u);
    ASSERT_EQ(::chdir(Local.Path().c_str()), 0);
    ASSERT_EQ(::rmdir(Local.File("gone").c_str()), 0);
    Restart();
    EXPECT_EQ(Field("eHost"), "");
    EXPECT_EQ(Field("eLogin"), "");
    // The directory is gone: the pane shows the working directory, as on a first run.
    EXPECT_EQ(Window->LocalDirectory(), Local.Path());
}
