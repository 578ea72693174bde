// The window's report of an error that leaves a handler: the error's message, and under
// it the system's reason when a file failed for one.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/qt/ErrorReport.h"
#include "base/IdException.h"
#include "platform/Streams.h"

using namespace plovik;
using namespace plovik::app;

namespace {

// Runs handlers that throw through RunHandler and compares the exact text that reaches the
// installed reporter, which collects it in Reports.
class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetErrorReporter([this](const std::string& AMessage) { Reports.push_back(AMessage); });
    }
    // The reporter captures this fixture, so it is removed before the fixture is destroyed.
    void TearDown() override { SetErrorReporter(nullptr); }

    std::vector<std::string> Reports;
};

TEST_F(ErrorReportTest, AFullDiskShowsTheReasonUnderTheMessage)
{
    // On Linux /dev/full opens normally but fails writes with ENOSPC, so the error comes from
    // WriteBuffer and not from the constructor.
    RunHandler([] {
        TFileStream full("/dev/full", fmOpenWrite);
        full.WriteBuffer("abc", 3);
    });
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0], std::string("Stream write error\n") + std::strerror(ENOSPC));
}

TEST_F(ErrorReportTest, AReasonThatTheMessageGivesIsNotRepeated)
{
    RunHandler([] { TFileStream missing("/nonexistent-dir/f.bin", fmOpenRead); });
    ASSERT_EQ(Reports.size(), 1u);
    // The message already ends with the ENOENT text; a reason appended again on a second line
    // would break this equality.
    EXPECT_EQ(Reports[0], std::string("Cannot open file \"/nonexistent-dir/f.bin\". ") + std::strerror(ENOENT));
}

TEST_F(ErrorReportTest, ErrorsWithoutAReasonShowTheirMessageAlone)
{
    // Reading one byte from an empty memory stream fails without a system call, so there is no
    // system reason to add.
    RunHandler([] {
        TMemoryStream empty;
        char c;
        empty.ReadBuffer(&c, 1);
    });
    RunHandler([] { throw EIdConnectTimeout(); });
    EXPECT_EQ(Reports, (std::vector<std::string>{"Stream read error", "Connect timed out."}));
}

} // namespace
