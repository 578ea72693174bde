// scripts/check-layers on a copy of the source tree: it passes on the tree as it is and
// fails, naming the file and the line, once an include reaches a layer above.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "tests/support/RealServers.h"

using namespace plovik::test;

namespace {

namespace fs = std::filesystem;

// What one run of the script gave. ExitCode stays -1 when the pipe cannot be opened or the script
// ends by a signal, so it matches neither the 0 nor the 1 that the tests expect.
struct Outcome {
    int ExitCode = -1;
    std::string Output;
};

Outcome CheckLayers(const std::string& ARoot)
{
    // popen reads standard output alone; 2>&1 brings the error stream along, so an empty Output
    // means that the script was silent on both.
    const std::string command = std::string(PLOVIK_SOURCE_DIR) + "/scripts/check-layers " + ARoot + " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    std::array<char, 4096> chunk{};
    // Read to the end before pclose, or a script with much to say could block on a full pipe.
    // fread returns 0 at the end, which stops the loop.
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe))
        outcome.Output.append(chunk.data(), n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: WEXITSTATUS means something only after
    // WIFEXITED.
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The layer folders of the real tree, copied into a temporary root.
class CheckLayersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test plants its lines in a copy of its own. Without the recursive option
        // subfolders such as app/controller, which a case below edits, would be left out.
        for (const char* folder : {"platform", "base", "stack", "socket", "connection", "ftp", "sftp", "transfer", "app"})
            fs::copy(fs::path(PLOVIK_SOURCE_DIR) / folder, fs::path(Tree.Path()) / folder, fs::copy_options::recursive);
    }
    void Append(const std::string& AFile, const std::string& ALines)
    {
        WriteFileBytes(Tree.File(AFile), ReadFileBytes(Tree.File(AFile)) + ALines);
    }
    // Append puts its line last and ends it with a newline, so the newline count is that line's
    // number: 40 lines and one planted give 41.
    int LineCount(const std::string& AFile)
    {
        const std::string text = ReadFileBytes(Tree.File(AFile));
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    TempDir Tree;
};

TEST_F(CheckLayersTest, PassesOnTheTreeAsItIs)
{
    const Outcome outcome = CheckLayers(Tree.Path());
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    EXPECT_EQ(outcome.Output, "");
}

TEST_F(CheckLayersTest, FailsOnAPlantedUpwardIncludeWithFileAndLine)
{
    struct Case {
        const char* File;
        const char* Include;
        const char* Says;
    };
    const Case cases[] = {
        {"stack/IdStack.h", "#include \"connection/IdTCPConnection.h\"", "a layer above it"},
        {"socket/IdSocks.cpp", "#include \"ftp/IdFTP.h\"", "a layer above it"},
        {"app/controller/MainForm.cpp", "#include \"app/qt/MainWindow.h\"", "a layer above it"},
        {"ftp/IdFTP.cpp", "#include <QString>", "only app/qt may"},
        // sftp stands beside ftp and the connection core, not on them.
        {"sftp/SftpClient.cpp", "#include \"ftp/IdFTP.h\"", "a layer above it"},
        {"sftp/SftpClient.cpp", "#include \"connection/IdTCPClient.h\"", "a layer above it"},
        {"sftp/SftpClient.h", "#include \"transfer/FileServer.h\"", "a layer above it"},
        {"base/IdGlobal.cpp", "#include \"IdException.h\"", "is not named by its folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        // Kept to undo the case: a planted line left behind would fail the next one too.
        const std::string before = ReadFileBytes(Tree.File(c.File));
        Append(c.File, std::string(c.Include) + "\n");
        const Outcome outcome = CheckLayers(Tree.Path());
        EXPECT_EQ(outcome.ExitCode, 1);
        const std::string where = std::string(c.File) + ":" + std::to_string(LineCount(c.File)) + ":";
        EXPECT_NE(outcome.Output.find(where), std::string::npos) << outcome.Output;
        EXPECT_NE(outcome.Output.find(c.Says), std::string::npos) << outcome.Output;
        WriteFileBytes(Tree.File(c.File), before);
    }
    // With each file restored the script passes again, so the failures came from the planted lines
    // alone.
    EXPECT_EQ(CheckLayers(Tree.Path()).ExitCode, 0);
}

} // namespace
