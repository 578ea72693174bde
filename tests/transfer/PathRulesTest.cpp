// The rules of names, paths, loops and server text that the window and the
// command-line client share.
#include <gtest/gtest.h>

#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik {
namespace {

TEST(PathRules, OnlyPlainNamesPass)
{
    // The explicit length 3 keeps the NUL inside the last name; built from the bare literal it
    // would be just "a".
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("/etc"), std::string("../x"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsPlainName(bad)) << PrintableText(bad);
        EXPECT_THROW(CheckPlainName(bad), ETransferUnsafeName);
    }
    // Only "." and ".." are special among dotted names, and a leading dash is allowed.
    for (const char* good : {"a", "a.txt", "...", ".hidden", "name with blanks", "-rf"})
        EXPECT_TRUE(IsPlainName(good)) << good;
}

TEST(PathRules, JoinsAndSplitsPaths)
{
    struct Case {
        const char* Directory;
        const char* Name;
        const char* Joined;
    };
    // A slash is added only between a non-empty directory and a name, and only where the directory
    // does not already end in one.
    for (const Case& c : {Case{"", "a", "a"}, Case{"d", "a", "d/a"}, Case{"d/", "a", "d/a"}, Case{"/", "a", "/a"}})
        EXPECT_EQ(JoinPath(c.Directory, c.Name), c.Joined) << c.Directory;
    EXPECT_EQ(BaseName("d/e/f.txt"), "f.txt");
    EXPECT_EQ(BaseName("d/e/"), "e");
    EXPECT_EQ(BaseName("f"), "f");
    EXPECT_EQ(NormalizePath("//a///b/"), "/a/b");
    EXPECT_EQ(NormalizePath("/"), "/");
}

TEST(PathRules, TreeGuardStopsLoopsAndDepth)
{
    TTreeGuard root;
    // Below returns a new guard and leaves its parent as it was, so b can be asked about several
    // children in turn.
    const TTreeGuard a = root.Below("A", "/a");
    const TTreeGuard b = a.Below("B", "/a/b");
    EXPECT_EQ(b.Depth(), 2);
    // A directory that is one of its own ancestors (a link back up).
    EXPECT_THROW(b.Below("A", "/a/b/up"), ETreeLoop);
    EXPECT_NO_THROW(b.Below("C", "/a/b/c"));
    TTreeGuard deep;
    // The keys d0, d1 and so on all differ, so the loop check stays quiet. The guard reaches
    // exactly MaxTreeDepth here, and the next level is the first to be refused.
    for (int i = 0; i < MaxTreeDepth; ++i)
        deep = deep.Below("d" + std::to_string(i), "/d");
    EXPECT_THROW(deep.Below("last", "/d"), ETreeTooDeep);
    // Both numbers count by position: a key that merely added them would take two different
    // directories for one.
    EXPECT_NE(TTreeGuard::LocalKey(1, 2), TTreeGuard::LocalKey(2, 1));
}

TEST(ServerText, ControlCharactersAreShownAsQuestionMarks)
{
    // ESC, BEL and DEL each become one question mark, while the printable "]0;" between them
    // stays.
    EXPECT_EQ(PrintableText("a\x1b]0;owned\x07z\x7f"), "a?]0;owned?z?");
    EXPECT_EQ(PrintableText("abcdef", 3), "abc…");
    // Never inside a UTF-8 letter: "ż" is two bytes.
    EXPECT_EQ(PrintableText("aż", 2), "a…");
    EXPECT_EQ(PrintableText("zażółć"), "zażółć");
}

TEST(ServerText, PasswordAndAccountAreMasked)
{
    struct Case {
        const char* Line;
        const char* Shown;
    };
    // The command word matches in either case and is shown as typed. A bare PASS gets the mask
    // too, and PASSWORD is a different word, so its argument stays visible.
    for (const Case& c : {Case{"PASS secret", "PASS ********"}, Case{"pass secret", "pass ********"},
                          Case{"PASS", "PASS ********"}, Case{"ACCT billing", "ACCT ********"},
                          Case{"PASSWORD x", "PASSWORD x"}, Case{"USER anna", "USER anna"}})
        EXPECT_EQ(MaskSecret(c.Line), c.Shown) << c.Line;
}

} // namespace
} // namespace plovik
