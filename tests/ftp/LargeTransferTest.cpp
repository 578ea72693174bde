// Transfers beyond 2 GiB arrive whole in both directions: the counts are 64-bit from
// the data connection to the stream. The bytes are generated and checked on the fly.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/IdException.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

using plovik::test::PatternSink;
using plovik::test::PatternSource;

namespace {

constexpr int64_t kSize = (int64_t(1) << 31) + 12345;

TEST(FtpLargeTransfer, MoreThan2GiBArriveWholeInBothDirections)
{
    std::unique_ptr<ScriptedServer> data;
    std::atomic<int64_t> uploaded{0};
    std::atomic<bool> upload{false};
    ScriptedFtpServer peer([&](PeerSocket& APeer, const std::string& ALine) {
        const std::string word = CommandWord(ALine);
        if (word == "PASV") {
            data = std::make_unique<ScriptedServer>(
                [&](PeerSocket& AData, int) {
                    // The test sets the direction before it starts the transfer.
                    if (upload)
                        uploaded = plovik::test::ReceivePattern(AData.Fd());
                    else
                        plovik::test::SendPattern(AData.Fd(), kSize);
                },
                1);
            APeer.SendLine("227 Entering Passive Mode (" + plovik::test::PasvAddress(data->Port()) + ")");
            return true;
        }
        if (word == "RETR" || word == "STOR") {
            APeer.SendLine("150 Here it comes");
            data->WaitDone(120000);
            APeer.SendLine("226 Done");
            data.reset();
            return true;
        }
        return false;
    });
    auto ftp = NewClient(peer.Port());
    ftp->SetPassive(true);
    ftp->ConnectAndLogin(true, -1);

    PatternSink sink;
    int64_t lastWork = 0;
    ftp->SetOnWork([&](TObject*, TWorkMode, int64_t ACount) { lastWork = ACount; });
    ASSERT_TRUE(plovik::test::RunWithTimeout([&] { ftp->DownloadToStream("huge", &sink, false); }, 240000));
    EXPECT_EQ(sink.Size(), kSize);
    EXPECT_TRUE(sink.Intact);
    // The read work counts whole chunks; the tail still buffered at the close is not.
    EXPECT_GE(lastWork, int64_t(1) << 31);

    upload = true;
    PatternSource source(kSize);
    ASSERT_TRUE(plovik::test::RunWithTimeout([&] { ftp->UploadStream(&source, "huge", false); }, 240000));
    // The receiver gives -1 for a wrong byte.
    EXPECT_EQ(uploaded.load(), kSize);
    EXPECT_EQ(lastWork, kSize);
    ftp->CloseConnection();
}

} // namespace
