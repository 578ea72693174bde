/*
 * Checks what a client sends from streams, text, integers and files, and how a failed send ends.
 * The results are observed at up to three points: the send sizes recorded by a FaultyHandler, the
 * work events in an EventRecorder, and the bytes the server received. The Drain script reads until
 * the client closes, so tests that compare Received first call CloseConnection and then WaitDone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/IdException.h"
#include "connection/IdIntercept.h"
#include "connection/IdTCPClient.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;
using conn_test::FaultyHandler;
using conn_test::Open;

// Reads everything until the client closes.
ScriptedServer::Handler Drain()
{
    return [](PeerSocket& APeer, int) { APeer.ReadUntilClose(20000); };
}

// A client over a FaultyHandler that records its sends.
struct RecordingClient {
    // The handler is installed before the open, so the connection runs over it instead of one the
    // client would make. Since it was passed in, it stays installed after a close and Handler can
    // still be examined.
    explicit RecordingClient(int APort)
    {
        Handler = new FaultyHandler(&Client);
        Client.SetIOHandler(Handler);
        Open(Client, APort);
    }
    TIdTCPClient Client;
    FaultyHandler* Handler;
};

TEST(WriteFromStream, SendsInSendBufferSizeChunksAndReportsRunningTotals)
{
    ScriptedServer server(Drain());
    RecordingClient c(server.Port());
    EventRecorder log;
    log.AttachWork(c.Client);
    PatternSource source(100000);
    c.Client.WriteFromStream(&source, true, false, 0);
    // Three full chunks make 98304 bytes, which leaves 1696 of the 100000. Each chunk is followed
    // by one work event with the total so far.
    EXPECT_EQ(c.Handler->Sends, (std::vector<int32_t>{32768, 32768, 32768, 1696}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"begin:w:100000", "work:w:32768", "work:w:65536", "work:w:98304",
                                                    "work:w:100000", "end:w"}));
    EXPECT_EQ(source.Position(), 100000);
    c.Client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), PatternString(100000));
}

TEST(WriteFromStream, APartFromThePositionSendsOnlyThatPart)
{
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    TMemoryStream stream;
    const std::string bytes = PatternString(30);
    stream.WriteBuffer(bytes.data(), 30);
    // Writing left the position at 30. With the all flag false, sending starts here, so a size of
    // 10 covers bytes 5 to 14 and leaves the position at 15.
    stream.SetPosition(5);
    client.WriteFromStream(&stream, false, false, 10);
    EXPECT_EQ(stream.Position(), 15);
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), bytes.substr(5, 10));
}

TEST(WriteFromStream, TheByteCountGoesFirstMostSignificantByteFirst)
{
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    PatternSource source(258);
    client.WriteFromStream(&source, true, true, 0);
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    // 258 is 1 * 256 + 2, hence the bytes 00 00 01 02. The explicit length is needed because the
    // literal begins with a zero byte and would otherwise give an empty string.
    EXPECT_EQ(server.Received(), std::string("\x00\x00\x01\x02", 4) + PatternString(258));
}

TEST(WriteFromStream, ACountThatDoesNotFitFourBytesIsRefusedBeforeSending)
{
    ScriptedServer server(Drain());
    RecordingClient c(server.Port());
    // 2^31 + 1 is 2147483649, two more than the largest signed 32-bit value.
    PatternSource source((int64_t{1} << 31) + 1);
    ASSERT_RAISES(c.Client.WriteFromStream(&source, true, true, 0), EIdTCPConnectionError,
                  "A count of 2147483649 bytes does not fit the 4-byte count field.")
        << "a count above 2147483647 cannot be sent in 4 bytes";
    // Neither the count nor any data went out, so the peer is not left with half a message.
    EXPECT_TRUE(c.Handler->Sends.empty());
}

// Announces more bytes than it delivers.
class ShortSource : public PatternSource {
public:
    // The source can deliver 600 bytes while Size promises 1000, so the transfer runs dry 400
    // bytes early.
    ShortSource() : PatternSource(600) {}
    int64_t Size() override { return 1000; }
};

TEST(WriteFromStream, ASourceThatRunsDryRaisesAfterSendingWhatItHadAndEndsTheWork)
{
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.AttachWork(client);
    ShortSource source;
    ASSERT_RAISES(client.WriteFromStream(&source, true, false, 0), EIdNoDataToRead, "No data to read.");
    // The work begins with the announced size, not the delivered one, and its end is reported
    // although the write raises.
    EXPECT_EQ(log.Lines().front(), "begin:w:1000");
    EXPECT_EQ(log.Lines().back(), "end:w");
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), PatternString(600));
}

TEST(WriteBytes, AFailedSendEndsTheTransferAndClosesForTheToleratedCodes)
{
    struct Case {
        int code;
        bool closes;
    };
    // The first three codes mean that the connection is lost, and they close the handler. The last
    // one leaves it open. The exception carries the original code in all four cases.
    for (const Case& k : {Case{Id_WSAECONNABORTED, true}, Case{Id_WSAECONNRESET, true}, Case{Id_WSAESHUTDOWN, true},
                          Case{Id_WSAENOBUFS, false}}) {
        ScriptedServer server(Drain());
        RecordingClient c(server.Port());
        EventRecorder log;
        log.AttachWork(c.Client);
        // Set after the open and consumed by the next send, so it hits the first chunk. That is
        // why no "work:w" line stands between begin and end.
        c.Handler->FailSendWith = k.code;
        PatternSource source(1000);
        if (const auto e = RAISED(c.Client.WriteFromStream(&source, true, false, 0), EIdSocketError)) {
            EXPECT_EQ(e->SocketErrorCode(), k.code);
        }
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"begin:w:1000", "end:w"})) << k.code;
        EXPECT_EQ(c.Handler->IsOpen(), !k.closes) << k.code;
    }
}

TEST(WriteBytes, WritingToAPeerThatHasGoneEndsInAnError)
{
    // The peer resets only once the connect is complete (see the first byte).
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.ReadExact(1);
        APeer.Reset();
    });
    TIdTCPClient client;
    Open(client, server.Port());
    // This single byte releases the server's ReadExact; waiting for the script to finish then
    // ensures that the reset has been issued before the loop starts.
    client.WriteText("x");
    ASSERT_TRUE(server.WaitDone());
    const std::string block(65536, 'z');
    bool failed = false;
    // The system may accept some blocks before the reset shows up, so writing is repeated until
    // one fails. The bound of 1000 blocks of 64 KiB keeps the loop finite.
    for (int i = 0; i < 1000 && !failed; ++i) {
        try {
            client.WriteText(block);
        } catch (const EIdException&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(client.IsConnected());
}

// A transport whose sends move nothing, as a peer that has gone would.
class ZeroSendHandler : public TIdIOHandler {
public:
    using TIdIOHandler::TIdIOHandler;
    bool IsReadable(int32_t) override { return false; }
    int32_t ReceiveInto(void*, int32_t) override { return 0; }
    // Returns 0, neither a count nor an error code; the connection must take that as a close, or a
    // write loop would never advance.
    int32_t SendFrom(const void*, int32_t) override { return 0; }
};

TEST(WriteBytes, ASendOfZeroBytesReportsTheCloseAndEndsTheWriteEvenWithBytesBuffered)
{
    // Runs once without and once with unread input, because bytes waiting to be read must not hide
    // the close from a writer.
    for (bool buffered : {false, true}) {
        TIdTCPConnection connection;
        ZeroSendHandler handler(nullptr);
        connection.SetIOHandler(&handler);
        // Opens the handler without a socket, so that the IsOpen check further down shows that the
        // write closed it.
        handler.Activate();
        if (buffered)
            connection.InboundBuffer()->Append("reply", 5);
        EventRecorder log;
        log.Attach(connection);
        EXPECT_THROW(connection.WriteLine("STOR x"), EIdConnClosedGracefully) << buffered;
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"status:Disconnected.", "disconnected"})) << buffered;
        EXPECT_FALSE(handler.IsOpen());
        // The close leaves received bytes in the buffer, where they can still be read.
        EXPECT_EQ(connection.InboundBuffer()->Size(), buffered ? 5 : 0);
        connection.SetIOHandler(nullptr);
    }
}

TEST(WriteInt32, SendsFourBytesInNetworkOrder)
{
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    client.WriteInt32(1, true);
    client.WriteInt32(-2, true);
    client.WriteInt32(1, false);
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    // With true the most significant byte goes first: 1 is 00 00 00 01 and -2 is FF FF FF FE. With
    // false the last 1 goes out as 01 00 00 00. The length 12 keeps the zero bytes in the string.
    EXPECT_EQ(server.Received(), std::string("\x00\x00\x00\x01\xFF\xFF\xFF\xFE\x01\x00\x00\x00", 12));
}

TEST(PendingOutput, HoldsWritesUntilFlushedOrThresholdReached)
{
    ScriptedServer server(Drain());
    RecordingClient c(server.Port());
    c.Client.SetPendingOutput(new TIdSimpleBuffer());
    c.Client.WriteText("abc");
    c.Client.WriteText("def");
    EXPECT_TRUE(c.Handler->Sends.empty());
    // Sends the first 4 of the 6 held bytes, "abcd", and keeps "ef", which DiscardOutput then
    // drops for good.
    c.Client.FlushOutput(4);
    EXPECT_EQ(c.Handler->Sends, (std::vector<int32_t>{4}));
    EXPECT_EQ(c.Client.PendingOutput()->Size(), 2);
    c.Client.DiscardOutput();
    // "1234" stays below the threshold of 5 and is held; the next write reaches it and sends
    // "12345", leaving "678".
    c.Client.SetFlushThreshold(5);
    c.Client.WriteText("1234");
    c.Client.WriteText("5678"); // 8 held: the first 5 go
    EXPECT_EQ(c.Handler->Sends, (std::vector<int32_t>{4, 5}));
    // "!" overtakes the held "678", so it comes first in what the server receives. The flush with
    // -1 then sends all that is left.
    c.Client.WriteBytes("!", 1, true); // write now passes the buffer
    c.Client.FlushOutput(-1);
    EXPECT_EQ(c.Client.PendingOutput()->Size(), 0);
    c.Client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "abcd12345!678");
}

TEST(SendFileContents, SendsTheWholeFile)
{
    TempDir dir;
    const std::string path = dir.Path() + "/data.bin";
    const std::string bytes = RandomBytes(300000);
    WriteFileBytes(path, bytes);
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    EXPECT_EQ(client.SendFileContents(path, true), 300000);
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 random bytes.
    EXPECT_TRUE(server.Received() == bytes);
}

TEST(SendFileContents, WithoutTheSystemRoutineTheConnectionSendsAndReportsWork)
{
    TempDir dir;
    const std::string path = dir.Path() + "/data.bin";
    // More than two chunks of 32768 bytes, so the total in the last work event is summed over
    // several sends.
    const std::string bytes = RandomBytes(70000);
    WriteFileBytes(path, bytes);
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    log.AttachWork(client);
    // With false the file passes through the connection's own writing, which is what produces the
    // work events checked below.
    EXPECT_EQ(client.SendFileContents(path, false), 70000);
    EXPECT_EQ(log.Lines().front(), "begin:w:70000");
    EXPECT_EQ(log.Only("work:w").back(), "work:w:70000");
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Received() == bytes);
}

TEST(SendFileContents, GoesThroughTheInterceptWhenOneIsSet)
{
    TempDir dir;
    const std::string path = dir.Path() + "/text.txt";
    WriteFileBytes(path, "plain text");
    ScriptedServer server(Drain());
    TIdConnectionIntercept intercept(nullptr);
    int64_t seen = 0;
    // The intercept gets each block as a stream and may change it in place; what it leaves there
    // is what goes out. The 10 bytes fit one block, so just one letter changes.
    intercept.SetOnSend([&](TIdConnectionIntercept*, TStream* S) {
        seen += S->Size();
        S->SetPosition(0);
        S->WriteBuffer("P", 1); // rewrite the first byte of each block
    });
    TIdTCPClient client;
    client.SetIntercept(&intercept);
    Open(client, server.Port());
    // Although true asks for the system routine, the bytes have to pass the intercept, as the
    // count in seen confirms.
    EXPECT_EQ(client.SendFileContents(path, true), 10);
    EXPECT_EQ(seen, 10);
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "Plain text");
}

TEST(SendFileContents, AMissingFileRaisesWithTheNameInQuotes)
{
    ScriptedServer server(Drain());
    TIdTCPClient client;
    Open(client, server.Port());
    TempDir dir;
    const std::string path = dir.Path() + "/missing.bin";
    ASSERT_RAISES(client.SendFileContents(path, true), EIdFileNotFound, "File \"" + path + "\" not found");
    // A file that cannot be found is no fault of the connection, which stays open for further use.
    EXPECT_TRUE(client.IsConnected());
}

} // namespace
