// The kinds a directory's listing names, looked up in the listing the pane shows
// instead of copied name by name: a listing of a million entries costs its pane's
// records and a table of indexes, made when a kind is first asked for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/PaneListing.h"

namespace plovik::app {

enum TEntryKind { ekUnknown, ekFile, ekDirectory };

class TListedKinds {
public:
    // The entries of ADirectory (normalized) that ASettled marks (non-zero) are of the
    // kind AListing gives them (a directory, or else a file); replaces what an earlier
    // listing of ADirectory said.
    void Set(const std::string& ADirectory, std::shared_ptr<const TPaneListing> AListing, std::vector<uint8_t> ASettled);
    bool Has(const std::string& ADirectory) const { return FListings.count(ADirectory) != 0; }
    // ekUnknown: not in a listing of ADirectory, or of a kind it does not settle.
    TEntryKind Kind(const std::string& ADirectory, std::string_view AName) const;
    // Drops the listings of APath (normalized) and of the directories below it.
    void Forget(const std::string& APath);
    void Clear() { FListings.clear(); }

private:
    struct TListed {
        std::shared_ptr<const TPaneListing> Listing;
        std::vector<uint8_t> Settled;
        // Open addressing by the name's hash: index + 1 of a settled entry, 0 free.
        mutable std::vector<uint32_t> Slots;
    };
    static void Index(const TListed& AListed);
    std::map<std::string, TListed> FListings;
};

} // namespace plovik::app
