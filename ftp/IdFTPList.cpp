#include "ftp/IdFTPList.h"

#include "base/IdException.h"
#include "platform/SysUtils.h"

namespace plovik {

TIdFTPListItem::TIdFTPListItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TIdFTPListItem::Assign(const TPersistent* ASource)
{
    const auto* source = dynamic_cast<const TIdFTPListItem*>(ASource);
    if (source == nullptr) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FEntrySize = source->FEntrySize;
    FEntryCount = source->FEntryCount;
    FRawText = source->FRawText;
    FEntryName = source->FEntryName;
    FGroupRights = source->FGroupRights;
    FGroupLabel = source->FGroupLabel;
    FOwnerRights = source->FOwnerRights;
    FOwnerLabel = source->FOwnerLabel;
    FOtherRights = source->FOtherRights;
    FModifiedAt = source->FModifiedAt;
    FLinkTarget = source->FLinkTarget;
    FEntryKind = source->FEntryKind;
    FPermissions = source->FPermissions;
    FUniqueID = source->FUniqueID;
    FFacts.Assign(&source->FFacts);
}

namespace {

// The index of the fact named AName in AFacts ("name=value" entries), or -1.
int FindFact(const TStrings& AFacts, const std::string& AName)
{
    for (int i = 0; i < AFacts.Count(); ++i) {
        const std::string& entry = AFacts[i];
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && SameText(entry.substr(0, eq), AName))
            return i;
    }
    return -1;
}

} // namespace

std::string TIdFTPListItem::Fact(const std::string& AName) const
{
    const int i = FindFact(FFacts, AName);
    return i < 0 ? std::string() : FFacts[i].substr(FFacts[i].find('=') + 1);
}

bool TIdFTPListItem::HasFact(const std::string& AName) const
{
    return FindFact(FFacts, AName) >= 0;
}

namespace {

// Characters 1-based from AFirst, as many of ACount as the text has.
std::string Chars(const std::string& AText, size_t AFirst, size_t ACount)
{
    if (AText.size() < AFirst)
        return std::string();
    return AText.substr(AFirst - 1, ACount);
}

bool IsDateSeparator(const std::string& AText, size_t APosition)
{
    return AText.size() >= APosition && (AText[APosition - 1] == '-' || AText[APosition - 1] == '/');
}

} // namespace

TIdFTPListFormat TIdFTPListItems::DetectListFormat(const std::string& ALine, bool ADetails)
{
    if (!ADetails)
        return flfNoDetails;
    std::string line = UpperCase(ALine);
    if (IsUnixModeText(line) || line.compare(0, 5, "TOTAL") == 0)
        return flfUnix;
    if (line.find("DSK:") != std::string::npos)
        return flfVax;
    if (IsDateSeparator(line, 3) && IsDateSeparator(line, 6)) {
        std::string dirField = Trim(Chars(line, 25, 6));
        if (dirField == "<DIR>")
            return flfDos;
        if (dirField.empty()) {
            std::string size = Trim(Chars(line, 31, 8));
            std::string digits;
            for (char c : size)
                if (c != ',')
                    digits += c;
            int64_t value = 0;
            if (TryStrToInt64(digits, value) && value != -1)
                return flfDos;
        }
    }
    return flfUnknown;
}

void TIdFTPListItems::ParseCustomEntry(TIdFTPListItem* AItem)
{
    if (!FCustomParseHandler)
        throw EIdInvalidFTPListingFormat();
    FCustomParseHandler(AItem);
}

TIdFTPListItem* TIdFTPListItems::Add()
{
    return new TIdFTPListItem(this);
}

TIdFTPListItem* TIdFTPListItems::Items(int AIndex) const
{
    return static_cast<TIdFTPListItem*>(TCollection::Items(AIndex));
}

bool IsUnixModeText(const std::string& AText)
{
    static const char* const Accepted[10] = {"-BCDLPS", "-RSTWX", "-ARSTWX", "-RSTWX", "-HRSTWX",
                                             "-RSTWX",  "-RSTWXY", "-ARSTWX", "-RSTWX", "-RSTWX"};
    if (AText.size() < 10)
        return false;
    for (size_t i = 0; i < 10; ++i)
        if (AText[i] == '\0' || std::string(Accepted[i]).find(AText[i]) == std::string::npos)
            return false;
    return true;
}

} // namespace plovik
