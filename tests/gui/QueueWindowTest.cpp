// The window's transfer queue with real widgets against pyftpdlib: a tree copied while
// the test enters directories, the three tabs with a refused file, its retry from the
// pane, cancel one, pause, cancel all, the existing-file question "for all", the close
// with work queued and the restart that finishes it; screenshots of the pane.
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include "app/qt/QueuePane.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

namespace fs = std::filesystem;

class QueueWindowTest : public WindowTest {
protected:
    TQueuePane* Pane() { return Window->QueuePane(); }
    TTransferQueue& Queue() { return Window->Controller()->Queue(); }
    // The destinations' names of a tab's rows, as the table shows them.
    std::vector<std::string> Rows(TQueueTab ATab)
    {
        Pane()->RefreshNow();
        std::vector<std::string> names;
        TQueueModel* model = Pane()->Model(ATab);
        for (int row = 0; row < model->rowCount(); ++row) {
            const std::string local = FromQ(model->index(row, TQueueModel::colLocal).data().toString());
            names.push_back(local.substr(local.find_last_of('/') + 1));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool WaitFinished(int ATimeoutMs = 60000) { return WaitQueueFinished(ATimeoutMs); }
    void SelectRow(TQueueTab ATab, const std::string& AName)
    {
        Pane()->Tabs()->setCurrentIndex(ATab);
        Pane()->RefreshNow();
        TQueueModel* model = Pane()->Model(ATab);
        QTableView* view = Pane()->View(ATab);
        for (int row = 0; row < model->rowCount(); ++row) {
            const std::string local = FromQ(model->index(row, TQueueModel::colLocal).data().toString());
            if (local.substr(local.find_last_of('/') + 1) == AName) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(row, 1)).center());
                return;
            }
        }
        ADD_FAILURE() << "no row " << AName;
    }
    void ClickPane(const char* AButton) { QTest::mouseClick(Child<QPushButton>(AButton), Qt::LeftButton); }
    void Shot(const std::string& AName, TQueueTab ATab = qtQueue)
    {
        Pane()->Tabs()->setCurrentIndex(ATab);
        Pane()->RefreshNow();
        EXPECT_TRUE(Window->QueueDock()->grab().save(QString("/tmp/plovik-queue-%1.png").arg(ToQ(AName))));
    }
};

} // namespace

TEST_F(QueueWindowTest, ATreeCopiesThroughTheQueueWhileDirectoriesAreEntered)
{
    // Slow downloads keep the queue busy while the test browses.
    FtpServerOptions options;
    options.SendLimit = 2 * 1024 * 1024;
    FtpServer server(options);
    fs::create_directories(server.Root() + "/tree/sub");
    fs::create_directories(server.Root() + "/other/inner");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 8; ++i)
        files["tree/" + std::string(i % 2 ? "sub/" : "") + "f" + std::to_string(i)] = RandomBytes(5000 + 3000 * i, i);
    files["tree/big.bin"] = RandomBytes(6 * 1024 * 1024, 1);
    for (const auto& [path, bytes] : files)
        WriteFileBytes(server.Root() + "/" + path, bytes);
    ConnectTo(server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ClickItem("rList", "tree");
    Click("Button1");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // The first copy of the run shows the pane.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->QueueDock()->isVisible(); }, 10000));
    // The browsing connection answers while the queue runs: each directory is entered
    // (the bound only catches a hang).
    int entered = 0;
    for (const char* directory : {"other", "inner", "[..]", "[..]"}) {
        if (!Queue().HasWork())
            break;
        DoubleClickItem("rList", directory);
        ++entered;
        if (std::string(directory) != "[..]")
            ASSERT_TRUE(QTest::qWaitFor([&] { return Window->RemoteCaption().find(directory) != std::string::npos; }, 10000)) << (Window->RemoteCaption() + " " + Window->StatusText()).c_str();
    }
    EXPECT_GE(entered, 2);
    Shot("running");
    ASSERT_TRUE(WaitFinished());
    for (const auto& [path, bytes] : files)
        EXPECT_TRUE(ReadFileBytes(Local.File(path)) == bytes) << path;
    EXPECT_EQ(Rows(qtDone).size(), files.size());
    EXPECT_TRUE(Rows(qtFailed).empty());
    // The local pane shows the new directory without a refresh by hand.
    QListWidget* directories = Child<QListWidget>("lDirList");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !directories->findItems("tree", Qt::MatchContains).isEmpty(); }, 10000));
    // A verified row says what was compared.
    TQueueModel* done = Pane()->Model(qtDone);
    EXPECT_TRUE(done->index(0, TQueueModel::colState).data(Qt::ToolTipRole).toString().startsWith("Sprawdzono rozmiar"));
    Shot("done", qtDone);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(QueueWindowTest, TheTabsARetryCancelPauseAndCancelAllFromThePane)
{
    FtpServer server;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        WriteFileBytes(server.Root() + "/" + name, std::string(3000, name[0]));
    // Listed, and refused by the server (550) when read.
    fs::create_symlink(server.Root() + "/missing", server.Root() + "/refused.txt");
    ConnectTo(server);
    ClickPane("QueuePause");
    for (const char* name : {"a.txt", "refused.txt", "b.txt", "c.txt", "d.txt"})
        Window->Controller()->QueueDownload(std::string("/") + name, Local.File(name));
    EXPECT_EQ(Rows(qtQueue), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "refused.txt"}));
    Shot("paused");
    // One cancelled while it waits.
    SelectRow(qtQueue, "c.txt");
    ClickPane("QueueCancel");
    EXPECT_EQ(Rows(qtFailed), (std::vector<std::string>{"c.txt"}));
    ClickPane("QueuePause");
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(Rows(qtDone), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
    EXPECT_EQ(Rows(qtFailed), (std::vector<std::string>{"c.txt", "refused.txt"}));
    // The failed row shows the server's reason in short.
    TQueueModel* failed = Pane()->Model(qtFailed);
    bool reasonShown = false;
    for (int row = 0; row < failed->rowCount(); ++row)
        reasonShown |= failed->index(row, TQueueModel::colReason).data().toString().contains("550");
    EXPECT_TRUE(reasonShown);
    Shot("failed", qtFailed);
    // The retry from the pane: the file is there now.
    WriteFileBytes(server.Root() + "/missing", "here now");
    SelectRow(qtFailed, "refused.txt");
    ClickPane("QueueRetry");
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(ReadFileBytes(Local.File("refused.txt")), "here now");
    EXPECT_EQ(Rows(qtFailed), (std::vector<std::string>{"c.txt"}));
    // Removed from the list.
    SelectRow(qtFailed, "c.txt");
    ClickPane("QueueRemove");
    EXPECT_TRUE(Rows(qtFailed).empty());
    // Cancel all of a paused queue.
    ClickPane("QueuePause");
    for (const char* name : {"a.txt", "b.txt"})
        Window->Controller()->QueueDownload(std::string("/") + name, Local.File(std::string("again-") + name));
    EXPECT_EQ(Rows(qtQueue).size(), 2u);
    ClickPane("QueueCancelAll");
    ClickPane("QueuePause");
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(Rows(qtFailed).size(), 2u);
    EXPECT_FALSE(FileExists(Local.File("again-a.txt")));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(QueueWindowTest, TheExistingFileQuestionForAllIsAskedOnce)
{
    FtpServer server;
    fs::create_directories(server.Root() + "/d");
    fs::create_directories(Local.File("d"));
    for (const char* name : {"x", "y", "z"}) {
        WriteFileBytes(server.Root() + "/d/" + name, std::string("server ") + name);
        WriteFileBytes(Local.File("d/") + name, "mine");
    }
    ConnectTo(server);
    Answers = {AppStrings::ExistsOverwrite};
    CheckAnswer = true;
    ClickItem("rList", "d");
    Click("Button1");
    ASSERT_TRUE(WaitFinished());
    size_t asked = 0;
    for (const TQuestion& q : Questions)
        asked += q.Caption == AppStrings::ExistsCaption;
    EXPECT_EQ(asked, 1u);
    for (const char* name : {"x", "y", "z"})
        EXPECT_EQ(ReadFileBytes(Local.File("d/") + name), std::string("server ") + name);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(QueueWindowTest, CloseWithWorkQueuedSavesItAndTheRestartFinishesIt)
{
    FtpServer server;
    for (int i = 0; i < 3; ++i)
        WriteFileBytes(server.Root() + "/f" + std::to_string(i), RandomBytes(6000, i));
    ConnectTo(server);
    ClickPane("QueuePause");
    for (int i = 0; i < 3; ++i)
        Window->Controller()->QueueDownload("/f" + std::to_string(i), Local.File("f" + std::to_string(i)));
    Answers = {AppStrings::CloseQueueSave};
    Window->close();
    ASSERT_FALSE(Window->isVisible());
    ASSERT_FALSE(Questions.empty());
    EXPECT_EQ(Questions.back().Caption, AppStrings::CloseQueueCaption);
    const std::string queueFile = Window->QueueFilePath();
    ASSERT_TRUE(FileExists(queueFile));
    EXPECT_EQ(ReadFileBytes(queueFile).find("secret"), std::string::npos);
    // The next start offers it; it runs once connected to its server.
    Answers = {AppStrings::CloseQueueFinish};
    OpenWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Questions.empty() && Questions.back().Caption == AppStrings::SavedQueueCaption; }, 5000));
    ConnectTo(server);
    ASSERT_TRUE(WaitFinished());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFileBytes(Local.File("f" + std::to_string(i))), RandomBytes(6000, i));
    EXPECT_EQ(Rows(qtDone).size(), 3u);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}
