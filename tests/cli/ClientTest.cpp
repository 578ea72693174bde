// plovik-ftp against a real FTP server (pyftpdlib) and a real SOCKS 5 proxy (microsocks):
// each command and option, byte-exact transfers, resume, trees both ways, the exit code of
// each failure class, and the password kept out of the log and the process list.
#include <gtest/gtest.h>

#include <mutex>
#include <poll.h>
#include <tuple>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

namespace plovik::test {

namespace {

bool Exists(const std::string& APath)
{
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0;
}

class PlovikFtp : public ::testing::Test {
protected:
    // A file whose bytes include CR, LF, NUL and every other value, so that any line-end
    // translation or truncation shows.
    const std::string FData = RandomBytes(300000, 7) + std::string("\r\n\n\r\0end", 8);

    std::string Url(const std::string& APath = "") const
    {
        return "ftp://" + FServer.User() + "@127.0.0.1:" + std::to_string(FServer.Port()) + "/" + APath;
    }
    std::string Remote(const std::string& APath) const { return FServer.Root() + "/" + APath; }
    std::string Local(const std::string& APath) const { return FWork.File(APath); }

    CliResult Run(std::vector<std::string> AArguments, std::vector<std::string> AEnvironment = {"PLOVIK_PASSWORD=secret"})
    {
        CliRun run;
        run.Arguments = std::move(AArguments);
        run.Environment = std::move(AEnvironment);
        run.WorkingDirectory = FWork.Path();
        return RunCli(run);
    }

    FtpServer FServer;
    TempDir FWork;
};

TEST_F(PlovikFtp, ListsNamesAndTheLongListing)
{
    WriteFileBytes(Remote("a.txt"), "a");
    ::mkdir(Remote("dir").c_str(), 0755);
    CliResult names = Run({"ls", Url()});
    ASSERT_EQ(names.ExitCode, 0) << names.Err;
    EXPECT_EQ(names.Out, "a.txt\ndir\n");
    EXPECT_EQ(names.Err, "");

    CliResult longer = Run({"ls", "-l", Url()});
    ASSERT_EQ(longer.ExitCode, 0) << longer.Err;
    EXPECT_NE(longer.Out.find("a.txt"), std::string::npos);
    EXPECT_NE(longer.Out.find("\nd"), std::string::npos) << "a directory's line starts with d: " << longer.Out;
}

TEST_F(PlovikFtp, GetAndPutAreByteExactInBothModes)
{
    for (const char* mode : {"--passive", "--active"}) {
        SCOPED_TRACE(mode);
        WriteFileBytes(Remote("data.bin"), FData);
        CliResult get = Run({mode, "get", Url("data.bin"), "copy.bin"});
        ASSERT_EQ(get.ExitCode, 0) << get.Err;
        EXPECT_EQ(ReadFileBytes(Local("copy.bin")), FData);
        EXPECT_FALSE(Exists(Local("copy.bin.part")));
        EXPECT_EQ(get.Err, "") << "nothing but the data on a pipe";

        CliResult put = Run({mode, "put", Local("copy.bin"), Url("back.bin")});
        ASSERT_EQ(put.ExitCode, 0) << put.Err;
        EXPECT_EQ(ReadFileBytes(Remote("back.bin")), FData);
    }
}

TEST(PlovikFtpIPv6, GetPutAndLsOverIPv6InBothModes)
{
    FtpServer server("tester", "secret", "::1");
    TempDir work;
    const std::string data = RandomBytes(200000, 11);
    WriteFileBytes(server.Root() + "/data.bin", data);
    const std::string url = "ftp://tester@[::1]:" + std::to_string(server.Port()) + "/";
    for (const char* mode : {"--passive", "--active"}) {
        SCOPED_TRACE(mode);
        CliRun run;
        run.Environment = {"PLOVIK_PASSWORD=secret"};
        run.WorkingDirectory = work.Path();
        run.Arguments = {mode, "get", url + "data.bin", "copy.bin"};
        CliResult get = RunCli(run);
        ASSERT_EQ(get.ExitCode, 0) << get.Err;
        EXPECT_EQ(ReadFileBytes(work.File("copy.bin")), data);
        run.Arguments = {mode, "put", work.File("copy.bin"), url + "back.bin"};
        CliResult put = RunCli(run);
        ASSERT_EQ(put.ExitCode, 0) << put.Err;
        EXPECT_EQ(ReadFileBytes(server.Root() + "/back.bin"), data);
        run.Arguments = {mode, "ls", url};
        CliResult ls = RunCli(run);
        ASSERT_EQ(ls.ExitCode, 0) << ls.Err;
        EXPECT_EQ(ls.Out, "back.bin\ndata.bin\n");
    }
}

TEST_F(PlovikFtp, GetIntoADirectoryAndToStandardOutputPutIntoADirectory)
{
    WriteFileBytes(Remote("data.bin"), FData);
    ::mkdir(Local("in").c_str(), 0755);
    ASSERT_EQ(Run({"get", Url("data.bin"), "in"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(Local("in/data.bin")), FData);
    ASSERT_EQ(Run({"get", Url("data.bin")}).ExitCode, 0) << "the working directory by default";
    EXPECT_EQ(ReadFileBytes(Local("data.bin")), FData);

    CliResult out = Run({"get", Url("data.bin"), "-"});
    ASSERT_EQ(out.ExitCode, 0) << out.Err;
    EXPECT_EQ(out.Out, FData);

    ::mkdir(Remote("up").c_str(), 0755);
    ASSERT_EQ(Run({"put", Local("data.bin"), Url("up/")}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(Remote("up/data.bin")), FData);
}

TEST_F(PlovikFtp, ResumeContinuesAPartialDownloadAndUpload)
{
    WriteFileBytes(Remote("data.bin"), FData);
    // A broken earlier download left its part; a local file of the name is kept until
    // the new one is whole.
    WriteFileBytes(Local("copy.bin.part"), FData.substr(0, 123457));
    CliResult get = Run({"get", "--resume", "-v", Url("data.bin"), "copy.bin"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(Local("copy.bin")), FData);
    EXPECT_NE(get.Err.find("> REST 123457"), std::string::npos) << get.Err;

    // A short file under the final name continues as well.
    WriteFileBytes(Local("short.bin"), FData.substr(0, 1000));
    ASSERT_EQ(Run({"get", "--resume", Url("data.bin"), "short.bin"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(Local("short.bin")), FData);

    WriteFileBytes(Local("up.bin"), FData);
    WriteFileBytes(Remote("up.bin"), FData.substr(0, 65536 + 17));
    CliResult put = Run({"put", "--resume", "-v", Local("up.bin"), Url("up.bin")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_NE(put.Err.find("> APPE up.bin"), std::string::npos) << put.Err;
    EXPECT_EQ(ReadFileBytes(Remote("up.bin")), FData);

    CliResult again = Run({"put", "--resume", Local("up.bin"), Url("up.bin")});
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_NE(again.Err.find("complete already"), std::string::npos);
}

// "-" reads standard input, as "get URL -" writes standard output; a pipe named as the
// local file works alike.
TEST_F(PlovikFtp, PutFromStandardInputAndAPipe)
{
    for (const std::string& local : {std::string("-"), std::string("/dev/stdin")}) {
        SCOPED_TRACE(local);
        CliRun run;
        run.Arguments = {"put", local, Url("in.bin")};
        run.Environment = {"PLOVIK_PASSWORD=secret"};
        run.WorkingDirectory = FWork.Path();
        run.Input = FData;
        CliResult r = RunCli(run);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(ReadFileBytes(Remote("in.bin")), FData);
        ::unlink(Remote("in.bin").c_str());
    }
    CliRun run;
    run.Arguments = {"put", "-", Url("dir/")};
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.Input = "x";
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_NE(r.Err.find("needs the file's name"), std::string::npos) << r.Err;
}

// Messages say what happened and what to do, in words.
TEST_F(PlovikFtp, MessagesSayWhatHappenedAndWhatToDo)
{
    ClosedPort closed;
    ::mkdir(Remote("dir").c_str(), 0755);
    WriteFileBytes(Remote("dir/in.txt"), "in");
    WriteFileBytes(Local("file.txt"), "file");
    const std::string closedPort = std::to_string(closed.Port());
    for (const auto& [name, arguments, exitCode, says] :
         std::vector<std::tuple<std::string, std::vector<std::string>, int, std::string>>{
             {"refused", {"ls", "ftp://tester@127.0.0.1:" + closedPort + "/"}, 3,
              "plovik-ftp: cannot connect to 127.0.0.1 port " + closedPort + ": connection refused\n"},
             {"get of a directory", {"get", Url("dir"), "."}, 5, "dir is a directory on the server: add -r"},
             {"rm of a directory", {"rm", Url("dir")}, 5, "dir is a directory on the server: add -r"}}) {
        SCOPED_TRACE(name);
        CliResult r = Run(arguments);
        EXPECT_EQ(r.ExitCode, exitCode) << r.Err;
        EXPECT_NE(r.Err.find(says), std::string::npos) << r.Err;
    }
    // As cp: a file put to a directory that exists goes into it.
    CliResult put = Run({"put", Local("file.txt"), Url("dir")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_EQ(ReadFileBytes(Remote("dir/file.txt")), "file");
    EXPECT_EQ(ReadFileBytes(Remote("dir/in.txt")), "in");
}

TEST_F(PlovikFtp, PutWithTempRenamesTheWholeUpload)
{
    WriteFileBytes(Local("data.bin"), FData);
    WriteFileBytes(Remote("data.bin"), "older");
    CliResult put = Run({"-v", "put", "--temp", Local("data.bin"), Url("data.bin")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_NE(put.Err.find("> STOR data.bin.part"), std::string::npos) << put.Err;
    EXPECT_NE(put.Err.find("> RNTO data.bin"), std::string::npos) << put.Err;
    EXPECT_EQ(ReadFileBytes(Remote("data.bin")), FData);
    EXPECT_FALSE(Exists(Remote("data.bin.part")));
}

TEST_F(PlovikFtp, ResumeEdgeCases)
{
    // An empty remote file with no local copy is downloaded like any other, in a tree too.
    WriteFileBytes(Remote("empty.bin"), "");
    CliResult empty = Run({"get", "--resume", Url("empty.bin"), "empty.bin"});
    ASSERT_EQ(empty.ExitCode, 0) << empty.Err;
    EXPECT_TRUE(Exists(Local("empty.bin")));
    ::mkdir(Remote("dir").c_str(), 0755);
    WriteFileBytes(Remote("dir/empty.bin"), "");
    WriteFileBytes(Remote("dir/data.bin"), FData);
    CliResult tree = Run({"get", "-r", "--resume", Url("dir"), "L"});
    ASSERT_EQ(tree.ExitCode, 0) << tree.Err;
    EXPECT_TRUE(Exists(Local("L/empty.bin")));
    EXPECT_EQ(ReadFileBytes(Local("L/data.bin")), FData);
    // The same command again means the same target: L itself, not L/dir.
    ::unlink(Local("L/data.bin").c_str());
    CliResult again = Run({"get", "-r", "--resume", Url("dir"), "L"});
    ASSERT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_EQ(ReadFileBytes(Local("L/data.bin")), FData);
    EXPECT_FALSE(Exists(Local("L/dir")));

    // An empty local file is uploaded, not "complete already" on a server that lacks it.
    WriteFileBytes(Local("nothing.bin"), "");
    CliResult put = Run({"put", "--resume", Local("nothing.bin"), Url("nothing.bin")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_TRUE(Exists(Remote("nothing.bin")));

    // A local part larger than the remote file: the two sizes where they belong.
    WriteFileBytes(Remote("small.bin"), std::string(100, 's'));
    WriteFileBytes(Local("small.bin.part"), std::string(200, 's'));
    CliResult larger = Run({"get", "--resume", Url("small.bin"), "small.bin"});
    EXPECT_EQ(larger.ExitCode, 6);
    EXPECT_NE(larger.Err.find("the local part (200 bytes) is larger than the server's file (100 bytes)"),
              std::string::npos)
        << larger.Err;
}

TEST_F(PlovikFtp, RecursiveCopiesTreesBothWaysAndRemovesThem)
{
    ::mkdir(Remote("tree").c_str(), 0755);
    ::mkdir(Remote("tree/sub").c_str(), 0755);
    ::mkdir(Remote("tree/empty").c_str(), 0755);
    WriteFileBytes(Remote("tree/top.bin"), FData);
    WriteFileBytes(Remote("tree/sub/inner.txt"), "inner\r\n");
    CliResult get = Run({"get", "-r", Url("tree"), "."});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(Local("tree/top.bin")), FData);
    EXPECT_EQ(ReadFileBytes(Local("tree/sub/inner.txt")), "inner\r\n");
    struct stat info {};
    EXPECT_TRUE(::stat(Local("tree/empty").c_str(), &info) == 0 && S_ISDIR(info.st_mode));

    CliResult put = Run({"put", "-r", Local("tree"), Url("copy")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_EQ(ReadFileBytes(Remote("copy/top.bin")), FData);
    EXPECT_EQ(ReadFileBytes(Remote("copy/sub/inner.txt")), "inner\r\n");
    EXPECT_TRUE(::stat(Remote("copy/empty").c_str(), &info) == 0 && S_ISDIR(info.st_mode));

    CliResult rm = Run({"rm", "-r", Url("copy")});
    ASSERT_EQ(rm.ExitCode, 0) << rm.Err;
    EXPECT_FALSE(Exists(Remote("copy")));
    EXPECT_TRUE(Exists(Remote("tree/top.bin")));
}

// pyftpdlib lists a link to a directory as a directory (MLSD type=dir).
TEST_F(PlovikFtp, ALinkBackUpTheTreeIsNotFollowedRoundAndRmRemovesLinksNotTheirTargets)
{
    ::mkdir(Remote("tree").c_str(), 0755);
    WriteFileBytes(Remote("tree/a.txt"), "a");
    ASSERT_EQ(::symlink("..", Remote("tree/up").c_str()), 0);
    CliResult get = Run({"get", "-r", Url("tree"), "."});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(Local("tree/a.txt")), "a");
    EXPECT_NE(get.Err.find("skipping tree/up/tree: it leads back up the tree"), std::string::npos) << get.Err;
    EXPECT_FALSE(Exists(Local("tree/up/tree")));

    // The same on the way up: "src/tree/up" leads to src, whose "tree" is an ancestor.
    ::mkdir(Local("src").c_str(), 0755);
    ::mkdir(Local("src/tree").c_str(), 0755);
    WriteFileBytes(Local("src/tree/b.txt"), "b");
    ASSERT_EQ(::symlink("..", Local("src/tree/up").c_str()), 0);
    CliResult put = Run({"put", "-r", Local("src/tree"), Url("uploaded")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_EQ(ReadFileBytes(Remote("uploaded/b.txt")), "b");
    EXPECT_NE(put.Err.find("src/tree/up/tree: it leads back up the tree"), std::string::npos) << put.Err;
    EXPECT_TRUE(Exists(Remote("uploaded/up")));
    EXPECT_FALSE(Exists(Remote("uploaded/up/tree")));

    ::mkdir(Remote("keep").c_str(), 0755);
    WriteFileBytes(Remote("keep/precious.txt"), "p");
    ::mkdir(Remote("gone").c_str(), 0755);
    ASSERT_EQ(::symlink("../keep", Remote("gone/link").c_str()), 0);
    CliResult rm = Run({"rm", "-r", Url("gone")});
    ASSERT_EQ(rm.ExitCode, 0) << rm.Err;
    EXPECT_FALSE(Exists(Remote("gone")));
    EXPECT_EQ(ReadFileBytes(Remote("keep/precious.txt")), "p");
}

TEST_F(PlovikFtp, MkdirMvAndRm)
{
    ASSERT_EQ(Run({"mkdir", Url("made")}).ExitCode, 0);
    struct stat info {};
    EXPECT_TRUE(::stat(Remote("made").c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    WriteFileBytes(Remote("made/old.txt"), "x");
    ASSERT_EQ(Run({"mv", Url("made/old.txt"), "new.txt"}).ExitCode, 0) << "a bare name stays in its directory";
    EXPECT_TRUE(Exists(Remote("made/new.txt")));
    ASSERT_EQ(Run({"mv", Url("made/new.txt"), "/top.txt"}).ExitCode, 0);
    EXPECT_TRUE(Exists(Remote("top.txt")));
    ASSERT_EQ(Run({"rm", Url("top.txt")}).ExitCode, 0);
    EXPECT_FALSE(Exists(Remote("top.txt")));
}

TEST_F(PlovikFtp, ThroughASocks5Proxy)
{
    SocksProxy proxy;
    WriteFileBytes(Remote("data.bin"), FData);
    const std::string socks = "127.0.0.1:" + std::to_string(proxy.Port());
    SocksProxy withLogin("puser", "proxypw");
    CliResult login = Run({"--socks5", "puser:proxypw@127.0.0.1:" + std::to_string(withLogin.Port()), "ls", Url()});
    ASSERT_EQ(login.ExitCode, 0) << login.Err;
    CliResult wrong = Run({"--socks5=puser:wrongpw@127.0.0.1:" + std::to_string(withLogin.Port()), "ls", Url()});
    EXPECT_EQ(wrong.ExitCode, 3) << wrong.Err;
    EXPECT_EQ(wrong.Err.find("wrongpw"), std::string::npos) << wrong.Err;
    CliResult get = Run({"--socks5", socks, "get", Url("data.bin"), "copy.bin"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(Local("copy.bin")), FData);
    CliResult put = Run({"--socks5", socks, "put", Local("copy.bin"), Url("back.bin")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_EQ(ReadFileBytes(Remote("back.bin")), FData);
}

// SOCKS 4 for an address (a real SOCKS 4 proxy refuses 4A), 4A for a name or with --socks4a.
TEST_F(PlovikFtp, ThroughASocks4Proxy)
{
    WriteFileBytes(Remote("data.bin"), FData);
    const std::string port = std::to_string(FServer.Port());
    for (const auto& [option, host, request] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"--socks4", "127.0.0.1", "4 127.0.0.1:" + port},
             {"--socks4a", "127.0.0.1", "4A 127.0.0.1:" + port},
             {"--socks4", "localhost", "4A localhost:" + port}}) {
        SCOPED_TRACE(option + " " + host);
        std::vector<std::string> targets;
        std::mutex lock;
        ScriptedServer proxy([&](PeerSocket& AClient, int) { RelaySocks4(AClient, targets, lock); }, 2);
        ::unlink(Local("copy.bin").c_str());
        CliResult get = Run({option, "127.0.0.1:" + std::to_string(proxy.Port()), "get",
                             "ftp://tester@" + host + ":" + port + "/data.bin", "copy.bin"});
        proxy.WaitDone(10000);
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_FALSE(targets.empty()) << get.Err;
        EXPECT_EQ(targets[0], request);
        ASSERT_EQ(get.ExitCode, 0) << get.Err;
        EXPECT_EQ(ReadFileBytes(Local("copy.bin")), FData);
        ASSERT_EQ(targets.size(), 2u) << "the control and the data connection both go through the proxy";
    }
}

TEST_F(PlovikFtp, EachFailureClassHasItsExitCode)
{
    ClosedPort closed;
    SocksProxy proxy;
    ::mkdir(Local("ro").c_str(), 0555);
    WriteFileBytes(Remote("data.bin"), "x");
    const std::string refused = "ftp://tester@127.0.0.1:" + std::to_string(closed.Port()) + "/";
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> Environment;
        int Code;
    };
    const std::vector<Case> cases = {
        {"usage: unknown option", {"--bogus", "ls", Url()}, {}, 2},
        {"usage: bad address", {"ls", "ftp://h:99999/"}, {}, 2},
        {"connection: refused", {"ls", refused}, {"PLOVIK_PASSWORD=secret"}, 3},
        {"connection: refused behind the proxy",
         {"--socks5", "127.0.0.1:" + std::to_string(proxy.Port()), "ls", refused},
         {"PLOVIK_PASSWORD=secret"},
         3},
        {"login: wrong password", {"ls", Url()}, {"PLOVIK_PASSWORD=wrong"}, 4},
        {"remote: no such file", {"get", Url("missing.bin"), "m.bin"}, {"PLOVIK_PASSWORD=secret"}, 5},
        {"remote: no such directory", {"rm", "-r", Url("nodir/x")}, {"PLOVIK_PASSWORD=secret"}, 5},
        {"local: no such file to upload", {"put", Local("absent.bin"), Url("a.bin")}, {"PLOVIK_PASSWORD=secret"}, 6},
        {"local: cannot write", {"get", Url("data.bin"), Local("ro/x.bin")}, {"PLOVIK_PASSWORD=secret"}, 6},
    };
    // Root writes into a read-only directory all the same.
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        if (root && std::string(c.Name) == "local: cannot write")
            continue;
        SCOPED_TRACE(c.Name);
        CliResult r = Run(c.Arguments, c.Environment);
        EXPECT_EQ(r.ExitCode, c.Code) << r.Err;
        EXPECT_EQ(r.Err.rfind("plovik-ftp: ", 0), 0u) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    EXPECT_FALSE(Exists(Local("m.bin")));
    EXPECT_FALSE(Exists(Local("m.bin.part"))) << "a refused download leaves no file";
}

TEST_F(PlovikFtp, AFailedGetKeepsTheOlderFileAndReportsNoSuccess)
{
    WriteFileBytes(Local("keep.bin"), "older");
    CliResult r = Run({"get", Url("missing.bin"), "keep.bin"});
    EXPECT_EQ(r.ExitCode, 5);
    EXPECT_EQ(ReadFileBytes(Local("keep.bin")), "older");
    EXPECT_NE(r.Err.find("missing.bin"), std::string::npos) << "the message names the file: " << r.Err;
}

TEST_F(PlovikFtp, NetrcGivesTheLogin)
{
    WriteFileBytes(Local("netrc"), "machine 127.0.0.1 login tester password secret\n");
    ::chmod(Local("netrc").c_str(), 0600);
    const std::string bare = "ftp://127.0.0.1:" + std::to_string(FServer.Port()) + "/";
    CliResult r = Run({"--netrc-file", Local("netrc"), "ls", bare}, {});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    CliResult missing = Run({"--netrc-file", Local("absent"), "ls", bare}, {});
    EXPECT_EQ(missing.ExitCode, 6) << missing.Err;
}

// --- The password stays out of every output and out of the process list ---------------

// A download large enough to fill the pipe: the program waits on its standard output
// while the test reads its command line.
TEST_F(PlovikFtp, PasswordFromTheEnvironmentOrTheAddressIsNotInTheProcessList)
{
    WriteFileBytes(Remote("big.bin"), RandomBytes(4 << 20, 3));
    const std::string withPassword =
        "ftp://tester:secret@127.0.0.1:" + std::to_string(FServer.Port()) + "/big.bin";
    SocksProxy proxy("puser", "secret");
    const std::string socks = "puser:secret@127.0.0.1:" + std::to_string(proxy.Port());
    for (const auto& [name, arguments, environment] :
         std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>{
             {"environment", {"-v", "get", Url("big.bin"), "-"}, {"PLOVIK_PASSWORD=secret"}},
             {"address", {"-v", "get", withPassword, "-"}, {}},
             {"capitalised address", {"-v", "get", "FTP" + withPassword.substr(3), "-"}, {}},
             {"proxy", {"-v", "--socks5", socks, "get", Url("big.bin"), "-"}, {"PLOVIK_PASSWORD=secret"}},
             {"proxy, one argument", {"-v", "--socks5=" + socks, "get", Url("big.bin"), "-"},
              {"PLOVIK_PASSWORD=secret"}}}) {
        SCOPED_TRACE(name);
        std::string commandLine;
        CliRun run;
        run.Arguments = arguments;
        run.Environment = environment;
        run.WorkingDirectory = FWork.Path();
        run.HoldOutput = true;
        run.WhileRunning = [&](pid_t APid, const std::string&) {
            commandLine = ProcessCommandLine(APid);
            return std::string();
        };
        CliResult r = RunCli(run);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        ASSERT_FALSE(commandLine.empty());
        EXPECT_EQ(commandLine.find("secret"), std::string::npos) << commandLine;
        EXPECT_NE(r.Err.find("> PASS ********"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("secret"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out.size(), size_t(4 << 20));
    }
}

// A core dump taken while it holds a password would hold the password: there is none.
TEST_F(PlovikFtp, NoCoreDumpWhileAPasswordIsHeld)
{
    WriteFileBytes(Remote("big.bin"), RandomBytes(4 << 20, 3));
    rlimit saved {};
    ::getrlimit(RLIMIT_CORE, &saved);
    rlimit unlimited = saved;
    unlimited.rlim_cur = unlimited.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &unlimited), 0);
    CliRun run;
    run.Arguments = {"get", Url("big.bin"), "-"};
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.WorkingDirectory = FWork.Path();
    run.HoldOutput = true;
    run.WhileRunning = [](pid_t APid, const std::string&) {
        ::kill(APid, SIGQUIT);
        return std::string();
    };
    CliResult r = RunCli(run);
    ::setrlimit(RLIMIT_CORE, &saved);
    EXPECT_EQ(r.ExitCode, -1) << "ended by the signal";
    EXPECT_FALSE(r.CoreDumped);
}

TEST_F(PlovikFtp, PasswordFromThePromptIsNotEchoedLoggedOrInTheProcessList)
{
    WriteFileBytes(Remote("data.bin"), FData);
    std::string commandLine;
    CliRun run;
    run.Arguments = {"-v", "get", Url("data.bin"), "copy.bin"};
    run.WorkingDirectory = FWork.Path();
    run.Terminal = true;
    run.WaitFor = "Password for tester@127.0.0.1: ";
    run.WhileRunning = [&](pid_t APid, const std::string&) {
        commandLine = ProcessCommandLine(APid);
        return std::string("secret\n");
    };
    CliResult r = RunCli(run);
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(ReadFileBytes(Local("copy.bin")), FData);
    EXPECT_EQ(commandLine.find("secret"), std::string::npos);
    EXPECT_EQ(r.Out.find("secret"), std::string::npos) << "the terminal showed: " << r.Out;
    EXPECT_NE(r.Out.find("> PASS ********"), std::string::npos) << r.Out;
}

TEST_F(PlovikFtp, AProgressBarShowsOnATerminalOnly)
{
    WriteFileBytes(Remote("data.bin"), FData);
    CliRun run;
    run.Arguments = {"get", Url("data.bin"), "copy.bin"};
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.WorkingDirectory = FWork.Path();
    run.Terminal = true;
    CliResult r = RunCli(run);
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_NE(r.Out.find("data.bin 100% [####################] 293.0 KiB"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("/s 00:00 left"), std::string::npos) << r.Out;
    // On pipes: nothing at all (GetAndPutAreByteExactInBothModes).
}

TEST_F(PlovikFtp, HelpAndVersion)
{
    CliResult help = Run({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* command : {"ls URL", "get URL", "put LOCAL... URL", "rm URL", "mkdir URL", "mv URL"})
        EXPECT_NE(help.Out.find(command), std::string::npos) << command;
    CliResult version = Run({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "plovik-ftp " PLOVIK_VERSION "\n");
}

} // namespace

} // namespace plovik::test
