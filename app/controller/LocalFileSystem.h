// The local pane's file system below the window: a "drive" is a file-system root ("/"
// and the mount points of real file systems).
#pragma once

#include <string>
#include <vector>

namespace plovik::app {

// "/" and the mount points of real file systems in a text in the form of /proc/mounts.
std::vector<std::string> FileSystemRoots(const std::string& AMounts);
// The root (of ARoots) that APath lies on: the longest one that is a prefix by whole names.
std::string RootOf(const std::vector<std::string>& ARoots, const std::string& APath);

} // namespace plovik::app
