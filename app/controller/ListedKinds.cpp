/*
 * Tells a file from a directory by looking names up in the shared listing, through a hash table of
 * entry indexes. Set stores a listing with an empty table; the first Kind for that directory has
 * Index fill it, and later calls only probe. Kind is const but may write the table, so it counts
 * as a write between threads.
 */
#include "app/controller/ListedKinds.h"

#include <functional>

namespace plovik::app {

void TListedKinds::Set(const std::string& ADirectory, std::shared_ptr<const TPaneListing> AListing,
                       std::vector<uint8_t> ASettled)
{
    TListed& listed = FListings[ADirectory];
    listed.Listing = std::move(AListing);
    listed.Settled = std::move(ASettled);
    // Entries without a mark count as unsettled; Index reads one mark for each entry.
    listed.Settled.resize(listed.Listing->size(), 0);
    listed.Slots.clear();
}

void TListedKinds::Index(const TListed& AListed)
{
    const TPaneListing& listing = *AListed.Listing;
    // A power of two lets the mask wrap a probe, and a table at most half full always has the free
    // slot that ends it: 100 entries get 256 slots.
    size_t capacity = 16;
    while (capacity < 2 * listing.size())
        capacity *= 2;
    AListed.Slots.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < listing.size(); ++i) {
        if (AListed.Settled[i] == 0)
            continue;
        size_t slot = std::hash<std::string_view>()(listing.Name(i)) & mask;
        while (AListed.Slots[slot] != 0)
            slot = (slot + 1) & mask;
        AListed.Slots[slot] = static_cast<uint32_t>(i + 1);
    }
}

TEntryKind TListedKinds::Kind(const std::string& ADirectory, std::string_view AName) const
{
    const auto found = FListings.find(ADirectory);
    if (found == FListings.end())
        return ekUnknown;
    const TListed& listed = found->second;
    if (listed.Slots.empty())
        Index(listed);
    const size_t mask = listed.Slots.size() - 1;
    // A name listed twice: the later entry says (its slot comes later in the probe).
    TEntryKind kind = ekUnknown;
    for (size_t slot = std::hash<std::string_view>()(AName) & mask; listed.Slots[slot] != 0; slot = (slot + 1) & mask) {
        const size_t i = listed.Slots[slot] - 1;
        if (listed.Listing->Name(i) == AName)
            kind = listed.Listing->IsDirectory(i) ? ekDirectory : ekFile;
    }
    return kind;
}

void TListedKinds::Forget(const std::string& APath)
{
    // The added slash spares siblings: "/a" drops "/a/b" but not "/ab".
    const std::string below = APath == "/" ? APath : APath + "/";
    FListings.erase(APath);
    for (auto it = FListings.lower_bound(below); it != FListings.end() && it->first.compare(0, below.size(), below) == 0;)
        it = FListings.erase(it);
}

} // namespace plovik::app
