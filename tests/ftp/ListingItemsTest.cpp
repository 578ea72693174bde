// Listing entries, the listing collection, the layout check of a listing line, and
// the custom-parse hook of the component.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "ftp/IdFTPList.h"
#include "tests/support/Raises.h"

using namespace plovik;

namespace {

// Exercises the listing classes without a server. DetectListFormat sorts one line into a layout,
// with IsUnixModeText as the strict check of a mode field; the item tests fix the initial values
// and what Assign copies. The last tests follow the custom-parse handler from the component to its
// listing and on to a single item.
struct FormatCase {
    std::string Line;
    // False gives flfNoDetails whatever the line holds, even an empty one, so the text is judged
    // only when details were asked for.
    bool Details;
    TIdFTPListFormat Expected;
};

// The arguments must be exactly 6 and 8 characters wide: 24 + 6 + 8 puts the end of the size field
// at character 38, and the name follows after a blank.
std::string DosLine(const std::string& AField25To30, const std::string& AField31To38)
{
    // 01-31-02, two blanks, 10:15AM: 17 characters; blanks up to character 24.
    std::string line = "01-31-02  10:15AM";
    line.resize(24, ' ');
    return line + AField25To30 + AField31To38 + " name.txt";
}

TEST(DetectListFormat, RecognisesTheLayoutOfOneLine)
{
    // Some rows fix which layout wins. "drwxr-xr-x DSK:[DIR]" is Unix although it holds the VAX
    // mark "DSK:", which counts in any case and place otherwise. A DOS line needs either <DIR> in
    // characters 25 to 30 or a number in 31 to 38: "1,234" and "1234" pass, while "-1", "12ab" and
    // blanks do not, nor does a number placed in the <DIR> field. A date and time alone, 17
    // characters, are too short.
    const std::vector<FormatCase> cases = {
        {"drwxr-xr-x   2 user group 4096 Jan 01 12:00 dir", true, flfUnix},
        {"DRWXR-XR-X   2 USER GROUP 4096 JAN 01 12:00 DIR", true, flfUnix},
        {"-rw-r--r--   1 user group 12 Jan 01 12:00 file", true, flfUnix},
        {"lrwxrwxrwx   1 user group 12 Jan 01 12:00 link -> x", true, flfUnix},
        {"crw-rw-rw-   1 root root 1, 3 Jan 01 12:00 null", true, flfUnix},
        {"-rwsr-sr-t   1 u g 1 Jan 01 12:00 sticky", true, flfUnix},
        {"total 12", true, flfUnix},
        {"Total 0", true, flfUnix},
        {"drwxr-xr-x DSK:[DIR]", true, flfUnix},
        {"USER$DSK:[DIR]FILE.TXT;1  2/3  1-JAN-2002", true, flfVax},
        {"file dsk: here", true, flfVax},
        {"01-31-02  10:15AM       <DIR>          subdir", true, flfDos},
        {DosLine("      ", "   1,234"), true, flfDos},
        {DosLine("      ", "    1234"), true, flfDos},
        {DosLine("      ", "      -1"), true, flfUnknown},
        {DosLine("      ", "   12ab "), true, flfUnknown},
        {DosLine("      ", "        "), true, flfUnknown},
        {DosLine(" 1,234", "        "), true, flfUnknown},
        {"01/31/02  10:15AM       <DIR>          subdir", true, flfDos},
        {"01-31-02  10:15AM", true, flfUnknown},
        {"01-31", true, flfUnknown},
        {"", true, flfUnknown},
        {"drwx", true, flfUnknown},
        {"random text of some length", true, flfUnknown},
        {"drwxr-xr-x   2 user group 4096 Jan 01 12:00 dir", false, flfNoDetails},
        {"", false, flfNoDetails},
    };
    TIdFTPListItems items;
    for (const auto& c : cases)
        EXPECT_EQ(items.DetectListFormat(c.Line, c.Details), c.Expected) << "'" << c.Line << "'";
}

TEST(DetectListFormat, DosFieldPositionsAreExact)
{
    // <DIR> exactly within characters 25 to 29.
    std::string line = "01-31-02  10:15AM";
    // 24 blanks-filled characters put "<DIR>" at 25 to 29, one short of the field's end at 30.
    line.resize(24, ' ');
    line += "<DIR>";
    TIdFTPListItems items;
    EXPECT_EQ(items.DetectListFormat(line, true), flfDos);
    // Blanks around it are trimmed; cut by the field's end it no longer matches.
    std::string padded = "01-31-02  10:15AM";
    // One blank more moves it to 26 to 30, the last place where it still fits.
    padded.resize(25, ' ');
    EXPECT_EQ(items.DetectListFormat(padded + "<DIR>", true), flfDos);
    std::string shifted = "01-31-02  10:15AM";
    // Now it covers 27 to 31: the field holds "  <DIR", and the ">" falls into the size field,
    // where it is no number either.
    shifted.resize(26, ' ');
    shifted += "<DIR>";
    EXPECT_EQ(items.DetectListFormat(shifted, true), flfUnknown);
}

TEST(IsUnixModeText, ChecksEachOfTheFirstTenPositions)
{
    struct Case {
        std::string Text;
        bool Expected;
    };
    // Each position has its own set of letters, wider than R, W and X: H passes as the fifth
    // character of "-RAWHSYARS" but not as the fourth of "-RWHR-XR-X", and Y passes as the seventh
    // but not as the sixth of "-RW-RYXR-X". Lower case is refused, so DetectListFormat, which
    // accepts "drwxr-xr-x", has to convert the line first. Nine characters are too few, and
    // anything after the tenth is ignored. The row with a NUL gives its length, since the string
    // would otherwise end there.
    const std::vector<Case> cases = {
        {"DRWXR-XR-X", true},  {"-RW-R--R--", true},  {"BRW-RW----", true},  {"PRW-------", true},
        {"SRWXRWXRWX", true},  {"-ARSTWXYAR", false}, {"-RAWHSYARS", true},  {"-RWHR-XR-X", false},
        {"-RW-RYXR-X", false},
        {"----------", true},  {"drwxr-xr-x", false}, {"DRWXR-XR-", false},  {"XRWXR-XR-X", false},
        {"01-31-02  ", false}, {"", false},           {"DRWXR-XR-XEXTRA", true},
        {std::string("DRWX\0-XR-X", 10), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUnixModeText(c.Text), c.Expected) << c.Text;
}

TEST(ListItem, NewItemHasThePlaceholders)
{
    TIdFTPListItem item;
    EXPECT_EQ(item.EntrySize(), 0);
    EXPECT_EQ(item.EntryCount(), 0);
    EXPECT_EQ(item.RawText(), "");
    EXPECT_EQ(item.EntryName(), "");
    EXPECT_EQ(item.GroupRights(), "???");
    EXPECT_EQ(item.GroupLabel(), "????????");
    EXPECT_EQ(item.OwnerRights(), "???");
    EXPECT_EQ(item.OwnerLabel(), "????????");
    EXPECT_EQ(item.OtherRights(), "???");
    EXPECT_EQ(item.ModifiedAt(), 0);
    EXPECT_EQ(item.LinkTarget(), "");
    // A new item starts with kind 1, not 0, so code that relies on a zero default would misread
    // it.
    EXPECT_EQ(item.EntryKind(), 1);
}

TEST(ListItem, AssignCopiesAllTwelveFields)
{
    TIdFTPListItem source;
    // Beyond 32 bits on purpose: the low 32 bits of 5 shifted by 32 are all zero, so a copy
    // through a 32-bit value would give 0 and fail. The other values also differ from those of a
    // new item, so a field that Assign forgot would show.
    source.SetEntrySize(int64_t(5) << 32);
    source.SetEntryCount(7);
    source.SetRawText("raw");
    source.SetEntryName("name");
    source.SetGroupRights("r-x");
    source.SetGroupLabel("staff");
    source.SetOwnerRights("rwx");
    source.SetOwnerLabel("alice");
    source.SetOtherRights("---");
    // The half is exact in binary, so comparing for equality is sound here.
    source.SetModifiedAt(37000.5);
    source.SetLinkTarget("target");
    source.SetEntryKind(2);
    TIdFTPListItems items;
    TIdFTPListItem* copy = items.Add();
    copy->Assign(&source);
    EXPECT_EQ(copy->EntrySize(), int64_t(5) << 32);
    EXPECT_EQ(copy->EntryCount(), 7);
    EXPECT_EQ(copy->RawText(), "raw");
    EXPECT_EQ(copy->EntryName(), "name");
    EXPECT_EQ(copy->GroupRights(), "r-x");
    EXPECT_EQ(copy->GroupLabel(), "staff");
    EXPECT_EQ(copy->OwnerRights(), "rwx");
    EXPECT_EQ(copy->OwnerLabel(), "alice");
    EXPECT_EQ(copy->OtherRights(), "---");
    EXPECT_EQ(copy->ModifiedAt(), 37000.5);
    EXPECT_EQ(copy->LinkTarget(), "target");
    EXPECT_EQ(copy->EntryKind(), 2);
    EXPECT_EQ(items.Count(), 1);
    // Assign fills the entry in place: the list still holds the one item that Add returned.
    EXPECT_EQ(items.Items(0), copy);
}

TEST(ListItem, AssignFromAnotherClassFails)
{
    TIdFTPListItem item;
    TStringList other;
    EXPECT_THROW(item.Assign(&other), EConvertError);
    // The failed Assign leaves the kind at its initial value.
    EXPECT_EQ(item.EntryKind(), 1);
}

TEST(ListItems, BadIndexIsAListError)
{
    TIdFTPListItems items;
    EXPECT_THROW(items.Items(0), EListError);
}

TEST(ParseCustomEntry, WithoutAHandlerRaisesUnknownFormat)
{
    TIdFTPListItems items;
    TIdFTPListItem* item = items.Add();
    ASSERT_RAISES(items.ParseCustomEntry(item), EIdInvalidFTPListingFormat, "Unknown FTP listing format");
}

TEST(ParseCustomEntry, HandsTheItemToTheHandler)
{
    TIdFTPListItems items;
    TIdFTPListItem* item = items.Add();
    // The handler receives a pointer to the caller's item, so the name it sets is visible once
    // ParseCustomEntry returns.
    items.SetCustomParseHandler([](TIdFTPListItem* AItem) { AItem->SetEntryName("parsed"); });
    items.ParseCustomEntry(item);
    EXPECT_EQ(item->EntryName(), "parsed");
}

TEST(OnParseCustomListFormat, WithoutAListingOnlyTheComponentKeepsIt)
{
    TIdFTP ftp(nullptr);
    int calls = 0;
    ftp.SetOnParseCustomListFormat([&](TIdFTPListItem*) { ++calls; });
    EXPECT_TRUE(static_cast<bool>(ftp.OnParseCustomListFormat()));
    // Setting the handler does not create a listing.
    EXPECT_EQ(ftp.ParsedListing(), nullptr);
}

TEST(OnParseCustomListFormat, WithAListingTheListingGetsItToo)
{
    TIdFTP ftp(nullptr);
    auto* listing = new TIdFTPListItems();
    ftp.SetParsedListing(listing);
    int calls = 0;
    // The listing is already in place, so the setter has to pass the handler on to it. The call
    // below goes to the listing directly, and reaches the counter only if that happened.
    ftp.SetOnParseCustomListFormat([&](TIdFTPListItem*) { ++calls; });
    TIdFTPListItem* item = listing->Add();
    listing->ParseCustomEntry(item);
    EXPECT_EQ(calls, 1);
}

TEST(ListEvents, AreStoredAndNeverCalledByTheComponent)
{
    TIdFTP ftp(nullptr);
    // The format arrives by reference, so a handler of this type can replace it; the list in the
    // next event likewise. Here both are only read back as set, and no listing is run.
    ftp.SetOnCheckListFormat([](TObject*, const std::string&, TIdFTPListFormat& V) { V = flfCustom; });
    ftp.SetOnCreateFTPList([](TObject*, TIdFTPListItems*&) {});
    EXPECT_TRUE(static_cast<bool>(ftp.OnCheckListFormat()));
    EXPECT_TRUE(static_cast<bool>(ftp.OnCreateFTPList()));
}

} // namespace
