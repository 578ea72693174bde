// What the panes take from a listing: the permissions as the details view writes them,
// and the kinds the window remembers by directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controller/TreeDeletes.h"
#include "app/controller/PaneEntries.h"

using namespace plovik;
using namespace plovik::app;

namespace {

struct PermissionsCase {
    const char* Given;
    const char* Shown;
};

TEST(PermissionsText, OctalModesAsLettersAndAnythingElseAsItStands)
{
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
    kinds.Learn("//a//b/", "f", ekFile);
    EXPECT_EQ(kinds.Kind("/a/b/f"), ekFile);
    EXPECT_EQ(kinds.Kind("/a/b/", "f"), ekFile);
    EXPECT_EQ(kinds.Kind("/a", "b/c"), ekDirectory);
    kinds.Forget("/a/b/");
    for (const char* gone : {"/a/b", "/a/b/c", "/a/b/c/d", "/a/b/f"})
        EXPECT_EQ(kinds.Kind(gone), ekUnknown) << gone;
    for (const char* kept : {"/a", "/ab", "/a/bc", "/a/x", "rel/y"})
        EXPECT_EQ(kinds.Kind(kept), ekDirectory) << kept;
    kinds.Learn("/a", "x", ekUnknown);
    EXPECT_EQ(kinds.Kind("/a/x"), ekUnknown);
    kinds.Forget("/");
    for (const char* gone : {"/a", "/ab", "/a/bc"})
        EXPECT_EQ(kinds.Kind(gone), ekUnknown) << gone;
    EXPECT_EQ(kinds.Kind("rel/y"), ekDirectory);
}

} // namespace
