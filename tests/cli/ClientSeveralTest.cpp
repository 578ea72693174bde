// Several files per command over one connection: wildcards matched by plovik-ftp on the
// directory's listing (never sent to the server), several addresses in one get, several
// local files in one put. Against pyftpdlib.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

namespace {

// Drives the command line client against a live FTP server and judges it three ways: by exit code,
// by the bytes that arrive on the other side and by the commands in its -v trace on standard
// error. The fixture puts the remote tree straight into the server's root directory and keeps the
// local side in a temporary directory, which is also the client's working directory. The fixture's
// own Run passes the login through the environment, so no test meets a prompt. Counting "> USER"
// in the trace is how a test proves that several files shared one login.
bool Exists(const std::string& APath)
{
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& AText, const std::string& AWhat)
{
    size_t n = 0;
    for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1))
        ++n;
    return n;
}

class PlovikFtpSeveral : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(Remote("dir").c_str(), 0755);
        // Each file holds its own name, so a test can tell from the contents alone which file
        // arrived.
        for (const char* name : {"a.iso", "b.iso", "c.txt", ".hidden.iso"})
            WriteFileBytes(Remote(std::string("dir/") + name), name);
        ::mkdir(Remote("dir/sub.iso").c_str(), 0755);
        WriteFileBytes(Remote("dir/sub.iso/in.txt"), "in");
        ::mkdir(FWork.File("dest").c_str(), 0755);
    }
    std::string Url(const std::string& APath) const
    {
        return "ftp://tester@127.0.0.1:" + std::to_string(FServer.Port()) + "/" + APath;
    }
    std::string Remote(const std::string& APath) const { return FServer.Root() + "/" + APath; }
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

TEST_F(PlovikFtpSeveral, WildcardsMatchNoneOneOrMany)
{
    struct Case {
        const char* Pattern;
        // Options put before the command word: empty, or "-r".
        std::vector<std::string> Recursive;
        int ExitCode;
        std::vector<std::string> Got;
    };
    const Case cases[] = {
        {"dir/*.zip", {}, 5, {}},
        {"dir/a.*", {}, 0, {"a.iso"}},
        {"dir/?.iso", {}, 0, {"a.iso", "b.iso"}},
        {"dir/*.iso", {}, 0, {"a.iso", "b.iso"}},
        {"dir/[bc].*", {}, 0, {"b.iso", "c.txt"}},
        {"dir/*.iso", {"-r"}, 0, {"a.iso", "b.iso", "sub.iso/in.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pattern + std::string(c.Recursive.empty() ? "" : " -r"));
        TempDir dest;
        std::vector<std::string> arguments = c.Recursive;
        for (const std::string& a : {std::string("-v"), std::string("get"), Url(c.Pattern), dest.Path() + "/"})
            arguments.push_back(a);
        CliResult r = Run(arguments);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err;
        // Only in.txt sits below a subdirectory, so a slash in the name selects its contents,
        // "in".
        for (const std::string& name : c.Got)
            EXPECT_EQ(ReadFileBytes(dest.File(name)), name.find('/') != std::string::npos ? "in" : name) << name;
        // With -r the expected entry is "sub.iso/in.txt", so a bare "sub.iso" is not in Got
        // although the directory rightly exists; hence the exception.
        for (const char* name : {"a.iso", "b.iso", "c.txt", ".hidden.iso", "sub.iso"})
            if (std::find(c.Got.begin(), c.Got.end(), name) == c.Got.end() &&
                !(std::string(name) == "sub.iso" && !c.Recursive.empty())) {
                EXPECT_FALSE(Exists(dest.File(name))) << name;
            }
        for (size_t at = r.Err.find("\n> "); at != std::string::npos; at = r.Err.find("\n> ", at + 1)) {
            // With "\n> " at 10 and the next newline at 20 this takes 7 characters from 13, the
            // command without its marker. On a last line without a newline the length is huge and
            // substr stops at the end.
            const std::string sent = r.Err.substr(at + 3, r.Err.find('\n', at + 1) - at - 3);
            if (sent.rfind("PASS ", 0) != 0) {
                EXPECT_EQ(sent.find_first_of("*?["), std::string::npos) << "the pattern is never sent: " << sent;
            }
        }
        if (c.Recursive.empty()) {
            EXPECT_EQ(Count(r.Err, "> USER"), 1u) << "one connection";
        }
    }
}

TEST_F(PlovikFtpSeveral, SeveralAddressesAndSeveralLocalFilesOverOneConnection)
{
    CliResult get = Run({"-v", "get", Url("dir/a.iso"), Url("dir/c.txt"), "dest"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(FWork.File("dest/a.iso")), "a.iso");
    EXPECT_EQ(ReadFileBytes(FWork.File("dest/c.txt")), "c.txt");
    EXPECT_EQ(Count(get.Err, "> USER"), 1u);

    // SetUp makes "dest" but not "nowhere": two sources need an existing local directory, and its
    // lack is a usage error.
    CliResult notDirectory = Run({"get", Url("dir/a.iso"), Url("dir/c.txt"), "nowhere"});
    EXPECT_EQ(notDirectory.ExitCode, 2) << notDirectory.Err;

    for (const char* name : {"x.txt", "y.txt", "z.txt"})
        WriteFileBytes(FWork.File(name), name);
    ::mkdir(Remote("up").c_str(), 0755);
    // Both spellings name the directory just made, so the slash must not matter.
    for (const std::string& target : {std::string("up/"), std::string("up")}) {
        SCOPED_TRACE(target);
        CliResult put = Run({"-v", "put", FWork.File("x.txt"), FWork.File("y.txt"), FWork.File("z.txt"), Url(target)});
        ASSERT_EQ(put.ExitCode, 0) << put.Err;
        for (const char* name : {"x.txt", "y.txt", "z.txt"})
            EXPECT_EQ(ReadFileBytes(Remote(std::string("up/") + name)), name);
        EXPECT_EQ(Count(put.Err, "> USER"), 1u);
    }
    // A missing target on the server exits 5, not 2 as the local one above.
    CliResult noDirectory = Run({"put", FWork.File("x.txt"), FWork.File("y.txt"), Url("missing")});
    EXPECT_EQ(noDirectory.ExitCode, 5) << noDirectory.Err;
}

} // namespace

} // namespace plovik::test
