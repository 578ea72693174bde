// The progress of a running item as the engine reports it: shown a few times a second,
// and never left behind when the transfer stalls after a burst.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/ScriptedFtpServer.h"
#include "tests/transfer/TransferSupport.h"

namespace plovik::test {

namespace {

// The item progress and the totals' bytes as they are reported, with bounded waits.
class ProgressRecord {
public:
    void Attach(TTransferEngine& AEngine)
    {
        AEngine.SetOnItemProgress([this](TObject*, int64_t, int64_t ADone, int64_t) {
            std::lock_guard<std::mutex> lock(FLock);
            FLastDone = ADone;
            FChanged.notify_all();
        });
        AEngine.SetOnTotals([this](TObject*, const TTransferTotals& ATotals) {
            std::lock_guard<std::mutex> lock(FLock);
            FLastTotal = ATotals.BytesDone;
            FChanged.notify_all();
        });
    }
    // Until the item's last report says ADone bytes (and the totals, with ATotals).
    bool WaitDone(int64_t ADone, bool ATotals = false, int ATimeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                                 [&] { return FLastDone == ADone && (!ATotals || FLastTotal == ADone); });
    }
    int64_t LastDone()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FLastDone;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int64_t FLastDone = -1;
    int64_t FLastTotal = -1;
};

} // namespace

TEST(TransferProgress, TheLastBytesBeforeAStallAreReported)
{
    // The data comes in two bursts of one receive buffer each (the connection reports
    // what it read buffer by buffer), the second right after the first was reported, well
    // inside the interval between two reports; then the server stalls.
    const std::string first(65536, 'a'), second(65536, 'b');
    DataListener data;
    std::unique_ptr<PeerSocket> held;
    Signal firstReported;
    ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
        const std::string word = CommandWord(ALine);
        if (word == "PASV") {
            APeer.SendLine("227 Entering Passive Mode (" + data.PasvText() + ")");
            return true;
        }
        if (word != "RETR")
            return false;
        APeer.SendLine("150 Opening data connection");
        held = data.Accept();
        held->Send(first);
        if (firstReported.Wait(10000))
            held->Send(second);
        APeer.WaitClosed(30000);
        return true;
    });
    TempDir local;
    auto engine = NewEngine(SettingsFor(server.Port(), "user", "pass"), 1);
    ProgressRecord progress;
    progress.Attach(*engine);
    engine->AddDownload("/f", local.File("f"), false, 1 << 20);
    engine->Start();
    ASSERT_TRUE(progress.WaitDone(static_cast<int64_t>(first.size()))) << progress.LastDone();
    firstReported.Raise();
    // The row and the totals show every byte that came, while nothing more comes.
    EXPECT_TRUE(progress.WaitDone(static_cast<int64_t>(first.size() + second.size()), true))
        << progress.LastDone();
    engine->Stop();
}

} // namespace plovik::test
