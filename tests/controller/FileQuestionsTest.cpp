// The questions the window asks before it changes files: deleting, and downloading
// onto a local file that exists (overwrite, resume, skip).
#include <gtest/gtest.h>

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
    // Copies on the browsing connection itself, one after another.
    TmForm Form{&View, false};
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
    std::string LocalBytes() { return ReadFileBytes(Local.File("big.bin")); }
};

} // namespace

TEST(ExistingFile, TheQuestionNamesTheFileAndBothSizesAndOffersResumeForAShorterFile)
{
    Existing e(100 * 1024);
    e.W.View.ExistingAnswer = ecSkip;
    e.W.Form.Button1Click();
    EXPECT_EQ(e.W.View.Questions,
              (std::vector<std::string>{"Plik „big.bin” już istnieje w katalogu lokalnym.\n\nPlik lokalny: 100,0 KiB "
                                        "(102400 B)\nPlik na serwerze: 256,0 KiB (262144 B)\n\nCo zrobić?"}));
    EXPECT_TRUE(e.W.View.ResumeOffered);
}

TEST(ExistingFile, ASizeInBytesIsNotRepeated)
{
    Existing e(1000);
    e.W.View.ExistingAnswer = ecSkip;
    e.W.Form.Button1Click();
    ASSERT_EQ(e.W.View.Questions.size(), 1u);
    EXPECT_NE(e.W.View.Questions[0].find("\nPlik lokalny: 1000 B\nPlik na serwerze: 256,0 KiB (262144 B)\n"),
              std::string::npos)
        << e.W.View.Questions[0];
}

TEST(ExistingFile, OverwriteReplacesTheLocalFile)
{
    Existing e(300 * 1024);
    e.W.View.ExistingAnswer = ecOverwrite;
    e.W.Form.Button1Click();
    // A longer local file: nothing to resume.
    EXPECT_FALSE(e.W.View.ResumeOffered);
    EXPECT_EQ(e.LocalBytes(), std::string(256 * 1024, 'd'));
    EXPECT_EQ(e.W.View.Outcome, "");
}

TEST(ExistingFile, ResumeFetchesOnlyTheRest)
{
    Existing e(100 * 1024);
    e.W.View.ExistingAnswer = ecResume;
    e.W.Form.Button1Click();
    EXPECT_EQ(e.LocalBytes(), std::string(256 * 1024, 'd'));
    const std::vector<std::string> sent = After(e.Server.Lines());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 7),
              (std::vector<std::string>{"PWD", "SIZE //big.bin", "REST 1", "REST 0", "PASV", "REST 102400",
                                        "RETR //big.bin"}));
    // The progress counts from what the file had.
    ASSERT_FALSE(e.W.View.Progresses.empty());
    bool fromBase = false;
    for (const auto& p : e.W.View.Progresses)
        if (p.Total == 256 * 1024 && p.Done >= 100 * 1024)
            fromBase = true;
    EXPECT_TRUE(fromBase);
}

TEST(ExistingFile, SkipLeavesTheFileAndSaysSo)
{
    Existing e(100 * 1024);
    e.W.View.ExistingAnswer = ecSkip;
    e.W.Form.Button1Click();
    EXPECT_EQ(e.LocalBytes(), std::string(100 * 1024, 'd'));
    EXPECT_EQ(e.W.View.Outcome, "Pominięto „big.bin”");
    EXPECT_FALSE(e.W.View.OutcomeFailure);
    for (const auto& line : e.Server.Lines())
        EXPECT_NE(line.rfind("RETR", 0), 0u) << line;
}

TEST(ExistingFile, CancelIsAChoiceNotAnErrorAndTouchesNothing)
{
    Existing e(100 * 1024);
    e.W.View.ExistingAnswer = ecCancel;
    e.W.Form.Button1Click();
    EXPECT_EQ(e.LocalBytes(), std::string(100 * 1024, 'd'));
    EXPECT_EQ(e.W.View.Outcome, "Anulowano: plik „big.bin” pozostał bez zmian");
    EXPECT_FALSE(e.W.View.OutcomeFailure);
    EXPECT_TRUE(e.W.View.Incomplete.empty());
    for (const auto& line : e.Server.Lines())
        EXPECT_NE(line.rfind("RETR", 0), 0u) << line;
}
