// Local trees for the window's copy and delete tests: one made to a known shape, its
// names, and its whole content.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/SysUtils.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

inline void MakeDir(const std::string& APath) { ASSERT_EQ(::mkdir(APath.c_str(), 0755), 0) << APath; }

// A nested tree with an empty directory, files of a few sizes, names with blanks and
// Polish letters: 4 files in 4 directories.
inline void MakeTree(const std::string& ARoot)
{
    MakeDir(ARoot);
    MakeDir(ARoot + "/sub dir");
    MakeDir(ARoot + "/sub dir/deeper");
    MakeDir(ARoot + "/empty");
    WriteFileBytes(ARoot + "/top.bin", RandomBytes(70000, 21));
    WriteFileBytes(ARoot + "/sub dir/żółw.txt", "żółw");
    WriteFileBytes(ARoot + "/sub dir/deeper/big.bin", RandomBytes(300000, 22));
    WriteFileBytes(ARoot + "/sub dir/deeper/zero", "");
}

// Names in a directory, hidden ones too, sorted.
inline std::vector<std::string> Names(const std::string& ADirectory)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(ADirectory.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below ARoot with its content, and every directory (as "name/").
inline std::map<std::string, std::string> Snapshot(const std::string& ARoot, const std::string& APrefix = "")
{
    std::map<std::string, std::string> r;
    for (const auto& entry : Names(ARoot)) {
        const std::string path = ARoot + "/" + entry;
        if (DirectoryExists(path)) {
            r[APrefix + entry + "/"] = "";
            auto inner = Snapshot(path, APrefix + entry + "/");
            r.insert(inner.begin(), inner.end());
        } else {
            r[APrefix + entry] = ReadFileBytes(path);
        }
    }
    return r;
}

} // namespace plovik::test
