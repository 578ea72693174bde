// The component model: objects, persistent assignment, components with an owner and
// free notification, collections and their items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"

namespace plovik {

class TObject {
public:
    virtual ~TObject() = default;
    // The class's name as written in the source (for messages such as the assignment error).
    std::string ClassName() const;
};

// An object that can be assigned from another. Unrelated classes refuse with
// EConvertError "Cannot assign a %s to a %s".
class TPersistent : public TObject {
public:
    // Copies ASource into this object; the default asks the source to assign itself.
    virtual void Assign(const TPersistent* ASource);

protected:
    // Copies this object into ADest; the default refuses.
    virtual void AssignTo(TPersistent* ADest) const;
    [[noreturn]] void AssignError(const TPersistent* ASource) const;
};

enum TOperation { opInsert, opRemove };

// A component: freed by its owner, and able to ask another component to tell it when
// that one is destroyed (free notification).
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int AIndex) const { return FComponents.at(static_cast<size_t>(AIndex)); }

    // Asks AComponent to call this->Notification(AComponent, opRemove) when it goes.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // The design-time state (the only state the network classes consult).
    bool IsDesigning() const { return FDesigning; }
    void SetDesigning(bool AValue) { FDesigning = AValue; }
    bool IsDestroying() const { return FDestroying; }

protected:
    virtual void Notification(TComponent* AComponent, TOperation AOperation);
    // Marks the component as being destroyed; derived destructors may call it first.
    void Destroying() { FDestroying = true; }

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    bool FDesigning = false;
    bool FDestroying = false;
};

class TCollection;

// An item of a collection; it may also live without one.
class TCollectionItem : public TPersistent {
public:
    explicit TCollectionItem(TCollection* ACollection = nullptr);
    ~TCollectionItem() override;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return FCollection; }
    void SetCollection(TCollection* AValue);
    int Index() const;

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
};

// An owning, ordered collection of items of one class.
class TCollection : public TPersistent {
public:
    TCollection() = default;
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError "List index out of bounds (%d)" for a bad index.
    TCollectionItem* Items(int AIndex) const;
    void Delete(int AIndex);
    void Clear();

protected:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* AItem);
    void RemoveItem(TCollectionItem* AItem);

private:
    std::vector<TCollectionItem*> FItems;
};

// A list of strings. Replacing its text splits it into lines: a line ends at CR LF,
// at a lone CR or at a lone LF; a line end at the very end adds no empty line; a
// NUL ends the text (SetText; LoadFromMemory keeps it).
//
// The lines are kept packed: their bytes one after another in one block, and the start
// of each in a table of 32-bit offsets, so a line costs its bytes and four more (a list
// of millions of short names stays within a few times the size of its text; one string
// object per line would cost 32 bytes or more each). Hence Strings returns a copy, and
// the text of all lines may not exceed 4 GiB.
class TStrings : public TPersistent {
public:
    int Count() const { return static_cast<int>(FStarts.size()); }
    // Raises EListError "List index out of bounds (%d)" for a bad index.
    std::string Strings(int AIndex) const;
    // The same line without a copy; valid until the list changes.
    std::string_view View(int AIndex) const;
    void SetStrings(int AIndex, const std::string& AValue);
    std::string operator[](int AIndex) const { return Strings(AIndex); }

    // Adds at the end, or at the sorted place when Sorted; returns the index.
    int Add(std::string_view AValue);
    void Insert(int AIndex, std::string_view AValue);
    void Delete(int AIndex);
    void Clear();
    int IndexOf(std::string_view AValue) const;
    bool IsEmpty() const { return FStarts.empty(); }

    // The lines joined, each followed by CR LF.
    std::string Text() const;
    void SetText(const std::string& AValue);
    // Replaces the lines with those of ACount bytes at AData, split as SetText splits,
    // except that a NUL is kept as a byte of its line: text as received from a peer,
    // where a NUL must not silently drop everything after it. Time and memory are linear
    // in the bytes; nothing is copied twice.
    void LoadFromMemory(const void* AData, int64_t ACount);

    // Sorted lists keep their entries in alphabetical order, case ignored.
    bool Sorted() const { return FSorted; }
    void SetSorted(bool AValue);

    // Every line as a string, made when first asked for after a change and kept until
    // the next change (it costs a string object per line: for large lists, walk Count
    // and View instead).
    const std::vector<std::string>& Lines() const;

    void Assign(const TPersistent* ASource) override;

    // Splits a text into lines by the rule above.
    static std::vector<std::string> SplitLines(const std::string& AText);

private:
    // Where line AIndex ends in FBytes.
    size_t EndOf(size_t AIndex) const { return AIndex + 1 < FStarts.size() ? FStarts[AIndex + 1] : FBytes.size(); }
    void CheckIndex(int AIndex) const;
    // Raises EListError when the lines' bytes would pass the offsets' range.
    void CheckRoom(size_t AMoreBytes) const;
    void Changed();
    void Sort();
    // Splits the bytes; with AStopAtNul a NUL ends the text.
    void Load(const char* AData, size_t ACount, bool AStopAtNul);
    [[noreturn]] static void IndexError(int AIndex);

    std::string FBytes;
    std::vector<uint32_t> FStarts;
    bool FSorted = false;
    mutable std::vector<std::string> FLines;
    mutable bool FLinesValid = false;
};

using TStringList = TStrings;

} // namespace plovik
