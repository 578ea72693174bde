// The window's pane tools through the controller and a fake view, over FTP (pyftpdlib) and
// SFTP (sshd): the comparison of the two directories, synchronised browsing, opening a
// remote file for editing with a fake desktop opener, the copied address, and the
// properties with their change of permissions (also refused: by a scripted server that
// does not know SITE CHMOD, by sshd for a user without rights).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/SshServers.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr time_t BaseTime = 1700000000;

void WriteWithTime(const std::string& APath, const std::string& ABytes, time_t ATime, long AMicroseconds = 0)
{
    WriteFileBytes(APath, ABytes);
    const timeval times[2] = {{ATime, AMicroseconds}, {ATime, AMicroseconds}};
    ASSERT_EQ(::utimes(APath.c_str(), times), 0) << APath;
}

void MakeDirectory(const std::string& APath) { ASSERT_EQ(::mkdir(APath.c_str(), 0755), 0) << APath; }

// The suite's sshd, started for the first SFTP case.
SshServer& Sshd()
{
    static SshServer server;
    return server;
}

// The server of a case: pyftpdlib, or a fresh directory of its own on the suite's sshd (the
// window logs in there by password, or with APlainUser by key as a user without rights on
// the files).
struct RemoteEnd {
    bool Sftp = false;
    bool PlainUser = false;
    std::unique_ptr<FtpServer> Ftp;
    std::string Name, Dir;
    TempDir Keys;
    explicit RemoteEnd(bool ASftp, const std::string& AName = "case", bool APlainUser = false)
        : Sftp(ASftp), PlainUser(APlainUser), Name(AName)
    {
        if (!Sftp) {
            Ftp = std::make_unique<FtpServer>();
            Dir = Ftp->Root();
            return;
        }
        Dir = Sshd().Root() + "/" + Name;
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        WriteFileBytes(Keys.File("known_hosts"),
                       "[127.0.0.1]:" + std::to_string(Sshd().Port()) + " " + Sshd().HostKey() + "\n");
    }
    // Where the case's remote files are on disk.
    const std::string& Root() const { return Dir; }
    // The remote path the window shows for ARelative below the root.
    std::string Shown(const std::string& ARelative = "") const
    {
        if (!Sftp)
            return "/" + ARelative;
        return ARelative.empty() ? Dir : Dir + "/" + ARelative;
    }
    std::string User() const { return Sftp ? (PlainUser ? Sshd().PlainUser() : Sshd().PasswordUser()) : "tester"; }
    void Prepare(FakeView& AView, TmForm& AForm) const
    {
        if (!Sftp) {
            AForm.idFTP()->SetPort(Ftp->Port());
            AForm.idFTP()->SetReadTimeout(10000);
            return;
        }
        TmForm::TSftpOptions& options = AForm.SftpOptions();
        options.KnownHostsFile = Keys.File("known_hosts");
        options.UseAgent = false;
        options.KeyFile = PlainUser ? Sshd().KeyFile() : Sshd().ForeignKeyFile();
        AView.Host = "sftp://" + User() + "@127.0.0.1:" + std::to_string(Sshd().Port()) + "/" + Name;
        AView.Login = "";
        AView.Password = PlainUser ? "" : SshServer::Password;
        AForm.SetReplyTimeout(10000);
    }
};

#define SKIP_WITHOUT_SSHD_USERS(ASftp)                                                                   \
    if ((ASftp) && Sshd().PasswordUser().empty())                                                        \
    GTEST_SKIP() << "sshd's users need root"

// The protocol of a case of the tables below.
struct Protocol {
    const char* Name;
    bool Sftp;
};
const auto Protocols = ::testing::Values(Protocol{"Ftp", false}, Protocol{"Sftp", true});
const auto ProtocolName = [](const auto& AInfo) { return std::string(AInfo.param.Name); };

// A controller over a fake view, logged in to pyftpdlib (or ARemote's server), its local
// pane in ALocal.
struct Window {
    FakeView View;
    TmForm Form{&View};
    Window(const FtpServer& AServer, const std::string& ALocal)
    {
        View.Form = &Form;
        View.Directory = ALocal;
        Form.idFTP()->SetPort(AServer.Port());
        Form.idFTP()->SetReadTimeout(10000);
        Form.bConnectClick();
    }
    Window(const RemoteEnd& ARemote, const std::string& ALocal)
    {
        View.Form = &Form;
        View.Directory = ALocal;
        ARemote.Prepare(View, Form);
        Form.bConnectClick();
    }
    bool Connected() { return Form.idFTP()->IsConnected() || Form.RemoteConnected(); }
    void EnterRemote(const std::string& AName)
    {
        View.SelectRemote(AName);
        Form.rListDblClick();
    }
};

// A desktop opener that records what it was given and can play an editor.
struct FakeOpener : TFileOpener {
    std::vector<std::string> Opened;
    std::function<void(const std::string&)> Editor;
    bool OpenFile(const std::string& APath) override
    {
        Opened.push_back(APath);
        if (Editor)
            Editor(APath);
        return true;
    }
};

// Saves ABytes as editors that keep a backup do: a new file beside the old one, renamed
// over it, so the path holds another file afterwards.
void SaveByRename(const std::string& APath, const std::string& ABytes)
{
    WriteFileBytes(APath + ".new", ABytes);
    ASSERT_EQ(std::rename((APath + ".new").c_str(), APath.c_str()), 0);
}

} // namespace

// ---- Comparison ----

class CompareDirectoriesTable : public ::testing::TestWithParam<Protocol> {};

TEST_P(CompareDirectoriesTable, MarksBothPanesOnAPreparedPairOfTreesAndEndsWithAChangeOfDirectory)
{
    SKIP_WITHOUT_SSHD_USERS(GetParam().Sftp);
    RemoteEnd server(GetParam().Sftp, "compare");
    TempDir local;
    const std::string remote = server.Root();
    for (const std::string& root : {remote, local.Path()}) {
        MakeDirectory(root + "/both");
        WriteWithTime(root + "/same.txt", "0123456789", BaseTime);
    }
    // The local copy's fraction of a second is finer than MLSD tells: still the same.
    WriteWithTime(local.File("same.txt"), "0123456789", BaseTime, 700000);
    WriteWithTime(remote + "/bigger.txt", "01234567890123456789", BaseTime);
    WriteWithTime(local.File("bigger.txt"), "0123456789", BaseTime);
    WriteWithTime(remote + "/newer.txt", "0123456789", BaseTime + 100);
    WriteWithTime(local.File("newer.txt"), "0123456789", BaseTime);
    WriteWithTime(remote + "/remote-only.txt", "r", BaseTime);
    WriteWithTime(local.File("local-only.txt"), "l", BaseTime);
    MakeDirectory(remote + "/remote-dir");
    MakeDirectory(remote + "/kind");
    WriteWithTime(local.File("kind"), "k", BaseTime);
    // A link to a file compares as the file it leads to, which is what a copy of it gets.
    ASSERT_EQ(::symlink("same.txt", (remote + "/link.txt").c_str()), 0);
    WriteWithTime(local.File("link.txt"), "0123456789", BaseTime);

    Window w(server, local.Path());
    ASSERT_TRUE(w.Connected()) << w.View.Outcome;
    w.Form.SetCompareDirectories(true);
    EXPECT_EQ(w.View.RemoteMarks, (TCompareMarks{{"bigger.txt", cmSizeDiffers},
                                                 {"newer.txt", cmNewer},
                                                 {"remote-only.txt", cmOnlyHere},
                                                 {"remote-dir", cmOnlyHere},
                                                 {"kind", cmKindDiffers}}));
    EXPECT_EQ(w.View.LocalMarks, (TCompareMarks{{"bigger.txt", cmSizeDiffers},
                                                {"newer.txt", cmOlder},
                                                {"local-only.txt", cmOnlyHere},
                                                {"kind", cmKindDiffers}}));
    EXPECT_EQ(w.View.Outcome, Format(AppStrings::CompareDifferences, {int64_t(6)}));
    EXPECT_FALSE(w.View.OutcomeFailure);

    // A copy into the directory shown keeps the comparison on and up to date.
    w.View.Remote = false;
    w.View.FileIndex = static_cast<int>(std::find(w.View.Files.begin(), w.View.Files.end(), "local-only.txt") -
                                        w.View.Files.begin());
    ASSERT_LT(w.View.FileIndex, static_cast<int>(w.View.Files.size()));
    w.Form.Kopiuj1Click();
    // The queue copies it with its time, and the pane shows it: the same on both sides now.
    EXPECT_TRUE(w.View.PumpUntil([&] { return w.View.LocalMarks.size() == 3 && w.View.RemoteMarks.size() == 5; }))
        << w.View.Outcome;
    EXPECT_EQ(ReadFileBytes(remote + "/local-only.txt"), "l");
    EXPECT_TRUE(w.Form.CompareDirectoriesOn());
    EXPECT_EQ(w.View.LocalMarks.count("local-only.txt"), 0u);
    EXPECT_EQ(w.View.RemoteMarks.count("local-only.txt"), 0u);

    // Entering a directory on either side takes the marks off and the check mark with them.
    w.View.CompareChecked = true;
    w.EnterRemote("both");
    EXPECT_FALSE(w.Form.CompareDirectoriesOn());
    EXPECT_FALSE(w.View.CompareChecked);
    EXPECT_TRUE(w.View.RemoteMarks.empty());
    EXPECT_TRUE(w.View.LocalMarks.empty());

    ASSERT_TRUE(w.View.OpenLocalDirectory(local.File("both")));
    w.Form.SetCompareDirectories(true);
    EXPECT_EQ(w.View.Outcome, AppStrings::CompareNoDifferences);
    ASSERT_TRUE(w.View.OpenLocalDirectory(local.Path()));
    EXPECT_FALSE(w.Form.CompareDirectoriesOn());
    EXPECT_TRUE(w.View.RemoteMarks.empty());

    // Turned off by the user.
    w.Form.SetCompareDirectories(true);
    EXPECT_TRUE(w.Form.CompareDirectoriesOn());
    w.Form.SetCompareDirectories(false);
    EXPECT_FALSE(w.Form.CompareDirectoriesOn());
    EXPECT_TRUE(w.View.LocalMarks.empty());
}

INSTANTIATE_TEST_SUITE_P(Protocols, CompareDirectoriesTable, Protocols, ProtocolName);

TEST(CompareDirectoriesWindow, WithoutAConnectionNothingIsComparedAndTheItemGoesOff)
{
    TempDir local;
    WriteFileBytes(local.File("a.txt"), "1");
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    view.Directory = local.Path();
    view.CompareChecked = true;
    form.SetCompareDirectories(true);
    EXPECT_FALSE(form.CompareDirectoriesOn());
    EXPECT_FALSE(view.CompareChecked);
    EXPECT_EQ(view.Comparisons, 0);
    EXPECT_EQ(view.Outcome, AppStrings::CompareNotConnected);
}

TEST(CompareDirectoriesWindow, AServerWithoutMachineListingsIsComparedByNamesAndSaysSo)
{
    FtpServerOptions options;
    options.NoMachineListing = true;
    FtpServer server(options);
    TempDir local;
    WriteFileBytes(server.Root() + "/a.txt", "1");
    WriteFileBytes(local.File("a.txt"), "22");
    WriteFileBytes(local.File("b.txt"), "2");
    Window w(server, local.Path());
    w.Form.SetCompareDirectories(true);
    // The sizes differ, but the listing does not tell: only the missing name is marked.
    EXPECT_TRUE(w.View.RemoteMarks.empty());
    EXPECT_EQ(w.View.LocalMarks, (TCompareMarks{{"b.txt", cmOnlyHere}}));
    EXPECT_EQ(w.View.Outcome,
              Format(AppStrings::CompareDifferences, {int64_t(1)}) + AppStrings::CompareNamesOnly);
}

// ---- Synchronised browsing ----

class SynchronizedBrowsingTable : public ::testing::TestWithParam<Protocol> {};

TEST_P(SynchronizedBrowsingTable, FollowsBothWaysAndSaysSoAtAMissingDirectory)
{
    SKIP_WITHOUT_SSHD_USERS(GetParam().Sftp);
    RemoteEnd server(GetParam().Sftp, "sync");
    TempDir local;
    MakeDirectory(server.Root() + "/a");
    MakeDirectory(server.Root() + "/a/inner");
    MakeDirectory(server.Root() + "/remote-only");
    MakeDirectory(local.File("a"));
    MakeDirectory(local.File("a/inner"));
    MakeDirectory(local.File("local-only"));
    Window w(server, local.Path());
    w.Form.SetSynchronizedBrowsing(true);

    // Remote first: the local pane follows into "a", then back up.
    w.EnterRemote("a");
    EXPECT_EQ(w.View.RemoteCaption, server.Shown("a"));
    EXPECT_EQ(w.View.Directory, local.File("a"));
    w.EnterRemote("[..]");
    EXPECT_EQ(w.View.RemoteCaption, server.Shown());
    EXPECT_EQ(w.View.Directory, local.Path());

    // A directory the local side lacks: said so, the local pane stays; the sides are out
    // of step until the remote side is back, and going up from there moves nothing else.
    w.EnterRemote("remote-only");
    EXPECT_EQ(w.View.RemoteCaption, server.Shown("remote-only"));
    EXPECT_EQ(w.View.Directory, local.Path());
    EXPECT_EQ(w.View.Outcome, Format(AppStrings::SyncNoLocalDirectory, {std::string("remote-only")}));
    EXPECT_FALSE(w.View.OutcomeFailure);
    w.EnterRemote("[..]");
    EXPECT_EQ(w.View.RemoteCaption, server.Shown());
    EXPECT_EQ(w.View.Directory, local.Path());

    // Local first: the remote side follows two levels down and one up.
    ASSERT_TRUE(w.View.OpenLocalDirectory(local.File("a")));
    EXPECT_EQ(w.View.RemoteCaption, server.Shown("a"));
    ASSERT_TRUE(w.View.OpenLocalDirectory(local.File("a/inner")));
    EXPECT_EQ(w.View.RemoteCaption, server.Shown("a/inner"));
    ASSERT_TRUE(w.View.OpenLocalDirectory(local.File("a")));
    EXPECT_EQ(w.View.RemoteCaption, server.Shown("a"));
    ASSERT_TRUE(w.View.OpenLocalDirectory(local.Path()));
    EXPECT_EQ(w.View.RemoteCaption, server.Shown());

    // A directory the server lacks: refused there, said so, the remote side stays.
    ASSERT_TRUE(w.View.OpenLocalDirectory(local.File("local-only")));
    EXPECT_EQ(w.View.RemoteCaption, server.Shown());
    EXPECT_EQ(w.View.Outcome, Format(AppStrings::SyncNoRemoteDirectory, {std::string("local-only")}));

    // Off: the sides move alone.
    ASSERT_TRUE(w.View.OpenLocalDirectory(local.Path()));
    w.Form.SetSynchronizedBrowsing(false);
    w.EnterRemote("a");
    EXPECT_EQ(w.View.Directory, local.Path());
}

INSTANTIATE_TEST_SUITE_P(Protocols, SynchronizedBrowsingTable, Protocols, ProtocolName);

// ---- Open and edit ----

namespace {

struct EditFixture {
    RemoteEnd Server;
    TempDir Local, Runtime;
    FakeOpener Opener;
    std::unique_ptr<Window> W;
    explicit EditFixture(bool ASftp = false) : Server(ASftp, "edit")
    {
        WriteFileBytes(Server.Root() + "/notes.txt", "first version\n");
        W = std::make_unique<Window>(Server, Local.Path());
        W->Form.SetFileOpener(&Opener);
        W->Form.SetEditFolderBase(Runtime.Path());
    }
    std::string ServerFile() const { return ReadFileBytes(Server.Root() + "/notes.txt"); }
    // The server's file holds ABytes once the queued upload has ended.
    bool Sent(const std::string& ABytes)
    {
        return W->View.PumpUntil([&] { return !W->Form.Queue().HasWork() && ServerFile() == ABytes; });
    }
    // Nothing was queued or sent: the server's file is as it was.
    bool NothingSent() { return !W->Form.Queue().HasWork() && ServerFile() == "first version\n"; }
    void Open()
    {
        W->View.SelectRemote("notes.txt");
        W->Form.Otworz1Click();
    }
    // Two looks: a change is taken once it has stayed so for a look.
    void Look()
    {
        W->Form.EditWatchTimer();
        W->Form.EditWatchTimer();
    }
};

} // namespace

class OpenRemoteFileTable : public ::testing::TestWithParam<Protocol> {};

TEST_P(OpenRemoteFileTable, ACopyInAPrivateFolderOpensAndASavedChangeGoesBackThroughTheQueueAfterTheQuestion)
{
    SKIP_WITHOUT_SSHD_USERS(GetParam().Sftp);
    EditFixture f(GetParam().Sftp);
    const std::string edited = RandomBytes(100000, 7) + "\r\n\0end" + std::string(1, '\0');
    f.Opener.Editor = [&](const std::string& APath) { SaveByRename(APath, edited); };
    f.Open();
    ASSERT_EQ(f.Opener.Opened.size(), 1u);
    const std::string copy = f.Opener.Opened[0];
    // runtime/plovik-edit-<pid>-XXXXXX/XXXXXX/notes.txt, both folders the user's alone.
    const std::filesystem::path folder = std::filesystem::path(copy).parent_path();
    EXPECT_EQ(std::filesystem::path(copy).filename(), "notes.txt");
    EXPECT_EQ(folder.parent_path().parent_path(), f.Runtime.Path());
    for (const auto& dir : {folder, folder.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_GT(f.W->View.EditWatchMs, 0);
    EXPECT_EQ(f.W->View.Outcome, Format(AppStrings::EditOpened, {std::string("notes.txt")}));

    f.Look();
    ASSERT_EQ(f.W->View.UploadQuestions.size(), 1u);
    EXPECT_EQ(f.W->View.UploadQuestions[0], Format(AppStrings::EditAskUpload, {std::string("notes.txt"), f.Server.Shown("notes.txt")}));
    EXPECT_EQ(f.W->View.Outcome, Format(AppStrings::EditQueued, {std::string("notes.txt")}));
    EXPECT_TRUE(f.Sent(edited));
    // Nothing more to send until the next save.
    f.Look();
    EXPECT_EQ(f.W->View.UploadQuestions.size(), 1u);

    // A second save, written in place this time.
    WriteFileBytes(copy, "third\n");
    f.Look();
    EXPECT_EQ(f.W->View.UploadQuestions.size(), 2u);
    EXPECT_TRUE(f.Sent("third\n"));
    // Sent over the file it came from, without the question about an existing file.
    EXPECT_TRUE(f.W->View.QueueQuestions.empty());

    // The copies go with the window.
    f.W.reset();
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenRemoteFileTable, Protocols, ProtocolName);

TEST(OpenRemoteFile, ARefusedQuestionUploadsNothingAndAsksAgainAtTheNextSave)
{
    EditFixture f;
    f.W->View.UploadAnswer = false;
    f.Open();
    ASSERT_EQ(f.Opener.Opened.size(), 1u);
    const std::string copy = f.Opener.Opened[0];
    // Saved with its bytes as they were, and its mode changed: nothing to send.
    SaveByRename(copy, "first version\n");
    ::chmod(copy.c_str(), 0640);
    f.Look();
    EXPECT_TRUE(f.W->View.UploadQuestions.empty());
    WriteFileBytes(copy, "kept locally\n");
    // One look sees a change that may still be being written: not asked yet.
    f.W->Form.EditWatchTimer();
    EXPECT_TRUE(f.W->View.UploadQuestions.empty());
    f.W->Form.EditWatchTimer();
    ASSERT_EQ(f.W->View.UploadQuestions.size(), 1u);
    f.Look();
    EXPECT_EQ(f.W->View.UploadQuestions.size(), 1u);
    EXPECT_TRUE(f.NothingSent());
    EXPECT_EQ(ReadFileBytes(copy), "kept locally\n");

    WriteFileBytes(copy, "second thoughts\n");
    f.W->View.UploadAnswer = true;
    f.Look();
    EXPECT_EQ(f.W->View.UploadQuestions.size(), 2u);
    EXPECT_TRUE(f.Sent("second thoughts\n"));
}

TEST(OpenRemoteFile, AChangeAfterTheConnectionClosedIsNotSentAndSaysSo)
{
    EditFixture f;
    f.Open();
    const std::string copy = f.Opener.Opened.at(0);
    f.W->Form.bConnectClick();
    ASSERT_FALSE(f.W->Form.idFTP()->IsConnected());
    WriteFileBytes(copy, "offline edit\n");
    f.Look();
    EXPECT_TRUE(f.W->View.UploadQuestions.empty());
    EXPECT_EQ(f.W->View.Outcome, Format(AppStrings::EditNotConnected, {std::string("notes.txt")}));
    EXPECT_TRUE(f.W->View.OutcomeFailure);
    EXPECT_EQ(f.ServerFile(), "first version\n");
    // The copy keeps the user's work.
    EXPECT_EQ(ReadFileBytes(copy), "offline edit\n");
}

TEST(OpenRemoteFile, ANameThatIsNotAPlainNameMakesNoCopy)
{
    // A server whose listing names an entry with a path in it.
    ScriptedFtpServer server(RepliesAfterLogin(ListingReplies("/"), {"../escape\r\nok.txt\r\n"}));
    TempDir local, runtime;
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    view.Directory = local.Path();
    FakeOpener opener;
    form.SetFileOpener(&opener);
    form.SetEditFolderBase(runtime.File("base"));
    ::mkdir(runtime.File("base").c_str(), 0700);
    form.idFTP()->SetPort(server.Port());
    form.bConnectClick();
    view.SelectRemote("../escape");
    ASSERT_GE(view.RemoteIndex, 0);
    EXPECT_THROW(form.Otworz1Click(), std::exception);
    EXPECT_TRUE(opener.Opened.empty());
    EXPECT_TRUE(std::filesystem::is_empty(runtime.File("base")));
    EXPECT_FALSE(std::filesystem::exists(runtime.File("escape")));
}

TEST(OpenRemoteFile, TheFoldersOfEndedRunsAreRemovedAndThoseOfRunningOnesStay)
{
    TempDir runtime;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string ended = runtime.File("plovik-edit-" + std::to_string(child) + "-AbCdEf");
    const std::string running = runtime.File("plovik-edit-" + std::to_string(::getppid()) + "-GhIjKl");
    const std::string other = runtime.File("plovik-editor-notes");
    for (const std::string& dir : {ended, running, other})
        MakeDirectory(dir);
    WriteFileBytes(ended + "/left.txt", "x");
    // A link in an ended run's folder goes with it; what it points to stays.
    WriteFileBytes(runtime.File("target.txt"), "kept");
    ASSERT_EQ(::symlink(runtime.File("target.txt").c_str(), (ended + "/link").c_str()), 0);
    EXPECT_EQ(TEditCopies::RemoveStale(runtime.Path()), 1);
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(ReadFileBytes(runtime.File("target.txt")), "kept");
}

// ---- Address and properties ----

TEST(CopyAddress, TheAddressHasTheLoginAndNeverThePassword)
{
    FtpServer server;
    TempDir local;
    MakeDirectory(server.Root() + "/pub dir");
    WriteFileBytes(server.Root() + "/pub dir/ł b#.txt", "x");
    Window w(server, local.Path());
    const std::string base = "ftp://tester@127.0.0.1:" + std::to_string(server.Port());
    w.View.Remote = true;
    w.Form.Kopiujadres1Click();
    EXPECT_EQ(w.View.Clipboard, base + "/%2F");
    w.EnterRemote("pub dir");
    w.View.SelectRemote("ł b#.txt");
    w.Form.Kopiujadres1Click();
    EXPECT_EQ(w.View.Clipboard, base + "/%2Fpub%20dir/%C5%82%20b%23.txt");
    EXPECT_EQ(w.View.Clipboard.find("secret"), std::string::npos);
    // The address reads back to the same server, login and path.
    const TIdFTPAddress address = TIdFTPAddress::Parse(w.View.Clipboard);
    EXPECT_EQ(address.Username(), "tester");
    EXPECT_FALSE(address.HasPassword());
    EXPECT_EQ(address.Path(), "//pub dir/ł b#.txt");
}

class RemotePropertiesTable : public ::testing::TestWithParam<Protocol> {};

TEST_P(RemotePropertiesTable, SizeTimeAndModeShowAndTheModeChangesOnTheServer)
{
    SKIP_WITHOUT_SSHD_USERS(GetParam().Sftp);
    RemoteEnd server(GetParam().Sftp, "properties");
    TempDir local;
    WriteFileBytes(server.Root() + "/script.sh", "#!/bin/sh\n");
    ::chmod((server.Root() + "/script.sh").c_str(), 0644);
    const timeval times[2] = {{BaseTime, 0}, {BaseTime, 0}};
    ::utimes((server.Root() + "/script.sh").c_str(), times);
    Window w(server, local.Path());
    w.View.SelectRemote("script.sh");
    std::vector<TModeChange> results;
    w.View.InProperties = [&](const TModeChanger& AChange) {
        results.push_back(AChange("9z"));
        results.push_back(AChange("755"));
    };
    w.Form.Wlasciwosci1Click();
    ASSERT_EQ(w.View.Properties.size(), 1u);
    const TEntryProperties& p = w.View.Properties[0];
    EXPECT_TRUE(p.Remote);
    EXPECT_EQ(p.Path, server.Shown("script.sh"));
    EXPECT_EQ(p.Size, 10);
    EXPECT_EQ(p.ModifiedTime, BaseTime);
    EXPECT_EQ(p.Mode, "644");
    EXPECT_TRUE(p.ModeChangeable);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].Done);
    EXPECT_EQ(results[0].Text, AppStrings::ModeBad);
    EXPECT_TRUE(results[1].Done) << results[1].Text;
    struct stat st {};
    ASSERT_EQ(::stat((server.Root() + "/script.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The list shows the new mode at once.
    EXPECT_EQ(w.View.Properties.size(), 1u);
    w.View.InProperties = nullptr;
    w.View.SelectRemote("script.sh");
    w.Form.Wlasciwosci1Click();
    ASSERT_EQ(w.View.Properties.size(), 2u);
    EXPECT_EQ(w.View.Properties[1].Mode, "755");
}

INSTANTIATE_TEST_SUITE_P(Protocols, RemotePropertiesTable, Protocols, ProtocolName);

TEST(EntryProperties, OverSftpAChangeTheServerRefusesSaysWhyAndTheFieldStaysOn)
{
    SKIP_WITHOUT_SSHD_USERS(true);
    // A user without rights on the root's files.
    RemoteEnd server(true, "refused-mode", true);
    WriteFileBytes(server.Root() + "/theirs.txt", "x");
    ::chmod((server.Root() + "/theirs.txt").c_str(), 0644);
    TempDir local;
    Window w(server, local.Path());
    ASSERT_TRUE(w.Connected()) << w.View.Outcome;
    w.View.SelectRemote("theirs.txt");
    TModeChange result;
    w.View.InProperties = [&](const TModeChanger& AChange) { result = AChange("666"); };
    w.Form.Wlasciwosci1Click();
    ASSERT_EQ(w.View.Properties.size(), 1u);
    EXPECT_EQ(w.View.Properties[0].Mode, "644");
    EXPECT_FALSE(result.Done);
    EXPECT_FALSE(result.Disable);
    EXPECT_EQ(result.Text.rfind(Format(AppStrings::ModeRefused, {std::string()}), 0), 0u) << result.Text;
    EXPECT_NE(result.Text.find("permission denied"), std::string::npos) << result.Text;
    // Said in the dialog, not as a failure of the window's command.
    EXPECT_FALSE(w.View.OutcomeFailure) << w.View.Outcome;
    struct stat st {};
    ASSERT_EQ(::stat((server.Root() + "/theirs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A refusal of this one change: the next dialog may try again.
    w.View.InProperties = nullptr;
    w.Form.Wlasciwosci1Click();
    ASSERT_EQ(w.View.Properties.size(), 2u);
    EXPECT_TRUE(w.View.Properties[1].ModeChangeable);
    EXPECT_TRUE(w.Form.RemoteConnected());
}

TEST(CopyAddress, EachSchemeWritesItsLoginHostPortAndPath)
{
    struct Case {
        const char* Name;
        TIdFTPAddressScheme Scheme;
        const char* User;
        const char* Host;
        int32_t Port;
        const char* Path;
        const char* Address;
    };
    const Case cases[] = {
        {"ftp on its port", fasFTP, "tester", "example.org", 21, "/pub", "ftp://tester@example.org/%2Fpub"},
        {"anonymous", fasFTP, "anonymous", "example.org", 2121, "/", "ftp://example.org:2121/%2F"},
        {"implicit TLS", fasFTPS, "a b", "example.org", 990, "/x", "ftps://a%20b@example.org/%2Fx"},
        {"explicit TLS", fasFTPES, "tester", "example.org", 990, "/x", "ftpes://tester@example.org:990/%2Fx"},
        {"sftp on port 22", fasSFTP, "anonymous", "example.org", 22, "/home/a/f.txt",
         "sftp://anonymous@example.org/%2Fhome/a/f.txt"},
        {"sftp on another port", fasSFTP, "u@x", "::1", 2222, "/d/ł.txt", "sftp://u%40x@[::1]:2222/%2Fd/%C5%82.txt"},
        {"sftp on the ftp port", fasSFTP, "u", "h", 21, "/", "sftp://u@h:21/%2F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntryAddress(c.Scheme, c.User, c.Host, c.Port, c.Path), c.Address) << c.Name;
}

TEST(CopyAddress, OverSftpTheAddressLeadsBackToTheEntryWithoutThePassword)
{
    SKIP_WITHOUT_SSHD_USERS(true);
    RemoteEnd server(true, "address");
    MakeDirectory(server.Root() + "/pub dir");
    WriteFileBytes(server.Root() + "/pub dir/ł b#.txt", "x");
    TempDir local;
    Window w(server, local.Path());
    ASSERT_TRUE(w.Connected()) << w.View.Outcome;
    w.EnterRemote("pub dir");
    w.View.SelectRemote("ł b#.txt");
    w.Form.Kopiujadres1Click();
    const std::string address = w.View.Clipboard;
    EXPECT_EQ(address, "sftp://" + server.User() + "@127.0.0.1:" + std::to_string(Sshd().Port()) + "/%2F" +
                           server.Root().substr(1) + "/pub%20dir/%C5%82%20b%23.txt");
    EXPECT_EQ(address.find(SshServer::Password), std::string::npos);
    EXPECT_EQ(address.find("secret"), std::string::npos);

    // Typed into the host field of another window, it opens the directory with the file chosen.
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    view.Directory = local.Path();
    server.Prepare(view, form);
    view.Host = address;
    form.bConnectClick();
    ASSERT_TRUE(form.RemoteConnected()) << view.Outcome;
    EXPECT_EQ(form.RemoteDirectory(), server.Shown("pub dir"));
    ASSERT_GE(view.RemoteIndex, 0);
    EXPECT_EQ(view.Remotes[static_cast<size_t>(view.RemoteIndex)], "ł b#.txt");
}

TEST(EntryProperties, AServerThatDoesNotKnowSiteChmodTurnsTheFieldOffWithANote)
{
    ScriptedFtpServer server(RepliesAfterLogin(Concat(ListingReplies("/"), {"211 No features", "500 Unknown SITE command."}),
                                               {"a.txt\r\n"}));
    TempDir local;
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    view.Directory = local.Path();
    form.idFTP()->SetPort(server.Port());
    form.bConnectClick();
    view.SelectRemote("a.txt");
    TModeChange result;
    view.InProperties = [&](const TModeChanger& AChange) { result = AChange("600"); };
    form.Wlasciwosci1Click();
    EXPECT_FALSE(result.Done);
    EXPECT_TRUE(result.Disable);
    EXPECT_EQ(result.Text, AppStrings::ModeNotSupported);
    const std::vector<std::string> lines = server.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"FEAT", "SITE CHMOD 600 /a.txt"}));
    // Known from now on: the next dialog opens with the field off and sends nothing.
    view.InProperties = nullptr;
    form.Wlasciwosci1Click();
    ASSERT_EQ(view.Properties.size(), 2u);
    EXPECT_FALSE(view.Properties[1].ModeChangeable);
    EXPECT_EQ(view.Properties[1].ModeNote, AppStrings::ModeNotSupported);
}

TEST(EntryProperties, LocalPermissionsChangeWithChmod)
{
    TempDir local;
    WriteFileBytes(local.File("a.txt"), "abc");
    ::chmod(local.File("a.txt").c_str(), 0600);
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    view.Directory = local.Path();
    view.RefreshLocalList();
    view.FileIndex = 0;
    TModeChange result;
    view.InProperties = [&](const TModeChanger& AChange) { result = AChange("0640"); };
    form.Wlasciwosci1Click();
    ASSERT_EQ(view.Properties.size(), 1u);
    EXPECT_FALSE(view.Properties[0].Remote);
    EXPECT_EQ(view.Properties[0].Size, 3);
    EXPECT_EQ(view.Properties[0].Mode, "600");
    EXPECT_TRUE(result.Done) << result.Text;
    struct stat st {};
    ASSERT_EQ(::stat(local.File("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(EntryProperties, OctalModesOfPermissionTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"rwxr-xr-x", "755"}, {"-rw-r--r--", "644"}, {"drwx------", "700"}, {"0644", "644"}, {"1777", "1777"},
        {"755", "755"},       {"0o644", "644"},      {"0o", ""},            {"rwxr-xr-", ""},  {"rwsr-xr-x", ""},
        {"elr", ""},          {"", ""},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(OctalModeOf(text), mode) << text;
}

TEST(OpenLocalFile, AFileGoesToTheOpenerAsItIs)
{
    TempDir local;
    WriteFileBytes(local.File("doc.txt"), "x");
    MakeDirectory(local.File("sub"));
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    view.Directory = local.Path();
    view.RefreshLocalList();
    FakeOpener opener;
    // Without an opener nothing opens, and the window says so.
    view.FileIndex = 0;
    form.Otworz1Click();
    EXPECT_EQ(view.Outcome, Format(AppStrings::EditNoOpener, {std::string("doc.txt")}));
    EXPECT_TRUE(view.OutcomeFailure);
    form.SetFileOpener(&opener);
    form.Otworz1Click();
    EXPECT_EQ(opener.Opened, (std::vector<std::string>{local.File("doc.txt")}));
    EXPECT_EQ(ReadFileBytes(local.File("doc.txt")), "x");
}
