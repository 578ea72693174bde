// What the panes show of one directory entry: its name, kind, size, time, permissions
// and owner, as far as the listing (or the local file system) gives them.
#pragma once

#include <string>
#include <vector>

#include "transfer/FileServer.h"

namespace plovik::app {

// One entry of a pane: the listing's record (unknown size and time are -1). "[..]" and
// the directories the window knows of are sekDirectory.
using TPaneEntry = TServerEntry;

// An entry known by its name and kind alone.
inline TPaneEntry PaneEntryNamed(const std::string& AName, TServerEntryKind AKind)
{
    TPaneEntry entry;
    entry.Name = AName;
    entry.Kind = AKind;
    return entry;
}

inline bool IsPaneDirectory(const TPaneEntry& AEntry) { return AEntry.Kind == sekDirectory; }

// The permissions as the details view shows them: a "unix.mode" number ("0755",
// "755") as "rwxr-xr-x"; anything else (MLSD's "perm" letters, a listing's own text)
// as it stands.
std::string PermissionsText(const std::string& APermissions);

} // namespace plovik::app
