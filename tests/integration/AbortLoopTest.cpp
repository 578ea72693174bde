// Aborts from another thread at random points of real transfers (pyftpdlib on loopback):
// downloads and uploads, passive and active. Wherever an abort meets a transfer (before
// it, during the set-up, in the data phase, at its end) the transfer ends without an
// error, as aborted or, when the abort came too late, as complete; and the control
// connection is in step afterwards: PWD gets its own 257 and a listing succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

constexpr int kTrials = 20;
constexpr int64_t kFileSize = 4 * 1024 * 1024;

class AbortLoop : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(AbortLoop, EveryAbortLeavesTheConnectionInStep)
{
    const bool passive = std::get<0>(GetParam());
    const bool upload = std::get<1>(GetParam());
    FtpServer server;
    WriteFileBytes(server.Root() + "/big.bin", PatternString(kFileSize));
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetPassive(passive);
    ftp.SetReadTimeout(20000);
    ftp.SetRecvBufferSize(32768);
    ftp.SetSendBufferSize(32768);
    // A millisecond per chunk spreads a transfer over about 130 ms, so that the random
    // moments below fall before it, into its set-up, its data phase and its end.
    ftp.SetOnWork([](TObject*, TWorkMode, int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    EventRecorder statuses;
    statuses.AttachStatus(ftp);
    ASSERT_TRUE(RunWithTimeout([&] { ftp.ConnectAndLogin(true, -1); }, 20000));

    const unsigned seed = 1000u + (passive ? 1u : 0u) + (upload ? 2u : 0u);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 160);
    int aborted = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
        statuses.Clear();
        const int delay = moment(random);
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ftp.AbortTransfer();
        });
        std::string failure;
        TMemoryStream downloaded;
        PatternSource source(kFileSize);
        const bool ended = RunWithTimeout(
            [&] {
                try {
                    if (upload)
                        ftp.UploadStream(&source, "up.bin", false);
                    else
                        ftp.DownloadToStream("big.bin", &downloaded, false);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            },
            30000);
        aborter.join();
        ASSERT_TRUE(ended) << "the transfer did not end";
        EXPECT_EQ(failure, "") << "the abort surfaced as an error";
        const std::vector<std::string> texts = statuses.StatusTexts();
        ASSERT_FALSE(texts.empty());
        if (texts.back() == "Transfer aborted") {
            ++aborted;
        } else {
            EXPECT_EQ(texts.back(), "Transfer complete");
            if (!upload) {
                EXPECT_EQ(downloaded.Size(), kFileSize);
            }
        }
        EXPECT_EQ(ftp.DataConnection(), nullptr);
        ASSERT_TRUE(RunWithTimeout(
            [&] {
                EXPECT_EQ(ftp.CurrentDirectory(), "/");
                TStringList names;
                EXPECT_NO_THROW(ftp.ListDirectory(&names, "", false));
                EXPECT_NE(names.IndexOf("big.bin"), -1);
            },
            20000));
        ASSERT_TRUE(ftp.IsConnected());
    }
    // The moments cover the transfers: most of them meet an abort.
    EXPECT_GE(aborted, kTrials / 2);
    ftp.SetOnWork(nullptr);
    ftp.CloseConnection();
}

INSTANTIATE_TEST_SUITE_P(Modes, AbortLoop, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& AInfo) {
                             return std::string(std::get<0>(AInfo.param) ? "Passive" : "Active") +
                                    (std::get<1>(AInfo.param) ? "Upload" : "Download");
                         });

} // namespace
