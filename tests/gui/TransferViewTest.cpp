// A copy as the window shows it: the queue's row with its bar and the totals in the
// status bar while it runs, the cancel by Esc, tool button and menu, and a failed
// copy's row with the server's reason.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QToolButton>

#include "app/qt/EncryptionLock.h"
#include "app/qt/QueuePane.h"
#include "tests/controller/WindowPeers.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// One row of the queue pane as it is shown.
struct RowSample {
    bool Present = false;
    bool Running = false;
    // The bar's bytes (invalid when the row shows no bar) and the size it counts to.
    qlonglong Done = -1, Size = -1;
    std::string Progress, State, Reason;
    std::string Totals;
    bool TotalsShown = false;
};

class TransferViewTest : public WindowTest {
protected:
    void TearDown() override
    {
        // The window is torn down first, while its peer or server still exists.
        WindowTest::TearDown();
        Peer.reset();
        Server.reset();
    }

    // The peer must exist before the port is set, as it supplies the number. The final assertion
    // leaves only this helper, so after a failed connect the calling test still goes on.
    void ConnectToPeer(StallingDownload ADownload, Stage AStage = Stage::None)
    {
        Peer = std::make_unique<StallingFtp>(AStage, ADownload);
        Window->Controller()->idFTP()->SetPort(Peer->Port());
        Type("eHost", "127.0.0.1");
        Type("eLogin", "tester");
        Type("eHaslo", "secret");
        Click("bConnect");
        ASSERT_TRUE(Errors.empty()) << Errors.front();
    }

    QLabel* Totals() { return Child<QLabel>("QueueTotals"); }
    QProgressBar* Bar() { return Child<QProgressBar>("ProgressBar"); }
    // The first row of a tab, as the pane shows it now (ARefresh: read again first).
    RowSample Row(TQueueTab ATab, bool ARefresh = false)
    {
        if (ARefresh)
            Window->QueuePane()->RefreshNow();
        RowSample sample;
        sample.Totals = FromQ(Totals()->text());
        sample.TotalsShown = Totals()->isVisible();
        TQueueModel* model = Window->QueuePane()->Model(ATab);
        if (model->rowCount() == 0)
            return sample;
        sample.Present = true;
        const QVariant done = model->index(0, TQueueModel::colProgress).data(TQueueModel::ProgressRole);
        sample.Running = done.isValid();
        sample.Done = done.isValid() ? done.toLongLong() : -1;
        sample.Size = model->index(0, TQueueModel::colProgress).data(TQueueModel::SizeRole).toLongLong();
        sample.Progress = FromQ(model->index(0, TQueueModel::colProgress).data().toString());
        sample.State = FromQ(model->index(0, TQueueModel::colState).data().toString());
        sample.Reason = FromQ(model->index(0, TQueueModel::colReason).data().toString());
        return sample;
    }
    // The copy's row shows bytes moving.
    bool Moving()
    {
        const RowSample row = Row(qtQueue);
        return row.Running && row.Done > 0;
    }
    // Whether a list of control lines holds a command starting with AWord.
    static bool Sent(const std::vector<std::string>& ALines, const std::string& AWord)
    {
        for (const std::string& line : ALines)
            if (line.rfind(AWord, 0) == 0)
                return true;
        return false;
    }

    std::unique_ptr<StallingFtp> Peer;
    std::unique_ptr<FtpServer> Server;
};

} // namespace

TEST_F(TransferViewTest, TheQueueRowAndTheTotalsFollowADownloadAndGoWhenItEnds)
{
    // 2 MiB at about 1.3 MiB/s.
    ConnectToPeer(StallingDownload{2 * 1024 * 1024, 64 * 1024, 50, true});
    EXPECT_FALSE(Totals()->isVisible());
    ClickItem("rList", "big.bin");
    std::vector<RowSample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back(Row(qtQueue));
        if (samples.size() == 8) {
            EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-progress.png"))));
        }
    });
    sampler.start(100);
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    sampler.stop();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), std::string(2 * 1024 * 1024, 'd'));

    std::vector<RowSample> shown;
    for (const RowSample& s : samples)
        if (s.Running && s.Size == 2 * 1024 * 1024)
            shown.push_back(s);
    ASSERT_GE(shown.size(), 8u) << samples.size() << " samples";
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i].Done, shown[i - 1].Done);
    EXPECT_GT(shown.back().Done, shown.front().Done);
    EXPECT_LT(shown.back().Done, 2 * 1024 * 1024);
    EXPECT_EQ(shown.back().Progress, std::to_string(shown.back().Done * 100 / (2 * 1024 * 1024)) + "%");
    EXPECT_EQ(shown.back().State, "W toku");
    // The totals in the status bar: the file and the bytes left, the rate, the time left.
    EXPECT_TRUE(shown.back().TotalsShown);
    EXPECT_EQ(shown.back().Totals.rfind("Zostało: 1 plik, ", 0), 0u) << shown.back().Totals;
    EXPECT_NE(shown.back().Totals.find(" KiB · "), std::string::npos) << shown.back().Totals;
    EXPECT_NE(shown.back().Totals.find("/s · 0:0"), std::string::npos) << shown.back().Totals;
    // The bytes left go down as the row goes on.
    EXPECT_NE(shown.back().Totals, shown.front().Totals);
    // The browsing connection's own bar stays away: the copy runs on a connection of its own.
    for (const RowSample& s : samples)
        EXPECT_FALSE(s.Running && Bar()->isVisible());
    // Gone with the transfer: the row is done, the totals go; the lock is whole.
    EXPECT_FALSE(Totals()->isVisible());
    EXPECT_FALSE(Row(qtQueue, true).Present);
    const RowSample done = Row(qtDone, true);
    EXPECT_EQ(done.Progress, "100%");
    EXPECT_EQ(done.State, "Gotowe ✓");
    EXPECT_FALSE(Window->EncryptionLock()->Compact());
    EXPECT_FALSE(Window->EncryptionLock()->isHidden());
    // The download ran on the queue's own login.
    EXPECT_FALSE(Sent(Peer->Lines(0), "RETR"));
    EXPECT_TRUE(Sent(Peer->TransferLines(), "USER tester"));
}

TEST_F(TransferViewTest, ADownloadOfUnknownSizeShowsABusyBarWithTheBytes)
{
    StallingDownload unsized{1024 * 1024, 64 * 1024, 50, false};
    unsized.AnswerSize = false;
    ConnectToPeer(unsized);
    ClickItem("rList", "big.bin");
    RowSample seen;
    WhenPumped([&] { return Moving(); }, [&] { seen = Row(qtQueue); });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(seen.Running);
    // No size: the bar only moves (the delegate draws it without a maximum), and says bytes.
    EXPECT_EQ(seen.Size, -1);
    EXPECT_EQ(seen.Progress.find('%'), std::string::npos) << seen.Progress;
    EXPECT_NE(seen.Progress.find(" KiB"), std::string::npos) << seen.Progress;
    // The totals say the file left, not bytes nor a time they cannot know.
    EXPECT_EQ(seen.Totals.rfind("Zostało: 1 plik", 0), 0u) << seen.Totals;
    EXPECT_EQ(seen.Totals.find(" B"), std::string::npos) << seen.Totals;
    EXPECT_EQ(seen.Totals.find(":0"), std::string::npos) << seen.Totals;
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")).size(), 1024u * 1024);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

namespace {

enum class CancelBy { Escape, ToolButton, MenuItem };
struct CancelCase {
    const char* Name;
    CancelBy By;
};
// Supplies the last part of each test's name, so the names must be unique and made of characters
// GoogleTest accepts there.
std::string CancelName(const ::testing::TestParamInfo<CancelCase>& AInfo) { return AInfo.param.Name; }
// GoogleTest finds this by the argument's type and prints the name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const CancelCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// WithParamInterface adds only the parameter, since the fixture already brings in the Test base.
class CancelDuringDownload : public TransferViewTest, public ::testing::WithParamInterface<CancelCase> {};

} // namespace

TEST_P(CancelDuringDownload, StopsTheQueuedCopyKeepsTheConnectionAndThePartialFile)
{
    ConnectToPeer(StallingDownload{16 * 1024 * 1024, 64 * 1024, 20, true});
    ClickItem("rList", "big.bin");
    EXPECT_FALSE(Action("Przerwijtransfer1")->isEnabled());
    bool pressed = false;
    WhenPumped([&] { return Moving(); },
               [&] {
                   pressed = true;
                   EXPECT_TRUE(Action("Przerwijtransfer1")->isEnabled());
                   EXPECT_TRUE(Child<QToolButton>("ToolButton8")->isEnabled());
                   switch (GetParam().By) {
                   case CancelBy::Escape:
                       QTest::keyClick(Window.get(), Qt::Key_Escape);
                       break;
                   case CancelBy::ToolButton:
                       QTest::mouseClick(Child<QToolButton>("ToolButton8"), Qt::LeftButton);
                       break;
                   case CancelBy::MenuItem:
                       Action("Przerwijtransfer1")->trigger();
                       break;
                   }
               });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    // The row goes to "Nieudane", said cancelled; Esc and its items are off again.
    const RowSample failed = Row(qtFailed, true);
    EXPECT_EQ(failed.State, "Nieudane");
    EXPECT_EQ(failed.Reason, RSTransferCancelled);
    EXPECT_EQ(Window->OutcomeText(), "Transfer przerwany");
    EXPECT_FALSE(Row(qtQueue, true).Present);
    EXPECT_FALSE(Totals()->isVisible());
    EXPECT_FALSE(Action("Przerwijtransfer1")->isEnabled());
    // The queue's connection aborted its transfer; the browsing connection sent neither.
    const std::vector<std::string> queue = Peer->TransferLines();
    ASSERT_FALSE(queue.empty());
    EXPECT_EQ(std::vector<std::string>(queue.end() - 2, queue.end()), (std::vector<std::string>{"RETR /big.bin", "ABOR"}));
    EXPECT_FALSE(Sent(Peer->Lines(0), "RETR"));
    EXPECT_FALSE(Sent(Peer->Lines(0), "ABOR"));
    // What came stays in the part file, for a retry to go on from; the file's own name
    // never holds a part.
    const size_t kept = ReadFileBytes(Local.File("big.bin.part")).size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 16u * 1024 * 1024);
    EXPECT_FALSE(FileExists(Local.File("big.bin")));
    // The local pane shows what the cancelled copy left.
    QTest::qWaitFor([&] { return Texts(Child<QAbstractItemView>("lList")) == (std::vector<std::string>{"big.bin.part"}); }, 10000);
    ASSERT_EQ(Texts(Child<QAbstractItemView>("lList")), (std::vector<std::string>{"big.bin.part"}));
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-cancelled.png"))));
}

INSTANTIATE_TEST_SUITE_P(Triggers, CancelDuringDownload,
                         ::testing::Values(CancelCase{"Escape", CancelBy::Escape},
                                           CancelCase{"ToolButton", CancelBy::ToolButton},
                                           CancelCase{"MenuItem", CancelBy::MenuItem}),
                         CancelName);

TEST_F(TransferViewTest, CancelOfAStalledUploadKeepsTheConnection)
{
    // SIZE refused: the server has no file of that name to ask about.
    StallingDownload download;
    download.AnswerSize = false;
    ConnectToPeer(download, Stage::MidUpload);
    WriteFileBytes(Local.File("up.bin"), std::string(64 * 1024 * 1024, 'u'));
    Window->RefreshLocalList();
    ClickItem("lList", "up.bin");
    // Once the bytes have stopped: the server reads nothing.
    qlonglong lastDone = -1;
    QElapsedTimer unchanged;
    WhenPumped(
        [&] {
            const RowSample row = Row(qtQueue);
            if (!Peer->Silent() || !row.Running)
                return false;
            if (row.Done != lastDone) {
                lastDone = row.Done;
                unchanged.start();
            }
            return unchanged.elapsed() > 500;
        },
        [&] { QTest::mouseClick(Child<QToolButton>("ToolButton8"), Qt::LeftButton); });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    const RowSample failed = Row(qtFailed, true);
    EXPECT_EQ(failed.State, "Nieudane");
    EXPECT_EQ(failed.Reason, RSTransferCancelled);
    // The queue's connection aborted the upload; the browsing connection sent neither.
    const std::vector<std::string> queue = Peer->TransferLines();
    ASSERT_GE(queue.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(queue.end() - 2, queue.end()), (std::vector<std::string>{"STOR /up.bin", "ABOR"}));
    EXPECT_FALSE(Sent(Peer->Lines(0), "STOR"));
    EXPECT_FALSE(Sent(Peer->Lines(0), "ABOR"));
}

TEST_F(TransferViewTest, CancelAgainstARealServerKeepsTheControlConnectionInStep)
{
    // Slow enough to be cancelled while it runs.
    FtpServerOptions options;
    options.SendLimit = 4 * 1024 * 1024;
    Server = std::make_unique<FtpServer>(options);
    const std::string big = RandomBytes(48 * 1024 * 1024, 21);
    const std::string small = RandomBytes(70000, 22);
    WriteFileBytes(Server->Root() + "/big.bin", big);
    WriteFileBytes(Server->Root() + "/small.bin", small);
    ConnectTo(*Server);
    // One connection: the next copy runs on the one the cancel left.
    Window->Controller()->SetParallelTransfers(1);
    ClickItem("rList", "big.bin");
    WhenPumped([&] { return Moving(); }, [&] { Action("Przerwijtransfer1")->trigger(); });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin", "small.bin"}));
    EXPECT_EQ(Row(qtFailed, true).Reason, RSTransferCancelled);
    EXPECT_FALSE(FileExists(Local.File("big.bin")));
    // The next transfer gets its own replies.
    ClickItem("rList", "small.bin");
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("small.bin")), small);
    EXPECT_EQ(Row(qtDone, true).State, "Gotowe ✓");
    EXPECT_EQ(Window->OutcomeText(), "");
}

TEST_F(TransferViewTest, CancelOfAnUploadToARealServerKeepsTheControlConnectionInStep)
{
    FtpServerOptions options;
    options.ReceiveLimit = 4 * 1024 * 1024;
    Server = std::make_unique<FtpServer>(options);
    WriteFileBytes(Local.File("big.bin"), RandomBytes(64 * 1024 * 1024, 24));
    const std::string small = RandomBytes(70000, 25);
    WriteFileBytes(Local.File("small.bin"), small);
    ConnectTo(*Server);
    Window->Controller()->SetParallelTransfers(1);
    ClickItem("lList", "big.bin");
    WhenPumped([&] { return Moving(); }, [&] { Action("Przerwijtransfer1")->trigger(); });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Row(qtFailed, true).Reason, RSTransferCancelled);
    // The server keeps what came, and the remote pane shows it; it is no whole copy.
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin"}));
    EXPECT_LT(ReadFileBytes(Server->Root() + "/big.bin").size(), 64u * 1024 * 1024);
    // The next transfer gets its own replies.
    ClickItem("lList", "small.bin");
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Server->Root() + "/small.bin"), small);
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin", "small.bin"}));
    EXPECT_EQ(Window->OutcomeText(), "");
}

TEST_F(TransferViewTest, AFailedDownloadShowsTheServersReasonInItsRowAndTheNoteLine)
{
    Server = std::make_unique<FtpServer>();
    WriteFileBytes(Server->Root() + "/gone.txt", "g");
    ConnectTo(*Server);
    ASSERT_EQ(::unlink((Server->Root() + "/gone.txt").c_str()), 0);
    ClickItem("rList", "gone.txt");
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    // The row in "Nieudane" gives the server's reason; a failed copy of the queue is no
    // error box, and nothing is written under the file's name.
    const RowSample failed = Row(qtFailed, true);
    EXPECT_EQ(failed.State, "Nieudane");
    EXPECT_EQ(failed.Reason.rfind("550 ", 0), 0u) << failed.Reason;
    EXPECT_FALSE(Row(qtDone, true).Present);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_FALSE(FileExists(Local.File("gone.txt")));
    EXPECT_TRUE(Window->QueueDock()->isVisible());
    // The note line says it failed and why, not the listing's "Transfer complete".
    EXPECT_EQ(Window->OutcomeText().rfind("Błąd: gone.txt: 550 ", 0), 0u) << Window->OutcomeText();
    EXPECT_TRUE(Child<QLabel>("Outcome")->isVisible());
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-failed.png"))));
}

TEST_F(TransferViewTest, AgainstAServerThatSizesFilesTheRowKnowsTheTotal)
{
    // pyftpdlib sends twice its limit at once, then keeps to it: long enough to be seen.
    FtpServerOptions options;
    options.SendLimit = 1024 * 1024;
    Server = std::make_unique<FtpServer>(options);
    const std::string bytes = RandomBytes(3 * 1024 * 1024, 23);
    WriteFileBytes(Server->Root() + "/sized.bin", bytes);
    EXPECT_TRUE(Action("Pytajserwer1")->isChecked());
    ConnectTo(*Server);
    ClickItem("rList", "sized.bin");
    // The first showing of the download: the listing names no size, SIZE does.
    RowSample first;
    WhenPumped([&] { return Moving(); }, [&] { first = Row(qtQueue); });
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("sized.bin")), bytes);
    EXPECT_EQ(first.Size, 3 * 1024 * 1024);
    EXPECT_NE(first.Progress.find('%'), std::string::npos) << first.Progress;
    EXPECT_EQ(first.Totals.rfind("Zostało: 1 plik, ", 0), 0u) << first.Totals;
    EXPECT_NE(first.Totals.find(" MiB"), std::string::npos) << first.Totals;
}
