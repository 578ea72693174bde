// AUTH TLS (RFC 4217) against scripted servers, checked against the exact bytes the
// server received: a refusal with TLS required ends the connect before anything of the
// login; with TLS only wanted the login goes on in plain text and the component says so;
// bytes injected after 234 and a server that does not switch end in an error before the
// login; a refusal of AUTH TLS (before USER) or of PROT P (before any data connection) is
// put to OnTLSRefused, which may stop the connect.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/ScriptedTlsFtp.h"
#include "tests/support/TestCertificates.h"

using namespace plovik;
using namespace plovik::test;

namespace {

struct RefusalCase {
    const char* Name;
    std::string Reply;
    std::string Shown; // the reply as the error names it
};

class RefusedAuthWithTLSRequired : public ::testing::TestWithParam<RefusalCase> {};

} // namespace

TEST_P(RefusedAuthWithTLSRequired, FailsTheConnectAndSendsNothingOfTheLogin)
{
    const std::string reply = GetParam().Reply;
    ScriptedFtpServer peer([reply](PeerSocket& APeer, const std::string& ALine) {
        if (ALine != "AUTH TLS")
            return false;
        APeer.Send(reply);
        return true;
    });
    auto ftp = NewClient(peer.Port());
    ftp->SetUseTLS(utExplicitRequired);
    ftp->SetPort(peer.Port());
    EventRecorder events;
    events.AttachStatus(*ftp);
    EXPECT_RAISES(ftp->ConnectAndLogin(true, -1), EIdFTPTLSRefused,
                  "The server refused AUTH TLS: " + GetParam().Shown);
    EXPECT_FALSE(ftp->IsConnected());
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(), "AUTH TLS\r\n");
    EXPECT_EQ(events.StatusTexts().back(), "Disconnected.");
}

INSTANTIATE_TEST_SUITE_P(
    TLSNegotiationTest, RefusedAuthWithTLSRequired,
    ::testing::Values(
        RefusalCase{"UnknownCommand", "500 'AUTH TLS': command not understood\r\n",
                    "500 'AUTH TLS': command not understood"},
        RefusalCase{"NotImplemented", "502 Command not implemented\r\n", "502 Command not implemented"},
        RefusalCase{"MechanismUnknown", "504 Unknown security mechanism\r\n", "504 Unknown security mechanism"},
        RefusalCase{"RefusedByPolicy", "534 Request denied for policy reasons\r\n",
                    "534 Request denied for policy reasons"},
        RefusalCase{"NotAvailable", "431 Need some unavailable resource to process security\r\n",
                    "431 Need some unavailable resource to process security"},
        RefusalCase{"MultiLine", "530-Not here\r\n530 Not now\r\n", "530 Not here"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(TLSNegotiationTest, WithTLSOnlyWantedARefusalGoesOnInPlainTextAndSaysSo)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->SetUseTLS(utExplicitOptional);
    EventRecorder events;
    events.AttachStatus(*ftp);
    ftp->ConnectAndLogin(true, -1);
    EXPECT_TRUE(ftp->IsConnected());
    EXPECT_FALSE(ftp->ControlEncrypted());
    EXPECT_FALSE(ftp->DataEncrypted());
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    // No PBSZ or PROT over a plain connection.
    EXPECT_EQ(peer.Lines(), Concat({"AUTH TLS"}, LoginLines()));
    EXPECT_TRUE(events.HasStatusText("The connection is not encrypted."));
}

namespace {

// What OnTLSRefused was asked, and what the server had received by then.
struct RefusalSeen {
    TIdFTPTLSRefusal Refusal;
    int16_t Code;
    std::vector<std::string> ServerHad;
};

enum TRefusalAnswer { raGoOn, raStop, raRaise };

struct RefusedCase {
    const char* Name;
    TRefusalAnswer Answer;
};

class RefusedTLS : public ::testing::TestWithParam<RefusedCase> {
protected:
    // Answers as the case says, recording each call.
    void Attach(TIdFTP& AFtp, std::function<std::vector<std::string>()> AServerLines)
    {
        AFtp.SetOnTLSRefused([this, AServerLines](TObject* ASender, TIdFTPTLSRefusal ARefusal,
                                                   const TIdRFCReply& AReply, bool& VGoOn) {
            EXPECT_NE(ASender, nullptr);
            EXPECT_TRUE(VGoOn);
            Seen.push_back({ARefusal, static_cast<int16_t>(AReply.NumericCode()), AServerLines()});
            if (GetParam().Answer == raRaise)
                throw EIdException("stopped by the handler");
            VGoOn = GetParam().Answer == raGoOn;
        });
    }
    std::vector<RefusalSeen> Seen;
};

const auto RefusedCases =
    ::testing::Values(RefusedCase{"GoesOn", raGoOn}, RefusedCase{"Stopped", raStop}, RefusedCase{"HandlerRaises", raRaise});

} // namespace

TEST_P(RefusedTLS, AuthIsPutToTheEventBeforeUSER)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->SetUseTLS(utExplicitOptional);
    Attach(*ftp, [&peer] { return peer.Lines(); });
    switch (GetParam().Answer) {
    case raGoOn:
        ftp->ConnectAndLogin(true, -1);
        EXPECT_TRUE(ftp->IsConnected());
        ftp->CloseConnection();
        break;
    case raStop:
        EXPECT_RAISES(ftp->ConnectAndLogin(true, -1), EIdFTPTLSRefused,
                      "The server refused AUTH TLS: 500 Unknown command");
        break;
    case raRaise:
        EXPECT_RAISES(ftp->ConnectAndLogin(true, -1), EIdException, "stopped by the handler");
        break;
    }
    ASSERT_TRUE(peer.WaitDone());
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Refusal, trAuthTLS);
    EXPECT_EQ(Seen[0].Code, 500);
    // Asked when nothing of the login had gone out.
    EXPECT_EQ(Seen[0].ServerHad, (std::vector<std::string>{"AUTH TLS"}));
    if (GetParam().Answer == raGoOn) {
        EXPECT_EQ(peer.Lines(), Concat({"AUTH TLS"}, LoginLines()));
    } else {
        EXPECT_FALSE(ftp->IsConnected());
        EXPECT_EQ(peer.Received(), "AUTH TLS\r\n");
    }
}

TEST_P(RefusedTLS, ProtPIsPutToTheEventBeforeAnyDataConnection)
{
    ScriptedTlsFtpServer peer("534 PROT P refused");
    auto ftp = NewClient(peer.Port());
    ftp->SetUseTLS(utExplicitOptional);
    ftp->SetTLSCAFile(Certificates().CAFile);
    Attach(*ftp, [&peer] { return peer.Lines(); });
    const std::vector<std::string> upToProt = {"AUTH TLS", "USER user", "PASS pass", "PBSZ 0", "PROT P"};
    switch (GetParam().Answer) {
    case raGoOn:
        ftp->ConnectAndLogin(true, -1);
        EXPECT_TRUE(ftp->ControlEncrypted());
        EXPECT_FALSE(ftp->DataEncrypted());
        ftp->CloseConnection();
        break;
    case raStop:
        EXPECT_RAISES(ftp->ConnectAndLogin(true, -1), EIdFTPTLSRefused,
                      "The server refused to encrypt data connections: 534 PROT P refused");
        break;
    case raRaise:
        EXPECT_RAISES(ftp->ConnectAndLogin(true, -1), EIdException, "stopped by the handler");
        break;
    }
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Errors(), "");
    // The accepted AUTH TLS is not put to it.
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Refusal, trDataProtection);
    EXPECT_EQ(Seen[0].Code, 534);
    EXPECT_EQ(Seen[0].ServerHad, upToProt);
    if (GetParam().Answer == raGoOn) {
        EXPECT_EQ(peer.Lines(), Concat(upToProt, {"TYPE I", "SYST"}));
    } else {
        EXPECT_FALSE(ftp->IsConnected());
        EXPECT_EQ(peer.Lines(), upToProt);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedTLS, RefusedCases, [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(TLSNegotiationTest, WithoutTLSNoAuthIsSent)
{
    ScriptedFtpServer peer;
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
        {"no switch after 234", "234 AUTH TLS successful\r\n", true,
         "the server did not answer with TLS (wrong version number)"},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string afterAuth = c.AfterAuth;
        const bool plainAnswer = c.AnswerInPlainText;
        ScriptedFtpServer peer([afterAuth, plainAnswer](PeerSocket& APeer, const std::string& ALine) {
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
        EXPECT_RAISES(ftp->ConnectAndLogin(true, -1), EIdTLSHandshakeFailed,
                      std::string("TLS handshake with 127.0.0.1 failed: ") + c.Why + ".");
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
        ScriptedFtpServer peer;
        auto ftp = NewClient(peer.Port());
        auto* plain = new TIdIOHandlerSocket(ftp.get());
        ftp->SetIOHandler(plain);
        ftp->SetUseTLS(mode);
        ftp->SetPort(peer.Port());
        EXPECT_RAISES(ftp->ConnectAndLogin(true, -1), EIdFTPTLSRefused,
                      "TLS needs a TLS I/O handler on the control connection.");
        EXPECT_FALSE(ftp->IsConnected());
        EXPECT_EQ(peer.Received(), "");
    }
}
