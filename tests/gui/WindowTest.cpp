// The main window with real widgets on the offscreen platform, against pyftpdlib.
#include <QActionGroup>
#include <QComboBox>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolButton>
#include <sys/stat.h>

#include "app/controller/LocalFileSystem.h"
#include "tests/controller/WindowPeers.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

using plovik::test::FtpServer;
using plovik::test::ReadFileBytes;
using plovik::test::WriteFileBytes;

// ---- Layout ----

TEST_F(WindowTest, ControlsSitAtTheirPlacesWithTheirCaptions)
{
    // One expected placement. QWidget::geometry() is measured from the parent widget's corner, so
    // entries with different parents do not share an origin: eHost at y 24 does not collide with
    // ToolBar1, which fills y 0 to 28.
    struct Place {
        const char* Name;
        QRect Bounds;
    };
    // The numbers depend on one another, so a change to one place usually moves others: rList ends
    // at 121 + 361 = 482, where sBar starts, and sBar ends at 482 + 19 = 501, the height of the
    // central widget checked below. The panes share a column of pixels: rList is 281 wide from 0
    // and lList starts at 280.
    for (const Place& p : {Place{"ToolBar1", {0, 0, 539, 29}}, Place{"Panel1", {0, 29, 539, 52}},
                           Place{"eHost", {8, 24, 121, 21}}, Place{"eLogin", {144, 24, 121, 21}},
                           Place{"eHaslo", {280, 24, 121, 21}}, Place{"bConnect", {416, 16, 75, 25}},
                           Place{"Panel2", {0, 80, 281, 25}}, Place{"Panel3", {280, 80, 257, 25}},
                           Place{"aRemote", {0, 104, 281, 17}}, Place{"aLocal", {280, 104, 257, 17}},
                           Place{"rList", {0, 121, 281, 361}}, Place{"lDirList", {280, 144, 137, 113}},
                           Place{"Panel4", {416, 144, 121, 113}}, Place{"Button1", {16, 24, 89, 25}},
                           Place{"Button2", {16, 64, 89, 25}}, Place{"lList", {280, 256, 257, 225}},
                           Place{"sBar", {0, 482, 539, 19}}})
        EXPECT_EQ(Child<QWidget>(p.Name)->geometry(), p.Bounds) << p.Name;
    EXPECT_EQ(Window->windowTitle(), "Plovik");
    EXPECT_EQ(Child<QPushButton>("bConnect")->text(), "Połącz");
    EXPECT_EQ(Child<QPushButton>("Button1")->text(), "Kopiuj na serwer");
    EXPECT_EQ(Child<QPushButton>("Button2")->text(), "Usuń z serwera");
    // The comparison is exact, and this text is spelled without Polish letters although the
    // captions have them. The same spelling comes back while disconnecting.
    EXPECT_EQ(Window->StatusText(), "Rozlaczony");
    EXPECT_EQ(Child<QLineEdit>("eHaslo")->echoMode(), QLineEdit::Password);
    // The checked button marks the current pane, and the tests below rely on it: a copy goes down
    // from the remote pane or up from the local one, and a delete acts on the current side. The
    // window starts on the local side.
    EXPECT_TRUE(Child<QToolButton>("aLocal")->isChecked());
    EXPECT_FALSE(Child<QToolButton>("aRemote")->isChecked());
    EXPECT_EQ(Window->LocalCaption(), Local.Path());
    // The places above need this size, and so a screen tall enough for it. On a shorter screen the
    // window is cut to fit, as the layout tests check, and these rectangles would no longer match.
    EXPECT_EQ(Window->centralWidget()->size(), QSize(539, 501));
    std::vector<std::string> menus;
    for (QAction* a : Window->menuBar()->actions())
        menus.push_back(FromQ(a->text()));
    EXPECT_EQ(menus, (std::vector<std::string>{"Plik", "Transfer", "Zarządzanie", "Widok", "Pomoc"}));
    for (const char* tool : {"ToolButton2", "ToolButton4", "ToolButton5", "ToolButton7"})
        EXPECT_FALSE(Child<QToolButton>(tool)->icon().isNull()) << tool;
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-start.png"))));
}

TEST_F(WindowTest, PassiveModeStaysCheckedWhenChosen)
{
    QAction* passive = Action("cPassive");
    ASSERT_TRUE(passive->isChecked());
    // Triggering a checkable QAction on its own flips it, so a second choice of the mode already
    // in force would clear the mark. The action has to stay checked here.
    passive->trigger();
    EXPECT_TRUE(passive->isChecked());
    FtpServer server;
    // The client is switched to active behind the menu's back. Once connected it must be passive
    // again, since the menu still shows passive: the menu's state wins over the value left in the
    // client.
    Window->Controller()->idFTP()->SetPassive(false);
    ConnectTo(server);
    EXPECT_TRUE(Window->Controller()->idFTP()->Passive());
}

// ---- Connect and disconnect ----

TEST_F(WindowTest, ConnectShowsTheConnectTextsAndThePressAgainDisconnects)
{
    FtpServer server;
    ConnectTo(server);
    // The text after << is evaluated only when the assertion fails, so Errors.front() is not
    // called on an empty vector.
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(Window->Controller()->idFTP()->IsConnected());
    std::vector<std::string> expected = {"Connecting to 127.0.0.1.", "Connected.", "Connection established",
                                         "Starting FTP transfer", "Transfer complete"};
    std::vector<std::string> seen;
    // Keeps the first appearance of each expected text and drops the rest, so extra or repeated
    // texts do no harm while a missing or misplaced one does. For example Connecting, Connected,
    // Connected, Resolving gives Connecting, Connected, which is then too short to match.
    for (const auto& s : Statuses)
        if (Contains(expected, s) && !Contains(seen, s))
            seen.push_back(s);
    EXPECT_EQ(seen, expected);
    // The caption stays the same while connected; the state of the connection decides whether a
    // click on the button connects or disconnects.
    EXPECT_EQ(Child<QPushButton>("bConnect")->text(), "Połącz");
    Statuses.clear();
    Click("bConnect");
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    // Statuses was cleared before the click, so this is the whole list and its order counts:
    // Rozlaczony comes between the two English texts and is replaced by the last one in the status
    // line.
    EXPECT_EQ(Statuses, (std::vector<std::string>{"Disconnecting.", "Rozlaczony", "Disconnected."}));
    EXPECT_EQ(Window->StatusText(), "Disconnected.");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, AHostNameIsResolvedFirst)
{
    FtpServer server;
    Window->Controller()->idFTP()->SetPort(server.Port());
    Type("eHost", "localhost");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_FALSE(Statuses.empty());
    EXPECT_EQ(Statuses.front(), "Resolving hostname localhost.");
    EXPECT_TRUE(Contains(Statuses, "Connection established"));
    for (const auto& text : Statuses)
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(WindowTest, MenuAndToolButtonToggleLikeTheButton)
{
    FtpServer server;
    Window->Controller()->idFTP()->SetPort(server.Port());
    Type("eHost", "127.0.0.1");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Action("Pocz1")->trigger();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    QTest::mouseClick(Child<QToolButton>("ToolButton2"), Qt::LeftButton);
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, WrongPasswordShowsTheServerTextAndTheWindowGoesOn)
{
    FtpServer server;
    ConnectTo(server, "wrong-password");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("Authentication failed"), std::string::npos) << Errors[0];
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Window->StatusText(), "Disconnected.");
    EXPECT_TRUE(Contains(Statuses, "Rozlaczony"));
    EXPECT_TRUE(RemoteTexts().empty());
    for (const auto& text : Statuses)
        EXPECT_EQ(text.find("wrong-password"), std::string::npos) << text;
    EXPECT_EQ(Errors[0].find("wrong-password"), std::string::npos);
    // Usable afterwards: the right password logs in.
    Errors.clear();
    ConnectTo(server);
    EXPECT_TRUE(Errors.empty());
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
}

TEST_F(WindowTest, RefusedConnectShowsTheSocketError)
{
    plovik::test::ClosedPort closed;
    int port = closed.Port();
    Window->Controller()->idFTP()->SetPort(port);
    Type("eHost", "127.0.0.1");
    Click("bConnect");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("10061"), std::string::npos) << Errors[0];
    // No connection was opened, so none is closed: the status keeps the last text of the attempt,
    // where the refused login above ends with Disconnected.
    EXPECT_EQ(Window->StatusText(), "Connecting to 127.0.0.1.");
}

// ---- The remote list ----

TEST_F(WindowTest, ConnectListsTheParentFirstThenTheNamesInCaseInsensitiveOrder)
{
    FtpServer server;
    for (const char* name : {"beta.txt", "Alpha.txt", "gamma", "Delta"})
        WriteFileBytes(server.Root() + "/" + name, name);
    ASSERT_EQ(::mkdir((server.Root() + "/Catalog").c_str(), 0700), 0);
    ConnectTo(server);
    // Byte order would give Alpha.txt, Catalog, Delta, beta.txt, gamma, with capitals first. The
    // expected order ignores case, and Catalog, a directory, is sorted among the files instead of
    // being put ahead of them.
    EXPECT_EQ(RemoteTexts(),
              (std::vector<std::string>{"[..]", "Alpha.txt", "beta.txt", "Catalog", "Delta", "gamma"}));
    EXPECT_EQ(Window->RemoteCaption(), "/");
    EXPECT_EQ(Child<QToolButton>("aRemote")->text(), "/");
}

TEST_F(WindowTest, AnEmptyDirectoryShowsOnlyTheParent)
{
    FtpServer server;
    ConnectTo(server);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]"}));
    EXPECT_EQ(Window->RemoteCaption(), "/");
}

TEST_F(WindowTest, DoubleClickEntersDirectoriesGoesUpAndIgnoresFiles)
{
    FtpServer server;
    ASSERT_EQ(::mkdir((server.Root() + "/sub").c_str(), 0700), 0);
    WriteFileBytes(server.Root() + "/sub/inner.txt", "i");
    WriteFileBytes(server.Root() + "/top.txt", "t");
    ConnectTo(server);

    DoubleClickItem("rList", "sub");
    EXPECT_EQ(Window->RemoteCaption(), "/sub");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "inner.txt"}));

    DoubleClickItem("rList", "inner.txt");
    EXPECT_EQ(Window->RemoteCaption(), "/sub");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "inner.txt"}));

    DoubleClickItem("rList", "[..]");
    EXPECT_EQ(Window->RemoteCaption(), "/");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "sub", "top.txt"}));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Child<QToolButton>("aRemote")->isChecked());
}

// ---- Copy and delete ----

TEST_F(WindowTest, CopyDownLandsTheFileAndASecondCopyLeavesItUntouched)
{
    FtpServer server;
    const std::string bytes = plovik::test::RandomBytes(300000, 3);
    WriteFileBytes(server.Root() + "/data.bin", bytes);
    ConnectTo(server);
    ClickItem("rList", "data.bin");
    // Clicking an entry makes its pane the current one, which turns the next copy command into a
    // download.
    EXPECT_TRUE(Child<QToolButton>("aRemote")->isChecked());
    Click("Button1");
    // The click may return before the transfer is done, so the result can be looked at only after
    // the queue has finished.
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("data.bin")), bytes);
    EXPECT_EQ(Texts(Child<QAbstractItemView>("lList")), (std::vector<std::string>{"data.bin"}));

    WriteFileBytes(Local.File("data.bin"), "local");
    ClickItem("rList", "data.bin");
    Action("Kopiuj1")->trigger();
    ASSERT_TRUE(WaitQueueFinished());
    // The existing file's question dismissed (Anuluj): the local file stays, and that
    // is no error.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0].Caption, AppStrings::ExistsCaption);
    EXPECT_EQ(ReadFileBytes(Local.File("data.bin")), "local");
    EXPECT_EQ(Window->OutcomeText(), "Anulowano: plik „data.bin” pozostał bez zmian");
}

TEST_F(WindowTest, CopyUpLandsTheLocalFileOnTheServer)
{
    FtpServer server;
    const std::string bytes = plovik::test::RandomBytes(200000, 4);
    WriteFileBytes(Local.File("up.bin"), bytes);
    ConnectTo(server);
    Window->RefreshLocalList();
    ClickItem("lList", "up.bin");
    EXPECT_TRUE(Child<QToolButton>("aLocal")->isChecked());
    EXPECT_EQ(Window->LocalCaption(), Local.File("up.bin"));
    QTest::mouseClick(Child<QToolButton>("ToolButton4"), Qt::LeftButton);
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(server.Root() + "/up.bin"), bytes);
    // The remote pane shows the new file without a refresh by hand.
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "up.bin"}));
}

TEST_F(WindowTest, DeleteRemovesTheRemoteFileAndWithTheLocalPaneALocalOne)
{
    FtpServer server;
    WriteFileBytes(server.Root() + "/old.txt", "o");
    WriteFileBytes(Local.File("mine.txt"), "m");
    ConnectTo(server);
    ClickItem("rList", "old.txt");
    Click("Button2");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_FALSE(FileExists(server.Root() + "/old.txt"));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]"}));

    // The connection is still open, yet the delete has to stay local: the click in this list moves
    // the current pane, and the command follows the pane.
    ClickItem("lList", "mine.txt");
    Action("Usu1")->trigger();
    EXPECT_FALSE(FileExists(Local.File("mine.txt")));
    EXPECT_TRUE(Texts(Child<QAbstractItemView>("lList")).empty());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, LocalDeleteWorksWithoutAConnection)
{
    WriteFileBytes(Local.File("a.txt"), "a");
    WriteFileBytes(Local.File("b.txt"), "b");
    Window->RefreshLocalList();
    ClickItem("lList", "b.txt");
    QTest::mouseClick(Child<QToolButton>("ToolButton5"), Qt::LeftButton);
    EXPECT_TRUE(Errors.empty());
    EXPECT_FALSE(FileExists(Local.File("b.txt")));
    EXPECT_TRUE(FileExists(Local.File("a.txt")));
    EXPECT_EQ(Texts(Child<QAbstractItemView>("lList")), (std::vector<std::string>{"a.txt"}));
}

TEST_F(WindowTest, RemoteCommandsWithNothingSelectedOrNoConnectionFail)
{
    // Clicking the pane's button makes the remote side current without selecting an entry, which
    // is the state these commands have to refuse.
    QTest::mouseClick(Child<QToolButton>("aRemote"), Qt::LeftButton);
    ASSERT_TRUE(Child<QToolButton>("aRemote")->isChecked());
    Click("Button1");
    EXPECT_EQ(Errors, (std::vector<std::string>{"Not Connected"}));

    FtpServer server;
    ConnectTo(server);
    Errors.clear();
    QTest::mouseClick(Child<QToolButton>("aRemote"), Qt::LeftButton);
    Click("Button1");
    Click("Button2");
    // Index -1 stands for no selection. The copy and the delete add one error each, and neither
    // may cost the connection, as the next check shows.
    EXPECT_EQ(Errors, (std::vector<std::string>{"List index out of bounds (-1)", "List index out of bounds (-1)"}));
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
}

TEST_F(WindowTest, AServerEntryWithASlashIsNotWrittenLocally)
{
    // pyftpdlib cannot hold such a name: a scripted server lists it.
    ASSERT_EQ(::mkdir(Local.File("pane").c_str(), 0700), 0);
    // The pane points one level below the test's directory, so ../evil taken literally would land
    // at Local.File("evil"), still within the temporary directory and easy to look for.
    Window->LocalPane()->SetDirectory(Local.File("pane"));
    ScriptedFtpServer server(RepliesAfterLogin(Concat(ListingReplies("/"), {"257 \"/\""}), {"../evil\r\nok\r\n"}));
    Window->Controller()->idFTP()->SetPort(server.Port());
    Type("eHost", "127.0.0.1");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Click("bConnect");
    ASSERT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "../evil", "ok"}));
    ClickItem("rList", "../evil");
    Click("Button1");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("../evil"), std::string::npos);
    EXPECT_FALSE(FileExists(Local.File("evil")));
    EXPECT_TRUE(ListLocalNames(Local.File("pane"), false).empty());
    // The last command is still the PWD that belongs to the connect, so the name was refused
    // before any transfer command reached the server.
    EXPECT_EQ(server.Lines().back(), "PWD");
}
