// A hostile control connection: over-long lines, silence, a reset in the middle of a
// reply. Each test checks the error's class and text and the state the component is
// left in.

#include <gtest/gtest.h>

#include <string>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "connection/IdTCPClient.h"
#include "ftp/IdFTP.h"
#include "stack/IdSocketErrors.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

constexpr int64_t TenMiB = 10 * 1024 * 1024;

// Sends ten MiB without a line end, then waits for the client to go.
void SendEndlessLine(PeerSocket& APeer, int)
{
    const std::string block(64 * 1024, 'x');
    try {
        for (int64_t sent = 0; sent < TenMiB; sent += static_cast<int64_t>(block.size()))
            APeer.Send(block);
    } catch (const PeerError&) {
        return; // the client closed while the rest was on its way
    }
    APeer.WaitClosed(10000);
}

void Open(TIdTCPClient& AClient, int APort)
{
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(APort);
    AClient.OpenConnection(-1);
}

TEST(OverlongReplyLine, RaisesTheLimitErrorWithTheBufferBoundedByTheLimit)
{
    ScriptedServer server(SendEndlessLine);
    TIdTCPClient client;
    Open(client, server.Port());
    bool finished = plovik::test::RunWithTimeout(
        [&] {
            EXPECT_RAISES(client.ReadReply({220}), EIdReadLnMaxLineLengthExceeded,
                          "Max line length exceeded.") << "an endless line was taken as a reply";
        },
        20000);
    ASSERT_TRUE(finished);
    // Nothing of the line was consumed, and no more than the limit and one receive was
    // ever kept: the ten MiB never reach memory.
    const int64_t bound = client.MaxLineLength() + client.RecvBufferSize();
    EXPECT_GT(client.InboundBuffer()->Size(), client.MaxLineLength());
    EXPECT_LE(client.InboundBuffer()->Size(), bound);
    EXPECT_LE(client.InboundBuffer()->Capacity(), 2 * bound);
    EXPECT_TRUE(client.IsConnected());
    client.CloseConnection();
}

TEST(OverlongReplyLine, FailsTheLoginAndClosesTheConnection)
{
    ScriptedServer server(SendEndlessLine);
    TIdFTP ftp;
    EventRecorder events;
    events.Attach(ftp);
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername("user");
    ftp.SetPassword("secret");
    bool finished = plovik::test::RunWithTimeout(
        [&] { EXPECT_THROW(ftp.ConnectAndLogin(true, -1), EIdReadLnMaxLineLengthExceeded); }, 20000);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_TRUE(events.HasStatusText("Disconnecting."));
    EXPECT_TRUE(events.HasStatusText("Disconnected."));
    EXPECT_FALSE(events.HasStatusText("Connection established"));
}

TEST(SilentServer, ReadTimeoutLeavesTheConnectionOpenAndUsable)
{
    Signal speak;
    ScriptedServer server([&](PeerSocket& APeer, int) {
        if (speak.Wait(10000))
            APeer.SendLine("220 late greeting");
        APeer.WaitClosed(10000);
    });
    TIdTCPClient client;
    Open(client, server.Port());
    client.SetReadTimeout(200);
    bool finished = plovik::test::RunWithTimeout(
        [&] {
            EXPECT_RAISES(client.ReadReply({220}), EIdReadTimeout,
                          "Read Timeout") << "a reply came from a silent server";
        },
        10000);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(client.IsConnected());

    // The same connection reads the reply that comes later.
    speak.Raise();
    client.SetReadTimeout(5000);
    ASSERT_TRUE(plovik::test::RunWithTimeout([&] { EXPECT_EQ(client.ReadReply({220}), 220); }, 10000));
    EXPECT_EQ(client.LastReply()->Text()[0], "late greeting");
    client.CloseConnection();
}

TEST(SilentServer, ReadTimeoutFailsTheLoginAndClosesTheConnection)
{
    ScriptedServer server([](PeerSocket& APeer, int) { APeer.WaitClosed(10000); });
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetReadTimeout(200);
    bool finished = plovik::test::RunWithTimeout([&] { EXPECT_THROW(ftp.ConnectAndLogin(true, -1), EIdReadTimeout); },
                                                10000);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_TRUE(server.WaitDone(5000)); // the server saw the close
}

TEST(ResetMidReply, TheSocketErrorReachesTheCallerAndTheComponentCanConnectAgain)
{
    ScriptedFtpServer server(
        [](PeerSocket& APeer, const std::string& ALine) {
            if (ALine != "PWD")
                return false;
            APeer.Send("257-first part of the reply\r\n257-seco");
            APeer.Reset();
            return true;
        },
        "220 Scripted FTP ready", 2);
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername("user");
    ftp.SetPassword("secret");
    bool finished = plovik::test::RunWithTimeout(
        [&] {
            ftp.ConnectAndLogin(true, -1);
            if (const auto e = RAISED(ftp.CurrentDirectory(), EIdSocketError)) {
                EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNRESET);
                EXPECT_STREQ(e->what(), "Socket Error # 10054\r\nConnection reset by peer.");
            }
        },
        10000);
    ASSERT_TRUE(finished);

    // Closing after the error is quiet and complete; a new connection works.
    EXPECT_NO_THROW(ftp.CloseConnection());
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_EQ(ftp.IOHandler(), nullptr);
    ASSERT_TRUE(plovik::test::RunWithTimeout([&] { ftp.ConnectAndLogin(true, -1); }, 10000));
    EXPECT_TRUE(ftp.IsConnected());
    EXPECT_EQ(ftp.SystemDescription(), "UNIX Type: L8");
    ftp.CloseConnection();
}

} // namespace
