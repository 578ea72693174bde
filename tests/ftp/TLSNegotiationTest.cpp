// AUTH TLS (RFC 4217) against scripted servers, checked against the exact bytes the
// server received: a refusal with TLS required ends the connect before anything of the
// login; with TLS only wanted the login goes on in plain text and the component says so;
// bytes injected after 234 and a server that does not switch end in an error before the
// login.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"
#include "tests/support/FtpPeer.h"

using namespace plovik;
using namespace plovik::test;

using namespace ftptest;

namespace {

struct RefusalCase {
    const char* Name;
    std::string Reply;
};

class RefusedAuthWithTLSRequired : public ::testing::TestWithParam<RefusalCase> {};

} // namespace

TEST_P(RefusedAuthWithTLSRequired, FailsTheConnectAndSendsNothingOfTheLogin)
{
    const std::string reply = GetParam().Reply;
    FtpPeer peer([reply](PeerSocket& APeer, const std::string& ALine) {
        if (ALine != "AUTH TLS")
            return false;
        APeer.Send(reply);
        return true;
    });
    auto ftp = NewClient(peer.Port());
    ftp->SetUseTLS(utExplicitRequired);
    ftp->SetPort(peer.Port());
    std::vector<std::string> statuses;
    ftp->SetOnStatus([&](TObject*, TIdStatus, const std::string& AText) { statuses.push_back(AText); });
    try {
        ftp->ConnectAndLogin(true, -1);
        FAIL() << "the connect succeeded";
    } catch (const EIdFTPTLSRefused& e) {
        EXPECT_EQ(e.Message().rfind("The server refused AUTH TLS: " + reply.substr(0, 3), 0), 0u) << e.Message();
    }
    EXPECT_FALSE(ftp->IsConnected());
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(), "AUTH TLS\r\n");
    EXPECT_EQ(statuses.back(), "Disconnected.");
}

INSTANTIATE_TEST_SUITE_P(
    TLSNegotiationTest, RefusedAuthWithTLSRequired,
    ::testing::Values(RefusalCase{"UnknownCommand", "500 'AUTH TLS': command not understood\r\n"},
                      RefusalCase{"NotImplemented", "502 Command not implemented\r\n"},
                      RefusalCase{"MechanismUnknown", "504 Unknown security mechanism\r\n"},
                      RefusalCase{"RefusedByPolicy", "534 Request denied for policy reasons\r\n"},
                      RefusalCase{"NotAvailable", "431 Need some unavailable resource to process security\r\n"},
                      RefusalCase{"MultiLine", "530-Not here\r\n530 Not now\r\n"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(TLSNegotiationTest, WithTLSOnlyWantedARefusalGoesOnInPlainTextAndSaysSo)
{
    FtpPeer peer;
    auto ftp = NewClient(peer.Port());
    ftp->SetUseTLS(utExplicitOptional);
    std::vector<std::string> statuses;
    ftp->SetOnStatus([&](TObject*, TIdStatus, const std::string& AText) { statuses.push_back(AText); });
    ftp->ConnectAndLogin(true, -1);
    EXPECT_TRUE(ftp->IsConnected());
    EXPECT_FALSE(ftp->ControlEncrypted());
    EXPECT_FALSE(ftp->DataEncrypted());
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    // No PBSZ or PROT over a plain connection.
    EXPECT_EQ(peer.Lines(), Concat({"AUTH TLS"}, LoginLines()));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "The connection is not encrypted."), statuses.end());
}

TEST(TLSNegotiationTest, WithoutTLSNoAuthIsSent)
{
    FtpPeer peer;
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(true, -1);
    EXPECT_FALSE(ftp->ControlEncrypted());
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), LoginLines());
}

TEST(TLSNegotiationTest, NothingOfTheLoginFollowsABrokenSwitch)
{
    struct SwitchCase {
        const char* Name;
        std::string AfterAuth; // what the server sends for AUTH TLS
        bool AnswerInPlainText; // then answers the ClientHello in plain text
        const char* Why;
    };
    const SwitchCase cases[] = {
        // A man in the middle answers for the server and queues a reply of its own
        // behind the 234 (the STARTTLS injection).
        {"bytes injected after 234", "234 AUTH TLS successful\r\n230 injected login\r\n", false,
         "the server sent data before the handshake began"},
        // The server agrees and then goes on in plain text.
        {"no switch after 234", "234 AUTH TLS successful\r\n", true, "did not answer with TLS"},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string afterAuth = c.AfterAuth;
        const bool plainAnswer = c.AnswerInPlainText;
        FtpPeer peer([afterAuth, plainAnswer](PeerSocket& APeer, const std::string& ALine) {
            if (ALine != "AUTH TLS")
                return true;
            APeer.Send(afterAuth);
            if (plainAnswer) {
                APeer.ReadExact(5, 5000); // the ClientHello has come
                APeer.SendLine("500 What is this?");
            }
            return true;
        });
        auto ftp = NewClient(peer.Port());
        ftp->SetUseTLS(utExplicitRequired);
        try {
            ftp->ConnectAndLogin(true, -1);
            ADD_FAILURE() << "the connect succeeded";
        } catch (const EIdTLSHandshakeFailed& e) {
            EXPECT_NE(e.Message().find(c.Why), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(ftp->IsConnected());
        ASSERT_TRUE(peer.WaitDone());
        const std::string received = peer.Received();
        EXPECT_EQ(received.rfind("AUTH TLS\r\n", 0), 0u);
        EXPECT_EQ(received.find("USER"), std::string::npos);
        EXPECT_EQ(received.find("pass"), std::string::npos);
    }
}

TEST(TLSNegotiationTest, RequiredTLSWithAPlainHandlerFailsBeforeConnecting)
{
    for (TIdFTPUseTLS mode : {utExplicitRequired, utImplicit}) {
        FtpPeer peer;
        auto ftp = NewClient(peer.Port());
        auto* plain = new TIdIOHandlerSocket(ftp.get());
        ftp->SetIOHandler(plain);
        ftp->SetUseTLS(mode);
        ftp->SetPort(peer.Port());
        EXPECT_THROW(ftp->ConnectAndLogin(true, -1), EIdFTPTLSRefused);
        EXPECT_FALSE(ftp->IsConnected());
        EXPECT_EQ(peer.Received(), "");
    }
}
