// The commands of today's servers end to end against pyftpdlib: FEAT, UTF-8 names,
// EPSV and EPRT, MLSD and MLST, SIZE and MDTM, in passive and active mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <map>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Names a listing must carry byte for byte: UTF-8 letters, blanks, semicolons, "=".
const std::string kPolishName = "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85.txt";
const std::string kSemicolonName = "a b;c=d; e.txt";
const std::string kDirectoryName = "dir; with blank";

// 2021-03-04 05:06:07 UTC.
constexpr time_t kKnownTime = 1614834367;

TDateTime UnixToDateTime(time_t ATime) { return 25569.0 + static_cast<double>(ATime) / 86400.0; }

class ModernServer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        Ftp.SetHost("127.0.0.1");
        Ftp.SetPort(Server.Port());
        Ftp.SetUsername(Server.User());
        Ftp.SetPassword(Server.Password());
        Ftp.SetReadTimeout(20000);
        Ftp.SetPassive(GetParam());
        Ftp.SetNegotiateFeatures(true);
    }

    void Bounded(const std::function<void()>& AFn, int ATimeoutMs = 60000)
    {
        ASSERT_TRUE(RunWithTimeout(AFn, ATimeoutMs)) << "the operation did not end in time";
    }

    void PutFile(const std::string& AName, const std::string& ABytes, time_t AModified)
    {
        WriteFileBytes(Server.Root() + "/" + AName, ABytes);
        utimbuf times{AModified, AModified};
        ASSERT_EQ(::utime((Server.Root() + "/" + AName).c_str(), &times), 0);
    }

    FtpServer Server;
    TIdFTP Ftp{nullptr};
};

TEST_P(ModernServer, AnnouncesItsFeaturesAtTheLogin)
{
    Bounded([&] { Ftp.ConnectAndLogin(true, -1); });
    const TIdFTPFeatures& f = Ftp.Features();
    ASSERT_TRUE(f.Known());
    for (const char* name : {"EPRT", "EPSV", "MDTM", "MLST", "SIZE", "UTF8", "REST"})
        EXPECT_TRUE(f.Has(name)) << name;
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
        Raised<EIdProtocolReplyError> missing = RAISED(Ftp.Size("no such file"), EIdProtocolReplyError);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->ReplyCode(), 550);
    });
}

TEST_P(ModernServer, MachineListingKeepsEveryNameByteForByte)
{
    PutFile(kPolishName, "polish", kKnownTime);
    PutFile(kSemicolonName, "semicolons and blanks", kKnownTime);
    ASSERT_EQ(::mkdir((Server.Root() + "/" + kDirectoryName).c_str(), 0755), 0);
    TIdFTPListItems items;
    Bounded([&] {
        Ftp.ConnectAndLogin(true, -1);
        Ftp.MachineListDirectory(&items);
    });
    std::map<std::string, const TIdFTPListItem*> byName;
    for (int i = 0; i < items.Count(); ++i)
        byName[items.Items(i)->EntryName()] = items.Items(i);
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
    EXPECT_EQ(byName[kSemicolonName]->EntrySize(), 21);
    EXPECT_EQ(byName[kDirectoryName]->EntryKind(), fekDirectory);
    EXPECT_EQ(byName[kDirectoryName]->OwnerRights(), "rwx");

    TIdFTPListItem entry;
    Bounded([&] { Ftp.MachineListEntry(kSemicolonName, &entry); });
    EXPECT_EQ(entry.EntryName(), "/" + kSemicolonName);
    EXPECT_EQ(entry.EntryKind(), fekFile);
    EXPECT_EQ(entry.EntrySize(), 21);
}

TEST_P(ModernServer, TransfersBothWaysOverTheExtendedModes)
{
    Ftp.SetUseEPRT(true);
    const std::string bytes = RandomBytes(300000, 11);
    TempDir local;
    WriteFileBytes(local.File("up.bin"), bytes);
    Bounded([&] {
        Ftp.ConnectAndLogin(true, -1);
        Ftp.Upload(local.File("up.bin"), kSemicolonName);
        Ftp.Download(kSemicolonName, local.File("down.bin"), false, false);
    });
    EXPECT_EQ(ReadFileBytes(Server.Root() + "/" + kSemicolonName), bytes);
    EXPECT_EQ(ReadFileBytes(local.File("down.bin")), bytes);
    EXPECT_EQ(Ftp.Size(kSemicolonName), 300000);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModernServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& AInfo) {
                             return std::string(AInfo.param ? "Passive" : "Active");
                         });

} // namespace
