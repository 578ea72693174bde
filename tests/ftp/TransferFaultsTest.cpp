// A hostile server during transfers: a data connection reset, or closed and answered
// with 426, in the middle of a download; a data connection closed early during an
// upload; 227 replies whose port is not a port. Each test checks the error, what
// reached the disk, and that nothing was reported as complete.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "ftp/IdFTP.h"
#include "platform/SysUtils.h"
#include "stack/IdSocketErrors.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Passive mode is set because the servers in these tests hand out their data address in answer to
// PASV.
void Login(TIdFTP& AFtp, int APort)
{
    AFtp.SetHost("127.0.0.1");
    AFtp.SetPort(APort);
    AFtp.SetUsername("user");
    AFtp.SetPassword("secret");
    AFtp.SetPassive(true);
    AFtp.ConnectAndLogin(true, -1);
}

struct BrokenDownloadCase {
    const char* Name;
    bool Reset;  // an RST on the data connection, else an early close and a 426
};

class DataBrokenMidDownload : public ::testing::TestWithParam<BrokenDownloadCase> {};

// The server delivers three chunks, waits until the client has counted them, then breaks the data
// connection. A reset must surface as a socket error, and an orderly close as the 426 that follows
// on the control connection.
TEST_P(DataBrokenMidDownload, TheErrorReachesTheCallerAndThePartialFileStays)
{
    const bool reset = GetParam().Reset;
    constexpr int32_t chunk = 4096;
    // 3 * 4096 = 12288 bytes, which is also the exact size expected of the partial file.
    constexpr int64_t delivered = 3 * chunk;
    const std::string payload = PatternString(delivered);
    Signal consumed; // the client has taken every delivered byte
    // Declared before the server, whose responder holds references to it and to consumed, so both
    // outlive the server on the way out.
    std::unique_ptr<DataListener> listener;
    ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
        if (ALine == "PASV") {
            listener = std::make_unique<DataListener>();
            APeer.SendLine("227 Entering Passive Mode (" + listener->PasvText() + ")");
            return true;
        }
        // A RETR without an earlier PASV has no listener to accept on and is left to the server's
        // own answer.
        if (ALine.rfind("RETR ", 0) != 0 || !listener)
            return false;
        auto data = listener->Accept();
        APeer.SendLine("150 here it comes");
        data->Send(payload);
        // An RST can make the client's system discard bytes that were received but not yet read.
        // Without this wait the partial file could be shorter than the payload.
        consumed.Wait(10000);
        if (reset)
            data->Reset();
        else
            data->Close();
        // Sent in the reset case as well, where the client must still report the socket error and
        // not this reply.
        APeer.SendLine("426 connection broken");
        // Keeps the control connection open until the client closes it, so the error under test
        // can't come from losing that connection.
        APeer.WaitClosed(10000);
        return true;
    });

    plovik::test::TempDir dir;
    const std::string local = dir.File("partial.bin");
    TIdFTP ftp;
    EventRecorder events;
    events.Attach(ftp);
    ftp.SetRecvBufferSize(chunk);
    // ACount is a running total: with 4096-byte reads it has to grow over several calls to reach
    // 12288 and release the server.
    ftp.SetOnWork([&](TObject*, TWorkMode AMode, int64_t ACount) {
        if (AMode == wmRead && ACount >= delivered)
            consumed.Raise();
    });
    bool afterGet = false;
    ftp.SetOnAfterGet([&](TObject*, TStream*) { afterGet = true; });

    bool finished = plovik::test::RunWithTimeout(
        [&] {
            Login(ftp, server.Port());
            if (!reset) {
                if (const auto e = RAISED(ftp.Download("big.bin", local, false, false), EIdProtocolReplyError)) {
                    EXPECT_EQ(e->ReplyCode(), 426);
                    EXPECT_STREQ(e->what(), "connection broken\r\n");
                }
            } else if (const auto e = RAISED(ftp.Download("big.bin", local, false, false), EIdSocketError)) {
                EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNRESET);
                EXPECT_STREQ(e->what(), "Socket Error # 10054\r\nConnection reset by peer.");
            }
        },
        20000);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(afterGet);
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    // "Transfer complete" marks the end of the data phase and comes after a failure too. Success
    // shows in OnAfterGet, which must not have fired here.
    EXPECT_TRUE(events.HasStatusText("Transfer complete"));
    EXPECT_FALSE(events.HasStatusText("Transfer aborted"));
    EXPECT_EQ(plovik::test::ReadFileBytes(local), payload);
    ftp.CloseConnection();
}

INSTANTIATE_TEST_SUITE_P(Faults, DataBrokenMidDownload,
                         ::testing::Values(BrokenDownloadCase{"Reset", true}, BrokenDownloadCase{"ClosedWith426", false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct EarlyCloseCase {
    const char* Name;
    bool Reset; // an RST rather than a close with unread data
};

class DataClosedEarlyOnUpload : public ::testing::TestWithParam<EarlyCloseCase> {};

// The source holds 2^32 bytes, and the server reads 1000 of them before it breaks the connection.
// The client must meet the break as an exception; a write to a closed socket could otherwise end
// the process through SIGPIPE.
TEST_P(DataClosedEarlyOnUpload, RaisesAnErrorAndTheProcessSurvives)
{
    const bool reset = GetParam().Reset;
    std::unique_ptr<DataListener> listener;
    ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
        if (ALine == "PASV") {
            listener = std::make_unique<DataListener>();
            APeer.SendLine("227 Entering Passive Mode (" + listener->PasvText() + ")");
            return true;
        }
        if (ALine.rfind("STOR ", 0) != 0 || !listener)
            return false;
        auto data = listener->Accept();
        APeer.SendLine("150 send it");
        // Leaves sent data unread on purpose: closing a TCP socket with unread input commonly
        // makes the system send an RST.
        data->ReadExact(1000, 10000);
        if (reset)
            data->Reset();
        else
            data->Close();
        APeer.SendLine("426 gave up");
        APeer.WaitClosed(10000);
        return true;
    });

    TIdFTP ftp;
    EventRecorder events;
    events.Attach(ftp);
    // Far more than any socket buffer can take, so the close is met while sending.
    PatternSource source(int64_t(1) << 32);
    bool finished = plovik::test::RunWithTimeout(
        [&] {
            Login(ftp, server.Port());
            if (const auto e = RAISED(ftp.UploadStream(&source, "up.bin", false), EIdSocketError)) {
                // Which code appears depends on whether the send or the connection's state meets
                // the break first, so any of the three passes.
                EXPECT_TRUE(e->SocketErrorCode() == Id_WSAECONNRESET || e->SocketErrorCode() == Id_WSAESHUTDOWN ||
                            e->SocketErrorCode() == Id_WSAECONNABORTED)
                    << e->SocketErrorCode();
            }
        },
        30000);
    ASSERT_TRUE(finished);
    // The upload stopped early instead of reading the source to its end.
    EXPECT_LT(source.Position(), source.Size());
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    EXPECT_TRUE(events.HasStatusText("Transfer complete"));
    EXPECT_FALSE(events.HasStatusText("Transfer aborted"));
    ftp.CloseConnection();
}

INSTANTIATE_TEST_SUITE_P(Faults, DataClosedEarlyOnUpload,
                         ::testing::Values(EarlyCloseCase{"Closed", false}, EarlyCloseCase{"Reset", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct PassivePortCase {
    const char* Name;
    const char* Address;  // inside the parentheses of the 227 reply
    bool Conversion;      // the integer conversion error, else the invalid-port error
    const char* Message;
};

class BadPassivePort : public ::testing::TestWithParam<PassivePortCase> {};

// Each case gives a 227 reply with an unusable port. The listing must fail while the reply is
// being parsed, with the control connection still open and the old listing kept.
TEST_P(BadPassivePort, FailsTheTransferBeforeAnyDataConnection)
{
    const PassivePortCase& c = GetParam();
    ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
        if (ALine != "PASV")
            return false;
        APeer.SendLine(std::string("227 Entering Passive Mode (") + c.Address + ")");
        return true;
    });
    TIdFTP ftp;
    EventRecorder events;
    events.Attach(ftp);
    ftp.ListingLines()->SetText("kept\r\n");
    bool finished = plovik::test::RunWithTimeout(
        [&] {
            Login(ftp, server.Port());
            if (c.Conversion)
                EXPECT_RAISES(ftp.ListDirectory(nullptr), EConvertError, c.Message) << c.Address;
            else
                EXPECT_RAISES(ftp.ListDirectory(nullptr), EIdFTPInvalidPassivePort, c.Message) << c.Address;
        },
        10000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    EXPECT_TRUE(events.HasStatusText("Transfer complete"));
    // The line "kept", set before the login, is still there, so the failed listing did not clear
    // the list.
    EXPECT_EQ(ftp.ListingLines()->Count(), 1);
    EXPECT_TRUE(ftp.IsConnected());
    ftp.CloseConnection();
    ASSERT_TRUE(server.WaitDone(5000));
    // Nothing followed the PASV: no data connection was tried, no listing asked for.
    const auto lines = server.Lines();
    // Calling back() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "PASV");
}

// The port is high * 256 + low, computed before the range check: 256,0 gives 65536, 99999,99999
// gives 25599744 + 99999 = 25699743, and -1,0 gives -256. With pieces missing, the first absent
// one is read as empty text and fails the conversion.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadPassivePort,
    ::testing::Values(PassivePortCase{"NonNumericHigh", "127,0,0,1,x,1", true, "'x' is not a valid integer value"},
                      PassivePortCase{"NonNumericLow", "127,0,0,1,4,1z", true, "'1z' is not a valid integer value"},
                      PassivePortCase{"MissingPieces", "127,0,0,1", true, "'' is not a valid integer value"},
                      PassivePortCase{"AboveRange", "127,0,0,1,256,0", false,
                                      "Invalid port 65536 in the passive mode reply."},
                      PassivePortCase{"FarAboveRange", "127,0,0,1,99999,99999", false,
                                      "Invalid port 25699743 in the passive mode reply."},
                      PassivePortCase{"Negative", "127,0,0,1,-1,0", false,
                                      "Invalid port -256 in the passive mode reply."}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
