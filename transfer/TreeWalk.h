// The walk of a tree that is to be removed, on a server or on the local disk: every entry
// once, depth first, each directory after everything in it, so that removing them in that
// order empties each directory before it goes. Links are entries of their own and are
// never entered. A name that is not a plain name, a directory that leads back up the tree
// or lies too deep, and a directory whose listing is refused below the top are entries
// marked refused: nothing under them is listed, and the caller leaves them alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/FileServer.h"

namespace plovik {

enum TTreeRefusal : uint8_t { trNone, trUnsafeName, trLoop, trTooDeep, trUnlisted };

struct TTreeEntry {
    // The directory's path joined with the name (JoinPath).
    std::string Path;
    // The name as its directory listed it (for an unsafe name, what the server sent).
    std::string Name;
    bool Directory = false;
    TTreeRefusal Refusal = trNone;
    // Why the listing was refused (trUnlisted), or the guard's text (trLoop, trTooDeep).
    std::string Reason;
};

// The tree at APath on AServer, APath itself last. The top's own listing failure raises;
// below it, a listing the server refuses for good (Classify: sfPermanent) is a refused
// entry, anything else (the connection) raises.
std::vector<TTreeEntry> RemoteTreeToRemove(TFileServer& AServer, const std::string& APath);
// The local tree at APath, APath itself last; an unreadable directory below the top is a
// refused entry (ETransferLocalError), the top's raises.
std::vector<TTreeEntry> LocalTreeToRemove(const std::string& APath);

} // namespace plovik
