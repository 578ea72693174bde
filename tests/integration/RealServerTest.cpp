// The FTP component end to end against a real FTP server (pyftpdlib on loopback) and a
// real SOCKS 5 proxy (microsocks), in passive and active mode.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <set>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocks.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

using namespace plovik::test;

namespace {

// Drives a TIdFTP client against a live server and checks both what the client reports and what
// then lies in the server's directory. The fixture holds a server, a client and a local scratch
// directory; it is built anew for each test and run once passive and once active. Its set-up only
// stores settings, so a test has to connect before it sends commands. Files are often planted
// straight into the server's root, so a test does not depend on an upload to check a download.
// Tests for existing files, failed connects and SOCKS 5 build their own objects instead of using
// the fixture.
std::set<std::string> DirectoryNames(const std::string& APath)
{
    std::set<std::string> names;
    // A directory that cannot be opened gives an empty set, not an error, so the caller cannot
    // tell it from an empty directory.
    if (DIR* d = ::opendir(APath.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // readdir also reports the directory itself and its parent; they are dropped so that
            // the set holds real entries only.
            if (n != "." && n != "..")
                names.insert(n);
        }
        ::closedir(d);
    }
    return names;
}

// The bool parameter is the passive flag: true runs a test in passive mode, false in active mode.
class RealServer : public ::testing::TestWithParam<bool> {
protected:
    // Runs before each test body and opens nothing. The server is a member and so already exists,
    // which is why its port and credentials can be read here.
    void SetUp() override
    {
        Ftp.SetHost("127.0.0.1");
        Ftp.SetPort(Server.Port());
        Ftp.SetUsername(Server.User());
        Ftp.SetPassword(Server.Password());
        Ftp.SetReadTimeout(20000);
        Ftp.SetPassive(GetParam());
    }

    // Uses the settings as they stand at the call, so a test that needs another password or a
    // status listener has to set it first.
    void Connect() { Ftp.ConnectAndLogin(true, -1); }

    // Runs AFn with a bound; a hang fails the test.
    void Bounded(const std::function<void()>& AFn, int ATimeoutMs = 60000)
    {
        // A fatal failure here leaves only Bounded; the calling test still goes on with its next
        // line.
        ASSERT_TRUE(RunWithTimeout(AFn, ATimeoutMs)) << "the operation did not end in time";
    }

    // Declared before the client and therefore destroyed after it, so the client goes while its
    // server still exists.
    FtpServer Server;
    TIdFTP Ftp{nullptr};
    TempDir Local;
};

TEST_P(RealServer, LogsInAndWorksWithDirectories)
{
    // Attached before the connect, so the texts of the login itself are recorded too.
    EventRecorder statuses;
    statuses.AttachStatus(Ftp);
    Connect();
    EXPECT_TRUE(Ftp.IsConnected());
    // The last text is compared, so a status sent after this one during login would fail the test.
    EXPECT_EQ(statuses.StatusTexts().back(), "Connection established");
    EXPECT_EQ(Ftp.SystemDescription(), "UNIX Type: L8");
    // The greeting (220) and the answer to the login (230) are kept apart and can both be read
    // after the login is over.
    EXPECT_EQ(Ftp.LoginReply()->NumericCode(), 230);
    EXPECT_EQ(Ftp.WelcomeReply()->NumericCode(), 220);
    // The password must not reach a status listener in any of the texts recorded so far.
    for (const auto& s : statuses.StatusTexts())
        EXPECT_EQ(s.find(Server.Password()), std::string::npos) << s;
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
    // SendQuote hands back the reply code, and it does so for refusals as well: the unknown
    // command further down returns 500 and does not raise. The space in the name is sent as it is
    // and stays part of the path.
    EXPECT_EQ(Ftp.SendQuote("MKD sub dir"), 257);
    Ftp.ChangeDirectory("sub dir");
    EXPECT_EQ(Ftp.CurrentDirectory(), "/sub dir");
    Ftp.ChangeToParent();
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
    // RAISED records a failure and gives a false value when the expected error does not come, so
    // the condition guards the access to e.
    if (const auto e = RAISED(Ftp.ChangeDirectory("missing"), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 550);
    }
    EXPECT_EQ(Ftp.SendQuote("XYZZY"), 500);
    // Written straight to the server's disk, so the deletion is tested without relying on an
    // upload.
    WriteFileBytes(Server.Root() + "/doomed.txt", "bye");
    Ftp.DeleteRemoteFile("doomed.txt");
    EXPECT_FALSE(FileExists(Server.Root() + "/doomed.txt"));
    // The first call already removed the file, so the same command is now refused with an error.
    EXPECT_THROW(Ftp.DeleteRemoteFile("doomed.txt"), EIdProtocolReplyError);
    // Nothing is compared here: an exception from either switch would fail the test.
    Ftp.SetTransferType(ftASCII);
    Ftp.SetTransferType(ftBinary);
    Ftp.CloseConnection();
    EXPECT_FALSE(Ftp.IsConnected());
    // And again on the same component.
    Connect();
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
}

TEST_P(RealServer, MakesRenamesAndRemovesDirectories)
{
    // One session runs through the whole life of a directory, and after each change the server's
    // disk is examined, not just the reply.
    Connect();
    Ftp.MakeDir("/new dir");
    EXPECT_TRUE(DirectoryExists(Server.Root() + "/new dir"));
    EXPECT_THROW(Ftp.MakeDir("/new dir"), EIdProtocolReplyError);
    WriteFileBytes(Server.Root() + "/new dir/inner.txt", "in");
    // The new name has characters of more than one byte. Finding the file on disk under the same
    // literal shows that the bytes passed through unchanged.
    Ftp.Rename("/new dir/inner.txt", "/new dir/żółw.txt");
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/new dir/żółw.txt"), "in");
    EXPECT_FALSE(FileExists(Server.Root() + "/new dir/inner.txt"));
    // The directory still holds a file; the rename has to carry it along, as the check under the
    // new path shows.
    Ftp.Rename("/new dir", "/renamed");
    EXPECT_TRUE(DirectoryExists(Server.Root() + "/renamed"));
    // Not empty: refused, and everything stays.
    if (const auto e = RAISED(Ftp.RemoveDir("/renamed"), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 550);
    }
    EXPECT_TRUE(FileExists(Server.Root() + "/renamed/żółw.txt"));
    EXPECT_THROW(Ftp.Rename("/missing", "/other"), EIdProtocolReplyError);
    // The directory has to be emptied first, since the server refused to remove it while the file
    // was there.
    Ftp.DeleteRemoteFile("/renamed/żółw.txt");
    Ftp.RemoveDir("/renamed");
    EXPECT_FALSE(DirectoryExists(Server.Root() + "/renamed"));
    // The connection is in step after every refusal.
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
}

TEST_P(RealServer, WrongPasswordIsRefusedAndTheConnectionClosed)
{
    // Replaces the password stored by SetUp, and so has to come before Connect.
    Ftp.SetPassword("not the password");
    if (const auto e = RAISED(Connect(), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 530);
        // The error text must not repeat the password that was tried.
        EXPECT_EQ(e->Message().find("not the password"), std::string::npos);
    }
    // After a refused login the client must not be left half connected.
    EXPECT_FALSE(Ftp.IsConnected());
}

TEST_P(RealServer, ListsNamesAndDetails)
{
    WriteFileBytes(Server.Root() + "/a.txt", "1");
    WriteFileBytes(Server.Root() + "/b.bin", "22");
    Connect();
    TStringList names;
    Bounded([&] { Ftp.ListDirectory(&names, "", false); });
    std::vector<std::string> sorted = names.Lines();
    // A copy is sorted because the order of a listing is the server's choice; names itself stays
    // as it arrived.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "b.bin"}));
    // Compared unsorted: the client's own copy must hold the same lines in the same order as the
    // caller's list.
    EXPECT_EQ(Ftp.ListingLines()->Lines(), names.Lines());

    TStringList details;
    Bounded([&] { Ftp.ListDirectory(&details, "", true); });
    // Fatal, because with an empty list the loop below would check nothing and still pass.
    ASSERT_EQ(details.Count(), 2);
    TIdFTPListItems items;
    for (const auto& line : details.Lines())
        EXPECT_EQ(items.DetectListFormat(line, true), flfUnix) << line;
    // A finished listing must have released its data connection.
    EXPECT_EQ(Ftp.DataConnection(), nullptr);
}

TEST_P(RealServer, DownloadAndUploadOfARandomFileArriveByteForByte)
{
    // 5 * 1024 * 1024 + 123 is 5243003 bytes, so the file is no whole number of kilobytes and a
    // lost short last block would show.
    const std::string bytes = RandomBytes(5 * 1024 * 1024 + 123, 11);
    WriteFileBytes(Server.Root() + "/big.bin", bytes);
    Connect();
    const std::string local = Local.File("big.bin");
    Bounded([&] { Ftp.Download("big.bin", local, false, false); });
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(ReadFileBytes(local) == bytes);

    const std::string other = RandomBytes(3 * 1024 * 1024 + 7, 12);
    WriteFileBytes(Local.File("up.bin"), other);
    // Holds the latest count seen while writing. It has to end at 3145735, the full size, so the
    // counts must be running totals and not block sizes.
    int64_t lastWork = 0;
    Ftp.SetOnWork([&](TObject*, TWorkMode AMode, int64_t ACount) {
        if (AMode == wmWrite)
            lastWork = ACount;
    });
    Bounded([&] { Ftp.Upload(Local.File("up.bin"), "up.bin", false); });
    EXPECT_TRUE(ReadFileBytes(Server.Root() + "/up.bin") == other);
    EXPECT_EQ(lastWork, static_cast<int64_t>(other.size()));
    EXPECT_EQ(Ftp.DataConnection(), nullptr);
}

TEST_P(RealServer, AppendAddsToTheRemoteFile)
{
    WriteFileBytes(Server.Root() + "/log.txt", "first;");
    Connect();
    TMemoryStream m;
    m.WriteBuffer("skip|second;", 12);
    // Position 5 is just after "skip|", so only the seven bytes of "second;" may be sent: an
    // append starts at the stream's current position.
    m.SetPosition(5);
    Bounded([&] { Ftp.UploadStream(&m, "log.txt", true); });
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/log.txt"), "first;second;");
}

TEST_P(RealServer, StouStoresUnderANameTheServerChooses)
{
    Connect();
    // The name is not known in advance. It is found as the one entry that is in the later snapshot
    // of the directory but not in this one.
    const auto before = DirectoryNames(Server.Root());
    TMemoryStream m;
    m.WriteBuffer("unique content", 14);
    // Writing left the stream at its end, yet all 14 bytes must arrive: unlike the append above,
    // this upload sends the stream from its beginning.
    Bounded([&] { Ftp.UploadStream(&m, "", false); });
    auto after = DirectoryNames(Server.Root());
    for (const auto& n : before)
        after.erase(n);
    // Fatal, because the next line dereferences the first element.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/" + *after.begin()), "unique content");
}

TEST_P(RealServer, ResumeCompletesAPartialLocalFile)
{
    const std::string bytes = RandomBytes(1024 * 1024 + 5, 21);
    WriteFileBytes(Server.Root() + "/r.bin", bytes);
    const std::string local = Local.File("r.bin");
    // The local file holds the first 300001 of 1048581 bytes, so 748580 are left to fetch.
    // Comparing the whole file afterwards catches a gap as well as an overlap at the joint.
    WriteFileBytes(local, bytes.substr(0, 300001));
    Connect();
    Bounded([&] { Ftp.Download("r.bin", local, false, true); });
    EXPECT_TRUE(Ftp.ResumeSupported());
    EXPECT_TRUE(ReadFileBytes(local) == bytes);
}

// One combination of the two download flags and whether it must be refused.
struct FlagsCase {
    const char* Name;
    bool Overwrite;
    bool Resume;
    bool Raises;
};

class RealServerExistingFile : public ::testing::TestWithParam<std::tuple<bool, FlagsCase>> {};

TEST_P(RealServerExistingFile, DownloadFollowsTheFlags)
{
    const bool passive = std::get<0>(GetParam());
    const FlagsCase& c = std::get<1>(GetParam());
    // The parameter type differs from that of the other fixture, so server, directory and client
    // are built here by hand.
    FtpServer server;
    TempDir local;
    WriteFileBytes(server.Root() + "/f.txt", "0123456789");
    const std::string path = local.File("f.txt");
    // A true prefix of the remote file, so overwriting and resuming must both end in the same ten
    // bytes.
    WriteFileBytes(path, "0123");
    TIdFTP ftp(nullptr);
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetReadTimeout(20000);
    ftp.SetPassive(passive);
    ftp.ConnectAndLogin(true, -1);
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            // With neither flag or with both, the download must raise and leave the four local
            // bytes alone.
            if (c.Raises)
                EXPECT_THROW(ftp.Download("f.txt", path, c.Overwrite, c.Resume), EIdFTPFileAlreadyExists);
            else
                ftp.Download("f.txt", path, c.Overwrite, c.Resume);
        },
        30000));
    // Overwrite writes the whole file; resume appends the rest to the same bytes.
    EXPECT_EQ(ReadFileBytes(path), c.Raises ? "0123" : "0123456789");
}

// Two modes times four flag sets give eight tests.
INSTANTIATE_TEST_SUITE_P(
    Flags, RealServerExistingFile,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(FlagsCase{"Neither", false, false, true},
                                         FlagsCase{"Overwrite", true, false, false},
                                         FlagsCase{"Resume", false, true, false},
                                         FlagsCase{"Both", true, true, true})),
    [](const ::testing::TestParamInfo<std::tuple<bool, FlagsCase>>& AInfo) {
        // Gives names such as PassiveResume; gtest needs them to be unique and made of letters,
        // digits or underscores.
        return std::string(std::get<0>(AInfo.param) ? "Passive" : "Active") + std::get<1>(AInfo.param).Name;
    });

TEST_P(RealServer, AbortFromOnWorkEndsTheDownloadAndKeepsTheConnectionInStep)
{
    // 64 MiB is large enough that the transfer is still under way when the first progress event
    // arrives.
    WriteFileBytes(Server.Root() + "/huge.bin", std::string(64 * 1024 * 1024, 'q'));
    Connect();
    // Attached after the login, because the list of texts is later compared as a whole.
    EventRecorder statuses;
    statuses.AttachStatus(Ftp);
    bool aborted = false;
    Ftp.SetOnWork([&](TObject*, TWorkMode, int64_t ACount) {
        // The flag makes sure that the abort is asked for once, even if more progress events
        // follow.
        if (!aborted && ACount > 0) {
            aborted = true;
            Ftp.AbortTransfer();
        }
    });
    TMemoryStream m;
    // An abort is no error to the caller: the download returns normally with the part that
    // arrived.
    Bounded([&] { Ftp.DownloadToStream("huge.bin", &m, false); });
    EXPECT_TRUE(aborted);
    EXPECT_LT(m.Size(), 64 * 1024 * 1024);
    EXPECT_EQ(Ftp.DataConnection(), nullptr);
    EXPECT_EQ(statuses.StatusTexts(),
              (std::vector<std::string>{"Starting FTP transfer", "Transfer complete", "Transfer aborted"}));
    Ftp.SetOnWork(nullptr);
    // A late reply left over from the aborted transfer would be read here in place of the 200.
    EXPECT_EQ(Ftp.SendQuote("NOOP"), 200);
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
}

TEST_P(RealServer, AHundredTransfersLeaveNoDescriptorOpen)
{
    WriteFileBytes(Server.Root() + "/small.txt", "small");
    Connect();
    // One transfer before the count, so descriptors opened on first use are part of the baseline,
    // as is the open control connection.
    TMemoryStream warm;
    Ftp.DownloadToStream("small.txt", &warm, false);
    const int before = OpenDescriptorCount();
    Bounded(
        [&] {
            for (int i = 0; i < 100; ++i) {
                TMemoryStream m;
                // The four kinds take turns, 25 of each, on the same control connection, so a
                // failed one is followed by one that must work.
                switch (i % 4) {
                case 0:
                    Ftp.DownloadToStream("small.txt", &m, false);
                    EXPECT_EQ(m.Size(), 5);
                    break;
                case 1:
                    m.WriteBuffer("up", 2);
                    Ftp.UploadStream(&m, "up.txt", false);
                    break;
                case 2: {
                    TStringList l;
                    // In this branch i % 8 is 2 or 6, so details and plain names alternate: i = 2
                    // asks for details, i = 6 for names.
                    Ftp.ListDirectory(&l, "", i % 8 == 2);
                    break;
                }
                default:
                    EXPECT_THROW(Ftp.DownloadToStream("missing.txt", &m, false), EIdProtocolReplyError);
                    break;
                }
                // Checked after each kind of transfer, the refused download included.
                EXPECT_EQ(Ftp.DataConnection(), nullptr);
            }
        },
        120000);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, RealServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& AInfo) {
                             return std::string(AInfo.param ? "Passive" : "Active");
                         });

// ---------------------------------------------------------------------------------

TEST(RealServerConnect, RefusedConnectGives10061AndPutsHostBack)
{
    TIdFTP ftp(nullptr);
    // Has to live until the connect is over, since it holds the port.
    ClosedPort closed;
    const int port = closed.Port();
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(port);
    ftp.SetUsername("tester");
    ftp.SetPassword("secret");
    if (const auto e = RAISED(ftp.ConnectAndLogin(true, -1), EIdSocketError)) {
        // The error carries the Winsock number, 10061, and the message repeats it.
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED);
        EXPECT_EQ(e->Message(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_FALSE(ftp.IsConnected());
    // A failed connect must leave host and port as they were set, so that the component can be
    // used again.
    EXPECT_EQ(ftp.Host(), "127.0.0.1");
    EXPECT_EQ(ftp.Port(), port);
}

TEST(RealServerConnect, UnknownHostGives11001)
{
    TIdFTP ftp(nullptr);
    // An empty label: the resolver refuses the name itself, so no query leaves the machine.
    ftp.SetHost("no-such-host..invalid");
    ftp.SetUsername("tester");
    ftp.SetPassword("secret");
    // Declared outside the lambda so that the fatal checks run in the test body, where they end
    // the test.
    Raised<EIdSocketError> error;
    ASSERT_TRUE(RunWithTimeout([&] { error = RAISED(ftp.ConnectAndLogin(true, -1), EIdSocketError); }, 30000));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->SocketErrorCode(), Id_WSAHOST_NOT_FOUND);
    EXPECT_EQ(error->Message(), "Socket Error # 11001\r\nHost not found.");
    EXPECT_FALSE(ftp.IsConnected());
}

// ---------------------------------------------------------------------------------

struct SocksCase {
    const char* Name;
    std::string User;
    std::string Password;
};

class ThroughSocks5 : public ::testing::TestWithParam<SocksCase> {};

TEST_P(ThroughSocks5, LogsInAndDownloadsInPassiveMode)
{
    const SocksCase& c = GetParam();
    FtpServer server;
    // The proxy is started with the same credentials that the client is given below.
    SocksProxy proxy(c.User, c.Password);
    const std::string bytes = RandomBytes(700000, 31);
    WriteFileBytes(server.Root() + "/via.bin", bytes);
    TempDir local;

    TIdFTP ftp(nullptr);
    auto* handler = new TIdIOHandlerSocket(&ftp);
    handler->SocksInfo()->SetVersion(svSocks5);
    handler->SocksInfo()->SetHost("127.0.0.1");
    handler->SocksInfo()->SetPort(proxy.Port());
    // Only a case with a user name turns on authentication; otherwise the handler keeps its
    // default.
    if (!c.User.empty()) {
        handler->SocksInfo()->SetAuthentication(saUsernamePassword);
        handler->SocksInfo()->SetUsername(c.User);
        handler->SocksInfo()->SetPassword(c.Password);
    }
    // The handler has to be in place before the connect, because the control connection is made
    // through it.
    ftp.SetIOHandler(handler);
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetReadTimeout(20000);
    ftp.SetPassive(true);
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            ftp.ConnectAndLogin(true, -1);
            // The control connection's peer is the proxy, not the server.
            EXPECT_EQ(handler->SocketBinding()->RemotePort(), proxy.Port());
            ftp.Download("via.bin", local.File("via.bin"), false, false);
            TStringList names;
            // A second data connection in the same session, after the download has used and
            // released its own.
            ftp.ListDirectory(&names, "", false);
            EXPECT_EQ(names.Lines(), std::vector<std::string>{"via.bin"});
        },
        60000));
    EXPECT_TRUE(ReadFileBytes(local.File("via.bin")) == bytes);
    ftp.CloseConnection();
}

// PORT would announce the client's own address and the server would connect around
// the proxy: active mode is refused before anything is sent, and the connection goes on.
TEST(ThroughSocks5Active, IsRefusedBeforeAnythingIsSentAndPassiveStillWorks)
{
    FtpServer server;
    SocksProxy proxy;
    WriteFileBytes(server.Root() + "/via.bin", "through the proxy");
    TIdFTP ftp(nullptr);
    auto* handler = new TIdIOHandlerSocket(&ftp);
    handler->SocksInfo()->SetVersion(svSocks5);
    handler->SocksInfo()->SetHost("127.0.0.1");
    handler->SocksInfo()->SetPort(proxy.Port());
    ftp.SetIOHandler(handler);
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetReadTimeout(20000);
    ftp.SetPassive(false);
    EventRecorder statuses;
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            ftp.ConnectAndLogin(true, -1);
            // Attached only after the login, so that an empty record proves the refused download
            // raised no event at all.
            statuses.AttachStatus(ftp);
            TMemoryStream m;
            EXPECT_RAISES(ftp.DownloadToStream("via.bin", &m, false), EIdFTPActiveThroughSocks,
                          "Active mode is not available through a SOCKS proxy; use passive mode.");
            EXPECT_TRUE(statuses.Lines().empty());
            EXPECT_EQ(ftp.CurrentDirectory(), "/");
            // The mode is changed on the live connection; no new login is needed.
            ftp.SetPassive(true);
            ftp.DownloadToStream("via.bin", &m, false);
            // "through the proxy" has 17 bytes. The stream was used in the refused attempt too,
            // which must have added nothing to it.
            EXPECT_EQ(m.Size(), 17);
        },
        60000));
    ftp.CloseConnection();
}

INSTANTIATE_TEST_SUITE_P(Auth, ThroughSocks5,
                         ::testing::Values(SocksCase{"NoAuthentication", "", ""},
                                           SocksCase{"UserAndPassword", "proxyuser", "proxypass"}),
                         [](const ::testing::TestParamInfo<SocksCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
