// The control connection stays in step with the server however a transfer ends: every
// reply still owed is read (or the connection is closed and the error says so), so the
// next command gets its own reply. Scripted servers play the exact reply orders of real
// ones: 426 then 226 or 225, 226 before the ABOR's reply, an extra 1xx after ABOR, one
// reply where two are owed, a second reply that comes only after the client's NOOP,
// silence; aborts come from the transfer's own events and from another thread at each
// of its waits. An abort never waits out PendingReplyTimeout for a reply that does not
// come: the tests set it far above their own bound, so such a wait fails them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocks.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// The data side of one transfer as the server sees it, in either mode.
class DataSide {
public:
    // The data connection: accepted (passive) or made to the PORT address (active).
    PeerSocket& Open()
    {
        if (!FSocket) {
            if (Listener)
                FSocket = Listener->Accept(10000);
            else
                FSocket = plovik::test::ConnectTo(ActiveHost, ActivePort);
        }
        return *FSocket;
    }
    void Reset()
    {
        FSocket.reset();
        Listener.reset();
    }

    std::unique_ptr<DataListener> Listener;
    std::string ActiveHost;
    int ActivePort = 0;

private:
    std::unique_ptr<PeerSocket> FSocket;
};

// Plays one transfer command: the control connection, the command line, the data side.
using TransferScript = std::function<void(PeerSocket& AControl, const std::string& ALine, DataSide& AData)>;

// A session that logs the client in (the kit's default replies, which also answer PWD
// and CWD), sets up data connections in both modes, answers NOOP (200), and hands RETR,
// NLST and STOR to the script.
FtpResponder TransferSession(TransferScript AScript)
{
    auto data = std::make_shared<DataSide>();
    return [AScript, data](PeerSocket& AControl, const std::string& ALine) {
        const std::string word = CommandWord(ALine);
        if (word == "PASV") {
            data->Reset();
            data->Listener = std::make_unique<DataListener>();
            AControl.SendLine("227 Entering Passive Mode (" + data->Listener->PasvText() + ")");
        } else if (word == "PORT") {
            data->Reset();
            ParsePortArgument(ALine.substr(5), data->ActiveHost, data->ActivePort);
            AControl.SendLine("200 PORT ok");
        } else if (word == "NOOP") {
            AControl.SendLine("200 NOOP ok");
        } else if (word == "RETR" || word == "NLST" || word == "STOR") {
            AScript(AControl, ALine, *data);
        } else {
            return false;
        }
        return true;
    };
}

// Sends until the client closes (or 64 MiB went out).
void SendUntilClosed(PeerSocket& AData)
{
    const std::string chunk(64 * 1024, 'd');
    try {
        for (int i = 0; i < 1024; ++i)
            AData.Send(chunk);
    } catch (const PeerError&) {
    }
}

void ExpectAbor(PeerSocket& AControl)
{
    const std::string line = AControl.ReadLine(10000);
    if (line != "ABOR")
        throw PeerError("expected ABOR, got " + line);
}

void SendLines(PeerSocket& AControl, const std::vector<std::string>& ALines)
{
    for (const auto& l : ALines)
        AControl.SendLine(l);
}

// ALines in one write, as servers that send two replies to an abort mostly do.
void SendTogether(PeerSocket& AControl, const std::vector<std::string>& ALines)
{
    std::string bytes;
    for (const auto& l : ALines)
        bytes += l + "\r\n";
    AControl.Send(bytes);
}

// Far above every test's bound: a wait for a reply that never comes fails the test.
constexpr int32_t kLongPendingReplyTimeout = 30000;

std::unique_ptr<TIdFTP> LoggedInClient(int APort, bool APassive)
{
    auto ftp = std::make_unique<TIdFTP>(nullptr);
    ftp->SetHost("127.0.0.1");
    ftp->SetPort(APort);
    ftp->SetUsername("user");
    ftp->SetPassword("secret");
    ftp->SetPassive(APassive);
    ftp->SetReadTimeout(10000);
    ftp->SetPendingReplyTimeout(500);
    ftp->ConnectAndLogin(true, -1);
    return ftp;
}

// The command lines after the login, PORT reduced to its word.
std::vector<std::string> CommandsAfterLogin(const ScriptedFtpServer& AServer)
{
    std::vector<std::string> result;
    for (const auto& l : AServer.Lines()) {
        const std::string word = l.substr(0, l.find(' '));
        if (word == "USER" || word == "PASS" || word == "TYPE" || word == "SYST" || l.empty())
            continue;
        result.push_back(word == "PORT" ? "PORT" : l);
    }
    return result;
}

std::string ModeName(bool APassive) { return APassive ? "Passive" : "Active"; }

const std::vector<std::string> kAbortedStatuses = {"Starting FTP transfer", "Transfer complete", "Transfer aborted"};

// ---------------------------------------------------------------------------------
// The server's replies after ABOR, in the orders real servers use.

struct AbortRepliesCase {
    const char* Name;
    std::vector<std::string> Replies; // sent in one write once ABOR has come
    bool Resync;                      // the client has to catch up with a NOOP
    std::vector<std::string> Late;    // sent once the NOOP has come, before its 200
    // The case's name in test listings, not its bytes.
    friend void PrintTo(const AbortRepliesCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class ServerRepliesAfterAbor : public ::testing::TestWithParam<std::tuple<AbortRepliesCase, bool>> {};

TEST_P(ServerRepliesAfterAbor, AreReadAndTheNextCommandGetsItsOwnReply)
{
    const AbortRepliesCase& c = std::get<0>(GetParam());
    const bool passive = std::get<1>(GetParam());
    ScriptedFtpServer server(TransferSession([&](PeerSocket& AControl, const std::string&, DataSide& AData) {
        AControl.SendLine("150 Opening data connection");
        PeerSocket& data = AData.Open();
        std::thread sender([&] { SendUntilClosed(data); });
        try {
            ExpectAbor(AControl);
        } catch (...) {
            data.Reset();
            sender.join();
            throw;
        }
        sender.join();
        SendTogether(AControl, c.Replies);
        if (!c.Resync)
            return;
        // The NOOP is expected at once; a client that waits for a second reply instead
        // finds the connection closed after this read's bound.
        const std::string line = AControl.ReadLine(10000);
        if (line != "NOOP")
            throw PeerError("expected NOOP, got " + line);
        std::vector<std::string> replies = c.Late;
        replies.push_back("200 NOOP ok");
        SendLines(AControl, replies);
    }));
    auto ftp = LoggedInClient(server.Port(), passive);
    ftp->SetPendingReplyTimeout(kLongPendingReplyTimeout);
    EventRecorder events;
    events.AttachStatus(*ftp);
    bool aborted = false;
    ftp->SetOnWork([&](TObject*, TWorkMode, int64_t) {
        if (!aborted) {
            aborted = true;
            ftp->AbortTransfer();
        }
    });
    bool afterGet = false;
    ftp->SetOnAfterGet([&](TObject*, TStream*) { afterGet = true; });
    TMemoryStream m;
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            EXPECT_NO_THROW(ftp->DownloadToStream("big", &m, false));
            ftp->SetOnWork(nullptr);
            EXPECT_EQ(ftp->CurrentDirectory(), "/home/user");
        },
        20000));
    EXPECT_TRUE(afterGet);
    EXPECT_EQ(events.StatusTexts(), kAbortedStatuses);
    EXPECT_TRUE(ftp->IsConnected());
    ftp->CloseConnection();
    ASSERT_TRUE(server.WaitDone(5000));
    std::vector<std::string> expected = {passive ? "PASV" : "PORT", "RETR big", "ABOR"};
    if (c.Resync)
        expected.push_back("NOOP");
    expected.push_back("PWD");
    EXPECT_EQ(CommandsAfterLogin(server), expected);
    EXPECT_EQ(server.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ServerRepliesAfterAbor,
    ::testing::Combine(
        ::testing::Values(AbortRepliesCase{"Broken426ThenAbor226", {"426 Transfer broken", "226 ABOR ok"}, false, {}},
                          AbortRepliesCase{"Broken426ThenAbor225", {"426 Transfer broken", "225 ABOR ok"}, false, {}},
                          AbortRepliesCase{"Complete226BeforeAborReply", {"226 Transfer complete", "225 No transfer"},
                                           false, {}},
                          AbortRepliesCase{"Extra1xxAfterAbor",
                                           {"150 Still sending", "426 Transfer broken", "226 ABOR ok"}, false, {}},
                          AbortRepliesCase{"MultiLineReplies",
                                           {"426-Transfer broken", "  426 padded line", "426 end", "226 ABOR ok"},
                                           false, {}},
                          AbortRepliesCase{"OneReplyForBoth", {"226 ABOR ok"}, true, {}},
                          AbortRepliesCase{"Extra1xxThenOneReply", {"150 Still sending", "226 ABOR ok"}, true, {}},
                          // The second reply is read before the NOOP's 200, not taken for
                          // the next command's answer.
                          AbortRepliesCase{"SecondReplyAfterTheNoop", {"426 Transfer broken"}, true, {"226 ABOR ok"}}),
        ::testing::Bool()),
    [](const auto& AInfo) { return std::string(std::get<0>(AInfo.param).Name) + ModeName(std::get<1>(AInfo.param)); });

// ---------------------------------------------------------------------------------
// An abort from another thread, at each wait of a transfer.

struct AbortPointCase {
    const char* Name;
    bool Passive;
    bool Upload;
    // Plays the transfer; raises AReached when the client waits where the case wants it.
    std::function<void(PeerSocket& AControl, DataSide& AData, Signal& AReached)> Script;
    std::vector<std::string> Commands; // after the login, before PWD
    // The data still flows at AReached: the abort comes then, not once the client blocks.
    bool Flowing = false;
    // The case's name in test listings, not its bytes.
    friend void PrintTo(const AbortPointCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

// A download under way when the abort comes: the data flows until the client closes,
// then the server answers ABOR with 426 and 226.
void AbortMidDownload(PeerSocket& AControl, DataSide& AData, Signal& AReached)
{
    AControl.SendLine("150 Here it comes");
    PeerSocket& data = AData.Open();
    data.Send(std::string(4096, 'd'));
    AReached.Raise();
    SendUntilClosed(data);
    ExpectAbor(AControl);
    SendTogether(AControl, {"426 Transfer broken", "226 ABOR ok"});
}

class AbortFromAnotherThread : public ::testing::TestWithParam<AbortPointCase> {};

TEST_P(AbortFromAnotherThread, EndsTheWaitAndLeavesTheConnectionInStep)
{
    const AbortPointCase& c = GetParam();
    Signal reached, aborted;
    std::unique_ptr<ScriptedFtpServer> server;
    if (std::string(c.Name) == "WhileWaitingForThe227") {
        // The 227 itself is held back until the abort: a session of its own.
        server = std::make_unique<ScriptedFtpServer>([&](PeerSocket& AControl, const std::string& ALine) {
            if (ALine != "PASV")
                return false;
            reached.Raise();
            aborted.Wait(10000);
            AControl.SendLine("227 Entering Passive Mode (127,0,0,1,0,1)");
            return true;
        });
    } else {
        server = std::make_unique<ScriptedFtpServer>(
            TransferSession([&](PeerSocket& AControl, const std::string&, DataSide& AData) {
                c.Script(AControl, AData, reached);
            }));
    }
    auto ftp = LoggedInClient(server->Port(), c.Passive);
    ftp->SetPendingReplyTimeout(kLongPendingReplyTimeout);
    EventRecorder events;
    events.AttachStatus(*ftp);
    std::atomic<int> client{0};
    std::thread aborter([&] {
        if (reached.Wait(10000)) {
            // The abort comes while the client waits.
            if (!c.Flowing && WaitUntil([&] { return client.load() != 0; }, 10000)) {
                EXPECT_TRUE(WaitUntilBlocked(client.load(), 10000));
            }
            ftp->AbortTransfer();
        }
        aborted.Raise();
    });
    std::exception_ptr failure;
    PatternSource source(int64_t(1) << 32); // far more than any socket buffer takes
    TMemoryStream m;
    const bool ended = RunWithTimeout(
        [&] {
            client = CurrentThreadId();
            try {
                if (c.Upload)
                    ftp->UploadStream(&source, "up.bin", false);
                else
                    ftp->DownloadToStream("big", &m, false);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        20000);
    aborter.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(failure) << "the abort surfaced as an error";
    EXPECT_EQ(events.StatusTexts(), kAbortedStatuses);
    EXPECT_EQ(ftp->DataConnection(), nullptr);
    ASSERT_TRUE(RunWithTimeout([&] { EXPECT_EQ(ftp->CurrentDirectory(), "/home/user"); }, 10000));
    ftp->CloseConnection();
    ASSERT_TRUE(server->WaitDone(5000));
    std::vector<std::string> expected = c.Commands;
    expected.push_back("PWD");
    EXPECT_EQ(CommandsAfterLogin(*server), expected);
    EXPECT_EQ(server->Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Points, AbortFromAnotherThread,
    ::testing::Values(
        AbortPointCase{"WhileWaitingForThe227", true, false, nullptr, {"PASV"}},
        AbortPointCase{"WhileWaitingForThePreliminaryReply", true, false,
                       [](PeerSocket& AControl, DataSide& AData, Signal& AReached) {
                           AData.Open();
                           AReached.Raise();
                           ExpectAbor(AControl);
                           SendTogether(AControl, {"426 Transfer broken", "226 ABOR ok"});
                       },
                       {"PASV", "RETR big", "ABOR"}},
        AbortPointCase{"DuringThePassiveDownload", true, false,
                       AbortMidDownload,
                       {"PASV", "RETR big", "ABOR"}, true},
        AbortPointCase{"DuringTheActiveDownload", false, false,
                       AbortMidDownload,
                       {"PORT", "RETR big", "ABOR"}, true},
        // The server takes no data: the client blocks in a send until the abort.
        AbortPointCase{"DuringThePassiveUpload", true, true,
                       [](PeerSocket& AControl, DataSide& AData, Signal& AReached) {
                           PeerSocket& data = AData.Open();
                           AControl.SendLine("150 Send it");
                           data.ReadExact(1000);
                           AReached.Raise();
                           ExpectAbor(AControl);
                           data.Reset();
                           SendTogether(AControl, {"426 Transfer broken", "226 ABOR ok"});
                       },
                       {"PASV", "STOR up.bin", "ABOR"}},
        AbortPointCase{"DuringTheActiveUpload", false, true,
                       [](PeerSocket& AControl, DataSide& AData, Signal& AReached) {
                           AControl.SendLine("150 Send it");
                           PeerSocket& data = AData.Open();
                           data.ReadExact(1000);
                           AReached.Raise();
                           ExpectAbor(AControl);
                           data.Reset();
                           SendTogether(AControl, {"426 Transfer broken", "226 ABOR ok"});
                       },
                       {"PORT", "STOR up.bin", "ABOR"}},
        AbortPointCase{"WhileWaitingForTheServerToConnect", false, false,
                       [](PeerSocket& AControl, DataSide&, Signal& AReached) {
                           AControl.SendLine("150 Opening data connection");
                           AReached.Raise();
                           ExpectAbor(AControl);
                           SendTogether(AControl, {"425 No data connection", "226 ABOR ok"});
                       },
                       {"PORT", "RETR big", "ABOR"}},
        AbortPointCase{"WhileWaitingForTheFinalReply", true, false,
                       [](PeerSocket& AControl, DataSide& AData, Signal& AReached) {
                           AControl.SendLine("150 Here it comes");
                           PeerSocket& data = AData.Open();
                           data.Send("all of it");
                           data.Close();
                           AReached.Raise();
                           ExpectAbor(AControl);
                           SendTogether(AControl, {"226 Transfer complete", "225 No transfer"});
                       },
                       {"PASV", "RETR big", "ABOR"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------------
// Transfers that fail: the error passes on, and the replies owed are read first.

struct FailureCase {
    const char* Name;
    bool Passive;
    bool Upload;
    std::function<void(TIdFTP& AFtp)> Configure;
    std::function<void(PeerSocket& AControl, DataSide& AData)> Script;
    std::string Message; // the error's text
    std::vector<std::string> Commands; // after the login, before PWD
    // The case's name in test listings, not its bytes.
    friend void PrintTo(const FailureCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class FailedTransfer : public ::testing::TestWithParam<FailureCase> {};

// Raised by a case's client side (from Configure) where its server must go on: a fresh
// one for each run.
Signal* ClientReached = nullptr;

TEST_P(FailedTransfer, RaisesItsErrorAndTheNextCommandGetsItsOwnReply)
{
    const FailureCase& c = GetParam();
    Signal reached;
    ClientReached = &reached;
    ScriptedFtpServer server(TransferSession([&](PeerSocket& AControl, const std::string&, DataSide& AData) {
        c.Script(AControl, AData);
    }));
    auto ftp = LoggedInClient(server.Port(), c.Passive);
    c.Configure(*ftp);
    EventRecorder events;
    events.AttachStatus(*ftp);
    PatternSource source(int64_t(1) << 32);
    TMemoryStream m;
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            if (c.Upload) {
                EXPECT_RAISES(ftp->UploadStream(&source, "up.bin", false), EIdException, c.Message);
            } else {
                EXPECT_RAISES(ftp->DownloadToStream("big", &m, false), EIdException, c.Message);
            }
            EXPECT_EQ(ftp->CurrentDirectory(), "/home/user");
        },
        20000));
    EXPECT_EQ(events.StatusTexts(), (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
    EXPECT_EQ(ftp->DataConnection(), nullptr);
    ftp->CloseConnection();
    ASSERT_TRUE(server.WaitDone(5000));
    std::vector<std::string> expected = c.Commands;
    expected.push_back("PWD");
    EXPECT_EQ(CommandsAfterLogin(server), expected);
    EXPECT_EQ(server.Errors(), "");
}

void NoSettings(TIdFTP&) {}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedTransfer,
    ::testing::Values(
        FailureCase{"DataResetMidDownload", true, false,
                    [](TIdFTP& F) {
                        F.SetOnWork([](TObject*, TWorkMode AMode, int64_t ACount) {
                            // The first receive's worth of bytes is in the stream.
                            if (AMode == wmRead && ACount > 0)
                                ClientReached->Raise();
                        });
                    },
                    [](PeerSocket& AControl, DataSide& AData) {
                        AControl.SendLine("150 Here it comes");
                        PeerSocket& data = AData.Open();
                        data.Send(std::string(100000, 'd'));
                        // The reset comes once the client has taken bytes, mid-download.
                        ClientReached->Wait(10000);
                        data.Reset();
                        AControl.SendLine("426 Connection reset");
                    },
                    "Socket Error # 10054\r\nConnection reset by peer.", {"PASV", "RETR big"}},
        FailureCase{"StalledDownload", true, false, [](TIdFTP& F) { F.SetDataIdleTimeout(300); },
                    [](PeerSocket& AControl, DataSide& AData) {
                        AControl.SendLine("150 Here it comes");
                        PeerSocket& data = AData.Open();
                        data.Send("a little");
                        data.WaitClosed(10000);
                        AControl.SendLine("426 Data connection closed");
                    },
                    "Read Timeout", {"PASV", "RETR big"}},
        FailureCase{"StalledUpload", false, true,
                    [](TIdFTP& F) {
                        F.SetDataIdleTimeout(300);
                        F.SetPendingReplyTimeout(5000);
                        F.SetOnWorkEnd([](TObject*, TWorkMode AMode) {
                            if (AMode == wmWrite)
                                ClientReached->Raise();
                        });
                    },
                    [](PeerSocket& AControl, DataSide& AData) {
                        AControl.SendLine("150 Send it");
                        PeerSocket& data = AData.Open();
                        data.ReadExact(1000);
                        // No more is read until the client has given up (its close
                        // cannot show while its unsent bytes wait before the FIN).
                        ClientReached->Wait(10000);
                        data.Reset();
                        AControl.SendLine("426 Data connection closed");
                    },
                    "Write Timeout", {"PORT", "STOR up.bin"}},
        // The server never connects: ABOR tells it to stop trying.
        FailureCase{"ServerNeverConnects", false, false, [](TIdFTP& F) { F.SetDataAcceptTimeout(300); },
                    [](PeerSocket& AControl, DataSide&) {
                        AControl.SendLine("150 Opening data connection");
                        ExpectAbor(AControl);
                        SendTogether(AControl, {"426 No data connection", "226 ABOR ok"});
                    },
                    "Accept timed out.", {"PORT", "RETR big", "ABOR"}},
        FailureCase{"ServerBreaksOffWith426", true, false, NoSettings,
                    [](PeerSocket& AControl, DataSide& AData) {
                        AControl.SendLine("150 Here it comes");
                        PeerSocket& data = AData.Open();
                        data.Send("part");
                        data.Close();
                        AControl.SendLine("426 Gave up");
                    },
                    "Gave up\r\n", {"PASV", "RETR big"}},
        FailureCase{"RefusedDownload", true, false, NoSettings,
                    [](PeerSocket& AControl, DataSide&) { AControl.SendLine("550 No such file"); },
                    "No such file\r\n", {"PASV", "RETR big"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------------
// Replies that never come: the connection is closed and the error says so.

TEST(SilentServer, AfterAnAbortTheConnectionIsClosedWithTheUsualEvents)
{
    std::vector<size_t> disconnects; // OnDisconnected, as the number of statuses before it
    ScriptedFtpServer server(TransferSession([](PeerSocket& AControl, const std::string&, DataSide& AData) {
        AControl.SendLine("150 Here it comes");
        PeerSocket& data = AData.Open();
        data.Send(std::string(4096, 'd'));
        SendUntilClosed(data);
        // Neither the transfer's reply nor the ABOR's, nor the NOOP's.
        AControl.WaitClosed(10000);
    }));
    auto ftp = LoggedInClient(server.Port(), true);
    ftp->SetPendingReplyTimeout(300);
    EventRecorder events;
    events.AttachStatus(*ftp);
    ftp->SetOnDisconnected([&](TObject*) { disconnects.push_back(events.StatusTexts().size()); });
    bool aborted = false;
    ftp->SetOnWork([&](TObject*, TWorkMode, int64_t) {
        if (!aborted) {
            aborted = true;
            ftp->AbortTransfer();
        }
    });
    TMemoryStream m;
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            EXPECT_RAISES(ftp->DownloadToStream("big", &m, false), EIdFTPReplyTimeout,
                          "The server did not answer in time; the connection was closed.");
        },
        20000));
    EXPECT_FALSE(ftp->IsConnected());
    EXPECT_EQ(events.StatusTexts(), (std::vector<std::string>{"Starting FTP transfer", "Transfer complete",
                                                               "Disconnecting.", "Disconnected."}));
    EXPECT_EQ(disconnects, std::vector<size_t>{3});
    ASSERT_TRUE(server.WaitDone(5000));
    EXPECT_EQ(CommandsAfterLogin(server), (std::vector<std::string>{"PASV", "RETR big", "ABOR", "NOOP"}));
}

TEST(SilentServer, AFinalReplyThatNeverComesClosesTheConnection)
{
    ScriptedFtpServer server(TransferSession([](PeerSocket& AControl, const std::string&, DataSide& AData) {
        AControl.SendLine("150 Here it comes");
        PeerSocket& data = AData.Open();
        data.Send("all");
        data.Close();
        AControl.WaitClosed(10000);
    }));
    auto ftp = LoggedInClient(server.Port(), true);
    ftp->SetReadTimeout(300);
    ftp->SetPendingReplyTimeout(300);
    TMemoryStream m;
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            EXPECT_THROW(ftp->DownloadToStream("big", &m, false), EIdFTPReplyTimeout);
            // A read time-out of its kind for callers that catch those.
            EXPECT_THROW(ftp->CurrentDirectory(), EIdNotConnected);
        },
        20000));
    EXPECT_FALSE(ftp->IsConnected());
}

TEST(LateReply, IsReadBeforeTheNextCommandInsteadOfBeingTakenForItsAnswer)
{
    Signal timedOut;
    ScriptedFtpServer server([&](PeerSocket& AControl, const std::string& ALine) {
        if (ALine != "PWD")
            return false;
        // The reply comes once the client has stopped waiting for it.
        timedOut.Wait(10000);
        AControl.SendLine("257 \"/late\" is the current directory");
        return true;
    });
    auto ftp = LoggedInClient(server.Port(), true);
    ftp->SetReadTimeout(200);
    ftp->SetPendingReplyTimeout(2000);
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            EXPECT_THROW(ftp->CurrentDirectory(), EIdReadTimeout);
            timedOut.Raise();
            EXPECT_NO_THROW(ftp->ChangeDirectory("sub"));
            EXPECT_EQ(ftp->LastReply()->NumericCode(), 250);
        },
        10000));
    ftp->CloseConnection();
    ASSERT_TRUE(server.WaitDone(5000));
    EXPECT_EQ(CommandsAfterLogin(server), (std::vector<std::string>{"PWD", "CWD sub"}));
}

// ---------------------------------------------------------------------------------
// Active mode through a SOCKS proxy would go around it.

TEST(ActiveModeThroughSocks, IsRefusedBeforeAnythingIsSent)
{
    ScriptedFtpServer server(TransferSession([](PeerSocket& AControl, const std::string&, DataSide&) {
        AControl.SendLine("550 not expected");
    }));
    auto ftp = LoggedInClient(server.Port(), false);
    // The control connection's settings name a proxy (the connection itself is direct
    // here; through a real proxy the same settings are what the check reads).
    ftp->SocketHandler()->SocksInfo()->SetVersion(svSocks5);
    EventRecorder events;
    events.AttachStatus(*ftp);
    TMemoryStream m;
    EXPECT_RAISES(ftp->DownloadToStream("big", &m, false), EIdFTPActiveThroughSocks,
                  "Active mode is not available through a SOCKS proxy; use passive mode.");
    EXPECT_TRUE(events.Lines().empty());
    EXPECT_EQ(ftp->CurrentDirectory(), "/home/user");
    ftp->CloseConnection();
    ASSERT_TRUE(server.WaitDone(5000));
    EXPECT_EQ(CommandsAfterLogin(server), (std::vector<std::string>{"PWD"}));
}

} // namespace
