// Keep-alive: NOOP after an idle time, and a connection the server drops while idle,
// noticed at once, so that the next "Połącz" connects in one go.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"
#include "base/IdAntiFreezeBase.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/RealServers.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// Ties a form to its fake view. View is declared before Form because the form's initialiser takes
// its address, and so it also outlives the form at destruction. The link back from view to form is
// set in the constructor body, once both exist.
struct Window {
    FakeView View;
    TmForm Form{&View};
    Window(int APort, const std::string& ALocalDirectory = "/")
    {
        View.Form = &Form;
        View.Directory = ALocalDirectory;
        Form.idFTP()->SetPort(APort);
        Form.idFTP()->SetReadTimeout(10000);
    }
};

// Compares whole lines, so a command followed by arguments is not counted as the bare command.
int Count(const std::vector<std::string>& ALines, const std::string& AText)
{
    return static_cast<int>(std::count(ALines.begin(), ALines.end(), AText));
}

// The window's anti-freeze, over the fake view.
class ViewAntiFreeze : public TIdAntiFreezeBase {
public:
    explicit ViewAntiFreeze(Window& AWindow) : FWindow(AWindow)
    {
        SetIdleTimeOut(20);
        SetSliceEveryWait(true);
    }
    // A pump has two steps: the view handles its messages, then the form is told that they were
    // pumped. The object keeps a reference to the window, so it must be declared after the window
    // and destroyed before it.
    void PumpMessages() override
    {
        FWindow.View.ProcessMessages();
        FWindow.Form.MessagesPumped();
    }

private:
    Window& FWindow;
};

} // namespace

// duringCommand starts at -1, so the 0 found later proves that a pump ran inside the connect and
// saw the timer off. The second bConnectClick is the disconnect half of the toggle, which must put
// the timer and the watched descriptor back to 0 and -1.
TEST(KeepAlive, IsOnBetweenCommandsWhileConnectedAndOffOtherwise)
{
    StallingFtp server(Stage::None);
    Window w(server.Port());
    EXPECT_EQ(w.Form.KeepAliveInterval(), 60000);
    EXPECT_EQ(w.View.KeepAliveMs, 0);
    int32_t duringCommand = -1;
    w.View.OnPump = [&] { duringCommand = w.View.KeepAliveMs; };
    w.Form.bConnectClick();
    EXPECT_EQ(duringCommand, 0);
    EXPECT_EQ(w.View.KeepAliveMs, 60000);
    EXPECT_GE(w.View.IdleDescriptor, 0);
    // While connected, a new interval reaches the view at once, with no command in between: 0
    // switches the timer off, 30000 switches it on again.
    w.Form.SetKeepAliveInterval(0);
    EXPECT_EQ(w.View.KeepAliveMs, 0);
    w.Form.SetKeepAliveInterval(30000);
    EXPECT_EQ(w.View.KeepAliveMs, 30000);
    w.Form.bConnectClick();
    EXPECT_EQ(w.View.KeepAliveMs, 0);
    EXPECT_EQ(w.View.IdleDescriptor, -1);
}

TEST(KeepAlive, SendsNoopQuietlyAndStartsTheIdleTimeAgain)
{
    StallingFtp server(Stage::None);
    Window w(server.Port());
    w.Form.bConnectClick();
    const std::vector<std::string> statuses = w.View.Statuses;
    // Cleared by hand, so that the 60000 checked below shows the form starting the timer anew
    // after the NOOP.
    w.View.KeepAliveMs = 0;
    w.Form.KeepAliveTimer();
    w.Form.KeepAliveTimer();
    EXPECT_EQ(Count(server.Lines(), "NOOP"), 2);
    // Nothing on the status line, the controls never off.
    EXPECT_EQ(w.View.Statuses, statuses);
    EXPECT_TRUE(w.View.Enabled);
    EXPECT_EQ(w.View.Outcome, AppStrings::OutcomeNotEncrypted);
    EXPECT_EQ(w.View.KeepAliveMs, 60000);
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
}

TEST(KeepAlive, ACommandAskedForDuringTheNoopRunsRightAfterIt)
{
    TempDir local;
    WriteFileBytes(local.File("mine.txt"), "m");
    StallingDownload download;
    download.HoldNoop = true;
    StallingFtp server(Stage::None, download);
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    ViewAntiFreeze antiFreeze(w);
    bool asked = false;
    w.View.OnPump = [&] {
        if (!asked && w.Form.Busy()) {
            asked = true;
            w.View.FileIndex = 0;
            w.Form.Button2Click();
            EXPECT_TRUE(FileExists(local.File("mine.txt")));
            // Only now does the NOOP's reply come.
            server.GoOn();
        }
    };
    w.Form.KeepAliveTimer();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(FileExists(local.File("mine.txt")));
    EXPECT_EQ(Count(server.Lines(), "NOOP"), 1);
}

TEST(IdleDrop, IsNoticedAtOnceAndTheNextConnectGoesInOnePress)
{
    struct Case {
        Stage How;
        const char* Name;
        const char* Outcome;
        std::vector<std::string> Statuses;
    };
    // A reset is a read error: the window closes the connection as a press would.
    for (const Case& c : {Case{Stage::DropWhenIdle, "421", "Serwer zamknął połączenie: 421 Idle timeout.",
                               {"Disconnected.", "Rozlaczony"}},
                          Case{Stage::CloseWhenIdle, "closed", "Serwer zamknął połączenie", {"Disconnected.", "Rozlaczony"}},
                          Case{Stage::ResetWhenIdle, "reset", "Serwer zamknął połączenie",
                               {"Disconnecting.", "Rozlaczony", "Disconnected."}}}) {
        SCOPED_TRACE(c.Name);
        StallingFtp server(c.How);
        Window w(server.Port());
        w.Form.bConnectClick();
        ASSERT_TRUE(w.Form.idFTP()->IsConnected());
        server.GoOn();
        // What the view's watch reports once the server has spoken and closed.
        ASSERT_TRUE(WaitUntilPeerClosed(w.View.IdleDescriptor, 10000));
        w.View.Statuses.clear();
        w.Form.IdleConnectionReadable();
        EXPECT_FALSE(w.Form.idFTP()->IsConnected());
        EXPECT_EQ(w.View.Statuses, c.Statuses);
        EXPECT_EQ(w.View.ConnectCaption, "Połącz");
        EXPECT_EQ(w.View.Outcome, c.Outcome);
        EXPECT_TRUE(w.View.OutcomeFailure);
        EXPECT_EQ(w.View.IdleDescriptor, -1);
        EXPECT_EQ(w.View.KeepAliveMs, 0);
        // One press connects again.
        w.Form.bConnectClick();
        EXPECT_TRUE(w.Form.idFTP()->IsConnected());
        EXPECT_EQ(server.Lines(1).at(1), "USER tester");
        EXPECT_EQ(w.View.Outcome, AppStrings::OutcomeNotEncrypted);
    }
}

TEST(IdleDrop, ANoopToAServerThatHasGoneClosesQuietly)
{
    StallingFtp server(Stage::DropWhenIdle);
    Window w(server.Port());
    w.Form.bConnectClick();
    server.GoOn();
    ASSERT_TRUE(WaitUntilPeerClosed(w.View.IdleDescriptor, 10000));
    // The keep-alive comes before the watch: it meets the 421, or the close.
    w.View.Statuses.clear();
    EXPECT_NO_THROW(w.Form.KeepAliveTimer());
    EXPECT_FALSE(w.Form.idFTP()->IsConnected());
    EXPECT_EQ(w.View.Outcome.rfind("Serwer zamknął połączenie", 0), 0u) << w.View.Outcome;
    EXPECT_EQ(std::count(w.View.Statuses.begin(), w.View.Statuses.end(), "Rozlaczony"), 1);
    EXPECT_EQ(w.View.ConnectCaption, "Połącz");
}

TEST(IdleDrop, UnaskedLinesOfAServerThatStaysAreDroppedSoTheNextReplyIsItsOwn)
{
    // A server that says something unasked and keeps the connection.
    ScriptedFtpServer server(RepliesAfterLogin({"{PASV}", "150 Here comes the listing\r\n226 Listing done",
                        "257 \"/\"\r\n200 unasked chatter", "257 \"/\" again"},
                       {"a\r\n"}));
    Window w(server.Port());
    w.Form.bConnectClick();
    // The unasked line has come: with the reply before it, or after it in the socket.
    const int fd = w.View.IdleDescriptor;
    ASSERT_TRUE(WaitUntil(
        [&] {
            pollfd p{fd, POLLIN, 0};
            return w.Form.idFTP()->InboundBuffer()->Size() > 0 || ::poll(&p, 1, 0) == 1;
        },
        10000));
    w.Form.IdleConnectionReadable();
    EXPECT_TRUE(w.Form.idFTP()->IsConnected());
    EXPECT_EQ(w.View.Outcome, AppStrings::OutcomeNotEncrypted);
    EXPECT_EQ(w.Form.idFTP()->CurrentDirectory(), "/");
    EXPECT_EQ(w.Form.idFTP()->LastReply()->Text()[0], "\"/\" again");
}
