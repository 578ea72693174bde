// The component model: objects, persistent assignment, components with an owner and
// free notification, collections and their items.
#pragma once

#include <cstdint>
#include <memory>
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

    // Held in a form editor rather than running in a program: the only state the
    // network classes consult (such a component closes no handler and may sit beside
    // another anti-freeze).
    bool IsInFormEditor() const { return FInFormEditor; }
    void SetInFormEditor(bool AValue) { FInFormEditor = AValue; }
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
    bool FInFormEditor = false;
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
// NUL ends the text.
//
// The entries' bytes lie back to back in one block that only ever grows, and each entry
// is its place in that block: a listing of millions of short names takes little more
// than its text (a string object per name would take three times as much), and a copy
// or an Assign shares the block and the places until one side changes its entries.
class TStrings : public TPersistent {
public:
    int Count() const { return FEntries ? static_cast<int>(FEntries->size()) : 0; }
    // Raises EListError "List index out of bounds (%d)" for a bad index.
    std::string Strings(int AIndex) const;
    void SetStrings(int AIndex, const std::string& AValue);
    std::string operator[](int AIndex) const { return Strings(AIndex); }

    // Adds at the end, or at the sorted place when Sorted; returns the index.
    int Add(const std::string& AValue);
    void Insert(int AIndex, const std::string& AValue);
    void Delete(int AIndex);
    void Clear();
    int IndexOf(const std::string& AValue) const;
    bool IsEmpty() const { return Count() == 0; }

    // The lines joined, each followed by CR LF.
    std::string Text() const;
    // Takes the text's bytes as they are (moved in, not copied, where the caller lets
    // it go) and splits them by the rule above.
    void SetText(std::string AValue);
    // The same, except that a NUL is kept as a byte of its line: text from a peer, where
    // a NUL must not silently drop every line after it.
    void SetTextKeepingNul(std::string AValue);

    // Sorted lists keep their entries in alphabetical order, case ignored.
    bool Sorted() const { return FSorted; }
    void SetSorted(bool AValue);

    // Every entry, in order (made when first asked for after a change, and kept until
    // the next one).
    const std::vector<std::string>& Lines() const;

    void Assign(const TPersistent* ASource) override;

    // Splits a text into lines by the rule above.
    static std::vector<std::string> SplitLines(const std::string& AText);

private:
    // An entry: where its bytes lie in the block.
    struct TEntry {
        uint64_t Offset;
        uint64_t Length;
    };

    std::string_view View(size_t AIndex) const
    {
        const TEntry& e = (*FEntries)[AIndex];
        return std::string_view(FBlock->data() + e.Offset, e.Length);
    }
    // The entries, no longer shared with another list (made when there are none).
    std::vector<TEntry>& OwnEntries();
    // AValue's bytes appended to the block (shared or not: bytes already there never
    // change); the entry that names them.
    TEntry Store(const std::string& AValue);
    // Once most of the block is bytes that no entry names any more, a block of the
    // entries' bytes alone replaces it.
    void CompactIfWasteful();
    // SetText's work: the lines of AValue's first AEnd bytes.
    void TakeText(std::string AValue, size_t AEnd);
    void Sort();
    [[noreturn]] static void IndexError(int AIndex);

    std::shared_ptr<std::string> FBlock;
    std::shared_ptr<std::vector<TEntry>> FEntries;
    uint64_t FLiveBytes = 0; // the bytes the entries name
    bool FSorted = false;
    mutable std::shared_ptr<const std::vector<std::string>> FLines; // what Lines() gave, until a change
};

using TStringList = TStrings;

} // namespace plovik
