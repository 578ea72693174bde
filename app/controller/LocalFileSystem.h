// The local pane's file system below the window: a "drive" is a file-system root ("/"
// and the mount points of real file systems); the pane keeps the process's working
// directory equal to the directory it shows, and lists its subdirectories and files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/controller/PaneEntries.h"

namespace plovik::app {

// "/" and the mount points of real file systems in a text in the form of /proc/mounts.
std::vector<std::string> FileSystemRoots(const std::string& AMounts);
// The root (of ARoots) that APath lies on: the longest one that is a prefix by whole names.
std::string RootOf(const std::vector<std::string>& ARoots, const std::string& APath);
// The roots of this machine: "/" and the mount points of /proc/mounts that are directories.
std::vector<std::string> LocalRoots();

// The process's working directory; "/" when it cannot be read.
std::string LocalWorkingDirectory();
// Makes ADirectory the working directory; raises (the window's "cannot open" text) when
// it cannot be entered.
void EnterLocalDirectory(const std::string& ADirectory);
// The directory above APath; "/" above a directory of the root and above "/".
std::string ParentDirectory(const std::string& APath);
// The directories from the root down to ADirectory (a full path): "/", "/a", "/a/b".
std::vector<std::string> PathFromRoot(const std::string& ADirectory);

// The order of names: true when the first goes before the second.
using TNameOrder = std::function<bool(const std::string&, const std::string&)>;
// Names in a directory: its subdirectories (ADirectories) or its regular files, a link
// taken as what it leads to, without hidden entries, in the order ALess (none: byte
// order). An entry whose kind cannot be read (a link that leads nowhere) is left out;
// a directory that cannot be read has no names.
std::vector<std::string> ListLocalNames(const std::string& ADirectory, bool ADirectories, const TNameOrder& ALess = {});
// The same entries (in byte order) with what the details view shows: size, time, kind.
std::vector<TPaneEntry> ListLocalEntries(const std::string& ADirectory, bool ADirectories);

} // namespace plovik::app
