/*
 * Tests how the client cuts lines out of its input buffer while a scripted peer controls which
 * bytes arrive and when. The cases cover terminators, the line length limit with its raise and
 * split actions, timeouts, and a peer that closes. A shared rule runs through the failing reads:
 * the bytes already received stay in the buffer, so a later read can still return them. Scripts
 * that must pause wait for a line from the client instead of sleeping, which keeps the order of
 * events fixed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/IdException.h"
#include "connection/IdTCPClient.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;
using conn_test::Open;

struct LineCase {
    std::string bytes;
    std::string terminator;
    std::vector<std::string> lines;
};

TEST(ReadLine, SplitsAtTheTerminatorAndDropsTheCrBeforeLf)
{
    // With an LF terminator just one CR before it is dropped, so "a\r\r\n" still yields "a\r".
    // With ";" the CR belongs to the line and stays. With "\r\n.\r\n" a dot or line end inside the
    // text, as in "a.\r\nb", does not end it.
    const LineCase cases[] = {
        {"abc\r\n", "", {"abc"}},
        {"abc\n", "", {"abc"}},
        {"\r\n", "", {""}},
        {"\n\n", "", {"", ""}},
        {"a\r\r\n", "", {"a\r"}},
        {"one\r\ntwo\nthree\r\n", "\n", {"one", "two", "three"}},
        {"x\ry\r", "\r", {"x", "y"}},
        {"a.\r\nb\r\n.\r\n", "\r\n.\r\n", {"a.\r\nb"}},
        {"a;;b;;", ";;", {"a", "b"}},
        {"keep\r;", ";", {"keep\r"}},
    };
    for (const auto& c : cases) {
        ScriptedServer server(SendAndWait(c.bytes));
        TIdTCPClient client;
        Open(client, server.Port());
        for (const auto& expected : c.lines)
            EXPECT_EQ(client.ReadLine(c.terminator), expected) << c.bytes;
        // An empty buffer shows that each terminator was consumed together with its line.
        EXPECT_EQ(client.InboundBuffer()->Size(), 0) << c.bytes;
    }
}

TEST(ReadLine, FindsATerminatorSplitAcrossReceives)
{
    // Receives of 3 bytes cut the 5-byte terminator in every possible place over the lines.
    const std::string bytes = "ab\r\n.\r\nabcd\r\n.\r\nabcde\r\n.\r\n";
    // When the receives come full, the first blocks are "ab\r", "\n.\r" and "\nab". The terminator
    // then spans three of them, so a search that looked only at the newest block would miss it.
    ScriptedServer server(SendAndWait(bytes));
    TIdTCPClient client;
    client.SetRecvBufferSize(3);
    Open(client, server.Port());
    EXPECT_EQ(client.ReadLine("\r\n.\r\n"), "ab");
    EXPECT_EQ(client.ReadLine("\r\n.\r\n"), "abcd");
    EXPECT_EQ(client.ReadLine("\r\n.\r\n"), "abcde");
}

TEST(ReadLine, ALineEndedByLfAloneMayBeExactlyMaxLineLength)
{
    // 16384 is the limit in force when none is set; the LF itself is not counted.
    const std::string line(16384, 'a');
    ScriptedServer server(SendAndWait(line + "\n"));
    TIdTCPClient client;
    Open(client, server.Port());
    EXPECT_EQ(client.ReadLine(), line);
    EXPECT_FALSE(client.LineWasSplit());
}

TEST(ReadLine, TheCrOfCrLfCountsTowardsMaxLineLength)
{
    const std::string line(16384, 'a');
    ScriptedServer server(SendAndWait(line + "\r\n" + "next\r\n"));
    TIdTCPClient client;
    Open(client, server.Port());
    ASSERT_RAISES(client.ReadLine(), EIdReadLnMaxLineLengthExceeded,
                  "Max line length exceeded.") << "16385 bytes before the LF are over the limit";
    EXPECT_TRUE(client.IsConnected());
    // Nothing was consumed: with the split action the same bytes come back in pieces.
    client.SetMaxLineAction(maSplit);
    // The first piece takes exactly 16384 bytes and sets the split flag. The next read finds the
    // end of the line and clears it, which is how a caller knows the pieces are complete.
    EXPECT_EQ(client.ReadLine(), line);
    EXPECT_TRUE(client.LineWasSplit());
    EXPECT_EQ(client.ReadLine(), ""); // what is left is the CR before the LF
    EXPECT_FALSE(client.LineWasSplit());
    EXPECT_EQ(client.ReadLine(), "next");
}

TEST(ReadLine, AnOverLongLineWithoutTerminatorFailsWithoutWaitingForTheRest)
{
    ScriptedServer server(SendAndWait(std::string(20000, 'x')));
    TIdTCPClient client;
    client.SetMaxLineLength(1000);
    client.SetReadTimeout(10000); // a bound only: the line is known over-long before any wait
    Open(client, server.Port());
    EXPECT_THROW(client.ReadLine(), EIdReadLnMaxLineLengthExceeded);
    client.SetMaxLineAction(maSplit);
    // The first 1000 bytes come back although the read before raised, so that failure consumed
    // nothing.
    EXPECT_EQ(client.ReadLine(), std::string(1000, 'x'));
    EXPECT_TRUE(client.LineWasSplit());
}

TEST(ReadLine, AMaxLengthOfZeroMeansNoLimit)
{
    const std::string line(40000, 'q');
    ScriptedServer server(SendAndWait(line + "\r\n"));
    TIdTCPClient client;
    Open(client, server.Port());
    // The 0 lifts the limit for this call alone; 40000 bytes would be over the default of 16384.
    EXPECT_EQ(client.ReadLine("\n", -1, 0), line);
}

TEST(ReadLine, TheReadTimeoutRaisesAndKeepsTheConnectionAndTheBytes)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.Send("ab");
        // Holding back the rest until the client has written "go" makes sure the timeout happens
        // with just "ab" received.
        APeer.ReadLine(10000); // until the client says so
        APeer.Send("c\r\n");
        APeer.WaitClosed(10000);
    });
    TIdTCPClient client;
    client.SetReadTimeout(200);
    Open(client, server.Port());
    ASSERT_RAISES(client.ReadLine(), EIdReadTimeout, "Read Timeout") << "a silent peer must time out";
    EXPECT_TRUE(client.IsConnected());
    // The two bytes of "ab" wait in the buffer, so the read after "go" returns "abc" and not "c".
    EXPECT_EQ(client.InboundBuffer()->Size(), 2);
    client.WriteLine("go");
    client.SetReadTimeout(10000);
    EXPECT_EQ(client.ReadLine(), "abc");
}

TEST(ReadLine, AnExplicitTimeoutReturnsAnEmptyLineMarkedTimedOut)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.Send("ab");
        APeer.ReadLine(10000);
        APeer.Send("c\n");
        APeer.WaitClosed(10000);
    });
    TIdTCPClient client;
    Open(client, server.Port());
    // A timeout passed to the call is reported by flag, whereas the ReadTimeout property raises.
    // Callers must look at LineTimedOut to tell this result from a blank line.
    EXPECT_EQ(client.ReadLine("\n", 200), "");
    EXPECT_TRUE(client.LineTimedOut());
    // With false as the last argument, 200 ms of silence comes back as -1 instead of an exception.
    EXPECT_EQ(client.FillInputBuffer(true, 200, false), -1);
    client.WriteLine("go");
    EXPECT_EQ(client.ReadLine("\n", 10000), "abc");
    // A read that succeeds clears the flag left by the earlier one.
    EXPECT_FALSE(client.LineTimedOut());
}

TEST(ReadLine, APeerCloseMidLineRaisesAfterTheCloseEventsAndKeepsTheBytes)
{
    ScriptedServer server(SendAndClose("first\r\nabc"));
    TIdTCPClient client;
    Open(client, server.Port());
    EventRecorder log;
    // Attached after Open, so the log holds no connect events.
    log.Attach(client);
    EXPECT_EQ(client.ReadLine(), "first");
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"status:Disconnected.", "disconnected"}));
    // The unfinished "abc" can still be taken from the buffer after the exception.
    EXPECT_EQ(client.InboundBuffer()->TakeText(client.InboundBuffer()->Size()), "abc");
}

TEST(ReadLine, LinesBufferedBeforeThePeerClosedCanStillBeRead)
{
    ScriptedServer server(SendAndClose("one\r\ntwo\r\n"));
    TIdTCPClient client;
    Open(client, server.Port());
    EXPECT_EQ(client.ReadLine(), "one");
    ASSERT_TRUE(server.WaitDone());
    // At most 100 rounds, so a close that is never noticed fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 100 && client.IsConnected(); ++i)
        client.CheckPeerClosed(false); // 1 ms waits until the close is seen
    EXPECT_FALSE(client.IsConnected());
    // A closed connection alone must not make ReadLine raise; it raises only when the buffer has
    // no complete line left.
    EXPECT_EQ(client.ReadLine(), "two");
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
}

TEST(ReadNonEmptyLine, SkipsBlankLinesAndTrims)
{
    ScriptedServer server(SendAndWait("\r\n \t \r\n  x y \r\n\r\n\r\nlast\r\n"));
    TIdTCPClient client;
    Open(client, server.Port());
    // The argument limits how many lines are read: two blank ones and "  x y " use 3 of the 10
    // attempts.
    EXPECT_EQ(client.ReadNonEmptyLine(10), "x y");
    EXPECT_EQ(client.ReadNonEmptyLine(2), ""); // two blank lines use up both attempts
    // The blank lines before "last" were consumed by the failed call, so one attempt is enough.
    EXPECT_EQ(client.ReadNonEmptyLine(1), "last");
}

} // namespace
