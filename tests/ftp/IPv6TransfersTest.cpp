// Transfers over an IPv6 control connection against a scripted server on ::1: EPSV is
// the passive mode and EPRT the active one, without asking FEAT, and neither falls back
// to the IPv4-only PASV and PORT.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Runs real transfers between a client and a scripted server, both on ::1. TransferPeer answers
// the transfer commands and holds the bytes, ScriptedFtpServer carries the control connection, and
// the session logs in at once, so a test starts with a ready client. After its transfers a test
// calls CommandLines(), which closes the connection and gives the commands sent after the login.
struct IPv6Session {
    explicit IPv6Session(bool APassive, std::function<void(TransferPeer&)> AConfigure = nullptr)
        : Peer(Data.AsResponder(), "220 Scripted FTP ready", 1, "::1"), Ftp(NewClient(Peer.Port(), "::1"))
    {
        Data.DataBindIP = "::1";
        Data.Content = "bytes over IPv6";
        // Runs after the defaults and before the login, so a test can override any setting and no
        // command meets a half-configured peer.
        if (AConfigure)
            AConfigure(Data);
        Ftp->SetPassive(APassive);
        // Attached before the connect, otherwise the "Connecting to ::1." status would be missed.
        Log.AttachStatus(*Ftp);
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
        // Leaves the stream positioned at its end; the tests still expect the whole text to
        // arrive, so the upload has to start from the beginning.
        m.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
        Ftp->UploadStream(&m, AName, false);
    }

    std::vector<std::string> CommandLines()
    {
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        // Cuts off as many lines as a login sends, which relies on the login having completed in
        // the constructor.
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }

    // Declared before Peer, whose responder is made from it, so it is built first and outlives the
    // server.
    TransferPeer Data;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
    EventRecorder Log;
};

TEST(IPv6Transfers, PassiveModeIsEpsvToTheControlConnectionsPeer)
{
    IPv6Session s(true);
    EXPECT_EQ(s.Log.StatusTexts().front(), "Connecting to ::1.");
    EXPECT_EQ(s.Download("a"), "bytes over IPv6");
    s.Upload("b", "up over IPv6");
    EXPECT_EQ(s.Data.Uploaded(), "up over IPv6");
    TStringList names;
    s.Data.Content = "one\r\ntwo\r\n";
    s.Ftp->ListDirectory(&names);
    EXPECT_EQ(names.Count(), 2);
    // Every transfer asks for a new data port: three transfers, three EPSV, and neither FEAT nor
    // PASV.
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"EPSV", "RETR a", "EPSV", "STOR b", "EPSV", "NLST"}));
}

TEST(IPv6Transfers, ActiveModeIsEprtWithTheControlConnectionsLocalAddress)
{
    IPv6Session s(false);
    EXPECT_EQ(s.Download("a"), "bytes over IPv6");
    s.Upload("b", "up over IPv6");
    EXPECT_EQ(s.Data.Uploaded(), "up over IPv6");
    const std::vector<std::string> lines = s.CommandLines();
    ASSERT_EQ(lines.size(), 4u);
    for (const size_t i : {0u, 2u}) {
        // The 2 is the protocol number of IPv6 in EPRT. The port after the address differs from
        // run to run, so only the fixed start and the closing bar are compared.
        EXPECT_EQ(lines[i].rfind("EPRT |2|::1|", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].back(), '|');
    }
    EXPECT_EQ(lines[1], "RETR a");
    EXPECT_EQ(lines[3], "STOR b");
}

TEST(IPv6Transfers, ARefusalIsAnErrorSincePasvAndPortCannotNameAnIPv6Address)
{
    for (const bool passive : {true, false}) {
        IPv6Session s(passive, [](TransferPeer& P) {
            P.EpsvLine = "502 EPSV not implemented";
            P.EprtReply = "502 EPRT not implemented";
        });
        const auto e = RAISED(s.Download("a"), EIdProtocolReplyError);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->ReplyCode(), 502);
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
        // Sends PWD over the same control connection: a correct answer after the refusal shows
        // that commands and replies are still in step.
        EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
        std::vector<std::string> lines = s.CommandLines();
        // Exactly two lines, the refused command and PWD, leave no room for a PASV or PORT tried
        // in between.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(0, 4), passive ? "EPSV" : "EPRT");
        EXPECT_EQ(lines[1], "PWD");
    }
}

} // namespace
