#include "app/controller/PaneEntries.h"

namespace plovik::app {

std::string PermissionsText(const std::string& APermissions)
{
    // pyftpdlib writes its unix.mode fact as Python writes octal numbers: "0o644".
    if (APermissions.size() > 2 && APermissions.compare(0, 2, "0o") == 0) {
        const std::string text = PermissionsText(APermissions.substr(2));
        return text == APermissions.substr(2) ? APermissions : text;
    }
    // Three or four octal digits; a leading fourth (set-id, sticky) is not shown.
    if (APermissions.size() < 3 || APermissions.size() > 4)
        return APermissions;
    for (char c : APermissions)
        if (c < '0' || c > '7')
            return APermissions;
    std::string text;
    for (size_t i = APermissions.size() - 3; i < APermissions.size(); ++i) {
        const int bits = APermissions[i] - '0';
        text += bits & 4 ? 'r' : '-';
        text += bits & 2 ? 'w' : '-';
        text += bits & 1 ? 'x' : '-';
    }
    return text;
}

} // namespace plovik::app
