// Names and links that would take a transfer out of its tree: names from a server that
// are not plain names, links planted in a download's target, links back up the tree on
// either side.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/ScriptedFtpServer.h"
#include "tests/transfer/TransferSupport.h"

namespace plovik::test {
namespace {

namespace fs = std::filesystem;

TEST(TransferSafety, NamesThatAreNotPlainNamesAreRefused)
{
    TransferPeer peer;
    peer.FeatReply = "211-Features:\r\n MLST type*;size*;unique*;\r\n211 End\r\n";
    // Each bad name in one MLSD listing; the walk makes nothing of them.
    peer.Content = std::string("type=file;size=3; ..\r\n"
                               "type=file;size=3; a/b\r\n"
                               "type=dir;unique=9; ../../escape\r\n"
                               "type=file;size=3; x") +
                   std::string(1, '\0') + "y\r\n";
    ScriptedFtpServer server(peer.AsResponder(), "220 Scripted FTP ready", 3);
    TempDir local;
    fs::create_directories(local.File("target"));
    auto engine = NewEngine(SettingsFor(server.Port(), "user", "pass"), 1);
    engine->AddDownload("/remote", local.File("target/remote"), true);
    RunToEnd(*engine, 60000);
    int refused = 0;
    for (const TTransferItem& item : engine->Items()) {
        if (item.Parent == 0)
            continue;
        EXPECT_EQ(item.State, tsFailed) << item.RemotePath;
        EXPECT_NE(item.Reason.find("not a plain file name"), std::string::npos) << item.Reason;
        ++refused;
    }
    // ".." is the listing's parent entry, left out like ".".
    EXPECT_EQ(refused, 3);
    // Nothing but the tree's own (empty) directory was made anywhere.
    EXPECT_EQ(ReadTree(local.Path()), (TreeContents{{"target", "<dir>"}, {"target/remote", "<dir>"}}));
}

TEST(TransferSafety, LinksPlantedInTheTargetAreNeverWrittenThrough)
{
    FtpServer server;
    fs::create_directories(server.Root() + "/t/sub");
    WriteFileBytes(server.Root() + "/t/a.txt", "remote a");
    WriteFileBytes(server.Root() + "/t/b.txt", "remote b");
    WriteFileBytes(server.Root() + "/t/sub/c.txt", "remote c");
    TempDir local;
    fs::create_directories(local.File("target"));
    fs::create_directories(local.File("elsewhere"));
    WriteFileBytes(local.File("victim-a"), "precious a");
    WriteFileBytes(local.File("victim-b"), "precious b");
    // The destination, a part file and a directory of the tree, each a link out of it.
    fs::create_symlink(local.File("victim-a"), local.File("target/a.txt"));
    fs::create_symlink(local.File("victim-b"), local.File("target/b.txt.part"));
    fs::create_directory_symlink(local.File("elsewhere"), local.File("target/sub"));

    auto engine = NewEngine(SettingsFor(server.Port()), 2);
    // Resume, the choice that would append through a link if any did.
    engine->AddDownload("/t", local.File("target"), true, -1, -1, eaResume);
    RunToEnd(*engine);
    EXPECT_EQ(ReadFileBytes(local.File("victim-a")), "precious a");
    EXPECT_EQ(ReadFileBytes(local.File("victim-b")), "precious b");
    EXPECT_TRUE(fs::is_empty(local.File("elsewhere")));
    EXPECT_FALSE(fs::is_symlink(local.File("target/a.txt")));
    EXPECT_EQ(ReadFileBytes(local.File("target/a.txt")), "remote a");
    EXPECT_EQ(ReadFileBytes(local.File("target/b.txt")), "remote b");
    EXPECT_FALSE(fs::exists(local.File("target/b.txt.part")));
    bool subRefused = false;
    for (const TTransferItem& item : engine->Items())
        if (item.RemotePath == "/t/sub") {
            subRefused = item.State == tsFailed && item.Reason.find("symbolic link") != std::string::npos;
        }
    EXPECT_TRUE(subRefused) << Failures(*engine);
}

struct LoopCase {
    const char* Name;
    TTransferDirection Direction;
};

class LinkBackUp : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LinkBackUp, IsSkippedAndTheRestIsCopied)
{
    FtpServer server;
    TempDir local;
    const bool down = GetParam().Direction == tdDownload;
    const std::string source = down ? server.Root() + "/t" : local.File("t");
    fs::create_directories(source + "/d");
    WriteFileBytes(source + "/x.txt", "x");
    WriteFileBytes(source + "/d/y.txt", "y");
    fs::create_directory_symlink("..", source + "/d/up");
    auto engine = NewEngine(SettingsFor(server.Port()), 2);
    if (down)
        engine->AddDownload("/t", local.File("copy"), true);
    else
        engine->AddUpload(local.File("t"), "/copy", true);
    RunToEnd(*engine);
    const std::string copy = down ? local.File("copy") : server.Root() + "/copy";
    EXPECT_EQ(ReadTree(copy), (TreeContents{{"x.txt", "x"}, {"d", "<dir>"}, {"d/y.txt", "y"}}));
    EXPECT_EQ(Failures(*engine), "");
    int loops = 0;
    for (const TTransferItem& item : engine->Items())
        if (item.State == tsSkipped) {
            EXPECT_EQ(item.Problem, tpLoop);
            EXPECT_NE(item.Reason.find("leads back into its own tree"), std::string::npos) << item.Reason;
            ++loops;
        }
    EXPECT_EQ(loops, 1);
}

INSTANTIATE_TEST_SUITE_P(Sides, LinkBackUp,
                         ::testing::Values(LoopCase{"Remote", tdDownload}, LoopCase{"Local", tdUpload}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
} // namespace plovik::test
