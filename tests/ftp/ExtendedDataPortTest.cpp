// Extended passive and active modes (RFC 2428): the 229 reply parser, when EPSV and
// EPRT are used instead of PASV and PORT, and the fallbacks when a server refuses them.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "ftp/IdFTPCommon.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// One row of the parser's table. Port also tells which outcome is expected: 0 can stand for a
// refusal because a reply that names port 0, "(|||0|)", is itself refused.
struct EpsvCase {
    const char* Name;
    std::string Text;
    int32_t Port; // 0: malformed
};

class ExtendedPassiveReply : public ::testing::TestWithParam<EpsvCase> {};

// A malformed text has to raise EIdFTPMalformedReply with the whole text quoted, so an empty text
// shows up as a pair of quotes with nothing between them.
TEST_P(ExtendedPassiveReply, GivesThePortOrRaisesNamingTheText)
{
    const EpsvCase& c = GetParam();
    if (c.Port != 0)
        EXPECT_EQ(ParseExtendedPassiveReplyText(c.Text), c.Port);
    else
        EXPECT_RAISES(ParseExtendedPassiveReplyText(c.Text), EIdFTPMalformedReply,
                      "Malformed EPSV reply from the server: \"" + c.Text + "\"");
}

// The rows sit on both sides of each limit. Any one delimiter will do if it is the same
// throughout, so "(!!!21!)" gives 21 but "(|||6446!)" is refused. Port 65535 passes and 65536 does
// not, and "106446" must not be cut down to a port that fits. An earlier "(extended)" must not be
// taken for the port's parentheses.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExtendedPassiveReply,
    ::testing::Values(
        EpsvCase{"Rfc2428", "Entering Extended Passive Mode (|||6446|)", 6446},
        EpsvCase{"PyftpdlibWithFullStop", "Entering extended passive mode (|||50999|).", 50999},
        EpsvCase{"OtherDelimiter", "ok (!!!21!)", 21},
        EpsvCase{"HighestPort", "(|||65535|)", 65535},
        EpsvCase{"ParenthesisInTheTextBefore", "EPSV (extended) (|||1025|)", 1025},
        EpsvCase{"AddressGiven", "Entering Extended Passive Mode (|1|10.0.0.1|6446|)", 0},
        EpsvCase{"TwoDelimitersOnly", "(||6446|)", 0}, EpsvCase{"PortZero", "(|||0|)", 0},
        EpsvCase{"PortTooLarge", "(|||65536|)", 0}, EpsvCase{"SixDigits", "(|||106446|)", 0},
        EpsvCase{"NoClosingDelimiter", "(|||6446)", 0}, EpsvCase{"MixedDelimiters", "(|||6446!)", 0},
        EpsvCase{"DigitAsDelimiter", "(1116446 1)", 0}, EpsvCase{"BlankBeforeThePort", "(||| 6446|)", 0},
        EpsvCase{"NoParentheses", "Entering Extended Passive Mode |||6446|", 0}, EpsvCase{"Empty", "", 0}),
    [](const ::testing::TestParamInfo<EpsvCase>& AInfo) { return std::string(AInfo.param.Name); });

// The family number follows from the address: 1 for IPv4, 2 for IPv6. The colons of "::1" cannot
// be confused with the separators, which are bars.
TEST(ExtendedPortArgument, NamesTheFamilyAddressAndPort)
{
    EXPECT_EQ(ExtendedPortArgument("132.235.1.2", 6275), "|1|132.235.1.2|6275|");
    EXPECT_EQ(ExtendedPortArgument("::1", 5282), "|2|::1|5282|");
}

const std::string kExtendedFeat = "211-Features:\r\n EPRT\r\n EPSV\r\n SIZE\r\n211 End\r\n";

// A client logged in with feature negotiation against a TransferPeer.
struct ExtendedSession {
    // AConfigure runs after the defaults, so a test can override them, and before the login,
    // because FEAT is sent right after it. Data is filled in when Peer already holds its
    // responder, so the responder must look the values up as commands arrive.
    explicit ExtendedSession(bool APassive, std::function<void(TransferPeer&, TIdFTP&)> AConfigure)
        : Peer(Data.AsResponder()), Ftp(NewClient(Peer.Port()))
    {
        Data.FeatReply = kExtendedFeat;
        Data.Content = "extended data";
        Ftp->SetNegotiateFeatures(true);
        Ftp->SetPassive(APassive);
        AConfigure(Data, *Ftp);
        Ftp->ConnectAndLogin(true, -1);
    }

    std::string Download(const std::string& AName)
    {
        TMemoryStream m;
        Ftp->DownloadToStream(AName, &m, false);
        return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    }

    void Upload(const std::string& AName, const std::string& ABytes)
    {
        TMemoryStream m;
        m.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
        Ftp->UploadStream(&m, AName, false);
    }

    // The command lines after the login and FEAT, EPRT and PORT arguments left out.
    std::vector<std::string> CommandLines()
    {
        // This ends the session, so a test calls it last. The connection is closed first so that
        // the server's side can finish and its list of lines is complete.
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        std::vector<std::string> result;
        // FEAT follows the login lines and so stays as the first entry. Only PORT loses its
        // argument; an EPRT line is kept whole, and its tests compare just the start and end.
        for (size_t i = LoginLines().size(); i < lines.size(); ++i)
            result.push_back(lines[i].rfind("PORT ", 0) == 0 ? "PORT" : lines[i]);
        return result;
    }

    // The order matters: Peer is built from Data, and Ftp from Peer's port. Destruction runs the
    // other way, so the client goes before the server it talks to.
    TransferPeer Data;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
};

// Every transfer needs a data port of its own, hence one EPSV before RETR and another before STOR.
TEST(ExtendedPassive, AnnouncedEpsvCarriesBothDirections)
{
    ExtendedSession s(true, [](TransferPeer&, TIdFTP&) {});
    EXPECT_EQ(s.Download("a"), "extended data");
    s.Upload("b", "uploaded bytes");
    EXPECT_EQ(s.Data.Uploaded(), "uploaded bytes");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "EPSV", "RETR a", "EPSV", "STOR b"}));
}

TEST(ExtendedPassive, WithoutTheAnnouncementPasvIsUsed)
{
    ExtendedSession s(true, [](TransferPeer& P, TIdFTP&) { P.FeatReply = "211-Features:\r\n SIZE\r\n211 End\r\n"; });
    EXPECT_EQ(s.Download("a"), "extended data");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "PASV", "RETR a"}));
}

// The 500 is remembered for the session: the first download sends EPSV and then PASV, the second
// goes straight to PASV.
TEST(ExtendedPassive, ARefusalFallsBackToPasvAndEpsvIsNotAskedAgain)
{
    ExtendedSession s(true, [](TransferPeer& P, TIdFTP&) { P.EpsvLine = "500 EPSV not understood"; });
    EXPECT_EQ(s.Download("a"), "extended data");
    EXPECT_EQ(s.Download("b"), "extended data");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "EPSV", "PASV", "RETR a", "PASV", "RETR b"}));
}

// A 425 means the command was understood but failed, so there is no fallback and no PASV among the
// lines. The 229 with family and address filled in is refused by the parser.
TEST(ExtendedPassive, ANonRefusalErrorOrAMalformedReplyFailsTheTransferAndTheConnectionStaysInStep)
{
    struct Case {
        std::string Line;
        std::string Message;
    };
    for (const Case& c : std::vector<Case>{
             {"425 Cannot open passive connection", "Cannot open passive connection\r\n"},
             {"229 Entering Extended Passive Mode (|1|127.0.0.1|2000|)",
              "Malformed EPSV reply from the server: \"Entering Extended Passive Mode (|1|127.0.0.1|2000|)\""}}) {
        // A new session for each case, since CommandLines closes the connection.
        ExtendedSession s(true, [&](TransferPeer& P, TIdFTP&) { P.EpsvLine = c.Line; });
        EventRecorder statuses;
        statuses.AttachStatus(*s.Ftp);
        EXPECT_RAISES(s.Download("a"), EIdException, c.Message);
        // The closing status comes even though the transfer failed before any RETR was sent.
        EXPECT_EQ(statuses.StatusTexts(), (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
        // A reply left unread would be taken for the answer to PWD here.
        EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
        EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "EPSV", "PWD"})) << c.Line;
    }
}

// Unlike EPSV, the announcement alone is not enough: UseEPRT is off unless set.
TEST(ExtendedActive, PortIsUsedOverIPv4EvenWhenEprtIsAnnounced)
{
    ExtendedSession s(false, [](TransferPeer&, TIdFTP&) {});
    EXPECT_FALSE(s.Ftp->UseEPRT());
    EXPECT_EQ(s.Download("a"), "extended data");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "PORT", "RETR a"}));
}

TEST(ExtendedActive, UseEPRTAnnouncesTheListenerWithEprt)
{
    ExtendedSession s(false, [](TransferPeer&, TIdFTP& F) { F.SetUseEPRT(true); });
    EXPECT_EQ(s.Download("a"), "extended data");
    s.Upload("b", "active bytes");
    EXPECT_EQ(s.Data.Uploaded(), "active bytes");
    std::vector<std::string> lines = s.CommandLines();
    // Stops the test here if a line is missing, as the checks below index up to 4.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "FEAT");
    // Entries 1 and 3 are the two EPRT lines. The listener's port is not known beforehand, so only
    // the text around it is compared.
    for (const size_t i : {1u, 3u}) {
        EXPECT_EQ(lines[i].rfind("EPRT |1|127.0.0.1|", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].back(), '|') << lines[i];
    }
    EXPECT_EQ(lines[2], "RETR a");
    EXPECT_EQ(lines[4], "STOR b");
}

TEST(ExtendedActive, ARefusedEprtFallsBackToPortAndIsNotAskedAgain)
{
    ExtendedSession s(false, [](TransferPeer& P, TIdFTP& F) {
        F.SetUseEPRT(true);
        P.EprtReply = "502 EPRT not implemented";
    });
    EXPECT_EQ(s.Download("a"), "extended data");
    EXPECT_EQ(s.Download("b"), "extended data");
    std::vector<std::string> lines = s.CommandLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].rfind("EPRT |1|", 0), 0u);
    // Skips FEAT and the single refused EPRT; both downloads then use PORT.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"PORT", "RETR a", "PORT", "RETR b"}));
}

} // namespace
