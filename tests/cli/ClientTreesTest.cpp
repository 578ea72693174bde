// Trees on the transfer engine: get -r, put -r and rm -r with one connection and with
// several, byte-exact; and through a relay that breaks transfers, retried and resumed
// (--retries), or given up with a reason and a failure's exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

#include "tests/cli/CliRun.h"
#include "tests/support/FaultRelay.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/StreamRelay.h"

namespace plovik::test {

namespace {

bool Exists(const std::string& APath)
{
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0;
}

// 3 folders of 12 files, of sizes that cross the buffer sizes, and one larger file.
std::vector<std::pair<std::string, std::string>> MakeTree(const std::string& ARoot)
{
    std::vector<std::pair<std::string, std::string>> files;
    ::mkdir(ARoot.c_str(), 0755);
    for (int d = 0; d < 3; ++d) {
        const std::string folder = "d" + std::to_string(d);
        ::mkdir((ARoot + "/" + folder).c_str(), 0755);
        for (int f = 0; f < 12; ++f)
            files.push_back({folder + "/f" + std::to_string(f), RandomBytes(static_cast<size_t>(f * 5000 + d), f + 10 * d)});
    }
    files.push_back({"big.bin", RandomBytes(3 << 20, 99)});
    for (const auto& [name, bytes] : files)
        WriteFileBytes(ARoot + "/" + name, bytes);
    return files;
}

class PlovikFtpTrees : public ::testing::TestWithParam<int> {
protected:
    std::string Url(int APort, const std::string& APath) const
    {
        return "ftp://tester@127.0.0.1:" + std::to_string(APort) + "/" + APath;
    }
    CliResult Run(std::vector<std::string> AArguments)
    {
        CliRun run;
        run.Arguments = std::move(AArguments);
        run.Environment = {"PLOVIK_PASSWORD=secret"};
        run.WorkingDirectory = FWork.Path();
        return RunCli(run);
    }

    FtpServer FServer;
    TempDir FWork;
};

TEST_P(PlovikFtpTrees, BothWaysAndRemovedByteExact)
{
    const std::string parallel = std::to_string(GetParam());
    const auto files = MakeTree(FServer.Root() + "/tree");
    CliResult get = Run({"--parallel", parallel, "get", "-r", Url(FServer.Port(), "tree"), "copy"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadFileBytes(FWork.File("copy/" + name)), bytes) << name;

    CliResult put = Run({"--parallel", parallel, "put", "-r", FWork.File("copy"), Url(FServer.Port(), "back")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadFileBytes(FServer.Root() + "/back/" + name), bytes) << name;

    CliResult rm = Run({"--parallel", parallel, "rm", "-r", Url(FServer.Port(), "back")});
    ASSERT_EQ(rm.ExitCode, 0) << rm.Err;
    EXPECT_FALSE(Exists(FServer.Root() + "/back"));
}

INSTANTIATE_TEST_SUITE_P(Connections, PlovikFtpTrees, ::testing::Values(1, 4, 8));

TEST_F(PlovikFtpTrees, TheEndDoesNotWaitForAConnectionThatIsNeverGreeted)
{
    const auto files = MakeTree(FServer.Root() + "/tree");
    // The command's own connection does the work; the engine's second one gets no
    // greeting, and --timeout would wait two minutes for it.
    StreamRelay relay(FServer.Port(), StreamRelay::relayStall, StreamRelay::fromServer, 0, 1);
    CliRun run;
    run.Arguments = {"--timeout", "120", "--parallel", "2", "get", "-r", Url(relay.Port(), "tree"), "copy"};
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.WorkingDirectory = FWork.Path();
    // The bound only catches the wait for the time-out.
    run.TimeoutMs = 30000;
    CliResult r = RunCli(run);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(relay.Struck(), 1);
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadFileBytes(FWork.File("copy/" + name)), bytes) << name;
}

TEST_F(PlovikFtpTrees, EveryConnectionOfATreeGoesThroughTheProxy)
{
    const auto files = MakeTree(FServer.Root() + "/tree");
    std::vector<std::string> targets;
    std::mutex lock;
    ScriptedServer proxy([&](PeerSocket& AClient, int) { RelaySocks4(AClient, targets, lock); }, 200);
    CliResult r = Run({"--socks4", "127.0.0.1:" + std::to_string(proxy.Port()), "--parallel", "3", "get", "-r",
                       Url(FServer.Port(), "tree"), "copy"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadFileBytes(FWork.File("copy/" + name)), bytes) << name;
    // The command's own control connection and the engine's two more, each through the
    // proxy (their data connections too).
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "4 127.0.0.1:" + std::to_string(FServer.Port())), 3);
    EXPECT_GT(targets.size(), files.size());
}

TEST_F(PlovikFtpTrees, BrokenTransfersAreRetriedAndResumedOrGivenUpWithAReason)
{
    const auto files = MakeTree(FServer.Root() + "/tree");
    // big.bin's download is cut twice after 1 MiB; f3 of d1 is reset three times.
    FaultRelay relay(FServer.Port(), {{"RETR", "big.bin", FaultPoint::cutControl, 1 << 20, 2},
                                      {"RETR", "d1/f3", FaultPoint::resetData, 100, 3}});
    CliResult retried = Run({"--retries", "4", "get", "-r", Url(relay.Port(), "tree"), "copy"});
    ASSERT_EQ(retried.ExitCode, 0) << retried.Err;
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadFileBytes(FWork.File("copy/" + name)), bytes) << name;

    FaultRelay always(FServer.Port(), {{"RETR", "d2/f5", FaultPoint::resetData, 10, 100}});
    CliResult givenUp = Run({"--retries", "1", "get", "-r", Url(always.Port(), "tree"), "again"});
    EXPECT_EQ(givenUp.ExitCode, 5) << givenUp.Err;
    EXPECT_NE(givenUp.Err.find("tree/d2/f5"), std::string::npos) << givenUp.Err;
    EXPECT_NE(givenUp.Err.find("gave up after 2 tries"), std::string::npos) << givenUp.Err;
    EXPECT_FALSE(Exists(FWork.File("again/d2/f5"))) << "a broken file never takes its name";
    EXPECT_EQ(ReadFileBytes(FWork.File("again/d2/f4")), files[2 * 12 + 4].second) << "the others go on";
}

} // namespace

} // namespace plovik::test
