// Parsed directory listing entries, the listing collection and the check that tells
// a listing line's layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Classes.h"

namespace plovik {

// flfMachine: the machine-readable listing of MLSD (RFC 3659).
enum TIdFTPListFormat : uint8_t { flfNone, flfDos, flfUnix, flfVax, flfNoDetails, flfUnknown, flfCustom, flfMachine };

// The values of TIdFTPListItem::EntryKind; a new item holds fekFile. The machine
// listing (MLSD, MLST) sets them from the "type" fact: fekCurrentDirectory and
// fekParentDirectory are the listed directory itself and its parent, fekOther a kind
// of the server's own system (a device, a pipe), fekUnknown an entry without a type.
enum TIdFTPEntryKind : uint8_t {
    fekDirectory,
    fekFile,
    fekSymbolicLink,
    fekCurrentDirectory,
    fekParentDirectory,
    fekOther,
    fekUnknown
};

class TIdFTPListItem;
class TIdFTPListItems;

// Fills AItem from a listing line of a layout of the caller's own.
using TIdOnParseCustomListFormat = std::function<void(TIdFTPListItem* AItem)>;
using TIdCheckListFormat =
    std::function<void(TObject* ASender, const std::string& ALine, TIdFTPListFormat& VListFormat)>;
using TIdCreateFTPList = std::function<void(TObject* ASender, TIdFTPListItems*& VFTPList)>;

// One entry of a listing.
class TIdFTPListItem : public TCollectionItem {
public:
    explicit TIdFTPListItem(TCollection* ACollection = nullptr);

    // Copies all fields from another TIdFTPListItem; other sources refuse.
    void Assign(const TPersistent* ASource) override;

    int64_t EntrySize() const { return FEntrySize; }
    void SetEntrySize(int64_t AValue) { FEntrySize = AValue; }
    int32_t EntryCount() const { return FEntryCount; }
    void SetEntryCount(int32_t AValue) { FEntryCount = AValue; }
    const std::string& RawText() const { return FRawText; }
    void SetRawText(const std::string& AValue) { FRawText = AValue; }
    const std::string& EntryName() const { return FEntryName; }
    void SetEntryName(const std::string& AValue) { FEntryName = AValue; }
    const std::string& GroupRights() const { return FGroupRights; }
    void SetGroupRights(const std::string& AValue) { FGroupRights = AValue; }
    const std::string& GroupLabel() const { return FGroupLabel; }
    void SetGroupLabel(const std::string& AValue) { FGroupLabel = AValue; }
    const std::string& OwnerRights() const { return FOwnerRights; }
    void SetOwnerRights(const std::string& AValue) { FOwnerRights = AValue; }
    const std::string& OwnerLabel() const { return FOwnerLabel; }
    void SetOwnerLabel(const std::string& AValue) { FOwnerLabel = AValue; }
    const std::string& OtherRights() const { return FOtherRights; }
    void SetOtherRights(const std::string& AValue) { FOtherRights = AValue; }
    // A date-time as days since 1899-12-30 with the time of day as fraction.
    double ModifiedAt() const { return FModifiedAt; }
    void SetModifiedAt(double AValue) { FModifiedAt = AValue; }
    const std::string& LinkTarget() const { return FLinkTarget; }
    void SetLinkTarget(const std::string& AValue) { FLinkTarget = AValue; }
    uint8_t EntryKind() const { return FEntryKind; }
    void SetEntryKind(uint8_t AValue) { FEntryKind = AValue; }

    // From a machine listing (RFC 3659): the "perm" letters, the "unique" identity, and
    // every fact of the entry as "name=value", in the server's order and spelling.
    const std::string& Permissions() const { return FPermissions; }
    void SetPermissions(const std::string& AValue) { FPermissions = AValue; }
    const std::string& UniqueID() const { return FUniqueID; }
    void SetUniqueID(const std::string& AValue) { FUniqueID = AValue; }
    const TStrings& Facts() const { return FFacts; }
    TStrings& Facts() { return FFacts; }
    // The value of a fact, its name compared without regard to case; empty when absent.
    std::string Fact(const std::string& AName) const;
    bool HasFact(const std::string& AName) const;

private:
    int64_t FEntrySize = 0;
    int32_t FEntryCount = 0;
    std::string FRawText;
    std::string FEntryName;
    std::string FGroupRights = "???";
    std::string FGroupLabel = "????????";
    std::string FOwnerRights = "???";
    std::string FOwnerLabel = "????????";
    std::string FOtherRights = "???";
    double FModifiedAt = 0;
    std::string FLinkTarget;
    uint8_t FEntryKind = fekFile;
    std::string FPermissions;
    std::string FUniqueID;
    TStringList FFacts;
};

// A parsed listing: an owning collection of TIdFTPListItem.
class TIdFTPListItems : public TCollection {
public:
    TIdFTPListItems() = default;

    // The layout of one listing line; flfNoDetails when ADetails is clear.
    virtual TIdFTPListFormat DetectListFormat(const std::string& ALine, bool ADetails);
    // Hands AItem to CustomParseHandler; EIdInvalidFTPListingFormat without one.
    virtual void ParseCustomEntry(TIdFTPListItem* AItem);

    // A new item at the end of the collection, owned by it.
    TIdFTPListItem* Add();
    // Raises EListError "List index out of bounds (%d)" for a bad index.
    TIdFTPListItem* Items(int AIndex) const;

    const TIdOnParseCustomListFormat& CustomParseHandler() const { return FCustomParseHandler; }
    void SetCustomParseHandler(TIdOnParseCustomListFormat AValue) { FCustomParseHandler = std::move(AValue); }

    // State for a parser: the directory listed and the layout found.
    const std::string& DirectoryName() const { return FDirectoryName; }
    void SetDirectoryName(const std::string& AValue) { FDirectoryName = AValue; }
    TIdFTPListFormat ListFormat() const { return FListFormat; }
    void SetListFormat(TIdFTPListFormat AValue) { FListFormat = AValue; }

private:
    TIdOnParseCustomListFormat FCustomParseHandler;
    std::string FDirectoryName;
    TIdFTPListFormat FListFormat = flfNone;
};

// True when the first ten characters of the (upper-cased) line form a Unix mode text
// such as DRWXR-XR-X.
bool IsUnixModeText(const std::string& AText);

} // namespace plovik
