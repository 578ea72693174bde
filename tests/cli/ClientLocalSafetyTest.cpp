// Downloads never write through a link planted in the target folder: the part file is
// made exclusively, only a regular file is resumed, and get -r never enters a local link.
// Against a real server (pyftpdlib); each case plants its link and checks that the file
// the link leads to is untouched.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

namespace {

struct LinkCase {
    const char* Name;
    // Plants links in the work folder (AWork), which has "victim" (a file) and
    // "outside" (a folder) to lead to.
    std::function<void(const std::string& AWork)> Plant;
    std::vector<std::string> Arguments; // "URL" stands for the server's address
    int ExitCode;
    // What must be a regular file holding the remote bytes afterwards (empty: none).
    const char* Downloaded;
};

void Link(const std::string& ATarget, const std::string& APath)
{
    ASSERT_EQ(::symlink(ATarget.c_str(), APath.c_str()), 0) << APath;
}

const LinkCase kLinks[] = {
    {"PartFileLinkIsNotWrittenThrough",
     [](const std::string& AWork) { Link(AWork + "/victim", AWork + "/file.bin.part"); },
     {"get", "URL/file.bin", "file.bin"}, 0, "file.bin"},
    {"ResumeRefusesALinkedDestination", [](const std::string& AWork) { Link(AWork + "/victim", AWork + "/file.bin"); },
     {"--resume", "get", "URL/file.bin", "file.bin"}, 6, ""},
    {"ResumeRefusesALinkedPart",
     [](const std::string& AWork) { Link(AWork + "/victim", AWork + "/file.bin.part"); },
     {"--resume", "get", "URL/file.bin", "file.bin"}, 6, ""},
    {"TreeReplacesALinkedFile",
     [](const std::string& AWork) {
         ::mkdir((AWork + "/tree").c_str(), 0755);
         Link(AWork + "/victim", AWork + "/tree/file.bin");
     },
     {"-r", "get", "URL/tree", "."}, 0, "tree/file.bin"},
    {"TreeNeverEntersALinkedFolder",
     [](const std::string& AWork) {
         ::mkdir((AWork + "/tree").c_str(), 0755);
         Link(AWork + "/outside", AWork + "/tree/sub");
     },
     {"-r", "get", "URL/tree", "."}, 6, ""},
};

class LocalLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LocalLinks, AreNeverWrittenThrough)
{
    const LinkCase& c = GetParam();
    FtpServer server;
    TempDir work;
    const std::string data = RandomBytes(70000, 5);
    WriteFileBytes(server.Root() + "/file.bin", data);
    ::mkdir((server.Root() + "/tree").c_str(), 0755);
    ::mkdir((server.Root() + "/tree/sub").c_str(), 0755);
    WriteFileBytes(server.Root() + "/tree/file.bin", data);
    WriteFileBytes(server.Root() + "/tree/sub/file.bin", data);
    WriteFileBytes(work.File("victim"), "precious");
    ::mkdir(work.File("outside").c_str(), 0755);
    c.Plant(work.Path());

    CliRun run;
    for (const std::string& argument : c.Arguments)
        run.Arguments.push_back(argument.rfind("URL", 0) == 0 ? "ftp://tester@127.0.0.1:" +
                                                                    std::to_string(server.Port()) + argument.substr(3)
                                                              : argument);
    run.Environment = {"PLOVIK_PASSWORD=secret"};
    run.WorkingDirectory = work.Path();
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err;
    EXPECT_EQ(ReadFileBytes(work.File("victim")), "precious");
    struct stat info {};
    EXPECT_EQ(::lstat(work.File("outside/file.bin").c_str(), &info), -1) << "written into the linked folder";
    if (*c.Downloaded != '\0') {
        ASSERT_EQ(::lstat(work.File(c.Downloaded).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(ReadFileBytes(work.File(c.Downloaded)), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalLinks, ::testing::ValuesIn(kLinks),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace

} // namespace plovik::test
