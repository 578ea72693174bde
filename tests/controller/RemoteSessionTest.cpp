// The window's session on a file server: operations on a thread of their own while the
// window's thread pumps, questions put to the window's thread, a stop that aborts the
// server and ends the wait, and the operation's own error raised where it was run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/controller/RemoteSession.h"
#include "base/IdException.h"

using namespace plovik;
using namespace plovik::app;

namespace {

// A server whose listing waits until it is aborted; the rest does nothing.
class WaitingServer : public TFileServer {
public:
    void Connect() override {}
    void Disconnect() override {}
    bool Connected() const override { return true; }
    TServerAbilities Abilities() override { return {}; }
    std::vector<TServerEntry> List(const std::string&, bool) override
    {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [this] { return FAborted; });
        throw EIdException("aborted");
    }
    bool Stat(const std::string&, TServerEntry&) override { return false; }
    void Download(const std::string&, TStream*, int64_t, const TServerProgress&, int64_t) override {}
    void Upload(TStream*, const std::string&, int64_t, const TServerProgress&) override {}
    void MakeDirectory(const std::string&) override {}
    void RemoveDirectory(const std::string&) override {}
    void DeleteFile(const std::string&) override { throw EIdException("refused"); }
    void Rename(const std::string&, const std::string&) override {}
    int64_t Size(const std::string&) override { return -1; }
    int64_t ModifiedTime(const std::string&) override { return -1; }
    bool SetModifiedTime(const std::string&, int64_t) override { return false; }
    bool ChangePermissions(const std::string&, int32_t) override { return false; }
    std::string Hash(const std::string&, THashKind) override { return {}; }
    void Abort() override
    {
        std::lock_guard<std::mutex> lock(FLock);
        FAborted = true;
        ++Aborts;
        FWake.notify_all();
    }
    TServerFailure Classify(const std::exception&) const override { return sfPermanent; }
    std::atomic<int> Aborts{0};

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FAborted = false;
};

class Stopped : public std::exception {};

TEST(RemoteSession, RunsTheOperationBesideTheWindowAndItsQuestionsOnTheWindowsThread)
{
    const std::thread::id window = std::this_thread::get_id();
    TRemoteSession* self = nullptr;
    TRemoteSession session(std::make_unique<WaitingServer>(), [] {});
    self = &session;
    std::thread::id operation;
    std::thread::id asked;
    std::string logged;
    session.Run([&](TFileServer&) {
        operation = std::this_thread::get_id();
        EXPECT_TRUE(self->OnWindowThread([&] { asked = std::this_thread::get_id(); }));
        self->Post([&] { logged = "posted"; });
    });
    EXPECT_NE(operation, window);
    EXPECT_EQ(asked, window);
    EXPECT_EQ(logged, "posted");
    // The operation's own error comes out where it was run.
    try {
        session.Run([](TFileServer& AServer) { AServer.DeleteFile("x"); });
        FAIL() << "no error";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(), "refused");
    }
}

TEST(RemoteSession, AStopFromThePumpAbortsTheServerRefusesLaterQuestionsAndIsRaisedOnceTheOperationEnded)
{
    auto owned = std::make_unique<WaitingServer>();
    WaitingServer* server = owned.get();
    int pumps = 0;
    TRemoteSession* self = nullptr;
    // The third pump is the user's stop.
    TRemoteSession session(std::move(owned), [&] {
        if (++pumps == 3)
            throw Stopped();
    });
    self = &session;
    std::atomic<bool> ended{false};
    bool askedAfterStop = true;
    bool ranAfterStop = false;
    EXPECT_THROW(session.Run([&](TFileServer& AServer) {
                     try {
                         AServer.List("/", false);
                     } catch (const EIdException&) {
                         askedAfterStop = self->OnWindowThread([&] { ranAfterStop = true; });
                         ended = true;
                         throw;
                     }
                 }),
                 Stopped);
    EXPECT_TRUE(ended);
    EXPECT_EQ(server->Aborts.load(), 1);
    EXPECT_FALSE(askedAfterStop);
    EXPECT_FALSE(ranAfterStop);
    EXPECT_EQ(pumps, 3);
    // The next operation runs again.
    bool ran = false;
    session.Run([&](TFileServer&) { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace
