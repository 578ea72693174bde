// Copies of several entries and whole trees chosen in the window, both ways, through the
// transfer queue against pyftpdlib: byte for byte, each refused entry failing alone with
// its reason, links in the target never written through or entered, links back up the
// tree refused once.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/controller/MainForm.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/TreeFiles.h"
#include "tests/support/RealServers.h"
#include "transfer/TransferItem.h"

using namespace plovik;
using namespace plovik::app;
using namespace plovik::test;

namespace {

struct Window {
    FtpServer Server;
    TempDir Local;
    FakeView View;
    TmForm Form{&View};
    Window()
    {
        View.Form = &Form;
        View.Directory = Local.Path();
        View.Login = Server.User();
        Form.idFTP()->SetPort(Server.Port());
        Form.idFTP()->SetReadTimeout(10000);
    }
    void Connect()
    {
        Form.bConnectClick();
        ASSERT_TRUE(Form.idFTP()->IsConnected());
    }
    void Download(const std::vector<std::string>& ANames)
    {
        // What the server holds now.
        Form.Odswiez1Click();
        View.SelectRemoteMany(ANames);
        Form.Button1Click();
        ASSERT_EQ(View.Outcome, "");
        ASSERT_TRUE(View.FinishQueue());
    }
    void Upload(const std::vector<TLocalEntry>& AEntries)
    {
        View.Remote = false;
        View.LocalChosen = AEntries;
        Form.Button1Click();
        ASSERT_EQ(View.Outcome, "");
        ASSERT_TRUE(View.FinishQueue());
    }
    // The failed items' sources (paths on their side), sorted, and their reasons.
    std::map<std::string, std::string> Failed()
    {
        std::map<std::string, std::string> r;
        for (int64_t id : Form.Queue().Tab(qtFailed))
            r[Form.Queue().Row(id)->Item.Source()] = Form.Queue().Row(id)->Item.Reason;
        return r;
    }
    // The items skipped as ways back into their own tree, by source.
    std::vector<std::string> Loops()
    {
        std::vector<std::string> r;
        for (int64_t id : Form.Queue().Tab(qtDone))
            if (Form.Queue().Row(id)->Item.State == tsSkipped && Form.Queue().Row(id)->Item.Problem == tpLoop)
                r.push_back(Form.Queue().Row(id)->Item.Source());
        std::sort(r.begin(), r.end());
        return r;
    }
};

std::vector<std::string> Keys(const std::map<std::string, std::string>& AMap)
{
    std::vector<std::string> r;
    for (const auto& [key, value] : AMap)
        r.push_back(key);
    return r;
}

} // namespace

TEST(QueueCopies, DownloadsFilesAndATreeByteForByteAndARefusedFileFailsAloneWithItsReason)
{
    Window w;
    MakeTree(w.Server.Root() + "/tree");
    WriteFileBytes(w.Server.Root() + "/a.bin", RandomBytes(123457, 1));
    WriteFileBytes(w.Server.Root() + "/b.txt", "b");
    // A link to nothing: listed, but the server cannot send it.
    ASSERT_EQ(::symlink("/nonexistent/target", (w.Server.Root() + "/refused.txt").c_str()), 0);
    w.Connect();
    // The parent entry among several is passed over.
    w.Download({"[..]", "a.bin", "refused.txt", "tree", "b.txt"});
    const auto failed = w.Failed();
    ASSERT_EQ(Keys(failed), (std::vector<std::string>{"/refused.txt"}));
    EXPECT_NE(failed.begin()->second.find("550"), std::string::npos) << failed.begin()->second;
    EXPECT_NE(std::find_if(w.View.Log.begin(), w.View.Log.end(),
                           [](const std::string& A) { return A.find("/refused.txt: ") != std::string::npos; }),
              w.View.Log.end());
    EXPECT_EQ(ReadFileBytes(w.Local.File("a.bin")), ReadFileBytes(w.Server.Root() + "/a.bin"));
    EXPECT_EQ(ReadFileBytes(w.Local.File("b.txt")), "b");
    // The refused file leaves nothing behind.
    EXPECT_EQ(Names(w.Local.Path()), (std::vector<std::string>{"a.bin", "b.txt", "tree"}));
    EXPECT_EQ(Snapshot(w.Local.File("tree")), Snapshot(w.Server.Root() + "/tree"));
    EXPECT_TRUE(DirectoryExists(w.Local.File("tree/empty")));
    // The browsing connection stays where it was.
    EXPECT_EQ(w.View.RemoteCaption, "/");
}

TEST(QueueCopies, UploadsFilesAndATreeByteForByteAndAnEntryThatCannotGoFailsAlone)
{
    Window w;
    MakeTree(w.Local.File("tree"));
    // Neither a file nor a directory: refused, the rest goes up.
    ASSERT_EQ(::mkfifo(w.Local.File("tree/sub dir/pipe").c_str(), 0600), 0);
    WriteFileBytes(w.Local.File("one.bin"), RandomBytes(99999, 5));
    WriteFileBytes(w.Local.File("two.txt"), "two");
    // The server holds a directory where a file would go.
    MakeDir(w.Server.Root() + "/two.txt");
    w.Connect();
    w.Upload({{"one.bin", false}, {"tree", true}, {"two.txt", false}});
    EXPECT_EQ(Keys(w.Failed()), (std::vector<std::string>{w.Local.File("tree/sub dir/pipe"), w.Local.File("two.txt")}));
    ::unlink(w.Local.File("tree/sub dir/pipe").c_str());
    EXPECT_EQ(Snapshot(w.Server.Root() + "/tree"), Snapshot(w.Local.File("tree")));
    EXPECT_EQ(ReadFileBytes(w.Server.Root() + "/one.bin"), ReadFileBytes(w.Local.File("one.bin")));
    EXPECT_TRUE(DirectoryExists(w.Server.Root() + "/two.txt"));
}

TEST(QueueCopies, CopiesIntoATreeThatIsAlreadyThere)
{
    Window w;
    MakeTree(w.Local.File("tree"));
    w.Connect();
    w.Upload({{"tree", true}});
    WriteFileBytes(w.Local.File("tree/new.txt"), "new");
    // The files there already are skipped, for all, once asked.
    w.View.ExistingAnswer = ecSkip;
    w.View.ExistingForAll = true;
    w.Upload({{"tree", true}});
    EXPECT_EQ(ReadFileBytes(w.Server.Root() + "/tree/new.txt"), "new");
    EXPECT_TRUE(w.Failed().empty());

    TempDir back;
    w.View.Directory = back.Path();
    w.Download({"tree"});
    EXPECT_EQ(Snapshot(back.File("tree")), Snapshot(w.Server.Root() + "/tree"));
    // The second download finds every file there: asked once for all, nothing is changed.
    WriteFileBytes(back.File("tree/new.txt"), "changed locally");
    w.View.QueueQuestions.clear();
    w.Download({"tree"});
    EXPECT_EQ(ReadFileBytes(back.File("tree/new.txt")), "changed locally");
    EXPECT_EQ(w.View.QueueQuestions.size(), 1u);
    EXPECT_TRUE(w.Failed().empty());
}

// A link planted in the target once took the download outside it: a dangling link at a
// file's name was created through, a link at a directory's name was entered.
TEST(QueueCopies, ALinkInTheTargetIsNeitherWrittenThroughNorEntered)
{
    Window w;
    MakeDir(w.Server.Root() + "/t");
    MakeDir(w.Server.Root() + "/t/sub");
    WriteFileBytes(w.Server.Root() + "/t/new.txt", "remote new");
    WriteFileBytes(w.Server.Root() + "/t/sub/c.txt", "remote c");
    MakeDir(w.Local.File("t"));
    MakeDir(w.Local.File("elsewhere"));
    ASSERT_EQ(::symlink(w.Local.File("outside-new").c_str(), w.Local.File("t/new.txt").c_str()), 0);
    ASSERT_EQ(::symlink(w.Local.File("elsewhere").c_str(), w.Local.File("t/sub").c_str()), 0);
    w.Connect();
    w.View.ExistingAnswer = ecOverwrite;
    w.Download({"t"});
    EXPECT_FALSE(FileExists(w.Local.File("outside-new")));
    EXPECT_TRUE(Names(w.Local.File("elsewhere")).empty());
    // The link under the file's name is replaced, never written through.
    EXPECT_EQ(ReadFileBytes(w.Local.File("t/new.txt")), "remote new");
    EXPECT_EQ(Keys(w.Failed()), (std::vector<std::string>{"/t/sub"}));
}

// A link back up the tree was passed over without a word: the queue pane showed no
// directory that was not waiting or failed.
TEST(QueueCopies, ALinkBackUpTheTreeIsPassedOverOnceWithItsReasonAndTheRestIsCopiedBothWays)
{
    Window w;
    MakeDir(w.Server.Root() + "/loop");
    WriteFileBytes(w.Server.Root() + "/loop/f", "f");
    ASSERT_EQ(::symlink(".", (w.Server.Root() + "/loop/again").c_str()), 0);
    MakeTree(w.Local.File("tree"));
    ASSERT_EQ(::symlink("..", w.Local.File("tree/sub dir/up").c_str()), 0);
    w.Connect();
    w.Download({"loop"});
    EXPECT_EQ(w.Loops(), (std::vector<std::string>{"/loop/again"}));
    for (int64_t id : w.Form.Queue().Tab(qtDone)) {
        if (w.Form.Queue().Row(id)->Item.Problem == tpLoop) {
            EXPECT_NE(w.Form.Queue().Row(id)->Item.Reason.find("leads back into its own tree"), std::string::npos);
        }
    }
    EXPECT_EQ(Snapshot(w.Local.File("loop")), (std::map<std::string, std::string>{{"f", "f"}}));
    w.Upload({{"tree", true}});
    EXPECT_EQ(w.Loops(), (std::vector<std::string>{"/loop/again", w.Local.File("tree/sub dir/up")}));
    EXPECT_TRUE(w.Failed().empty());
    EXPECT_EQ(ReadFileBytes(w.Server.Root() + "/tree/sub dir/deeper/big.bin"),
              ReadFileBytes(w.Local.File("tree/sub dir/deeper/big.bin")));
}
