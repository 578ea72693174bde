// The host field's forms in the window, against pyftpdlib on a port other than 21:
// "host:port", "[IPv6 address]:port" and ftp:// addresses, and the refusal of addresses
// that cannot work before anything is sent.
#include <sys/stat.h>

#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

std::string WithPort(const std::string& AFormat, int APort) { return Format(AFormat, {int64_t(APort)}); }

struct FormCase {
    const char* Name;
    const char* ServerHost;
    // "%d": the server's port.
    const char* Field;
    const char* Login;
    const char* Caption;
    const char* Status;
};

class HostFieldForm : public WindowTest, public ::testing::WithParamInterface<FormCase> {};

} // namespace

TEST_P(HostFieldForm, ReachesTheServerOnItsPortWithTheComponentsPortUntouched)
{
    const FormCase& c = GetParam();
    FtpServer server("tester", "secret", c.ServerHost);
    ASSERT_EQ(::mkdir((server.Root() + "/sub dir").c_str(), 0700), 0);
    WriteFileBytes(server.Root() + "/sub dir/inner.txt", "i");
    WriteFileBytes(server.Root() + "/top.txt", "t");
    ASSERT_EQ(Window->Controller()->idFTP()->Port(), 21);
    Type("eHost", WithPort(c.Field, server.Port()));
    Type("eLogin", c.Login);
    Type("eHaslo", "secret");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Window->Controller()->idFTP()->Port(), server.Port());
    EXPECT_EQ(FromQ(Child<QLineEdit>("eLogin")->text()), "tester");
    EXPECT_EQ(Window->RemoteCaption(), c.Caption);
    EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), c.Status), Statuses.end()) << c.Status;
    for (const auto& text : Statuses)
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HostFieldForm,
    ::testing::Values(
        FormCase{"HostAndPort", "127.0.0.1", "127.0.0.1:%d", "tester", "/", "Connecting to 127.0.0.1."},
        FormCase{"BracketedIPv6", "::1", "[::1]:%d", "tester", "/", "Connecting to ::1."},
        // The address names the user (the login field follows it) and the directory.
        FormCase{"FtpAddress", "127.0.0.1", "ftp://tester@127.0.0.1:%d/sub%%20dir", "someone else", "/sub dir",
                 "Connecting to 127.0.0.1."},
        FormCase{"FtpAddressOverIPv6", "::1", "ftp://tester@[::1]:%d/", "", "/", "Connecting to ::1."}),
    [](const ::testing::TestParamInfo<FormCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(WindowTest, AnFtpAddressOfAFileOpensItsDirectoryWithTheFileSelected)
{
    FtpServer server;
    ASSERT_EQ(::mkdir((server.Root() + "/pub").c_str(), 0700), 0);
    WriteFileBytes(server.Root() + "/pub/a.txt", "a");
    WriteFileBytes(server.Root() + "/pub/wanted.bin", "w");
    Type("eHost", WithPort("ftp://tester:secret@127.0.0.1:%d/pub/wanted.bin", server.Port()));
    Type("eLogin", "");
    Type("eHaslo", "");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->RemoteCaption(), "/pub");
    auto* list = Child<QAbstractItemView>("rList");
    ASSERT_TRUE(list->currentIndex().isValid());
    EXPECT_EQ(FromQ(list->currentIndex().data().toString()), "wanted.bin");
    EXPECT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));
    EXPECT_TRUE(Child<QToolButton>("aRemote")->isChecked());
    // The password of the address went to the password field, and nowhere into view.
    EXPECT_EQ(FromQ(Child<QLineEdit>("eHaslo")->text()), "secret");
    for (const auto& text : Statuses)
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // Copy takes the selected file, and the queue logs in with the address's login.
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("wanted.bin")), "w");
    EXPECT_FALSE(FileExists(Local.File("a.txt")));
}

TEST_F(WindowTest, AnAddressThatCannotWorkIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* Field;
        const char* Message;
    };
    for (const Case& c :
         {Case{"127.0.0.1:0", "Port 0 jest poza zakresem: numer portu to liczba od 1 do 65535."},
          Case{"127.0.0.1:65536", "Port 65536 jest poza zakresem: numer portu to liczba od 1 do 65535."},
          Case{"127.0.0.1:21x", "\"21x\" nie jest numerem portu."},
          Case{"127.0.0.1:", "Po \":\" w adresie brakuje numeru portu."},
          Case{"[::1:2121", "\"::1:2121\" nie jest poprawnym adresem IPv6."},
          Case{"gopher://127.0.0.1/", "Nieznany rodzaj adresu \"gopher\": użyj ftp://, ftps://, ftpes:// lub sftp://."},
          Case{"ftp://tester@127.0.0.1:99999/", "Port 99999 jest poza zakresem: numer portu to liczba od 1 do 65535."},
          Case{"ftpes://127.0.0.1:0/", "Port 0 jest poza zakresem: numer portu to liczba od 1 do 65535."}}) {
        Errors.clear();
        Statuses.clear();
        Type("eHost", c.Field);
        Type("eLogin", "tester");
        Click("bConnect");
        EXPECT_EQ(Errors, std::vector<std::string>{c.Message}) << c.Field;
        // No name was looked up and no connection tried.
        for (const auto& text : Statuses)
            EXPECT_EQ(text.rfind("Connecting", 0), std::string::npos) << c.Field << ": " << text;
        EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
        EXPECT_EQ(Window->StatusText(), "Rozlaczony");
        // The field keeps what was typed, to be mended.
        EXPECT_EQ(FromQ(Child<QLineEdit>("eHost")->text()), c.Field);
    }
}

TEST_F(WindowTest, AHostAloneAfterAnAddressWithAPortGoesBackToTheComponentsPort)
{
    FtpServer other;
    FtpServer main;
    Window->Controller()->idFTP()->SetPort(main.Port());
    Type("eHost", WithPort("127.0.0.1:%d", other.Port()));
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->Controller()->idFTP()->Port(), other.Port());
    Click("bConnect");
    Type("eHost", "127.0.0.1");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->Controller()->idFTP()->Port(), main.Port());
}
