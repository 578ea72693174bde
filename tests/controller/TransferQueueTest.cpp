// The window's transfer queue against a real server (pyftpdlib): copies run on the
// queue's own connections while the browsing connection enters directories; the tabs
// with a refused file, its retry; cancel, cancel all, pause; the existing-destination
// question "for all"; the close with work queued, the restart that finishes it, and a
// close while a worker waits for an answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/controller/MainForm.h"
#include "tests/controller/FakeView.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/StreamRelay.h"
#include "tests/support/TestCertificates.h"
#include "transfer/FtpFileServer.h"
#include "transfer/TransferItem.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

namespace fs = std::filesystem;

struct MemorySettings : TSettingsStore {
    std::map<std::string, std::string> Values;
    std::string ReadValue(const std::string& AKey) override { return Values.count(AKey) ? Values[AKey] : std::string(); }
    void WriteValue(const std::string& AKey, const std::string& AValue) override { Values[AKey] = AValue; }
};

struct Window {
    FakeView View;
    TmForm Form{&View};
    Window(const FtpServer& AServer, const std::string& ALocalDirectory, TSettingsStore* AStore = nullptr,
           const std::string& AQueueFile = std::string())
    {
        View.Form = &Form;
        View.Directory = ALocalDirectory;
        View.Login = AServer.User();
        View.QueuePath = AQueueFile;
        Form.idFTP()->SetPort(AServer.Port());
        Form.idFTP()->SetReadTimeout(10000);
        if (AStore != nullptr)
            Form.SetSettingsStore(AStore);
        View.Directory = ALocalDirectory;
    }
    void Connect()
    {
        Form.bConnectClick();
        ASSERT_TRUE(Form.idFTP()->IsConnected());
    }
    TTransferQueue& Queue() { return Form.Queue(); }
    // The rows of a tab, by their destination's name.
    std::vector<std::string> Names(TQueueTab ATab)
    {
        std::vector<std::string> names;
        for (int64_t id : Queue().Tab(ATab)) {
            const std::string& path = Queue().Row(id)->Item.Destination();
            names.push_back(path.substr(path.find_last_of('/') + 1));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Finish(int ATimeoutMs = 60000) { return View.FinishQueue(ATimeoutMs); }
};

} // namespace

TEST(TransferQueue, ATreeCopiesOnItsOwnConnectionsWhileTheBrowsingConnectionEntersDirectories)
{
    FtpServer server;
    TempDir local;
    fs::create_directories(server.Root() + "/tree/a/b");
    fs::create_directories(server.Root() + "/other/inner");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i)
        files["tree/" + std::string(i % 3 == 0 ? "" : i % 3 == 1 ? "a/" : "a/b/") + "f" + std::to_string(i)] =
            RandomBytes(static_cast<size_t>(1000 + i * 7000), static_cast<unsigned>(i));
    // Large enough to keep the queue busy while the test browses.
    files["tree/big.bin"] = RandomBytes(48 * 1024 * 1024, 99);
    for (const auto& [path, bytes] : files)
        WriteFileBytes(server.Root() + "/" + path, bytes);
    Window w(server, local.Path());
    w.Connect();
    w.View.SelectRemote("tree");
    const int refreshes = w.View.Refreshes;
    w.Form.Button1Click();
    ASSERT_TRUE(w.View.Outcome.empty()) << w.View.Outcome;
    ASSERT_TRUE(w.Queue().HasWork());
    // The browsing connection is free: each directory is entered and listed while the
    // queue runs.
    int entered = 0;
    for (const char* directory : {"other", "inner", "[..]", "[..]"}) {
        if (!w.Queue().HasWork())
            break;
        w.View.SelectRemote(directory);
        w.Form.rListDblClick();
        ++entered;
        if (std::string(directory) != "[..]") {
            EXPECT_NE(w.View.RemoteCaption.find(directory), std::string::npos) << w.View.RemoteCaption;
        }
        w.View.RunTasks();
    }
    EXPECT_GE(entered, 2) << "the queue ended before the directories were entered";
    ASSERT_TRUE(w.Finish()) << [&] {
        std::string states;
        for (TQueueTab tab : {qtQueue, qtFailed})
            for (int64_t id : w.Queue().Tab(tab))
                states += " " + w.Queue().Row(id)->Item.Destination() + "=" + StateName(w.Queue().Row(id)->Item.State) + " " + w.Queue().Row(id)->Item.Reason;
        return states;
    }();
    for (const auto& [path, bytes] : files)
        EXPECT_TRUE(ReadFileBytes(local.File(path)) == bytes) << path;
    EXPECT_TRUE(w.Names(qtFailed).empty());
    EXPECT_EQ(w.Names(qtQueue), std::vector<std::string>{});
    EXPECT_EQ(w.Names(qtDone).size(), files.size());
    // The local pane was read again once the queue made the new directory in it (each
    // directory entered reads it once too).
    EXPECT_GT(w.View.Refreshes, refreshes + entered);
    // Every file was checked.
    for (int64_t id : w.Queue().Tab(qtDone))
        EXPECT_NE(w.Queue().Row(id)->Item.Verified, tvNone);
}

TEST(TransferQueue, ARefusedFileFailsAloneWithTheServersReasonAndARetryFinishesIt)
{
    FtpServer server;
    TempDir local;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteFileBytes(server.Root() + "/" + name, std::string(2000, name[0]));
    // A link to nothing: listed, and refused by RETR with 550.
    fs::create_symlink(server.Root() + "/missing", server.Root() + "/broken.txt");
    Window w(server, local.Path());
    w.Connect();
    // Uploads too: one local file the server refuses to overwrite is not needed; a
    // download of each is enough to fill the three tabs.
    w.Form.QueuePauseToggle();
    std::vector<int64_t> ids;
    for (const char* name : {"a.txt", "broken.txt", "b.txt", "c.txt"})
        ids.push_back(w.Form.QueueDownload(std::string("/") + name, local.File(name)));
    // Paused: everything waits.
    w.View.RunTasks();
    EXPECT_EQ(w.Names(qtQueue), (std::vector<std::string>{"a.txt", "b.txt", "broken.txt", "c.txt"}));
    EXPECT_NE(w.View.QueueTotals.find("4 pliki"), std::string::npos) << w.View.QueueTotals;
    // Cancel one while it waits.
    w.Form.QueueCancel({ids[3]});
    w.Form.QueuePauseToggle();
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(w.Names(qtDone), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(w.Names(qtFailed), (std::vector<std::string>{"broken.txt", "c.txt"}));
    const TQueueRow* refused = w.Queue().Row(ids[1]);
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->Item.Reason.find("550"), std::string::npos) << refused->Item.Reason;
    EXPECT_EQ(w.Queue().Row(ids[3])->Item.Reason, "Cancelled.");
    EXPECT_FALSE(FileExists(local.File("broken.txt")));
    // The file appears on the server; the retry takes it from the failed tab to the done one.
    WriteFileBytes(server.Root() + "/missing", "now here");
    w.Form.QueueRetry({ids[1]});
    ASSERT_TRUE(w.Finish()) << [&] {
        const TTransferTotals t = w.Queue().Engine()->Totals();
        std::string states = "connections " + std::to_string(t.Connections) + " finished " + std::to_string(t.Finished);
        for (int64_t id : ids)
            states += " " + w.Queue().Row(id)->Item.Destination() + "=" + StateName(w.Queue().Row(id)->Item.State) + " " + w.Queue().Row(id)->Item.Reason;
        return states;
    }();
    EXPECT_EQ(ReadFileBytes(local.File("broken.txt")), "now here");
    EXPECT_EQ(w.Names(qtFailed), (std::vector<std::string>{"c.txt"}));
    // Removed from the list: gone from every tab.
    w.Form.QueueRemove({ids[3]});
    EXPECT_TRUE(w.Names(qtFailed).empty());
    EXPECT_EQ(w.Queue().Row(ids[3]), nullptr);
}

TEST(TransferQueue, PauseHoldsEverythingAndCancelAllEndsIt)
{
    FtpServer server;
    TempDir local;
    for (int i = 0; i < 5; ++i)
        WriteFileBytes(server.Root() + "/f" + std::to_string(i), RandomBytes(5000, static_cast<unsigned>(i)));
    Window w(server, local.Path());
    w.Connect();
    w.Form.QueuePauseToggle();
    EXPECT_TRUE(w.Queue().Paused());
    for (int i = 0; i < 5; ++i)
        w.Form.QueueDownload("/f" + std::to_string(i), local.File("f" + std::to_string(i)));
    w.View.RunTasks();
    EXPECT_NE(w.View.QueueTotals.find("wstrzymano"), std::string::npos) << w.View.QueueTotals;
    // Paused: Esc has nothing running to cancel.
    EXPECT_FALSE(w.View.CancelEnabled);
    w.Form.QueueCancelAll();
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(w.Names(qtFailed).size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(FileExists(local.File("f" + std::to_string(i))));
    EXPECT_TRUE(w.View.QueueTotals.empty()) << w.View.QueueTotals;
}

TEST(TransferQueue, EscCancelsWhatTheQueueRuns)
{
    FtpServer server;
    TempDir local;
    WriteFileBytes(server.Root() + "/big.bin", RandomBytes(64 * 1024 * 1024, 3));
    Window w(server, local.Path());
    w.Connect();
    const int64_t id = w.Form.QueueDownload("/big.bin", local.File("big.bin"), false, 64 * 1024 * 1024);
    ASSERT_TRUE(w.View.PumpUntil([&] { return w.Queue().Row(id)->Item.State == tsRunning && w.Queue().Row(id)->Done > 0; }));
    EXPECT_TRUE(w.View.CancelEnabled);
    w.Form.Przerwijtransfer1Click();
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(w.Queue().Row(id)->Item.State, tsFailed);
    EXPECT_EQ(w.Queue().Row(id)->Item.Reason, "Cancelled.");
    EXPECT_FALSE(FileExists(local.File("big.bin")));
    EXPECT_FALSE(w.View.CancelEnabled);
}

struct ExistingCase {
    const char* Name;
    TExistingChoice Answer;
    bool ForAll;
    // Questions asked for the three files that exist.
    size_t Questions;
    // What the local files hold afterwards: the server's bytes or their own.
    bool Replaced;
};

class ExistingQuestion : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingQuestion, IsAskedFromTheQueueOnceForAllOrPerFile)
{
    const ExistingCase& c = GetParam();
    FtpServer server;
    TempDir local;
    fs::create_directories(server.Root() + "/d");
    for (const char* name : {"x", "y", "z", "new"})
        WriteFileBytes(server.Root() + "/d/" + name, std::string("server ") + name);
    fs::create_directories(local.File("d"));
    for (const char* name : {"x", "y", "z"})
        WriteFileBytes(local.File("d/") + name, "mine");
    Window w(server, local.Path());
    w.Form.SetParallelTransfers(1);
    w.Connect();
    w.View.ExistingAnswer = c.Answer;
    w.View.ExistingForAll = c.ForAll;
    w.Form.QueueDownload("/d", local.File("d"), true);
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(w.View.QueueQuestions.size(), c.Questions);
    for (const char* name : {"x", "y", "z"})
        EXPECT_EQ(ReadFileBytes(local.File("d/") + name), c.Replaced ? std::string("server ") + name : "mine") << name;
    // A file that was not there is copied whatever the answer, unless the queue was cancelled.
    EXPECT_EQ(FileExists(local.File("d/new")), c.Answer != ecCancel);
    if (!w.View.QueueQuestions.empty()) {
        EXPECT_NE(w.View.QueueQuestions.front().find("już istnieje"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TransferQueue, ExistingQuestion,
    ::testing::Values(ExistingCase{"OverwriteForAll", ecOverwrite, true, 1, true},
                      ExistingCase{"SkipEachOne", ecSkip, false, 3, false},
                      ExistingCase{"SkipForAll", ecSkip, true, 1, false},
                      ExistingCase{"CancelEndsTheQueue", ecCancel, false, 1, false}),
    [](const ::testing::TestParamInfo<ExistingCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(TransferQueue, AQueueSavedAtTheCloseIsFinishedAfterTheRestart)
{
    FtpServer server;
    TempDir local, settings;
    MemorySettings store;
    const std::string queueFile = settings.File("queue.json");
    for (int i = 0; i < 3; ++i)
        WriteFileBytes(server.Root() + "/f" + std::to_string(i), RandomBytes(4000, static_cast<unsigned>(i)));
    {
        Window w(server, local.Path(), &store, queueFile);
        w.Connect();
        w.Form.QueuePauseToggle();
        for (int i = 0; i < 3; ++i)
            w.Form.QueueDownload("/f" + std::to_string(i), local.File("f" + std::to_string(i)));
        w.View.CloseAnswer = ccSave;
        EXPECT_TRUE(w.Form.CloseQuery());
        ASSERT_EQ(w.View.CloseQuestions.size(), 1u);
        EXPECT_NE(w.View.CloseQuestions[0].find("3 pliki"), std::string::npos) << w.View.CloseQuestions[0];
    }
    ASSERT_TRUE(FileExists(queueFile));
    // No password is kept with the queue.
    EXPECT_EQ(ReadFileBytes(queueFile).find("secret"), std::string::npos);
    for (const auto& [key, value] : store.Values)
        EXPECT_EQ(value.find("secret"), std::string::npos) << key;
    {
        Window w(server, local.Path(), &store, queueFile);
        w.View.SavedQueueAnswer = true;
        w.Form.OfferSavedQueue();
        ASSERT_EQ(w.View.SavedQueueQuestions.size(), 1u);
        EXPECT_NE(w.View.SavedQueueQuestions[0].find("3 pliki"), std::string::npos);
        w.Connect();
        ASSERT_TRUE(w.Finish());
        EXPECT_EQ(w.Names(qtDone), (std::vector<std::string>{"f0", "f1", "f2"}));
        EXPECT_TRUE(w.Form.CloseQuery());
        // Nothing left: the close asks nothing.
        EXPECT_TRUE(w.View.CloseQuestions.empty());
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFileBytes(local.File("f" + std::to_string(i))), RandomBytes(4000, static_cast<unsigned>(i)));
    // Dropped at the close: the file goes, and the next start offers nothing.
    {
        Window w(server, local.Path(), &store, queueFile);
        w.Connect();
        w.Form.QueuePauseToggle();
        w.Form.QueueDownload("/f0", local.File("again"));
        w.View.CloseAnswer = ccDrop;
        EXPECT_TRUE(w.Form.CloseQuery());
    }
    EXPECT_FALSE(FileExists(queueFile));
    EXPECT_FALSE(FileExists(local.File("again")));
}

TEST(TransferQueue, FinishAtTheCloseClosesOnceTheQueueEnds)
{
    FtpServer server;
    TempDir local;
    WriteFileBytes(server.Root() + "/f", RandomBytes(300000, 4));
    Window w(server, local.Path());
    w.Connect();
    w.Form.QueuePauseToggle();
    w.Form.QueueDownload("/f", local.File("f"));
    w.View.CloseAnswer = ccFinish;
    EXPECT_FALSE(w.Form.CloseQuery());
    EXPECT_EQ(w.View.Closes, 0);
    // The queue goes on (unpaused), and the window closes at its end.
    ASSERT_TRUE(w.View.PumpUntil([&] { return w.View.Closes == 1; }));
    EXPECT_EQ(ReadFileBytes(local.File("f")), RandomBytes(300000, 4));
}

TEST(TransferQueue, ClosingWhileAWorkerWaitsForAnAnswerEndsAndKeepsTheItem)
{
    FtpServer server;
    TempDir local, settings;
    MemorySettings store;
    const std::string queueFile = settings.File("queue.json");
    WriteFileBytes(server.Root() + "/x", "server");
    WriteFileBytes(local.File("x"), "mine");
    {
        Window w(server, local.Path(), &store, queueFile);
        w.Connect();
        w.Form.QueueDownload("/x", local.File("x"));
        // The question is on its way to the window, which does not answer: the worker waits.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (w.Queue().QuestionsWaiting() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(w.Queue().QuestionsWaiting(), 1);
        w.View.CloseAnswer = ccSave;
        EXPECT_TRUE(w.Form.CloseQuery());
        // The window goes with the task unanswered (the test's bound catches a hang).
    }
    const std::vector<TTransferItem> saved = LoadTransferQueue(queueFile);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].State, tsWaiting);
    EXPECT_EQ(ReadFileBytes(local.File("x")), "mine");
}

TEST(TransferQueue, ClosingWhileTheQueuesServerIsSilentEndsAtOnceAndKeepsTheWork)
{
    FtpServer server;
    TempDir local, settings;
    MemorySettings store;
    const std::string queueFile = settings.File("queue.json");
    WriteFileBytes(server.Root() + "/f", RandomBytes(4000, 5));
    // The queue's connections reach the server through a relay that passes nothing back:
    // their greeting never comes, and their time-outs are a minute.
    StreamRelay silent(server.Port(), StreamRelay::relayStall, StreamRelay::fromServer, 0);
    {
        Window w(server, local.Path(), &store, queueFile);
        w.Form.SetQueueServerFactory([&silent](TIdFTP& ABrowsing) {
            TFtpServerSettings relayed = TFtpServerSettings::FromComponent(ABrowsing);
            relayed.Port = silent.Port();
            relayed.ConnectTimeout = relayed.ReadTimeout = 60000;
            return TFileServerFactory([relayed] { return std::make_unique<TFtpFileServer>(relayed); });
        });
        w.Connect();
        w.Form.QueueDownload("/f", local.File("f"));
        ASSERT_TRUE(WaitUntil([&] { return silent.Struck() == 2; }, 10000));
        w.View.CloseAnswer = ccSave;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(w.Form.CloseQuery());
        // The bound only catches the wait for the silent server's time-outs.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    }
    const std::vector<TTransferItem> saved = LoadTransferQueue(queueFile);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].State, tsWaiting);
    EXPECT_FALSE(FileExists(local.File("f")));
}


namespace {

// Trusts a certificate once when asked, and counts the questions.
struct TrustingView : FakeView {
    int TrustQuestions = 0;
    TTrustChoice AskTrust(const TTrustQuestion&) override
    {
        ++TrustQuestions;
        return tcOnce;
    }
};

} // namespace

TEST(TransferQueue, TheQueuesConnectionsSpeakTLSAndTakeOnlyTheCertificateTheUserAccepted)
{
    FtpServerOptions options;
    options.TLS = FtpServerOptions::tlsExplicit;
    options.CertFile = Certificates().SelfSigned.File;
    FtpServer server(options);
    TempDir local;
    for (int i = 0; i < 4; ++i)
        WriteFileBytes(server.Root() + "/f" + std::to_string(i), RandomBytes(20000, static_cast<unsigned>(i)));
    TrustingView view;
    TmForm form(&view);
    view.Form = &form;
    view.Directory = local.Path();
    view.Host = "ftpes://127.0.0.1";
    form.idFTP()->SetPort(server.Port());
    form.idFTP()->SetReadTimeout(10000);
    form.bConnectClick();
    ASSERT_TRUE(form.idFTP()->IsConnected());
    ASSERT_TRUE(form.idFTP()->ControlEncrypted());
    EXPECT_EQ(view.TrustQuestions, 1);
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(form.QueueDownload("/f" + std::to_string(i), local.File("f" + std::to_string(i))));
    ASSERT_TRUE(view.PumpUntil([&] { return !form.Queue().HasWork(); }, 60000));
    view.PumpUntil([&] { return !view.RunTasks(); });
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form.Queue().Row(ids[static_cast<size_t>(i)])->Item.State, tsDone) << form.Queue().Row(ids[static_cast<size_t>(i)])->Item.Reason;
        EXPECT_EQ(ReadFileBytes(local.File("f" + std::to_string(i))), RandomBytes(20000, static_cast<unsigned>(i)));
    }
    // The certificate was put to the user once, for the browsing connection; the
    // queue's connections took the same one without a question.
    EXPECT_EQ(view.TrustQuestions, 1);
}

TEST(TransferQueue, ADownloadAndAnUploadEndingTogetherRefreshBothPanes)
{
    FtpServer server;
    TempDir local;
    WriteFileBytes(server.Root() + "/down.txt", "d");
    WriteFileBytes(local.File("up.txt"), "u");
    Window w(server, local.Path());
    w.Connect();
    // Both wait until both are queued, so that they end within one gathered refresh.
    w.Form.QueuePauseToggle();
    w.Form.QueueDownload("/down.txt", local.File("down.txt"));
    w.Form.QueueUpload(local.File("up.txt"), "/up.txt");
    w.Form.QueuePauseToggle();
    ASSERT_TRUE(w.Finish());
    ASSERT_TRUE(w.View.PumpUntil([&] { return !w.Form.QueueRefreshPending() && !w.Form.Busy(); }, 10000));
    EXPECT_NE(std::find(w.View.Files.begin(), w.View.Files.end(), "down.txt"), w.View.Files.end());
    EXPECT_NE(std::find(w.View.Remotes.begin(), w.View.Remotes.end(), "up.txt"), w.View.Remotes.end());
}
