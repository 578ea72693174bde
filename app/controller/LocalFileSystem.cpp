#include "app/controller/LocalFileSystem.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace plovik::app {

namespace {

// Mount point fields escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string& AField)
{
    std::string r;
    for (size_t i = 0; i < AField.size(); ++i) {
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
        mountPoint = UnescapeMountField(mountPoint);
        if (mountPoint.empty() || mountPoint[0] != '/' || !IsRealFileSystem(device, type))
            continue;
        if (std::find(roots.begin(), roots.end(), mountPoint) == roots.end())
            roots.push_back(mountPoint);
    }
    std::sort(roots.begin() + 1, roots.end());
    return roots;
}

std::string RootOf(const std::vector<std::string>& ARoots, const std::string& APath)
{
    std::string best = "/";
    for (const auto& root : ARoots) {
        bool inside = root == "/" || APath == root || (APath.compare(0, root.size(), root) == 0 && APath.size() > root.size() && APath[root.size()] == '/');
        if (inside && root.size() > best.size())
            best = root;
    }
    return best;
}

} // namespace plovik::app
