// Transfers against a scripted server: the command orders of both modes, resume and
// its probe, listings, uploads, failure replies, the abort path, and the safe forms of
// the data connection (passive host, active peer).
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/IdException.h"
#include "connection/IdSimpleServer.h"
#include "socket/IdIOHandler.h"
#include "socket/IdSocketHandle.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

using plovik::test::OpenDescriptorCount;
using plovik::test::RunWithTimeout;

namespace {

// Exposes the data-connection steps that the engines use.
class TestFTP : public TIdFTP {
public:
    using TIdFTP::AnnouncePort;
    using TIdFTP::RequestPassive;
};

// A logged-in client in the given mode against a TransferPeer.
struct TransferSession {
    // The peer is configured before its server starts, so that its thread sees the
    // settings (a change after the start would race with it). AFirst, when given, answers
    // the lines it takes before the peer does.
    explicit TransferSession(bool APassive, std::function<void(TransferPeer&)> AConfigure = nullptr,
                             FtpResponder AFirst = nullptr)
        : Peer(((AConfigure ? AConfigure(Data) : void()),
                [this, AFirst](PeerSocket& APeer, const std::string& ALine) {
                    // AFirst is asked first, and a true from it ends the matter: Data then does
                    // not see the line. The lambda captures this, so the session has to stay at
                    // one address while the server runs.
                    return (AFirst && AFirst(APeer, ALine)) || Data.AsResponder()(APeer, ALine);
                })),
          Ftp(NewClient(Peer.Port()))
    {
        // The mode is set before the first command, so every transfer of the session starts in it
        // unless a test changes it.
        Ftp->SetPassive(APassive);
        Ftp->ConnectAndLogin(true, -1);
        // The recorder is attached after the login, so the status texts compared later are those
        // of the transfers and not those of connecting.
        Log.AttachStatus(*Ftp);
    }

    // The command lines after the login (PORT arguments reduced to "PORT"), once closed.
    std::vector<std::string> CommandLines()
    {
        // The connection is closed and the server waited for before its lines are read, so that
        // the list is complete and no longer growing. A test therefore calls this last: no command
        // can follow on the same session.
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        std::vector<std::string> result;
        // The login lines are skipped by count, not compared. The port in a PORT line differs from
        // run to run, so "PORT 127,0,0,1,200,10" becomes "PORT" and the expected lists can be
        // written as constants. The other lines are kept as sent.
        for (size_t i = LoginLines().size(); i < lines.size(); ++i)
            result.push_back(lines[i].rfind("PORT ", 0) == 0 ? "PORT" : lines[i]);
        return result;
    }

    // The order of these members matters. Data has to exist before Peer, whose server answers out
    // of it, and Peer before Ftp, which needs the server's port. Destruction runs the other way,
    // so Data outlives the server that refers to it.
    TransferPeer Data;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
    EventRecorder Log;
};

// The status texts of one transfer, in order. The second marks the end of the data phase, not
// success: refused and failed transfers below are expected to report the same pair.
const std::vector<std::string> kTransferStatuses = {"Starting FTP transfer", "Transfer complete"};

// One row of the transfer table: a mode, an operation and the exact command lines expected after
// the login.
struct OrderCase {
    const char* Name;
    bool Passive;
    char Operation; // R: download, W: upload, L: LIST, N: NLST
    std::vector<std::string> Expected;
};

// Runs one body over the table below, so that both modes and both directions are held to the same
// checks.
class TransferOrder : public ::testing::TestWithParam<OrderCase> {};

// Runs one transfer of 150000 bytes and checks what is visible afterwards: the bytes, the status
// pair, the freed data connection and the command order. For the two listings the received lines
// are not compared, because the content is random bytes.
TEST_P(TransferOrder, CommandsRepliesAndBytes)
{
    const OrderCase& c = GetParam();
    const std::string content = plovik::test::RandomBytes(150000, 7);
    TransferSession s(c.Passive, [&](TransferPeer& P) { P.Content = content; });
    std::vector<int64_t> workBegins;
    // Work events of a transfer come from the data connection, not from the client, so a handler
    // must not take the sender for the client. The announced maximum is collected here and checked
    // for uploads, whose size is known beforehand.
    s.Ftp->SetOnWorkBegin([&](TObject* ASender, TWorkMode, int64_t AMax) {
        EXPECT_EQ(ASender, s.Ftp->DataConnection());
        workBegins.push_back(AMax);
    });
    // The transfer runs under a time limit, so a client that waits for a reply or a connection
    // that does not come fails the test instead of hanging it.
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            if (c.Operation == 'R') {
                TMemoryStream m;
                s.Ftp->DownloadToStream("dir/file.bin", &m, false);
                // A fatal assertion inside the lambda leaves the lambda, not the test. Its use
                // here is to keep the comparison below from reading past a shorter stream.
                ASSERT_EQ(m.Size(), static_cast<int64_t>(content.size()));
                EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), content.size()), content);
            } else if (c.Operation == 'W') {
                TMemoryStream m;
                // Writing leaves the position at the end of the stream. The whole content is still
                // expected at the server, because an upload without the append flag starts from
                // the beginning.
                m.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
                s.Ftp->UploadStream(&m, "up.bin", false);
            } else {
                TStringList dest;
                // The last argument chooses between the detailed LIST and the bare NLST; the empty
                // argument adds nothing to either.
                s.Ftp->ListDirectory(&dest, "", c.Operation == 'L');
            }
        },
        20000));
    if (c.Operation == 'W') {
        EXPECT_EQ(s.Data.Uploaded(), content);
    }
    EXPECT_EQ(s.Log.StatusTexts(), kTransferStatuses);
    EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    // The upload announces its full size once, hence a list with the single value 150000.
    if (c.Operation == 'W') {
        EXPECT_EQ(workBegins, (std::vector<int64_t>{150000}));
    }
    // Kept for the end because CommandLines closes the control connection.
    EXPECT_EQ(s.CommandLines(), c.Expected);
}

// In each row the data connection is arranged first, with PASV or PORT, and the transfer command
// follows. The server needs to know the data channel before it gets the command that uses it.
INSTANTIATE_TEST_SUITE_P(
    ModesAndDirections, TransferOrder,
    ::testing::Values(OrderCase{"ReceivePassive", true, 'R', {"PASV", "RETR dir/file.bin"}},
                      OrderCase{"ReceiveActive", false, 'R', {"PORT", "RETR dir/file.bin"}},
                      OrderCase{"SendPassive", true, 'W', {"PASV", "STOR up.bin"}},
                      OrderCase{"SendActive", false, 'W', {"PORT", "STOR up.bin"}},
                      OrderCase{"NamesPassive", true, 'N', {"PASV", "NLST"}},
                      OrderCase{"DetailsActive", false, 'L', {"PORT", "LIST"}}),
    [](const ::testing::TestParamInfo<OrderCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(FtpActiveMode, PortAnnouncesTheControlConnectionsLocalAddressAndTheListenersPort)
{
    // The peer and the client are built by hand instead of through TransferSession, since
    // CommandLines would cut off the very argument that this test reads.
    TransferPeer data;
    data.Content = "x";
    ScriptedFtpServer peer(data.AsResponder());
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(true, -1);
    TMemoryStream m;
    ftp->DownloadToStream("f", &m, false);
    // The lines are read while the connection is still open. That is early enough: the PORT line
    // came before the RETR whose transfer has already ended.
    std::string portLine;
    for (const auto& line : peer.Lines())
        if (line.rfind("PORT ", 0) == 0)
            portLine = line;
    std::string host;
    int port = 0;
    // The first five characters, "PORT ", are cut off, and the helper turns the six numbers back
    // into a host and a port.
    ASSERT_TRUE(plovik::test::ParsePortArgument(portLine.substr(5), host, port)) << portLine;
    EXPECT_EQ(host, "127.0.0.1");
    // No port range is set here, so the number cannot be foretold; it is enough that a real port
    // was announced instead of 0.
    EXPECT_GT(port, 0);
    ftp->CloseConnection();
}

// The announced port is split as port / 256 and port % 256. The cases stand on both sides of the
// byte border: 255 gives 0,255 and 256 gives 1,0, while 5001 gives 19,137 because 19 * 256 + 137 =
// 5001.
TEST(FtpActiveMode, PortLineSplitsThePortIntoHighAndLowByte)
{
    struct Case {
        int Port;
        std::string Expected;
    };
    for (const Case& c : std::vector<Case>{{255, "PORT 192,168,1,5,0,255"},
                                           {256, "PORT 192,168,1,5,1,0"},
                                           {5001, "PORT 192,168,1,5,19,137"}}) {
        // Returning false leaves a line to the server's own answers, so just PORT is handled here.
        ScriptedFtpServer peer([](PeerSocket& APeer, const std::string& ALine) {
            if (CommandWord(ALine) != "PORT")
                return false;
            APeer.SendLine("200 OK");
            return true;
        });
        TestFTP ftp;
        ftp.SetHost("127.0.0.1");
        ftp.SetPort(peer.Port());
        // No login is asked for, so the PORT line is the one line the server receives and the list
        // can be compared whole.
        ftp.ConnectAndLogin(false, -1);
        // The handle is given an address and a port but is not opened. AnnouncePort works from
        // these two values, which allows an address that the test machine does not have.
        TIdSocketHandle binding;
        binding.SetIP("192.168.1.5");
        binding.SetPort(c.Port);
        ftp.AnnouncePort(&binding);
        ftp.CloseConnection();
        ASSERT_TRUE(peer.WaitDone());
        EXPECT_EQ(peer.Lines(), std::vector<std::string>{c.Expected});
    }
}

TEST(FtpActiveMode, DataPortRangeIsUsedFromTheTop)
{
    // Three neighbouring free ports are reserved as the range, and top is the highest of them. If
    // the range began at 40000, top would be 40002 and the minimum 40000.
    const int top = plovik::test::FreePortRange(3) + 2;
    TransferSession s(false, [](TransferPeer& P) { P.Content = "ranged"; });
    std::string portLine;
    // The range can be set after the login because the listener is opened with the transfer, not
    // with the control connection.
    s.Ftp->SetDataPortMin(top - 2);
    s.Ftp->SetDataPortMax(top);
    TMemoryStream m;
    s.Ftp->DownloadToStream("f", &m, false);
    EXPECT_EQ(m.Size(), 6);
    std::vector<std::string> lines = s.Peer.Lines();
    for (const auto& line : lines)
        if (line.rfind("PORT ", 0) == 0)
            portLine = line;
    std::string host;
    int port = 0;
    ASSERT_TRUE(plovik::test::ParsePortArgument(portLine.substr(5), host, port));
    // With the whole range free, the highest port has to be taken. A search from the bottom would
    // announce top - 2.
    EXPECT_EQ(port, top);
}

// ---------------------------------------------------------------------------------

struct PasvCase {
    // The reply text without its 227 code, as the parser receives it.
    std::string Text;
    std::string Host;
    int32_t Port;
};

// The port is the fifth piece times 256 plus the sixth: 19,137 gives 5001 and 4,1 gives 1025.
// Parentheses are optional, pieces after the sixth are ignored and port 0 passes. The host pieces
// are joined with dots and not checked, so letters and inner blanks survive, while blanks around
// the port pieces are dropped.
TEST(PassiveReply, ParsesHostAndPortAsWritten)
{
    const std::vector<PasvCase> cases = {
        {"Entering Passive Mode (192,168,1,2,19,137)", "192.168.1.2", 5001},
        {"Entering Passive Mode 10,0,0,7,4,1", "10.0.0.7", 1025},
        {"Entering Passive Mode (1,2,3,4,5,6) ok", "1.2.3.4", 1286},
        {"1,2,3,4,0,21", "1.2.3.4", 21},
        {"Entering Passive Mode (127,0,0,1,0,0)", "127.0.0.1", 0},
        {"  (1,2,3,4,0,1)  ", "1.2.3.4", 1},
        {"=(a, b,c ,d,1, 2 )", "a. b.c .d", 258},
        {"(1,2,3,4,1,2,99,100)", "1.2.3.4", 258},
        {"mode x,y,z,w,255,255", "x.y.z.w", 65535},
    };
    for (const auto& c : cases) {
        std::string host;
        // The start value lies outside the results, so a parser that left the port alone would
        // also fail the case that expects 0.
        int32_t port = -1;
        ParsePassiveReplyText(c.Text, host, port);
        EXPECT_EQ(host, c.Host) << c.Text;
        EXPECT_EQ(port, c.Port) << c.Text;
    }
}

// A port piece that is no number raises the conversion error with that piece quoted. With five
// pieces the sixth is empty, hence ''. Parentheses in the wrong order leave nothing to parse and
// give the same text. The piece "6 7" is not cut at its blank.
TEST(PassiveReply, NonNumericPortPieceRaisesTheConversionError)
{
    struct Case {
        std::string Text;
        std::string Message;
    };
    for (const Case& c : std::vector<Case>{{"(1,2,3,4,x,1)", "'x' is not a valid integer value"},
                                           {"(1,2,3,4,5)", "'' is not a valid integer value"},
                                           {")1,2,3,4,5,6(", "'' is not a valid integer value"},
                                           {"(1,2,3,4,5,6 7)", "'6 7' is not a valid integer value"}}) {
        std::string host;
        int32_t port = 0;
        EXPECT_RAISES(ParsePassiveReplyText(c.Text, host, port), EConvertError, c.Message) << c.Text;
    }
}

// The result must lie in 0 to 65535. 256,0 gives 65536, and both 0,-1 and -1,255 give -1.
// 16777216,0 gives 4294967296, which is 2 to the 32nd and would turn into a harmless looking 0 in
// 32-bit arithmetic, so the check has to come before any narrowing.
TEST(PassiveReply, PortOutsideTheRangeIsRefusedNotWrapped)
{
    for (const std::string& text : std::vector<std::string>{"(1,2,3,4,256,0)", "(1,2,3,4,0,-1)",
                                                            "(1,2,3,4,-1,255)", "(1,2,3,4,16777216,0)"}) {
        std::string host;
        int32_t port = 0;
        EXPECT_THROW(ParsePassiveReplyText(text, host, port), EIdFTPInvalidPassivePort) << text;
    }
    std::string host;
    int32_t port = 0;
    // The message carries the computed port, 256 * 256 + 0 = 65536, and not the two pieces.
    EXPECT_RAISES(ParsePassiveReplyText("(1,2,3,4,256,0)", host, port), EIdFTPInvalidPassivePort,
                  "Invalid port 65536 in the passive mode reply.");
}

TEST(PassiveReply, RequestPassiveUsesTheFirstTextLineOfThe227Reply)
{
    // The hyphen after the code opens a multi-line reply and "227 " with a blank ends it. The two
    // lines name different hosts, so the result tells which one was parsed.
    ScriptedFtpServer peer([](PeerSocket& APeer, const std::string& ALine) {
        if (ALine != "PASV")
            return false;
        APeer.SendLine("227-Entering Passive Mode (1,2,3,4,5,6) ok");
        APeer.SendLine("227 (9,9,9,9,9,9)");
        return true;
    });
    TestFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(peer.Port());
    ftp.ConnectAndLogin(false, -1);
    std::string host;
    int32_t port = 0;
    ftp.RequestPassive(host, port);
    EXPECT_EQ(host, "1.2.3.4");
    // 5 * 256 + 6 = 1286 from the first line; the last line would have given 9 * 256 + 9 = 2313.
    EXPECT_EQ(port, 1286);
    ftp.CloseConnection();
}

// The three replies fail at different points: 300 * 256 = 76800 is no port, p is no number, and
// 425 is a refusal. In each case the client must give up before RETR and free the data connection.
TEST(PassiveReply, BadReplyFailsTheTransferAndLeavesNoDataConnection)
{
    for (const std::string& line : std::vector<std::string>{"227 Entering Passive Mode (127,0,0,1,300,0)",
                                                            "227 Entering Passive Mode (127,0,0,1,p,q)",
                                                            "425 Cannot open passive connection"}) {
        TransferSession s(true, [&](TransferPeer& P) { P.PasvLine = line; });
        TMemoryStream m;
        // The type is left open because the three replies raise different exceptions.
        EXPECT_ANY_THROW(s.Ftp->DownloadToStream("f", &m, false)) << line;
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
        EXPECT_EQ(s.Log.StatusTexts(), kTransferStatuses);
        EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"PASV"}));
    }
}

// ---------------------------------------------------------------------------------

struct HostRuleCase {
    // DataBindIP is the address on which the server really listens for data, and Arrives tells
    // whether the client is expected to reach it.
    const char* Name;
    bool UseReplyHost;
    std::string DataBindIP;
    bool Arrives;
};

class PassiveHostRule : public ::testing::TestWithParam<HostRuleCase> {};

// By default the data connection goes to the host of the control connection, and the reply
// supplies just the port. A server could otherwise direct the client to a third host.
// SetUsePassiveReplyHost turns the reply's host on.
TEST_P(PassiveHostRule, ConnectsToTheControlPeerUnlessTheReplyHostIsAskedFor)
{
    const HostRuleCase& c = GetParam();
    TransferSession s(true, [&](TransferPeer& P) {
        P.Content = "payload";
        P.PasvHost = "127.0.0.2"; // the reply names another host than the control peer
        P.DataBindIP = c.DataBindIP;
    });
    s.Ftp->SetUsePassiveReplyHost(c.UseReplyHost);
    TMemoryStream m;
    if (c.Arrives) {
        s.Ftp->DownloadToStream("f", &m, false);
        EXPECT_EQ(m.Size(), 7);
        EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"PASV", "RETR f"}));
    } else {
        if (const auto e = RAISED(s.Ftp->DownloadToStream("f", &m, false), EIdSocketError)) {
            EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED);
        }
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, PassiveHostRule,
                         ::testing::Values(HostRuleCase{"DefaultGoesToControlPeer", false, "127.0.0.1", true},
                                           HostRuleCase{"DefaultIgnoresReplyHost", false, "127.0.0.2", false},
                                           HostRuleCase{"OptInUsesReplyHost", true, "127.0.0.2", true}),
                         [](const ::testing::TestParamInfo<HostRuleCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// In active mode anyone can connect to the announced port. A connection whose source is not the
// control peer has to be closed without ending the wait, or a stranger could end or replace the
// transfer.
TEST(ActivePeerRule, AConnectionFromAnotherAddressIsClosedAndTheWaitGoesOn)
{
    TransferSession s(false, [](TransferPeer& P) {
        P.Content = "the real data";
        P.ForeignSourceIP = "127.0.0.2";
    });
    TMemoryStream m;
    ASSERT_TRUE(RunWithTimeout([&] { s.Ftp->DownloadToStream("f", &m, false); }, 20000));
    // The foreign connection was closed by the client, and the bytes below came over the server's
    // own connection that followed.
    EXPECT_TRUE(s.Data.ForeignWasClosed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), static_cast<size_t>(m.Size())), "the real data");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"PORT", "RETR f"}));
}

// An I/O handler that is not a socket handler: open, and records what is sent.
class RecordingHandler : public TIdIOHandler {
public:
    // Reported as open, so that the failure under test comes from the kind of handler and not from
    // a missing connection.
    bool IsOpen() override { return true; }
    bool IsReadable(int32_t) override { return false; }
    int32_t ReceiveInto(void*, int32_t) override { return 0; }
    int32_t SendFrom(const void* ABuffer, int32_t ALength) override
    {
        // Every byte is kept and the full length reported as sent, so an empty Sent proves that no
        // command went out.
        Sent.append(static_cast<const char*>(ABuffer), static_cast<size_t>(ALength));
        return ALength;
    }
    std::string Sent;
};

// Active mode announces the local address of the control connection, which only a socket handler
// can supply. The check comes before PORT, so the server is not left with half a command sequence.
// The mode is not set here, which shows that a new client starts in active mode.
TEST(FtpActiveMode, WithoutASocketHandlerFailsBeforeSendingAnything)
{
    RecordingHandler handler;
    TIdFTP ftp(nullptr);
    ftp.SetIOHandler(&handler);
    EventRecorder log;
    log.AttachStatus(ftp);
    TMemoryStream m;
    ASSERT_RAISES(ftp.DownloadToStream("f", &m, false), EIdException,
                  "Active mode needs a socket I/O handler on the control connection.");
    EXPECT_THROW(ftp.UploadStream(&m, "f", false), EIdException);
    EXPECT_EQ(handler.Sent, "");
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    // The handler is a local of this test, so it is detached before the client is destroyed.
    ftp.SetIOHandler(nullptr);
}

// ---------------------------------------------------------------------------------

TEST(FtpListing, CommandLineIsTrimmedAndKeepsInnerBlanks)
{
    TransferSession s(true, [](TransferPeer& P) { P.Content = "a\r\n"; });
    TStringList dest;
    s.Ftp->ListDirectory(&dest, "*.txt", false);
    // The whole line is trimmed, not the argument. "LIST " followed by the argument loses its last
    // blank but keeps the two leading ones, which gives three blanks after LIST. With an empty
    // argument the same trimming turns "LIST " into "LIST".
    s.Ftp->ListDirectory(&dest, "  -la  my dir ", true);
    s.Ftp->ListDirectory(&dest, "", true);
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"PASV", "NLST *.txt", "PASV", "LIST   -la  my dir", "PASV",
                                                           "LIST"}));
}

TEST(FtpListing, TextIsSplitIntoLinesForTheDestinationAndListingLines)
{
    struct Case {
        std::string Text;
        std::vector<std::string> Lines;
    };
    // CR LF, a lone LF and a lone CR each end a line, so LF CR makes two ends with an empty line
    // between them. A last line without an end still counts, and an empty listing gives no lines
    // at all.
    const std::vector<Case> cases = {
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\r\n\r\ntwo\r\n", {"one", "", "two"}},
        {"", {}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        TransferSession s(true, [&](TransferPeer& P) { P.Content = c.Text; });
        TStringList dest;
        // Both lists start with an old entry to show that a listing replaces their content and
        // does not append to it.
        dest.Add("old entry");
        s.Ftp->ListingLines()->Add("old line");
        s.Ftp->ListDirectory(&dest, "", false);
        EXPECT_EQ(dest.Lines(), c.Lines);
        EXPECT_EQ(s.Ftp->ListingLines()->Lines(), c.Lines);
    }
}

// The destination is optional; the client's own ListingLines gets the text either way. A parsed
// listing belongs to the text it was made from, so a new raw listing has to drop it.
TEST(FtpListing, WithoutADestinationOnlyListingLinesIsFilledAndParsedListingIsCleared)
{
    TransferSession s(true, [](TransferPeer& P) { P.Content = "x\r\ny\r\n"; });
    // The item list is handed to the client and not deleted here.
    s.Ftp->SetParsedListing(new TIdFTPListItems());
    s.Ftp->ListDirectory(nullptr, "", true);
    EXPECT_EQ(s.Ftp->ListingLines()->Lines(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s.Ftp->ParsedListing(), nullptr);
}

// The lists are replaced after the transfer has succeeded. Clearing them at the start would lose
// the old content to a refusal such as this 550.
TEST(FtpListing, AFailedListingKeepsBothLists)
{
    TransferSession s(true, [](TransferPeer& P) { P.Preliminary = "550 No files"; });
    TStringList dest;
    dest.Add("kept");
    s.Ftp->ListingLines()->Add("kept too");
    EXPECT_THROW(s.Ftp->ListDirectory(&dest, "", false), EIdProtocolReplyError);
    EXPECT_EQ(dest.Lines(), std::vector<std::string>{"kept"});
    EXPECT_EQ(s.Ftp->ListingLines()->Lines(), std::vector<std::string>{"kept too"});
}

// A NUL does not end the listing: the names after it are there, and the line that holds
// it is kept as received.
TEST(FtpListing, ANulKeepsItsLineAndEveryLineAfterIt)
{
    // The length is given because the literal holds a NUL and would otherwise end at "t": 5 + 5 +
    // 7 = 17 bytes for the three lines.
    TransferSession s(true, [](TransferPeer& P) { P.Content = std::string("one\r\nt\0o\r\nthree\r\n", 17); });
    TStringList dest;
    s.Ftp->ListDirectory(&dest, "", false);
    const std::vector<std::string> expected{"one", std::string("t\0o", 3), "three"};
    EXPECT_EQ(dest.Lines(), expected);
    EXPECT_EQ(s.Ftp->ListingLines()->Lines(), expected);
}

TEST(FtpListing, ALargerListingThanTheLimitFailsAndBothListsKeepTheirContent)
{
    // 100000 characters and the line end make 100002 bytes, well over the limit of 65536 set
    // below.
    TransferSession s(true, [](TransferPeer& P) { P.Content = std::string(100000, 'n') + "\r\n"; });
    s.Ftp->SetMaxListingSize(65536);
    TStringList dest;
    dest.Add("kept");
    s.Ftp->ListingLines()->Add("kept too");
    EXPECT_RAISES(s.Ftp->ListDirectory(&dest, "", false), EIdFTPListingTooLarge, "Listing exceeds 65536 bytes.");
    EXPECT_EQ(dest.Lines(), std::vector<std::string>{"kept"});
    EXPECT_EQ(s.Ftp->ListingLines()->Lines(), std::vector<std::string>{"kept too"});
    // The listing's final reply was read: the next command gets its own.
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
    // A limit of 0 means no limit, so the same listing now passes. It also shows that the client
    // is usable after the failure.
    s.Ftp->SetMaxListingSize(0);
    s.Ftp->ListDirectory(&dest, "", false);
    EXPECT_EQ(dest.Count(), 1);
    // The line end is not part of the entry: 100000 characters out of 100002 bytes.
    EXPECT_EQ(dest[0].size(), 100000u);
}

// ---------------------------------------------------------------------------------

TEST(FtpUpload, CommandDependsOnTheNameAndTheAppendFlag)
{
    struct Case {
        std::string Name;
        bool Append;
        std::string Line;
        std::string Sent;
    };
    const std::string bytes = plovik::test::RandomBytes(300, 3);
    // An empty name gives STOU whatever the append flag says, and the line keeps its blank after
    // the command. APPE sends from the stream's position, here the last 200 of 300 bytes. STOR and
    // STOU go back to the start and send all 300.
    for (const Case& c : std::vector<Case>{{"", false, "STOU ", bytes},
                                           {"", true, "STOU ", bytes},
                                           {"log.txt", true, "APPE log.txt", bytes.substr(100)},
                                           {"new.bin", false, "STOR new.bin", bytes}}) {
        for (bool passive : {true, false}) {
            TransferSession s(passive);
            TMemoryStream m;
            m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            // The position is moved off the start so that sending from the position and sending
            // the whole stream give different bytes.
            m.SetPosition(100);
            s.Ftp->UploadStream(&m, c.Name, c.Append);
            EXPECT_EQ(s.Data.Uploaded(), c.Sent) << c.Line;
            // The stream ends at 300 in every case, whether 200 or 300 bytes were sent.
            EXPECT_EQ(m.Position(), static_cast<int64_t>(bytes.size()));
            EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{passive ? "PASV" : "PORT", c.Line}));
        }
    }
}

// The local file is opened before the data connection is arranged, so a missing file costs the
// server no command and leaves it nothing to undo.
TEST(FtpUpload, AMissingLocalFileFailsBeforeAnythingIsSent)
{
    TransferSession s(true);
    plovik::test::TempDir dir;
    EXPECT_THROW(s.Ftp->Upload(dir.File("missing.bin"), "x", false), EFOpenError);
    EXPECT_EQ(s.CommandLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------

TEST(FtpResume, ProbeRunsOncePerComponentAndRestCarriesThePosition)
{
    // The probe sends REST 1 to see whether the server accepts it, then REST 0 to clear the
    // restart point again. Its result is remembered, so the second download goes straight to PASV.
    TransferSession s(true, [](TransferPeer& P) { P.Content = "tail"; });
    TMemoryStream m;
    const std::string head(1000, 'h');
    m.WriteBuffer(head.data(), 1000);
    s.Ftp->DownloadToStream("f", &m, true);
    // Received bytes are added at the end: 1000 + 4 = 1004. That is the position which the second
    // REST carries, and another 4 bytes make 1008.
    EXPECT_EQ(m.Size(), 1004);
    s.Ftp->DownloadToStream("f", &m, true);
    EXPECT_EQ(m.Size(), 1008);
    EXPECT_TRUE(s.Ftp->ResumeProbed());
    EXPECT_TRUE(s.Ftp->ResumeSupported());
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"REST 1", "REST 0", "PASV", "REST 1000", "RETR f", "PASV",
                                                           "REST 1004", "RETR f"}));
}

// REST stands directly before RETR, after PORT, since the restart point applies to the command
// that follows it. The probe still comes before the data connection is arranged.
TEST(FtpResume, ActiveModeSendsRestAfterPort)
{
    TransferSession s(false, [](TransferPeer& P) { P.Content = "tail"; });
    TMemoryStream m;
    m.WriteBuffer("12345", 5);
    s.Ftp->DownloadToStream("f", &m, true);
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"REST 1", "REST 0", "PORT", "REST 5", "RETR f"}));
}

// A refused probe is no error: the download goes on without a REST and takes the file from its
// start.
TEST(FtpResume, ServerWithoutRestGetsAPlainDownloadAndIsNotAskedAgain)
{
    TransferSession s(true, [](TransferPeer& P) {
        P.Content = "all";
        P.RestReply = "502 REST not implemented";
    });
    TMemoryStream m;
    s.Ftp->DownloadToStream("f", &m, true);
    // The refusal is remembered like an acceptance. This call answers from memory, as the single
    // pair of REST lines below shows.
    EXPECT_FALSE(s.Ftp->ProbeRestart());
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"REST 1", "REST 0", "PASV", "RETR f"}));
}

struct ExistingFileCase {
    const char* Name;
    bool Overwrite;
    bool Resume;
    bool ServerResumes;
    bool Raises;
    std::string Result; // the local file afterwards
    std::vector<std::string> Lines;
};

class DownloadOverExistingFile : public ::testing::TestWithParam<ExistingFileCase> {};

// The local file holds "OLD" and the remote one "new", so the result shows whether the file was
// kept, replaced or continued. The commands show how far the client went before it decided.
TEST_P(DownloadOverExistingFile, FollowsTheOverwriteAndResumeRules)
{
    const ExistingFileCase& c = GetParam();
    plovik::test::TempDir dir;
    const std::string local = dir.File("local.bin");
    plovik::test::WriteFileBytes(local, "OLD");
    TransferSession s(true, [&](TransferPeer& P) {
        P.Content = "new";
        if (!c.ServerResumes)
            P.RestReply = "500 no";
    });
    if (c.Raises) {
        ASSERT_RAISES(s.Ftp->Download("remote.bin", local, c.Overwrite, c.Resume), EIdFTPFileAlreadyExists,
                      "Destination file already exists.");
    } else {
        s.Ftp->Download("remote.bin", local, c.Overwrite, c.Resume);
    }
    EXPECT_EQ(plovik::test::ReadFileBytes(local), c.Result);
    EXPECT_EQ(s.CommandLines(), c.Lines);
}

// The probe's two commands. They stand before PASV, since the answer decides whether there will be
// a transfer at all.
const std::vector<std::string> kProbe = {"REST 1", "REST 0"};

// Without a flag an existing file is refused before anything is sent. Resume alone needs a server
// that can do it, else the file counts as existing. With both flags a resuming server leads to the
// error, while one that cannot resume leaves a plain overwrite. "OLD" is 3 bytes long, hence REST
// 3 and "OLDnew".
INSTANTIATE_TEST_SUITE_P(
    Flags, DownloadOverExistingFile,
    ::testing::Values(
        ExistingFileCase{"NeitherFlag", false, false, true, true, "OLD", {}},
        ExistingFileCase{"OverwriteOnly", true, false, true, false, "new", {"PASV", "RETR remote.bin"}},
        ExistingFileCase{"ResumeOnly", false, true, true, false, "OLDnew",
                         Concat(kProbe, {"PASV", "REST 3", "RETR remote.bin"})},
        ExistingFileCase{"ResumeOnlyServerCannot", false, true, false, true, "OLD", kProbe},
        ExistingFileCase{"BothFlags", true, true, true, true, "OLD", kProbe},
        ExistingFileCase{"BothFlagsServerCannot", true, true, false, false, "new",
                         Concat(kProbe, {"PASV", "RETR remote.bin"})}),
    [](const ::testing::TestParamInfo<ExistingFileCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(FtpDownload, NewLocalFileIsCreatedAndAfterGetSeesTheStream)
{
    plovik::test::TempDir dir;
    const std::string local = dir.File("fresh.bin");
    TransferSession s(true, [](TransferPeer& P) { P.Content = "fresh bytes"; });
    TStream* seen = nullptr;
    TObject* sender = nullptr;
    // The event comes when the data is complete: the stream already holds all 11 bytes of "fresh
    // bytes".
    s.Ftp->SetOnAfterGet([&](TObject* ASender, TStream* AStream) {
        sender = ASender;
        seen = AStream;
        EXPECT_EQ(AStream->Size(), 11);
    });
    s.Ftp->Download("r", local, false, false);
    EXPECT_EQ(sender, s.Ftp.get());
    // The pointer is compared but not followed, because the stream belongs to Download and may be
    // gone once it has returned.
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(plovik::test::ReadFileBytes(local), "fresh bytes");
}

struct RefusedDownloadCase {
    const char* Name;
    bool Exists; // the local file is there before
    bool Overwrite;
    bool Resume;
    // The case's name in test listings, not its bytes.
    friend void PrintTo(const RefusedDownloadCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

// Each case is paired with a mode; true stands for passive.
class RefusedDownload : public ::testing::TestWithParam<std::tuple<RefusedDownloadCase, bool>> {};

// The local file is made only once the server has accepted the transfer: a refused
// RETR (550) leaves an existing file exactly as it was and creates none (an empty one
// would block every retry with "Destination file already exists.").
TEST_P(RefusedDownload, LeavesTheLocalFileAsItWas)
{
    // Resume does not change the outcome: opening the old file to continue it must not alter it
    // when the server then refuses.
    const RefusedDownloadCase& c = std::get<0>(GetParam());
    const bool passive = std::get<1>(GetParam());
    plovik::test::TempDir dir;
    const std::string local = dir.File("local.bin");
    if (c.Exists)
        plovik::test::WriteFileBytes(local, "OLD");
    TransferSession s(passive, [](TransferPeer& P) { P.Preliminary = "550 No such file"; });
    EXPECT_RAISES(s.Ftp->Download("remote.bin", local, c.Overwrite, c.Resume), EIdProtocolReplyError,
                  "No such file\r\n");
    EXPECT_EQ(FileExists(local), c.Exists);
    if (c.Exists) {
        EXPECT_EQ(plovik::test::ReadFileBytes(local), "OLD");
    }
    // And the next try finds things as before.
    EXPECT_THROW(s.Ftp->Download("remote.bin", local, c.Overwrite, c.Resume), EIdProtocolReplyError);
}

// Three cases times two modes make six tests.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedDownload,
    ::testing::Combine(::testing::Values(RefusedDownloadCase{"NewFile", false, false, false},
                                         RefusedDownloadCase{"Overwrite", true, true, false},
                                         RefusedDownloadCase{"Resume", true, false, true}),
                       ::testing::Bool()),
    [](const auto& AInfo) {
        // The mode is part of the name, as in "NewFilePassive", because gtest needs distinct names
        // within a suite.
        return std::string(std::get<0>(AInfo.param).Name) + (std::get<1>(AInfo.param) ? "Passive" : "Active");
    });

// No data byte arrives, so the file has to be made on the server's acceptance and not on the first
// write.
TEST(FtpDownload, AnEmptyRemoteFileStillMakesTheLocalFile)
{
    plovik::test::TempDir dir;
    const std::string local = dir.File("empty.bin");
    TransferSession s(true, [](TransferPeer& P) { P.Content = ""; });
    s.Ftp->Download("r", local, false, false);
    EXPECT_TRUE(FileExists(local));
    EXPECT_EQ(plovik::test::ReadFileBytes(local), "");
}

TEST(FtpDownload, LongerStreamIsCutAfterTheLastByteWritten)
{
    TransferSession s(true, [](TransferPeer& P) { P.Content = "abc"; });
    TMemoryStream m;
    m.WriteBuffer("0123456789", 10);
    // Writing starts at the position: "01" stays, "abc" covers "234", and "56789" is cut off.
    // Without the cut the end of the old content would pass for received data.
    m.SetPosition(2);
    s.Ftp->DownloadToStream("f", &m, false);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), static_cast<size_t>(m.Size())), "01abc");
}

// ---------------------------------------------------------------------------------

TEST(FtpFailureReplies, PreliminaryOutsideTheListRaisesAfterTheDataConnectionIsGone)
{
    // In passive mode the data connection is already made when the refusal arrives; in active mode
    // the listener is still waiting. Both have to be cleaned up.
    for (bool passive : {true, false}) {
        TransferSession s(passive, [](TransferPeer& P) { P.Preliminary = "550 No such file"; });
        TMemoryStream m;
        bool afterGet = false;
        s.Ftp->SetOnAfterGet([&](TObject*, TStream*) { afterGet = true; });
        if (const auto e = RAISED(s.Ftp->DownloadToStream("missing", &m, false), EIdProtocolReplyError)) {
            EXPECT_EQ(e->ReplyCode(), 550);
            EXPECT_EQ(e->Message(), "No such file\r\n");
        }
        // The after-get event is not raised for a refused download, so a handler need not check
        // for one.
        EXPECT_FALSE(afterGet);
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
        EXPECT_EQ(s.Log.StatusTexts(), kTransferStatuses);
        // The control connection is in step: the next reply is the next command's.
        EXPECT_EQ(s.Ftp->SendQuote("NOOP"), 500);
        // The 550 has ended the command, so no ABOR follows in either mode. The 1xx replies of the
        // next suite are different: they leave the command running.
        EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{passive ? "PASV" : "PORT", "RETR missing", "NOOP"}));
    }
}

// Accepted tells whether the reply is one that opens the transfer.
struct PreliminaryCase {
    const char* Name;
    char Operation; // R: download, W: upload
    std::string Preliminary;
    bool Accepted;
    friend void PrintTo(const PreliminaryCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class PreliminaryReply : public ::testing::TestWithParam<std::tuple<PreliminaryCase, bool>> {};

// 125 and 150 open a download or an upload in either mode; any other 1xx reply fails it
// with the server's reply, no byte moves, and the control connection stays in step.
TEST_P(PreliminaryReply, OpensTheTransferOrFailsItInStep)
{
    const PreliminaryCase& c = std::get<0>(GetParam());
    const bool passive = std::get<1>(GetParam());
    const std::string content = "the bytes of the transfer";
    const std::string command = c.Operation == 'R' ? "RETR f" : "STOR f";
    TransferSession s(
        passive,
        [&](TransferPeer& P) {
            P.Content = content;
            P.Preliminary = c.Preliminary;
        },
        [&](PeerSocket& APeer, const std::string& ALine) {
            // A refused active transfer has no data connection yet: the server is told to
            // stop with ABOR, and answers it and the command.
            if (passive || c.Accepted || ALine != command)
                return false;
            // The server sends the preliminary reply and then waits for the next line instead of
            // connecting. Handling this here keeps the ABOR away from the peer's usual answers.
            APeer.SendLine(c.Preliminary);
            const std::string abor = APeer.ReadLine(10000);
            if (abor != "ABOR")
                throw PeerError("expected ABOR, got " + abor);
            // Two replies are due: 426 for the transfer command and 226 for the ABOR. If the
            // client read just one, the other would be taken as the answer to the NOOP below.
            APeer.Send("426 Transfer aborted\r\n226 ABOR command successful\r\n");
            return true;
        });
    TMemoryStream m;
    if (c.Operation == 'W')
        m.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    // The exception is carried out of the timed call and examined afterwards, so that a failure to
    // end in time and a wrong error are reported apart.
    std::exception_ptr failure;
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            try {
                if (c.Operation == 'R')
                    s.Ftp->DownloadToStream("f", &m, false);
                else
                    s.Ftp->UploadStream(&m, "f", false);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        20000));
    std::vector<std::string> expected = {passive ? "PASV" : "PORT", command};
    if (c.Accepted) {
        EXPECT_FALSE(failure);
        if (c.Operation == 'R') {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), static_cast<size_t>(m.Size())), content);
        } else {
            EXPECT_EQ(s.Data.Uploaded(), content);
        }
    } else {
        ASSERT_TRUE(failure) << "a transfer opened with \"" << c.Preliminary << "\" ended as done";
        if (const auto e = RAISED(std::rethrow_exception(failure), EIdProtocolReplyError)) {
            // The code comes from the first three digits of the scripted line, so "154 Opening
            // data connection" has to raise with 154.
            EXPECT_EQ(e->ReplyCode(), std::stoi(c.Preliminary.substr(0, 3)));
        }
        if (c.Operation == 'R') {
            EXPECT_EQ(m.Size(), 0);
        } else {
            EXPECT_EQ(s.Data.Uploaded(), "");
        }
        // ABOR is expected just for the refused active transfer. In passive mode the client
        // already has a data connection to close.
        if (!passive)
            expected.push_back("ABOR");
    }
    // "Transfer aborted" is missing here even when an ABOR was sent: this is a failure, not an
    // abort that the caller asked for.
    EXPECT_EQ(s.Log.StatusTexts(), kTransferStatuses);
    EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    EXPECT_EQ(s.Ftp->SendQuote("NOOP"), 500);
    expected.push_back("NOOP");
    EXPECT_EQ(s.CommandLines(), expected);
}

// Two accepted and two refused codes for each direction, each in both modes, make sixteen tests.
INSTANTIATE_TEST_SUITE_P(
    Codes, PreliminaryReply,
    ::testing::Combine(
        ::testing::Values(
            PreliminaryCase{"RetrWith125", 'R', "125 Data connection already open; transfer starting", true},
            PreliminaryCase{"RetrWith150", 'R', "150 Opening BINARY mode data connection", true},
            PreliminaryCase{"RetrWith154", 'R', "154 Opening data connection", false},
            PreliminaryCase{"RetrWith110", 'R', "110 MARK 0 = 0", false},
            PreliminaryCase{"StorWith125", 'W', "125 Data connection already open; transfer starting", true},
            PreliminaryCase{"StorWith150", 'W', "150 Ok to send data", true},
            PreliminaryCase{"StorWith110", 'W', "110 MARK 0 = 0", false},
            PreliminaryCase{"StorWith154", 'W', "154 Opening data connection", false}),
        ::testing::Bool()),
    [](const auto& AInfo) {
        return std::string(std::get<0>(AInfo.param).Name) + (std::get<1>(AInfo.param) ? "Passive" : "Active");
    });

// The data arrives in full, but the 451 that follows it still has to reach the caller as an error.
// "Transfer complete" is reported before the final reply is judged.
TEST(FtpFailureReplies, FinalReplyOutsideTheListRaisesAfterTransferComplete)
{
    for (bool passive : {true, false}) {
        TransferSession s(passive, [](TransferPeer& P) {
            P.Content = "partial";
            P.Finals = {"451 Local error in processing"};
        });
        TMemoryStream m;
        if (const auto e = RAISED(s.Ftp->DownloadToStream("f", &m, false), EIdProtocolReplyError)) {
            EXPECT_EQ(e->ReplyCode(), 451);
        }
        EXPECT_EQ(s.Log.StatusTexts(), kTransferStatuses);
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    }
}

// 226 is not the one good ending: 225 and 250 count as success too.
TEST(FtpFailureReplies, FinalCodes225And250EndNormally)
{
    for (const std::string& final : std::vector<std::string>{"225 Closing data connection", "250 Done"}) {
        TransferSession s(true, [&](TransferPeer& P) {
            P.Content = "ok";
            P.Finals = {final};
        });
        TMemoryStream m;
        s.Ftp->DownloadToStream("f", &m, false);
        EXPECT_EQ(m.Size(), 2);
    }
}

// A 426 is also the first of the two replies to an abort. When the caller has not aborted, it is
// the whole answer, so waiting for a second one would block. The 450 is held to the same rule.
TEST(FtpFailureReplies, ServersOwn426EndsAfterOneReplyWithAnError)
{
    for (const std::string& final :
         std::vector<std::string>{"426 Connection closed; transfer aborted.", "450 File unavailable"}) {
        TransferSession s(true, [&](TransferPeer& P) {
            P.Content = "half";
            P.Finals = {final};
        });
        s.Ftp->SetReadTimeout(0); // no time-out to rescue a wait for a reply that never comes
        TMemoryStream m;
        bool afterGet = false;
        s.Ftp->SetOnAfterGet([&](TObject*, TStream*) { afterGet = true; });
        // Declared outside the timed call so that the caught exception is still there for the
        // checks after it.
        Raised<EIdProtocolReplyError> failure;
        ASSERT_TRUE(RunWithTimeout(
            [&] { failure = RAISED(s.Ftp->DownloadToStream("f", &m, false), EIdProtocolReplyError); }, 10000))
            << "the transfer waited for a second reply";
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->ReplyCode(), std::stoi(final.substr(0, 3)));
        EXPECT_FALSE(afterGet);
        EXPECT_FALSE(s.Log.HasStatusText("Transfer aborted"));
        // The server's 500 for NOOP shows that no reply was left over or read too many.
        EXPECT_EQ(s.Ftp->SendQuote("NOOP"), 500);
    }
}

// The reply is well formed but names a port on which nothing listens. The connect fails before
// RETR, and the caller gets the socket error itself, not one about replies.
TEST(FtpFailureReplies, RefusedPassiveConnectReachesTheCallerAndFreesTheClient)
{
    plovik::test::ClosedPort closed;
    const int closedPort = closed.Port();
    TransferSession s(true, [&](TransferPeer& P) {
        P.PasvLine = "227 Entering Passive Mode (" + plovik::test::PasvAddress(closedPort) + ")";
    });
    TMemoryStream m;
    if (const auto e = RAISED(s.Ftp->DownloadToStream("f", &m, false), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED);
    }
    EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    EXPECT_EQ(s.Log.StatusTexts(), kTransferStatuses);
}

// ---------------------------------------------------------------------------------

class AbortFromOnWork : public ::testing::TestWithParam<bool> {};

// An abort from inside the work event ends the download as a normal return, in contrast to the
// server's own 426 above. The client has to read the reply to the transfer and the reply to ABOR.
TEST_P(AbortFromOnWork, ReadsBothRepliesAndReportsTransferAborted)
{
    const bool passive = GetParam();
    TransferSession s(passive, [](TransferPeer& P) { P.AbortReplies = {"426 Transfer broken", "226 ABOR ok"}; });
    bool aborted = false;
    s.Ftp->SetOnWork([&](TObject*, TWorkMode, int64_t) {
        if (!aborted) {
            // Set before the call, so that later work events of the same transfer do not abort
            // again. One ABOR is expected in the command lines.
            aborted = true;
            s.Ftp->AbortTransfer();
        }
    });
    bool afterGet = false;
    s.Ftp->SetOnAfterGet([&](TObject*, TStream*) { afterGet = true; });
    TMemoryStream m;
    ASSERT_TRUE(RunWithTimeout([&] { s.Ftp->DownloadToStream("big", &m, false); }, 20000));
    EXPECT_TRUE(aborted);
    // An aborted download still raises the after-get event, unlike a failed one, so a handler
    // cannot take the event as proof of a complete file.
    EXPECT_TRUE(afterGet);
    EXPECT_EQ(s.Log.StatusTexts(),
              (std::vector<std::string>{"Starting FTP transfer", "Transfer complete", "Transfer aborted"}));
    EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    // Both replies were read: the next commands get their own.
    EXPECT_EQ(s.Ftp->SendQuote("NOOP"), 500);
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
    // NOOP and PWD come from the two checks above, which go over the same connection.
    EXPECT_EQ(s.CommandLines(),
              (std::vector<std::string>{passive ? "PASV" : "PORT", "RETR big", "ABOR", "NOOP", "PWD"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, AbortFromOnWork, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& AInfo) {
                             return std::string(AInfo.param ? "Passive" : "Active");
                         });

TEST(FtpAbort, FromAnotherThreadDuringADownload)
{
    TransferSession s(true, [](TransferPeer& P) { P.AbortReplies = {"426 Transfer broken", "226 ABOR ok"}; });
    // Atomic because the thread that raises the work event writes it while the aborting thread
    // polls it.
    std::atomic<bool> started{false};
    s.Ftp->SetOnWork([&](TObject*, TWorkMode, int64_t) { started = true; });
    std::thread aborter([&] {
        // The wait makes it likely that the abort falls into the running data phase. If no work
        // event came in time, the abort would be sent all the same.
        WaitUntil([&] { return started.load(); }, 5000);
        s.Ftp->AbortTransfer();
    });
    TMemoryStream m;
    std::exception_ptr failure;
    // The result is stored instead of asserted at once. A failing assertion returns from the test,
    // and destroying a thread that has not been joined ends the whole program.
    bool ended = RunWithTimeout(
        [&] {
            try {
                s.Ftp->DownloadToStream("big", &m, false);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        20000);
    aborter.join();
    ASSERT_TRUE(ended);
    // Wherever the abort meets the transfer, it ends as an abort: no error (not a time-out,
    // not "Disconnected."), both replies read, the next command answered in step.
    EXPECT_FALSE(failure);
    EXPECT_EQ(s.Log.StatusTexts(),
              (std::vector<std::string>{"Starting FTP transfer", "Transfer complete", "Transfer aborted"}));
    EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"PASV", "RETR big", "ABOR", "PWD"}));
}

// ABOR without a transfer would bring replies that nobody reads, so nothing may be sent: after the
// login the server sees PWD alone.
TEST(FtpAbort, WithoutATransferSendsNothing)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(true, -1);
    ftp->AbortTransfer();
    EXPECT_EQ(ftp->CurrentDirectory(), "/home/user");
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), Concat(LoginLines(), {"PWD"}));
    // A client that was not connected at all takes the call without an error as well.
    TIdFTP idle(nullptr);
    EXPECT_NO_THROW(idle.AbortTransfer());
}

TEST(TransferTypeDuringTransfer, IsDroppedWithoutACommand)
{
    TransferSession s(true, [](TransferPeer& P) { P.Content = std::string(100000, 'z'); });
    // A change of type in the middle of the data would put a TYPE command between RETR and its
    // final reply. The request is dropped, not kept for later: the type is still binary after the
    // transfer.
    s.Ftp->SetOnWork([&](TObject*, TWorkMode, int64_t) { s.Ftp->SetTransferType(ftASCII); });
    TMemoryStream m;
    s.Ftp->DownloadToStream("f", &m, false);
    EXPECT_EQ(s.Ftp->TransferType(), ftBinary);
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"PASV", "RETR f"}));
}

TEST(FtpDescriptors, ManyTransfersWithFailuresLeaveNoneOpen)
{
    TransferSession s(true, [](TransferPeer& P) { P.Content = "abc"; });
    // One transfer runs before the count, so that descriptors opened once and kept do not look
    // like a leak.
    TMemoryStream warmup;
    s.Ftp->DownloadToStream("f", &warmup, false);
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 30; ++i) {
        TMemoryStream m;
        // Even rounds are passive and odd ones active, 15 of each, so both the connecting and the
        // listening side are covered.
        s.Ftp->SetPassive(i % 2 == 0);
        s.Ftp->DownloadToStream("f", &m, false);
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
    }
    // The control connection is open at both counts and cancels out, so a difference would come
    // from data connections or listeners left behind.
    EXPECT_EQ(OpenDescriptorCount(), before);
}

} // namespace
