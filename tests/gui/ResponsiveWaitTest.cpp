// The window while its server (or its name server) goes silent at each stage of a
// command: events are processed during the wait, the connect toggle and closing the
// window end the wait at once, the window is consistent afterwards and connects
// again; time-outs.
#include <QSignalSpy>
#include <chrono>

#include "tests/gui/GuiSupport.h"
#include "tests/controller/WindowPeers.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point AStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

enum class Silence { SlowNameLookUp, ConnectUnanswered, BeforeGreeting, MidReply, MidDownload, MidUpload };
// Esc: what ends a copy of the queue that waits (the browsing connection is free).
enum class Ending { Toggle, Esc, Close };

struct SilenceCase {
    const char* Name;
    Silence Where;
    Ending How;
};

std::string CaseName(const ::testing::TestParamInfo<SilenceCase>& AInfo) { return AInfo.param.Name; }
void PrintTo(const SilenceCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class SilentServerTest : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        Peer.reset();
        Unanswered.reset();
        Names.reset();
    }

    void TypeLogin(int APort)
    {
        Window->Controller()->idFTP()->SetPort(APort);
        Type("eHost", "127.0.0.1");
        Type("eLogin", "tester");
        Type("eHaslo", "secret");
    }

    // Prepares the window so that the next click of AButton starts the command that
    // meets the silence.
    const char* Prepare(Silence AWhere, StallingDownload ADownload = StallingDownload{})
    {
        switch (AWhere) {
        case Silence::SlowNameLookUp:
            // The stack is chosen before the first network component: a new window.
            Window.reset();
            Names = std::make_unique<SlowNames>();
            Window = std::make_unique<TMainWindow>();
            Window->SetAboutWindow(About.get());
            Window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get(), 5000));
            Peer = std::make_unique<StallingFtp>(Stage::None);
            TypeLogin(Peer->Port());
            Type("eHost", "server.slow");
            return "bConnect";
        case Silence::ConnectUnanswered:
            Unanswered = std::make_unique<UnansweredPort>();
            TypeLogin(Unanswered->Port());
            return "bConnect";
        case Silence::BeforeGreeting:
        case Silence::MidReply:
            Peer = std::make_unique<StallingFtp>(AWhere == Silence::BeforeGreeting ? Stage::BeforeGreeting
                                                                                    : Stage::MidReply);
            TypeLogin(Peer->Port());
            return "bConnect";
        case Silence::MidDownload:
        case Silence::MidUpload:
            // The upload's server has no SIZE: its answer would be the download's size,
            // for the upload's name too.
            if (AWhere == Silence::MidUpload)
                ADownload.AnswerSize = false;
            Peer = std::make_unique<StallingFtp>(AWhere == Silence::MidDownload ? Stage::MidDownload : Stage::MidUpload,
                                                 ADownload);
            TypeLogin(Peer->Port());
            Click("bConnect");
            EXPECT_TRUE(Errors.empty()) << Errors.front();
            if (AWhere == Silence::MidDownload) {
                ClickItem("rList", "big.bin");
            } else {
                // More than the socket buffers of both sides hold.
                WriteFileBytes(Local.File("up.bin"), std::string(64 * 1024 * 1024, 'u'));
                Window->RefreshLocalList();
                ClickItem("lList", "up.bin");
            }
            return "Button1";
        }
        return "";
    }

    // A copy: it runs on the transfer queue's own connection, the browsing one stays free.
    static bool Copy(Silence AWhere) { return AWhere == Silence::MidDownload || AWhere == Silence::MidUpload; }

    // The command (or the queue's copy) is waiting on the silent peer.
    bool Waiting(Silence AWhere)
    {
        if (Copy(AWhere))
            return !Window->Controller()->Busy() && Peer != nullptr && Peer->Silent();
        if (!Window->Controller()->Busy())
            return false;
        if (AWhere == Silence::SlowNameLookUp)
            return Window->StatusText() == "Resolving hostname server.slow." && SlowNameStack::Started() > 0;
        if (AWhere == Silence::ConnectUnanswered)
            return Window->StatusText() == "Connecting to 127.0.0.1.";
        return Peer != nullptr && Peer->Silent();
    }

    std::unique_ptr<StallingFtp> Peer;
    std::unique_ptr<UnansweredPort> Unanswered;
    std::unique_ptr<SlowNames> Names;
};

class SilenceAtEachStage : public SilentServerTest, public ::testing::WithParamInterface<SilenceCase> {};

} // namespace

// A copy goes through the queue: the window waits for nothing while the queue's
// connection meets the silence; Esc (the toggle's part for a copy) cancels the stalled
// transfer, and closing the window with it running asks about the queue and ends it.
TEST_P(SilenceAtEachStage, TheWindowRunsDuringTheWaitAndTheWaitEndsAtOnce)
{
    const SilenceCase& c = GetParam();
    const bool copy = Copy(c.Where);
    const char* button = Prepare(c.Where);
    Errors.clear();
    if (copy && c.How == Ending::Close)
        Answers = {AppStrings::CloseQueueDrop};

    // A timer of the window's own keeps firing while the command waits.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    QSignalSpy closed(Window.get(), &TMainWindow::closed);
    Clock::time_point waitingSince{}, endAsked{};
    int ticksWhenWaiting = 0, ticksWhileWaiting = 0;
    bool aboutShown = false;
    WhenPumped([&] {
        if (!Waiting(c.Where))
            return false;
        if (waitingSince == Clock::time_point{}) {
            waitingSince = Clock::now();
            ticksWhenWaiting = ticks;
        }
        return MsSince(waitingSince) >= 300;
    },
               [&] {
                   ticksWhileWaiting = ticks - ticksWhenWaiting;
                   // A click is handled: the about window opens.
                   QTest::mouseClick(Child<QToolButton>("ToolButton7"), Qt::LeftButton);
                   aboutShown = About->isVisible();
                   endAsked = Clock::now();
                   if (c.How == Ending::Close)
                       Window->close();
                   else if (c.How == Ending::Esc)
                       QTest::keyClick(Window.get(), Qt::Key_Escape);
                   else
                       Click("bConnect");
               });
    const Clock::time_point started = Clock::now();
    Click(button);
    TTransferQueue& queue = Window->Controller()->Queue();
    if (copy) {
        // The click only queued the copy.
        EXPECT_FALSE(Window->Controller()->Busy());
        // The bound only catches a hang: the server stays silent for 20 s.
        EXPECT_TRUE(QTest::qWaitFor([&] { return endAsked != Clock::time_point{}; }, 15000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.How == Ending::Close ? closed.count() > 0 : !queue.HasWork(); }, 15000));
    }
    const long long endedAfter = MsSince(endAsked);
    ticker.stop();

    ASSERT_NE(endAsked, Clock::time_point{}) << "the command never waited, or the window never ran: "
                                             << MsSince(started) << " ms";
    // Several, whatever the load: without the slices there would be none.
    EXPECT_GE(ticksWhileWaiting, 2);
    EXPECT_TRUE(aboutShown);
    // Within a few slices of the wait, however long the server stays silent.
    EXPECT_LT(endedAfter, 1500);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    TIdFTP* ftp = Window->Controller()->idFTP();
    EXPECT_FALSE(Window->Controller()->Busy());
    EXPECT_EQ(ftp->DataConnection(), nullptr);
    EXPECT_FALSE(Child<QProgressBar>("ProgressBar")->isVisible());

    if (c.How == Ending::Close) {
        EXPECT_EQ(closed.count(), 1);
        EXPECT_FALSE(Window->isVisible());
        if (copy) {
            ASSERT_EQ(Questions.size(), 1u);
            EXPECT_EQ(Questions[0].Caption, AppStrings::CloseQueueCaption);
        }
        // The window and its component go, with nothing left running.
        Window.reset();
        return;
    }
    if (copy) {
        // The stalled transfer was cancelled, and the browsing connection is as it was.
        const std::vector<TTransferItem> failed = QueueItems(*Window, qtFailed);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].Reason, RSTransferCancelled);
        EXPECT_TRUE(ftp->IsConnected());
        EXPECT_FALSE(Action("Przerwijtransfer1")->isEnabled());
        Click("bConnect");
    }
    EXPECT_FALSE(ftp->IsConnected());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(Child<QPushButton>("bConnect")->text(), "Połącz");
    EXPECT_TRUE(Child<QPushButton>("Button1")->isEnabled());
    EXPECT_TRUE(Child<QLineEdit>("eHost")->isEnabled());
    // And it connects again, to a server that answers.
    FtpServer good;
    ConnectTo(good);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(ftp->IsConnected());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]"}));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SilenceAtEachStage,
    ::testing::Values(SilenceCase{"NameLookUpNeverAnswered_Toggle", Silence::SlowNameLookUp, Ending::Toggle},
                      SilenceCase{"NameLookUpNeverAnswered_Close", Silence::SlowNameLookUp, Ending::Close},
                      SilenceCase{"ConnectNeverAnswered_Toggle", Silence::ConnectUnanswered, Ending::Toggle},
                      SilenceCase{"ConnectNeverAnswered_Close", Silence::ConnectUnanswered, Ending::Close},
                      SilenceCase{"BeforeTheGreeting_Toggle", Silence::BeforeGreeting, Ending::Toggle},
                      SilenceCase{"BeforeTheGreeting_Close", Silence::BeforeGreeting, Ending::Close},
                      SilenceCase{"MidReply_Toggle", Silence::MidReply, Ending::Toggle},
                      SilenceCase{"MidReply_Close", Silence::MidReply, Ending::Close},
                      SilenceCase{"MidDownload_Esc", Silence::MidDownload, Ending::Esc},
                      SilenceCase{"MidDownload_Close", Silence::MidDownload, Ending::Close},
                      SilenceCase{"MidUpload_Esc", Silence::MidUpload, Ending::Esc},
                      SilenceCase{"MidUpload_Close", Silence::MidUpload, Ending::Close}),
    CaseName);

// ---- Time-outs ----

TEST_F(SilentServerTest, AServerThatNeverGreetsTimesOutWithAClearMessage)
{
    Prepare(Silence::BeforeGreeting);
    Window->Controller()->SetReplyTimeout(1000);
    const Clock::time_point started = Clock::now();
    Click("bConnect");
    EXPECT_LT(MsSince(started), 5000);
    EXPECT_EQ(Errors, (std::vector<std::string>{"Serwer nie odpowiedział w ciągu 1 s. Połączenie zostało zamknięte; "
                                                "można połączyć się ponownie."}));
    EXPECT_EQ(Window->OutcomeText(), "Błąd: brak odpowiedzi serwera");
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(Window->StatusText(), "Disconnected.");
    EXPECT_TRUE(Child<QPushButton>("Button1")->isEnabled());
}

TEST_F(SilentServerTest, AConnectThatIsNeverAnsweredTimesOutWithAClearMessage)
{
    Prepare(Silence::ConnectUnanswered);
    Window->Controller()->SetConnectTimeout(1000);
    const Clock::time_point started = Clock::now();
    Click("bConnect");
    EXPECT_LT(MsSince(started), 5000);
    EXPECT_EQ(Errors, (std::vector<std::string>{"Serwer nie odpowiedział na połączenie w ciągu 1 s."}));
    EXPECT_EQ(Window->OutcomeText(), "Błąd: brak odpowiedzi serwera");
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    // And the next try goes to a server that answers.
    FtpServer good;
    Errors.clear();
    ConnectTo(good);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    // Only the note that the plain server did not take TLS.
    EXPECT_EQ(Window->OutcomeText(), AppStrings::OutcomeNotEncrypted);
}

namespace {

struct DataStallCase {
    const char* Name;
    Silence Where;
};
std::string DataStallName(const ::testing::TestParamInfo<DataStallCase>& AInfo) { return AInfo.param.Name; }
void PrintTo(const DataStallCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class DataStall : public SilentServerTest, public ::testing::WithParamInterface<DataStallCase> {};

} // namespace

// The queue's transfer whose data stop: the try ends after the data idle time-out (the
// window's setting, taken by the queue's connections), the queue tries again on a new
// connection and the file ends whole; the browsing connection stays free and in step.
TEST_P(DataStall, TheTransferEndsAfterTheDataIdleTimeOutAndIsTriedAgainToTheEnd)
{
    const bool download = GetParam().Where == Silence::MidDownload;
    const StallingDownload served;
    const char* button = Prepare(GetParam().Where, served);
    TIdFTP* ftp = Window->Controller()->idFTP();
    EXPECT_EQ(Window->Controller()->DataIdleTimeout(), 30000);
    Window->Controller()->SetDataIdleTimeout(1000);
    Errors.clear();
    Click(button);
    EXPECT_FALSE(Window->Controller()->Busy());
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(QueueItems(*Window, qtFailed).empty()) << QueueItems(*Window, qtFailed).front().Reason;
    const std::vector<TTransferItem> done = QueueItems(*Window, qtDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].State, tsDone);
    EXPECT_GE(done[0].Tries, 2);
    if (download) {
        // Whole, resumed or again from the start, and shown.
        EXPECT_EQ(ReadFileBytes(Local.File("big.bin")), std::string(static_cast<size_t>(served.Size), 'd'));
        EXPECT_EQ(Texts(Child<QAbstractItemView>("lList")), (std::vector<std::string>{"big.bin"}));
    } else {
        EXPECT_EQ(Peer->Uploaded(), 64 * 1024 * 1024);
    }
    EXPECT_FALSE(Child<QProgressBar>("ProgressBar")->isVisible());
    EXPECT_TRUE(Child<QPushButton>("Button1")->isEnabled());
    ASSERT_TRUE(ftp->IsConnected());
    // The browsing connection's next command gets its own reply.
    Action("Odswiez1")->trigger();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin"}));
    const std::vector<std::string> lines = Peer->Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), (std::vector<std::string>{"PASV", "NLST", "PWD"}));
}

INSTANTIATE_TEST_SUITE_P(Transfers, DataStall,
                         ::testing::Values(DataStallCase{"Download", Silence::MidDownload},
                                           DataStallCase{"Upload", Silence::MidUpload}),
                         DataStallName);
