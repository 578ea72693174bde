/*
 * Builds component trees, item collections and a compact string list on a common base of
 * assignable objects. Owners and collections hold raw pointers to what they own, and the owned
 * object's destructor takes itself out of the owner's list, so deletion loops rely on that
 * callback to make progress. The string list keeps offsets into one shared byte block: edits
 * append bytes there, unshare the entry list through OwnEntries, adjust FLiveBytes, and may end in
 * compaction. Assigning between string lists copies only pointers until one side changes.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace plovik {

// typeid on the dereferenced object yields its dynamic type, so a base-class method such as
// AssignError can name the derived class. If demangling fails, the mangled name is returned
// instead.
std::string TObject::ClassName() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// A class can support assignment from either side: the target overrides Assign, or the source
// overrides AssignTo. When neither does, the default AssignTo calls AssignError on the
// destination, so the message names the source first and the destination second.
void TPersistent::Assign(const TPersistent* ASource)
{
    if (ASource != nullptr)
        ASource->AssignTo(this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* ADest) const { ADest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* ASource) const
{
    std::string source = ASource != nullptr ? ASource->ClassName() : std::string("nil");
    throw EConvertError(Format("Cannot assign a %s to a %s", {source, ClassName()}));
}

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner != nullptr)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Set before any child is deleted: each child calls RemoveComponent on this object, which then
    // skips Notification on a half-destroyed owner.
    FDestroying = true;
    // Tell everyone who asked; each forgets this component.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // Both sides of the link are gone before Notification runs, so the other component no
        // longer holds a pointer to this one, and whatever it does in response cannot find this
        // entry again.
        auto& theirs = other->FFreeNotifies;
        theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
        other->Notification(this, opRemove);
    }
    // Free what this component owns, last created first.
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        delete child; // removes itself from FComponents
    }
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    AComponent->FOwner = this;
    FComponents.push_back(AComponent);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it != FComponents.end())
        FComponents.erase(it);
    AComponent->FOwner = nullptr;
    if (!FDestroying)
        Notification(AComponent, opRemove);
}

// The link is recorded in both lists, so whichever component dies first notifies the other and is
// removed from its list. Repeated calls add no duplicates, and null or self is ignored.
void TComponent::FreeNotification(TComponent* AComponent)
{
    if (AComponent == nullptr || AComponent == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    auto& theirs = AComponent->FFreeNotifies;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end())
        theirs.push_back(this);
}

// Cuts the link in both directions, including a request that AComponent made for itself.
void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (AComponent == nullptr)
        return;
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
    auto& theirs = AComponent->FFreeNotifies;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

TCollectionItem::TCollectionItem(TCollection* ACollection) { SetCollection(ACollection); }

TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

// The old collection lets go before the new one takes the item, so an item is never in two lists.
// Setting the same collection again returns early and keeps the item's place; a new collection
// puts it last.
void TCollectionItem::SetCollection(TCollection* AValue)
{
    if (FCollection == AValue)
        return;
    if (FCollection != nullptr)
        FCollection->RemoveItem(this);
    if (AValue != nullptr)
        AValue->InsertItem(this);
}

// Searches from the front, so the cost grows with the position. The result holds only until items
// before this one are removed.
int TCollectionItem::Index() const
{
    if (FCollection == nullptr)
        return -1;
    for (int i = 0; i < FCollection->Count(); ++i)
        if (FCollection->Items(i) == this)
            return i;
    return -1;
}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw EListError(Format("List index out of bounds (%d)", {int64_t{AIndex}}));
    return FItems[static_cast<size_t>(AIndex)];
}

// Items raises for a bad index before anything is deleted; the item's destructor then removes its
// pointer from FItems.
void TCollection::Delete(int AIndex) { delete Items(AIndex); }

void TCollection::Clear()
{
    // Ends because each deleted item calls RemoveItem through SetCollection(nullptr), which
    // shortens FItems.
    while (!FItems.empty())
        delete FItems.back();
}

void TCollection::InsertItem(TCollectionItem* AItem)
{
    FItems.push_back(AItem);
    AItem->FCollection = this;
}

void TCollection::RemoveItem(TCollectionItem* AItem)
{
    // Clear (and the destructor) delete from the back: that item goes without a search,
    // so a collection of n items goes in n steps, not n * n / 2.
    if (!FItems.empty() && FItems.back() == AItem) {
        FItems.pop_back();
    } else {
        const auto it = std::find(FItems.begin(), FItems.end(), AItem);
        if (it != FItems.end())
            FItems.erase(it);
    }
    AItem->FCollection = nullptr;
}

void TStrings::IndexError(int AIndex)
{
    throw EListError(Format("List index out of bounds (%d)", {int64_t{AIndex}}));
}

std::string TStrings::Strings(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        IndexError(AIndex);
    return std::string(View(static_cast<size_t>(AIndex)));
}

// Every change to existing entries goes through here first. It drops the cached Lines, then
// creates the list, copies it if another TStrings shares it, or hands it back as it is. Only the
// places are copied, never the text block.
std::vector<TStrings::TEntry>& TStrings::OwnEntries()
{
    FLines.reset();
    if (!FEntries)
        FEntries = std::make_shared<std::vector<TEntry>>();
    else if (FEntries.use_count() > 1)
        FEntries = std::make_shared<std::vector<TEntry>>(*FEntries);
    return *FEntries;
}

TStrings::TEntry TStrings::Store(const std::string& AValue)
{
    if (!FBlock)
        FBlock = std::make_shared<std::string>();
    // The offset is the block's size before the append: adding "xyz" to a block of 5 bytes gives
    // {5, 3}. Offsets stay right when the append moves the block's memory, where pointers would
    // not. The caller adds the length to FLiveBytes.
    const TEntry entry{FBlock->size(), AValue.size()};
    FBlock->append(AValue);
    return entry;
}

void TStrings::CompactIfWasteful()
{
    // Small blocks are left alone, and larger ones are rewritten only when over half is dead. With
    // 10000 bytes in the block, 4000 live bytes lead to a rewrite, while 5000 do not.
    if (!FBlock || FBlock->size() <= 4096 || FBlock->size() <= 2 * FLiveBytes)
        return;
    auto block = std::make_shared<std::string>();
    block->reserve(static_cast<size_t>(FLiveBytes));
    // The offsets rewritten below fit only the new block, so they must not belong to another list,
    // which goes on using the old one.
    std::vector<TEntry>& entries = OwnEntries();
    for (TEntry& e : entries) {
        const uint64_t offset = block->size();
        block->append(*FBlock, static_cast<size_t>(e.Offset), static_cast<size_t>(e.Length));
        e.Offset = offset;
    }
    FBlock = std::move(block);
}

void TStrings::SetStrings(int AIndex, const std::string& AValue)
{
    if (AIndex < 0 || AIndex >= Count())
        IndexError(AIndex);
    const TEntry entry = Store(AValue);
    TEntry& old = OwnEntries()[static_cast<size_t>(AIndex)];
    FLiveBytes += entry.Length;
    FLiveBytes -= old.Length;
    old = entry;
    CompactIfWasteful();
    // The new value may sort elsewhere, so in a sorted list it need not be at AIndex afterwards.
    if (FSorted)
        Sort();
}

int TStrings::Add(const std::string& AValue)
{
    const TEntry entry = Store(AValue);
    std::vector<TEntry>& entries = OwnEntries();
    FLiveBytes += entry.Length;
    if (!FSorted) {
        entries.push_back(entry);
        return Count() - 1;
    }
    // After the last entry that does not sort after it.
    auto it = std::upper_bound(entries.begin(), entries.end(), AValue, [this](const std::string& AText, const TEntry& E) {
        return CompareText(AText, std::string_view(FBlock->data() + E.Offset, E.Length)) < 0;
    });
    it = entries.insert(it, entry);
    return static_cast<int>(it - entries.begin());
}

void TStrings::Insert(int AIndex, const std::string& AValue)
{
    // AIndex equal to Count is allowed and appends.
    if (AIndex < 0 || AIndex > Count())
        IndexError(AIndex);
    const TEntry entry = Store(AValue);
    std::vector<TEntry>& entries = OwnEntries();
    entries.insert(entries.begin() + AIndex, entry);
    FLiveBytes += entry.Length;
}

void TStrings::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        IndexError(AIndex);
    std::vector<TEntry>& entries = OwnEntries();
    FLiveBytes -= entries[static_cast<size_t>(AIndex)].Length;
    entries.erase(entries.begin() + AIndex);
    CompactIfWasteful();
}

// Lets go of this list's references only; lists sharing the block or entries keep them. The sorted
// setting stays.
void TStrings::Clear()
{
    FLines.reset();
    FBlock.reset();
    FEntries.reset();
    FLiveBytes = 0;
}

// A linear scan for the first match under SameText, whether the list is sorted or not; -1 when
// there is none.
int TStrings::IndexOf(const std::string& AValue) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(View(static_cast<size_t>(i)), AValue))
            return i;
    return -1;
}

std::string TStrings::Text() const
{
    std::string r;
    // The exact final size: "ab" and "c" need 3 live bytes plus 2 for each line end, 7 in all.
    r.reserve(static_cast<size_t>(FLiveBytes) + 2 * static_cast<size_t>(Count()));
    for (size_t i = 0; i < static_cast<size_t>(Count()); ++i) {
        r += View(i);
        r += "\r\n";
    }
    return r;
}

const std::vector<std::string>& TStrings::Lines() const
{
    // The returned reference must not be kept across a change to the list, since changes drop this
    // cache.
    if (!FLines) {
        auto lines = std::make_shared<std::vector<std::string>>();
        lines->reserve(static_cast<size_t>(Count()));
        for (size_t i = 0; i < static_cast<size_t>(Count()); ++i)
            lines->emplace_back(View(i));
        FLines = std::move(lines);
    }
    return *FLines;
}

namespace {

// Calls ALine(start, length) for every line of AText[0, AEnd) by the list's rule.
template <class F>
void ForEachLine(const std::string& AText, size_t AEnd, F&& ALine)
{
    const char* text = AText.data();
    size_t start = 0, i = 0;
    while (i < AEnd) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            ALine(start, i - start);
            // CR LF counts as one line end. For "a\r\n\nb" the calls are (0, 1), (3, 0) and (4,
            // 1), the middle one being an empty line.
            if (c == '\r' && i + 1 < AEnd && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // A last line without a line end is still reported; after a final line end start equals AEnd,
    // so nothing is added.
    if (start < AEnd)
        ALine(start, AEnd - start);
}

size_t TextEnd(const std::string& AText)
{
    const size_t end = AText.find('\0');
    return end == std::string::npos ? AText.size() : end;
}

} // namespace

std::vector<std::string> TStrings::SplitLines(const std::string& AText)
{
    std::vector<std::string> lines;
    ForEachLine(AText, TextEnd(AText), [&](size_t AStart, size_t ALength) { lines.emplace_back(AText, AStart, ALength); });
    return lines;
}

void TStrings::SetText(std::string AValue)
{
    // Measured before the move, because the order in which call arguments are evaluated is not
    // fixed.
    const size_t end = TextEnd(AValue);
    TakeText(std::move(AValue), end);
}

void TStrings::SetTextKeepingNul(std::string AValue)
{
    const size_t end = AValue.size();
    TakeText(std::move(AValue), end);
}

void TStrings::TakeText(std::string AValue, size_t AEnd)
{
    // The text itself becomes the block; the entries are counted first so that their
    // list is made once, at its size.
    const size_t end = AEnd;
    size_t count = 0;
    ForEachLine(AValue, end, [&](size_t, size_t) { ++count; });
    auto entries = std::make_shared<std::vector<TEntry>>();
    entries->reserve(count);
    uint64_t live = 0;
    // Offsets into AValue remain valid for the block, as moving the string keeps its contents.
    // Line ends and bytes past AEnd stay in the block but are not counted as live: "ab\r\nc\r\n"
    // fills 7 bytes with 3 live.
    ForEachLine(AValue, end, [&](size_t AStart, size_t ALength) {
        entries->push_back(TEntry{AStart, ALength});
        live += ALength;
    });
    FLines.reset();
    FBlock = std::make_shared<std::string>(std::move(AValue));
    FEntries = std::move(entries);
    FLiveBytes = live;
    if (FSorted)
        Sort();
}

void TStrings::Sort()
{
    if (Count() < 2)
        return;
    std::vector<TEntry>& entries = OwnEntries();
    // Moves only the entries, not their bytes; the stable sort leaves texts that compare equal in
    // their earlier order.
    std::stable_sort(entries.begin(), entries.end(), [this](const TEntry& A, const TEntry& B) {
        return CompareText(std::string_view(FBlock->data() + A.Offset, A.Length),
                           std::string_view(FBlock->data() + B.Offset, B.Length)) < 0;
    });
}

void TStrings::SetSorted(bool AValue)
{
    // Sorts only when switching from unsorted; switching off leaves the present order.
    if (AValue && !FSorted)
        Sort();
    FSorted = AValue;
}

void TStrings::Assign(const TPersistent* ASource)
{
    if (const auto* other = dynamic_cast<const TStrings*>(ASource)) {
        if (other == this)
            return;
        // Shared until one of the two lists changes its entries.
        FBlock = other->FBlock;
        FEntries = other->FEntries;
        FLiveBytes = other->FLiveBytes;
        FLines = other->FLines;
        // The target's own sorted setting decides, not the source's. Sorting two or more entries
        // unshares them, so the source keeps its order.
        if (FSorted)
            Sort();
        return;
    }
    // Reached for null or a source of another class; null ends in the assignment error.
    TPersistent::Assign(ASource);
}

} // namespace plovik
