#include "platform/Classes.h"

#include <algorithm>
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

const std::string& TStrings::Strings(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        IndexError(AIndex);
    return FItems[static_cast<size_t>(AIndex)];
}

void TStrings::SetStrings(int AIndex, const std::string& AValue)
{
    if (AIndex < 0 || AIndex >= Count())
        IndexError(AIndex);
    FItems[static_cast<size_t>(AIndex)] = AValue;
    if (FSorted)
        Sort();
}

static bool LessText(const std::string& A, const std::string& B) { return CompareText(A, B) < 0; }

int TStrings::Add(const std::string& AValue)
{
    if (!FSorted) {
        FItems.push_back(AValue);
        return Count() - 1;
    }
    auto it = std::upper_bound(FItems.begin(), FItems.end(), AValue, LessText);
    it = FItems.insert(it, AValue);
    return static_cast<int>(it - FItems.begin());
}

void TStrings::Insert(int AIndex, const std::string& AValue)
{
    if (AIndex < 0 || AIndex > Count())
        IndexError(AIndex);
    FItems.insert(FItems.begin() + AIndex, AValue);
}

void TStrings::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        IndexError(AIndex);
    FItems.erase(FItems.begin() + AIndex);
}

void TStrings::Clear() { FItems.clear(); }

int TStrings::IndexOf(const std::string& AValue) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i], AValue))
            return static_cast<int>(i);
    return -1;
}

std::string TStrings::Text() const
{
    std::string r;
    for (const auto& s : FItems) {
        r += s;
        r += "\r\n";
    }
    return r;
}

std::vector<std::string> TStrings::SplitLines(const std::string& AText)
{
    std::vector<std::string> lines;
    size_t end = AText.find('\0');
    if (end == std::string::npos)
        end = AText.size();
    size_t start = 0, i = 0;
    while (i < end) {
        char c = AText[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(AText, start, i - start);
            if (c == '\r' && i + 1 < end && AText[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < end)
        lines.emplace_back(AText, start, end - start);
    return lines;
}

void TStrings::SetText(const std::string& AValue)
{
    FItems = SplitLines(AValue);
    if (FSorted)
        Sort();
}

void TStrings::Sort() { std::stable_sort(FItems.begin(), FItems.end(), LessText); }

void TStrings::SetSorted(bool AValue)
{
    if (AValue && !FSorted)
        Sort();
    FSorted = AValue;
}

void TStrings::Assign(const TPersistent* ASource)
{
    if (const auto* other = dynamic_cast<const TStrings*>(ASource)) {
        FItems = other->FItems;
        if (FSorted)
            Sort();
        return;
    }
    TPersistent::Assign(ASource);
}

} // namespace plovik
