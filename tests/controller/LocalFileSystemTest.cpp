// The local pane's file system below the window: its roots from the mount table, the
// path down from the root, and what a directory lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/controller/LocalFileSystem.h"
#include "platform/SysUtils.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"

using namespace plovik;
using namespace plovik::app;
using plovik::test::TempDir;
using plovik::test::WriteFileBytes;

TEST(FileSystemRoots, TakesTheRootAndRealFileSystemsFromTheMountTable)
{
    const std::string mounts =
        "overlay / overlay rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /dev tmpfs rw 0 0\n"
        "/dev/sda1 /home ext4 rw 0 0\n"
        "/dev/sdb1 /media/USB\\040Stick vfat rw 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "/dev/sda1 /home ext4 rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n";
    EXPECT_EQ(FileSystemRoots(mounts),
              (std::vector<std::string>{"/", "/home", "/media/USB Stick", "/mnt/nfs"}));
    EXPECT_EQ(FileSystemRoots(""), (std::vector<std::string>{"/"}));
}

TEST(FileSystemRoots, APathLiesOnTheLongestRootThatHoldsIt)
{
    std::vector<std::string> roots = {"/", "/home", "/home/u/disk"};
    struct Case {
        const char* Path;
        const char* Root;
    };
    for (const Case& c : {Case{"/", "/"}, Case{"/etc", "/"}, Case{"/home", "/home"}, Case{"/home/u", "/home"},
                          Case{"/home/u/disk/x", "/home/u/disk"}, Case{"/homework", "/"}})
        EXPECT_EQ(RootOf(roots, c.Path), c.Root) << c.Path;
}

TEST(LocalPaths, TheDirectoriesFromTheRootDown)
{
    struct Case {
        const char* Path;
        const char* Parent;
        std::vector<std::string> FromRoot;
    };
    for (const Case& c : {Case{"/", "/", {"/"}}, Case{"/home", "/", {"/", "/home"}},
                          Case{"/home/u/disk", "/home/u", {"/", "/home", "/home/u", "/home/u/disk"}}}) {
        EXPECT_EQ(ParentDirectory(c.Path), c.Parent) << c.Path;
        EXPECT_EQ(PathFromRoot(c.Path), c.FromRoot) << c.Path;
    }
}

// A folder with an entry of every kind the pane meets.
class LocalListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(Folder.File("b.txt"), "b");
        WriteFileBytes(Folder.File("A.txt"), "a");
        WriteFileBytes(Folder.File(".hidden"), "h");
        ASSERT_EQ(::mkdir(Folder.File(".hiddendir").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(Folder.File("sub").c_str(), 0700), 0);
        WriteFileBytes(Folder.File("sub/inner"), "i");
        ASSERT_EQ(::symlink("b.txt", Folder.File("file-link").c_str()), 0);
        ASSERT_EQ(::symlink("sub", Folder.File("dir-link").c_str()), 0);
        // Entries whose kind cannot be read: a link that leads nowhere, one that leads to itself.
        ASSERT_EQ(::symlink("missing", Folder.File("dangling").c_str()), 0);
        ASSERT_EQ(::symlink("loop", Folder.File("loop").c_str()), 0);
        // Neither a directory nor a regular file.
        ASSERT_EQ(::mkfifo(Folder.File("fifo").c_str(), 0600), 0);
    }

    TempDir Folder;
};

TEST_F(LocalListing, ListsDirectoriesAndFilesAsTheyAreWithoutHiddenOrUnreadableEntries)
{
    const TNameOrder backwards = std::greater<std::string>();
    struct Case {
        const char* Name;
        std::string Directory;
        bool Directories;
        TNameOrder Order;
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {"subdirectories, a link to one among them", Folder.Path(), true, {}, {"dir-link", "sub"}},
        {"regular files, a link to one among them", Folder.Path(), false, {}, {"A.txt", "b.txt", "file-link"}},
        {"in the order given", Folder.Path(), false, backwards, {"file-link", "b.txt", "A.txt"}},
        {"through a link to a directory", Folder.File("dir-link"), false, {}, {"inner"}},
        {"a directory with a trailing slash", Folder.Path() + "/", true, {}, {"dir-link", "sub"}},
        {"a directory that is not there", Folder.File("missing"), false, {}, {}},
        {"a file in place of a directory", Folder.File("b.txt"), false, {}, {}},
        {"a link that leads nowhere", Folder.File("dangling"), true, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListLocalNames(c.Directory, c.Directories, c.Order), c.Names) << c.Name;
}

TEST_F(LocalListing, TheRootListsTheDirectoriesBelowIt)
{
    char real[PATH_MAX];
    ASSERT_NE(::realpath(Folder.Path().c_str(), real), nullptr);
    const std::string top = PathFromRoot(real).at(1).substr(1);
    const std::vector<std::string> names = ListLocalNames("/", true);
    EXPECT_NE(std::find(names.begin(), names.end(), top), names.end()) << top;
    for (const std::string& name : names)
        EXPECT_NE(name[0], '.') << name;
}

TEST_F(LocalListing, EnteringADirectoryMakesItTheWorkingDirectory)
{
    const std::string before = LocalWorkingDirectory();
    char real[PATH_MAX];
    ASSERT_NE(::realpath(Folder.File("dir-link").c_str(), real), nullptr);
    EnterLocalDirectory(Folder.File("dir-link"));
    EXPECT_EQ(LocalWorkingDirectory(), real);
    EXPECT_RAISES(EnterLocalDirectory(Folder.File("missing")), Exception,
                  "Nie można otworzyć katalogu \"" + Folder.File("missing") + "\"");
    EXPECT_EQ(LocalWorkingDirectory(), real);
    EnterLocalDirectory(before);
}
