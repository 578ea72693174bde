// Sending a file stream: straight from the file where nothing has to see the bytes,
// copied in SendBufferSize chunks where something does, byte for byte either way.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "connection/IdIntercept.h"
#include "connection/IdTCPClient.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;
using conn_test::FaultyHandler;
using conn_test::Open;

ScriptedServer::Handler Drain()
{
    return [](PeerSocket& APeer, int) { APeer.ReadUntilClose(20000); };
}

// A socket handler that changes the bytes it sends (as TLS does), so a file must not
// be handed to the system under it.
class ChangingHandler : public FaultyHandler {
public:
    using FaultyHandler::FaultyHandler;
    bool SendsBytesUnchanged() const override { return false; }
};

// An anti-freeze whose turns do nothing.
class IdleAntiFreeze : public TIdAntiFreezeBase {
public:
    void PumpMessages() override {}
};

int64_t Sum(const std::vector<int32_t>& AValues) { return std::accumulate(AValues.begin(), AValues.end(), int64_t{0}); }

struct PathCase {
    const char* Name;
    std::function<FaultyHandler*(TIdTCPClient& AClient)> Prepare; // installs the handler
    int64_t Start;     // the file's position before the write
    int64_t SizeArg;   // WriteFromStream's size: 0 = to the end
    bool All;          // WriteFromStream's all flag
    bool StraightFromFile;
};

TEST(FileSend, AFileGoesStraightFromTheFileOnlyWhereNothingHasToSeeItsBytes)
{
    const std::string bytes = RandomBytes(1024 * 1024 + 12345, 7);
    TIdConnectionIntercept intercept(nullptr);
    int64_t intercepted = 0;
    intercept.SetOnSend([&](TIdConnectionIntercept*, TStream* S) { intercepted += S->Size(); });
    auto plain = [](TIdTCPClient& AClient) { return new FaultyHandler(&AClient); };
    std::unique_ptr<IdleAntiFreeze> antiFreeze;
    const std::vector<PathCase> cases = {
        {"whole file", plain, 0, 0, true, true},
        {"from its position to the end", plain, 777, 0, false, true},
        {"a part from its position", plain, 100, 300001, false, true},
        {"with an intercept", [&](TIdTCPClient& AClient) {
             AClient.SetIntercept(&intercept);
             return new FaultyHandler(&AClient);
         }, 0, 0, true, false},
        {"with ZeroCopySend off", [](TIdTCPClient& AClient) {
             AClient.SetZeroCopySend(false);
             return new FaultyHandler(&AClient);
         }, 0, 0, true, false},
        {"under a handler that changes the bytes", [](TIdTCPClient& AClient) { return new ChangingHandler(&AClient); },
         0, 0, true, false},
        {"while an anti-freeze slices every wait", [&](TIdTCPClient& AClient) {
             antiFreeze = std::make_unique<IdleAntiFreeze>();
             antiFreeze->SetSliceEveryWait(true);
             return new FaultyHandler(&AClient);
         }, 0, 0, true, true},
    };
    for (const PathCase& k : cases) {
        SCOPED_TRACE(k.Name);
        TempDir dir;
        const std::string path = dir.Path() + "/up.bin";
        WriteFileBytes(path, bytes);
        ScriptedServer server(Drain());
        TIdTCPClient client;
        FaultyHandler* handler = k.Prepare(client);
        client.SetIOHandler(handler);
        Open(client, server.Port());
        EventRecorder log;
        log.AttachWork(client);
        intercepted = 0;
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        file.SetPosition(k.Start);
        client.WriteFromStream(&file, k.All, false, k.SizeArg);
        const int64_t from = k.All ? 0 : k.Start;
        const int64_t count = k.SizeArg == 0 ? static_cast<int64_t>(bytes.size()) - from : k.SizeArg;
        EXPECT_EQ(file.Position(), from + count);
        EXPECT_EQ(log.Lines().front(), "begin:w:" + std::to_string(count));
        EXPECT_EQ(log.Only("work:w").back(), "work:w:" + std::to_string(count));
        EXPECT_EQ(log.Lines().back(), "end:w");
        // Copied bytes pass the handler's SendFrom; bytes sent from the file do not.
        EXPECT_EQ(Sum(handler->Sends), k.StraightFromFile ? 0 : count);
        if (client.Intercept() != nullptr) {
            EXPECT_EQ(intercepted, count);
        }
        client.CloseConnection();
        client.SetIntercept(nullptr);
        antiFreeze.reset();
        ASSERT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Received() == bytes.substr(static_cast<size_t>(from), static_cast<size_t>(count)));
    }
}

TEST(FileSend, FilesThatCannotGoStraightFromTheFileAreReadAsAnyStream)
{
    // A write-only handle cannot be read: the copying path's read error, not a socket error.
    TempDir dir;
    const std::string path = dir.Path() + "/w.bin";
    WriteFileBytes(path, "0123456789");
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    {
        TFileStream writeOnly(path, fmOpenWrite);
        EXPECT_RAISES(client.WriteFromStream(&writeOnly, true, false, 0), EReadError, "Stream read error");
    }
    // A device is no regular file: it is read up to the size asked, like any stream.
    {
        TFileStream zeros("/dev/zero", fmOpenRead);
        client.WriteFromStream(&zeros, false, false, 1000);
    }
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), std::string(1000, '\0'));
}

TEST(FileSend, AFileCutShortDuringTheSendRaisesNoDataToReadAfterWhatItHad)
{
    for (bool zeroCopy : {true, false}) {
        SCOPED_TRACE(zeroCopy ? "straight from the file" : "copied");
        TempDir dir;
        const std::string path = dir.Path() + "/short.bin";
        const std::string bytes = RandomBytes(600000, 3);
        WriteFileBytes(path, bytes);
        ScriptedServer server(Drain());
        TIdTCPClient client;
        client.SetZeroCopySend(zeroCopy);
        Open(client, server.Port());
        // Cut once the size to send is known, as another program writing the file could.
        client.SetOnWorkBegin([&](TObject*, TWorkMode, int64_t) { ASSERT_EQ(::truncate(path.c_str(), 200000), 0); });
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        EXPECT_RAISES(client.WriteFromStream(&file, true, false, 0), EIdNoDataToRead, "No data to read.");
        client.CloseConnection();
        ASSERT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Received() == bytes.substr(0, 200000));
    }
}

// An anti-freeze that counts its turns and, at the given one, stops the command as a
// window's stop button does: by raising out of the turn.
struct StopRequested {};
class StoppingAntiFreeze : public TIdAntiFreezeBase {
public:
    explicit StoppingAntiFreeze(int AStopAt) : FStopAt(AStopAt)
    {
        SetSliceEveryWait(true);
        SetIdleTimeOut(20);
    }
    void PumpMessages() override
    {
        if (++Turns == FStopAt)
            throw StopRequested{};
    }
    int Turns = 0;

private:
    int FStopAt;
};

TEST(FileSend, WhileEveryWaitIsSlicedAPeerThatStopsReadingHoldsNeitherTheInterfaceNorTheSend)
{
    TempDir dir;
    const std::string path = dir.Path() + "/stalled.bin";
    {
        // More than the socket buffers of both ends hold; sparse, so nothing is written.
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 * 1024 * 1024), 0);
        ::close(fd);
    }
    std::atomic<bool> done{false};
    ScriptedServer server([&](PeerSocket& APeer, int) {
        APeer.ReadExact(1);
        // Reads nothing more until the test has ended the send.
        for (int i = 0; i < 2000 && !done; ++i)
            usleep(10000);
    });
    TIdTCPClient client;
    Open(client, server.Port());
    StoppingAntiFreeze antiFreeze(10);
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    // The anti-freeze acts on the main thread only, so the send runs here; past the
    // bound a watchdog shuts the socket down, which ends a send stuck on the peer.
    std::atomic<bool> ended{false};
    std::atomic<bool> watchdogFired{false};
    const int fd = client.SocketHandler()->SocketBinding()->Descriptor();
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && !ended; ++i)
            usleep(10000);
        if (!ended) {
            watchdogFired = true;
            ::shutdown(fd, SHUT_RDWR);
        }
    });
    bool stopped = false;
    try {
        client.WriteFromStream(&file, true, false, 0);
    } catch (const StopRequested&) {
        stopped = true;
    } catch (const std::exception&) {
    }
    ended = true;
    watchdog.join();
    EXPECT_FALSE(watchdogFired) << "the send waited on the peer without the interface's turns";
    EXPECT_TRUE(stopped);
    EXPECT_EQ(antiFreeze.Turns, 10);
    EXPECT_GT(file.Position(), 0);
    EXPECT_LT(file.Position(), 64 * 1024 * 1024);
    done = true;
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
}

struct GoneCase {
    const char* Name;
    bool PeerResets;       // else our own side is shut for sending, as an abort does
    int32_t ExpectedCode;
};

// A file of ASize zeros that the file system gives without writing them.
bool MakeSparseFile(const std::string& APath, int64_t ASize)
{
    const int fd = ::open(APath.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, ASize) == 0;
    ::close(fd);
    return sized;
}

TEST(FileSend, ASendToAConnectionThatHasGoneEndsInASocketErrorNeverInSIGPIPE)
{
    // The signal keeps its default action here: raised, it would end this test program.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    TempDir dir;
    const std::string path = dir.Path() + "/big.bin";
    constexpr int64_t size = 256 * 1024 * 1024;
    ASSERT_TRUE(MakeSparseFile(path, size));
    for (const GoneCase& k : {GoneCase{"the peer resets", true, Id_WSAECONNRESET},
                              GoneCase{"shut for sending under the send", false, Id_WSAESHUTDOWN}}) {
        SCOPED_TRACE(k.Name);
        ScriptedServer server([&](PeerSocket& APeer, int) {
            APeer.ReadExact(100000);
            if (k.PeerResets)
                APeer.Reset();
            else
                APeer.ReadUntilClose(20000);
        });
        TIdTCPClient client;
        Open(client, server.Port());
        if (!k.PeerResets) {
            client.SetOnWork([&](TObject*, TWorkMode, int64_t) {
                ::shutdown(client.SocketHandler()->SocketBinding()->Descriptor(), SHUT_WR);
            });
        }
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        if (const auto e = RAISED(client.WriteFromStream(&file, true, false, 0), EIdSocketError)) {
            // A reset may also be seen only once the send finds the connection shut.
            if (!(k.PeerResets && e->SocketErrorCode() == Id_WSAESHUTDOWN)) {
                EXPECT_EQ(e->SocketErrorCode(), k.ExpectedCode);
            }
        }
        EXPECT_FALSE(client.IsConnected());
        EXPECT_LT(file.Position(), size);
        sigset_t pending;
        sigemptyset(&pending);
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
        ASSERT_TRUE(server.WaitDone());
    }
}

// Whether thread ATid of this process waits in sendfile(2) now (its /proc syscall line
// names the call it is blocked in).
bool BlockedInSendFile(pid_t ATid)
{
    const std::string line = ReadFileBytes("/proc/self/task/" + std::to_string(ATid) + "/syscall");
    return line.rfind(std::to_string(SYS_sendfile) + " ", 0) == 0;
}

TEST(FileSend, AnAbortFromAnotherThreadDuringOneSendFileCallNeverRaisesSIGPIPE)
{
    // A transfer's abort shuts the data socket from another thread while the sender
    // waits inside one sendfile call that has already sent part of its count: the call
    // returns that part and the kernel raises SIGPIPE for the rest.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    TempDir dir;
    const std::string path = dir.Path() + "/big.bin";
    constexpr int64_t size = 256 * 1024 * 1024;
    ASSERT_TRUE(MakeSparseFile(path, size));
    Signal aborted;
    // Reads a little, then nothing until the abort: the sender's call fills the buffers
    // and waits.
    ScriptedServer server([&](PeerSocket& APeer, int) {
        APeer.ReadExact(100000);
        aborted.Wait(20000);
        APeer.ReadUntilClose(20000);
    });
    TIdTCPClient client;
    Open(client, server.Port());
    const pid_t sender = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread abort([&] {
        const bool blocked = WaitUntil([&] { return BlockedInSendFile(sender); }, 20000);
        EXPECT_TRUE(blocked);
        client.SocketHandler()->SocketBinding()->Shutdown();
        aborted.Raise();
    });
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    EXPECT_TRUE(RAISED(client.WriteFromStream(&file, true, false, 0), EIdSocketError));
    abort.join();
    EXPECT_GT(file.Position(), 0);
    EXPECT_LT(file.Position(), size);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
}

} // namespace
