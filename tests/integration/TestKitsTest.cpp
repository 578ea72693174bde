// The test kits themselves: peers must record what they receive and start reliably, and
// an assertion must fail, saying why, when what it asserts does not hold.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "stack/IdSocketErrors.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;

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
    ASSERT_TRUE(ParsePortArgument(PasvAddress(5001), host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 5001);
}

TEST(TestPeers, RealFtpServerAndSocksProxyStart)
{
    FtpServer ftp;
    auto c = ConnectTo("127.0.0.1", ftp.Port());
    EXPECT_EQ(c->ReadLine().substr(0, 4), "220 ");
    SocksProxy socks;
    EXPECT_TRUE(PortAnswers(socks.Port()));
}

// ---- The raise assertion ----

TEST(Raises, PassesForTheClassOrADerivedOneWithTheExactMessage)
{
    EXPECT_RAISES(throw EIdReadTimeout(), EIdReadTimeout, "Read Timeout");
    EXPECT_RAISES(throw EIdConnClosedGracefully(), EIdSilentException, "Connection Closed Gracefully.");
    ASSERT_RAISES(throw EIdSocketError(Id_WSAECONNREFUSED, "Socket Error # 10061\r\nConnection refused."), EIdException,
                  "Socket Error # 10061\r\nConnection refused.");
}

void RaiseReadTimeout() { throw EIdReadTimeout(); }
void RaiseNothing() {}
void RaiseNumber() { throw 5; }

struct RaisesFailureCase {
    const char* Name;
    void (*Statement)();
    std::string Says;
};

class RaisesFailure : public ::testing::TestWithParam<RaisesFailureCase> {};

TEST_P(RaisesFailure, NamesTheStatementAndWhatItDidInstead)
{
    const RaisesFailureCase& c = GetParam();
    EXPECT_NONFATAL_FAILURE(EXPECT_RAISES(c.Statement(), EIdReadTimeout, "Read Timeout!"),
                            "Expected: c.Statement() raises EIdReadTimeout with message \"Read Timeout!\"\n  Actual: " +
                                c.Says);
    EXPECT_NONFATAL_FAILURE(EXPECT_RAISES(c.Statement(), EIdSocketError, "Read Timeout"),
                            "Expected: c.Statement() raises EIdSocketError with message \"Read Timeout\"\n  Actual: " +
                                c.Says);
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
    EXPECT_NONFATAL_FAILURE(
        EXPECT_RAISES(throw EIdSocketError(Id_WSAECONNRESET, "Socket Error # 10054\r\nConnection reset by peer."), EIdSocketError,
                      "Socket Error # 10054"),
        "Actual: it raised EIdSocketError with message \"Socket Error # 10054\\r\\nConnection reset by peer.\"");
}

void AssertNothingRaisesReadTimeout()
{
    ASSERT_RAISES(RaiseNothing(), EIdReadTimeout, "Read Timeout");
    ADD_FAILURE() << "ASSERT_RAISES went on after its failure";
}

TEST(Raises, AssertFormEndsTheTest)
{
    EXPECT_FATAL_FAILURE(AssertNothingRaisesReadTimeout(), "Actual: it raised nothing");
}

TEST(Raises, RaisedHandsOverTheErrorWithItsFields)
{
    Raised<EIdProtocolReplyError> e =
        RAISED(throw EIdProtocolReplyError(530, "Login incorrect\r\n"), EIdProtocolReplyError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ReplyCode(), 530);
    EXPECT_EQ(e->Message(), "Login incorrect\r\n");
    // The error itself, not a copy cut down to the class asked for.
    Raised<EIdException> base = RAISED(throw EIdSocketError(Id_WSAECONNREFUSED, "refused"), EIdException);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->Message(), "refused");
    ASSERT_NE(dynamic_cast<const EIdSocketError*>(&*base), nullptr);
    EXPECT_EQ(dynamic_cast<const EIdSocketError&>(*base).SocketErrorCode(), Id_WSAECONNREFUSED);
}

} // namespace
