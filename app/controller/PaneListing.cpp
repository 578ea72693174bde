/*
 * Stores a pane's entries compactly: all names lie end to end in one string, and a fixed-size
 * record per entry holds the name's position and length, the kind, the size and the time.
 * Permissions, owner and group repeat a lot between entries, so records hold indexes into a table
 * of distinct texts. Sorting and prepending move records only, never name bytes. TPaneNames reads
 * the names through a pointer to such a listing, which has to outlive it.
 */
#include "app/controller/PaneListing.h"

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace plovik::app {

TPaneListing::TPaneListing(const TPaneListing& AOther)
    : FNames(AOther.FNames), FRecords(AOther.FRecords), FTexts(AOther.FTexts)
{
    // The lookup and the views must refer to this object's own texts; copied from AOther, they
    // would dangle once it is gone.
    Reindex();
}

TPaneListing& TPaneListing::operator=(const TPaneListing& AOther)
{
    if (this != &AOther) {
        FNames = AOther.FNames;
        FRecords = AOther.FRecords;
        FTexts = AOther.FTexts;
        Reindex();
    }
    return *this;
}

void TPaneListing::Reindex()
{
    FTextIndex.clear();
    FTextViews.clear();
    for (size_t i = 0; i < FTexts.size(); ++i) {
        FTextIndex.emplace(FTexts[i], static_cast<uint32_t>(i));
        FTextViews.emplace_back(FTexts[i]);
    }
}

TPaneListing TPaneListing::Of(const std::vector<TPaneEntry>& AEntries)
{
    // The name bytes are summed first so that both buffers can be reserved at their final size.
    TPaneListing listing;
    size_t bytes = 0;
    for (const TPaneEntry& entry : AEntries)
        bytes += entry.Name.size();
    listing.Reserve(AEntries.size(), bytes);
    for (const TPaneEntry& entry : AEntries)
        listing.Add(entry);
    return listing;
}

// AIndex is not checked here; the caller keeps it below the number of records.
TPaneListing::TItem TPaneListing::operator[](size_t AIndex) const
{
    const TRecord& record = FRecords[AIndex];
    return TItem{Name(AIndex),         Kind(AIndex),       record.Size,      record.ModifiedTime,
                 Text(record.Permissions), Text(record.Owner), Text(record.Group)};
}

// Copies the texts into strings of its own, so the entry stays valid when the listing changes.
TPaneEntry TPaneListing::Entry(size_t AIndex) const
{
    const TItem item = (*this)[AIndex];
    TPaneEntry entry;
    entry.Name = item.Name;
    entry.Kind = item.Kind;
    entry.Size = item.Size;
    entry.ModifiedTime = item.ModifiedTime;
    entry.Permissions = item.Permissions;
    entry.Owner = item.Owner;
    entry.Group = item.Group;
    return entry;
}

uint32_t TPaneListing::Intern(std::string_view AText)
{
    // Empty text is index 0 without a lookup, so slot 0 of FTexts has to hold the empty text
    // before any other is added.
    if (AText.empty())
        return 0;
    const auto found = FTextIndex.find(AText);
    if (found != FTextIndex.end())
        return found->second;
    const auto index = static_cast<uint32_t>(FTexts.size());
    FTexts.emplace_back(AText);
    // The view is taken from the stored copy, as the bytes behind AText may not outlive the call.
    // Earlier views stay valid only while FTexts keeps its elements in place as it grows.
    FTextViews.emplace_back(FTexts.back());
    FTextIndex.emplace(FTexts.back(), index);
    return index;
}

void TPaneListing::Add(std::string_view AName, TServerEntryKind AKind, int64_t ASize, int64_t AModifiedTime,
                       std::string_view APermissions, std::string_view AOwner, std::string_view AGroup)
{
    // The name's offset fills the low 62 bits of the first field and the kind the top two, so a
    // kind must be 0 to 3. The offset is read before the append: with 10 bytes stored, "a.txt"
    // gets offset 10 and length 5, and the next name starts at 15.
    TRecord record{FNames.size() | uint64_t{AKind} << 62, static_cast<uint32_t>(AName.size()), Intern(APermissions),
                   Intern(AOwner), Intern(AGroup), ASize, AModifiedTime};
    FNames.append(AName);
    FRecords.push_back(record);
}

TPaneListing TPaneListing::Joined(std::vector<TPaneListing> AParts)
{
    TPaneListing joined;
    size_t records = 0, bytes = 0;
    for (const TPaneListing& part : AParts) {
        records += part.FRecords.size();
        bytes += part.FNames.size();
    }
    joined.FRecords.resize(records);
    joined.FNames.resize(bytes);
    size_t record = 0, byte = 0;
    for (TPaneListing& part : AParts) {
        // The part's texts get the joined listing's indexes.
        std::vector<uint32_t> texts(part.FTexts.size());
        for (size_t i = 0; i < part.FTexts.size(); ++i)
            texts[i] = joined.Intern(part.FTexts[i]);
        std::copy(part.FNames.begin(), part.FNames.end(), joined.FNames.begin() + static_cast<std::ptrdiff_t>(byte));
        for (TRecord entry : part.FRecords) {
            // Only the offset in the low bits grows, the kind above it is untouched: after a first
            // part of 10 name bytes, offset 3 becomes 13.
            entry.Where += byte;
            // If the part's text 2 became text 5 in the joined listing, texts[2] is 5.
            entry.Permissions = texts[entry.Permissions];
            entry.Owner = texts[entry.Owner];
            entry.Group = texts[entry.Group];
            joined.FRecords[record++] = entry;
        }
        byte += part.FNames.size();
        part = TPaneListing();
    }
    return joined;
}

// AOrder holds current record indexes, unchecked. An index left out drops its entry and a repeated
// one doubles it: {2, 0} on A, B, C gives C, A, while B's name bytes stay in FNames.
void TPaneListing::Reorder(const std::vector<uint32_t>& AOrder)
{
    // The names stay where they are: only the records move.
    std::vector<TRecord> records;
    // The spare slot lets one later Prepend add its record without reallocating.
    records.reserve(AOrder.size() + 1);
    for (uint32_t i : AOrder)
        records.push_back(FRecords[i]);
    FRecords = std::move(records);
}

void TPaneListing::Prepend(const TPaneEntry& AEntry)
{
    Add(AEntry);
    // Brings the record just added to the front and shifts the others by one: A, B, X becomes X,
    // A, B. Its name stays at the end of FNames.
    std::rotate(FRecords.begin(), FRecords.end() - 1, FRecords.end());
}

void TPaneListing::Reserve(size_t AEntries, size_t ANameBytes)
{
    FRecords.reserve(AEntries);
    FNames.reserve(ANameBytes);
}

} // namespace plovik::app

namespace plovik::app {

std::string TPaneNames::Strings(int AIndex) const
{
    // Checked while still signed, since -1 cast to size_t would be a huge index. With three names,
    // 0 to 2 pass.
    if (AIndex < 0 || AIndex >= Count())
        throw EListError(Format("List index out of bounds (%d)", {int64_t{AIndex}}));
    return std::string(FListing->Name(static_cast<size_t>(AIndex)));
}

// Returns copies, which later changes to the listing do not affect.
std::vector<std::string> TPaneNames::Lines() const
{
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        names.emplace_back(FListing->Name(static_cast<size_t>(i)));
    return names;
}

} // namespace plovik::app
