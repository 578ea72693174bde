// Deleting several entries and whole directory trees on the server (through the browsing
// connection's file server) and on the local disk: against pyftpdlib, and the commands
// sent for names that leave the tree and a tree that never ends against scripted servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/controller/TreeDeletes.h"
#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "tests/controller/TreeFiles.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "transfer/FtpFileServer.h"
#include "transfer/PathRules.h"

using namespace plovik;
using namespace plovik::app;
using namespace plovik::test;

namespace {

// Records what the deletes tell, and answers their questions as told.
struct Recorder : TTreeDeleteObserver {
    struct Failure {
        std::string Entry, Message;
        bool More;
    };
    std::vector<Failure> Failures;
    std::vector<std::string> TreeQuestions;
    bool GoOn = true;
    bool DeleteTrees = true;

    void BatchProgress(const TBatchProgress&) override {}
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
    void CheckStop() override {}
    std::vector<std::string> FailedEntries() const
    {
        std::vector<std::string> r;
        for (const auto& f : Failures)
            r.push_back(f.Entry);
        return r;
    }
};

class DeletesAgainstServer : public ::testing::Test {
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

    FtpServer Server;
    TIdFTP Ftp{nullptr};
    TFtpFileServer FileServer{&Ftp};
    TRemoteKinds Kinds;
    Recorder Observer;
    TTreeDeletes Deletes{&FileServer, &Kinds, &Observer};
};

} // namespace

TEST_F(DeletesAgainstServer, DeletesRemoteTreesOnlyWhenConfirmed)
{
    MakeTree(Server.Root() + "/tree");
    MakeDir(Server.Root() + "/hollow");
    WriteFileBytes(Server.Root() + "/loose.txt", "x");
    Observer.DeleteTrees = false;
    Deletes.DeleteRemote("/", {"tree"});
    EXPECT_EQ(Observer.TreeQuestions, (std::vector<std::string>{"/tree 4 3"}));
    EXPECT_TRUE(FileExists(Server.Root() + "/tree/sub dir/deeper/big.bin"));

    Observer.DeleteTrees = true;
    Observer.TreeQuestions.clear();
    Deletes.DeleteRemote("/", {"[..]", "tree", "hollow", "loose.txt"});
    // An empty directory goes without a question; the parent entry among several is
    // passed over.
    EXPECT_EQ(Observer.TreeQuestions, (std::vector<std::string>{"/tree 4 3"}));
    EXPECT_TRUE(Observer.Failures.empty()) << Observer.Failures[0].Message;
    EXPECT_EQ(Names(Server.Root()), std::vector<std::string>{});
    EXPECT_EQ(Kinds.Kind("/tree"), ekUnknown);
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
    EXPECT_EQ(Deletes.Progress().FilesDone, Deletes.Progress().FilesTotal);
}

// A link in the tree is removed itself: what it leads to stays.
TEST_F(DeletesAgainstServer, ALinkInTheTreeIsRemovedNeverFollowed)
{
    MakeDir(Server.Root() + "/kept");
    WriteFileBytes(Server.Root() + "/kept/precious.txt", "keep");
    MakeDir(Server.Root() + "/tree");
    WriteFileBytes(Server.Root() + "/tree/f", "f");
    ASSERT_EQ(::symlink("../kept", (Server.Root() + "/tree/link").c_str()), 0);
    Deletes.DeleteRemote("/", {"tree"});
    EXPECT_TRUE(Observer.Failures.empty()) << Observer.Failures[0].Message;
    EXPECT_EQ(Observer.TreeQuestions, (std::vector<std::string>{"/tree 2 0"}));
    EXPECT_EQ(Names(Server.Root()), std::vector<std::string>{"kept"});
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/kept/precious.txt"), "keep");
}

TEST_F(DeletesAgainstServer, ASingleRefusedFileRaisesLikeAnyCommand)
{
    EXPECT_THROW(Deletes.DeleteRemote("/", {"missing.txt"}), EIdProtocolReplyError);
    EXPECT_TRUE(Observer.Failures.empty());
}

TEST(DeletesLocal, DeletesATreeWithoutFollowingItsLinks)
{
    TempDir local, outside;
    MakeTree(local.File("tree"));
    WriteFileBytes(outside.File("precious.txt"), "keep");
    ASSERT_EQ(::symlink(outside.Path().c_str(), local.File("tree/sub dir/link").c_str()), 0);
    WriteFileBytes(local.File("single.txt"), "s");
    TRemoteKinds kinds;
    Recorder observer;
    TTreeDeletes deletes(nullptr, &kinds, &observer);
    deletes.DeleteLocal(local.Path(), {{"tree", true}, {"single.txt", false}});
    EXPECT_EQ(observer.TreeQuestions, (std::vector<std::string>{local.File("tree") + " 5 3"}));
    EXPECT_TRUE(observer.Failures.empty()) << observer.Failures[0].Message;
    EXPECT_FALSE(DirectoryExists(local.File("tree")));
    EXPECT_FALSE(FileExists(local.File("single.txt")));
    EXPECT_EQ(ReadFileBytes(outside.File("precious.txt")), "keep");
}

// ---- The commands, against a scripted server ----

namespace {

// A server whose replies are given per command line. A CWD that it accepts moves it;
// NLST sends the listing given for the directory it is in.
struct ScriptedTree {
    std::map<std::string, std::string> Replies;
    std::map<std::string, std::string> Data;
    std::string Directory = "/";
    TransferPeer Transfer;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;

    ScriptedTree(std::map<std::string, std::string> AReplies, std::map<std::string, std::string> AData)
        : Replies(std::move(AReplies)), Data(std::move(AData)),
          Peer([this](PeerSocket& APeer, const std::string& ALine) {
              // A listing's commands may be answered per directory ("PASV /d").
              auto reply = Replies.find(ALine == "NLST" || ALine == "PASV" ? ALine + " " + Directory : ALine);
              if (reply == Replies.end())
                  reply = Replies.find(ALine);
              if (reply != Replies.end()) {
                  if (CommandWord(ALine) == "CWD" && reply->second[0] == '2')
                      Directory = ALine.substr(4);
                  APeer.SendLine(reply->second);
                  return true;
              }
              auto data = Data.find(ALine == "NLST" ? "NLST " + Directory : ALine);
              if (data != Data.end())
                  Transfer.Content = data->second;
              return Transfer.AsResponder()(APeer, ALine);
          }),
          Ftp(NewClient(Peer.Port()))
    {
        Ftp->SetPassive(true);
        Ftp->ConnectAndLogin(true, -1);
    }
    // Deletes the tree "/d" (known as a directory) through the connection's file server.
    Recorder DeleteTree()
    {
        TRemoteKinds kinds;
        kinds.Learn("/d", ekDirectory);
        Recorder observer;
        TFtpFileServer server(Ftp.get());
        TTreeDeletes deletes(&server, &kinds, &observer);
        deletes.DeleteRemote("/", {"d"});
        return observer;
    }
    std::vector<std::string> Sent()
    {
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }
};

} // namespace

TEST(DeleteCommands, NamesThatLeaveTheTreeAreRefusedAndNeverSent)
{
    ScriptedTree s({{"PWD", "257 \"/\""}, {"CWD /d", "250 OK"}, {"CWD ok", "550 Not a directory"},
                    {"CWD /", "250 OK"}, {"DELE /d/ok", "250 Deleted"}, {"RMD /d", "550 Not empty"}},
                   {{"NLST /d", "../evil\r\nok\r\nsub/x\r\n"}});
    const Recorder observer = s.DeleteTree();
    // Nothing outside the tree is touched: the refused names, then the directory that
    // still holds them.
    ASSERT_EQ(observer.FailedEntries(), (std::vector<std::string>{"/d/../evil", "/d/sub/x", "/d"}));
    EXPECT_EQ(observer.Failures[0].Message, "Nazwa z serwera nie jest zwykłą nazwą pliku: \"../evil\"");
    std::vector<std::string> sent = s.Sent();
    for (const auto& line : sent) {
        EXPECT_EQ(line.find("evil"), std::string::npos) << line;
        EXPECT_EQ(line.find("sub/x"), std::string::npos) << line;
    }
    EXPECT_NE(std::find(sent.begin(), sent.end(), "DELE /d/ok"), sent.end());
}

// A listing refused half-way once left the browsing connection inside the tree, and
// the pane then showed that directory.
TEST(DeleteCommands, AListingRefusedInTheTreeIsReportedAndTheConnectionGoesBack)
{
    ScriptedTree s({{"PWD", "257 \"/\""}, {"CWD /d", "250 OK"}, {"CWD sub", "250 OK"}, {"CWD /d/sub", "250 OK"},
                    {"CWD /", "250 OK"}, {"PASV /d/sub", "501 Not now"}, {"RMD /d", "550 Not empty"}},
                   {{"NLST /d", "sub\r\n"}});
    const Recorder observer = s.DeleteTree();
    ASSERT_EQ(observer.FailedEntries(), (std::vector<std::string>{"/d/sub", "/d"}));
    EXPECT_EQ(observer.Failures[0].Message, "Not now");
    EXPECT_EQ(s.Directory, "/");
    const std::vector<std::string> sent = s.Sent();
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "RMD /d/sub"), sent.end());
}

TEST(DeleteCommands, ATreeThatNeverEndsStopsAtTheDepthLimit)
{
    // Every directory holds a directory "again" that the server enters.
    TransferPeer transfer;
    int cwds = 0;
    ScriptedFtpServer peer([&](PeerSocket& APeer, const std::string& ALine) {
        const std::string word = CommandWord(ALine);
        if (word == "CWD") {
            ++cwds;
            APeer.SendLine("250 OK");
            return true;
        }
        if (word == "PWD") {
            APeer.SendLine("257 \"/\"");
            return true;
        }
        if (word == "RMD") {
            APeer.SendLine("550 Not empty");
            return true;
        }
        transfer.Content = "again\r\n";
        return transfer.AsResponder()(APeer, ALine);
    });
    auto ftp = NewClient(peer.Port());
    ftp->SetPassive(true);
    ftp->ConnectAndLogin(true, -1);
    TRemoteKinds kinds;
    kinds.Learn("/t", ekDirectory);
    Recorder observer;
    observer.GoOn = false;
    TFtpFileServer server(ftp.get());
    TTreeDeletes deletes(&server, &kinds, &observer);
    deletes.DeleteRemote("/", {"t"});
    // The deepest level is refused, and the user stops there: nothing was removed.
    ASSERT_EQ(observer.Failures.size(), 1u);
    EXPECT_NE(observer.Failures[0].Message.find("głębiej niż 64 poziomy"), std::string::npos)
        << observer.Failures[0].Message;
    // Each level is entered, listed, its name probed, and left: a bounded walk.
    EXPECT_LE(cwds, 4 * (MaxTreeDepth + 2));
}
