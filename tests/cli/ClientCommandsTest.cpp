// The commands and options scripts use beside the transfers: cat, rmdir, chmod, stat,
// ls --json and ls -R, --limit-rate and --max-time. Against pyftpdlib, and a scripted
// server that never answers for --max-time.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

namespace plovik::test {

namespace {

// GoogleTest builds a new fixture for each test, so each has its own server and work directory.
// Run starts the program in FWork, where relative local names land, while Remote gives the path of
// a served file on disk, so a test can prepare files and check results without going through the
// program.
class PlovikFtpCommands : public ::testing::Test {
protected:
    std::string Url(const std::string& APath) const
    {
        return "ftp://tester@127.0.0.1:" + std::to_string(FServer.Port()) + "/" + APath;
    }
    std::string Remote(const std::string& APath) const { return FServer.Root() + "/" + APath; }
    CliResult Run(std::vector<std::string> AArguments)
    {
        CliRun run;
        run.Arguments = std::move(AArguments);
        // The URL names only the user, so the password comes in through the environment.
        run.Environment = {"PLOVIK_PASSWORD=secret"};
        run.WorkingDirectory = FWork.Path();
        return RunCli(run);
    }
    // Expects one JSON value on each line. parse throws on anything else, an empty line included,
    // so stray text on standard output fails the test.
    std::vector<nlohmann::json> Lines(const std::string& AOut)
    {
        std::vector<nlohmann::json> objects;
        std::istringstream in(AOut);
        for (std::string line; std::getline(in, line);)
            objects.push_back(nlohmann::json::parse(line));
        return objects;
    }

    FtpServer FServer;
    TempDir FWork;
};

TEST_F(PlovikFtpCommands, CatRmdirChmodAndStat)
{
    const std::string data = RandomBytes(200000, 9);
    WriteFileBytes(Remote("f.bin"), data);
    CliResult cat = Run({"cat", Url("f.bin")});
    ASSERT_EQ(cat.ExitCode, 0) << cat.Err;
    EXPECT_EQ(cat.Out, data);

    ::mkdir(Remote("empty").c_str(), 0755);
    ASSERT_EQ(Run({"rmdir", Url("empty")}).ExitCode, 0);
    struct stat info {};
    EXPECT_NE(::stat(Remote("empty").c_str(), &info), 0);
    // The directory is already gone, so the same command must now fail, with the status that stat
    // gives for a missing path below.
    EXPECT_EQ(Run({"rmdir", Url("empty")}).ExitCode, 5);

    ASSERT_EQ(Run({"chmod", "640", Url("f.bin")}).ExitCode, 0);
    ASSERT_EQ(::stat(Remote("f.bin").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Only the octal form is taken; a symbolic mode ends with 2, as a malformed --limit-rate does.
    EXPECT_EQ(Run({"chmod", "u+x", Url("f.bin")}).ExitCode, 2);

    CliResult file = Run({"stat", Url("f.bin")});
    ASSERT_EQ(file.ExitCode, 0) << file.Err;
    const auto facts = Lines(file.Out);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0]["name"], "f.bin");
    EXPECT_EQ(facts[0]["type"], "file");
    EXPECT_EQ(facts[0]["size"], 200000);
    // Only the length is checked, since the value depends on when the file was written.
    EXPECT_EQ(facts[0]["modified"].get<std::string>().size(), 20u) << facts[0];
    EXPECT_EQ(Run({"stat", Url("missing")}).ExitCode, 5);
}

TEST_F(PlovikFtpCommands, LsJsonAndRecursive)
{
    ::mkdir(Remote("d").c_str(), 0755);
    WriteFileBytes(Remote("d/a.txt"), "aaa");
    ::mkdir(Remote("d/sub").c_str(), 0755);
    WriteFileBytes(Remote("d/sub/b.txt"), "b");
    // The link resolves from d/sub, so d/sub/up is d itself and a walk that followed it blindly
    // would never end.
    ASSERT_EQ(::symlink("..", Remote("d/sub/up").c_str()), 0);

    CliResult json = Run({"ls", "--json", Url("d")});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    auto entries = Lines(json.Out);
    ASSERT_EQ(entries.size(), 2u) << json.Out;
    // Sorted here so that the checks below do not depend on the order of the listing.
    std::sort(entries.begin(), entries.end(), [](const auto& A, const auto& B) { return A["name"] < B["name"]; });
    EXPECT_EQ(entries[0]["name"], "a.txt");
    EXPECT_EQ(entries[0]["type"], "file");
    EXPECT_EQ(entries[0]["size"], 3);
    EXPECT_TRUE(entries[0].contains("modified"));
    EXPECT_TRUE(entries[0].contains("permissions"));
    EXPECT_EQ(entries[1]["name"], "sub");
    EXPECT_EQ(entries[1]["type"], "dir");

    CliResult tree = Run({"ls", "-R", Url("d")});
    ASSERT_EQ(tree.ExitCode, 0) << tree.Err;
    // The walk enters sub/up once and shows d's entries again, a.txt and sub/, but does not go
    // into sub/up/sub/, which would repeat the loop. That costs a message on standard error, not
    // the exit status.
    EXPECT_EQ(tree.Out, "a.txt\nsub/\nsub/b.txt\nsub/up/\nsub/up/a.txt\nsub/up/sub/\n") << tree.Err;
    EXPECT_NE(tree.Err.find("leads back up the tree"), std::string::npos) << tree.Err;
}

TEST_F(PlovikFtpCommands, LimitRateKeepsTheBytes)
{
    const std::string data = RandomBytes(300000, 4);
    WriteFileBytes(Remote("f.bin"), data);
    CliResult get = Run({"--limit-rate", "2M", "get", Url("f.bin"), "f.bin"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    // Only the bytes are compared; how long the transfer took is not checked.
    EXPECT_EQ(ReadFileBytes(FWork.File("f.bin")), data);
    EXPECT_EQ(Run({"--limit-rate", "fast", "get", Url("f.bin"), "f.bin"}).ExitCode, 2);
    // Trees too, on each of the engine's connections.
    ::mkdir(Remote("t").c_str(), 0755);
    WriteFileBytes(Remote("t/a.bin"), data);
    // Lacks the first 1000 bytes of a.bin, so the two differ in length and content, and files
    // mixed up between the two connections would show.
    WriteFileBytes(Remote("t/b.bin"), data.substr(1000));
    CliResult tree = Run({"--limit-rate", "4M", "--parallel", "2", "get", "-r", Url("t"), "t"});
    ASSERT_EQ(tree.ExitCode, 0) << tree.Err;
    EXPECT_EQ(ReadFileBytes(FWork.File("t/a.bin")), data);
    EXPECT_EQ(ReadFileBytes(FWork.File("t/b.bin")), data.substr(1000));
}

// --max-time ends the whole command, here a login to a server that never greets.
TEST(PlovikFtpMaxTime, EndsTheWholeCommand)
{
    ScriptedFtpServer server(nullptr, "");
    TempDir work;
    CliRun run;
    run.Arguments = {"--max-time", "1", "ls", "ftp://u@127.0.0.1:" + std::to_string(server.Port()) + "/"};
    run.Environment = {"PLOVIK_PASSWORD=p"};
    run.WorkingDirectory = work.Path();
    const auto start = std::chrono::steady_clock::now();
    CliResult r = RunCli(run);
    // A status of 3 shows that the program ended by itself: had RunCli's own 60-second limit
    // killed it, ExitCode would be -1.
    EXPECT_EQ(r.ExitCode, 3) << r.Err;
    EXPECT_NE(r.Err.find("--max-time reached"), std::string::npos) << r.Err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "a bound, not a measure";
}

} // namespace

} // namespace plovik::test
