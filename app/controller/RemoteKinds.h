// What the window has learned of remote entries' kinds (a CWD that worked or was refused,
// a listing that said so), kept by directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/controller/ListedKinds.h"

namespace plovik::app {

// What the window has learned about remote entries: a CWD that worked or was
// refused, a tree that was walked. Paths are kept as the server takes them, with
// repeated and trailing slashes dropped ("//a/b/" is "/a/b").
// Kept by directory, so that a listing of a million names is learned and looked up
// in about as many steps, and forgetting a tree touches only what lies in it.
class TRemoteKinds {
public:
    static std::string Normalize(const std::string& APath);
    void Learn(const std::string& APath, TEntryKind AKind);
    TEntryKind Kind(const std::string& APath) const;
    // The same for the entry AName of ADirectory (JoinPath of the two): one look-up of
    // the directory for all its names when called for them in a row.
    void Learn(const std::string& ADirectory, const std::string& AName, TEntryKind AKind);
    TEntryKind Kind(const std::string& ADirectory, const std::string& AName) const;
    // Forgets APath and everything below it.
    void Forget(const std::string& APath);
    void Clear()
    {
        FKinds.clear();
        FLast = nullptr;
        FListed.Clear();
    }
    // The kinds of ADirectory's entries that AListing settles (ASettled[i] != 0), read
    // from the listing when asked for; they replace what was learned of those names.
    void LearnListing(const std::string& ADirectory, std::shared_ptr<const TPaneListing> AListing,
                      std::vector<uint8_t> ASettled);

private:
    using TNames = std::unordered_map<std::string, TEntryKind>;
    // A normalized path as its directory and its name.
    static std::pair<std::string, std::string> Split(const std::string& APath);
    // The names of ADirectory as it was given (nullptr: none known, unless ACreate).
    TNames* Names(const std::string& ADirectory, bool ACreate) const;
    // Normalized directory -> its entries' names -> kind.
    mutable std::map<std::string, TNames> FKinds;
    // The directory asked for last, as it was given, and its names.
    mutable std::string FLastDirectory;
    mutable TNames* FLast = nullptr;
    // The listings' kinds; a name in FKinds says instead (ekUnknown there: forgotten).
    TListedKinds FListed;
};

} // namespace plovik::app
