// Paths a server could misread: a name that starts with "-" (taken for options when sent
// as the argument of NLST, LIST or MLSD) and one with blanks (taken for a pattern by some
// servers). plovik-ftp lists a directory by entering it, so every command works on the
// directory named and never on the login directory. Against pyftpdlib, which reads a
// leading "-" of a listing argument as options, and a scripted server for the exact lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/cli/CliRun.h"
#include "tests/cli/TreeServer.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

namespace plovik::test {

namespace {

bool Exists(const std::string& APath)
{
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0;
}

class OddPaths : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        WriteFileBytes(FServer.Root() + "/outer.txt", "outer");
        ::mkdir((FServer.Root() + "/" + Name()).c_str(), 0755);
        WriteFileBytes(FServer.Root() + "/" + Name() + "/inner.txt", "inner");
        ::mkdir((FServer.Root() + "/" + Name() + "/sub").c_str(), 0755);
        WriteFileBytes(FServer.Root() + "/" + Name() + "/sub/deep.txt", "deep");
    }
    std::string Name() const { return GetParam(); }
    std::string Url(const std::string& APath) const
    {
        return "ftp://tester@127.0.0.1:" + std::to_string(FServer.Port()) + "/" + APath;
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

TEST_P(OddPaths, GetAndRmWorkOnTheDirectoryNamed)
{
    CliResult get = Run({"get", "-r", Url(Name()), "."});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(FWork.File(Name() + "/inner.txt")), "inner");
    EXPECT_EQ(ReadFileBytes(FWork.File(Name() + "/sub/deep.txt")), "deep");
    EXPECT_FALSE(Exists(FWork.File(Name() + "/outer.txt")));

    CliResult rm = Run({"rm", "-r", Url(Name())});
    ASSERT_EQ(rm.ExitCode, 0) << rm.Err;
    EXPECT_FALSE(Exists(FServer.Root() + "/" + Name()));
    EXPECT_EQ(ReadFileBytes(FServer.Root() + "/outer.txt"), "outer");
}

INSTANTIATE_TEST_SUITE_P(Names, OddPaths, ::testing::Values("-ldir", "-rmdir", "two words", "-a b"),
                         [](const auto& AInfo) {
                             std::string name;
                             for (char c : std::string(AInfo.param))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A directory of the tree that cannot be entered stops the walk with an error naming it:
// nothing is listed or fetched under another path in its place.
TEST(PlovikFtpWalk, ADirectoryThatCannotBeEnteredStopsWithAnError)
{
    TransferPeer transfer;
    transfer.FeatReply = "211-Features\r\n MLST type*;size*;\r\n211 End\r\n";
    transfer.Content = "type=dir; locked\r\n";
    ScriptedFtpServer server(TreeResponder(transfer, "550 Permission denied"), "220 Scripted FTP ready", 2);
    TempDir work;
    CliResult r = GetTree(server, work.Path());
    EXPECT_EQ(r.ExitCode, 5) << r.Err;
    EXPECT_NE(r.Err.find("cannot enter the directory tree/locked"), std::string::npos) << r.Err;
    server.WaitDone();
    int listings = 0;
    std::vector<std::string> lines = server.Lines(0);
    for (const std::string& line : server.Lines(1))
        lines.push_back(line);
    for (const std::string& line : lines) {
        const std::string word = CommandWord(line);
        if (word == "MLSD" || word == "NLST" || word == "LIST") {
            EXPECT_EQ(line, word) << "a listing takes no path";
            ++listings;
        }
        EXPECT_NE(word, "RETR") << line;
    }
    EXPECT_EQ(listings, 1) << "tree only";
}

// A server that reads a listing's argument its own way: a leading "-" as options (it
// lists the current directory), anything else as a pattern (a name with blanks, or one
// that does not exist, matches nothing, with success). ls enters the directory first.
struct LsCase {
    const char* Name;
    const char* Path;
    int ExitCode;
    const char* Out;
    const char* Err;
};

const LsCase kLs[] = {
    {"DashName", "-ldir", 0, "inner.txt\n", ""},
    {"Blanks", "two words", 0, "inner.txt\n", ""},
    {"MissingDirectory", "missing", 5, "", "missing: no such file or directory on the server"},
    {"File", "file.txt", 0, "file.txt\n", ""},
    {"Home", "", 0, "-ldir\nfile.txt\ntwo words\n", ""},
};

class LsOnAServerThatReadsOptions : public ::testing::TestWithParam<LsCase> {};

TEST_P(LsOnAServerThatReadsOptions, ListsTheDirectoryNamedOrFails)
{
    const LsCase& c = GetParam();
    TransferPeer transfer;
    auto inner = transfer.AsResponder();
    std::string cwd = "/";
    ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
        const std::string word = CommandWord(ALine);
        const std::string argument = ALine.size() > word.size() + 1 ? ALine.substr(word.size() + 1) : "";
        if (word == "PWD") {
            APeer.SendLine("257 \"" + cwd + "\"");
            return true;
        }
        if (word == "CWD") {
            const bool known = argument == "/" || argument == "-ldir" || argument == "two words";
            if (known)
                cwd = argument == "/" ? "/" : "/" + argument;
            APeer.SendLine(known ? "250 OK" : "550 No such directory");
            return true;
        }
        if (word == "SIZE") {
            APeer.SendLine(argument == "file.txt" ? "213 5" : "550 Not a file");
            return true;
        }
        if (word == "NLST") {
            const std::string here = cwd == "/" ? "-ldir\r\nfile.txt\r\ntwo words\r\n" : "inner.txt\r\n";
            transfer.Content = argument.empty() || argument[0] == '-' ? here : argument == "file.txt" ? "file.txt\r\n" : "";
        }
        return inner(APeer, ALine);
    });
    CliRun run;
    TempDir work;
    run.Arguments = {"ls", "ftp://user@127.0.0.1:" + std::to_string(server.Port()) + "/" + c.Path};
    run.Environment = {"PLOVIK_PASSWORD=pass"};
    run.WorkingDirectory = work.Path();
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err;
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    server.WaitDone();
}

INSTANTIATE_TEST_SUITE_P(Cases, LsOnAServerThatReadsOptions, ::testing::ValuesIn(kLs),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace

} // namespace plovik::test
