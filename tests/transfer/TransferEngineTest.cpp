// The engine against a real server (pyftpdlib): trees both ways over one and several
// connections, a server that takes only two, a server without MLSD, kept times, hashes,
// and the queue file.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/TestCertificates.h"
#include "tests/transfer/TransferSupport.h"
#include "transfer/HashStream.h"

namespace plovik::test {
namespace {

namespace fs = std::filesystem;

int64_t MTime(const std::string& APath)
{
    // lstat gives a link's own time, not its target's. A missing file gives -1, which no expected
    // time in these tests equals.
    struct stat st {};
    return ::lstat(APath.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

void SetMTime(const std::string& APath, int64_t ATime)
{
    // The file clock may count from another epoch than the system clock, so the Unix time is
    // converted and not used as a raw count.
    const fs::file_time_type when = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(ATime)));
    fs::last_write_time(APath, when);
}

struct TreeCase {
    const char* Name;
    int Connections;
    // False makes the server run without MLSD, so the engine has to read the tree from another
    // kind of listing.
    bool MachineListing;
};

class TreeBothWays : public ::testing::TestWithParam<TreeCase> {};

// The upload's result on the server is the source of the download, so the tree passes through the
// engine twice and is compared with the original after each way.
TEST_P(TreeBothWays, ArriveByteExactAndVerified)
{
    FtpServerOptions options;
    options.NoMachineListing = !GetParam().MachineListing;
    FtpServer server(options);
    TempDir local;
    const TreeContents tree = MakeTree(local.File("src"));

    auto up = NewEngine(SettingsFor(server.Port()), GetParam().Connections);
    std::atomic<int> mostConnections{0};
    up->SetOnTotals([&](TObject*, const TTransferTotals& ATotals) {
        int seen = mostConnections.load();
        // Keeps the highest count seen without a lock. A failed exchange reloads seen, so the loop
        // ends once the stored value is at least the reported one: if another thread stored 4
        // while this one tries 3, the test 3 > 4 stops it.
        while (ATotals.Connections > seen && !mostConnections.compare_exchange_weak(seen, ATotals.Connections)) {
        }
    });
    up->AddUpload(local.File("src"), "/up", true);
    RunToEnd(*up);
    EXPECT_EQ(Failures(*up), "");
    EXPECT_TRUE(SameTree(ReadTree(server.Root() + "/up"), tree));
    // An upper bound only: how many connections really open depends on how quickly the files go
    // through.
    EXPECT_LE(mostConnections.load(), GetParam().Connections);
    for (const TTransferItem& item : up->Items())
        if (!item.Directory && item.State == tsDone) {
            // This engine was not asked to compare hashes, so equal sizes are the expected kind of
            // check.
            EXPECT_EQ(item.Verified, tvSize) << item.LocalPath;
        }

    auto down = NewEngine(SettingsFor(server.Port()), GetParam().Connections);
    down->AddDownload("/up", local.File("dst"), true);
    RunToEnd(*down);
    EXPECT_EQ(Failures(*down), "");
    EXPECT_TRUE(SameTree(ReadTree(local.File("dst")), tree));
    const TTransferTotals totals = down->Totals();
    // Every file that was counted must also have arrived; a count that ran ahead of the work would
    // show here.
    EXPECT_EQ(totals.FilesDone, totals.FilesTotal);
    EXPECT_TRUE(totals.Finished);
}

INSTANTIATE_TEST_SUITE_P(Connections, TreeBothWays,
                         ::testing::Values(TreeCase{"OneConnection", 1, true}, TreeCase{"FourConnections", 4, true},
                                           TreeCase{"WithoutMachineListing", 3, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(TransferEngine, EveryConnectionSpeaksTLSWhenTheSettingsAskForIt)
{
    FtpServerOptions options;
    options.TLS = FtpServerOptions::tlsExplicit;
    options.CertFile = Certificates().Good.File;
    // With both flags the server insists on TLS for commands and for data, so a connection that
    // fell back to plain FTP could not move the trees.
    options.ControlTLSRequired = true;
    options.DataTLSRequired = true;
    FtpServer server(options);
    TempDir local;
    const TreeContents tree = MakeTree(local.File("src"));
    TFtpServerSettings settings = SettingsFor(server.Port());
    settings.UseTLS = utExplicitRequired;
    settings.TLSCAFile = Certificates().CAFile;
    std::atomic<int> encrypted{0};
    // The same settings serve both engines, so the hook goes onto the clients of the upload and of
    // the download. The counter is atomic because logins can happen on several worker threads at
    // once.
    settings.OnPrepare = [&](TIdFTP& AFTP) {
        AFTP.SetOnAfterClientLogin([&](TObject* ASender) {
            if (static_cast<TIdFTP*>(ASender)->ControlEncrypted())
                ++encrypted;
        });
    };
    auto up = NewEngine(settings, 3);
    up->AddUpload(local.File("src"), "/up", true);
    RunToEnd(*up);
    EXPECT_EQ(Failures(*up), "");
    auto down = NewEngine(settings, 3);
    down->AddDownload("/up", local.File("dst"), true);
    RunToEnd(*down);
    EXPECT_EQ(Failures(*down), "");
    EXPECT_TRUE(SameTree(ReadTree(local.File("dst")), tree));
    // Two is the least that both runs can give together, one login each. The exact number depends
    // on how many connections found work.
    EXPECT_GE(encrypted.load(), 2);
}

// A pause breaks off the running transfer; going on resumes it where it stopped. A
// cancel of a running item ends it without its file. Both come from the progress
// handler, on the worker's thread in the middle of the transfer.
TEST(TransferEngine, PauseResumesWhereItStoppedAndCancelEndsARunningItem)
{
    FtpServer server;
    TempDir local;
    // Large enough that progress is reported while most of the file is still to come, so the pause
    // and the cancel land inside a transfer.
    const std::string bytes = RandomBytes(8 * 1024 * 1024, 5);
    WriteFileBytes(server.Root() + "/big.bin", bytes);
    WriteFileBytes(server.Root() + "/other.bin", bytes);
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TTransferState> bigStates;
    int64_t big = 0, other = 0;
    std::atomic<bool> paused{false}, cancelled{false};
    engine->SetOnItemProgress([&](TObject*, int64_t AId, int64_t ADone, int64_t) {
        // The exchange lets only the first report through. Without it the resumed transfer would
        // pause itself again at its next report and never finish.
        if (AId == big && ADone > 0 && !paused.exchange(true))
            engine->Pause();
        if (AId == other && ADone > 0 && !cancelled.exchange(true))
            engine->Cancel(other);
    });
    // The order of the states matters below, so each change of the big file is appended under the
    // lock and not just the latest kept.
    engine->SetOnItemChanged([&](TObject*, const TTransferItem& AItem) {
        std::lock_guard<std::mutex> guard(lock);
        if (AItem.Id == big)
            bigStates.push_back(AItem.State);
        changed.notify_all();
    });
    // The id is stored before Start, so the progress handler can already compare against it when
    // the worker makes its first report.
    big = engine->AddDownload("/big.bin", local.File("big.bin"), false, static_cast<int64_t>(bytes.size()));
    engine->Start();
    {
        // Running, then waiting again (not failed).
        std::unique_lock<std::mutex> guard(lock);
        // Waiting as the second state is the expected end of the wait. Three states of any order
        // end it as well, so a wrong sequence fails at the checks below and not after a minute.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] {
            return bigStates.size() >= 3 || (bigStates.size() >= 2 && bigStates[1] == tsWaiting);
        }));
        EXPECT_EQ(bigStates[0], tsRunning);
        EXPECT_EQ(bigStates[1], tsWaiting);
    }
    EXPECT_TRUE(paused.load());
    // The bytes so far are kept under the .part name; the real name appears only with the complete
    // file.
    EXPECT_FALSE(fs::exists(local.File("big.bin")));
    EXPECT_TRUE(fs::exists(local.File("big.bin.part")));
    engine->Resume();
    // The wait covers the rest of the 8 MiB. The byte comparison below would show a gap or an
    // overlap at the place where the transfer was taken up again.
    ASSERT_TRUE(engine->WaitFinished(120000));
    const TTransferItem item = engine->Item(big);
    EXPECT_EQ(item.State, tsDone) << item.Reason;
    // The pause did not count as a try.
    EXPECT_EQ(item.Tries, 1);
    EXPECT_TRUE(ReadFileBytes(local.File("big.bin")) == bytes);

    // Its id is known before a worker can take it.
    engine->Pause();
    other = engine->AddDownload("/other.bin", local.File("other.bin"), false);
    engine->Resume();
    ASSERT_TRUE(engine->WaitFinished(60000));
    EXPECT_TRUE(cancelled.load());
    // Cancelling has no state of its own: the item counts as failed, and the reason tells it from
    // a real failure.
    EXPECT_EQ(engine->Item(other).State, tsFailed);
    EXPECT_EQ(engine->Item(other).Reason, "Cancelled.");
    EXPECT_FALSE(fs::exists(local.File("other.bin")));
    // The engine is declared before the lock and the variables its handlers use, so it would be
    // destroyed after them. It is stopped while they still exist.
    engine->Stop();
}

TEST(TransferEngine, AServerThatTakesTwoConnectionsGetsTwo)
{
    FtpServerOptions options;
    // The engine is allowed six connections below, so the server has to turn some away. The
    // refused ones must not fail any item.
    options.MaxConnectionsPerIP = 2;
    FtpServer server(options);
    TempDir local;
    fs::create_directories(server.Root() + "/many");
    TreeContents files;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Size and content both depend on i, so a file stored under another's name would not
        // match.
        files[name] = RandomBytes(3000 + static_cast<size_t>(i), static_cast<unsigned>(i));
        WriteFileBytes(server.Root() + "/many/" + name, files[name]);
    }
    auto engine = NewEngine(SettingsFor(server.Port()), 6);
    std::atomic<int> mostConnections{0};
    engine->SetOnTotals([&](TObject*, const TTransferTotals& ATotals) {
        int seen = mostConnections.load();
        while (ATotals.Connections > seen && !mostConnections.compare_exchange_weak(seen, ATotals.Connections)) {
        }
    });
    // Done items are not kept: the queue of a tree holds only what waits or runs.
    engine->SetKeepDone(false);
    engine->AddDownload("/many", local.File("many"), true);
    RunToEnd(*engine);
    EXPECT_EQ(Failures(*engine), "");
    EXPECT_TRUE(SameTree(ReadTree(local.File("many")), files));
    // Counts connections as the engine reports them: one that the server refused must not show up
    // in the totals.
    EXPECT_LE(mostConnections.load(), 2);
    EXPECT_TRUE(engine->Items().empty());
    // Finished items have left the list, but the totals still count them: no items, 30 files done.
    EXPECT_EQ(engine->Totals().FilesDone, 30);
}

TEST(TransferEngine, TimesAreKeptBothWays)
{
    FtpServer server;
    TempDir local;
    const int64_t past = 1000000000; // 2001-09-09
    WriteFileBytes(server.Root() + "/old.txt", "from the server");
    SetMTime(server.Root() + "/old.txt", past);
    fs::create_directories(local.File("tree"));
    WriteFileBytes(local.File("tree/older.txt"), "from here");
    SetMTime(local.File("tree/older.txt"), past + 3600);

    auto engine = NewEngine(SettingsFor(server.Port()), 2);
    engine->AddDownload("/old.txt", local.File("old.txt"), false);
    // The upload goes through a directory walk, so the time must also survive for a file that was
    // found and not named.
    engine->AddUpload(local.File("tree"), "/tree", true);
    RunToEnd(*engine);
    EXPECT_EQ(Failures(*engine), "");
    EXPECT_EQ(MTime(local.File("old.txt")), past);
    EXPECT_EQ(MTime(server.Root() + "/tree/older.txt"), past + 3600);

    // Off: the copy is as new as its writing.
    auto plain = NewEngine(SettingsFor(server.Port()), 1);
    plain->SetKeepTimes(false);
    plain->AddDownload("/old.txt", local.File("new.txt"), false);
    RunToEnd(*plain);
    // The source is from 2001, so a margin of one day is enough to show that its time was not
    // copied, without relying on the exact clock.
    EXPECT_GT(MTime(local.File("new.txt")), past + 86400);
}

struct HashCase {
    const char* Name;
    FtpServerOptions::THash Hash;
    // The server answers with a wrong hash although the bytes are right, so the comparison itself
    // must fail the item.
    bool Lies;
};

class HashVerification : public ::testing::TestWithParam<HashCase> {};

TEST_P(HashVerification, ComparesTheServersHashBothWays)
{
    FtpServerOptions options;
    options.Hash = GetParam().Hash;
    FtpServer server(options);
    TempDir local;
    const std::string bytes = RandomBytes(150000, 3);
    WriteFileBytes(server.Root() + "/down.bin", bytes);
    WriteFileBytes(local.File("up.bin"), bytes);
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    // Both directions run with the check on, and in each the server's hash is compared after the
    // data has gone over.
    engine->SetVerifyHash(true);
    const int64_t down = engine->AddDownload("/down.bin", local.File("down.bin"), false);
    const int64_t up = engine->AddUpload(local.File("up.bin"), "/up.bin", false);
    RunToEnd(*engine);
    // The expected digest is computed here from the source bytes, so a hash that the engine and
    // the server merely agreed on would not pass.
    THasher sha(hkSHA256);
    sha.Update(bytes.data(), bytes.size());
    const std::string digest = sha.HexDigest();
    for (int64_t id : {down, up}) {
        const TTransferItem item = engine->Item(id);
        if (GetParam().Lies) {
            EXPECT_EQ(item.State, tsFailed) << item.Source();
            // The reason has to name the algorithm, so that the user can tell a failed check from
            // a failed transfer.
            EXPECT_NE(item.Reason.find("SHA-256"), std::string::npos) << item.Reason;
        } else {
            EXPECT_EQ(item.State, tsDone) << item.Source() << ": " << item.Reason;
            EXPECT_EQ(item.Verified, tvHash);
            EXPECT_EQ(item.Hash, digest);
        }
    }
    // A download that does not check out never takes the file's name.
    EXPECT_EQ(fs::exists(local.File("down.bin")), !GetParam().Lies);
    // Holds for both outcomes: a good copy has been renamed, and a bad one is removed, so that a
    // later try cannot resume from it.
    EXPECT_FALSE(fs::exists(local.File("down.bin.part")));
    if (!GetParam().Lies) {
        EXPECT_EQ(ReadFileBytes(local.File("down.bin")), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, HashVerification,
                         ::testing::Values(HashCase{"XSHA256", FtpServerOptions::hashX, false},
                                           HashCase{"HASH", FtpServerOptions::hashHash, false},
                                           HashCase{"Lying", FtpServerOptions::hashLying, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A partial copy chosen for resuming that is not a part of the file: caught by the
// bytes fetched again before the offset, or by the hash where they match.
struct PartialCase {
    const char* Name;
    // Where the partial copy differs from the file.
    size_t Wrong;
    // Also selects whether the server offers a hash at all. Without one, only the bytes fetched
    // again before the offset can expose the wrong copy.
    bool Hash;
};

class ResumedPartial : public ::testing::TestWithParam<PartialCase> {};

TEST_P(ResumedPartial, ThatDoesNotMatchStartsOver)
{
    FtpServerOptions options;
    options.Hash = GetParam().Hash ? FtpServerOptions::hashX : FtpServerOptions::hashNone;
    FtpServer server(options);
    TempDir local;
    const std::string bytes = RandomBytes(400000, 11);
    WriteFileBytes(server.Root() + "/f.bin", bytes);
    std::string partial = bytes.substr(0, 250000);
    // XOR with a value other than zero changes the byte whatever it was, so the copy is sure to
    // differ at exactly this place.
    partial[GetParam().Wrong] ^= 0x5A;
    // The partial copy lies under the file's own name, not under .part, as a user's half-finished
    // file would.
    WriteFileBytes(local.File("f.bin"), partial);
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    engine->SetVerifyHash(GetParam().Hash);
    // The copy holds 250000 of 400000 bytes, so a plain resume would fetch 150000 and produce the
    // right size with one wrong byte. Only a new start from zero gives the content compared below.
    const int64_t id = engine->AddDownload("/f.bin", local.File("f.bin"), false, -1, -1, eaResume);
    RunToEnd(*engine);
    const TTransferItem item = engine->Item(id);
    EXPECT_EQ(item.State, tsDone) << item.Reason;
    EXPECT_EQ(ReadFileBytes(local.File("f.bin")), bytes);
    if (GetParam().Hash) {
        EXPECT_EQ(item.Verified, tvHash);
    }
}

// Offset 249000 lies 1000 bytes before the end of the copy, within the stretch that is fetched
// again. Offset 1000 lies far before it, so the hash has to tell.
INSTANTIATE_TEST_SUITE_P(Partials, ResumedPartial,
                         ::testing::Values(PartialCase{"TailDiffers", 249000, false},
                                           PartialCase{"MiddleDiffersHashTells", 1000, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(TransferEngine, ExistingDestinationsFollowThePolicyAndARefusalFailsOnlyItsItem)
{
    FtpServer server;
    TempDir local;
    WriteFileBytes(server.Root() + "/same", "12345");
    WriteFileBytes(server.Root() + "/other", "123456");
    WriteFileBytes(server.Root() + "/asked", "new bytes");
    // The server's file is newer and its content differs, yet eaDifferentSize must skip it,
    // because 5 bytes meet 5 bytes.
    SetMTime(server.Root() + "/same", 2000000000);
    WriteFileBytes(local.File("same"), "abcde");
    WriteFileBytes(local.File("other"), "abcde");
    WriteFileBytes(local.File("asked"), "old");
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    int asked = 0;
    // Only the item added without a policy may get here. The sizes in AExisting let a handler
    // decide: the local "old" has 3 bytes.
    engine->SetOnAskExisting([&](TObject*, const TTransferItem& AItem, const TExistingFile& AExisting,
                                 TExistingAnswer& VAnswer) {
        ++asked;
        EXPECT_EQ(AItem.RemotePath, "/asked");
        EXPECT_EQ(AExisting.DestinationSize, 3);
        VAnswer.Action = eaOverwrite;
    });
    const int64_t same = engine->AddDownload("/same", local.File("same"), false, 5, -1, eaDifferentSize);
    // Here 6 bytes meet 5, so the same policy that skips the first file copies this one.
    const int64_t other = engine->AddDownload("/other", local.File("other"), false, 6, -1, eaDifferentSize);
    const int64_t questioned = engine->AddDownload("/asked", local.File("asked"), false);
    // A permanent refusal fails its item at once, with the server's reason; the rest go on.
    const int64_t missing = engine->AddDownload("/missing", local.File("missing"), false);
    RunToEnd(*engine);
    EXPECT_EQ(engine->Item(missing).State, tsFailed);
    EXPECT_EQ(engine->Item(missing).Tries, 1);
    EXPECT_EQ(engine->Item(missing).Problem, tpRemote);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // reason begins with the reply code.
    EXPECT_EQ(engine->Item(missing).Reason.rfind("550 ", 0), 0u) << engine->Item(missing).Reason;
    // Neither name may remain: a file opened for writing before the refusal would leave an empty
    // one behind.
    EXPECT_FALSE(fs::exists(local.File("missing")));
    EXPECT_FALSE(fs::exists(local.File("missing.part")));
    EXPECT_EQ(engine->Item(same).State, tsSkipped);
    EXPECT_EQ(ReadFileBytes(local.File("same")), "abcde");
    EXPECT_EQ(engine->Item(other).State, tsDone);
    EXPECT_EQ(ReadFileBytes(local.File("other")), "123456");
    EXPECT_EQ(engine->Item(questioned).State, tsDone);
    EXPECT_EQ(ReadFileBytes(local.File("asked")), "new bytes");
    EXPECT_EQ(asked, 1);
}

// An entry a walk's filter leaves out is neither copied nor counted; a directory left
// out takes all it holds with it.
TEST(TransferEngine, AnEntryTheFilterLeavesOutIsNeitherCopiedNorCounted)
{
    FtpServer server;
    TempDir local;
    MakeTree(server.Root() + "/tree");
    auto engine = NewEngine(SettingsFor(server.Port()), 2);
    // VTake is set on every call, for files and directories alike. The paths compared are those on
    // the server, so the entry's local name plays no part.
    engine->SetOnFilterEntry([](TObject*, const TTransferItem& AEntry, bool& VTake) {
        VTake = AEntry.RemotePath != "/tree/a" && AEntry.RemotePath != "/tree/zero";
    });
    engine->AddDownload("/tree", local.File("dst"), true);
    RunToEnd(*engine);
    EXPECT_EQ(Failures(*engine), "");
    EXPECT_FALSE(fs::exists(local.File("dst/a")));
    EXPECT_FALSE(fs::exists(local.File("dst/zero")));
    EXPECT_EQ(ReadFileBytes(local.File("dst/top.bin")), ReadFileBytes(server.Root() + "/tree/top.bin"));
    EXPECT_EQ(ReadFileBytes(local.File("dst/with blank/x y.txt")), ReadFileBytes(server.Root() + "/tree/with blank/x y.txt"));
    EXPECT_TRUE(fs::is_directory(local.File("dst/empty")));
    const TTransferTotals totals = engine->Totals();
    // Two files remain, top.bin and "x y.txt". The directories that are created, such as "empty",
    // do not count as files.
    EXPECT_EQ(totals.FilesTotal, 2);
    EXPECT_EQ(totals.FilesDone, 2);
}

TEST(TransferEngine, RemoteTreeIsDeletedWithoutFollowingLinks)
{
    FtpServer server;
    fs::create_directories(server.Root() + "/gone/sub/deeper");
    fs::create_directories(server.Root() + "/kept");
    WriteFileBytes(server.Root() + "/gone/a", "a");
    WriteFileBytes(server.Root() + "/gone/sub/b", "b");
    WriteFileBytes(server.Root() + "/gone/sub/deeper/c", "c");
    WriteFileBytes(server.Root() + "/kept/precious", "p");
    // The target is relative to the link's own directory, gone/sub, so it leads two levels up and
    // into kept. A delete that walked through the link would remove the file there.
    fs::create_directory_symlink("../../kept", server.Root() + "/gone/sub/link");
    auto engine = NewEngine(SettingsFor(server.Port()), 3);
    // The id belongs to the top directory, whose state is checked below: it may be done only after
    // all beneath it has gone.
    const int64_t id = engine->AddRemoteDelete("/gone", true);
    RunToEnd(*engine);
    EXPECT_EQ(Failures(*engine), "");
    EXPECT_EQ(engine->Item(id).State, tsDone);
    EXPECT_FALSE(fs::exists(server.Root() + "/gone"));
    // The link had to go for its directory to be removable, but what it pointed to stays.
    EXPECT_EQ(ReadFileBytes(server.Root() + "/kept/precious"), "p");
}

TEST(TransferEngine, TheQueueFileKeepsTheQueueAcrossRuns)
{
    FtpServer server;
    TempDir local;
    WriteFileBytes(server.Root() + "/one", "first");
    WriteFileBytes(server.Root() + "/two", "second");
    const std::string queue = local.File("queue.json");
    {
        auto engine = NewEngine(SettingsFor(server.Port()), 1);
        engine->SetQueueFile(queue);
        engine->AddDownload("/one", local.File("one"), false, 5);
        // The byte 0xFF never occurs in UTF-8, while file names on disk may contain it. The queue
        // file must give back the same bytes, or the download would go to another name.
        engine->AddDownload("/two", local.File("tw\xff" "o"), false, 6);
        // Never started: the items wait in the file.
        engine->Stop();
    }
    ASSERT_TRUE(fs::exists(queue));
    // No temporary file is left beside the queue once it has been saved.
    EXPECT_FALSE(fs::exists(queue + ".tmp"));
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    // Loading restores the items in the order they were added, with their sizes, and as waiting,
    // so they can run as if just added.
    engine->LoadQueue(queue);
    const std::vector<TTransferItem> items = engine->Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].LocalPath, local.File("tw\xff" "o"));
    EXPECT_EQ(items[1].Size, 6);
    EXPECT_EQ(items[0].State, tsWaiting);
    // The queue is kept in the same file from here on, so the results of this run are what is read
    // back below.
    engine->SetQueueFile(queue);
    RunToEnd(*engine);
    EXPECT_EQ(ReadFileBytes(local.File("tw\xff" "o")), "second");
    // Written as the queue ended: both done.
    const std::vector<TTransferItem> saved = LoadTransferQueue(queue);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].State, tsDone);
    EXPECT_EQ(saved[1].State, tsDone);
    EXPECT_EQ(saved[1].Verified, tvSize);

    // A file of another kind or version is refused with its name.
    WriteFileBytes(local.File("bad.json"), "{\"format\":\"plovik-transfer-queue\",\"version\":99,\"items\":[]}");
    EXPECT_THROW(engine->LoadQueue(local.File("bad.json")), ETransferQueueFileError);
    // This text does not parse at all, whereas the one before is well-formed and fails on its
    // version. Both must end in the same exception type, so a caller needs only one handler.
    WriteFileBytes(local.File("bad.json"), "not json");
    EXPECT_THROW(engine->LoadQueue(local.File("bad.json")), ETransferQueueFileError);
    // A number that is no integer (its conversion was undefined, found by fuzzing).
    EXPECT_THROW(ParseTransferQueue("{\"format\":\"plovik-transfer-queue\",\"version\":1,\"items\":[{\"id\":1,"
                                    "\"direction\":\"download\",\"directory\":false,\"local\":\"a\",\"remote\":\"b\","
                                    "\"size\":1e122,\"state\":\"waiting\"}]}"),
                 ETransferQueueFileError);
}

TEST(TransferEngine, CancelPauseAndResume)
{
    FtpServer server;
    TempDir local;
    for (int i = 0; i < 6; ++i)
        WriteFileBytes(server.Root() + "/f" + std::to_string(i), RandomBytes(2000, static_cast<unsigned>(i)));
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    // Pausing before Start means that the workers find nothing to take, so the cancel below is
    // sure to hit an item that still waits.
    engine->Pause();
    std::vector<int64_t> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(engine->AddDownload("/f" + std::to_string(i), local.File("f" + std::to_string(i)), false));
    engine->Start();
    // Paused: nothing is taken.
    EXPECT_FALSE(engine->WaitFinished(300));
    engine->Cancel(ids[2]);
    // An item that waits is cancelled at once on this thread; there is no worker to wait for.
    EXPECT_EQ(engine->Item(ids[2]).State, tsFailed);
    engine->Resume();
    ASSERT_TRUE(engine->WaitFinished(60000));
    // Resuming does not bring the cancelled item back: five are done, and the one at index 2 stays
    // failed.
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(engine->Item(ids[i]).State, i == 2 ? tsFailed : tsDone) << i;
    EXPECT_FALSE(fs::exists(local.File("f2")));
    // The workers are still there after the queue has run empty, so a retry needs no new Start.
    engine->Retry(ids[2]);
    ASSERT_TRUE(engine->WaitFinished(60000));
    EXPECT_EQ(engine->Item(ids[2]).State, tsDone);
    // Cancel all: everything that waits fails as cancelled, and the queue is at its end.
    engine->Pause();
    const int64_t late = engine->AddDownload("/f0", local.File("late"), false);
    // A directory that still waits has not been walked yet. Cancelling it must keep its content
    // from being queued at all.
    const int64_t tree = engine->AddDownload("/", local.File("tree"), true);
    EXPECT_FALSE(engine->WaitFinished(100));
    engine->CancelAll();
    // The engine is still paused here. The wait succeeds because nothing is left to do, not
    // because work was taken up again.
    EXPECT_TRUE(engine->WaitFinished(1000));
    for (int64_t id : {late, tree})
        EXPECT_EQ(engine->Item(id).Reason, "Cancelled.");
    engine->Stop();
}

TEST(TransferEngine, AReportThatArrivesLateIsToldApartByItsRevision)
{
    // A retry reports its "waiting" on the caller's thread after the item is queued, so
    // the worker's "done" can arrive first; the revisions still order them.
    FtpServer server;
    TempDir local;
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    // The file does not exist yet, so the first run fails for certain. It is written afterwards,
    // so that the retry can succeed.
    const int64_t id = engine->AddDownload("/late.txt", local.File("late.txt"), false);
    engine->Start();
    ASSERT_TRUE(engine->WaitFinished(60000));
    ASSERT_EQ(engine->Item(id).State, tsFailed);
    WriteFileBytes(server.Root() + "/late.txt", "here now");

    std::mutex lock;
    std::condition_variable doneSeen;
    std::vector<TTransferItem> reports;
    const std::thread::id caller = std::this_thread::get_id();
    // Set only after the first run has ended, so the list holds nothing but the reports of the
    // retry.
    engine->SetOnItemChanged([&](TObject*, const TTransferItem& AItem) {
        std::unique_lock<std::mutex> guard(lock);
        // Retry reports on the calling thread, the worker on its own. Waiting releases the lock,
        // so the worker's reports can be stored meanwhile; holding it throughout would block them
        // until the time-out.
        if (std::this_thread::get_id() == caller)
            // Held back until the worker's last report has gone out.
            doneSeen.wait_for(guard, std::chrono::seconds(30), [&] {
                return std::any_of(reports.begin(), reports.end(), [](const auto& R) { return R.State == tsDone; });
            });
        reports.push_back(AItem);
        doneSeen.notify_all();
    });
    // Returns only after its own report has been let through, which is after the worker's "done"
    // has been stored. That forces the late order every time.
    engine->Retry(id);
    ASSERT_TRUE(engine->WaitFinished(60000));
    engine->Stop();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(reports.size(), 2u);
    // The caller's report was pushed last although it describes the earlier state, so a reader
    // that trusted the order of arrival would show a finished item as waiting.
    const TTransferItem& last = reports.back();
    ASSERT_EQ(last.State, tsWaiting) << "the retry's own report arrives last";
    for (const TTransferItem& report : reports)
        if (report.State != tsWaiting) {
            EXPECT_GT(report.Revision, last.Revision) << StateName(report.State);
        }
    // The newest report by revision is the item as it stands.
    const auto newest = std::max_element(reports.begin(), reports.end(),
                                         [](const auto& A, const auto& B) { return A.Revision < B.Revision; });
    EXPECT_EQ(newest->State, tsDone);
    EXPECT_EQ(newest->Revision, engine->Item(id).Revision);
    EXPECT_EQ(ReadFileBytes(local.File("late.txt")), "here now");
}

TEST(TransferEngine, MoveToTopRunsAnItemNextAndRemoveTakesItemsOutOfTheQueue)
{
    FtpServer server;
    TempDir local;
    for (int i = 0; i < 5; ++i)
        WriteFileBytes(server.Root() + "/f" + std::to_string(i), RandomBytes(3000, static_cast<unsigned>(i)));
    // Big enough to be still running when the handler further down removes it.
    const std::string big = RandomBytes(16 * 1024 * 1024, 9);
    WriteFileBytes(server.Root() + "/big.bin", big);
    MakeTree(server.Root() + "/tree");
    auto engine = NewEngine(SettingsFor(server.Port()), 1);
    std::mutex lock;
    std::vector<int64_t> started;
    engine->SetOnItemChanged([&](TObject*, const TTransferItem& AItem) {
        std::lock_guard<std::mutex> guard(lock);
        if (AItem.State == tsRunning)
            started.push_back(AItem.Id);
    });
    // While paused, the order and the content of the queue can be changed without a worker taking
    // an item in between.
    engine->Pause();
    std::vector<int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(engine->AddDownload("/f" + std::to_string(i), local.File("f" + std::to_string(i)), false, 3000));
    const int64_t tree = engine->AddDownload("/tree", local.File("tree"), true);
    engine->Start();
    // The fourth file moves ahead of the three added before it, so it must be the first one
    // reported as running.
    engine->MoveToTop(ids[3]);
    engine->Remove(ids[1]);
    engine->Remove(tree);
    // Asking for an unknown id gives an item with id 0, which is how a removed item is recognised.
    EXPECT_EQ(engine->Item(ids[1]).Id, 0);
    EXPECT_EQ(engine->Totals().FilesTotal, 4);
    // The sizes were given when the items were added, so the totals are known before anything
    // runs: one of five files is removed, which leaves 4 × 3000 = 12000 bytes. The removed
    // directory counted for no file.
    EXPECT_EQ(engine->Totals().BytesTotal, 4 * 3000);
    engine->Resume();
    ASSERT_TRUE(engine->WaitFinished(60000));
    {
        std::lock_guard<std::mutex> guard(lock);
        // Four starts for four files: with one connection each is taken once, and the removed
        // directory never starts.
        ASSERT_EQ(started.size(), 4u);
        EXPECT_EQ(started.front(), ids[3]);
        EXPECT_EQ(std::count(started.begin(), started.end(), ids[1]), 0);
    }
    EXPECT_FALSE(fs::exists(local.File("f1")));
    EXPECT_FALSE(fs::exists(local.File("tree")));
    // A done item leaves the list and the totals.
    engine->Remove(ids[0]);
    // Four were left after the first removals, and this one leaves three. The files done fall from
    // 4 to 3 as well.
    EXPECT_EQ(engine->Items().size(), 3u);
    EXPECT_EQ(engine->Totals().FilesDone, 3);
    EXPECT_EQ(engine->Totals().FilesTotal, 3);

    // A running item is cancelled and leaves once its worker lets it go.
    std::atomic<int64_t> bigId{0};
    std::atomic<bool> removed{false};
    engine->SetOnItemProgress([&](TObject*, int64_t AId, int64_t ADone, int64_t) {
        // Remove is called from the worker's own thread in the middle of its transfer, so it must
        // not wait for that transfer to end. The exchange keeps it to one call.
        if (AId == bigId && ADone > 0 && !removed.exchange(true))
            engine->Remove(AId);
    });
    engine->Pause();
    bigId = engine->AddDownload("/big.bin", local.File("big.bin"), false, static_cast<int64_t>(big.size()));
    engine->Resume();
    ASSERT_TRUE(engine->WaitFinished(60000));
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(engine->Item(bigId).Id, 0);
    // The three earlier files are still listed, so only the running item has left.
    EXPECT_EQ(engine->Items().size(), 3u);
    EXPECT_FALSE(fs::exists(local.File("big.bin")));
    engine->Stop();
}

TEST(TransferEngine, AnItemCancelledWhileAnotherQuestionIsAnsweredAsksNothing)
{
    FtpServer server;
    TempDir local;
    for (const char* name : {"a", "b"}) {
        WriteFileBytes(server.Root() + "/" + name, "server");
        WriteFileBytes(local.File(name), "mine");
    }
    // Two connections are needed: one holds the question open while the other takes the second
    // item.
    auto engine = NewEngine(SettingsFor(server.Port()), 2);
    std::mutex lock;
    std::condition_variable changed;
    std::set<int64_t> running;
    std::vector<int64_t> asked;
    int64_t a = 0, b = 0;
    // Whichever item the connections ask about first; the other is cancelled while that
    // question is open.
    int64_t first = 0, other = 0;
    engine->SetOnItemChanged([&](TObject*, const TTransferItem& AItem) {
        std::lock_guard<std::mutex> guard(lock);
        if (AItem.State == tsRunning)
            running.insert(AItem.Id);
        // Wakes the handler that waits below for the other item to start.
        changed.notify_all();
    });
    // Both workers can get here. The lock is given up while waiting, so the item handler above can
    // record the other item as running.
    engine->SetOnAskExisting([&](TObject*, const TTransferItem& AItem, const TExistingFile&, TExistingAnswer& VAnswer) {
        std::unique_lock<std::mutex> guard(lock);
        asked.push_back(AItem.Id);
        if (first == 0) {
            first = AItem.Id;
            // Either item may come first, so the roles are assigned here and not fixed in advance.
            other = first == a ? b : a;
            // The other item is taken by the other connection while this question is
            // open; the user cancels it before answering this one.
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return running.count(other) > 0; }));
            // Cancel may report a change through the item handler, which takes the same lock. It
            // has to be free by then, or this thread would block itself.
            guard.unlock();
            engine->Cancel(other);
        }
        VAnswer = TExistingAnswer{eaOverwrite, false};
    });
    // Both ids must be stored before a worker can ask, since the handler works out the other item
    // from a and b.
    engine->Pause();
    a = engine->AddDownload("/a", local.File("a"), false);
    b = engine->AddDownload("/b", local.File("b"), false);
    engine->Resume();
    engine->Start();
    ASSERT_TRUE(engine->WaitFinished(60000));
    ASSERT_NE(first, 0);
    // Just one question in all: the item cancelled while it waited for its turn must not ask about
    // a file that it will no longer write.
    EXPECT_EQ(asked, std::vector<int64_t>{first});
    EXPECT_EQ(engine->Item(other).State, tsFailed);
    EXPECT_EQ(engine->Item(other).Reason, "Cancelled.");
    // The cancelled item leaves the user's file as it was, and the answered one replaces it.
    EXPECT_EQ(ReadFileBytes(local.File(other == a ? "a" : "b")), "mine");
    EXPECT_EQ(ReadFileBytes(local.File(first == a ? "a" : "b")), "server");
    engine->Stop();
}

TEST(TransferEngine, AWrongPasswordFailsTheQueueOnce)
{
    FtpServer server;
    TempDir local;
    // Three connections share one wrong password, so several logins may be refused at about the
    // same time.
    auto engine = NewEngine(SettingsFor(server.Port(), "tester", "wrong"), 3);
    for (int i = 0; i < 5; ++i)
        engine->AddDownload("/f" + std::to_string(i), local.File("f" + std::to_string(i)), false);
    RunToEnd(*engine);
    // None of the five may stay waiting: the refused login concerns the whole queue, so each item
    // ends as failed and carries the server's 530 as its reason.
    for (const TTransferItem& item : engine->Items()) {
        EXPECT_EQ(item.State, tsFailed);
        EXPECT_NE(item.Reason.find("530"), std::string::npos) << item.Reason;
    }
}

} // namespace
} // namespace plovik::test
