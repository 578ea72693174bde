// What the panes take from a listing: the permissions as the details view writes them,
// the listing they hold, and the kinds the window remembers by directory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/controller/TreeDeletes.h"
#include "app/controller/PaneEntries.h"
#include "app/controller/PaneListing.h"

using namespace plovik;
using namespace plovik::app;

namespace {

// Checks three pieces behind the file panes without a server or a window: PermissionsText, which
// turns octal modes into letters; TPaneListing, which holds a directory's entries, with TPaneNames
// giving their names as lines; and TRemoteKinds, which answers whether a remote path is a file or
// a directory. TRemoteKinds takes its answers from single Learn calls and from whole listings
// handed to LearnListing, the later source winning for a name, while Forget removes a path with
// all below it.
struct PermissionsCase {
    const char* Given;
    const char* Shown;
};

TEST(PermissionsText, OctalModesAsLettersAndAnythingElseAsItStands)
{
    // Three or four octal digits are turned into letters, also after "0o": in 0755 the 7 gives rwx
    // and each 5 gives r-x. The leading digit of four is not shown, so 4750 reads as 750 does. Two
    // digits, five digits or a digit above 7 leave the text as given.
    for (const PermissionsCase& c : {PermissionsCase{"0755", "rwxr-xr-x"}, PermissionsCase{"644", "rw-r--r--"},
                                     PermissionsCase{"4750", "rwxr-x---"}, PermissionsCase{"0000", "---------"},
                                     PermissionsCase{"adfrw", "adfrw"}, PermissionsCase{"0958", "0958"},
                                     PermissionsCase{"07", "07"}, PermissionsCase{"01777", "01777"},
                                     PermissionsCase{"", ""},
                                     // pyftpdlib writes unix.mode as Python writes octal numbers.
                                     PermissionsCase{"0o644", "rw-r--r--"}, PermissionsCase{"0o40755", "0o40755"},
                                     PermissionsCase{"0o", "0o"}})
        EXPECT_EQ(PermissionsText(c.Given), c.Shown) << c.Given;
}

TEST(RemoteKinds, ForgettingAPathForgetsItsTreeAndNothingBesideIt)
{
    TRemoteKinds kinds;
    for (const char* path : {"/a", "/a/b", "/a/b/c", "/a/b/c/d", "/ab", "/a/bc", "/a/x", "rel/y"})
        kinds.Learn(path, ekDirectory);
    // Doubled and trailing slashes do not count, so this is learned as /a/b/f. The name may be
    // given apart from its directory or as part of the path, and below even as "b/c".
    kinds.Learn("//a//b/", "f", ekFile);
    EXPECT_EQ(kinds.Kind("/a/b/f"), ekFile);
    EXPECT_EQ(kinds.Kind("/a/b/", "f"), ekFile);
    EXPECT_EQ(kinds.Kind("/a", "b/c"), ekDirectory);
    // Forgetting goes by whole path components: /a/bc begins with the same characters as /a/b but
    // is a sibling and stays.
    kinds.Forget("/a/b/");
    for (const char* gone : {"/a/b", "/a/b/c", "/a/b/c/d", "/a/b/f"})
        EXPECT_EQ(kinds.Kind(gone), ekUnknown) << gone;
    for (const char* kept : {"/a", "/ab", "/a/bc", "/a/x", "rel/y"})
        EXPECT_EQ(kinds.Kind(kept), ekDirectory) << kept;
    // Learning ekUnknown takes back what was known; /a/x was a directory until here.
    kinds.Learn("/a", "x", ekUnknown);
    EXPECT_EQ(kinds.Kind("/a/x"), ekUnknown);
    // The root covers every absolute path, but not "rel/y", which does not begin with a slash.
    kinds.Forget("/");
    for (const char* gone : {"/a", "/ab", "/a/bc"})
        EXPECT_EQ(kinds.Kind(gone), ekUnknown) << gone;
    EXPECT_EQ(kinds.Kind("rel/y"), ekDirectory);
}

TEST(PaneListing, EntriesReadBackAsAddedThroughJoinsPrependAndCopies)
{
    TPaneListing first;
    first.Add("b.txt", sekFile, 3, 100, "rw-r--r--", "anna", "staff");
    first.Add("dir", sekDirectory, -1, -1, "rwxr-xr-x", "root", "");
    TPaneListing second;
    second.Add("z", sekLink, 9, 7, "rwxr-xr-x", "ewa", "staff");
    // Only name and kind are given: size and time then read as -1 and the texts as empty. An empty
    // name still makes an entry of its own.
    second.Add("", sekOther);
    TPaneListing empty;
    std::vector<TPaneListing> parts;
    parts.push_back(std::move(first));
    // An empty part in the middle must add nothing and shift nothing in the joined listing.
    parts.push_back(std::move(empty));
    parts.push_back(std::move(second));
    first = TPaneListing::Joined(std::move(parts));
    first.Prepend(PaneEntryNamed("[..]", sekDirectory));
    // The copy keeps its own texts: the original gone, new entries still find them.
    auto copy = std::make_unique<TPaneListing>(first);
    first = TPaneListing();
    copy->Add("c", sekFile, 1, 1, "rw-r--r--", "anna", "staff");
    // Position i takes the entry that stood at the i-th number. Before this the order is [..],
    // b.txt, dir, z, the empty name, c; the 4 in second place brings the empty name up behind
    // [..].
    copy->Reorder({0, 4, 1, 2, 3, 5});
    const TPaneListing& listing = *copy;
    // Stops the test on another count, since the loop below indexes the six expected rows by the
    // listing's size.
    ASSERT_EQ(listing.size(), 6u);
    struct Expected {
        const char* Name;
        TServerEntryKind Kind;
        int64_t Size, Time;
        const char *Permissions, *Owner, *Group;
    };
    const Expected expected[] = {{"[..]", sekDirectory, -1, -1, "", "", ""},
                                 {"", sekOther, -1, -1, "", "", ""},
                                 {"b.txt", sekFile, 3, 100, "rw-r--r--", "anna", "staff"},
                                 {"dir", sekDirectory, -1, -1, "rwxr-xr-x", "root", ""},
                                 {"z", sekLink, 9, 7, "rwxr-xr-x", "ewa", "staff"},
                                 {"c", sekFile, 1, 1, "rw-r--r--", "anna", "staff"}};
    for (size_t i = 0; i < listing.size(); ++i) {
        const TPaneListing::TItem item = listing[i];
        const TPaneEntry entry = listing.Entry(i);
        EXPECT_EQ(item.Name, expected[i].Name) << i;
        EXPECT_EQ(entry.Name, expected[i].Name) << i;
        EXPECT_EQ(item.Kind, expected[i].Kind) << i;
        EXPECT_EQ(item.Size, expected[i].Size) << i;
        EXPECT_EQ(item.ModifiedTime, expected[i].Time) << i;
        EXPECT_EQ(entry.Permissions, expected[i].Permissions) << i;
        EXPECT_EQ(item.Owner, expected[i].Owner) << i;
        EXPECT_EQ(item.Group, expected[i].Group) << i;
    }
    TPaneNames names;
    names.Assign(std::make_shared<const TPaneListing>(listing));
    EXPECT_EQ(names.Lines(), (std::vector<std::string>{"[..]", "", "b.txt", "dir", "z", "c"}));
    EXPECT_EQ(names[2], "b.txt");
    // With six names, 6 is the first index past the end.
    EXPECT_THROW(names.Strings(6), EListError);
    EXPECT_THROW(names.Strings(-1), EListError);
}

// The kinds a listing settles are read from it; what was learned since says instead,
// and a new listing of the directory replaces both for the names it settles.
TEST(RemoteKinds, AListingsKindsGiveWayToWhatIsLearnedLaterAndReplaceWhatCameBefore)
{
    TRemoteKinds kinds;
    kinds.Learn("/d/learned-before", ekFile);
    kinds.Learn("/d/kept", ekDirectory);
    kinds.Learn("/d/sub/deep", ekFile);
    auto listing = std::make_shared<TPaneListing>();
    listing->Add("[..]", sekDirectory);
    listing->Add("learned-before", sekDirectory);
    listing->Add("kept", sekFile);
    listing->Add("sub", sekDirectory);
    listing->Add("file", sekFile);
    listing->Add("twice", sekFile);
    listing->Add("twice", sekDirectory);
    listing->Add("other", sekOther);
    // One flag for each entry, in the order added, so an entry added above needs its flag here. A
    // 0 means the listing does not settle that name: "kept" stays the directory learned earlier
    // although it is listed as a file, and "[..]" stays unknown.
    kinds.LearnListing("//d/", listing, {0, 1, 0, 1, 1, 1, 1, 1});
    struct Case {
        const char* Path;
        TEntryKind Kind;
    };
    const auto check = [&](const char* AStep, std::initializer_list<Case> ACases) {
        for (const Case& c : ACases)
            EXPECT_EQ(kinds.Kind(c.Path), c.Kind) << AStep << ": " << c.Path;
    };
    // A name listed both as file and as directory answers directory, and sekOther answers file.
    // What was learned deeper, as /d/sub/deep, outlives the listing, which speaks only for names
    // directly in /d.
    check("listed", {{"/d/learned-before", ekDirectory}, {"/d/kept", ekDirectory}, {"/d/sub", ekDirectory},
                     {"/d/file", ekFile}, {"/d/twice", ekDirectory}, {"/d/other", ekFile}, {"/d/[..]", ekUnknown},
                     {"/d/missing", ekUnknown}, {"/d/sub/deep", ekFile}, {"/e/file", ekUnknown}});
    EXPECT_EQ(kinds.Kind("/d", "file"), ekFile);
    kinds.Learn("/d/file", ekDirectory);
    // Unknown learned later hides the listing's answer instead of falling back to it; Forget does
    // the same for "other".
    kinds.Learn("/d", "sub", ekUnknown);
    kinds.Forget("/d/other");
    check("learned after", {{"/d/file", ekDirectory}, {"/d/sub", ekUnknown}, {"/d/other", ekUnknown}});
    // The same listing again wins over the three changes made since, while "kept", flagged 0,
    // still has its kind from the first Learn.
    kinds.LearnListing("/d", listing, {0, 1, 0, 1, 1, 1, 1, 1});
    check("listed again", {{"/d/file", ekFile}, {"/d/sub", ekDirectory}, {"/d/other", ekFile}, {"/d/kept", ekDirectory}});
    // Clears the kinds read from the listing as well as those learned one by one.
    kinds.Forget("/");
    check("forgotten", {{"/d/file", ekUnknown}, {"/d/kept", ekUnknown}, {"/d/sub/deep", ekUnknown}});
}

} // namespace
