// The main window's controller against scripted FTP servers, through a fake view.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"
#include "base/IdException.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

using plovik::test::TempDir;

namespace {

using Handler = void (TmForm::*)();

// The commands of one successful connect: the five login lines, then the PASV, NLST and PWD of the
// first listing. Other tests append their own commands to this list, so a change in the connect
// sequence is made here once.
std::vector<std::string> ConnectLines()
{
    return Concat(WindowLoginLines(), {"PASV", "NLST", "PWD"});
}

// A controller over a fake view, pointed at a server's port.
struct Window {
    // The view must exist before the form that is given its address and must outlive it, so the
    // order of these two members matters.
    FakeView View;
    TmForm Form{&View};
    explicit Window(int APort, const std::string& ALocalDirectory = "/")
    {
        View.Form = &Form;
        View.Directory = ALocalDirectory;
        Form.idFTP()->SetPort(APort);
        Form.idFTP()->SetReadTimeout(10000);
    }
};

} // namespace

// ---- Connect toggle ----

class ConnectTrigger : public ::testing::TestWithParam<Handler> {};

// The blanks around the login and password must reach the server untouched: "USER  user name " has
// one blank as separator and one from the field. The names arrive as gamma, Beta, alpha and are
// shown sorted without regard to case, below the parent entry.
TEST_P(ConnectTrigger, CopiesTheFieldsAsTypedLogsInAndFillsBothPanes)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/home/x"), {"gamma\r\nBeta\r\nalpha\r\n"}));
    Window w(server.Port());
    w.View.Login = " user name ";
    w.View.Password = "p w ";
    (w.Form.*GetParam())();
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"AUTH TLS", "USER  user name ", "PASS p w ", "TYPE I", "SYST",
                                                         "PASV", "NLST", "PWD"}));
    EXPECT_EQ(w.View.Remotes, (std::vector<std::string>{"[..]", "alpha", "Beta", "gamma"}));
    EXPECT_EQ(w.View.RemoteCaption, "/home/x");
    EXPECT_TRUE(w.Form.idFTP()->Passive());
    EXPECT_EQ(w.View.Refreshes, 1);
    EXPECT_EQ(w.View.LocalCaption, "");
    EXPECT_EQ(w.View.Statuses.back(), "Transfer complete");
    EXPECT_TRUE(w.View.Enabled);
}

// The button, the menu item and the tool button must behave alike, so the same test runs once for
// each handler.
INSTANTIATE_TEST_SUITE_P(EveryTrigger, ConnectTrigger,
                         ::testing::Values(&TmForm::bConnectClick, &TmForm::Pocz1Click, &TmForm::ToolButton2Click));

// The second press closes the socket without a QUIT. The recorded lines are read after WaitDone,
// when the server has seen the end of the connection, so a late command could not slip past the
// comparison.
TEST(ConnectToggle, WhileConnectedClosesWithoutSendingAnything)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    Window w(server.Port());
    w.Form.bConnectClick();
    ASSERT_TRUE(w.Form.idFTP()->IsConnected());
    w.View.Statuses.clear();
    w.Form.bConnectClick();
    EXPECT_FALSE(w.Form.idFTP()->IsConnected());
    ASSERT_TRUE(server.WaitDone(10000));
    EXPECT_EQ(server.Lines(), ConnectLines());
    EXPECT_EQ(w.View.Statuses, (std::vector<std::string>{"Disconnecting.", "Rozlaczony", "Disconnected."}));
    EXPECT_EQ(w.View.ConnectCaption, "Połącz");
    // The lists keep what they show.
    EXPECT_EQ(w.View.Remotes, (std::vector<std::string>{"[..]"}));
}

// Passive mode is switched off on the component first, so the true found afterwards must have been
// set by the connect. Index 5 is the line right after the five login lines, numbered 0 to 4.
TEST(ConnectToggle, PassiveIsTakenFromTheMenuItem)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    Window w(server.Port());
    w.Form.idFTP()->SetPassive(false);
    w.Form.bConnectClick();
    EXPECT_TRUE(w.Form.idFTP()->Passive());
    EXPECT_EQ(server.Lines()[5], "PASV");
}

TEST(ConnectToggle, RejectedLoginShowsTheServerTextAndDoesNotRefresh)
{
    // The password is refused.
    plovik::test::ScriptedServer bad(plovik::test::ReplyScript("220 ready", {"331 Password required", "530 Login incorrect."}));
    Window w(bad.Port());
    // The error leaves the click handler as an exception whose text keeps the server's line end
    // but not the 530 code. The form has already closed the connection and enabled its controls by
    // then.
    EXPECT_RAISES(w.Form.bConnectClick(), EIdProtocolReplyError, "Login incorrect.\r\n");
    EXPECT_FALSE(w.Form.idFTP()->IsConnected());
    EXPECT_EQ(w.View.Refreshes, 0);
    EXPECT_TRUE(w.View.Enabled);
    for (const auto& status : w.View.Statuses)
        EXPECT_EQ(status.find("secret"), std::string::npos) << status;
    // Looks at the last three statuses alone, so the ones shown while connecting may change
    // without breaking the test. It needs a list of at least three entries.
    std::vector<std::string> tail(w.View.Statuses.end() - 3, w.View.Statuses.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Disconnecting.", "Rozlaczony", "Disconnected."}));
}

TEST(ConnectToggle, AConnectionClosedByTheServerIsReportedByTheNextCommand)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    Window w(server.Port());
    w.Form.bConnectClick();
    // The server ends the session after its last reply.
    ASSERT_TRUE(server.WaitDone(10000));
    w.View.Statuses.clear();
    w.View.Remote = true;
    // With the remote pane active, a delete begins by asking for the directory, and that is where
    // the closed connection shows. WaitDone above makes sure that the server has finished before
    // the command starts.
    EXPECT_RAISES(w.Form.Button2Click(), EIdConnClosedGracefully, "Connection Closed Gracefully.");
    EXPECT_EQ(w.View.Statuses, (std::vector<std::string>{"Disconnected.", "Rozlaczony"}));
    EXPECT_FALSE(w.Form.idFTP()->IsConnected());
    EXPECT_EQ(w.View.ConnectCaption, "Połącz");
}

TEST(Exit, WhileConnectedClosesTheWindowAndSendsNothing)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    {
        Window w(server.Port());
        w.Form.bConnectClick();
        w.View.Statuses.clear();
        // Exit merely asks the view to close, which the fake view counts. The form itself is
        // destroyed at the end of the inner block, and this closes the socket; the wait for the
        // server therefore has to stand after the block.
        w.Form.Wyjcie1Click();
        EXPECT_EQ(w.View.Closes, 1);
    }
    // The window and its component are gone: the socket closed, no command sent.
    ASSERT_TRUE(server.WaitDone(10000));
    EXPECT_EQ(server.Lines(), ConnectLines());
}

// ---- Refresh ----

struct ListingCase {
    // Data is what the server sends over the data connection, with its line ends. Shown is the
    // whole remote list expected from it, the parent entry included.
    std::string Data;
    std::vector<std::string> Shown;
};

class RefreshOrder : public ::testing::TestWithParam<ListingCase> {};

TEST_P(RefreshOrder, PutsTheParentFirstAndTheNamesInCaseInsensitiveOrder)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/d"), {GetParam().Data}));
    Window w(server.Port());
    w.Form.bConnectClick();
    EXPECT_EQ(w.View.Remotes, GetParam().Shown);
    EXPECT_EQ(w.View.RemoteCaption, "/d");
}

// An empty listing still shows the parent entry. "A" and "a" are equal when case is ignored, and
// the capital is expected first. In "zeta\nAlpha\rmid\r\n" a lone LF, a lone CR and a CRLF each
// end a name, which gives three entries. A blank line gives an empty name, which sorts ahead of
// the others.
INSTANTIATE_TEST_SUITE_P(
    Listings, RefreshOrder,
    ::testing::Values(ListingCase{"", {"[..]"}}, ListingCase{"b\r\nA\r\nC\r\na\r\n", {"[..]", "A", "a", "b", "C"}},
                      ListingCase{"zeta\nAlpha\rmid\r\n", {"[..]", "Alpha", "mid", "zeta"}},
                      ListingCase{"one\r\n\r\ntwo\r\n", {"[..]", "", "one", "two"}}));

// ---- Commands that need a selection or a connection ----

// A copy queues what is chosen without a word to the server; a delete asks the working
// directory first.
struct FileCommandCase {
    Handler Command;
    std::vector<std::string> SentBeforeTheFailure;
};

class FileCommand : public ::testing::TestWithParam<FileCommandCase> {};

TEST_P(FileCommand, RemoteWithoutConnectionFailsNotConnected)
{
    Window w(1);
    w.View.Remote = true;
    EXPECT_RAISES((w.Form.*GetParam().Command)(), EIdException, "Not Connected");
    EXPECT_EQ(w.View.Refreshes, 0);
    EXPECT_FALSE(w.Form.Busy());
}

TEST_P(FileCommand, RemoteWithNothingSelectedFails)
{
    ScriptedFtpServer server(
        RepliesAfterLogin(Concat(ListingReplies("/"), {"257 \"/\" is the current directory"}), {"a\r\n"}));
    Window w(server.Port());
    w.Form.bConnectClick();
    w.View.Remote = true;
    w.View.RemoteIndex = -1;
    EXPECT_RAISES((w.Form.*GetParam().Command)(), EListError, "List index out of bounds (-1)");
    EXPECT_EQ(server.Lines(), Concat(ConnectLines(), GetParam().SentBeforeTheFailure));
    EXPECT_EQ(w.View.Refreshes, 1);
    EXPECT_FALSE(w.Form.Queue().HasWork());
}

INSTANTIATE_TEST_SUITE_P(CopyAndDelete, FileCommand,
                         ::testing::Values(FileCommandCase{&TmForm::Button1Click, {}},
                                           FileCommandCase{&TmForm::Kopiuj1Click, {}},
                                           FileCommandCase{&TmForm::ToolButton4Click, {}},
                                           FileCommandCase{&TmForm::Button2Click, {"PWD"}},
                                           FileCommandCase{&TmForm::Usu1Click, {"PWD"}},
                                           FileCommandCase{&TmForm::ToolButton5Click, {"PWD"}}));

// The path is built from the PWD answer and the entry: "/base" and "x.txt" give "/base/x.txt". The
// second data string is empty, so the refresh after the DELE finds no names and leaves just the
// parent entry.
TEST(RemoteDelete, JoinsTheDirectoryAndTheEntryAndRefreshes)
{
    ScriptedFtpServer server(RepliesAfterLogin(
        Concat(ListingReplies("/base"), Concat({"257 \"/base\"", "250 Deleted"}, ListingReplies("/base"))),
        {"x.txt\r\n", ""}));
    Window w(server.Port());
    w.Form.bConnectClick();
    w.View.SelectRemote("x.txt");
    w.Form.Usu1Click();
    EXPECT_EQ(server.Lines(), Concat(ConnectLines(), {"PWD", "DELE /base/x.txt", "PASV", "NLST", "PWD"}));
    EXPECT_EQ(w.View.Remotes, (std::vector<std::string>{"[..]"}));
}

TEST(RemoteDelete, OfTheParentEntryIsRefusedBeforeAnyQuestionOrCommand)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {"a\r\n"}));
    Window w(server.Port());
    w.Form.bConnectClick();
    w.View.SelectRemote("[..]");
    EXPECT_RAISES(w.Form.ToolButton5Click(), Exception, AppStrings::CannotDeleteParent);
    EXPECT_TRUE(w.View.Questions.empty());
    EXPECT_EQ(server.Lines(), ConnectLines());
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
}

TEST(Upload, WithNoLocalFileSelectedFailsAndSendsNothing)
{
    TempDir dir;
    plovik::test::WriteFileBytes(dir.File("f.txt"), "f");
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    Window w(server.Port(), dir.Path());
    w.Form.bConnectClick();
    w.View.Remote = false;
    ASSERT_EQ(w.View.Files.size(), 1u);
    EXPECT_RAISES(w.Form.Button1Click(), EListError, "List index out of bounds (-1)");
    EXPECT_EQ(server.Lines(), ConnectLines());
    EXPECT_FALSE(w.Form.Queue().HasWork());
}

TEST(LocalDelete, DeletesTheSelectedFileWithoutAConnection)
{
    TempDir dir;
    plovik::test::WriteFileBytes(dir.File("keep.txt"), "k");
    plovik::test::WriteFileBytes(dir.File("gone.txt"), "g");
    Window w(1, dir.Path());
    w.View.RefreshLocalList();
    // The list is sorted by name, so the file written second comes first.
    w.View.FileIndex = 0; // gone.txt
    w.Form.Button2Click();
    EXPECT_FALSE(FileExists(dir.File("gone.txt")));
    EXPECT_TRUE(FileExists(dir.File("keep.txt")));
    EXPECT_EQ(w.View.Files, (std::vector<std::string>{"keep.txt"}));
    // One refresh is the test's own call, the other comes from the delete.
    EXPECT_EQ(w.View.Refreshes, 2);
}

// Without a selection the local path is empty, and the delete passes over it without an error,
// unlike an upload, which raises an index error. The list is read again all the same.
TEST(LocalDelete, WithNothingSelectedDeletesNothingAndRefreshes)
{
    TempDir dir;
    plovik::test::WriteFileBytes(dir.File("keep.txt"), "k");
    Window w(1, dir.Path());
    w.View.RefreshLocalList();
    w.Form.Button2Click();
    EXPECT_TRUE(FileExists(dir.File("keep.txt")));
    EXPECT_EQ(w.View.Refreshes, 2);
}

// A slash is added when the directory does not end in one, so "/home/u" and "/home/u/" give the
// same path and the root gives "/f.txt". Index -1 gives an empty string instead of an exception.
TEST(LocalPath, SelectedFileJoinsDirectoryAndName)
{
    struct Case {
        std::string Directory, Expected;
    };
    for (const Case& c : {Case{"/", "/f.txt"}, Case{"/home/u", "/home/u/f.txt"}, Case{"/home/u/", "/home/u/f.txt"}}) {
        Window w(1, c.Directory);
        w.View.Files = {"f.txt"};
        w.View.FileIndex = 0;
        EXPECT_EQ(w.Form.SelectedLocalPath(), c.Expected);
        w.View.FileIndex = -1;
        EXPECT_EQ(w.Form.SelectedLocalPath(), "");
    }
}

// ---- The local name of a download ----

TEST(DownloadName, RefusesNamesThatAreNotPlainFileNames)
{
    // The length 3 keeps the zero byte inside the last name; without it the string would end after
    // "a".
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("[..]"),
                                   std::string("../evil"), std::string("a/b"), std::string("/etc/passwd"),
                                   std::string("dir/"), std::string("a\0b", 3)})
        EXPECT_THROW(TmForm::CheckLocalName(name), EUnsafeLocalName) << name;
    // Dots are refused when the whole name is "." or "..", or is the parent entry, so "a..b" and
    // "..." pass. Blanks and letters outside ASCII pass too.
    for (const std::string& name : std::vector<std::string>{"a", "a..b", ".hidden", "...", "name with blanks", "zażółć.txt"})
        EXPECT_NO_THROW(TmForm::CheckLocalName(name)) << name;
}

TEST(DownloadName, AnEntryWithASlashFromTheServerWritesNothing)
{
    TempDir parent;
    std::string local = parent.File("local");
    ASSERT_EQ(::mkdir(local.c_str(), 0700), 0);
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {"../evil\r\nok\r\n"}));
    Window w(server.Port(), local);
    w.Form.bConnectClick();
    w.View.SelectRemote("../evil");
    EXPECT_RAISES(w.Form.Button1Click(), EUnsafeLocalName,
                  "Nazwa z serwera nie może być nazwą pliku lokalnego: \"../evil\"");
    // Refused before anything is queued: nothing is sent after the listing.
    EXPECT_EQ(server.Lines(), ConnectLines());
    EXPECT_FALSE(w.Form.Queue().HasWork());
    EXPECT_FALSE(FileExists(parent.File("evil")));
    EXPECT_TRUE(w.View.Files.empty());
    w.View.RefreshLocalList();
    EXPECT_TRUE(w.View.Files.empty());
}

// ---- Navigation ----

struct NavigationCase {
    // Sent holds the commands between the connect and a possible refresh. Refreshed tells whether
    // the double click is expected to succeed and reload both panes.
    std::string Entry;
    std::string Reply;
    std::vector<std::string> Sent;
    bool Refreshed;
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

// The script must match the commands one for one. Entering a name asks for the directory first and
// needs a PWD reply; the parent entry goes straight to CDUP and needs none. The replies for a
// second listing are added for the successful cases alone.
TEST_P(Navigation, SendsThePathAndSwallowsEveryError)
{
    const NavigationCase& c = GetParam();
    std::vector<std::string> replies = ListingReplies("/");
    if (c.Entry != "[..]")
        replies.push_back("257 \"/\"");
    replies.push_back(c.Reply);
    if (c.Refreshed)
        replies = Concat(replies, ListingReplies("/sub"));
    ScriptedFtpServer server(RepliesAfterLogin(replies, {"sub\r\nfile.txt\r\n", "inner\r\n"}));
    Window w(server.Port());
    w.Form.bConnectClick();
    w.View.SelectRemote(c.Entry);
    // A refused CWD or CDUP must not come out of the handler as an exception. It shows in the
    // unchanged caption and refresh count instead.
    EXPECT_NO_THROW(w.Form.rListDblClick());
    std::vector<std::string> sent = Concat(ConnectLines(), c.Sent);
    if (c.Refreshed)
        sent = Concat(sent, {"PASV", "NLST", "PWD"});
    EXPECT_EQ(server.Lines(), sent);
    EXPECT_EQ(w.View.RemoteCaption, c.Refreshed ? "/sub" : "/");
    EXPECT_EQ(w.View.Refreshes, c.Refreshed ? 2 : 1);
}

// The name list does not tell files from directories, so a double click on a file also sends CWD.
// The server's 550 is then the normal outcome, and the listing stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Entries, Navigation,
    ::testing::Values(NavigationCase{"sub", "250 Okay", {"PWD", "CWD //sub"}, true},
                      NavigationCase{"file.txt", "550 Not a directory", {"PWD", "CWD //file.txt"}, false},
                      NavigationCase{"[..]", "250 Okay", {"CDUP"}, true},
                      NavigationCase{"[..]", "550 Already at the top", {"CDUP"}, false}));

TEST(Navigation, WithNothingSelectedDoesNothing)
{
    Window w(1);
    EXPECT_NO_THROW(w.Form.rListDblClick());
    EXPECT_EQ(w.View.Refreshes, 0);
}

// ---- Panes and captions ----

TEST(Panes, ClicksChooseTheActivePaneAndChangesSetTheLocalCaption)
{
    TempDir dir;
    plovik::test::WriteFileBytes(dir.File("f.bin"), "x");
    Window w(1, dir.Path());
    EXPECT_FALSE(w.View.Remote);
    w.Form.rListClick();
    EXPECT_TRUE(w.View.Remote);
    w.Form.lDrivesClick();
    EXPECT_FALSE(w.View.Remote);
    // The caption follows the last event: a change of drive shows the drive, a change of directory
    // the directory, and a selection the full path of the file. A refresh empties it, since no
    // file is then selected.
    w.View.Drive = "/mnt/data";
    w.Form.lDrivesChange();
    EXPECT_EQ(w.View.LocalCaption, "/mnt/data");
    w.Form.lDirListChange();
    EXPECT_EQ(w.View.LocalCaption, dir.Path());
    w.View.RefreshLocalList();
    EXPECT_EQ(w.View.LocalCaption, "");
    w.View.FileIndex = 0;
    w.Form.lListChange();
    EXPECT_EQ(w.View.LocalCaption, dir.File("f.bin"));
}

// Remote is set to true before the form exists, so the false found afterwards was written by the
// form's constructor. The constructor also shows the first status and sets the captions, with no
// connect attempted.
TEST(Start, ShowsDisconnectedAndTheLocalPaneActive)
{
    FakeView view;
    view.Remote = true;
    TmForm form(&view);
    EXPECT_EQ(view.Statuses, (std::vector<std::string>{"Rozlaczony"}));
    EXPECT_EQ(view.ConnectCaption, "Połącz");
    EXPECT_FALSE(view.Remote);
    EXPECT_EQ(form.idFTP()->MaxLineAction(), maException);
    EXPECT_EQ(form.idFTP()->ProxySettings()->ProxyType(), fpcmNone);
}

// ---- Commands started while one runs ----

namespace {

// A download on the browsing connection (a remote file opened from its temporary copy),
// long enough to fire many work events.
struct LongDownload {
    std::string Blob = plovik::test::RandomBytes(4 * 1024 * 1024, 7);
    TempDir Local;
    ScriptedFtpServer Server;
    Window W;
    LongDownload(std::vector<std::string> AAfterRetr = {})
        : Server(RepliesAfterLogin(Concat(Concat(ListingReplies("/"), {"{PASV}", "150 Sending\r\n226 Sent"}), AAfterRetr),
                                   {"big.bin\r\n", Blob})),
          W(Server.Port(), Local.Path())
    {
        W.Form.SetEditFolderBase(Local.Path());
        W.Form.bConnectClick();
        W.View.SelectRemote("big.bin");
    }
    // Runs AAction once, at the first pump while the data connection exists.
    void DuringTransfer(std::function<void()> AAction)
    {
        W.View.OnPump = [this, AAction, done = false]() mutable {
            if (!done && W.Form.idFTP()->DataConnection() != nullptr && W.Form.Busy()) {
                done = true;
                AAction();
            }
        };
    }
    // The bytes of the temporary copy.
    std::string Copied()
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Local.Path()))
            if (entry.path().filename() == "big.bin")
                return plovik::test::ReadFileBytes(entry.path().string());
        return std::string();
    }
};

} // namespace

TEST(ReEntry, CommandsDuringATransferAreRefused)
{
    LongDownload d;
    bool ran = false;
    d.DuringTransfer([&] {
        ran = true;
        EXPECT_FALSE(d.W.View.Enabled);
        d.W.Form.Button2Click();
        d.W.Form.Kopiuj1Click();
        d.W.Form.rListDblClick();
        d.W.Form.OPlovik1Click();
    });
    d.W.Form.Otworz1Click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(d.Copied(), d.Blob);
    EXPECT_EQ(d.Server.Lines(), Concat(ConnectLines(), {"PASV", "RETR /big.bin"}));
    // The copy refused during it queued nothing.
    EXPECT_FALSE(d.W.Form.Queue().HasWork());
    EXPECT_TRUE(d.W.View.Enabled);
}

TEST(ReEntry, ConnectToggleDuringATransferAbortsAndCloses)
{
    LongDownload d({"426 Aborted\r\n226 Abort done"});
    d.DuringTransfer([&] { d.W.Form.bConnectClick(); });
    EXPECT_NO_THROW(d.W.Form.Otworz1Click());
    EXPECT_FALSE(d.W.Form.idFTP()->IsConnected());
    EXPECT_FALSE(d.W.Form.Busy());
    EXPECT_TRUE(d.W.View.Enabled);
    EXPECT_EQ(d.W.View.Statuses.back(), "Disconnected.");
    EXPECT_EQ(d.W.View.ConnectCaption, "Połącz");
    // The server reads what was sent before the close.
    std::vector<std::string> lines;
    WaitUntil(
        [&] {
            lines = d.Server.Lines();
            return !lines.empty() && lines.back() == "ABOR";
        },
        5000);
    EXPECT_EQ(lines, Concat(ConnectLines(), {"PASV", "RETR /big.bin", "ABOR"}));
}

// The press comes at the first pump, while the first click is still at work, and the flag keeps
// later pumps from pressing again. The first click must then end without an error and without a
// listing, so the remote list stays empty.
TEST(ReEntry, ConnectToggleDuringTheConnectClosesWithoutListing)
{
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {""}));
    Window w(server.Port());
    bool pressed = false;
    w.View.OnPump = [&] {
        if (!pressed) {
            pressed = true;
            w.Form.bConnectClick();
        }
    };
    EXPECT_NO_THROW(w.Form.bConnectClick());
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(w.Form.idFTP()->IsConnected());
    EXPECT_FALSE(w.Form.Busy());
    EXPECT_EQ(w.View.Statuses.back(), "Disconnected.");
    for (const auto& line : server.Lines())
        EXPECT_NE(line, "NLST");
    EXPECT_TRUE(w.View.Remotes.empty());
}

TEST(ReEntry, ClosingDuringACommandClosesTheWindowAfterIt)
{
    LongDownload d;
    bool refused = false;
    d.DuringTransfer([&] {
        refused = !d.W.Form.CloseQuery();
        d.W.Form.Wyjcie1Click();
    });
    EXPECT_NO_THROW(d.W.Form.Otworz1Click());
    EXPECT_TRUE(refused);
    EXPECT_EQ(d.W.View.Closes, 1);
    EXPECT_FALSE(d.W.Form.idFTP()->IsConnected());
}
