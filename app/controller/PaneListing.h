// One directory's entries as the panes hold them: every name in one block of bytes,
// each entry a small fixed record (offsets, kind, size, time), and the permissions,
// owners and groups, of which a directory has few, each kept once. A listing of a
// million entries takes about its names' bytes and fifty bytes an entry.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/controller/PaneEntries.h"

namespace plovik::app {

class TPaneListing {
public:
    // One entry read from the listing; its texts point into the listing.
    struct TItem {
        std::string_view Name;
        TServerEntryKind Kind = sekFile;
        int64_t Size = -1;
        int64_t ModifiedTime = -1;
        std::string_view Permissions;
        std::string_view Owner;
        std::string_view Group;
    };

    class TIterator {
    public:
        using value_type = TItem;
        using difference_type = std::ptrdiff_t;
        TIterator(const TPaneListing* AListing, size_t AIndex) : FListing(AListing), FIndex(AIndex) {}
        TItem operator*() const { return (*FListing)[FIndex]; }
        TIterator& operator++()
        {
            ++FIndex;
            return *this;
        }
        bool operator==(const TIterator& AOther) const { return FIndex == AOther.FIndex; }
        bool operator!=(const TIterator& AOther) const { return FIndex != AOther.FIndex; }

    private:
        const TPaneListing* FListing;
        size_t FIndex;
    };

    TPaneListing() = default;
    // Copies are made only where a listing changes (a kind marked): moves otherwise.
    TPaneListing(const TPaneListing& AOther);
    TPaneListing& operator=(const TPaneListing& AOther);
    TPaneListing(TPaneListing&&) = default;
    TPaneListing& operator=(TPaneListing&&) = default;

    static TPaneListing Of(const std::vector<TPaneEntry>& AEntries);

    size_t size() const { return FRecords.size(); }
    bool empty() const { return FRecords.empty(); }
    TItem operator[](size_t AIndex) const;
    TIterator begin() const { return TIterator(this, 0); }
    TIterator end() const { return TIterator(this, size()); }

    std::string_view Name(size_t AIndex) const
    {
        const TRecord& record = FRecords[AIndex];
        return std::string_view(FNames).substr(record.Where & kOffsetMask, record.NameSize);
    }
    TServerEntryKind Kind(size_t AIndex) const { return static_cast<TServerEntryKind>(FRecords[AIndex].Where >> 62); }
    int64_t Size(size_t AIndex) const { return FRecords[AIndex].Size; }
    int64_t ModifiedTime(size_t AIndex) const { return FRecords[AIndex].ModifiedTime; }
    std::string_view Permissions(size_t AIndex) const { return Text(FRecords[AIndex].Permissions); }
    std::string_view Owner(size_t AIndex) const { return Text(FRecords[AIndex].Owner); }
    bool IsDirectory(size_t AIndex) const { return Kind(AIndex) == sekDirectory; }
    // The entry as a record of its own.
    TPaneEntry Entry(size_t AIndex) const;

    void Add(const TPaneEntry& AEntry)
    {
        Add(AEntry.Name, AEntry.Kind, AEntry.Size, AEntry.ModifiedTime, AEntry.Permissions, AEntry.Owner,
            AEntry.Group);
    }
    void Add(std::string_view AName, TServerEntryKind AKind, int64_t ASize = -1, int64_t AModifiedTime = -1,
             std::string_view APermissions = {}, std::string_view AOwner = {}, std::string_view AGroup = {});
    void SetKind(size_t AIndex, TServerEntryKind AKind)
    {
        FRecords[AIndex].Where = (FRecords[AIndex].Where & kOffsetMask) | uint64_t{AKind} << 62;
    }
    // The entries of AParts one after another, copied once into room of their size.
    static TPaneListing Joined(std::vector<TPaneListing> AParts);
    // Puts the entries in the order of AOrder (indexes of this listing).
    void Reorder(const std::vector<uint32_t>& AOrder);
    // AEntry first, then these.
    void Prepend(const TPaneEntry& AEntry);
    void Reserve(size_t AEntries, size_t ANameBytes);

private:
    // Forty bytes an entry.
    struct TRecord {
        // The name's offset in FNames; the kind in the top two bits.
        uint64_t Where;
        uint32_t NameSize;
        // Indexes of FTexts.
        uint32_t Permissions, Owner, Group;
        int64_t Size;
        int64_t ModifiedTime;
    };
    static constexpr uint64_t kOffsetMask = (uint64_t{1} << 62) - 1;
    static_assert(sizeof(TRecord) == 40);
    uint32_t Intern(std::string_view AText);
    std::string_view Text(uint32_t AIndex) const { return FTextViews[AIndex]; }
    void Reindex();

    std::string FNames;
    std::vector<TRecord> FRecords;
    // The permissions, owners and groups, each once; the first is the empty text. A
    // deque keeps each text where it is while more are added (the index looks them up).
    std::deque<std::string> FTexts{std::string()};
    std::vector<std::string_view> FTextViews{std::string_view()};
    std::unordered_map<std::string_view, uint32_t> FTextIndex{{std::string_view(), 0u}};
};

inline bool IsPaneDirectory(const TPaneListing::TItem& AItem) { return AItem.Kind == sekDirectory; }

} // namespace plovik::app

namespace plovik::app {

// The names of the remote pane's listing by index, as the commands ask for them: read
// from the listing itself, not copied. A bad index raises EListError, as a string
// list's does.
class TPaneNames {
public:
    void Assign(std::shared_ptr<const TPaneListing> AListing) { FListing = std::move(AListing); }
    int Count() const { return FListing ? static_cast<int>(FListing->size()) : 0; }
    std::string Strings(int AIndex) const;
    std::string operator[](int AIndex) const { return Strings(AIndex); }
    std::vector<std::string> Lines() const;

private:
    std::shared_ptr<const TPaneListing> FListing;
};

} // namespace plovik::app
