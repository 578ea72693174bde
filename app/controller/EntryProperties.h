// What the properties dialog shows of one entry, and the change of its permissions it
// may ask for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ftp/IdFTPAddress.h"

namespace plovik::app {

struct TEntryProperties {
    // A remote entry (else a local one).
    bool Remote = false;
    std::string Name;
    // The full path on its side; for a remote one, the server's path.
    std::string Path;
    bool Directory = false;
    // -1: unknown.
    int64_t Size = -1;
    // Seconds since 1970-01-01 UTC; -1: unknown.
    int64_t ModifiedTime = -1;
    // The permissions as a text ("rwxr-xr-x", or the server's own), empty when unknown,
    // and as an octal number ("644") when known.
    std::string Permissions;
    std::string Mode;
    std::string Owner;
    std::string Group;
    // The permissions can be changed from the dialog; otherwise ModeNote says why.
    bool ModeChangeable = false;
    std::string ModeNote;
};

// How a change of permissions ended: Done, or refused with Text saying why; Disable: the
// side cannot change permissions at all (the field goes off, with Text as its note).
struct TModeChange {
    bool Done = false;
    bool Disable = false;
    std::string Text;
};

// Changes the entry's permissions to AMode (three or four octal digits).
using TModeChanger = std::function<TModeChange(const std::string& AMode)>;

// Three or four octal digits ("644", "0755").
bool IsOctalMode(const std::string& AMode);
// The octal number of a permission text: "rwxr-xr-x" as "755"; a number as it stands;
// empty for anything else.
std::string OctalModeOf(const std::string& APermissions);

// The address of APath on a server, as "Kopiuj adres" gives it: the login but never a
// password, the port only when it is not the scheme's own, a path from the root with its
// first "/" as %2F.
std::string EntryAddress(TIdFTPAddressScheme AScheme, const std::string& AUser, const std::string& AHost,
                         int32_t APort, const std::string& APath);

// Where "Otwórz" hands a file: the desktop's application for its type.
class TFileOpener {
public:
    virtual ~TFileOpener() = default;
    // False when nothing could open it.
    virtual bool OpenFile(const std::string& APath) = 0;
};

} // namespace plovik::app
