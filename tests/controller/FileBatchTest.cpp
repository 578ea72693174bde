// Copying and deleting several entries and whole directory trees, in both directions,
// against pyftpdlib, and the exact commands of the file/directory probe against a
// scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/controller/FileBatch.h"
#include "app/controller/MainForm.h"
#include "base/IdException.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::app;
using namespace plovik::test;

namespace {

// Records what the batch tells, and answers its questions as told.
struct Recorder : TFileBatchObserver {
    // One report from the batch. Entry is a remote path when downloading and a local path when
    // uploading. More tells whether other work of the batch was still to come at that moment.
    struct Failure {
        std::string Entry, Message;
        bool More;
    };
    std::vector<Failure> Failures;
    std::vector<TBatchProgress> Progress;
    std::vector<std::string> TreeQuestions;
    // Returned from ContinueAfterFailure: false makes the batch give up at its first failure, true
    // lets it go on with the next entry.
    bool GoOn = true;
    bool DeleteTrees = true;
    std::function<void()> OnCheck;

    void BatchProgress(const TBatchProgress& AProgress) override { Progress.push_back(AProgress); }
    bool ContinueAfterFailure(const std::string& AEntry, const std::string& AMessage, bool AMore) override
    {
        Failures.push_back({AEntry, AMessage, AMore});
        return GoOn;
    }
    bool ConfirmTreeDelete(const std::string& AEntry, int AFiles, int ADirectories) override
    {
        TreeQuestions.push_back(AEntry + " " + std::to_string(AFiles) + " " + std::to_string(ADirectories));
        return DeleteTrees;
    }
    void CheckStop() override
    {
        // Calling an empty std::function throws std::bad_function_call, so the hook runs only when
        // a test has set one.
        if (OnCheck)
            OnCheck();
    }
    std::vector<std::string> FailedEntries() const
    {
        std::vector<std::string> r;
        for (const auto& f : Failures)
            r.push_back(f.Entry);
        return r;
    }
};

// ASSERT_EQ returns from this helper alone. A failed mkdir marks the test as failed, but the
// caller still runs on.
void MakeDir(const std::string& APath) { ASSERT_EQ(::mkdir(APath.c_str(), 0755), 0) << APath; }

// A tree of files and directories under ARoot: a nested tree with an empty directory,
// files of a few sizes, names with blanks and Polish letters.
void MakeTree(const std::string& ARoot)
{
    // mkdir makes one level at a time, so parents come before their children.
    MakeDir(ARoot);
    MakeDir(ARoot + "/sub dir");
    MakeDir(ARoot + "/sub dir/deeper");
    MakeDir(ARoot + "/empty");
    WriteFileBytes(ARoot + "/top.bin", RandomBytes(70000, 21));
    // The name and the content both hold "żółw", which is 7 bytes in UTF-8 (three letters of two
    // bytes and one of one). The upload test counts on that 7 in its byte total.
    WriteFileBytes(ARoot + "/sub dir/żółw.txt", "żółw");
    WriteFileBytes(ARoot + "/sub dir/deeper/big.bin", RandomBytes(300000, 22));
    // An empty file beside an empty directory: Snapshot must tell the two apart, and a copy must
    // create both.
    WriteFileBytes(ARoot + "/sub dir/deeper/zero", "");
}

// Names in a directory, hidden ones too, sorted.
std::vector<std::string> Names(const std::string& ADirectory)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as one with nothing in it.
    if (DIR* d = ::opendir(ADirectory.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    // readdir returns names in no fixed order, so they are sorted to make results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below ARoot with its content, and every directory (as "name/").
std::map<std::string, std::string> Snapshot(const std::string& ARoot, const std::string& APrefix = "")
{
    // Keys are paths relative to the first ARoot, so a local tree and a server tree compare equal
    // when their shape and bytes agree. The recursion passes the path so far in APrefix.
    std::map<std::string, std::string> r;
    for (const auto& entry : Names(ARoot)) {
        const std::string path = ARoot + "/" + entry;
        if (DirectoryExists(path)) {
            // The trailing slash keeps an empty directory ("empty/") distinct from an empty file
            // ("sub dir/deeper/zero"), as both have an empty value.
            r[APrefix + entry + "/"] = "";
            auto inner = Snapshot(path, APrefix + entry + "/");
            // Inner keys all start with this directory's name and a slash, so insert never meets a
            // key that is already there.
            r.insert(inner.begin(), inner.end());
        } else {
            r[APrefix + entry] = ReadFileBytes(path);
        }
    }
    return r;
}

// Gives each test its own server, empty local directory and logged-in client, with a batch that
// reports to the Recorder. Tests fill Server.Root() directly on disk and let the batch see it over
// FTP.
class BatchAgainstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ftp.SetHost("127.0.0.1");
        Ftp.SetPort(Server.Port());
        Ftp.SetUsername(Server.User());
        Ftp.SetPassword(Server.Password());
        Ftp.SetPassive(true);
        Ftp.SetReadTimeout(10000);
        Ftp.ConnectAndLogin(true, -1);
    }

    // Members are destroyed in reverse order: the batch goes before the client, kinds and observer
    // it points to, and the client before the server it is connected to.
    FtpServer Server;
    TempDir Local;
    TIdFTP Ftp{nullptr};
    TRemoteKinds Kinds;
    Recorder Observer;
    TFileBatch Batch{&Ftp, &Kinds, &Observer};
};

} // namespace

TEST_F(BatchAgainstServer, DownloadsFilesAndATreeByteForByteAndGoesOnPastARefusedFile)
{
    MakeTree(Server.Root() + "/tree");
    WriteFileBytes(Server.Root() + "/a.bin", RandomBytes(123457, 1));
    WriteFileBytes(Server.Root() + "/b.txt", "b");
    // A link to nothing: listed, but the server cannot send it.
    ASSERT_EQ(::symlink("/nonexistent/target", (Server.Root() + "/refused.txt").c_str()), 0);

    // The refused link stands second, so the tree and b.txt arriving afterwards prove that the
    // batch went on.
    Batch.Download("/", {"a.bin", "refused.txt", "tree", "b.txt"}, Local.Path());

    // A top entry is reported as the directory, a slash and the name, so "/" and "refused.txt"
    // give "//refused.txt". The kinds below are looked up with a single slash.
    ASSERT_EQ(Observer.FailedEntries(), (std::vector<std::string>{"//refused.txt"}));
    // "tree" and "b.txt" were still to come.
    EXPECT_TRUE(Observer.Failures[0].More);
    EXPECT_EQ(ReadFileBytes(Local.File("a.bin")), ReadFileBytes(Server.Root() + "/a.bin"));
    EXPECT_EQ(ReadFileBytes(Local.File("b.txt")), "b");
    // The refused file leaves nothing behind.
    EXPECT_FALSE(FileExists(Local.File("refused.txt")));
    // Comparing whole snapshots also catches extra files, missing empty directories and damaged
    // names, not just wrong bytes.
    EXPECT_EQ(Snapshot(Local.File("tree")), Snapshot(Server.Root() + "/tree"));
    EXPECT_TRUE(DirectoryExists(Local.File("tree/empty")));
    // What the walk learned, and where the server is afterwards.
    EXPECT_EQ(Kinds.Kind("/tree"), ekDirectory);
    EXPECT_EQ(Kinds.Kind("/tree/sub dir/deeper"), ekDirectory);
    EXPECT_EQ(Kinds.Kind("/a.bin"), ekFile);
    // The batch changes directory on the server while it works and has to put the client back
    // where it was.
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
    // Progress of the whole batch: four entries, the tree's four files instead of the
    // tree itself, every one done in the end.
    ASSERT_FALSE(Observer.Progress.empty());
    // Three plain entries (a.bin, refused.txt, b.txt) plus the four files of the tree make 7. The
    // refused file counts as done too, or FilesDone would end at 6.
    EXPECT_EQ(Observer.Progress.back().FilesTotal, 7);
    EXPECT_EQ(Observer.Progress.back().FilesDone, 7);
    // The total stays at -1 for this download, while the upload test gets a real sum.
    EXPECT_EQ(Observer.Progress.back().BytesTotal, -1);
}

TEST_F(BatchAgainstServer, StopAfterAFailureLeavesTheRestUntouched)
{
    WriteFileBytes(Server.Root() + "/a.bin", "a");
    ASSERT_EQ(::symlink("/nonexistent/target", (Server.Root() + "/refused.txt").c_str()), 0);
    WriteFileBytes(Server.Root() + "/c.bin", "c");
    // With this answer a.bin is copied, refused.txt fails and c.bin is never started. The client
    // must still end up back in "/".
    Observer.GoOn = false;
    Batch.Download("/", {"a.bin", "refused.txt", "c.bin"}, Local.Path());
    EXPECT_EQ(Observer.FailedEntries(), (std::vector<std::string>{"//refused.txt"}));
    EXPECT_TRUE(FileExists(Local.File("a.bin")));
    EXPECT_FALSE(FileExists(Local.File("c.bin")));
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
}

TEST_F(BatchAgainstServer, TheParentEntryAmongSeveralIsPassedOver)
{
    WriteFileBytes(Server.Root() + "/a.txt", "a");
    Batch.Download("/", {"[..]", "a.txt"}, Local.Path());
    // The message after << is evaluated only when the check fails, that is when Failures has an
    // element 0.
    EXPECT_TRUE(Observer.Failures.empty()) << Observer.Failures[0].Message;
    EXPECT_EQ(ReadFileBytes(Local.File("a.txt")), "a");
    // One and not two: "[..]" is dropped before the files are counted.
    EXPECT_EQ(Observer.Progress.back().FilesTotal, 1);
}

// With a single entry there is nothing to go on with, so the exception reaches the caller and the
// observer is not asked. This holds for a refusal by the server and for a local file that is in
// the way.
TEST_F(BatchAgainstServer, ASingleRefusedFileRaisesLikeAnyCommand)
{
    ASSERT_EQ(::symlink("/nonexistent/target", (Server.Root() + "/refused.txt").c_str()), 0);
    if (const auto e = RAISED(Batch.Download("/", {"refused.txt"}, Local.Path()), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 550);
    }
    EXPECT_TRUE(Observer.Failures.empty());
    EXPECT_FALSE(FileExists(Local.File("refused.txt")));
    WriteFileBytes(Local.File("here.txt"), "local");
    // The two contents differ, so the last check can tell whether the local file was overwritten.
    WriteFileBytes(Server.Root() + "/here.txt", "remote");
    EXPECT_RAISES(Batch.Download("/", {"here.txt"}, Local.Path()), EIdFTPFileAlreadyExists,
                  "Destination file already exists.");
    EXPECT_EQ(ReadFileBytes(Local.File("here.txt")), "local");
}

TEST_F(BatchAgainstServer, UploadsFilesAndATreeByteForByteAndGoesOnPastAnUnreadableEntry)
{
    MakeTree(Local.File("tree"));
    // Neither a file nor a directory: reported, the rest goes up.
    ASSERT_EQ(::mkfifo(Local.File("tree/sub dir/pipe").c_str(), 0600), 0);
    WriteFileBytes(Local.File("one.bin"), RandomBytes(99999, 5));
    WriteFileBytes(Local.File("two.txt"), "two");
    // The server refuses to store a file where a directory is.
    MakeDir(Server.Root() + "/two.txt");

    // Each pair is a name and whether it is a directory. two.txt goes last so that its failure is
    // the one with nothing after it.
    Batch.Upload(Local.Path(), {{"one.bin", false}, {"tree", true}, {"two.txt", false}}, "/");

    ASSERT_EQ(Observer.FailedEntries(),
              (std::vector<std::string>{Local.File("tree/sub dir/pipe"), Local.File("two.txt")}));
    // When the pipe fails two.txt is still waiting, so More is true; when two.txt fails nothing is
    // left, so it is false.
    EXPECT_TRUE(Observer.Failures[0].More);
    EXPECT_FALSE(Observer.Failures[1].More);
    ::unlink(Local.File("tree/sub dir/pipe").c_str());
    // The pipe has to be gone from the local tree by now: it was never uploaded, and its name
    // would make the snapshots differ.
    EXPECT_EQ(Snapshot(Server.Root() + "/tree"), Snapshot(Local.File("tree")));
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/one.bin"), ReadFileBytes(Local.File("one.bin")));
    // Sizes are known on this side: the whole batch's bytes.
    const TBatchProgress& last = Observer.Progress.back();
    // The sum is 470009: one.bin, two.txt, then top.bin, żółw.txt and big.bin of the tree, while
    // the empty file adds 0. The 3 bytes of two.txt count although the server refused it.
    EXPECT_EQ(last.BytesTotal, 99999 + 3 + 70000 + 7 + 300000);
    // A failed file is counted as done, so the two numbers meet even after failures.
    EXPECT_EQ(last.FilesDone, last.FilesTotal);
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
}

TEST_F(BatchAgainstServer, CopiesIntoATreeThatIsAlreadyThere)
{
    MakeTree(Local.File("tree"));
    Batch.Upload(Local.Path(), {{"tree", true}}, "/");
    WriteFileBytes(Local.File("tree/new.txt"), "new");
    // The second upload meets directories and files that already exist on the server. It must
    // enter the former and replace the latter without reporting a failure.
    Batch.Upload(Local.Path(), {{"tree", true}}, "/");
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/tree/new.txt"), "new");
    EXPECT_TRUE(Observer.Failures.empty()) << Observer.Failures[0].Message;

    TempDir back;
    Batch.Download("/", {"tree"}, back.Path());
    // The second download finds every file there: each is reported, nothing is changed.
    WriteFileBytes(back.File("tree/new.txt"), "changed locally");
    Batch.Download("/", {"tree"}, back.Path());
    EXPECT_EQ(ReadFileBytes(back.File("tree/new.txt")), "changed locally");
    // Four files from MakeTree and new.txt. The directories that already exist are entered without
    // a report, and the first download into the empty directory added none.
    EXPECT_EQ(Observer.Failures.size(), 5u);
    EXPECT_EQ(Observer.Failures[0].Message, "Destination file already exists.");
}

// A link planted in the target once took the download outside it: a dangling link at a
// file's name was created through, a link at a directory's name was entered.
TEST_F(BatchAgainstServer, ALinkInTheTargetIsNeitherWrittenThroughNorEntered)
{
    MakeDir(Server.Root() + "/t");
    MakeDir(Server.Root() + "/t/sub");
    WriteFileBytes(Server.Root() + "/t/new.txt", "remote new");
    WriteFileBytes(Server.Root() + "/t/sub/c.txt", "remote c");
    MakeDir(Local.File("t"));
    MakeDir(Local.File("elsewhere"));
    // The target does not exist: opening the link for writing in the ordinary way would create
    // "outside-new" next to the tree.
    ASSERT_EQ(::symlink(Local.File("outside-new").c_str(), Local.File("t/new.txt").c_str()), 0);
    // This link leads to a real directory, so a plain check for a directory would accept it and
    // c.txt would land in "elsewhere".
    ASSERT_EQ(::symlink(Local.File("elsewhere").c_str(), Local.File("t/sub").c_str()), 0);
    Batch.Download("/", {"t"}, Local.Path());
    EXPECT_FALSE(FileExists(Local.File("outside-new")));
    EXPECT_TRUE(Names(Local.File("elsewhere")).empty());
    std::vector<std::string> failed = Observer.FailedEntries();
    // Sorted so that the check does not depend on whether the file or the directory is met first.
    // The file is reported by its remote path, the directory by its local one.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"/t/new.txt", Local.File("t/sub")}));
}

TEST_F(BatchAgainstServer, ARemoteLinkBackUpTheTreeIsReportedOnceAndTheRestIsCopied)
{
    MakeDir(Server.Root() + "/loop");
    WriteFileBytes(Server.Root() + "/loop/f", "f");
    // The target "." is taken relative to the directory holding the link, so "again" is "loop"
    // itself and could be entered without end.
    ASSERT_EQ(::symlink(".", (Server.Root() + "/loop/again").c_str()), 0);
    Batch.Download("/", {"loop"}, Local.Path());
    // MLSD names the link a directory, with the id of the directory it leads to.
    ASSERT_EQ(Observer.FailedEntries(), (std::vector<std::string>{"/loop/again"}));
    EXPECT_EQ(Observer.Failures[0].Message, "Katalog zawiera sam siebie (przez dowiązanie): \"/loop/again\"");
    // Only "f" is there: the reported link leaves no "again/" directory behind.
    EXPECT_EQ(Snapshot(Local.File("loop")), (std::map<std::string, std::string>{{"f", "f"}}));
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
}

TEST(BatchLocal, ALinkBackUpTheTreeIsReportedOnceAndTheRestGoesOn)
{
    FtpServer server;
    TIdFTP ftp(nullptr);
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetPassive(true);
    ftp.SetReadTimeout(10000);
    ftp.ConnectAndLogin(true, -1);
    TempDir local;
    MakeTree(local.File("tree"));
    // Relative to "sub dir", ".." is "tree", so following the link would start the whole upload
    // over inside itself.
    ASSERT_EQ(::symlink("..", local.File("tree/sub dir/up").c_str()), 0);
    TRemoteKinds kinds;
    Recorder observer;
    TFileBatch batch(&ftp, &kinds, &observer);
    batch.Upload(local.Path(), {{"tree", true}}, "/");
    // Exactly one report: the link is not followed even one round, which would have reported it
    // again deeper down.
    ASSERT_EQ(observer.Failures.size(), 1u);
    EXPECT_EQ(observer.Failures[0].Entry, local.File("tree/sub dir/up"));
    EXPECT_TRUE(FileExists(server.Root() + "/tree/sub dir/deeper/big.bin"));
}

// ---- The exact commands, against a scripted server ----

namespace {

// A server whose replies are given per command line. A CWD that it accepts moves it;
// NLST sends the listing given for the directory it is in, RETR the data given for
// its line.
struct ScriptedTree {
    // Keyed by the full command line, arguments included. A line found here gets this reply and
    // nothing else; other lines fall through to Transfer.
    std::map<std::string, std::string> Replies;
    std::map<std::string, std::string> Data;
    // Kept here because NLST is sent without a path: the listing depends on the last CWD that was
    // accepted.
    std::string Directory = "/";
    TransferPeer Transfer;
    // Declared after the members its handler uses, so they exist before the first line arrives and
    // outlive the peer. Ftp comes later still, because it needs the peer's port.
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;

    ScriptedTree(std::map<std::string, std::string> AReplies, std::map<std::string, std::string> AData)
        : Replies(std::move(AReplies)), Data(std::move(AData)),
          Peer([this](PeerSocket& APeer, const std::string& ALine) {
              auto reply = Replies.find(ALine);
              if (reply != Replies.end()) {
                  // Only a reply starting with 2 moves the server, so a probe answered with 550
                  // leaves Directory as it was. substr(4) cuts off "CWD ", turning "CWD
                  // /docs/inner" into "/docs/inner".
                  if (CommandWord(ALine) == "CWD" && reply->second[0] == '2')
                      Directory = ALine.substr(4);
                  APeer.SendLine(reply->second);
                  return true;
              }
              // After "CWD /docs/inner" a bare NLST is looked up as "NLST /docs/inner". Other
              // commands are looked up by their own line, as "RETR /docs/a.txt" is.
              auto data = Data.find(ALine == "NLST" ? "NLST " + Directory : ALine);
              if (data != Data.end())
                  Transfer.Content = data->second;
              // A machine listing goes over the data connection as a listing does.
              return Transfer.AsResponder()(APeer, CommandWord(ALine) == "MLSD" ? "LIST" : ALine);
          }),
          Ftp(NewClient(Peer.Port()))
    {
        Ftp->SetPassive(true);
        Ftp->ConnectAndLogin(true, -1);
    }
    // Ends the session and returns what was sent after the login. The connection is closed first
    // so that the peer can finish and its list of lines is complete; call it last in a test.
    std::vector<std::string> Sent()
    {
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        // Drops as many lines as a login takes, which leaves the commands of the batch alone.
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }
};

} // namespace

TEST(BatchCommands, WithoutMLSDADirectoryIsTriedAsAFileThenEnteredAndWalkedWithOneCwdPerEntry)
{
    TempDir local;
    ScriptedTree s({{"RETR //docs", "550 Not a plain file"},
                    {"CWD //docs", "250 OK"},
                    {"CWD /docs", "250 OK"},
                    {"CWD /docs/a.txt", "550 Not a directory"},
                    {"CWD /docs/inner", "250 OK"},
                    {"CWD /docs/inner/b.txt", "550 Not a directory"},
                    {"CWD /", "250 OK"}},
                   {{"NLST /docs", "a.txt\r\n.\r\n..\r\ninner\r\n"},
                    {"NLST /docs/inner", "b.txt\r\n"},
                    {"RETR /docs/a.txt", "A"},
                    {"RETR /docs/inner/b.txt", "BB"}});
    // Nothing is known about "/docs" yet, which is why the batch has to try it with RETR first.
    TRemoteKinds kinds;
    Recorder observer;
    TFileBatch batch(s.Ftp.get(), &kinds, &observer);
    batch.Download("/", {"docs"}, local.Path());
    EXPECT_TRUE(observer.Failures.empty()) << observer.Failures[0].Message;
    EXPECT_EQ(ReadFileBytes(local.File("docs/a.txt")), "A");
    EXPECT_EQ(ReadFileBytes(local.File("docs/inner/b.txt")), "BB");
    // No empty file is left where the refused RETR opened one.
    EXPECT_TRUE(DirectoryExists(local.File("docs")));
    // RETR is refused and CWD accepted, so docs is a directory. In the walk, "." and ".." get no
    // command, a.txt is probed once, and inner twice: once as a probe, once to enter it. No file
    // is fetched until the walk is over, and the last CWD restores the start directory.
    EXPECT_EQ(s.Sent(),
              (std::vector<std::string>{"PASV", "RETR //docs", "CWD //docs", "FEAT", "CWD /docs", "PASV", "NLST",
                                        "CWD /docs/a.txt", "CWD /docs/inner", "CWD /docs/inner", "PASV", "NLST",
                                        "CWD /docs/inner/b.txt", "PASV", "RETR /docs/a.txt", "PASV",
                                        "RETR /docs/inner/b.txt", "CWD /"}));
}

TEST(BatchCommands, WithMLSDTheListingTellsKindsAndALinkIsTriedWithCwd)
{
    TempDir local;
    // MLST gives the id of the tree's top, D1. In the listing "back" carries D1 again, so it leads
    // to the top, while "inner" has its own D2. "link" has a type that is neither file nor dir, so
    // only a CWD can settle it, and the 550 makes it a file.
    ScriptedTree s({{"RETR //docs", "550 Not a plain file"},
                    {"CWD //docs", "250 OK"},
                    {"FEAT", "211-Features:\r\n MLST type*;size*;unique*;\r\n211 End"},
                    {"MLST /docs", "250-Listing\r\n type=dir;unique=D1; /docs\r\n250 End"},
                    {"CWD /docs/link", "550 Not a directory"},
                    {"CWD /", "250 OK"}},
                   {{"MLSD /docs", "type=cdir;unique=D1; .\r\ntype=file;size=1;unique=F1; a.txt\r\n"
                                   "type=dir;unique=D2; inner\r\ntype=OS.unix=slink:/x;unique=L1; link\r\n"
                                   "type=dir;unique=D1; back\r\n"},
                    {"MLSD /docs/inner", "type=file;size=2;unique=F2; b c.txt\r\n"},
                    {"RETR /docs/a.txt", "A"},
                    {"RETR /docs/link", "L"},
                    {"RETR /docs/inner/b c.txt", "BC"}});
    TRemoteKinds kinds;
    Recorder observer;
    TFileBatch batch(s.Ftp.get(), &kinds, &observer);
    batch.Download("/", {"docs"}, local.Path());
    // The entry that leads back to the tree itself is reported, not walked.
    ASSERT_EQ(observer.FailedEntries(), (std::vector<std::string>{"/docs/back"}));
    EXPECT_EQ(Snapshot(local.File("docs")), (std::map<std::string, std::string>{
                                                 {"a.txt", "A"}, {"inner/", ""}, {"inner/b c.txt", "BC"}, {"link", "L"}}));
    // a.txt, "inner/b c.txt" and link. The reported "back" is not counted, and docs itself is
    // replaced by its files.
    EXPECT_EQ(observer.Progress.back().FilesTotal, 3);
    // Still -1, although the listings give a size for a.txt and for "b c.txt"; the entry of link
    // has none.
    EXPECT_EQ(observer.Progress.back().BytesTotal, -1);
    EXPECT_EQ(kinds.Kind("/docs/inner"), ekDirectory);
    // The listing did not say this; it was learned from the refused CWD.
    EXPECT_EQ(kinds.Kind("/docs/link"), ekFile);
    // MLSD takes a path, so directories are listed without being entered. The only CWD of the walk
    // is the probe of link, sent after both listings.
    EXPECT_EQ(s.Sent(), (std::vector<std::string>{"PASV", "RETR //docs", "CWD //docs", "FEAT", "MLST /docs", "PASV",
                                                  "MLSD /docs", "PASV", "MLSD /docs/inner", "CWD /docs/link", "PASV",
                                                  "RETR /docs/a.txt", "PASV", "RETR /docs/inner/b c.txt", "PASV",
                                                  "RETR /docs/link", "CWD /"}));
}

TEST(BatchCommands, NamesThatLeaveTheTreeAreRefusedAndNeverSent)
{
    TempDir parent;
    const std::string local = parent.File("here");
    ASSERT_EQ(::mkdir(local.c_str(), 0700), 0);
    ScriptedTree s({{"CWD /d", "250 OK"}, {"CWD /d/ok", "550 Not a directory"}, {"CWD /", "250 OK"},
},
                   {{"NLST /d", "../evil\r\nok\r\nsub/x\r\n"}, {"RETR /d/ok", "fine"}});
    TRemoteKinds kinds;
    // Teaching the kind beforehand makes the batch walk "/d" at once, without the RETR and CWD
    // attempts an unknown name gets.
    kinds.Learn("/d", ekDirectory);
    Recorder observer;
    TFileBatch batch(s.Ftp.get(), &kinds, &observer);
    batch.Download("/", {"d"}, local);
    // Each name containing a slash is reported on its own, joined to the directory it was listed
    // in. "ok", listed between them, is still copied.
    ASSERT_EQ(observer.FailedEntries(), (std::vector<std::string>{"/d/../evil", "/d/sub/x"}));
    EXPECT_EQ(observer.Failures[0].Message, "Nazwa z serwera nie może być nazwą pliku lokalnego: \"../evil\"");
    EXPECT_EQ(ReadFileBytes(local + "/d/ok"), "fine");
    EXPECT_FALSE(FileExists(parent.File("evil")));
    // Had "sub/x" been taken as a path, a directory "sub" would have been needed for it.
    EXPECT_FALSE(DirectoryExists(local + "/d/sub"));

}

TEST(BatchCommands, ATreeThatNeverEndsStopsAtTheDepthLimit)
{
    // Every directory holds a directory "again" that the server enters.
    TransferPeer transfer;
    // Declared before the peer because its handler holds it by reference. With a limit of 64 the
    // check further down allows 2 * 66 + 1 = 133.
    int cwds = 0;
    ScriptedFtpServer peer([&](PeerSocket& APeer, const std::string& ALine) {
        // Every CWD succeeds, so each name probed turns out to be a directory.
        if (CommandWord(ALine) == "CWD") {
            ++cwds;
            APeer.SendLine("250 OK");
            return true;
        }
        // Any other line gets the same listing, so each level holds one more "again".
        transfer.Content = "again\r\n";
        return transfer.AsResponder()(APeer, ALine);
    });
    auto ftp = NewClient(peer.Port());
    ftp->SetPassive(true);
    ftp->ConnectAndLogin(true, -1);
    TempDir local;
    TRemoteKinds kinds;
    kinds.Learn("/t", ekDirectory);
    Recorder observer;
    TFileBatch batch(ftp.get(), &kinds, &observer);
    batch.Download("/", {"t"}, local.Path());
    // One report for the whole tree, not one for each level on the way back up.
    ASSERT_EQ(observer.Failures.size(), 1u);
    EXPECT_NE(observer.Failures[0].Message.find("głębiej niż 64 poziomy"), std::string::npos)
        << observer.Failures[0].Message;
    // Depth 0 to 64 are walked, each level with one CWD in and one probe; the tree
    // made so far is copied.
    EXPECT_LE(cwds, 2 * (TFileBatch::MaxDepth + 2) + 1);
    std::string path = local.File("t");
    // Level 0 is "t" and level 64 is "t" followed by 64 times "/again", so 65 directories are
    // checked. ASSERT ends the loop at the first one missing, since nothing deeper could exist.
    for (int level = 0; level <= TFileBatch::MaxDepth; ++level, path += "/again")
        ASSERT_TRUE(DirectoryExists(path)) << level;
}
