/*
 * Checks how a TCP client connection reads: by filling its buffer, by exact count, as text, into a
 * stream and as an integer. Each test that needs a peer scripts one, opens a client to its port
 * and lets it meet data, silence, a close or an injected receive error. The reads share the
 * connection's InboundBuffer, so the tests look there for what a short or failed read left behind.
 * Order matters in the setup: bytes that must be buffered are fetched before an error is armed,
 * and event recorders are attached after opening so that their logs start with the read. The tests
 * of waiting hold the peer's bytes back until the reader is blocked or has taken a few turns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "connection/IdTCPClient.h"
#include "stack/IdWinSock2.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

using namespace std::string_literals;

namespace {

using namespace plovik::test;
using conn_test::FaultyHandler;
using conn_test::Open;

// Takes the stream from its start whatever its position, and by its size rather than up to a zero
// byte, so binary content compares whole.
std::string MemoryText(TMemoryStream& AStream)
{
    return std::string(reinterpret_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// Reads until the InboundBuffer holds ACount bytes (bounded by the read time-out).
void FillTo(TIdTCPConnection& AConnection, int64_t ACount)
{
    // The limit stays set on the connection afterwards, so a test that needs another one must set
    // it after calling this.
    AConnection.SetReadTimeout(10000);
    // One receive may bring only part of what the peer sent, hence the loop. The -1 uses the
    // ReadTimeout set above and the last argument makes its expiry raise, so a silent peer cannot
    // keep the loop going. The buffer may end up with more than ACount bytes, and no receive
    // happens if it already holds enough.
    while (AConnection.InboundBuffer()->Size() < ACount)
        AConnection.FillInputBuffer(true, -1, true);
}

TEST(FillInputBuffer, TheAsciiFilterClearsTheHighBitOfEveryByte)
{
    ScriptedServer server(SendAndWait("caf\xE9\xFF\x80\x7F"));
    TIdTCPClient client;
    client.SetASCIIFilter(true);
    Open(client, server.Port());
    FillTo(client, 7);
    // Masking with 7F turns E9 into 69, the letter i, FF into 7F and 80 into 00, while 7F stays.
    // The s suffix keeps the zero byte from ending the expected text early.
    EXPECT_EQ(client.InboundBuffer()->TakeText(7), "cafi\x7F\x00\x7F"s);
}

TEST(FillInputBuffer, WithoutTheFilterBytesArriveUnchanged)
{
    // Without the s suffix the literal would end at its zero byte, and the server would send one
    // byte instead of three.
    ScriptedServer server(SendAndWait("\xE9\x00\xFF"s));
    TIdTCPClient client;
    Open(client, server.Port());
    FillTo(client, 3);
    EXPECT_EQ(client.InboundBuffer()->TakeText(3), "\xE9\x00\xFF"s);
}

TEST(FillInputBuffer, ReportsTimeOutsAsAskedAndKeepsTheConnection)
{
    ScriptedServer server(SendAndWait(""));
    TIdTCPClient client;
    Open(client, server.Port());
    // The time-out given in the call applies although no ReadTimeout is set, and without raising
    // it is reported as -1. That differs from the 0 a quietly closed connection returns.
    EXPECT_EQ(client.FillInputBuffer(true, 200, false), -1);
    client.SetReadTimeout(200);
    // Here -1 as the time-out falls back to the connection's ReadTimeout.
    EXPECT_THROW(client.FillInputBuffer(true, -1, true), EIdReadTimeout);
    EXPECT_TRUE(client.IsConnected());
}

TEST(FillInputBuffer, AToleratedReceiveErrorClosesQuietlyWhenBytesAreBuffered)
{
    for (int code : {Id_WSAECONNABORTED, Id_WSAESHUTDOWN}) {
        ScriptedServer server(SendAndWait("hello"));
        TIdTCPClient client;
        auto* handler = new FaultyHandler(&client);
        client.SetIOHandler(handler);
        Open(client, server.Port());
        // The bytes must be in the buffer before the error is armed: they are what makes this
        // close a quiet one, and an armed error would strike this fill instead.
        FillTo(client, 5);
        EventRecorder log;
        log.Attach(client);
        handler->FailReceiveWith = code;
        EXPECT_EQ(client.FillInputBuffer(true, -1, true), 0) << code;
        EXPECT_FALSE(handler->IsOpen()) << code;
        EXPECT_TRUE(log.Lines().empty()) << code; // closed without close events
        // Closing the handler does not empty the buffer, so a caller can still use what came
        // before the error.
        EXPECT_EQ(client.InboundBuffer()->TakeText(5), "hello") << code;
    }
}

// The same two codes as in the test before, but with an empty buffer there is nothing left to hand
// out, so the caller gets the error. The handler is closed in both cases.
TEST(FillInputBuffer, AToleratedReceiveErrorRaisesTheSocketErrorWhenNothingIsBuffered)
{
    for (int code : {Id_WSAECONNABORTED, Id_WSAESHUTDOWN}) {
        ScriptedServer server(SendAndWait(""));
        TIdTCPClient client;
        auto* handler = new FaultyHandler(&client);
        client.SetIOHandler(handler);
        Open(client, server.Port());
        handler->FailReceiveWith = code;
        if (const auto e = RAISED(client.FillInputBuffer(true, -1, true), EIdSocketError)) {
            EXPECT_EQ(e->SocketErrorCode(), code);
        }
        EXPECT_FALSE(handler->IsOpen()) << code;
    }
}

TEST(FillInputBuffer, AnotherReceiveErrorRaisesAndLeavesTheHandlerOpen)
{
    ScriptedServer server(SendAndWait(""));
    TIdTCPClient client;
    auto* handler = new FaultyHandler(&client);
    client.SetIOHandler(handler);
    Open(client, server.Port());
    handler->FailReceiveWith = Id_WSAECONNRESET;
    if (const auto e = RAISED(client.FillInputBuffer(true, -1, true), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNRESET);
    }
    // Only the tolerated codes close the handler. After this one the caller still holds an open
    // handler and has to close the connection itself.
    EXPECT_TRUE(handler->IsOpen());
}

TEST(ReadExact, APeerThatClosesEarlyRaisesAndLeavesTheBytesBuffered)
{
    ScriptedServer server(SendAndClose("12345"));
    TIdTCPClient client;
    Open(client, server.Port());
    char out[8] = {};
    // Five of eight bytes came. They are not consumed by the failed read, so the caller can still
    // take them from the buffer.
    EXPECT_THROW(client.ReadExact(out, 8), EIdConnClosedGracefully);
    EXPECT_EQ(client.InboundBuffer()->TakeText(5), "12345");
}

TEST(ReadExact, TakesExactlyTheCountAndCountsItAsReadWork)
{
    ScriptedServer server(SendAndWait("abcdefgh"));
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.AttachWork(client);
    // The 8 is only the announced maximum. Reading 5 reports 5, and the work ends without being
    // filled up to 8.
    client.StartWork(wmRead, 8);
    char out[5] = {};
    client.ReadExact(out, 5);
    client.FinishWork(wmRead);
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"begin:r:8", "work:r:5", "end:r"}));
    // The last three bytes may be in the buffer already or still in the socket, depending on how
    // much one receive took; FillTo covers both.
    FillTo(client, 3);
    EXPECT_EQ(client.InboundBuffer()->TakeText(3), "fgh");
}

TEST(TakeBufferedText, ReturnsWhatOneReceiveBrought)
{
    ScriptedServer server(SendAndWait("some bytes"));
    TIdTCPClient client;
    client.SetReadTimeout(10000);
    Open(client, server.Port());
    std::string text;
    // A call returns what has arrived, which may be a part of the ten bytes, so the pieces are
    // joined. The check of the connection ends the loop if the peer is lost before all of them
    // came.
    while (text.size() < 10 && client.IsConnected())
        text += client.TakeBufferedText();
    EXPECT_EQ(text, "some bytes");
}

// The waits of the test's own thread, counted where the stack calls poll().
std::atomic<int> PollCalls{0};
// Set before CountingPoll is installed, because the hook compares against it on each call. The
// server's thread may go through the same hook, and its calls must not count.
std::thread::id PollCounted;

// Counts and then forwards to the system's poll with the same arguments, so the wait itself
// behaves as before.
int CountingPoll(pollfd* AFds, nfds_t ACount, int ATimeout)
{
    if (std::this_thread::get_id() == PollCounted)
        ++PollCalls;
    return ::poll(AFds, ACount, ATimeout);
}

TEST(TakeBufferedText, WithReadTimeoutZeroWaitsForLateBytes)
{
    Signal waiting;
    ScriptedServer server([&](PeerSocket& APeer, int) {
        // The bytes come once the client is inside its wait.
        if (waiting.Wait(10000))
            APeer.Send("late");
        APeer.WaitClosed(10000);
    });
    TIdTCPClient client;
    EXPECT_EQ(client.ReadTimeout(), 0);
    Open(client, server.Port());
    std::string text;
    const auto before = IdWinSock2::poll;
    PollCalls = 0;
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            // The thread's id is taken inside the body that RunWithTimeout runs, so it names the
            // thread that does the read, whichever one that is.
            PollCounted = std::this_thread::get_id();
            IdWinSock2::poll = CountingPoll;
            // The tid is evaluated here, in the reading thread, and not in the watcher. The
            // watcher releases the server's bytes once that thread blocks; sent earlier, they
            // could be there before the read and no wait would be tested.
            std::thread watcher([&, tid = CurrentThreadId()] {
                WaitUntilBlocked(tid, 10000);
                waiting.Raise();
            });
            text = client.TakeBufferedText();
            // The hook is process-wide, so the former function goes back before any later test
            // uses the stack.
            IdWinSock2::poll = before;
            watcher.join();
        },
        20000));
    // One call, one wait that lasts until the bytes come: not an empty answer, and not a
    // loop of polls that return at once.
    EXPECT_EQ(text, "late");
    EXPECT_LE(PollCalls.load(), 2);
}

TEST(ReadAllText, ReadsUntilThePeerClosesAsOneReadTransfer)
{
    const std::string text = PatternString(100000);
    ScriptedServer server(SendAndClose(text));
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.Attach(client);
    EXPECT_EQ(client.ReadAllText(), text);
    // At least a begin, one work line, the status and an end. How many work lines there are
    // depends on how the bytes arrive, so the checks below use only the ends of the log and the
    // last running total.
    ASSERT_GE(log.Lines().size(), 4u);
    // The length is unknown until the peer closes, so the work starts with a maximum of 0.
    EXPECT_EQ(log.Lines().front(), "begin:r:0");
    EXPECT_EQ(log.Lines().back(), "end:r");
    EXPECT_EQ(log.Only("work:r").back(), "work:r:100000");
    EXPECT_EQ(log.Only("status:"), (std::vector<std::string>{"status:Disconnected."}));
    EXPECT_FALSE(client.IsConnected());
}

TEST(ReadAllText, OnAClosedConnectionReturnsNothing)
{
    ScriptedServer server(SendAndClose("late"));
    TIdTCPClient client;
    Open(client, server.Port());
    // The client closes its own side first, so "late" is not read even though the peer sent it.
    // The result is an empty text and no exception.
    client.CloseConnection();
    EXPECT_EQ(client.ReadAllText(), "");
}

TEST(ReadIntoStream, UntilCloseStoresEverythingAndCountsOnlyWholeChunksAsWork)
{
    const std::string bytes = PatternString(70000);
    ScriptedServer server(SendAndClose(bytes));
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.AttachWork(client);
    TMemoryStream stream;
    client.ReadIntoStream(&stream, -1, true);
    EXPECT_EQ(MemoryText(stream), bytes);
    EXPECT_EQ(stream.Position(), 70000);
    ASSERT_GE(log.Lines().size(), 3u);
    EXPECT_EQ(log.Lines().front(), "begin:r:0");
    EXPECT_EQ(log.Lines().back(), "end:r");
    // 70000 is 65536 + 4464. The last 4464 bytes reach the stream, as the size shows, but no work
    // line follows for them, so a progress display ends below the true size.
    EXPECT_EQ(log.Only("work:r").back(), "work:r:65536");
}

TEST(ReadIntoStream, WithACountStopsThereAndLeavesTheRestBuffered)
{
    ScriptedServer server(SendAndWait("0123456789tail"));
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.AttachWork(client);
    TMemoryStream stream;
    // The count alone ends this read. The peer stays connected, so a read that waited for a close
    // would not return.
    client.ReadIntoStream(&stream, 10, false);
    EXPECT_EQ(MemoryText(stream), "0123456789");
    EXPECT_EQ(log.Lines().front(), "begin:r:10");
    EXPECT_EQ(log.Only("work:r").back(), "work:r:10");
    FillTo(client, 4);
    EXPECT_EQ(client.InboundBuffer()->TakeText(4), "tail");
}

TEST(ReadIntoStream, AShortCountedReadWritesWhatCameCutsTheStreamAndRaises)
{
    const std::string bytes = PatternString(600);
    ScriptedServer server(SendAndClose(bytes));
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.AttachWork(client);
    TMemoryStream stream;
    EXPECT_THROW(client.ReadIntoStream(&stream, 1000, false), EIdConnClosedGracefully);
    // The size is the 600 bytes that came and not the 1000 asked for, so a caller that catches the
    // error finds no filler behind the data.
    EXPECT_EQ(stream.Size(), 600);
    EXPECT_EQ(MemoryText(stream), bytes);
    EXPECT_EQ(log.Lines().back(), "end:r");
}

TEST(ReadIntoStream, WithoutACountReadsTheFourByteCountFirst)
{
    // The length 4 is needed because the count begins with zero bytes. Read in network order, 00
    // 00 01 02 is 1 * 256 + 2 = 258, and "extra" lies beyond it.
    std::string wire = std::string("\x00\x00\x01\x02", 4) + PatternString(258) + "extra";
    ScriptedServer server(SendAndWait(wire));
    TIdTCPClient client;
    Open(client, server.Port());
    TMemoryStream stream;
    // Leaves the position at 4, so the read must write behind "head" and neither replace it nor
    // count it as received. The four count bytes do not go into the stream.
    stream.WriteBuffer("head", 4);
    client.ReadIntoStream(&stream, -1, false);
    EXPECT_EQ(stream.Size(), 4 + 258);
    EXPECT_EQ(MemoryText(stream), "head" + PatternString(258));
}

TEST(ReadIntoStream, ANegativeAnnouncedCountIsRefused)
{
    // As a signed 32-bit number FF FF FF FE is -2. It has to be refused, not least because -1 has
    // a meaning of its own as a count argument.
    ScriptedServer server(SendAndWait(std::string("\xFF\xFF\xFF\xFE", 4)));
    TIdTCPClient client;
    Open(client, server.Port());
    TMemoryStream stream;
    ASSERT_RAISES(client.ReadIntoStream(&stream, -1, false), EIdTCPConnectionError,
                  "Invalid byte count -2 received.") << "a negative count must not pass";
    EXPECT_EQ(stream.Size(), 0);
}

TEST(ReadIntoStream, AReceiveFailureStillWritesTheBytesAndEndsTheWork)
{
    ScriptedServer server(SendAndWait("abc"));
    TIdTCPClient client;
    auto* handler = new FaultyHandler(&client);
    client.SetIOHandler(handler);
    Open(client, server.Port());
    // Three of the ten bytes are buffered before the receive fails, so the read has something to
    // save when the error strikes.
    FillTo(client, 3);
    EventRecorder log;
    log.AttachWork(client);
    handler->FailReceiveWith = Id_WSAECONNRESET;
    TMemoryStream stream;
    EXPECT_THROW(client.ReadIntoStream(&stream, 10, false), EIdSocketError);
    EXPECT_EQ(MemoryText(stream), "abc");
    // The end is reported although the read raised, which keeps begin and end paired for
    // listeners.
    EXPECT_EQ(log.Lines().back(), "end:r");
}

TEST(ReadInt32, TurnsNetworkOrderBackIntoTheValue)
{
    ScriptedServer server(SendAndWait(std::string("\x00\x00\x00\x01\x01\x00\x00\x00", 8)));
    TIdTCPClient client;
    Open(client, server.Port());
    // True converts from network order, 00 00 00 01 to 1. False takes 01 00 00 00 as it lies in
    // memory, lowest byte first, which is 1 as well; converted, it would be 16777216.
    EXPECT_EQ(client.ReadInt32(true), 1);
    EXPECT_EQ(client.ReadInt32(false), 1); // host order on this little-endian machine
}

TEST(PresizeStream, SetsTheSizeAndKeepsThePosition)
{
    TMemoryStream stream;
    stream.WriteBuffer("abcdef", 6);
    // Position 2 is neither the start nor the end, so a resize that moved the position to either
    // would be noticed.
    stream.SetPosition(2);
    TIdTCPConnection::PresizeStream(&stream, 100);
    EXPECT_EQ(stream.Size(), 100);
    EXPECT_EQ(stream.Position(), 2);
}

// A direct read waits in the receive itself, bounded by the socket's receive time-out,
// which follows the connection's ReadTimeout from one read to the next: a silent peer
// ends a limited wait with the bytes kept, a wait set back to no limit outlasts the old
// limit, and one limited again ends again.
TEST(ReadExact, TheReadTimeoutBoundsEachWaitAsItIsAtTheTimeOfTheRead)
{
    Signal sendRest;
    ScriptedServer server([&](PeerSocket& APeer, int) {
        APeer.Send("abcd");
        sendRest.Wait(10000);
        // The pause is twice the 200 ms limit used before, so a limit still in force on the socket
        // would end the unlimited read before "efgh" comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        APeer.Send("efgh");
        APeer.WaitClosed(10000);
    });
    TIdTCPClient client;
    Open(client, server.Port());
    char out[8] = {};
    client.ReadExact(out, 2);
    client.SetReadTimeout(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.ReadExact(out, 4), EIdReadTimeout);
    // The bound is 150 and not 200, to allow for coarse timers; it still shows that the read
    // waited rather than failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // Taking "cd" out of the buffer also clears the way for the next read, which would otherwise
    // return "cdef".
    EXPECT_EQ(client.InboundBuffer()->TakeText(2), "cd");
    EXPECT_TRUE(client.IsConnected());
    client.SetReadTimeout(0);
    sendRest.Raise();
    client.ReadExact(out, 4);
    EXPECT_EQ(std::string(out, 4), "efgh");
    client.SetReadTimeout(200);
    EXPECT_THROW(client.ReadExact(out, 1), EIdReadTimeout);
}

std::atomic<int> SignalsTaken{0};
// Only raises an atomic counter, as little else is permitted inside a signal handler.
void CountSignal(int) { ++SignalsTaken; }

// A receive time-out keeps the system from resuming a receive that a signal broke off:
// the wait goes on instead of failing with "interrupted".
TEST(ReadExact, ASignalDuringTheWaitDoesNotEndIt)
{
    struct sigaction action = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    struct sigaction previous = {};
    // Installed before the signalling thread exists, because the default action of SIGUSR1 ends
    // the process.
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    SignalsTaken = 0;
    // The bytes come once a few signals have broken into the reader's wait.
    ScriptedServer server([](PeerSocket& APeer, int) {
        WaitUntil([] { return SignalsTaken.load() >= 3; }, 10000);
        APeer.Send("late");
        APeer.WaitClosed(10000);
    });
    TIdTCPClient client;
    client.SetReadTimeout(10000);
    Open(client, server.Port());
    // Two names for the same thread, both taken while on it: pthread_kill needs this one, and the
    // check for being blocked uses the thread id captured below.
    const pthread_t reader = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&, tid = CurrentThreadId()] {
        // The wait inside is limited to 100 ms so that the loop comes back to look at done, even
        // when the reader does not block again.
        while (!done) {
            // Each signal while the reader waits.
            if (WaitUntilBlocked(tid, 100))
                ::pthread_kill(reader, SIGUSR1);
        }
    });
    char out[4] = {};
    // A failure here must not leave the test: destroying the thread without joining it would end
    // the whole program.
    EXPECT_NO_THROW(client.ReadExact(out, 4));
    done = true;
    // Joined before the previous action is restored, so no signal can be sent once the counting
    // handler is gone.
    signaller.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(std::string(out, 4), "late");
}

class CountingAntiFreeze : public TIdAntiFreezeBase {
public:
    void PumpMessages() override { ++Turns; }
    // Atomic because the reading thread raises it while the server's thread polls it.
    std::atomic<int> Turns{0};
};

// While an anti-freeze is in effect a direct read still waits in the user interface's
// slices: what has arrived is taken at once, an empty socket is waited on slice by
// slice, each one a turn of the interface.
TEST(ReadExact, UnderAnAntiFreezeAnEmptySocketIsWaitedOnInSlices)
{
    // Filled in after the server's thread has started. That thread reads it only after started is
    // raised, so the pointer must be set first.
    CountingAntiFreeze* waiting = nullptr;
    Signal started;
    // The rest comes once the interface has had a few turns during the wait.
    ScriptedServer server([&](PeerSocket& APeer, int) {
        APeer.Send("ab");
        if (started.Wait(10000))
            WaitUntil([&] { return waiting->Turns.load() >= 5; }, 10000);
        APeer.Send("cd");
        APeer.WaitClosed(10000);
    });
    TIdTCPClient client;
    client.SetReadTimeout(10000);
    Open(client, server.Port());
    CountingAntiFreeze antiFreeze;
    waiting = &antiFreeze;
    started.Raise();
    antiFreeze.SetIdleTimeOut(20);
    antiFreeze.SetSliceEveryWait(true);
    char out[4] = {};
    // "ab" is not enough for four bytes, so the read goes on into the sliced wait. "cd" follows
    // after five turns, or after ten seconds without them, in which case the count below fails.
    client.ReadExact(out, 4);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_GE(antiFreeze.Turns.load(), 5);
}

} // namespace
