// The machine-readable listing (RFC 3659): MLSD lines and MLST entries into listing
// items, the time values, and MLSD and MLST on the control connection.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/IdException.h"
#include "ftp/IdFTPMachineList.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Checks one parser at two levels: called directly on single lines and whole texts, then through a
// client logged in to a scripted server. The direct cases flatten a parsed item into one string,
// so that a wrong field shows in a single comparison. The connection cases build a session whose
// constructor sets the server's answers and logs in; they run listings, change the content between
// calls where needed, and finally compare the command lines the server received after the login.
// Collecting those lines closes the connection, so it has to be the last step of a case.
std::string TimeText(TDateTime AValue)
{
    // A zero time counts as not set and shows as nothing, so a line without a modify fact yields
    // "modify=" in the summary.
    if (AValue == 0)
        return "";
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
    char buffer[32];
    // The text takes 23 characters and a terminator, as in "1999-12-31 23:59:59.250", which fits
    // the 32 bytes.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return buffer;
}

// The kind is used as an index, so the names must stay in the order of the kind values 0 to 6. A
// larger value gives "?" instead of reading past the table.
const char* KindName(uint8_t AKind)
{
    static const char* const Names[] = {"dir", "file", "link", "cdir", "pdir", "other", "unknown"};
    return AKind < 7 ? Names[AKind] : "?";
}

// What a parsed item holds, in one line for comparison.
std::string Summary(const TIdFTPListItem& AItem)
{
    // Each fact gets its semicolon back, so the joined text must equal the part of the line before
    // the separating blank, with order and letter case kept.
    std::string facts;
    for (const auto& f : AItem.Facts().Lines())
        facts += f + ";";
    return "name=[" + AItem.EntryName() + "] kind=" + KindName(AItem.EntryKind()) +
           " size=" + std::to_string(AItem.EntrySize()) + " modify=" + TimeText(AItem.ModifiedAt()) +
           " perm=" + AItem.Permissions() + " unique=" + AItem.UniqueID() + " rights=" + AItem.OwnerRights() +
           AItem.GroupRights() + AItem.OtherRights() + " owner=" + AItem.OwnerLabel() + " group=" +
           AItem.GroupLabel() + " link=" + AItem.LinkTarget() + " facts=" + facts;
}

// One valid line and the summary expected of it.
struct EntryCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within the suite.
    const char* Name;
    std::string Line;
    std::string Expected;
};

class MachineListEntryLine : public ::testing::TestWithParam<EntryCase> {};

// Comparing the whole summary also catches a field that was filled although the line says nothing
// about it.
TEST_P(MachineListEntryLine, FillsTheItem)
{
    TIdFTPListItem item;
    ParseMachineListEntry(GetParam().Line, &item);
    EXPECT_EQ(Summary(item), GetParam().Expected);
    // The item keeps the line exactly as given, whatever was read out of it.
    EXPECT_EQ(item.RawText(), GetParam().Line);
}

// The summary's middle part when a line gives no mode, owner or group: nine question marks for the
// rights, eight for each label. It starts with a blank because it is appended right after
// "unique="; cases that have a unique fact or any of these values spell the text out.
const std::string kUnset = " rights=????????? owner=???????? group=????????";

// The first blank ends the facts and everything after it is the name: "type=file;  a=b; c; " gives
// " a=b; c; ", with its second blank and its semicolons. The mode is octal in three notations:
// 0o644 gives rw-r--r--, 0640 gives rw-r----- and 755 gives rwxr-xr-x. A fraction of .25 seconds
// becomes 250 milliseconds. An unreadable mode is ignored and leaves the rights unset, whereas an
// unreadable size or time makes the line malformed.
INSTANTIATE_TEST_SUITE_P(
    OddButValidLines, MachineListEntryLine,
    ::testing::Values(
        EntryCase{"PyftpdlibFile",
                  "modify=20261221020026;perm=radfwMT;size=5;type=file;unique=fe00ga7441d;unix.mode=0o644; a b;c.txt",
                  "name=[a b;c.txt] kind=file size=5 modify=2026-12-21 02:00:26.000 perm=radfwMT unique=fe00ga7441d "
                  "rights=rw-r--r-- owner=???????? group=???????? link= facts=modify=20261221020026;perm=radfwMT;"
                  "size=5;type=file;unique=fe00ga7441d;unix.mode=0o644;"},
        EntryCase{"ProftpdOwnerNamesInUpperCaseFacts",
                  "modify=20200102030405;perm=adfrw;size=7;type=file;unique=fd00U2;UNIX.group=staff;"
                  "UNIX.mode=0640;UNIX.owner=alice; report.txt",
                  "name=[report.txt] kind=file size=7 modify=2020-01-02 03:04:05.000 perm=adfrw unique=fd00U2 "
                  "rights=rw-r----- owner=alice group=staff link= facts=modify=20200102030405;perm=adfrw;size=7;"
                  "type=file;unique=fd00U2;UNIX.group=staff;UNIX.mode=0640;UNIX.owner=alice;"},
        EntryCase{"FactNamesAndValuesInAnyCaseAndOrder", "Size=10;TYPE=Dir;Modify=19991231235959.25; Sub Dir",
                  "name=[Sub Dir] kind=dir size=10 modify=1999-12-31 23:59:59.250 perm= unique=" + kUnset +
                      " link= facts=Size=10;TYPE=Dir;Modify=19991231235959.25;"},
        EntryCase{"CurrentDirectory", "type=cdir;perm=el; /home/user",
                  "name=[/home/user] kind=cdir size=0 modify= perm=el unique=" + kUnset + " link= facts=type=cdir;perm=el;"},
        EntryCase{"ParentDirectory", "type=pdir; ..",
                  "name=[..] kind=pdir size=0 modify= perm= unique=" + kUnset + " link= facts=type=pdir;"},
        EntryCase{"NoFacts", " plain", "name=[plain] kind=unknown size=0 modify= perm= unique=" + kUnset + " link= facts="},
        EntryCase{"BlanksSemicolonsAndEqualsInTheName", "type=file;  a=b; c; ",
                  "name=[ a=b; c; ] kind=file size=0 modify= perm= unique=" + kUnset + " link= facts=type=file;"},
        EntryCase{"Utf8Name", "type=file;size=2; \xc5\xbc\xc3\xb3\xc5\x82w.txt",
                  "name=[\xc5\xbc\xc3\xb3\xc5\x82w.txt] kind=file size=2 modify= perm= unique=" + kUnset +
                      " link= facts=type=file;size=2;"},
        EntryCase{"SymbolicLinkWithTarget", "type=OS.unix=slink:/etc/hosts; hosts",
                  "name=[hosts] kind=link size=0 modify= perm= unique=" + kUnset +
                      " link=/etc/hosts facts=type=OS.unix=slink:/etc/hosts;"},
        EntryCase{"SymbolicLinkWithoutTarget", "type=OS.unix=symlink; l",
                  "name=[l] kind=link size=0 modify= perm= unique=" + kUnset + " link= facts=type=OS.unix=symlink;"},
        EntryCase{"DeviceOfTheServersSystem", "type=OS.unix=chr-13/29; tty",
                  "name=[tty] kind=other size=0 modify= perm= unique=" + kUnset + " link= facts=type=OS.unix=chr-13/29;"},
        EntryCase{"UnknownAndEmptyFactsKept", "type=file;x.custom=a=b;lang=; f",
                  "name=[f] kind=file size=0 modify= perm= unique=" + kUnset + " link= facts=type=file;x.custom=a=b;lang=;"},
        EntryCase{"NumericOwnerAndGroup", "type=file;unix.uid=1000;unix.gid=100;unix.mode=755; f",
                  "name=[f] kind=file size=0 modify= perm= unique= rights=rwxr-xr-x owner=1000 group=100 link= "
                  "facts=type=file;unix.uid=1000;unix.gid=100;unix.mode=755;"},
        EntryCase{"UnreadableUnixModeLeavesTheRights", "type=file;unix.mode=rw-r--r--; f",
                  "name=[f] kind=file size=0 modify= perm= unique=" + kUnset + " link= facts=type=file;unix.mode=rw-r--r--;"},
        EntryCase{"SizeBeyond32Bits", "type=file;size=6000000000; big",
                  "name=[big] kind=file size=6000000000 modify= perm= unique=" + kUnset +
                      " link= facts=type=file;size=6000000000;"}),
    [](const ::testing::TestParamInfo<EntryCase>& AInfo) { return std::string(AInfo.param.Name); });

// A line that must be refused; the expected error text is built from the line itself, so it needs
// no field.
struct MalformedCase {
    const char* Name;
    std::string Line;
};

class MalformedMachineListEntry : public ::testing::TestWithParam<MalformedCase> {};

// The item is given a name first, so that a parser that wrote to it before finding the error would
// be noticed.
TEST_P(MalformedMachineListEntry, RaisesNamingTheLineAndLeavesTheItem)
{
    TIdFTPListItem item;
    item.SetEntryName("before");
    // The message quotes the complete line, not just the fact that failed.
    EXPECT_RAISES(ParseMachineListEntry(GetParam().Line, &item), EIdFTPMalformedReply,
                  "Malformed MLSD reply from the server: \"" + GetParam().Line + "\"");
    EXPECT_EQ(item.EntryName(), "before");
}

// Fact names are compared without regard to case, so "type" followed by "Type" is a duplicate. The
// size 1234567890123456789 would fit a signed 64-bit integer and is still refused, so the accepted
// range ends below that type's maximum. The thirtieth of February has the right number of digits
// and fails only as a date.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedMachineListEntry,
    ::testing::Values(MalformedCase{"NoBlank", "type=file;name"}, MalformedCase{"NoName", "type=file; "},
                      MalformedCase{"NoFinalSemicolon", "type=file name"},
                      MalformedCase{"FactWithoutEquals", "type;size=1; f"}, MalformedCase{"EmptyFactName", "=1; f"},
                      MalformedCase{"EmptyFact", "type=file;;size=1; f"},
                      MalformedCase{"FactGivenTwice", "type=OS.unix=slink:/etc;Type=cdir; f"},
                      MalformedCase{"SizeWithLetters", "size=1a; f"}, MalformedCase{"EmptySize", "size=; f"},
                      MalformedCase{"NegativeSize", "size=-1; f"},
                      MalformedCase{"SizeTooLarge", "size=1234567890123456789; f"},
                      MalformedCase{"ShortModify", "modify=2026; f"},
                      MalformedCase{"ModifyOnTheThirtiethOfFebruary", "modify=20260230000000; f"},
                      MalformedCase{"UnknownType", "type=folder; f"}, MalformedCase{"EmptyType", "type=; f"},
                      MalformedCase{"OsTypeWithoutKind", "type=OS.unix; f"}),
    [](const ::testing::TestParamInfo<MalformedCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(MachineListing, LinesEndAtCrLfOrLfAndALoneCrStaysInTheName)
{
    // The last line has no line end and still counts, which makes four lines.
    EXPECT_EQ(SplitMachineListing("type=file; a\r\ntype=dir; b\ntype=file; c\rd\r\ntype=file; e"),
              (std::vector<std::string>{"type=file; a", "type=dir; b", "type=file; c\rd", "type=file; e"}));
    // Empty text is an empty directory and gives no lines, but an empty line between two entries
    // is an error.
    EXPECT_TRUE(SplitMachineListing("").empty());
    EXPECT_RAISES(SplitMachineListing("type=file; a\r\n\r\ntype=file; b\r\n"), EIdFTPMalformedReply,
                  "Malformed MLSD reply from the server: \"\"");
}

// ---------------------------------------------------------------------------------
// MLSD and MLST on the control connection

const std::string kListing = "type=cdir;modify=20200101000000; /pub\r\n"
                             "type=dir;modify=20200101000000; sub dir\r\n"
                             "type=file;size=12;modify=20211112131415;unique=u1; a;b c.txt\r\n";

// Builds a multi-line FEAT reply around the MLST feature. A star after a fact name marks a fact
// the server sends without being asked; one without a star has to be switched on with OPTS MLST.
std::string MachineFeat(const std::string& AFacts)
{
    return "211-Features:\r\n EPSV\r\n MLST " + AFacts + "\r\n SIZE\r\n211 End\r\n";
}

// A logged-in passive client against a TransferPeer; MlstReply answers MLST.
struct MachineSession {
    // The server's answering function captures this object's address, so a session must not be
    // copied or moved.
    explicit MachineSession(std::function<void(TransferPeer&)> AConfigure, std::string AMlstReply = std::string())
        : MlstReply(std::move(AMlstReply)), Peer([this](PeerSocket& APeer, const std::string& ALine) {
              // With no reply text given, MLST falls through to the transfer peer like the other
              // commands.
              if (CommandWord(ALine) == "MLST" && !MlstReply.empty()) {
                  APeer.Send(MlstReply);
                  return true;
              }
              return Data.AsResponder()(APeer, ALine);
          })
    {
        // The content is set before the caller's function runs, so that function can replace it.
        // Both come before the login, so the server is fully set up when the first command
        // arrives.
        Data.Content = kListing;
        AConfigure(Data);
        Ftp = NewClient(Peer.Port());
        // Passive mode is why the expected command lists show EPSV before each MLSD.
        Ftp->SetPassive(true);
        Ftp->ConnectAndLogin(true, -1);
    }

    // Gives what the client sent after the login. It ends the session, so call it once, after the
    // other checks.
    std::vector<std::string> CommandLines()
    {
        // Closing lets the server side finish; only after the wait is its record of lines
        // complete.
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        // Skips as many lines as a login has, which relies on the constructor having completed the
        // login.
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }

    // The order of the members matters: the server uses the two above it when it answers, and the
    // client needs the server's port. Destruction runs in reverse, so the client goes first and
    // the data its server reads goes last.
    TransferPeer Data;
    std::string MlstReply;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
};

// Kind and name of each item in order, such as "dir:sub dir|file:a;b c.txt|", which shows a
// missing, extra or swapped entry at once.
std::string Names(const TIdFTPListItems& AItems)
{
    std::string r;
    for (int i = 0; i < AItems.Count(); ++i)
        r += std::string(KindName(AItems.Items(i)->EntryKind())) + ":" + AItems.Items(i)->EntryName() + "|";
    return r;
}

TEST(MachineListDirectory, AsksForTheFactsItUsesOnceThenListsIntoTheItems)
{
    // Type, size and modify are on already; unique, unix.mode and lang are offered but off.
    MachineSession s([](TransferPeer& P) { P.FeatReply = MachineFeat("type*;size*;modify*;unique;unix.mode;lang;"); });
    TIdFTPListItems dest;
    s.Ftp->MachineListDirectory(&dest, "/pub");
    EXPECT_EQ(Names(dest), "cdir:/pub|dir:sub dir|file:a;b c.txt|");
    ASSERT_NE(s.Ftp->ParsedListing(), nullptr);
    // The listing given to the caller and the one the client keeps must hold the same entries.
    EXPECT_EQ(Names(*s.Ftp->ParsedListing()), Names(dest));
    EXPECT_EQ(s.Ftp->ParsedListing()->ListFormat(), flfMachine);
    EXPECT_EQ(s.Ftp->ParsedListing()->DirectoryName(), "/pub");
    EXPECT_EQ(dest.Items(2)->EntrySize(), 12);
    EXPECT_EQ(dest.Items(2)->UniqueID(), "u1");
    EXPECT_EQ(s.Ftp->ListingLines()->Count(), 3);
    EXPECT_EQ((*s.Ftp->ListingLines())[2], "type=file;size=12;modify=20211112131415;unique=u1; a;b c.txt");

    // Without arguments the result goes only to the client's own listing and MLSD carries no path.
    // FEAT and OPTS are not sent again.
    s.Ftp->MachineListDirectory();
    EXPECT_EQ(Names(*s.Ftp->ParsedListing()), Names(dest));
    // The server's default facts stay on, with those the items use added; lang is not used.
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "OPTS MLST type;size;modify;unique;unix.mode;",
                                                          "EPSV", "MLSD /pub", "EPSV", "MLSD"}));
}

TEST(MachineListDirectory, NoOptionsWhenTheServerAlreadySendsTheFactsItHas)
{
    // The only fact that is off is create, which the items have no use for, so there is nothing to
    // switch on.
    MachineSession s([](TransferPeer& P) { P.FeatReply = MachineFeat("type*;size*;modify*;perm*;create;"); });
    s.Ftp->MachineListDirectory();
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "EPSV", "MLSD"}));
}

TEST(MachineListDirectory, WithoutTheAnnouncementNothingIsListed)
{
    // The first case has no feature list at all, the second has one that lacks MLST; both must end
    // in the same errors.
    for (const std::string& feat : {std::string(), std::string("211-Features:\r\n SIZE\r\n211 End\r\n")}) {
        MachineSession s([&](TransferPeer& P) { P.FeatReply = feat; });
        EXPECT_RAISES(s.Ftp->MachineListDirectory(), EIdFTPUnsupportedFeature, "The server does not support MLSD.");
        TIdFTPListItem item;
        // The second call is refused from the answer already known, which is why a single FEAT is
        // expected below.
        EXPECT_RAISES(s.Ftp->MachineListEntry("f", &item), EIdFTPUnsupportedFeature,
                      "The server does not support MLST.");
        EXPECT_EQ(s.Ftp->ParsedListing(), nullptr);
        // FEAT is asked once, also when the server knows no FEAT.
        EXPECT_EQ(s.CommandLines(), std::vector<std::string>{"FEAT"});
    }
}

TEST(MachineListDirectory, AMalformedLineRaisesAndKeepsThePreviousListing)
{
    MachineSession s([](TransferPeer& P) { P.FeatReply = MachineFeat("type*;size*;"); });
    s.Ftp->MachineListDirectory();
    // The good line comes first, so storing entries while parsing would leave one item instead of
    // the three from before.
    s.Data.Content = "type=file; good\r\ntype=file;size=x; bad\r\n";
    EXPECT_RAISES(s.Ftp->MachineListDirectory(), EIdFTPMalformedReply,
                  "Malformed MLSD reply from the server: \"type=file;size=x; bad\"");
    ASSERT_NE(s.Ftp->ParsedListing(), nullptr);
    EXPECT_EQ(s.Ftp->ParsedListing()->Count(), 3);
    EXPECT_EQ(s.Ftp->ListingLines()->Count(), 3);
    // PWD gets its own answer, so the failed listing left no unread reply on the control
    // connection.
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
}

TEST(MachineListLines, GivesTheLinesAloneAndLeavesTheParsedListingAsItWas)
{
    MachineSession s([](TransferPeer& P) { P.FeatReply = MachineFeat("type*;size*;modify*;unique*;"); });
    s.Ftp->MachineListDirectory();
    // Two entries instead of three, so a parsed listing that had been replaced would show in the
    // checks below.
    s.Data.Content = "type=file;size=1; one\r\ntype=dir; two\n";
    TStringList lines;
    // This line must be gone afterwards: the list is replaced, not added to.
    lines.Add("old");
    s.Ftp->MachineListLines(&lines, "/pub");
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"type=file;size=1; one", "type=dir; two"}));
    ASSERT_NE(s.Ftp->ParsedListing(), nullptr);
    EXPECT_EQ(Names(*s.Ftp->ParsedListing()), "cdir:/pub|dir:sub dir|file:a;b c.txt|");
    EXPECT_EQ(s.Ftp->ListingLines()->Count(), 3);
    // An empty line is no entry: the listing fails and the lines stay as they were.
    s.Data.Content = "type=file; good\r\n\r\n";
    EXPECT_RAISES(s.Ftp->MachineListLines(&lines), EIdFTPMalformedReply, "Malformed MLSD reply from the server: \"\"");
    EXPECT_EQ(lines.Count(), 2);
    // The failed call also sent EPSV and MLSD, since the empty line is found only once the listing
    // has arrived.
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "EPSV", "MLSD", "EPSV", "MLSD /pub", "EPSV", "MLSD"}));
}

TEST(MachineListInto, WritesTheBytesAsSentIntoTheStreamAndRefusesAListingPastTheLimit)
{
    MachineSession s([](TransferPeer& P) { P.FeatReply = MachineFeat("type*;size*;"); });
    // The 70000 letters are no valid entry, so passing them on shows that the stream version does
    // not parse. They also bring the content to 70039 bytes, past the limit of 65536 set further
    // down.
    s.Data.Content = "type=file;size=1; one\r\ntype=dir; two\n" + std::string(70000, 'x') + "\r\n";
    TMemoryStream received;
    s.Ftp->MachineListInto(&received, "/pub");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received.Memory()), static_cast<size_t>(received.Size())),
              s.Data.Content);
    // Past the limit: refused, and the final reply read, so the next command gets its own.
    s.Ftp->SetMaxListingSize(65536);
    TMemoryStream limited;
    EXPECT_RAISES(s.Ftp->MachineListInto(&limited), EIdFTPListingTooLarge, "Listing exceeds 65536 bytes.");
    // Part of the listing may already be in the stream when the error is raised, but never more
    // than the limit.
    EXPECT_LE(limited.Size(), 65536);
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "EPSV", "MLSD /pub", "EPSV", "MLSD", "PWD"}));
}

// One complete MLST reply, sent byte for byte, and its outcome.
struct MlstCase {
    const char* Name;
    std::string Reply;
    std::string Expected; // name|kind|size, or the malformed text
};

class MachineListEntryReply : public ::testing::TestWithParam<MlstCase> {};

// Both outcomes end with the same commands: a malformed reply is still read to its end, so the
// following PWD is answered correctly.
TEST_P(MachineListEntryReply, FillsTheItemFromItsOneEntryLine)
{
    const MlstCase& c = GetParam();
    MachineSession s([](TransferPeer& P) { P.FeatReply = MachineFeat("type*;size*;modify*;"); }, c.Reply);
    TIdFTPListItem item;
    // The expected text itself selects the branch: one that begins with "Malformed" is an error
    // message, anything else the item's summary.
    if (c.Expected.rfind("Malformed", 0) == 0) {
        EXPECT_RAISES(s.Ftp->MachineListEntry("/a b;c.txt", &item), EIdFTPMalformedReply, c.Expected);
    } else {
        s.Ftp->MachineListEntry("/a b;c.txt", &item);
        EXPECT_EQ(item.EntryName() + "|" + KindName(item.EntryKind()) + "|" + std::to_string(item.EntrySize()),
                  c.Expected);
    }
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
    // The entry comes back on the control connection, so no EPSV appears; the starred facts need
    // no OPTS either.
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"FEAT", "MLST /a b;c.txt", "PWD"}));
}

// One leading blank belongs to the reply and is removed before parsing. In "  /a b;c.txt" the
// second blank then ends an empty list of facts, so the kind is unknown. Errors in the form of the
// reply quote the line as received, as in " type=file; a"; errors inside the entry quote it
// without that blank.
INSTANTIATE_TEST_SUITE_P(
    Replies, MachineListEntryReply,
    ::testing::Values(
        MlstCase{"Pyftpdlib",
                 "250-Listing \"/a b;c.txt\":\r\n modify=20261221020026;perm=radfwMT;size=5;type=file; /a b;c.txt\r\n"
                 "250 End MLST.\r\n",
                 "/a b;c.txt|file|5"},
        MlstCase{"NoFacts", "250-Listing\r\n  /a b;c.txt\r\n250 End\r\n", "/a b;c.txt|unknown|0"},
        MlstCase{"EntryWithoutItsBlank", "250-Listing\r\ntype=file; /a b;c.txt\r\n250 End\r\n",
                 "Malformed MLST reply from the server: \"type=file; /a b;c.txt\""},
        MlstCase{"OneLine", "250 type=file; /a b;c.txt\r\n",
                 "Malformed MLST reply from the server: \"250 type=file; /a b;c.txt\""},
        MlstCase{"TwoEntries", "250-Listing\r\n type=file; a\r\n type=file; b\r\n250 End\r\n",
                 "Malformed MLST reply from the server: \" type=file; a\""},
        MlstCase{"MalformedFacts", "250-Listing\r\n type=file;size=big; /a\r\n250 End\r\n",
                 "Malformed MLST reply from the server: \"type=file;size=big; /a\""}),
    [](const ::testing::TestParamInfo<MlstCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(MachineListing, CommandTextWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    MachineSession s([](TransferPeer& P) { P.FeatReply = MachineFeat("type*;"); });
    TIdFTPListItem item;
    // Sent as it stands, this path would make the server see DELE as a second command.
    EXPECT_RAISES(s.Ftp->MachineListDirectory(nullptr, "a\r\nDELE b"), EIdInvalidCommandText,
                  "Command text must not contain CR, LF or NUL characters.");
    EXPECT_RAISES(s.Ftp->MachineListEntry("a\nDELE b", &item), EIdInvalidCommandText,
                  "Command text must not contain CR, LF or NUL characters.");
    // Not even FEAT went out, so the text is checked before the server is asked for its features.
    EXPECT_TRUE(s.CommandLines().empty());
}

} // namespace
