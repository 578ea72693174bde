// The controller's connect with the host field's forms, against scripted servers: the
// exact commands for an ftp:// address with a path, and what it remembers.
#include <gtest/gtest.h>

#include <map>

#include "app/controller/MainForm.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

struct MapStore : TSettingsStore {
    std::map<std::string, std::string> Values;
    std::string ReadValue(const std::string& AKey) override { return Values[AKey]; }
    void WriteValue(const std::string& AKey, const std::string& AValue) override { Values[AKey] = AValue; }
};

struct Window {
    FakeView View;
    TmForm Form{&View};
    Window()
    {
        View.Form = &Form;
        Form.idFTP()->SetReadTimeout(10000);
    }
};

} // namespace

TEST(ConnectAddress, AnAddressWithAFilesPathLogsInAsItsUserAndShowsTheFileInItsDirectory)
{
    ScriptedFtpServer server(RepliesAfterLogin(
        {"550 Not a directory", "250 OK", "{PASV}", "150 Here comes the listing\r\n226 Listing done",
         "257 \"/pub\" is the current directory"},
        {"a.txt\r\nfile.txt\r\n"}));
    Window w;
    w.View.Host = Format("ftp://anna@127.0.0.1:%d/pub/file.txt", {int64_t(server.Port())});
    w.View.Login = "ignored";
    w.Form.bConnectClick();
    EXPECT_EQ(server.Lines(), Concat(WindowLoginLines("anna", "secret"),
                                     {"CWD pub/file.txt", "CWD pub", "PASV", "NLST", "PWD"}));
    EXPECT_EQ(w.View.Login, "anna");
    EXPECT_EQ(w.View.RemoteCaption, "/pub");
    ASSERT_EQ(w.View.RemoteIndex, 2);
    EXPECT_EQ(w.View.Remotes[2], "file.txt");
    EXPECT_TRUE(w.View.Remote);
    EXPECT_EQ(w.Form.idFTP()->Host(), "127.0.0.1");
    EXPECT_EQ(w.Form.idFTP()->Port(), server.Port());
}

TEST(ConnectAddress, APathThatIsNeitherLeavesTheLoginDirectoryAndShowsTheRefusal)
{
    ScriptedFtpServer server(RepliesAfterLogin(
        {"550 No such directory", "550 No such directory", "{PASV}", "150 Here comes the listing\r\n226 Listing done",
         "257 \"/\" is the current directory"},
        {"a.txt\r\n"}));
    Window w;
    w.View.Host = Format("ftp://127.0.0.1:%d/gone/away", {int64_t(server.Port())});
    EXPECT_RAISES(w.Form.bConnectClick(), EIdProtocolReplyError, "No such directory\r\n");
    EXPECT_EQ(server.Lines(), Concat(WindowLoginLines(), {"CWD gone/away", "CWD gone", "PASV", "NLST", "PWD"}));
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
    EXPECT_EQ(w.View.Remotes, (std::vector<std::string>{"[..]", "a.txt"}));
}

TEST(ConnectAddress, APathIsRelativeToTheLoginDirectoryAndADoubleSlashMakesItAbsolute)
{
    struct Case {
        const char* Path;
        std::vector<std::string> Sent;
    };
    for (const Case& c : {Case{"", {}}, Case{"/", {}}, Case{"/a%20b/c", {"CWD a b/c"}}, Case{"//etc", {"CWD /etc"}}}) {
        const std::vector<std::string> cwd = c.Sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{"250 OK"};
        ScriptedFtpServer server(RepliesAfterLogin(Concat(cwd, ListingReplies("/x")), {""}));
        Window w;
        w.View.Host = Format("ftp://127.0.0.1:%d", {int64_t(server.Port())}) + c.Path;
        w.Form.bConnectClick();
        EXPECT_EQ(server.Lines(), Concat(Concat(WindowLoginLines(), c.Sent), {"PASV", "NLST", "PWD"}))
            << c.Path;
    }
}

TEST(ConnectAddress, TheConnectionIsRememberedWithoutThePasswordAndGivenBack)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    MapStore store;
    {
        Window w;
        w.Form.SetSettingsStore(&store);
        w.View.Host = Format("ftp://anna:hidden@127.0.0.1:%d", {int64_t(server.Port())});
        w.Form.bConnectClick();
        EXPECT_EQ(server.Lines()[2], "PASS hidden");
    }
    EXPECT_EQ(store.Values[TWindowSettings::HostKey], "127.0.0.1");
    EXPECT_EQ(store.Values[TWindowSettings::PortKey], IntToStr(server.Port()));
    EXPECT_EQ(store.Values[TWindowSettings::LoginKey], "anna");
    for (const auto& [key, value] : store.Values)
        EXPECT_EQ(value.find("hidden"), std::string::npos) << key;
    Window next;
    next.View.Host.clear();
    next.View.Login.clear();
    next.View.Password.clear();
    next.Form.SetSettingsStore(&store);
    EXPECT_EQ(next.View.Host, Format("127.0.0.1:%d", {int64_t(server.Port())}));
    EXPECT_EQ(next.View.Login, "anna");
    EXPECT_EQ(next.View.Password, "");
}

TEST(ConnectAddress, NavigationMarksTheDirectoriesItFound)
{
    ScriptedFtpServer server(RepliesAfterLogin(
        Concat(Concat(ListingReplies("/"), {"257 \"/\"", "250 OK"}),
               Concat(Concat(ListingReplies("/sub"), {"250 OK"}), ListingReplies("/"))),
        {"sub\r\nfile.txt\r\n", "inner\r\n", "sub\r\nfile.txt\r\n"}));
    Window w;
    w.Form.idFTP()->SetPort(server.Port());
    w.Form.bConnectClick();
    EXPECT_EQ(w.View.Directories, std::vector<std::string>{"[..]"});
    w.View.SelectRemote("sub");
    w.Form.rListDblClick();
    w.View.SelectRemote("[..]");
    w.Form.rListDblClick();
    EXPECT_EQ(w.View.RemoteCaption, "/");
    EXPECT_EQ(w.View.Directories, (std::vector<std::string>{"[..]", "sub"}));
    EXPECT_EQ(server.Lines(), Concat(WindowLoginLines(),
                                     {"PASV", "NLST", "PWD", "PWD", "CWD //sub", "PASV", "NLST", "PWD", "CDUP", "PASV",
                                      "NLST", "PWD"}));
}

TEST(ConnectAddress, AnSftpAddressToAServerThatIsNotSshFailsClearlyBeforeAnyLogin)
{
    ScriptedFtpServer server;
    MapStore store;
    store.Values[TmForm::KnownHostsKey] = "/nonexistent/known_hosts";
    store.Values[TmForm::KeyFileKey] = "/nonexistent/id_test";
    Window w;
    w.Form.SetSettingsStore(&store);
    // The settings name the files the SSH session reads.
    EXPECT_EQ(w.Form.SftpOptions().KnownHostsFile, "/nonexistent/known_hosts");
    EXPECT_EQ(w.Form.SftpOptions().KeyFile, "/nonexistent/id_test");
    w.View.Host = Format("sftp://anna@127.0.0.1:%d/", {int64_t(server.Port())});
    w.View.Password = "secret";
    EXPECT_RAISES(w.Form.bConnectClick(), ESftpNotSsh,
                  Format("The server at 127.0.0.1:%d does not speak SSH; it sent \"220 Scripted FTP ready\".",
                         {int64_t(server.Port())}));
    EXPECT_FALSE(w.Form.RemoteConnected());
    EXPECT_TRUE(w.View.OutcomeFailure);
    EXPECT_EQ(w.View.Statuses.back(), "Rozlaczony");
    // The peer saw the client's greeting only: nothing of the login.
    for (const std::string& line : server.Lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}
