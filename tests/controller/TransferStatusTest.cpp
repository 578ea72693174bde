// What the window shows of a transfer: the progress, cancel and failure of a download on
// the browsing connection (a remote file opened from its temporary copy), and the same of
// copies, which go through the transfer queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/controller/MainForm.h"
#include "app/controller/TransferProgress.h"
#include "base/IdException.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

using Clock = TTransferProgress::TClock;
using std::chrono::milliseconds;

struct Window {
    FakeView View;
    TmForm Form{&View};
    Window(int APort, const std::string& ALocalDirectory)
    {
        View.Form = &Form;
        View.Directory = ALocalDirectory;
        Form.idFTP()->SetPort(APort);
        Form.idFTP()->SetReadTimeout(10000);
        // Opened files' copies go below the test's directory.
        std::filesystem::create_directories(ALocalDirectory + "/.opened");
        Form.SetEditFolderBase(ALocalDirectory + "/.opened");
    }
    // The one row the queue holds.
    const TQueueRow* OnlyRow()
    {
        for (TQueueTab tab : {qtQueue, qtFailed, qtDone})
            for (int64_t id : Form.Queue().Tab(tab))
                return Form.Queue().Row(id);
        return nullptr;
    }
};

// The bytes of the temporary copy of an opened file named AName below ADirectory.
std::string OpenedCopy(const std::string& ADirectory, const std::string& AName)
{
    if (!std::filesystem::exists(ADirectory + "/.opened"))
        return std::string();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ADirectory + "/.opened"))
        if (entry.path().filename() == AName)
            return ReadFileBytes(entry.path().string());
    return std::string();
}

bool SentRetr(const std::vector<std::string>& ALines)
{
    return std::any_of(ALines.begin(), ALines.end(), [](const std::string& A) { return A.rfind("RETR", 0) == 0; });
}

// The window's clock, set by the test.
class HandClock : public TControllerClock {
public:
    TTimePoint At = std::chrono::steady_clock::now();
    TTimePoint Now() override { return At; }
};

// Reads the whole file to learn its size; the cast to a signed type lets it be compared with the
// progress counts.
int64_t SizeOf(const std::string& APath) { return static_cast<int64_t>(ReadFileBytes(APath).size()); }

} // namespace

// ---- The progress text ----

TEST(ProgressText, BytesAndDurationsAsAPolishReaderExpects)
{
    struct Case {
        int64_t Bytes;
        const char* Text;
    };
    // The unit changes at 1024, so 1023 stays in bytes. From KiB upwards there is one decimal
    // after a comma: 1536 / 1024 gives "1,5 KiB".
    for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1,0 KiB"}, Case{1536, "1,5 KiB"},
                          Case{12 * 1024 * 1024, "12,0 MiB"}, Case{int64_t(5) << 40, "5,0 TiB"}})
        EXPECT_EQ(TTransferProgress::FormatBytes(c.Bytes), c.Text) << c.Bytes;
    struct Span {
        int64_t Seconds;
        const char* Text;
    };
    // Hours appear when there are some: 754 s is 12 x 60 + 34, and 3723 s is 3600 + 2 x 60 + 3.
    // Minutes are padded to two digits after an hour, seconds in both forms.
    for (const Span& c : {Span{0, "0:00"}, Span{5, "0:05"}, Span{754, "12:34"}, Span{3723, "1:02:03"}})
        EXPECT_EQ(TTransferProgress::FormatDuration(c.Seconds), c.Text) << c.Seconds;
}

TEST(ProgressText, RateAndTimeLeftComeFromTheLastSeconds)
{
    TTransferProgress p;
    const Clock::time_point t0 = Clock::now();
    p.Begin(1024 * 1024, 0, t0);
    p.Advance(100 * 1024, t0 + milliseconds(1000));
    EXPECT_DOUBLE_EQ(p.Rate(t0 + milliseconds(1000)), 100 * 1024);
    // 924 KiB are left at 100 KiB/s, which is 9.24 s, rounded up to 10.
    EXPECT_EQ(p.SecondsLeft(t0 + milliseconds(1000)), 10);
    EXPECT_EQ(p.Text(t0 + milliseconds(1000)), "100,0 KiB z 1,0 MiB · 100,0 KiB/s · zostało 0:10");
    // A stall: the rate falls to nothing once the window has passed it, the time left
    // is then not known.
    EXPECT_EQ(p.Rate(t0 + milliseconds(5000)), 0);
    EXPECT_EQ(p.Text(t0 + milliseconds(5000)), "100,0 KiB z 1,0 MiB · 0 B/s · zostało ?");
    // Faster later: only the last three seconds count (at 3 s, 150 KiB had come).
    p.Advance(200 * 1024, t0 + milliseconds(5000));
    p.Advance(600 * 1024, t0 + milliseconds(6000));
    // The window reaches back to 3 s, halfway between the samples at 1 s (100 KiB) and 5 s (200
    // KiB), so its starting amount is interpolated as 150 KiB. The rate is (600 - 150) / 3 = 150
    // KiB/s.
    EXPECT_DOUBLE_EQ(p.Rate(t0 + milliseconds(6000)), 150 * 1024);
}

TEST(ProgressText, WithoutASizeAndResumed)
{
    TTransferProgress p;
    const Clock::time_point t0 = Clock::now();
    // A total of -1 means that the size is not known. The text then leaves out both the total and
    // the time left, and SecondsLeft answers -1.
    p.Begin(-1, 0, t0);
    p.Advance(2048, t0 + milliseconds(1000));
    EXPECT_EQ(p.Text(t0 + milliseconds(1000)), "2,0 KiB · 2,0 KiB/s");
    EXPECT_EQ(p.SecondsLeft(t0 + milliseconds(1000)), -1);
    // A resumed download counts what the file had, but only new bytes make the rate.
    p.Begin(4096, 1024, t0);
    p.Advance(1024, t0 + milliseconds(1000));
    EXPECT_EQ(p.Done(), 2048);
    // 4096 - 2048 = 2048 bytes are left, and 1024 new bytes in one second give 2 s. Counting the
    // 1024 bytes already present as speed would halve that.
    EXPECT_EQ(p.SecondsLeft(t0 + milliseconds(1000)), 2);
}

// A true answer also starts the next interval of 250 ms, so asking changes the object. After the
// true at 250 ms, the call at 300 ms is just 50 ms later and gets false. The refusals at 100 and
// 249 ms do not push the interval back.
TEST(ProgressText, IsDueAFewTimesASecond)
{
    TTransferProgress p;
    const Clock::time_point t0 = Clock::now();
    p.Begin(100, 0, t0);
    EXPECT_TRUE(p.Due(t0));
    EXPECT_FALSE(p.Due(t0 + milliseconds(100)));
    EXPECT_FALSE(p.Due(t0 + milliseconds(249)));
    EXPECT_TRUE(p.Due(t0 + milliseconds(250)));
    EXPECT_FALSE(p.Due(t0 + milliseconds(300)));
}

// ---- Progress during transfers ----

TEST(TransferProgress, ADownloadShowsItsAnnouncedSizeAFewTimesASecondNotPerChunk)
{
    TempDir local;
    // 2 MiB in 32 pieces of 64 KiB; the window's clock says each piece takes 50 ms.
    constexpr int64_t Piece = 64 * 1024;
    StallingFtp server(Stage::None, StallingDownload{32 * Piece, Piece, 0, true});
    Window w(server.Port(), local.Path());
    // A receive takes at most one piece, so the clock passes every whole piece.
    ASSERT_LE(w.Form.idFTP()->RecvBufferSize(), Piece);
    HandClock clock;
    const Clock::time_point t0 = clock.At;
    w.Form.SetClock(&clock);
    w.View.Clock = &clock;
    const TWorkEvent formWork = w.Form.idFTP()->OnWork();
    w.Form.idFTP()->SetOnWork([&](TObject* ASender, TWorkMode AMode, int64_t ACount) {
        clock.At = t0 + milliseconds(50) * (ACount / Piece);
        formWork(ASender, AMode, ACount);
    });
    w.Form.bConnectClick();
    w.View.Progresses.clear();
    w.View.SelectRemote("big.bin");
    w.Form.Otworz1Click();
    ASSERT_EQ(static_cast<int64_t>(OpenedCopy(local.Path(), "big.bin").size()), 32 * Piece);
    std::vector<FakeView::Progress> shown;
    for (const auto& p : w.View.Progresses)
        if (p.Total == 32 * Piece)
            shown.push_back(p);
    // Not once per piece: at the start, then every 250 ms (five pieces); the end at
    // 1600 ms comes too soon after 1500 ms to be shown.
    ASSERT_EQ(shown.size(), 7u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].At - t0, milliseconds(250) * static_cast<int>(i)) << i;
        // Shown at the first receive of its time: five pieces further, less than one
        // receive after.
        EXPECT_GE(shown[i].Done, static_cast<int64_t>(5 * i) * Piece) << i;
        EXPECT_LT(shown[i].Done, static_cast<int64_t>(5 * i + 1) * Piece) << i;
    }
    EXPECT_EQ(shown.front().Done, 0);
    EXPECT_NE(shown.back().Text.find(" z 2,0 MiB · "), std::string::npos) << shown.back().Text;
    EXPECT_NE(shown.back().Text.find("/s · zostało "), std::string::npos) << shown.back().Text;
    // Gone when the transfer ended.
    EXPECT_FALSE(w.View.ProgressShown);
}

TEST(TransferProgress, AQueuedUploadCountsTheLocalFilesSize)
{
    TempDir local;
    WriteFileBytes(local.File("up.bin"), std::string(3 * 1024 * 1024, 'u'));
    FtpServer server;
    Window w(server.Port(), local.Path());
    w.View.Login = server.User();
    w.Form.bConnectClick();
    w.View.Progresses.clear();
    w.View.Remote = false;
    w.View.FileIndex = 0;
    w.Form.Button1Click();
    ASSERT_TRUE(w.View.FinishQueue());
    EXPECT_EQ(ReadFileBytes(server.Root() + "/up.bin"), std::string(3 * 1024 * 1024, 'u'));
    const TQueueRow* row = w.OnlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Item.State, tsDone) << row->Item.Reason;
    EXPECT_EQ(row->Item.Size, 3 * 1024 * 1024);
    // The status bar's progress is the browsing connection's (its listings): a queued
    // copy shows none of its own there.
    for (const auto& p : w.View.Progresses)
        EXPECT_NE(p.Total, 3 * 1024 * 1024) << p.Text;
    EXPECT_FALSE(w.View.ProgressShown);
}

// ---- Cancel ----

using Handler = void (TmForm::*)();

class CancelTrigger : public ::testing::TestWithParam<Handler> {};

TEST_P(CancelTrigger, DuringADownloadAbortsItKeepsTheConnectionInStep)
{
    TempDir local;
    StallingFtp server(Stage::None, StallingDownload{8 * 1024 * 1024, 64 * 1024, 20, true});
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    w.View.SelectRemote("big.bin");
    bool pressed = false;
    w.View.OnPump = [&] {
        if (!pressed && w.View.ProgressShown && w.View.Progresses.back().Done > 0) {
            pressed = true;
            EXPECT_TRUE(w.View.CancelEnabled);
            (w.Form.*GetParam())();
        }
    };
    w.Form.Otworz1Click();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
    EXPECT_TRUE(Contains(w.View.Statuses, "Transfer aborted"));
    EXPECT_EQ(w.View.Statuses.back(), "Transfer aborted");
    EXPECT_EQ(w.View.Outcome, "Transfer przerwany");
    EXPECT_FALSE(w.View.OutcomeFailure);
    EXPECT_FALSE(w.View.CancelEnabled);
    // The replies to the transfer and the ABOR were read: the listing that follows
    // gets its own.
    w.View.OnPump = nullptr;
    w.Form.Odswiez1Click();
    std::vector<std::string> lines = server.Lines();
    std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"RETR /big.bin", "ABOR", "PASV", "NLST", "PWD"}));
    EXPECT_EQ(w.View.Remotes, (std::vector<std::string>{"[..]", "big.bin"}));
}

TEST_P(CancelTrigger, DuringAQueuedDownloadCancelsItAndLeavesTheBrowsingConnectionAlone)
{
    TempDir local;
    StallingFtp server(Stage::None, StallingDownload{8 * 1024 * 1024, 64 * 1024, 20, true});
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    w.View.SelectRemote("big.bin");
    w.Form.Button1Click();
    // Pressed once data has come.
    ASSERT_TRUE(w.View.PumpUntil([&] {
        const TQueueRow* row = w.OnlyRow();
        return row != nullptr && row->Done > 0;
    }));
    EXPECT_TRUE(w.View.CancelEnabled);
    (w.Form.*GetParam())();
    ASSERT_TRUE(w.View.FinishQueue());
    const TQueueRow* row = w.OnlyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Item.State, tsFailed);
    EXPECT_EQ(row->Item.Reason, "Cancelled.");
    EXPECT_FALSE(w.View.CancelEnabled);
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
    EXPECT_FALSE(SentRetr(server.Lines(0)));
    EXPECT_FALSE(Contains(server.Lines(0), "ABOR"));
    // Nothing whole is written under the file's name.
    EXPECT_NE(SizeOf(local.File("big.bin")), 8 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(MenuAndToolButton, CancelTrigger,
                         ::testing::Values(&TmForm::Przerwijtransfer1Click, &TmForm::ToolButton8Click));

TEST(Cancel, OutsideATransferDoesNothing)
{
    TempDir local;
    StallingFtp server(Stage::None);
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    EXPECT_FALSE(w.View.CancelEnabled);
    w.Form.Przerwijtransfer1Click();
    w.Form.ToolButton8Click();
    // The next copy goes as always.
    w.View.SelectRemote("big.bin");
    w.Form.Button1Click();
    ASSERT_TRUE(w.View.FinishQueue());
    EXPECT_EQ(SizeOf(local.File("big.bin")), 256 * 1024);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(Contains(server.Lines(i), "ABOR")) << "connection " << i;
    EXPECT_EQ(w.View.Outcome, "");
}

// ---- A failed command ----

TEST(FailedCommand, AFailedTransferNeverEndsOnTransferComplete)
{
    TempDir local;
    ScriptedFtpServer server(RepliesAfterLogin({"{PASV}", "150 Here comes the listing\r\n226 Listing done", "257 \"/\"",
                                                "{PASV}", "550 No such file", "{PASV}",
                                                "150 Here comes the listing\r\n226 Listing done", "257 \"/\""},
                                               {"big.bin\r\n", "", "big.bin\r\n"}));
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    w.View.SelectRemote("big.bin");
    EXPECT_RAISES(w.Form.Otworz1Click(), EIdProtocolReplyError, "No such file\r\n");
    EXPECT_EQ(w.View.Statuses.back(), "Transfer nieudany");
    EXPECT_EQ(w.View.Outcome, "Błąd: 550 No such file");
    EXPECT_TRUE(w.View.OutcomeFailure);
    EXPECT_EQ(w.View.Log.back().substr(8), " ! No such file");
    // The next command starts with a clean line.
    w.View.Remote = false;
    w.Form.Button2Click();
    EXPECT_EQ(w.View.Outcome, "");
}

TEST(FailedCommand, AFailureOutsideATransferKeepsTheStatusAndShowsTheReason)
{
    ScriptedFtpServer server(RepliesAfterLogin({"{PASV}", "150 Here comes the listing\r\n226 Listing done", "257 \"/\"", "257 \"/\"",
                        // The refused name is probed (FEAT, SIZE, CWD) before the error shows.
                        "550 Permission denied", "500 FEAT not understood", "550 Not a plain file",
                        "550 Not a directory"},
                       {"a.txt\r\n"}));
    TempDir local;
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    const size_t before = w.View.Statuses.size();
    w.View.SelectRemote("a.txt");
    EXPECT_RAISES(w.Form.Button2Click(), EIdProtocolReplyError, "Permission denied\r\n");
    EXPECT_EQ(w.View.Statuses.size(), before);
    EXPECT_EQ(w.View.Outcome, "Błąd: 550 Permission denied");
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
}

// ---- The size of a queued download that neither the listing nor the reply gave ----

// A server that announces no features but answers SIZE once had its downloads left
// unchecked: the size was asked only where FEAT listed SIZE. The first download's kind
// is asked on the browsing connection (its size with it); the second goes with the kind
// it learned and no size (NLST gives none), so the queue connection asks after RETR.
TEST(ServerSizes, AQueuedDownloadIsCheckedAgainstSizeAfterItNotBefore)
{
    TempDir local;
    StallingDownload download;
    download.AnnounceSize = false;
    StallingFtp server(Stage::None, download);
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    for (int round = 0; round < 2; ++round) {
        std::remove(local.File("big.bin").c_str());
        w.View.SelectRemote("big.bin");
        w.Form.Button1Click();
        ASSERT_TRUE(w.View.FinishQueue());
        const std::vector<int64_t> done = w.Form.Queue().Tab(qtDone);
        ASSERT_EQ(done.size(), static_cast<size_t>(round + 1));
        const TQueueRow* row = w.Form.Queue().Row(done.back());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->Item.State, tsDone) << row->Item.Reason;
        EXPECT_EQ(row->Item.Verified, tvSize);
        EXPECT_EQ(SizeOf(local.File("big.bin")), 256 * 1024);
    }
    // The queue's connections (all but the browsing one) ask SIZE only after a RETR.
    bool askedAfter = false;
    for (int i = 1; i < 8; ++i) {
        const std::vector<std::string> lines = server.Lines(i);
        const auto retr = std::find(lines.begin(), lines.end(), "RETR /big.bin");
        EXPECT_EQ(std::find(lines.begin(), retr, "SIZE /big.bin"), retr) << "connection " << i;
        if (retr != lines.end() && std::find(retr, lines.end(), "SIZE /big.bin") != lines.end())
            askedAfter = true;
    }
    EXPECT_TRUE(askedAfter);
    EXPECT_EQ(w.View.Outcome, "");
}
