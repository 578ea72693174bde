// The entry of a machine listing's line, read in place (the window's big listings) and
// through a listing item (the engine): both give the same entry, and reject the same lines.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "ftp/IdFTPList.h"
#include "ftp/IdFTPMachineList.h"
#include "transfer/FtpFileServer.h"

namespace plovik {
namespace {

// The line is printed with a mismatch, since the callers loop over many. UniqueId and Name are
// checked only here, by agreement, as the table of cases has no column for them.
void ExpectSame(const TServerEntry& A, const TServerEntry& B, const std::string& ALine)
{
    EXPECT_EQ(A.Name, B.Name) << ALine;
    EXPECT_EQ(A.Kind, B.Kind) << ALine;
    EXPECT_EQ(A.Size, B.Size) << ALine;
    EXPECT_EQ(A.ModifiedTime, B.ModifiedTime) << ALine;
    EXPECT_EQ(A.Permissions, B.Permissions) << ALine;
    EXPECT_EQ(A.Owner, B.Owner) << ALine;
    EXPECT_EQ(A.Group, B.Group) << ALine;
    EXPECT_EQ(A.UniqueId, B.UniqueId) << ALine;
}

TEST(ServerEntry, ReadInPlaceAgreesWithListingItem)
{
    struct Case {
        const char* Line;
        TServerEntryKind Kind;
        int64_t Size;
        int64_t Time;
        const char* Permissions;
        const char* Owner;
        const char* Group;
    };
    // A missing size or time is -1, which keeps it apart from size=0. 20240102030405 is 1704164645
    // in UTC, and a fraction of a second is dropped. The leap second 23:59:60 counts as 23:59:59,
    // 946684799. Permissions come from unix.mode, or from perm where there is no mode. The numeric
    // uid and gid stand in for a missing owner and group, but an owner that is present and empty
    // stays empty, as in the "dev" line.
    const Case cases[] = {
        {"type=file;size=12;modify=20240102030405;unix.mode=0644;unix.owner=ala;unix.group=staff; a b;c.txt", sekFile,
         12, 1704164645, "0644", "ala", "staff"},
        {"Type=DIR;Modify=20240102030405.123;UNIX.mode=0o755; dir", sekDirectory, -1, 1704164645, "0o755", "", ""},
        {"type=OS.unix=slink:/Target;perm=adfr;unix.uid=1000;unix.gid=100; link", sekLink, -1, -1, "adfr", "1000", "100"},
        {"type=OS.unix=chr-13/29;unix.owner=;unix.uid=7; dev", sekOther, -1, -1, "", "", ""},
        {"size=0;unique=803U1; untyped", sekOther, 0, -1, "", "", ""},
        {"type=file;modify=19991231235960; leap", sekFile, -1, 946684799, "", "", ""},
        {" no facts", sekOther, -1, -1, "", "", ""},
        {"type=cdir;unix.mode=abc; .", sekDirectory, -1, -1, "abc", "", ""},
    };
    for (const Case& c : cases) {
        TMachineListFacts facts;
        ReadMachineListFacts(c.Line, facts);
        const TServerEntry inPlace = ServerEntryOf(facts);
        TIdFTPListItem item;
        // The second reader fills a listing item from the same line; its entry must equal the one
        // built straight from the facts.
        ParseMachineListEntry(c.Line, &item);
        ExpectSame(inPlace, ServerEntryOf(item), c.Line);
        EXPECT_EQ(inPlace.Kind, c.Kind) << c.Line;
        EXPECT_EQ(inPlace.Size, c.Size) << c.Line;
        EXPECT_EQ(inPlace.ModifiedTime, c.Time) << c.Line;
        EXPECT_EQ(inPlace.Permissions, c.Permissions) << c.Line;
        EXPECT_EQ(inPlace.Owner, c.Owner) << c.Line;
        EXPECT_EQ(inPlace.Group, c.Group) << c.Line;
    }
    TMachineListFacts facts;
    ReadMachineListFacts("type=OS.unix=slink:/Target; link", facts);
    EXPECT_EQ(facts.LinkTarget, "/Target");
}

TEST(ServerEntry, ReadInPlaceRejectsWhatTheParserRejects)
{
    // In order: no blank before a name, an empty name, a fact without its semicolon, a fact
    // without a name, a fact without "=", one fact twice in different case, an unknown type, a
    // size with a letter, a time that is too short, and OS.unix without a value.
    for (const char* line : {"type=file;size=1;", "type=file; ", "type=file name", "=x; a", "type; a",
                             "type=file;TYPE=dir; a", "type=thing; a", "size=1x; a", "modify=2024; a",
                             "type=OS.unix; a"}) {
        TMachineListFacts facts;
        EXPECT_THROW(ReadMachineListFacts(line, facts), EIdFTPMalformedReply) << line;
        TIdFTPListItem item;
        EXPECT_THROW(ParseMachineListEntry(line, &item), EIdFTPMalformedReply) << line;
    }
}

TEST(ServerEntry, ListingLinesAsViews)
{
    const std::string text = "a b\r\nc d\ne\rf\r\n";
    // The views point into text, so text has to outlive them.
    const std::vector<std::string_view> lines = MachineListingLines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a b");
    EXPECT_EQ(lines[1], "c d");
    // A CR with no LF after it belongs to the line, and the final line end does not open a fourth,
    // empty line.
    EXPECT_EQ(lines[2], "e\rf");
    EXPECT_EQ(SplitMachineListing(text), std::vector<std::string>({"a b", "c d", "e\rf"}));
    // An empty line between entries makes the whole listing malformed instead of being skipped.
    EXPECT_THROW(MachineListingLines("a b\r\n\r\nc d\r\n"), EIdFTPMalformedReply);
}

} // namespace
} // namespace plovik
