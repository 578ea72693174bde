#include "platform/Classes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace plovik {

std::string TObject::ClassName() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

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
    FDestroying = true;
    // Tell everyone who asked; each forgets this component.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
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

void TCollectionItem::SetCollection(TCollection* AValue)
{
    if (FCollection == AValue)
        return;
    if (FCollection != nullptr)
        FCollection->RemoveItem(this);
    if (AValue != nullptr)
        AValue->InsertItem(this);
}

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

void TCollection::Delete(int AIndex) { delete Items(AIndex); }

void TCollection::Clear()
{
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
    FItems.erase(std::remove(FItems.begin(), FItems.end(), AItem), FItems.end());
    AItem->FCollection = nullptr;
}

void TStrings::IndexError(int AIndex)
{
    throw EListError(Format("List index out of bounds (%d)", {int64_t{AIndex}}));
}

void TStrings::CheckIndex(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        IndexError(AIndex);
}

void TStrings::CheckRoom(size_t AMoreBytes) const
{
    if (AMoreBytes > std::numeric_limits<uint32_t>::max() - FBytes.size() ||
        FStarts.size() >= static_cast<size_t>(std::numeric_limits<int>::max()))
        throw EListError("String list too large");
}

void TStrings::Changed()
{
    if (FLinesValid || !FLines.empty()) {
        std::vector<std::string>().swap(FLines);
        FLinesValid = false;
    }
}

std::string_view TStrings::View(int AIndex) const
{
    CheckIndex(AIndex);
    const size_t start = FStarts[static_cast<size_t>(AIndex)];
    return std::string_view(FBytes).substr(start, EndOf(static_cast<size_t>(AIndex)) - start);
}

std::string TStrings::Strings(int AIndex) const { return std::string(View(AIndex)); }

void TStrings::SetStrings(int AIndex, const std::string& AValue)
{
    CheckIndex(AIndex);
    const size_t i = static_cast<size_t>(AIndex);
    const size_t start = FStarts[i], length = EndOf(i) - start;
    if (AValue.size() > length)
        CheckRoom(AValue.size() - length);
    FBytes.replace(start, length, AValue);
    const int64_t delta = static_cast<int64_t>(AValue.size()) - static_cast<int64_t>(length);
    for (size_t j = i + 1; j < FStarts.size(); ++j)
        FStarts[j] = static_cast<uint32_t>(FStarts[j] + delta);
    Changed();
    if (FSorted)
        Sort();
}

static bool LessText(std::string_view A, std::string_view B) { return CompareText(A, B) < 0; }

int TStrings::Add(std::string_view AValue)
{
    if (!FSorted) {
        CheckRoom(AValue.size());
        FStarts.push_back(static_cast<uint32_t>(FBytes.size()));
        FBytes.append(AValue);
        Changed();
        return Count() - 1;
    }
    // After the equal ones, as an insertion into a sorted list of strings would go.
    size_t low = 0, high = FStarts.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (LessText(AValue, View(static_cast<int>(mid))))
            high = mid;
        else
            low = mid + 1;
    }
    Insert(static_cast<int>(low), AValue);
    return static_cast<int>(low);
}

void TStrings::Insert(int AIndex, std::string_view AValue)
{
    if (AIndex < 0 || AIndex > Count())
        IndexError(AIndex);
    CheckRoom(AValue.size());
    const size_t i = static_cast<size_t>(AIndex);
    const size_t start = i < FStarts.size() ? FStarts[i] : FBytes.size();
    FBytes.insert(start, AValue);
    FStarts.insert(FStarts.begin() + static_cast<std::ptrdiff_t>(i), static_cast<uint32_t>(start));
    for (size_t j = i + 1; j < FStarts.size(); ++j)
        FStarts[j] = static_cast<uint32_t>(FStarts[j] + AValue.size());
    Changed();
}

void TStrings::Delete(int AIndex)
{
    CheckIndex(AIndex);
    const size_t i = static_cast<size_t>(AIndex);
    const size_t start = FStarts[i], length = EndOf(i) - start;
    FBytes.erase(start, length);
    FStarts.erase(FStarts.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t j = i; j < FStarts.size(); ++j)
        FStarts[j] = static_cast<uint32_t>(FStarts[j] - length);
    Changed();
}

void TStrings::Clear()
{
    std::string().swap(FBytes);
    std::vector<uint32_t>().swap(FStarts);
    Changed();
}

int TStrings::IndexOf(std::string_view AValue) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(View(i), AValue))
            return i;
    return -1;
}

std::string TStrings::Text() const
{
    std::string r;
    r.reserve(FBytes.size() + 2 * FStarts.size());
    for (int i = 0; i < Count(); ++i) {
        r += View(i);
        r += "\r\n";
    }
    return r;
}

const std::vector<std::string>& TStrings::Lines() const
{
    if (!FLinesValid) {
        FLines.clear();
        FLines.reserve(FStarts.size());
        for (int i = 0; i < Count(); ++i)
            FLines.emplace_back(View(i));
        FLinesValid = true;
    }
    return FLines;
}

std::vector<std::string> TStrings::SplitLines(const std::string& AText)
{
    TStrings list;
    list.SetText(AText);
    return list.Lines();
}

void TStrings::Load(const char* AData, size_t ACount, bool AStopAtNul)
{
    size_t end = ACount;
    if (AStopAtNul)
        if (const void* nul = std::memchr(AData, '\0', ACount))
            end = static_cast<size_t>(static_cast<const char*>(nul) - AData);
    // One pass to count, so that both blocks are made at their final size: no growth,
    // no copy of what was already taken.
    size_t lines = 0, bytes = 0;
    for (size_t i = 0, start = 0; i <= end; ++i) {
        if (i == end) {
            if (start < end) {
                ++lines;
                bytes += end - start;
            }
            break;
        }
        const char c = AData[i];
        if (c == '\r' || c == '\n') {
            ++lines;
            bytes += i - start;
            if (c == '\r' && i + 1 < end && AData[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    Clear();
    CheckRoom(bytes);
    if (lines > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw EListError("String list too large");
    FBytes.reserve(bytes);
    FStarts.reserve(lines);
    size_t start = 0;
    for (size_t i = 0; i < end; ++i) {
        const char c = AData[i];
        if (c != '\r' && c != '\n')
            continue;
        FStarts.push_back(static_cast<uint32_t>(FBytes.size()));
        FBytes.append(AData + start, i - start);
        if (c == '\r' && i + 1 < end && AData[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < end) {
        FStarts.push_back(static_cast<uint32_t>(FBytes.size()));
        FBytes.append(AData + start, end - start);
    }
    if (FSorted)
        Sort();
}

void TStrings::SetText(const std::string& AValue) { Load(AValue.data(), AValue.size(), true); }

void TStrings::LoadFromMemory(const void* AData, int64_t ACount)
{
    if (AData == nullptr || ACount <= 0) {
        Clear();
        return;
    }
    Load(static_cast<const char*>(AData), static_cast<size_t>(ACount), false);
}

void TStrings::Sort()
{
    std::vector<uint32_t> order(FStarts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [this](uint32_t A, uint32_t B) {
        return LessText(View(static_cast<int>(A)), View(static_cast<int>(B)));
    });
    std::string bytes;
    bytes.reserve(FBytes.size());
    std::vector<uint32_t> starts;
    starts.reserve(FStarts.size());
    for (uint32_t i : order) {
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += View(static_cast<int>(i));
    }
    FBytes.swap(bytes);
    FStarts.swap(starts);
    Changed();
}

void TStrings::SetSorted(bool AValue)
{
    if (AValue && !FSorted)
        Sort();
    FSorted = AValue;
}

void TStrings::Assign(const TPersistent* ASource)
{
    if (const auto* other = dynamic_cast<const TStrings*>(ASource)) {
        if (other == this)
            return;
        FBytes = other->FBytes;
        FStarts = other->FStarts;
        Changed();
        if (FSorted)
            Sort();
        return;
    }
    TPersistent::Assign(ASource);
}

} // namespace plovik
