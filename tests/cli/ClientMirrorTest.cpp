// mirror both ways against pyftpdlib: new, changed and deleted files; a second run that
// sends nothing and says so; --delete that never leaves DEST; --exclude and --include;
// --dry-run that changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <utime.h>

#include "tests/cli/CliRun.h"
#include "tests/support/FaultRelay.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

namespace {

bool Exists(const std::string& APath)
{
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0;
}

void Age(const std::string& APath, int ASeconds)
{
    struct stat info {};
    ASSERT_EQ(::stat(APath.c_str(), &info), 0);
    utimbuf times {info.st_atime - ASeconds, info.st_mtime - ASeconds};
    ASSERT_EQ(::utime(APath.c_str(), &times), 0);
}

class PlovikFtpMirror : public ::testing::TestWithParam<bool> {
protected:
    // The source and the destination of this direction's mirror.
    bool Upload() const { return GetParam(); }
    std::string SourceFile(const std::string& AName) const
    {
        return (Upload() ? FLocal.Path() : FServer.Root() + "/src") + "/" + AName;
    }
    std::string DestFile(const std::string& AName) const
    {
        return (Upload() ? FServer.Root() + "/dst" : FLocal.Path() + "/dst") + "/" + AName;
    }
    CliResult Mirror(std::vector<std::string> AOptions = {})
    {
        const std::string url = "ftp://tester@127.0.0.1:" + std::to_string(FServer.Port()) + "/";
        CliRun run;
        run.Arguments = std::move(AOptions);
        run.Arguments.push_back("mirror");
        if (Upload()) {
            run.Arguments.push_back("-R");
            run.Arguments.push_back(FLocal.Path());
            run.Arguments.push_back(url + "dst");
        } else {
            run.Arguments.push_back(url + "src");
            run.Arguments.push_back(FLocal.Path() + "/dst");
        }
        run.Environment = {"PLOVIK_PASSWORD=secret"};
        run.WorkingDirectory = FWork.Path();
        return RunCli(run);
    }
    void SetUp() override
    {
        ::mkdir((FServer.Root() + "/src").c_str(), 0755);
        ::mkdir((Upload() ? FServer.Root() + "/dst" : FLocal.Path() + "/dst").c_str(), 0755);
        ::mkdir(SourceFile("sub").c_str(), 0755);
        WriteFileBytes(SourceFile("a.txt"), "alpha");
        WriteFileBytes(SourceFile("sub/b.bin"), RandomBytes(100000, 2));
        WriteFileBytes(SourceFile("skip.log"), "log");
        WriteFileBytes(SourceFile("keep.log"), "kept log");
    }

    FtpServer FServer;
    TempDir FLocal;
    TempDir FWork;
};

TEST_P(PlovikFtpMirror, SendsWhatDiffersOnceAndDeletesOnlyBelowDest)
{
    const std::vector<std::string> filters = {"--exclude", "*.log", "--include", "keep.*"};
    CliResult first = Mirror(filters);
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    EXPECT_NE(first.Out.find("sent 3 files"), std::string::npos) << first.Out;
    EXPECT_EQ(ReadFileBytes(DestFile("a.txt")), "alpha");
    EXPECT_EQ(ReadFileBytes(DestFile("sub/b.bin")), RandomBytes(100000, 2));
    EXPECT_EQ(ReadFileBytes(DestFile("keep.log")), "kept log");
    EXPECT_FALSE(Exists(DestFile("skip.log"))) << "excluded";

    CliResult second = Mirror(filters);
    ASSERT_EQ(second.ExitCode, 0) << second.Err;
    EXPECT_NE(second.Out.find("nothing to do"), std::string::npos) << second.Out;

    // A changed file (another size), a new one, one gone from the source; an excluded
    // file at the destination, and a file beside DEST that --delete must not reach.
    WriteFileBytes(SourceFile("a.txt"), "alpha, changed");
    WriteFileBytes(SourceFile("sub/new.txt"), "new");
    ::unlink(SourceFile("keep.log").c_str());
    WriteFileBytes(DestFile("other.log"), "excluded, stays");
    WriteFileBytes(DestFile("../beside.txt"), "outside DEST");
    CliResult dry = Mirror({"--delete", "--dry-run", "--exclude", "*.log", "--include", "keep.*"});
    ASSERT_EQ(dry.ExitCode, 0) << dry.Err;
    EXPECT_NE(dry.Out.find("would send 2 files"), std::string::npos) << dry.Out;
    EXPECT_NE(dry.Out.find("delete "), std::string::npos) << dry.Out;
    EXPECT_EQ(ReadFileBytes(DestFile("a.txt")), "alpha") << "a dry run changes nothing";

    CliResult third = Mirror({"--delete", "--exclude", "*.log", "--include", "keep.*"});
    ASSERT_EQ(third.ExitCode, 0) << third.Err;
    EXPECT_NE(third.Out.find("sent 2 files"), std::string::npos) << third.Out;
    EXPECT_NE(third.Out.find("deleted 1"), std::string::npos) << third.Out;
    EXPECT_EQ(ReadFileBytes(DestFile("a.txt")), "alpha, changed");
    EXPECT_EQ(ReadFileBytes(DestFile("sub/new.txt")), "new");
    EXPECT_FALSE(Exists(DestFile("keep.log")));
    EXPECT_EQ(ReadFileBytes(DestFile("other.log")), "excluded, stays");
    EXPECT_EQ(ReadFileBytes(DestFile("../beside.txt")), "outside DEST");

    // Same size, newer source: sent; --size-only: not.
    WriteFileBytes(SourceFile("a.txt"), "ALPHA, CHANGED");
    Age(DestFile("a.txt"), 3600);
    CliResult sizeOnly = Mirror({"--size-only", "--exclude", "*.log"});
    ASSERT_EQ(sizeOnly.ExitCode, 0) << sizeOnly.Err;
    EXPECT_NE(sizeOnly.Out.find("nothing to do"), std::string::npos) << sizeOnly.Out;
    CliResult newer = Mirror({"--exclude", "*.log"});
    ASSERT_EQ(newer.ExitCode, 0) << newer.Err;
    EXPECT_EQ(ReadFileBytes(DestFile("a.txt")), "ALPHA, CHANGED");
}

INSTANTIATE_TEST_SUITE_P(Directions, PlovikFtpMirror, ::testing::Values(false, true),
                         [](const auto& AInfo) { return AInfo.param ? "LocalToRemote" : "RemoteToLocal"; });

// Through a relay in front of the server (control and data connections alike), with
// several connections, as a benchmark's latency relay would sit.
TEST(PlovikFtpMirrorRelay, WorksWithParallelConnectionsThroughARelay)
{
    FtpServer server;
    FaultRelay relay(server.Port(), {});
    TempDir local;
    ::mkdir((server.Root() + "/src").c_str(), 0755);
    for (int i = 0; i < 40; ++i)
        WriteFileBytes(server.Root() + "/src/f" + std::to_string(i), RandomBytes(static_cast<size_t>(i * 3000), i));
    CliRun run;
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.WorkingDirectory = local.Path();
    run.Arguments = {"--parallel", "8", "mirror", "ftp://tester@127.0.0.1:" + std::to_string(relay.Port()) + "/src",
                     local.File("dst")};
    CliResult r = RunCli(run);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("sent 40 files"), std::string::npos) << r.Out;
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(ReadFileBytes(local.File("dst/f" + std::to_string(i))), RandomBytes(static_cast<size_t>(i * 3000), i));
    CliResult again = RunCli(run);
    EXPECT_NE(again.Out.find("nothing to do"), std::string::npos) << again.Out;
}

// Same size, and the copy newer: only the server's hash tells the contents apart.
TEST(PlovikFtpMirrorChecksum, ComparesTheServersHash)
{
    FtpServerOptions options;
    options.Hash = FtpServerOptions::hashX;
    FtpServer server(options);
    TempDir local;
    ::mkdir((server.Root() + "/src").c_str(), 0755);
    WriteFileBytes(server.Root() + "/src/a.txt", "abc");
    Age(server.Root() + "/src/a.txt", 3600);
    ::mkdir(local.File("dst").c_str(), 0755);
    WriteFileBytes(local.File("dst/a.txt"), "xyz");
    CliRun run;
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.WorkingDirectory = local.Path();
    const std::string url = "ftp://tester@127.0.0.1:" + std::to_string(server.Port()) + "/src";
    run.Arguments = {"mirror", url, local.File("dst")};
    CliResult plain = RunCli(run);
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    EXPECT_NE(plain.Out.find("nothing to do"), std::string::npos) << plain.Out;
    run.Arguments = {"mirror", "--checksum", url, local.File("dst")};
    CliResult checked = RunCli(run);
    ASSERT_EQ(checked.ExitCode, 0) << checked.Err;
    EXPECT_NE(checked.Out.find("sent 1 files"), std::string::npos) << checked.Out;
    EXPECT_EQ(ReadFileBytes(local.File("dst/a.txt")), "abc");
}

// What a mirror into an empty destination sends, verb by verb (plovik-ftp -v), with one
// connection: one login (the command's own connection does the engine's work), the walk
// and each file's own commands; nothing asks the server about a file before it is sent.
struct MirrorCommandsCase {
    const char* Name;
    bool Upload;
    // Of a tree of 3 directories (the top among them) and 5 files.
    std::map<std::string, int> Verbs;
};

const MirrorCommandsCase kMirrorCommands[] = {
    // MKD per directory; EPSV, STOR, then SIZE and MFMT together per file.
    {"LocalToRemote", true,
     {{"USER", 1}, {"PASS", 1}, {"TYPE", 1}, {"FEAT", 1}, {"OPTS", 1}, {"MKD", 3}, {"EPSV", 5}, {"STOR", 5},
      {"SIZE", 5}, {"MFMT", 5}}},
    // The top's MLST (is it a directory) and the walk's (its identity); the login
    // directory once; each directory entered once (never back), EPSV and MLSD; EPSV and
    // RETR per file (size and time from the listing).
    {"RemoteToLocal", false,
     {{"USER", 1}, {"PASS", 1}, {"TYPE", 1}, {"FEAT", 1}, {"OPTS", 2}, {"MLST", 2}, {"PWD", 1}, {"CWD", 3},
      {"EPSV", 8}, {"MLSD", 3}, {"RETR", 5}}},
};

class PlovikFtpMirrorCommands : public ::testing::TestWithParam<MirrorCommandsCase> {};

TEST_P(PlovikFtpMirrorCommands, OneLoginAndOnlyEachFilesOwnCommands)
{
    const MirrorCommandsCase& c = GetParam();
    FtpServer server;
    TempDir local;
    const std::string source = c.Upload ? local.File("src") : server.Root() + "/src";
    ::mkdir(source.c_str(), 0755);
    ::mkdir((source + "/one").c_str(), 0755);
    ::mkdir((source + "/two").c_str(), 0755);
    for (const char* name : {"a", "b", "one/c", "one/d", "two/e"})
        WriteFileBytes(source + "/" + name, RandomBytes(3000, static_cast<int>(name[0])));
    const std::string url = "ftp://tester@127.0.0.1:" + std::to_string(server.Port()) + "/";
    CliRun run;
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.WorkingDirectory = local.Path();
    run.Arguments = c.Upload ? std::vector<std::string>{"-v", "--parallel", "1", "mirror", "-R", source, url + "dst"}
                             : std::vector<std::string>{"-v", "--parallel", "1", "mirror", url + "src", local.File("dst")};
    CliResult r = RunCli(run);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("sent 5 files"), std::string::npos) << r.Out;
    std::map<std::string, int> verbs;
    size_t at = 0;
    while ((at = r.Err.find("> ", at)) != std::string::npos) {
        if (at == 0 || r.Err[at - 1] == '\n') {
            const size_t end = r.Err.find_first_of(" \n", at + 2);
            ++verbs[r.Err.substr(at + 2, end - at - 2)];
        }
        at += 2;
    }
    EXPECT_EQ(verbs, c.Verbs) << r.Err;
    EXPECT_EQ(ReadFileBytes((c.Upload ? server.Root() + "/dst" : local.File("dst")) + "/one/d"),
              RandomBytes(3000, 'o'));
}

INSTANTIATE_TEST_SUITE_P(Directions, PlovikFtpMirrorCommands, ::testing::ValuesIn(kMirrorCommands),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace

} // namespace plovik::test
