/*
 * Gives the local pane its roots, its working directory and the contents of directories.
 * LocalRoots reads the mount table and lets FileSystemRoots choose from it; RootOf matches a path
 * against such a list. ListLocalNames takes its names from ListLocalEntries, which returns either
 * directories or files, so both take two calls. The working directory belongs to the whole
 * process: EnterLocalDirectory changes what relative paths mean in every thread.
 */
#include "app/controller/LocalFileSystem.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"
#include "transfer/LocalFiles.h"
#include "transfer/PathRules.h"

namespace plovik::app {

namespace {

// Mount point fields escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string& AField)
{
    std::string r;
    for (size_t i = 0; i < AField.size(); ++i) {
        // Three octal digits must follow the backslash, or it is kept as it stands:
        // "/mnt/my\040disk" becomes "/mnt/my disk", as octal 040 is 32, the blank.
        if (AField[i] == '\\' && i + 3 < AField.size()) {
            const std::string digits = AField.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                r += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        r += AField[i];
    }
    return r;
}

bool IsRealFileSystem(const std::string& ADevice, const std::string& AType)
{
    // An NFS device reads like "server:/export", without a leading slash, so the test below would
    // miss it.
    static const std::set<std::string> networkTypes = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "fuse.sshfs"};
    if (networkTypes.count(AType) != 0)
        return true;
    // Disk file systems name their block device.
    return !ADevice.empty() && ADevice[0] == '/';
}

} // namespace

std::vector<std::string> FileSystemRoots(const std::string& AMounts)
{
    std::vector<std::string> roots = {"/"};
    std::istringstream lines(AMounts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type))
            continue;
        // Unescaped only after the line is split, or a blank in the name would end the field
        // early.
        mountPoint = UnescapeMountField(mountPoint);
        if (mountPoint.empty() || mountPoint[0] != '/' || !IsRealFileSystem(device, type))
            continue;
        if (std::find(roots.begin(), roots.end(), mountPoint) == roots.end())
            roots.push_back(mountPoint);
    }
    // The sort begins at the second root, so "/" stays first.
    std::sort(roots.begin() + 1, roots.end());
    return roots;
}

std::string RootOf(const std::vector<std::string>& ARoots, const std::string& APath)
{
    std::string best = "/";
    for (const auto& root : ARoots) {
        // The slash after the prefix makes whole names count: "/mnt/usb/a" lies on "/mnt/usb",
        // "/mnt/usb2" does not.
        bool inside = root == "/" || APath == root || (APath.compare(0, root.size(), root) == 0 && APath.size() > root.size() && APath[root.size()] == '/');
        if (inside && root.size() > best.size())
            best = root;
    }
    return best;
}

std::vector<std::string> LocalRoots()
{
    std::ifstream mounts("/proc/mounts");
    std::stringstream text;
    text << mounts.rdbuf();
    std::vector<std::string> roots;
    // When the mount table cannot be read the text is empty, and "/" is still offered. A mount
    // point can also be a single file, which is no root.
    for (const auto& root : FileSystemRoots(text.str()))
        if (DirectoryExists(root))
            roots.push_back(root);
    if (roots.empty())
        roots.push_back("/");
    return roots;
}

std::string LocalWorkingDirectory()
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return "/";
    return buffer;
}

void EnterLocalDirectory(const std::string& ADirectory)
{
    if (::chdir(ADirectory.c_str()) != 0)
        throw Exception(Format(AppStrings::CannotOpenDirectory, {ADirectory}));
}

std::string ParentDirectory(const std::string& APath)
{
    // "/a/b" gives "/a", and "/a" gives "/". A name without a slash gives "/" too, so the climb in
    // PathFromRoot comes to an end.
    size_t slash = APath.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return APath.substr(0, slash);
}

std::vector<std::string> PathFromRoot(const std::string& ADirectory)
{
    std::vector<std::string> path;
    for (std::string p = ADirectory; ; p = ParentDirectory(p)) {
        path.push_back(p);
        if (p == "/")
            break;
    }
    // The climb collects the deepest directory first; callers get the root first.
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<TPaneEntry> ListLocalEntries(const std::string& ADirectory, bool ADirectories)
{
    std::vector<std::string> all;
    try {
        all = LocalNames(ADirectory);
    } catch (const ETransferLocalError&) {
        // Only this error means an empty list; other exceptions go on to the caller.
        return {};
    }
    std::vector<TPaneEntry> entries;
    for (std::string& name : all) {
        if (name[0] == '.')
            continue;
        const plovik::TLocalEntry local = LocalEntry(JoinPath(ADirectory, name), true);
        // An entry that is neither a directory nor a regular file appears in neither list.
        if (!(ADirectories ? local.Directory : local.Regular))
            continue;
        TPaneEntry entry;
        entry.Name = std::move(name);
        entry.Kind = local.Directory ? sekDirectory : sekFile;
        // -1 stands for no size, as 0 is the size of an empty file.
        entry.Size = local.Directory ? -1 : local.Size;
        entry.ModifiedTime = local.ModifiedTime;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> ListLocalNames(const std::string& ADirectory, bool ADirectories, const TNameOrder& ALess)
{
    std::vector<std::string> names;
    for (TPaneEntry& entry : ListLocalEntries(ADirectory, ADirectories))
        names.push_back(std::move(entry.Name));
    // Without an order the names stay as ListLocalEntries gave them.
    if (ALess)
        std::sort(names.begin(), names.end(), ALess);
    return names;
}

} // namespace plovik::app
