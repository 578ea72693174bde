// What the window shows is what it does: the highlighted entries are the ones a command
// takes, its notes speak Polish and say what happened, its lists are in the order and
// with the marks a user reads them by.
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <dirent.h>
#include <sys/stat.h>

#include "app/qt/LogWindow.h"
#include "app/qt/QueuePane.h"
#include "tests/controller/WindowPeers.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

void MakeDir(const std::string& APath) { ASSERT_EQ(::mkdir(APath.c_str(), 0755), 0) << APath; }

// The names in a directory, sorted, directories as "name/".
std::vector<std::string> NamesIn(const std::string& ADirectory)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(ADirectory.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(DirectoryExists(ADirectory + "/" + name) ? name + "/" : name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class WhatTheWindowShowsTest : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        Server.reset();
        Peer.reset();
    }
    void StartServer() { Server = std::make_unique<FtpServer>(); }
    // A scripted server; it outlives the window, whose queue keeps connections to it.
    StallingFtp& StartPeer(Stage AStage, StallingDownload ADownload)
    {
        Peer = std::make_unique<StallingFtp>(AStage, ADownload);
        return *Peer;
    }
    void Shoot(const std::string& AName) { EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath(AName)))); }

    std::unique_ptr<FtpServer> Server;
    std::unique_ptr<StallingFtp> Peer;
};

// ---- The local pane's two lists: one choice at a time ----

struct SelectionCase {
    const char* Name;
    // Files first, then the folder; or the folder first, then a file.
    bool FolderLast;
    std::vector<std::string> Uploaded;
};

class LocalSelectionTest : public WhatTheWindowShowsTest, public ::testing::WithParamInterface<SelectionCase> {};

} // namespace

TEST_P(LocalSelectionTest, KopiujTakesWhatIsHighlighted)
{
    const SelectionCase& c = GetParam();
    StartServer();
    WriteFileBytes(Local.File("a.txt"), "a");
    WriteFileBytes(Local.File("b.txt"), "b");
    MakeDir(Local.File("sub"));
    WriteFileBytes(Local.File("sub/inner.txt"), "inner");
    ConnectTo(*Server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    Window->LocalPane()->SetDirectory(Local.Path());
    auto* files = Child<QAbstractItemView>("lList");
    auto* dirs = Child<QAbstractItemView>("lDirList");
    if (c.FolderLast) {
        ClickItem("lList", "a.txt");
        CtrlClickItem("lList", "b.txt");
        ClickItem("lDirList", "sub");
        EXPECT_EQ(Selected(files), std::vector<std::string>{});
        EXPECT_EQ(Selected(dirs), std::vector<std::string>{"sub"});
    } else {
        ClickItem("lDirList", "sub");
        ClickItem("lList", "a.txt");
        EXPECT_EQ(Selected(files), std::vector<std::string>{"a.txt"});
        // The directory list shows the open directory again, not the folder.
        const std::vector<std::string> selected = Selected(dirs);
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_NE(selected.front(), "sub");
    }
    Shoot(std::string("window-local-selection-") + c.Name + ".png");
    Action("Kopiuj1")->trigger();
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(NamesIn(Server->Root()), c.Uploaded);
    // The remote pane shows what went up.
    const std::string uploaded = c.Uploaded.front().substr(0, c.Uploaded.front().find('/'));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", uploaded}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalSelectionTest,
                         ::testing::Values(SelectionCase{"FilesThenFolder", true, {"sub/"}},
                                           SelectionCase{"FolderThenFile", false, {"a.txt"}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- The window's own words ----

TEST_F(WhatTheWindowShowsTest, AnEmptyHostFieldIsToldInPolishBeforeAnyLookUp)
{
    Type("eHost", "");
    Type("eLogin", "tester");
    Click("bConnect");
    EXPECT_EQ(Errors, (std::vector<std::string>{"Adres nie zawiera nazwy serwera."}));
    for (const std::string& status : Statuses)
        EXPECT_EQ(status.find("Resolving"), std::string::npos) << status;
    EXPECT_EQ(Window->OutcomeText(), "Błąd: Adres nie zawiera nazwy serwera.");
    Shoot("window-empty-host.png");
}

TEST_F(WhatTheWindowShowsTest, AServerThatDiesMidDownloadIsReconnectedAndTheFileEndsWhole)
{
    StallingFtp& peer = StartPeer(Stage::DiesMidDownload, StallingDownload{256 * 1024, 1000, 0, true});
    Window->Controller()->idFTP()->SetPort(peer.Port());
    Type("eHost", "127.0.0.1");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ClickItem("rList", "big.bin");
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    // The queue's connection went with the server after the first 1000 bytes; a new one
    // fetches the file again (this server announces no REST, so from the start), and the
    // file is whole: no error box, the row done.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), std::string(256 * 1024, 'd'));
    EXPECT_FALSE(FileExists(Local.File("big.bin.part")));
    TQueueModel* done = Window->QueuePane()->Model(qtDone);
    Window->QueuePane()->RefreshNow();
    ASSERT_EQ(done->rowCount(), 1);
    EXPECT_EQ(FromQ(done->index(0, TQueueModel::colState).data().toString()), "Gotowe ✓");
    int fetches = 0;
    for (int session = 0; session < 8; ++session)
        for (const std::string& line : peer.Lines(session))
            fetches += line == "RETR /big.bin";
    EXPECT_EQ(fetches, 2);
    // Shown in the local list as a whole file.
    auto* files = Child<QAbstractItemView>("lList");
    QTest::qWaitFor([&] { return Texts(files) == std::vector<std::string>{"big.bin"}; }, 10000);
    ASSERT_EQ(Texts(files), std::vector<std::string>{"big.bin"});
    EXPECT_FALSE(Window->LocalPane()->Incomplete("big.bin"));
    Shoot("window-server-died-mid-download.png");
}

TEST_F(WhatTheWindowShowsTest, TheConnectToggleDuringAQueuedDownloadClosesTheBrowsingConnectionAndTheCopyGoesOn)
{
    // 2 MiB at about 1.3 MiB/s: the toggle comes while its data move.
    StallingFtp& peer = StartPeer(Stage::None, StallingDownload{2 * 1024 * 1024, 64 * 1024, 50, true});
    Window->Controller()->idFTP()->SetPort(peer.Port());
    Type("eHost", "127.0.0.1");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ClickItem("rList", "big.bin");
    std::string state, totals;
    WhenPumped([this] { return FileExists(Local.File("big.bin.part")) && ReadFileBytes(Local.File("big.bin.part")).size() > 0; },
               [&] {
                   Click("bConnect");
                   // The copy runs on a connection of its own: closing the browsing one
                   // leaves it running, and the window says both.
                   Window->QueuePane()->RefreshNow();
                   state = FromQ(Window->QueuePane()->Model(qtQueue)->index(0, TQueueModel::colState).data().toString());
                   totals = FromQ(Child<QLabel>("QueueTotals")->text());
               });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Window->StatusText(), "Disconnected.");
    EXPECT_EQ(state, "W toku");
    EXPECT_EQ(totals.rfind("Zostało: 1 plik, ", 0), 0u) << totals;
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), std::string(2 * 1024 * 1024, 'd'));
    EXPECT_FALSE(Window->LocalPane()->Incomplete("big.bin"));
    EXPECT_EQ(Window->OutcomeText(), "");
    Shoot("window-toggle-during-queue.png");
}

// ---- Deleting ----

TEST_F(WhatTheWindowShowsTest, TheParentEntryIsRefusedBeforeAnyQuestionAndADirectorysQuestionSaysDirectory)
{
    StartServer();
    MakeDir(Server->Root() + "/alpha");
    MakeDir(Local.File("local dir"));
    Window->LocalPane()->SetDirectory(Local.Path());
    ConnectTo(*Server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();

    ClickItem("rList", "[..]");
    Click("Button2");
    EXPECT_EQ(Errors, std::vector<std::string>{AppStrings::CannotDeleteParent});
    EXPECT_TRUE(Questions.empty());
    Shoot("window-parent-not-deleted.png");
    Errors.clear();

    // Known to be a directory once entered.
    DoubleClickItem("rList", "alpha");
    DoubleClickItem("rList", "[..]");
    ClickItem("rList", "alpha");
    Answers = {AppStrings::DialogCancel};
    Click("Button2");
    ClickItem("lDirList", "local dir");
    Answers = {AppStrings::DialogCancel};
    Click("Button2");
    ASSERT_EQ(Questions.size(), 2u);
    for (const TQuestion& q : Questions)
        EXPECT_EQ(q.Caption, "Usuwanie katalogu") << q.Text;
    EXPECT_TRUE(DirectoryExists(Server->Root() + "/alpha"));
    EXPECT_TRUE(DirectoryExists(Local.File("local dir")));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// ---- Folder marks ----

TEST_F(WhatTheWindowShowsTest, EveryDirectoryTheServerNamesAsOneIsMarkedAndStaysMarkedAcrossARefresh)
{
    StartServer();
    for (const char* name : {"/alpha", "/beta", "/tree"})
        MakeDir(Server->Root() + name);
    WriteFileBytes(Server->Root() + "/tree/inner.txt", "inner");
    WriteFileBytes(Server->Root() + "/file.txt", "f");
    ConnectTo(*Server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    auto marked = [this] {
        std::vector<std::string> names = RemoteDirectoryTexts();
        std::sort(names.begin(), names.end());
        return names;
    };
    DoubleClickItem("rList", "beta");
    DoubleClickItem("rList", "[..]");
    EXPECT_EQ(marked(), (std::vector<std::string>{"[..]", "beta"}));
    // A copy of a tree through the queue: asking the server what "tree" is before it is
    // queued asks the server's features too; from then on its listings name kinds (a
    // download leaves the remote pane as it was until it is read again).
    ClickItem("rList", "tree");
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("tree/inner.txt")), "inner");
    Child<QAbstractItemView>("rList")->setFocus();
    QTest::keyClick(Window.get(), Qt::Key_F5);
    const std::vector<std::string> all{"[..]", "alpha", "beta", "tree"};
    EXPECT_EQ(marked(), all);
    DoubleClickItem("rList", "alpha");
    DoubleClickItem("rList", "[..]");
    EXPECT_EQ(marked(), all);
    Shoot("window-folder-marks.png");
}

// ---- Order ----

TEST_F(WhatTheWindowShowsTest, BothListsSortInTheLocalesOrderWithFoldersFirst)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    OpenWindow();
    StartServer();
    const std::vector<std::string> files{"zażółć.txt", "łódź lokalna.txt", "Lato.txt", "mama.txt", "ala.txt"};
    for (const std::string& name : files) {
        WriteFileBytes(Local.File(name), "l");
        WriteFileBytes(Server->Root() + "/" + name, "r");
    }
    for (const char* name : {"/źródła", "/beta"})
        MakeDir(Server->Root() + name);
    for (const char* name : {"źródła", "beta", "Łąka"})
        MakeDir(Local.File(name));
    Window->LocalPane()->SetDirectory(Local.Path());
    ConnectTo(*Server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    for (const char* name : {"źródła", "beta"}) {
        DoubleClickItem("rList", name);
        DoubleClickItem("rList", "[..]");
    }
    const std::vector<std::string> sorted{"ala.txt", "Lato.txt", "łódź lokalna.txt", "mama.txt", "zażółć.txt"};
    EXPECT_EQ(Texts(Child<QAbstractItemView>("lList")), sorted);
    std::vector<std::string> dirs = Texts(Child<QListWidget>("lDirList"));
    ASSERT_GE(dirs.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(dirs.end() - 3, dirs.end()), (std::vector<std::string>{"beta", "Łąka", "źródła"}));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "beta", "źródła", "ala.txt", "Lato.txt", "łódź lokalna.txt",
                                                       "mama.txt", "zażółć.txt"}));
    Shoot("window-polish-order.png");
    QLocale::setDefault(before);
}

// ---- The question on an existing file, and the log ----

TEST_F(WhatTheWindowShowsTest, TheExistingFilesQuestionGivesASmallSizeOnceAndTheLogFollowsTheConnection)
{
    StartServer();
    WriteFileBytes(Server->Root() + "/small.txt", std::string(1000, 'r'));
    WriteFileBytes(Local.File("small.txt"), std::string(1000, 'l'));
    Action("Dziennikkomunikatw1")->trigger();
    ConnectTo(*Server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ClickItem("rList", "small.txt");
    // The real message box, answered by a click after its screenshot.
    SetQuestionAnswerer(nullptr);
    std::string text;
    WhenPumped([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
               [&text] {
                   auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                   text = FromQ(box->text());
                   EXPECT_TRUE(box->grab().save(ToQ(FromQ(QCoreApplication::applicationDirPath()) +
                                                    "/existing-file-question.png")));
                   for (QAbstractButton* button : box->buttons())
                       if (FromQ(button->text()) == AppStrings::ExistsSkip)
                           QTest::mouseClick(button, Qt::LeftButton);
               });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_NE(text.find("Plik lokalny: 1000 B\nPlik na serwerze: 1000 B\n"), std::string::npos) << text;
    EXPECT_EQ(ReadFileBytes(Local.File("small.txt")), std::string(1000, 'l'));
    // Skipped: its row says so.
    Window->QueuePane()->RefreshNow();
    TQueueModel* done = Window->QueuePane()->Model(qtDone);
    ASSERT_EQ(done->rowCount(), 1);
    EXPECT_EQ(FromQ(done->index(0, TQueueModel::colState).data().toString()), "Pominięte");

    // Each "Transfer complete" after the final reply it precedes in time.
    std::vector<std::string> lines;
    for (QTextBlock b = Window->LogWindow()->Lines()->document()->firstBlock(); b.isValid(); b = b.next())
        lines.push_back(FromQ(b.text()).substr(9));
    int transfers = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "* Transfer complete") {
            ++transfers;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(lines[i - 1].rfind("< 226 ", 0), 0u) << lines[i - 1];
        }
    EXPECT_GE(transfers, 1);
    EXPECT_TRUE(Window->LogWindow()->grab().save(ToQ(ScreenshotPath("log-window-order.png"))));
}

// ---- A larger window ----

TEST_F(WhatTheWindowShowsTest, ALargerWindowGivesTheHostFieldRoomForAWholeAddressAndTheFolderTreeItsShare)
{
    const std::string address = "ftpes://127.0.0.1:33543";
    Type("eHost", address);
    auto* host = Child<QLineEdit>("eHost");
    const int tree = Child<QListWidget>("lDirList")->height();
    const int files = Child<QAbstractItemView>("lList")->geometry().top();
    Window->resize(Window->size() + QSize(240, 200));
    QCoreApplication::processEvents();
    // Room for the whole address, with the field's own margins.
    EXPECT_GT(host->width() - 12, host->fontMetrics().horizontalAdvance(ToQ(address)));
    EXPECT_EQ(Child<QListWidget>("lDirList")->height(), tree + 100);
    EXPECT_EQ(Child<QAbstractItemView>("lList")->geometry().top(), files + 100);
    host->setCursorPosition(0);
    Shoot("window-larger.png");
}
