// The questions the window asks before it changes files: deleting, and downloading
// onto a local file that exists (overwrite, resume, skip), asked for the transfer queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app/controller/MainForm.h"
#include "base/IdException.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

struct Window {
    FakeView View;
    TmForm Form{&View};
    Window(int APort, const std::string& ALocalDirectory)
    {
        View.Form = &Form;
        View.Directory = ALocalDirectory;
        Form.idFTP()->SetPort(APort);
        Form.idFTP()->SetReadTimeout(10000);
    }
};

// The lines after the login and the first listing.
std::vector<std::string> After(const std::vector<std::string>& ALines)
{
    const size_t login = 8; // AUTH TLS, USER, PASS, TYPE, SYST, PASV, NLST, PWD
    return ALines.size() > login ? std::vector<std::string>(ALines.begin() + login, ALines.end())
                                 : std::vector<std::string>{};
}

} // namespace

// ---- Delete ----

TEST(DeleteQuestion, NamesTheRemoteFileAndItsDirectoryAndARefusalSendsNothing)
{
    TempDir local;
    StallingFtp server(Stage::None);
    Window w(server.Port(), local.Path());
    w.Form.bConnectClick();
    w.View.SelectRemote("big.bin");
    w.View.ConfirmAnswer = false;
    w.Form.Button2Click();
    EXPECT_EQ(w.View.Questions, (std::vector<std::string>{"Usunąć plik „big.bin” z serwera?\n\nKatalog na serwerze: /"}));
    EXPECT_TRUE(After(server.Lines()).empty());
    // Confirmed: PWD, then DELE of the selected file.
    w.View.ConfirmAnswer = true;
    w.Form.Usu1Click();
    EXPECT_EQ(After(server.Lines()), (std::vector<std::string>{"PWD", "DELE //big.bin", "PASV", "NLST", "PWD"}));
}

TEST(DeleteQuestion, NamesTheLocalFileAndItsDirectory)
{
    TempDir local;
    WriteFileBytes(local.File("mine.txt"), "m");
    Window w(1, local.Path());
    w.View.RefreshLocalList();
    w.View.FileIndex = 0;
    w.View.ConfirmAnswer = false;
    w.Form.ToolButton5Click();
    EXPECT_TRUE(FileExists(local.File("mine.txt")));
    EXPECT_EQ(w.View.Questions,
              (std::vector<std::string>{"Usunąć plik „mine.txt” z dysku lokalnego?\n\nKatalog lokalny: " + local.Path()}));
    w.View.ConfirmAnswer = true;
    w.View.FileIndex = 0;
    w.Form.ToolButton5Click();
    EXPECT_FALSE(FileExists(local.File("mine.txt")));
}

TEST(DeleteQuestion, IsNotAskedWhenNothingWouldBeDeleted)
{
    TempDir local;
    Window w(1, local.Path());
    // Nothing selected locally; a remote entry without a connection.
    w.Form.Button2Click();
    w.View.Remotes = {"[..]", "x"};
    w.View.SelectRemote("x");
    EXPECT_RAISES(w.Form.Button2Click(), Exception, "Not Connected");
    EXPECT_TRUE(w.View.Questions.empty());
}

// ---- Download onto an existing file ----

namespace {

// A server file of 256 KiB, and a local file of the same name.
struct Existing {
    TempDir Local;
    StallingFtp Server{Stage::None};
    Window W{Server.Port(), Local.Path()};
    explicit Existing(int64_t ALocalSize)
    {
        WriteFileBytes(Local.File("big.bin"), std::string(static_cast<size_t>(ALocalSize), 'd'));
        W.Form.bConnectClick();
        W.View.SelectRemote("big.bin");
    }
    // Copies the selection and waits for the queue's end.
    void Copy(TExistingChoice AAnswer)
    {
        W.View.ExistingAnswer = AAnswer;
        W.Form.Button1Click();
        ASSERT_TRUE(W.View.FinishQueue());
    }
    std::string LocalBytes() { return ReadFileBytes(Local.File("big.bin")); }
    // The lines of the connection that sent the transfer (the queue opens more than one,
    // in no fixed order); empty when none did.
    std::vector<std::string> QueueLines() { return Server.TransferLines(); }
    // The state of the one item the queue held.
    TTransferState State()
    {
        for (TQueueTab tab : {qtQueue, qtFailed, qtDone})
            for (int64_t id : W.Form.Queue().Tab(tab))
                return W.Form.Queue().Row(id)->Item.State;
        return tsWaiting;
    }
};

bool SentRetr(const std::vector<std::string>& ALines)
{
    return std::any_of(ALines.begin(), ALines.end(), [](const std::string& A) { return A.rfind("RETR", 0) == 0; });
}

} // namespace

TEST(ExistingFile, TheQuestionNamesTheFileAndBothSizesAndOffersResumeForAShorterFile)
{
    Existing e(100 * 1024);
    e.Copy(ecSkip);
    EXPECT_EQ(e.W.View.QueueQuestions,
              (std::vector<std::string>{"Plik „big.bin” już istnieje w katalogu lokalnym.\n\nPlik lokalny: 100,0 KiB "
                                        "(102400 B)\nPlik na serwerze: 256,0 KiB (262144 B)\n\nCo zrobić?"}));
    EXPECT_TRUE(e.W.View.ResumeOffered);
    // Asked for the queue alone: the window's own question is not put.
    EXPECT_TRUE(e.W.View.Questions.empty());
}

TEST(ExistingFile, ASizeInBytesIsNotRepeated)
{
    Existing e(1000);
    e.Copy(ecSkip);
    ASSERT_EQ(e.W.View.QueueQuestions.size(), 1u);
    EXPECT_NE(e.W.View.QueueQuestions[0].find("\nPlik lokalny: 1000 B\nPlik na serwerze: 256,0 KiB (262144 B)\n"),
              std::string::npos)
        << e.W.View.QueueQuestions[0];
}

TEST(ExistingFile, OverwriteReplacesTheLocalFile)
{
    Existing e(300 * 1024);
    e.Copy(ecOverwrite);
    // A longer local file: nothing to resume.
    EXPECT_FALSE(e.W.View.ResumeOffered);
    EXPECT_EQ(e.LocalBytes(), std::string(256 * 1024, 'd'));
    EXPECT_EQ(e.State(), tsDone);
    EXPECT_EQ(e.W.View.Outcome, "");
}

TEST(ExistingFile, ResumeFetchesOnlyTheRest)
{
    Existing e(100 * 1024);
    e.Copy(ecResume);
    EXPECT_EQ(e.LocalBytes(), std::string(256 * 1024, 'd'));
    EXPECT_EQ(e.State(), tsDone);
    // The download starts at an offset within what the local file had (a resume checks
    // the tail of the part it has against the server's bytes).
    const std::vector<std::string> sent = e.QueueLines();
    const auto retr = std::find_if(sent.begin(), sent.end(), [](const std::string& A) { return A.rfind("RETR", 0) == 0; });
    ASSERT_NE(retr, sent.end());
    const auto rest = std::find_if(std::make_reverse_iterator(retr), sent.rend(),
                                   [](const std::string& A) { return A.rfind("REST ", 0) == 0; });
    ASSERT_NE(rest, sent.rend());
    const int64_t offset = std::stoll(rest->substr(5));
    EXPECT_GT(offset, 0);
    EXPECT_LE(offset, 100 * 1024);
    // The browsing connection sent no transfer of its own.
    EXPECT_FALSE(SentRetr(e.Server.Lines(0)));
}

TEST(ExistingFile, SkipLeavesTheFileAndSaysSo)
{
    Existing e(100 * 1024);
    e.Copy(ecSkip);
    EXPECT_EQ(e.LocalBytes(), std::string(100 * 1024, 'd'));
    EXPECT_EQ(e.State(), tsSkipped);
    EXPECT_FALSE(e.W.View.OutcomeFailure);
    EXPECT_FALSE(SentRetr(e.Server.Lines(0)));
    EXPECT_FALSE(SentRetr(e.QueueLines()));
}

TEST(ExistingFile, CancelIsAChoiceNotAnErrorAndTouchesNothing)
{
    Existing e(100 * 1024);
    e.Copy(ecCancel);
    EXPECT_EQ(e.LocalBytes(), std::string(100 * 1024, 'd'));
    EXPECT_EQ(e.W.View.Outcome, "Anulowano: plik „big.bin” pozostał bez zmian");
    EXPECT_FALSE(e.W.View.OutcomeFailure);
    EXPECT_TRUE(e.W.View.Incomplete.empty());
    EXPECT_FALSE(SentRetr(e.Server.Lines(0)));
    EXPECT_FALSE(SentRetr(e.QueueLines()));
}
