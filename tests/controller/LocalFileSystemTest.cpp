// The local pane's file system below the window: its roots from the mount table.
#include <gtest/gtest.h>

#include "app/controller/LocalFileSystem.h"

using namespace plovik::app;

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
