// What the window adds to its first controls, with real widgets: the message log window,
// the questions before a deletion and before a download onto an existing file (the
// real message boxes), the active pane's mark, and the keep-alive.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "app/qt/LogWindow.h"
#include "tests/controller/WindowPeers.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// Runs the window against either of two servers, each test making the one it needs: FtpServer for
// real files under its Root(), StallingFtp for scripted behaviour on an idle connection.
class WindowAdditionsTest : public WindowTest {
protected:
    void TearDown() override
    {
        // The base's teardown comes first, while both servers still exist, because the window can
        // hold connections to them; only then are they destroyed.
        WindowTest::TearDown();
        Peer.reset();
        Server.reset();
    }

    // Answers the next message box by its button captioned AButton, after a screenshot.
    void AnswerBox(const std::string& AButton, const std::string& AScreenshot, std::string* VText = nullptr)
    {
        // Without an answerer the window opens its real message box. Call AnswerBox before the
        // click that leads to the question: a modal box holds up the code that opened it, so the
        // answer has to be waiting already.
        SetQuestionAnswerer(nullptr);
        WhenPumped([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                   [this, AButton, AScreenshot, VText] {
                       auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                       // The text is read before the click, since the box may be gone after it.
                       if (VText != nullptr)
                           *VText = FromQ(box->text());
                       EXPECT_TRUE(box->grab().save(ToQ(ScreenshotPath(AScreenshot))));
                       for (QAbstractButton* button : box->buttons())
                           if (FromQ(button->text()) == AButton) {
                               QTest::mouseClick(button, Qt::LeftButton);
                               return;
                           }
                       // A missing caption fails the test, and the box is still rejected; left
                       // open, it would keep the test waiting in its modal loop.
                       ADD_FAILURE() << "no button " << AButton;
                       box->reject();
                   });
    }

    std::unique_ptr<StallingFtp> Peer;
    std::unique_ptr<FtpServer> Server;
};

// Gives one string per text block, front part included; a caller that wants the message alone has
// to cut that off itself.
std::vector<std::string> LogLines(TLogWindow* ALog)
{
    std::vector<std::string> lines;
    for (QTextBlock b = ALog->Lines()->document()->firstBlock(); b.isValid(); b = b.next())
        lines.push_back(FromQ(b.text()));
    return lines;
}

} // namespace

// ---- The message log ----

TEST_F(WindowAdditionsTest, TheLogWindowShowsTheSessionWithoutThePasswordAndKeepsTheLastLines)
{
    TLogWindow* log = Window->LogWindow();
    EXPECT_FALSE(log->isVisible());
    QAction* item = Action("Dziennikkomunikatw1");
    item->trigger();
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(FromQ(log->windowTitle()), "Plovik – dziennik komunikatów");

    Server = std::make_unique<FtpServer>();
    WriteFileBytes(Server->Root() + "/a.txt", "a");
    ConnectTo(*Server, "secret");
    const std::vector<std::string> lines = LogLines(log);
    ASSERT_GE(lines.size(), 10u);
    auto has = [&](const std::string& ATail) {
        // Compares only what follows the first nine characters. The size test comes first because
        // substr(9) throws on a line shorter than that.
        for (const auto& l : lines)
            if (l.size() > 9 && l.substr(9) == ATail)
                return true;
        return false;
    };
    EXPECT_TRUE(has("> USER tester"));
    EXPECT_TRUE(has("> PASS ********"));
    EXPECT_TRUE(has("< 230 Login successful."));
    EXPECT_TRUE(has("> NLST"));
    EXPECT_TRUE(has("* Transfer complete"));
    // The password is looked for in the whole log, so an echo in a reply or a status line would
    // fail as well as one in the PASS command.
    for (const auto& l : lines)
        EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_TRUE(log->grab().save(ToQ(ScreenshotPath("log-window.png"))));

    // Its own close box hides it and the menu item follows.
    log->close();
    EXPECT_FALSE(item->isChecked());
    // Bounded: the oldest lines go.
    for (int i = 0; i < TmForm::LogLineLimit + 500; ++i)
        Window->AppendLog("line " + std::to_string(i));
    // More lines were added than the limit holds, so the count must be exactly the limit, with the
    // session's own lines pushed out too.
    EXPECT_EQ(log->Lines()->document()->blockCount(), TmForm::LogLineLimit);
    // Numbering starts at 0, so limit + 500 lines end with number limit + 499. This also shows
    // that no empty block trails the text.
    EXPECT_EQ(LogLines(log).back(), "line " + std::to_string(TmForm::LogLineLimit + 499));
}

// ---- Deleting asks first ----

TEST_F(WindowAdditionsTest, DeletingAsksWithTheFileAndItsSideAndNoKeepsIt)
{
    Server = std::make_unique<FtpServer>();
    WriteFileBytes(Server->Root() + "/old.txt", "o");
    WriteFileBytes(Local.File("mine.txt"), "m");
    ConnectTo(*Server);

    // The remote file, from the button captioned for the server.
    ClickItem("rList", "old.txt");
    std::string asked;
    AnswerBox("Anuluj", "question-delete-remote.png", &asked);
    Click("Button2");
    EXPECT_EQ(asked, "Usunąć plik „old.txt” z serwera?\n\nKatalog na serwerze: /");
    // Looks at the server's directory itself, not at the pane, which could show an outdated list.
    EXPECT_TRUE(FileExists(Server->Root() + "/old.txt"));

    // A local file, with the same button: it says so.
    ClickItem("lList", "mine.txt");
    AnswerBox("Usuń", "question-delete-local.png", &asked);
    // The side follows the pane clicked last: after the click in lList the same button deletes
    // from the local disk.
    Click("Button2");
    EXPECT_EQ(asked, "Usunąć plik „mine.txt” z dysku lokalnego?\n\nKatalog lokalny: " + Local.Path());
    EXPECT_FALSE(FileExists(Local.File("mine.txt")));
    // The streamed part is evaluated only on failure, when Errors has an entry, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(WindowAdditionsTest, TheActivePaneIsMarked)
{
    WriteFileBytes(Local.File("mine.txt"), "m");
    Window->RefreshLocalList();
    QLabel* server = Child<QLabel>("Panel2");
    QLabel* files = Child<QLabel>("Panel3");
    EXPECT_TRUE(files->font().bold());
    EXPECT_FALSE(server->font().bold());
    // The colour is compared with the window's own palette, not a fixed value, so the test holds
    // under any desktop theme.
    EXPECT_EQ(files->palette().color(QPalette::Window), Window->palette().color(QPalette::Highlight));
    QTest::mouseClick(Child<QToolButton>("aRemote"), Qt::LeftButton);
    EXPECT_TRUE(server->font().bold());
    EXPECT_FALSE(files->font().bold());
    EXPECT_EQ(server->palette().color(QPalette::Window), Window->palette().color(QPalette::Highlight));
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-remote-active.png"))));
    ClickItem("lList", "mine.txt");
    EXPECT_TRUE(files->font().bold());
}

// ---- A download onto an existing file ----

TEST_F(WindowAdditionsTest, AnExistingShorterFileCanBeResumedByteExact)
{
    Server = std::make_unique<FtpServer>();
    const std::string bytes = RandomBytes(500000, 31);
    WriteFileBytes(Server->Root() + "/data.bin", bytes);
    // The local file is the first 123456 bytes of the remote one. A right resume adds the other
    // 376544; a gap or an overlap at the joint would break the comparison below.
    WriteFileBytes(Local.File("data.bin"), bytes.substr(0, 123456));
    ConnectTo(*Server);
    ClickItem("rList", "data.bin");
    std::string asked;
    AnswerBox("Wznów", "question-existing.png", &asked);
    Click("Button1");
    // The queue asks in the real message box once the browsing connection is free.
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // Sizes are divided by 1024 and rounded to one decimal, with a comma: 123456 / 1024 = 120.56
    // gives 120,6 and 500000 / 1024 = 488.28 gives 488,3.
    EXPECT_EQ(asked, "Plik „data.bin” już istnieje w katalogu lokalnym.\n\nPlik lokalny: 120,6 KiB (123456 B)\n"
                     "Plik na serwerze: 488,3 KiB (500000 B)\n\nCo zrobić?");
    EXPECT_EQ(ReadFileBytes(Local.File("data.bin")), bytes);
    const std::vector<TTransferItem> done = QueueItems(*Window, qtDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].State, tsDone);
}

TEST_F(WindowAdditionsTest, AnExistingFileCanBeOverwrittenOrSkipped)
{
    Server = std::make_unique<FtpServer>();
    const std::string bytes = RandomBytes(40000, 32);
    WriteFileBytes(Server->Root() + "/data.bin", bytes);
    WriteFileBytes(Local.File("data.bin"), "local and longer than nothing");
    ConnectTo(*Server);
    // What the queue's "Zakończone" tab shows for the copy of the last click.
    auto lastEnded = [this] {
        // Before anything has ended the list is empty, and back() on it would be undefined; a
        // default item is returned instead.
        const std::vector<TTransferItem> done = QueueItems(*Window, qtDone);
        return done.empty() ? TTransferItem{} : done.back();
    };

    ClickItem("rList", "data.bin");
    // The fixture's answerer stays in place here: it takes the reply from Answers and records what
    // was asked in Questions, so no real box opens.
    Answers = {"Pomiń"};
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_EQ(ReadFileBytes(Local.File("data.bin")), "local and longer than nothing");
    EXPECT_EQ(lastEnded().State, tsSkipped);
    // The shorter local file could be resumed.
    ASSERT_EQ(Questions.size(), 1u);
    // The local file has 29 bytes against 40000, so resuming is among the choices.
    EXPECT_EQ(Questions[0].Buttons, (std::vector<std::string>{"Nadpisz", "Wznów", "Pomiń", "Anuluj"}));

    ClickItem("rList", "data.bin");
    Answers = {"Nadpisz"};
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_EQ(ReadFileBytes(Local.File("data.bin")), bytes);
    EXPECT_EQ(lastEnded().State, tsDone);
    EXPECT_TRUE(Errors.empty()) << Errors.front();

    // Now as long as the remote one: nothing to resume, no such button.
    ClickItem("rList", "data.bin");
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    // Questions adds up over the whole test: skipped, overwritten, and now this one, for which no
    // answer was set and which therefore counts as dismissed.
    ASSERT_EQ(Questions.size(), 3u);
    EXPECT_EQ(Questions[2].Buttons, (std::vector<std::string>{"Nadpisz", "Pomiń", "Anuluj"}));
    // Dismissed: the local file stays, that is said, and that is no error.
    EXPECT_EQ(ReadFileBytes(Local.File("data.bin")), bytes);
    EXPECT_EQ(Window->OutcomeText(), "Anulowano: plik „data.bin” pozostał bez zmian");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// ---- Keep-alive ----

TEST_F(WindowAdditionsTest, IdleTheWindowSendsNoopAndTheMenuSetsTheInterval)
{
    Peer = std::make_unique<StallingFtp>(Stage::None);
    Window->Controller()->idFTP()->SetPort(Peer->Port());
    Type("eHost", "127.0.0.1");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Click("bConnect");
    EXPECT_TRUE(Action("KeepAlive60")->isChecked());
    // Milliseconds, far below what the menu offers, so three NOOPs take about half a second and
    // fit well into the ten-second wait.
    Window->Controller()->SetKeepAliveInterval(150);
    // Kept for comparison afterwards: the keep-alive traffic must not replace the status the user
    // last saw.
    const std::string status = Window->StatusText();
    // The window's own timer sends them, one after another.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // qWaitFor runs the event loop between checks, which lets the timer fire. The lines
            // are read afresh each time, and more than three may have come in by then.
            const auto lines = Peer->Lines();
            return std::count(lines.begin(), lines.end(), "NOOP") >= 3;
        },
        10000));
    EXPECT_EQ(Window->StatusText(), status);
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    Action("KeepAlive30")->trigger();
    // The menu's names count in seconds, the controller in milliseconds: 30 becomes 30000.
    EXPECT_EQ(Window->Controller()->KeepAliveInterval(), 30000);
    Action("KeepAlive0")->trigger();
    EXPECT_EQ(Window->Controller()->KeepAliveInterval(), 0);
}

TEST_F(WindowAdditionsTest, AConnectionTheServerDropsWhileIdleShowsAtOnceAndOnePressConnectsAgain)
{
    // One way for the server to end the connection, with the outcome and status texts the window
    // must then show.
    struct Case {
        Stage How;
        const char* Outcome;
        const char* Status;
    };
    // A reset is a read error: the window closes the connection as a press would.
    for (const Case& c : {Case{Stage::DropWhenIdle, "Serwer zamknął połączenie: 421 Idle timeout.", "Rozlaczony"},
                          Case{Stage::CloseWhenIdle, "Serwer zamknął połączenie", "Rozlaczony"},
                          Case{Stage::ResetWhenIdle, "Serwer zamknął połączenie", "Disconnected."}}) {
        SCOPED_TRACE(c.How == Stage::DropWhenIdle ? "421" : c.How == Stage::CloseWhenIdle ? "closed" : "reset");
        // This destroys the previous round's server, whose connection was closed at the end of
        // that round. The new one has its own port, so the port is set again before connecting.
        Peer = std::make_unique<StallingFtp>(c.How);
        Window->Controller()->idFTP()->SetPort(Peer->Port());
        Type("eHost", "127.0.0.1");
        Type("eLogin", "tester");
        Type("eHaslo", "secret");
        Click("bConnect");
        ASSERT_TRUE(Window->Controller()->idFTP()->IsConnected());
        // Lets the server carry out its ending only once the login is known to be complete, so
        // that it hits an idle connection.
        Peer->GoOn();
        // Nobody touches the window: it notices by itself.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Window->OutcomeText().rfind(AppStrings::OutcomeDropped, 0) == 0; },
                                    10000));
        EXPECT_EQ(Window->StatusText(), c.Status);
        EXPECT_EQ(Child<QPushButton>("bConnect")->text(), "Połącz");
        // The wait above checked only how the text begins; the full text differs, as a 421 reply
        // is quoted and a bare close or reset has nothing to quote.
        EXPECT_EQ(Window->OutcomeText(), c.Outcome);
        EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
        // Bytes left over from the dead connection would be taken for the first reply of the next
        // one.
        EXPECT_EQ(Window->Controller()->idFTP()->InboundBuffer()->Size(), 0);
        if (c.How == Stage::DropWhenIdle) {
            EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-dropped.png"))));
        }
        Click("bConnect");
        EXPECT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
        EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "big.bin"}));
        // Sessions count from 0, so this is the second connection to the same server, which shows
        // that the press logged in anew.
        EXPECT_EQ(Peer->Lines(1).at(1), "USER tester");
        // While connected the same button disconnects, which leaves the window ready for the next
        // round.
        Click("bConnect");
        EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    }
}
