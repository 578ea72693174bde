// The test kits themselves: peers must record what they receive and start reliably, and
// an assertion must fail, saying why, when what it asserts does not hold.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "connection/IdTCPClient.h"
#include "stack/IdSocketErrors.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;

// Tests the helpers that the integration tests rely on: scripted and real servers, the event
// recorder and the raise assertions. The server tests mostly play the client by hand, compare the
// replies with the script and wait for the server to finish before they read its record. The
// recorder test takes one client through a short session and compares the recorded lines. The
// raise tests run assertions that are meant to fail inside gtest's failure catchers, so a failure
// with the right text counts as a pass.
TEST(TestPeers, ReplyScriptAnswersEachLineAndRecordsEveryByte)
{
    ScriptedServer server(ReplyScript("220 hello", {"331 more", "230 in"}));
    auto client = ConnectTo("127.0.0.1", server.Port());
    EXPECT_EQ(client->ReadLine(), "220 hello");
    client->Send("USER a\r\n");
    EXPECT_EQ(client->ReadLine(), "331 more");
    client->Send("PASS b\r\n");
    EXPECT_EQ(client->ReadLine(), "230 in");
    client->Close();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "USER a\r\nPASS b\r\n");
    EXPECT_EQ(server.ReceivedLines(), (std::vector<std::string>{"USER a", "PASS b"}));
    EXPECT_EQ(server.Errors(), "");
}

TEST(TestPeers, PortArgumentsRoundTrip)
{
    std::string host;
    int port = 0;
    // FTP writes a port as two numbers, high byte first: 5001 becomes 19,137, since 19 * 256 + 137
    // = 5001. Parsing has to put them together again.
    ASSERT_TRUE(ParsePortArgument(PasvAddress(5001), host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 5001);
}

TEST(TestPeers, RealFtpServerAndSocksProxyStart)
{
    FtpServer ftp;
    auto c = ConnectTo("127.0.0.1", ftp.Port());
    // Only the code and the space are compared, as the rest is the server's own text. The space
    // also marks a final line; a reply of several lines would begin with "220-".
    EXPECT_EQ(c->ReadLine().substr(0, 4), "220 ");
    SocksProxy socks;
    EXPECT_TRUE(PortAnswers(socks.Port()));
}

// ---- The scripted FTP server ----

TEST(ScriptedFtpServer, AnswersThroughTheResponderOrByDefaultAndRecordsEveryByte)
{
    // The responder returns true when it has dealt with a line; false asks for the default reply,
    // as USER and XYZ show.
    ScriptedFtpServer server([](PeerSocket& APeer, const std::string& ALine) {
        // Compares the command word alone, so "NOOP x" matches in spite of its argument, while
        // QUIT below has to be the whole line.
        if (CommandWord(ALine) == "NOOP") {
            APeer.SendLine("200 fine");
            return true;
        }
        if (ALine == "QUIT") {
            APeer.Close(); // ends the session
            return true;
        }
        return false;
    });
    auto client = ConnectTo("127.0.0.1", server.Port());
    EXPECT_EQ(client->ReadLine(), "220 Scripted FTP ready");
    // Four commands in one send: the server must split them itself and answer them in order.
    client->Send("USER a\r\nNOOP x\r\nXYZ\r\nQUIT\r\n");
    EXPECT_EQ(client->ReadLine(), "331 Password required");
    EXPECT_EQ(client->ReadLine(), "200 fine");
    EXPECT_EQ(client->ReadLine(), "500 Unknown command");
    // The responder closes without a reply to QUIT, so the end of the connection is the next thing
    // the client sees.
    EXPECT_TRUE(client->WaitClosed());
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "USER a\r\nNOOP x\r\nXYZ\r\nQUIT\r\n");
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER a", "NOOP x", "XYZ", "QUIT"}));
    EXPECT_EQ(server.Errors(), "");
}

TEST(ScriptedFtpServer, RepliesAfterLoginServeTheDataOfEachPasvAndCloseAfterTheLast)
{
    // The first list holds the replies used up in turn after the login, the second the data for
    // each PASV. The session ends once the last reply, "250 gone", is sent.
    ScriptedFtpServer server(RepliesAfterLogin(Concat(ListingReplies("/d"), {"", "250 gone"}), {"a\r\nb\r\n"}));
    auto client = ConnectTo("127.0.0.1", server.Port());
    client->ReadLine();
    // The login lines are sent without waiting in between; the four replies are then read in
    // order.
    for (const std::string& line : LoginLines())
        client->SendLine(line);
    for (const char* reply : {"331 Password required", "230 Logged in", "200 Type set", "215 UNIX Type: L8"})
        EXPECT_EQ(client->ReadLine(), reply);
    client->SendLine("PASV");
    const std::string pasv = client->ReadLine();
    ASSERT_EQ(pasv.rfind("227 Entering Passive Mode (", 0), 0u) << pasv;
    std::string host;
    int port = 0;
    // The text up to and including the opening bracket has 27 characters, and one more is taken
    // off for the closing bracket, which leaves the six numbers. The check above ensures that the
    // prefix is there.
    ASSERT_TRUE(ParsePortArgument(pasv.substr(27, pasv.size() - 28), host, port));
    // The data comes as soon as the connection is made, before NLST is sent, and its end is marked
    // by closing.
    EXPECT_EQ(ConnectTo(host, port)->ReadUntilClose(), "a\r\nb\r\n");
    client->SendLine("NLST");
    EXPECT_EQ(client->ReadLine(), "150 Here comes the listing");
    EXPECT_EQ(client->ReadLine(), "226 Listing done");
    client->SendLine("PWD");
    EXPECT_EQ(client->ReadLine(), "257 \"/d\" is the current directory");
    client->SendLine("NOOP"); // answered with nothing
    client->SendLine("DELE x");
    EXPECT_EQ(client->ReadLine(), "250 gone");
    // The client has not sent QUIT: the server closes by itself after its last reply.
    EXPECT_TRUE(client->WaitClosed(5000));
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Lines(), Concat(LoginLines(), {"PASV", "NLST", "PWD", "NOOP", "DELE x"}));
}

TEST(ScriptedFtpServer, DataListenerAcceptsThePassiveConnection)
{
    DataListener listener;
    std::string host;
    int port = 0;
    ASSERT_TRUE(ParsePortArgument(listener.PasvText(), host, port));
    EXPECT_EQ(port, listener.Port());
    auto client = ConnectTo(host, port);
    // The client can connect before this call because a listening socket queues the connection, so
    // a single thread is enough.
    auto data = listener.Accept();
    data->Send("bytes");
    data->Close();
    EXPECT_EQ(client->ReadUntilClose(), "bytes");
    // No second client has connected, so the wait must end with an error after its short limit.
    EXPECT_THROW(listener.Accept(100), PeerError);
}

// ---- The event recorder ----

TEST(EventRecorder, KeepsEveryEventOfAClientInOrderWithItsSender)
{
    ScriptedServer server(SendAndWait("220 hi\r\n"));
    TIdTCPClient client;
    EventRecorder events;
    // Attached before the connection is opened, so that the connecting events are recorded too.
    events.Attach(client);
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.OpenConnection(-1);
    // The 6 is only the announced size and shows up in "begin:r:6". Reading the line takes 8
    // bytes, "220 hi" plus CR and LF, hence "work:r:8".
    client.StartWork(wmRead, 6);
    EXPECT_EQ(client.ReadLine(), "220 hi");
    client.FinishWork(wmRead);
    client.CloseConnection();
    EXPECT_EQ(events.Only("status:Connected."), (std::vector<std::string>{"status:Connected."}));
    const std::vector<std::string> lines = events.Lines();
    // Only the last eight lines are compared; events before "Connected." are left open. The
    // subtraction needs at least eight recorded lines.
    const std::vector<std::string> tail(lines.end() - 8, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"status:Connected.", "connected", "begin:r:6", "work:r:8", "end:r",
                                              "status:Disconnecting.", "disconnected", "status:Disconnected."}));
    EXPECT_EQ(events.Events().back().Sender, &client);
    EXPECT_EQ(events.Events().back().Status, hsDisconnected);
    EXPECT_TRUE(events.HasStatus(hsConnecting));
    EXPECT_TRUE(events.HasStatusText("Disconnected."));
    // The match is case-sensitive, and "disconnected" is an event line of its own, not a status
    // text.
    EXPECT_FALSE(events.HasStatusText("disconnected"));
    EXPECT_EQ(events.StatusTexts().back(), "Disconnected.");
    events.Clear();
    EXPECT_TRUE(events.Lines().empty());
}

// ---- The raise assertion ----

TEST(Raises, PassesForTheClassOrADerivedOneWithTheExactMessage)
{
    EXPECT_RAISES(throw EIdReadTimeout(), EIdReadTimeout, "Read Timeout");
    // The class asked for is a base of the one thrown, which has to be accepted; the message must
    // still match exactly.
    EXPECT_RAISES(throw EIdConnClosedGracefully(), EIdSilentException, "Connection Closed Gracefully.");
    ASSERT_RAISES(throw EIdSocketError(Id_WSAECONNREFUSED, "Socket Error # 10061\r\nConnection refused."), EIdException,
                  "Socket Error # 10061\r\nConnection refused.");
}

void RaiseReadTimeout() { throw EIdReadTimeout(); }
void RaiseNothing() {}
// Throws an int, to reach the case of something that is not a std::exception.
void RaiseNumber() { throw 5; }

// A statement to run and the words with which the assertion must describe what it did.
struct RaisesFailureCase {
    const char* Name;
    void (*Statement)();
    std::string Says;
};

class RaisesFailure : public ::testing::TestWithParam<RaisesFailureCase> {};

TEST_P(RaisesFailure, NamesTheStatementAndWhatItDidInstead)
{
    const RaisesFailureCase& c = GetParam();
    // The exclamation mark makes the expected message wrong, so even the statement that raises the
    // right class has to fail here.
    EXPECT_NONFATAL_FAILURE(EXPECT_RAISES(c.Statement(), EIdReadTimeout, "Read Timeout!"),
                            "Expected: c.Statement() raises EIdReadTimeout with message \"Read Timeout!\"\n  Actual: " +
                                c.Says);
    // Now the message is right and the class is wrong, and the description of what happened must
    // stay the same.
    EXPECT_NONFATAL_FAILURE(EXPECT_RAISES(c.Statement(), EIdSocketError, "Read Timeout"),
                            "Expected: c.Statement() raises EIdSocketError with message \"Read Timeout\"\n  Actual: " +
                                c.Says);
    // A failed RAISED records its own failure and yields a false value, so EXPECT_FALSE adds none.
    // The catcher accepts exactly one failure.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(RAISED(c.Statement(), EIdSocketError)),
                            "Expected: c.Statement() raises EIdSocketError\n  Actual: " + c.Says);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RaisesFailure,
    ::testing::Values(
        RaisesFailureCase{"OtherClass", RaiseReadTimeout, "it raised EIdReadTimeout with message \"Read Timeout\""},
        RaisesFailureCase{"Nothing", RaiseNothing, "it raised nothing"},
        RaisesFailureCase{"NotAnException", RaiseNumber, "it raised something that is not a std::exception"}),
    [](const ::testing::TestParamInfo<RaisesFailureCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(Raises, AWrongMessageShowsTheMessageEscaped)
{
    // The expected text is only the start of the real one, so this also shows that a prefix is not
    // enough. CR and LF have to appear as visible escapes in the report.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_RAISES(throw EIdSocketError(Id_WSAECONNRESET, "Socket Error # 10054\r\nConnection reset by peer."), EIdSocketError,
                      "Socket Error # 10054"),
        "Actual: it raised EIdSocketError with message \"Socket Error # 10054\\r\\nConnection reset by peer.\"");
}

// A function of its own, because ASSERT_RAISES returns from the function it stands in and gtest's
// fatal-failure catcher cannot use local variables of the test.
void AssertNothingRaisesReadTimeout()
{
    ASSERT_RAISES(RaiseNothing(), EIdReadTimeout, "Read Timeout");
    // Reached only if the assertion did not return. It would add a second failure, and the catcher
    // would then reject the result.
    ADD_FAILURE() << "ASSERT_RAISES went on after its failure";
}

TEST(Raises, AssertFormEndsTheTest)
{
    EXPECT_FATAL_FAILURE(AssertNothingRaisesReadTimeout(), "Actual: it raised nothing");
}

TEST(Raises, RaisedHandsOverTheErrorWithItsFields)
{
    // The error is still held after the statement is over, so its fields can be read on the
    // following lines.
    Raised<EIdProtocolReplyError> e =
        RAISED(throw EIdProtocolReplyError(530, "Login incorrect\r\n"), EIdProtocolReplyError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ReplyCode(), 530);
    EXPECT_EQ(e->Message(), "Login incorrect\r\n");
    // The error itself, not a copy cut down to the class asked for.
    Raised<EIdException> base = RAISED(throw EIdSocketError(Id_WSAECONNREFUSED, "refused"), EIdException);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->Message(), "refused");
    // The pointer form is checked first, because the cast to a reference on the next line would
    // throw if the type were wrong.
    ASSERT_NE(dynamic_cast<const EIdSocketError*>(&*base), nullptr);
    EXPECT_EQ(dynamic_cast<const EIdSocketError&>(*base).SocketErrorCode(), Id_WSAECONNREFUSED);
}

} // namespace
