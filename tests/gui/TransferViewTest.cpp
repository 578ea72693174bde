// A transfer as the window shows it: the progress bar in the status bar, the cancel
// by Esc, tool button and menu, and the status line after a failure.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QToolButton>

#include "app/qt/EncryptionLock.h"
#include "tests/controller/WindowPeers.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

class TransferViewTest : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        Peer.reset();
        Server.reset();
    }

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

    QProgressBar* Bar() { return Child<QProgressBar>("ProgressBar"); }
    QLabel* BarText() { return Child<QLabel>("ProgressText"); }
    bool Moving() { return Bar()->isVisible() && Bar()->value() > 0; }

    std::unique_ptr<StallingFtp> Peer;
    std::unique_ptr<FtpServer> Server;
};

struct BarSample {
    bool Visible;
    int Value, Maximum;
    std::string Text;
    bool LockCompact;
};

} // namespace

TEST_F(TransferViewTest, TheProgressBarFollowsADownloadAndGoesWhenItEnds)
{
    BrowsingConnectionCopies();
    // 2 MiB at about 1.3 MiB/s.
    ConnectToPeer(StallingDownload{2 * 1024 * 1024, 64 * 1024, 50, true});
    EXPECT_FALSE(Bar()->isVisible());
    ClickItem("rList", "big.bin");
    std::vector<BarSample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back({Bar()->isVisible(), Bar()->value(), Bar()->maximum(), FromQ(BarText()->text()),
                           Window->EncryptionLock()->Compact()});
        if (samples.size() == 8) {
            EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-progress.png"))));
        }
    });
    sampler.start(100);
    Click("Button1");
    sampler.stop();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("big.bin")).size(), 2u * 1024 * 1024);

    std::vector<BarSample> shown;
    for (const BarSample& s : samples)
        if (s.Visible && s.Maximum == 1000)
            shown.push_back(s);
    ASSERT_GE(shown.size(), 8u) << samples.size() << " samples";
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i].Value, shown[i - 1].Value);
    EXPECT_GT(shown.back().Value, shown.front().Value);
    EXPECT_LT(shown.back().Value, 1000);
    EXPECT_NE(shown.back().Text.find(" z 2,0 MiB · "), std::string::npos) << shown.back().Text;
    EXPECT_NE(shown.back().Text.find("/s · zostało 0:0"), std::string::npos) << shown.back().Text;
    // The lock (open: the peer refused TLS) gives its word's room to the progress
    // meanwhile, and takes it back after.
    for (const BarSample& s : shown)
        EXPECT_TRUE(s.LockCompact);
    // Gone with the transfer; the refresh's listing came and went too.
    EXPECT_FALSE(Bar()->isVisible());
    EXPECT_FALSE(BarText()->isVisible());
    EXPECT_FALSE(Window->EncryptionLock()->Compact());
    EXPECT_FALSE(Window->EncryptionLock()->isHidden());
}

TEST_F(TransferViewTest, ADownloadOfUnknownSizeShowsABusyBarWithTheBytesAndTheRate)
{
    BrowsingConnectionCopies();
    StallingDownload unsized{1024 * 1024, 64 * 1024, 50, false};
    unsized.AnswerSize = false;
    ConnectToPeer(unsized);
    ClickItem("rList", "big.bin");
    BarSample seen{};
    WhenPumped([&] { return Bar()->isVisible() && BarText()->text().contains("/s"); },
               [&] {
                   seen = {true, Bar()->value(), Bar()->maximum(), FromQ(BarText()->text()), true};
               });
    Click("Button1");
    EXPECT_TRUE(seen.Visible);
    EXPECT_EQ(seen.Maximum, 0);
    EXPECT_EQ(seen.Text.find(" z "), std::string::npos) << seen.Text;
}

namespace {

enum class CancelBy { Escape, ToolButton, MenuItem };
struct CancelCase {
    const char* Name;
    CancelBy By;
};
std::string CancelName(const ::testing::TestParamInfo<CancelCase>& AInfo) { return AInfo.param.Name; }
void PrintTo(const CancelCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class CancelDuringDownload : public TransferViewTest, public ::testing::WithParamInterface<CancelCase> {};

} // namespace

TEST_P(CancelDuringDownload, StopsTheTransferKeepsTheConnectionAndShowsThePartialFile)
{
    BrowsingConnectionCopies();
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
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(Contains(Statuses, "Transfer aborted"));
    // Not the refresh's "Transfer complete".
    EXPECT_EQ(Window->StatusText(), "Transfer aborted");
    EXPECT_EQ(Window->OutcomeText(), "Transfer przerwany");
    EXPECT_FALSE(Action("Przerwijtransfer1")->isEnabled());
    EXPECT_FALSE(Bar()->isVisible());
    const std::vector<std::string> lines = Peer->Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"ABOR", "PASV", "NLST", "PWD"}));
    const size_t kept = ReadFileBytes(Local.File("big.bin")).size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 16u * 1024 * 1024);
    EXPECT_EQ(Texts(Child<QAbstractItemView>("lList")), (std::vector<std::string>{"big.bin"}));
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-cancelled.png"))));
}

INSTANTIATE_TEST_SUITE_P(Triggers, CancelDuringDownload,
                         ::testing::Values(CancelCase{"Escape", CancelBy::Escape},
                                           CancelCase{"ToolButton", CancelBy::ToolButton},
                                           CancelCase{"MenuItem", CancelBy::MenuItem}),
                         CancelName);

TEST_F(TransferViewTest, CancelOfAStalledUploadKeepsTheConnection)
{
    BrowsingConnectionCopies();
    ConnectToPeer(StallingDownload{}, Stage::MidUpload);
    WriteFileBytes(Local.File("up.bin"), std::string(64 * 1024 * 1024, 'u'));
    Window->RefreshLocalList();
    ClickItem("lList", "up.bin");
    // Once the bytes have stopped: the server reads nothing.
    std::string lastText;
    QElapsedTimer unchanged;
    WhenPumped(
        [&] {
            if (!Peer->Silent() || !Bar()->isVisible())
                return false;
            if (FromQ(BarText()->text()).substr(0, 12) != lastText) {
                lastText = FromQ(BarText()->text()).substr(0, 12);
                unchanged.start();
            }
            return unchanged.elapsed() > 500;
        },
        [&] { QTest::mouseClick(Child<QToolButton>("ToolButton8"), Qt::LeftButton); });
    Click("Button1");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(Contains(Statuses, "Transfer aborted"));
    EXPECT_EQ(Window->OutcomeText(), "Transfer przerwany");
    const std::vector<std::string> lines = Peer->Lines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"ABOR", "PASV", "NLST", "PWD"}));
}

TEST_F(TransferViewTest, CancelAgainstARealServerKeepsTheControlConnectionInStep)
{
    BrowsingConnectionCopies();
    Server = std::make_unique<FtpServer>();
    const std::string big = RandomBytes(48 * 1024 * 1024, 21);
    const std::string small = RandomBytes(70000, 22);
    WriteFileBytes(Server->Root() + "/big.bin", big);
    WriteFileBytes(Server->Root() + "/small.bin", small);
    ConnectTo(*Server);
    ClickItem("rList", "big.bin");
    WhenPumped([&] { return Moving(); }, [&] { Action("Przerwijtransfer1")->trigger(); });
    Click("Button1");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin", "small.bin"}));
    // The next transfer gets its own replies.
    ClickItem("rList", "small.bin");
    Click("Button1");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("small.bin")), small);
    EXPECT_EQ(Window->OutcomeText(), "");
}

TEST_F(TransferViewTest, CancelOfAnUploadToARealServerKeepsTheControlConnectionInStep)
{
    BrowsingConnectionCopies();
    Server = std::make_unique<FtpServer>();
    WriteFileBytes(Local.File("big.bin"), RandomBytes(64 * 1024 * 1024, 24));
    const std::string small = RandomBytes(70000, 25);
    WriteFileBytes(Local.File("small.bin"), small);
    ConnectTo(*Server);
    ClickItem("lList", "big.bin");
    // As soon as it starts: on loopback the whole file goes in a fraction of a second.
    WhenPumped([&] { return Bar()->isVisible(); }, [&] { Action("Przerwijtransfer1")->trigger(); });
    Click("Button1");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Window->StatusText(), "Transfer aborted");
    EXPECT_EQ(Window->OutcomeText(), "Transfer przerwany");
    // The server keeps what came; it is no whole copy.
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin"}));
    EXPECT_LT(ReadFileBytes(Server->Root() + "/big.bin").size(), 64u * 1024 * 1024);
    // The next transfer gets its own replies.
    ClickItem("lList", "small.bin");
    Click("Button1");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Server->Root() + "/small.bin"), small);
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin", "small.bin"}));
    EXPECT_EQ(Window->OutcomeText(), "");
}

TEST_F(TransferViewTest, AFailedDownloadSaysSoInTheStatusLine)
{
    BrowsingConnectionCopies();
    Server = std::make_unique<FtpServer>();
    WriteFileBytes(Server->Root() + "/gone.txt", "g");
    ConnectTo(*Server);
    ASSERT_EQ(::unlink((Server->Root() + "/gone.txt").c_str()), 0);
    ClickItem("rList", "gone.txt");
    Click("Button1");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Window->StatusText(), "Transfer complete");
    EXPECT_EQ(Window->StatusText(), "Transfer nieudany");
    EXPECT_EQ(Window->OutcomeText().rfind("Błąd: 550 ", 0), 0u) << Window->OutcomeText();
    EXPECT_TRUE(Child<QLabel>("Outcome")->isVisible());
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-failed.png"))));
}

TEST_F(TransferViewTest, AgainstAServerThatSizesFilesTheBarKnowsTheTotal)
{
    BrowsingConnectionCopies();
    Server = std::make_unique<FtpServer>();
    const std::string bytes = RandomBytes(3 * 1024 * 1024, 23);
    WriteFileBytes(Server->Root() + "/sized.bin", bytes);
    EXPECT_TRUE(Action("Pytajserwer1")->isChecked());
    ConnectTo(*Server);
    ClickItem("rList", "sized.bin");
    // The first showing of the download: pyftpdlib's 150 names no size, SIZE did.
    int maximum = -1;
    std::string text;
    QObject::connect(Bar(), &QProgressBar::valueChanged, Window.get(), [&] {
        if (maximum < 0 && BarText()->text().contains(" z ")) {
            maximum = Bar()->maximum();
            text = FromQ(BarText()->text());
        }
    });
    Click("Button1");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("sized.bin")), bytes);
    EXPECT_EQ(maximum, 1000);
    EXPECT_NE(text.find(" z 3,0 MiB"), std::string::npos) << text;
}
