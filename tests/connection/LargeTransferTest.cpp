/*
 * Moves a little over 2^31 patterned bytes through a loopback connection in three ways: a read
 * until close, a counted read and a write from a stream. Pattern streams produce and check the
 * bytes, so neither side has to hold the whole transfer. The work events are compared as well,
 * because their counts must also be 64-bit: held in 32 signed bits, BigSize would turn into
 * -2147479184.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "connection/IdTCPClient.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;
using conn_test::Open;

// More than 2^31 bytes: a 32-bit count would wrap or stop early.
constexpr int64_t BigSize = (int64_t{1} << 31) + 4464;

TEST(LargeTransfer, ReadingUntilCloseReceivesMoreThanTwoGibibytesWhole)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        SendPattern(APeer.Fd(), BigSize);
        APeer.Close();
    });
    TIdTCPClient client;
    client.SetReadTimeout(30000); // a bound only
    Open(client, server.Port());
    int64_t lastCount = 0;
    client.SetOnWork([&](TObject*, TWorkMode, int64_t ACount) { lastCount = ACount; });
    PatternSink sink;
    client.ReadIntoStream(&sink, -1, true);
    EXPECT_EQ(sink.Size(), BigSize);
    EXPECT_EQ(sink.Position(), BigSize);
    EXPECT_TRUE(sink.Intact);
    // The last report is 2147483648, which is 4464 less than the sink's size.
    EXPECT_EQ(lastCount, int64_t{1} << 31); // the tail buffered at the close is not work
    ASSERT_TRUE(server.WaitDone(60000));
}

TEST(LargeTransfer, ACountedReadOfMoreThanTwoGibibytesStopsAtTheCount)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        // Ten bytes more than the client asks for, so a read that ran past its count would show in
        // the sink's size.
        SendPattern(APeer.Fd(), BigSize + 10);
        APeer.WaitClosed(60000);
    });
    TIdTCPClient client;
    client.SetReadTimeout(30000);
    Open(client, server.Port());
    int64_t lastCount = 0;
    client.SetOnWork([&](TObject*, TWorkMode, int64_t ACount) { lastCount = ACount; });
    PatternSink sink;
    client.ReadIntoStream(&sink, BigSize, false);
    EXPECT_EQ(sink.Size(), BigSize);
    EXPECT_TRUE(sink.Intact);
    EXPECT_EQ(lastCount, BigSize);
    // The extra bytes may or may not have arrived by now, so anything from 0 to 10 is right.
    EXPECT_EQ(client.InboundBuffer()->Size() <= 10, true);
    client.CloseConnection();
}

TEST(LargeTransfer, WritingAStreamOfMoreThanTwoGibibytesSendsItWhole)
{
    // Atomic because the peer script stores it while the test body drives the client; the start
    // value of -2 cannot pass for the expected size.
    std::atomic<int64_t> received{-2};
    ScriptedServer server([&](PeerSocket& APeer, int) { received = ReceivePattern(APeer.Fd()); });
    TIdTCPClient client;
    Open(client, server.Port());
    int64_t begin = 0, lastCount = 0;
    client.SetOnWorkBegin([&](TObject*, TWorkMode, int64_t AMax) { begin = AMax; });
    client.SetOnWork([&](TObject*, TWorkMode, int64_t ACount) { lastCount = ACount; });
    PatternSource source(BigSize);
    client.WriteFromStream(&source, true, false, 0);
    // ReceivePattern is given no length, so the close has to come before the wait for the script
    // to finish.
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone(60000));
    EXPECT_EQ(received.load(), BigSize);
    EXPECT_EQ(begin, BigSize);
    EXPECT_EQ(lastCount, BigSize);
}

} // namespace
