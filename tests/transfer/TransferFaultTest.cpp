// The engine through a relay that breaks connections: chosen files cut at chosen points,
// and a few hundred transfers broken at random. Every file ends byte-exact, or failed
// with a reason and not under its name; never done and wrong.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/FaultRelay.h"
#include "tests/transfer/TransferSupport.h"
#include "transfer/PathRules.h"

namespace plovik::test {
namespace {

namespace fs = std::filesystem;

// Runs the transfer engine against a real FTP server with a fault relay in between. The first test
// turns one table of faults into relay points, for RETR and then for STOR, and uploads the very
// tree it has just downloaded, so the second half builds on the first. The second test sends many
// files both ways through one randomly breaking relay, then judges each item by its final state
// against the bytes kept in memory.
struct Fault {
    const char* File;
    FaultPoint::TWhat What;
    int64_t After;
    int Times;
};

// Each file of the tree breaks its own way, on the way down and on the way up.
const Fault Faults[] = {
    {"data-cut-early", FaultPoint::cutData, 1000, 1},
    {"data-cut-late", FaultPoint::cutData, 190000, 1},
    {"data-reset", FaultPoint::resetData, 50000, 1},
    {"control-cut", FaultPoint::cutControl, 20000, 1},
    {"control-cut-at-once", FaultPoint::cutControl, 0, 1},
    {"broken-twice", FaultPoint::resetData, 70000, 2},
    {"sub/deep", FaultPoint::cutData, 100000, 1},
};

// The path is "/" plus the table's name, without "/tree" or "/up", so the same table serves both
// directions.
std::vector<FaultPoint> PointsFor(const char* ACommand)
{
    std::vector<FaultPoint> points;
    for (const Fault& f : Faults)
        points.push_back({ACommand, std::string("/") + f.File, f.What, f.After, f.Times});
    return points;
}

// Sums the repeats, not the rows: six faults once and "broken-twice" twice give 8.
int ExpectedCuts()
{
    int cuts = 0;
    for (const Fault& f : Faults)
        cuts += f.Times;
    return cuts;
}

TreeContents FaultTree(const std::string& ARoot)
{
    fs::create_directories(ARoot + "/sub");
    unsigned seed = 20;
    // 200000 bytes is more than the largest After (190000), so each cut point lies inside its
    // file. A seed per file makes the contents differ, so mixed-up files would show.
    for (const Fault& f : Faults)
        WriteFileBytes(ARoot + "/" + f.File, RandomBytes(200000, seed++));
    // No fault names this file; the check on Tries leaves it out.
    WriteFileBytes(ARoot + "/untouched", RandomBytes(5000, 99));
    return ReadTree(ARoot);
}

TEST(TransferFaults, EachCutFileIsResumedToTheExactBytes)
{
    FtpServer server;
    TempDir local;
    const TreeContents tree = FaultTree(server.Root() + "/tree");
    {
        // A fresh relay per direction starts its count of cuts anew. The engine, declared after
        // it, is destroyed first.
        FaultRelay relay(server.Port(), PointsFor("RETR"));
        auto engine = NewEngine(SettingsFor(relay.Port()), 3);
        engine->AddDownload("/tree", local.File("down"), true);
        RunToEnd(*engine);
        EXPECT_EQ(Failures(*engine), "");
        EXPECT_TRUE(SameTree(ReadTree(local.File("down")), tree));
        EXPECT_EQ(relay.Cuts(), ExpectedCuts());
        for (const TTransferItem& item : engine->Items())
            if (!item.Directory && item.RemotePath.find("untouched") == std::string::npos) {
                // More than one try proves the fault hit this file, which matching bytes alone
                // would not.
                EXPECT_GT(item.Tries, 1) << item.RemotePath;
            }
    }
    {
        FaultRelay relay(server.Port(), PointsFor("STOR"));
        auto engine = NewEngine(SettingsFor(relay.Port()), 3);
        engine->AddUpload(local.File("down"), "/up", true);
        RunToEnd(*engine);
        EXPECT_EQ(Failures(*engine), "");
        EXPECT_TRUE(SameTree(ReadTree(server.Root() + "/up"), tree));
        EXPECT_EQ(relay.Cuts(), ExpectedCuts());
    }
}

TEST(TransferFaults, RandomResetsNeverLeaveAWrongFileDone)
{
    FtpServer server;
    TempDir local;
    fs::create_directories(server.Root() + "/many");
    fs::create_directories(local.File("src"));
    TreeContents files;
    for (int i = 0; i < 150; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Sizes run from 1 byte (i = 0) to 59601 (i = 149), so no file is empty.
        files[name] = RandomBytes(1 + static_cast<size_t>(i) * 400, static_cast<unsigned>(i + 100));
        WriteFileBytes(server.Root() + "/many/" + name, files[name]);
        WriteFileBytes(local.File("src/" + name), files[name]);
    }
    FaultRelay relay(server.Port(), 24u, 0.3, 60000);
    // Copies outlive the engines, each of which ends with its pass of the loop.
    std::vector<TTransferItem> items;
    for (bool down : {true, false}) {
        auto engine = NewEngine(SettingsFor(relay.Port()), 4);
        engine->SetMaxTries(4);
        if (down)
            engine->AddDownload("/many", local.File("many"), true);
        else
            engine->AddUpload(local.File("src"), "/back", true);
        RunToEnd(*engine, 300000);
        for (const TTransferItem& item : engine->Items())
            items.push_back(item);
    }
    // With hardly any cuts the checks below would prove little.
    EXPECT_GT(relay.Cuts(), 20);
    int done = 0;
    for (const TTransferItem& item : items) {
        if (item.Directory)
            continue;
        const std::string name = BaseName(item.RemotePath);
        if (item.State == tsDone) {
            ++done;
            // An upload is read from the server's own directory, not back through the relay.
            const std::string copy =
                item.Direction == tdDownload ? item.LocalPath : server.Root() + "/back/" + name;
            EXPECT_EQ(ReadFileBytes(copy), files[name]) << item.Source() << " done but wrong";
        } else {
            // An item still waiting or running after the run fails here too.
            EXPECT_EQ(item.State, tsFailed) << item.Source();
            EXPECT_FALSE(item.Reason.empty()) << item.Source();
            if (item.Direction == tdDownload) {
                EXPECT_FALSE(fs::exists(item.LocalPath)) << item.LocalPath;
            }
        }
    }
    // If everything had failed, no bytes would have been compared.
    EXPECT_GT(done, 0);
}

} // namespace
} // namespace plovik::test
