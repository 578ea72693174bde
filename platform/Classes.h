// The component model: objects, persistent assignment, components with an owner and
// free notification, collections and their items.
#pragma once

#include <cstdint>
#include <string>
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
// NUL ends the text.
class TStrings : public TPersistent {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError "List index out of bounds (%d)" for a bad index.
    const std::string& Strings(int AIndex) const;
    void SetStrings(int AIndex, const std::string& AValue);
    const std::string& operator[](int AIndex) const { return Strings(AIndex); }

    // Adds at the end, or at the sorted place when Sorted; returns the index.
    int Add(const std::string& AValue);
    void Insert(int AIndex, const std::string& AValue);
    void Delete(int AIndex);
    void Clear();
    int IndexOf(const std::string& AValue) const;
    bool IsEmpty() const { return FItems.empty(); }

    // The lines joined, each followed by CR LF.
    std::string Text() const;
    void SetText(const std::string& AValue);

    // Sorted lists keep their entries in alphabetical order, case ignored.
    bool Sorted() const { return FSorted; }
    void SetSorted(bool AValue);

    const std::vector<std::string>& Lines() const { return FItems; }

    void Assign(const TPersistent* ASource) override;

    // Splits a text into lines by the rule above.
    static std::vector<std::string> SplitLines(const std::string& AText);

private:
    void Sort();
    [[noreturn]] static void IndexError(int AIndex);

    std::vector<std::string> FItems;
    bool FSorted = false;
};

using TStringList = TStrings;

} // namespace plovik
