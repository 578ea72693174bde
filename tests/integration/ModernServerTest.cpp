// The commands of today's servers end to end against pyftpdlib on 127.0.0.1 and on ::1
// alone: FEAT, UTF-8 names, EPSV and EPRT, MLSD and MLST, SIZE and MDTM, listings and
// transfers in passive and active mode, and through a SOCKS 5 proxy to ::1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <map>
#include <set>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "socket/IdIOHandlerSocket.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Names a listing must carry byte for byte: UTF-8 letters, blanks, semicolons, "=".
const std::string kPolishName = "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85.txt";
// In an MLSD line the facts end at the first blank and the rest is the name, as in "size=21; a
// b;c=d; e.txt". A parser that looked for the last "; " would return "e.txt", and one that split
// at semicolons would take "c=d" for a fact.
const std::string kSemicolonName = "a b;c=d; e.txt";
const std::string kDirectoryName = "dir; with blank";

// 2021-03-04 05:06:07 UTC.
constexpr time_t kKnownTime = 1614834367;

// Counts in days, with the time of day as the fraction; Unix time 0 is day 25569. For kKnownTime,
// 1614834367 seconds are 18690 days and 18367 seconds (05:06:07), which gives about 44259.2126.
TDateTime UnixToDateTime(time_t ATime) { return 25569.0 + static_cast<double>(ATime) / 86400.0; }

struct ModernCase {
    bool Passive;
    const char* Host;
};

// Each test runs four times, over both address families and both transfer modes, with a server and
// a client of its own. SetUp starts the server first, because the client needs its port;
// connecting is left to the test, which can place files or change settings before it.
class ModernServer : public ::testing::TestWithParam<ModernCase> {
protected:
    void SetUp() override
    {
        ServerHolder = std::make_unique<FtpServer>("tester", "secret", GetParam().Host);
        Ftp.SetHost(GetParam().Host);
        Ftp.SetPort(Server().Port());
        Ftp.SetUsername(Server().User());
        Ftp.SetPassword(Server().Password());
        Ftp.SetReadTimeout(20000);
        Ftp.SetPassive(GetParam().Passive);
        // Needed by the tests that read Features() or rely on what the login negotiates.
        Ftp.SetNegotiateFeatures(true);
    }

    // Valid from SetUp on; before that the holder is empty.
    FtpServer& Server() { return *ServerHolder; }

    void Bounded(const std::function<void()>& AFn, int ATimeoutMs = 60000)
    {
        ASSERT_TRUE(RunWithTimeout(AFn, ATimeoutMs)) << "the operation did not end in time";
    }

    void PutFile(const std::string& AName, const std::string& ABytes, time_t AModified)
    {
        WriteFileBytes(Server().Root() + "/" + AName, ABytes);
        // The time is set after the bytes are written, since writing would move it to the present.
        // Both fields, access and modification, get the same value.
        utimbuf times{AModified, AModified};
        ASSERT_EQ(::utime((Server().Root() + "/" + AName).c_str(), &times), 0);
    }

    // Declared before Ftp so that the server is destroyed after the client.
    std::unique_ptr<FtpServer> ServerHolder;
    TIdFTP Ftp{nullptr};
};

TEST_P(ModernServer, AnnouncesItsFeaturesAtTheLogin)
{
    Bounded([&] { Ftp.ConnectAndLogin(true, -1); });
    const TIdFTPFeatures& f = Ftp.Features();
    ASSERT_TRUE(f.Known());
    for (const char* name : {"EPRT", "EPSV", "MDTM", "MLST", "SIZE", "UTF8", "REST"})
        EXPECT_TRUE(f.Has(name)) << name;
    // A feature line is split into its name and the rest: "REST STREAM" is known as REST with the
    // parameter STREAM.
    EXPECT_EQ(f.Params("REST"), "STREAM");
    // OPTS UTF8 ON was refused by this server, and the connection went on.
    EXPECT_EQ(Ftp.CurrentDirectory(), "/");
}

TEST_P(ModernServer, SizeAndTimeOfAKnownFile)
{
    const std::string bytes = RandomBytes(70001, 3);
    PutFile(kPolishName, bytes, kKnownTime);
    Bounded([&] {
        Ftp.ConnectAndLogin(true, -1);
        EXPECT_EQ(Ftp.Size(kPolishName), 70001);
        EXPECT_DOUBLE_EQ(Ftp.ModifiedTime(kPolishName), UnixToDateTime(kKnownTime));
        // The error is kept so that its code can be read, and ASSERT_TRUE guards the access in
        // case nothing was raised. A missing file must come back as the server's 550 and not as a
        // size.
        Raised<EIdProtocolReplyError> missing = RAISED(Ftp.Size("no such file"), EIdProtocolReplyError);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->ReplyCode(), 550);
    });
}

TEST_P(ModernServer, MachineListingKeepsEveryNameByteForByte)
{
    PutFile(kPolishName, "polish", kKnownTime);
    PutFile(kSemicolonName, "semicolons and blanks", kKnownTime);
    ASSERT_EQ(::mkdir((Server().Root() + "/" + kDirectoryName).c_str(), 0755), 0);
    TIdFTPListItems items;
    Bounded([&] {
        Ftp.ConnectAndLogin(true, -1);
        Ftp.MachineListDirectory(&items);
    });
    // The map points into items, which has to stay alive and unchanged while it is used. Looking
    // entries up by name makes the checks independent of the server's order.
    std::map<std::string, const TIdFTPListItem*> byName;
    for (int i = 0; i < items.Count(); ++i)
        byName[items.Items(i)->EntryName()] = items.Items(i);
    // Three names and no more; if the count is off, the raw listing is printed. The ASSERTs on
    // count() that follow matter too, because operator[] on a missing name would insert a null
    // pointer that is then dereferenced.
    ASSERT_EQ(byName.size(), 3u) << Ftp.ListingLines()->Text();
    ASSERT_TRUE(byName.count(kPolishName));
    ASSERT_TRUE(byName.count(kSemicolonName));
    ASSERT_TRUE(byName.count(kDirectoryName));
    const TIdFTPListItem& polish = *byName[kPolishName];
    EXPECT_EQ(polish.EntryKind(), fekFile);
    EXPECT_EQ(polish.EntrySize(), 6);
    EXPECT_DOUBLE_EQ(polish.ModifiedAt(), UnixToDateTime(kKnownTime));
    EXPECT_FALSE(polish.UniqueID().empty());
    EXPECT_NE(polish.Permissions().find('r'), std::string::npos);
    // unix.mode is not sent by default: the client asked for it.
    EXPECT_TRUE(polish.HasFact("unix.mode"));
    // The length of "semicolons and blanks", just as 6 above is that of "polish".
    EXPECT_EQ(byName[kSemicolonName]->EntrySize(), 21);
    EXPECT_EQ(byName[kDirectoryName]->EntryKind(), fekDirectory);
    EXPECT_EQ(byName[kDirectoryName]->OwnerRights(), "rwx");

    TIdFTPListItem entry;
    Bounded([&] { Ftp.MachineListEntry(kSemicolonName, &entry); });
    // For a single entry this server sends the full path, hence the leading slash; the entries of
    // the listing above carry the bare name.
    EXPECT_EQ(entry.EntryName(), "/" + kSemicolonName);
    EXPECT_EQ(entry.EntryKind(), fekFile);
    EXPECT_EQ(entry.EntrySize(), 21);
}

TEST_P(ModernServer, TransfersBothWaysOverTheExtendedModes)
{
    // Set for all four cases, though EPRT concerns the active ones, where the client announces its
    // own address. IPv6 cannot do without it, as PORT has room for an IPv4 address alone.
    Ftp.SetUseEPRT(true);
    const std::string bytes = RandomBytes(300000, 11);
    TempDir local;
    WriteFileBytes(local.File("up.bin"), bytes);
    Bounded([&] {
        Ftp.ConnectAndLogin(true, -1);
        Ftp.Upload(local.File("up.bin"), kSemicolonName);
        Ftp.Download(kSemicolonName, local.File("down.bin"), false, false);
    });
    // Reading the server's file directly checks the upload by itself; otherwise an error that the
    // download happened to undo would go unseen.
    EXPECT_EQ(ReadFileBytes(Server().Root() + "/" + kSemicolonName), bytes);
    EXPECT_EQ(ReadFileBytes(local.File("down.bin")), bytes);
    EXPECT_EQ(Ftp.Size(kSemicolonName), 300000);
}

TEST_P(ModernServer, ListsNamesAndDetails)
{
    PutFile(kPolishName, "x", kKnownTime);
    PutFile(kSemicolonName, "y", kKnownTime);
    TStringList names, details;
    Bounded([&] {
        Ftp.ConnectAndLogin(true, -1);
        Ftp.ListDirectory(&names);
        Ftp.ListDirectory(&details, "", true);
    });
    // A set, because the order of the names is up to the server.
    std::set<std::string> listed(names.Lines().begin(), names.Lines().end());
    EXPECT_EQ(listed, (std::set<std::string>{kPolishName, kSemicolonName}));
    ASSERT_EQ(details.Count(), 2);
    // In a Unix-style listing the first character gives the kind of entry, and "-" is a regular
    // file. A "total" line or a directory would fail here.
    for (const auto& line : details.Lines())
        EXPECT_EQ(line[0], '-') << line;
}

INSTANTIATE_TEST_SUITE_P(Modes, ModernServer,
                         ::testing::Values(ModernCase{true, "127.0.0.1"}, ModernCase{false, "127.0.0.1"},
                                           ModernCase{true, "::1"}, ModernCase{false, "::1"}),
                         [](const ::testing::TestParamInfo<ModernCase>& AInfo) {
                             // Builds names such as "PassiveIPv6". The host cannot be used as it
                             // is, because test names may not contain dots or colons.
                             return std::string(AInfo.param.Passive ? "Passive" : "Active") +
                                    (std::string(AInfo.param.Host) == "::1" ? "IPv6" : "IPv4");
                         });

TEST(ModernServerThroughSocks, PassiveTransfersToAnIPv6ServerGoThroughTheProxy)
{
    FtpServer server("tester", "secret", "::1");
    SocksProxy proxy;
    TIdFTP ftp(nullptr);
    ftp.SetHost("::1");
    ftp.SetPort(server.Port());
    ftp.SetUsername(server.User());
    ftp.SetPassword(server.Password());
    ftp.SetReadTimeout(20000);
    ftp.SetPassive(true);
    auto* handler = new TIdIOHandlerSocket(&ftp);
    handler->SocksInfo()->SetVersion(svSocks5);
    // The proxy is reached at an IPv4 address while the target is ::1, so the family of the
    // client's own socket says nothing about that of the server.
    handler->SocksInfo()->SetHost("127.0.0.1");
    handler->SocksInfo()->SetPort(proxy.Port());
    ftp.SetIOHandler(handler);
    const std::string bytes = RandomBytes(100000, 5);
    TempDir local;
    WriteFileBytes(local.File("up.bin"), bytes);
    ASSERT_TRUE(RunWithTimeout(
        [&] {
            ftp.ConnectAndLogin(true, -1);
            // The socket reaches the proxy over IPv4, the server is on IPv6: EPSV.
            ftp.Upload(local.File("up.bin"), kPolishName);
            ftp.Download(kPolishName, local.File("down.bin"));
            ftp.CloseConnection();
        },
        60000));
    // The file is looked up under the same UTF-8 bytes that were sent, so a name converted on the
    // way would not be found.
    EXPECT_EQ(ReadFileBytes(server.Root() + "/" + kPolishName), bytes);
    EXPECT_EQ(ReadFileBytes(local.File("down.bin")), bytes);
}

} // namespace
