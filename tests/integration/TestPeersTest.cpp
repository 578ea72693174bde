// The test peers themselves: they must record what they receive and start reliably.
#include <gtest/gtest.h>

#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;

TEST(TestPeers, ReplyScriptAnswersEachLineAndRecordsEveryByte)
{
    // The first argument is the greeting; the list then holds one reply for each line the client
    // sends, in order.
    ScriptedServer server(ReplyScript("220 hello", {"331 more", "230 in"}));
    auto client = ConnectTo("127.0.0.1", server.Port());
    EXPECT_EQ(client->ReadLine(), "220 hello");
    client->Send("USER a\r\n");
    EXPECT_EQ(client->ReadLine(), "331 more");
    client->Send("PASS b\r\n");
    EXPECT_EQ(client->ReadLine(), "230 in");
    client->Close();
    // The record is read only after the client has closed and the server is done, so no byte can
    // still arrive.
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "USER a\r\nPASS b\r\n");
    EXPECT_EQ(server.ReceivedLines(), (std::vector<std::string>{"USER a", "PASS b"}));
    EXPECT_EQ(server.Errors(), "");
}

TEST(TestPeers, PortArgumentsRoundTrip)
{
    std::string host;
    // Starts at 0, so the 5001 checked below can only come from the parsed text.
    int port = 0;
    ASSERT_TRUE(ParsePortArgument(PasvAddress(5001), host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 5001);
}

TEST(TestPeers, RealFtpServerAndSocksProxyStart)
{
    FtpServer ftp;
    auto c = ConnectTo("127.0.0.1", ftp.Port());
    // Only the reply code and its blank are compared; the words after them are the server's own.
    EXPECT_EQ(c->ReadLine().substr(0, 4), "220 ");
    SocksProxy socks;
    EXPECT_TRUE(PortAnswers(socks.Port()));
}

} // namespace
