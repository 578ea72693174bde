#include "ftp/IdFTPMachineList.h"

#include <cstdint>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "ftp/IdFTPCommon.h"
#include "ftp/IdFTPList.h"

namespace plovik {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int Digits(const std::string& AText, size_t AFrom, size_t ACount)
{
    int value = 0;
    for (size_t i = AFrom; i < AFrom + ACount; ++i)
        value = value * 10 + (AText[i] - '0');
    return value;
}

[[noreturn]] void RaiseMalformed(const std::string& ALine, const char* ACommand)
{
    throw EIdFTPMalformedReply(Format(RSFTPMalformedReply, {std::string(ACommand), ReplyExcerpt(ALine)}));
}

std::string Lower(std::string AText)
{
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return AText;
}

// "rwx" for the three bits of one class of a Unix mode.
std::string RightsText(int ABits)
{
    std::string r = "---";
    if (ABits & 4)
        r[0] = 'r';
    if (ABits & 2)
        r[1] = 'w';
    if (ABits & 1)
        r[2] = 'x';
    return r;
}

// The permission bits of a unix.mode value: octal digits, of which the last three are
// the owner, group and other bits. pyftpdlib writes Python's "0o644" form.
bool ParseUnixMode(const std::string& AValue, int& VMode)
{
    std::string digits = AValue;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O'))
        digits.erase(0, 2);
    if (digits.empty() || digits.size() > 7)
        return false;
    int mode = 0;
    for (char c : digits) {
        if (c < '0' || c > '7')
            return false;
        mode = mode * 8 + (c - '0');
    }
    VMode = mode;
    return true;
}

// The entry kind of a type fact (RFC 3659, 7.5.1); false when the value breaks its
// grammar. "OS.unix=slink:target" and "OS.unix=symlink" name a symbolic link.
bool EntryKindOf(const std::string& AValue, uint8_t& VKind, std::string& VLinkTarget)
{
    const std::string value = Lower(AValue);
    if (value == "file")
        VKind = fekFile;
    else if (value == "dir")
        VKind = fekDirectory;
    else if (value == "cdir")
        VKind = fekCurrentDirectory;
    else if (value == "pdir")
        VKind = fekParentDirectory;
    else if (value.rfind("os.", 0) == 0) {
        const size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 3 || eq + 1 == value.size())
            return false;
        const std::string kind = value.substr(eq + 1);
        if (kind == "symlink" || kind == "slink" || kind.rfind("slink:", 0) == 0) {
            VKind = fekSymbolicLink;
            if (kind.rfind("slink:", 0) == 0)
                VLinkTarget = AValue.substr(eq + 7);
        } else {
            VKind = fekOther;
        }
    } else {
        return false;
    }
    return true;
}

} // namespace

bool TryParseMachineTime(const std::string& AText, TDateTime& VValue)
{
    if (AText.size() < 14 || AText.size() == 15)
        return false;
    for (size_t i = 0; i < 14; ++i)
        if (!IsDigit(AText[i]))
            return false;
    int milliseconds = 0;
    if (AText.size() > 14) {
        if (AText[14] != '.')
            return false;
        for (size_t i = 15; i < AText.size(); ++i) {
            if (!IsDigit(AText[i]))
                return false;
            // Finer fractions than a millisecond are dropped.
            if (i < 18)
                milliseconds += (AText[i] - '0') * (i == 15 ? 100 : i == 16 ? 10 : 1);
        }
    }
    int second = Digits(AText, 12, 2);
    const bool leap = second == 60;
    if (leap)
        second = 59;
    TDateTime value = 0;
    if (!TryEncodeDateTime(Digits(AText, 0, 4), Digits(AText, 4, 2), Digits(AText, 6, 2), Digits(AText, 8, 2),
                           Digits(AText, 10, 2), second, leap ? 0 : milliseconds, value))
        return false;
    if (leap) {
        // Leap seconds exist only since 1972.
        if (value < 0)
            return false;
        value += (1000.0 + milliseconds) / 86400000.0;
    }
    VValue = value;
    return true;
}

void ParseMachineListEntry(const std::string& ALine, TIdFTPListItem* AItem, const char* ACommand)
{
    const auto Malformed = [ACommand](const std::string& AText) { RaiseMalformed(AText, ACommand); };
    const size_t blank = ALine.find(' ');
    if (blank == std::string::npos || blank + 1 == ALine.size())
        Malformed(ALine);
    const std::string facts = ALine.substr(0, blank);
    if (!facts.empty() && facts.back() != ';')
        Malformed(ALine);

    TStringList parsed;
    std::vector<std::string> seen;
    uint8_t kind = fekUnknown;
    std::string linkTarget;
    bool haveSize = false;
    int64_t size = 0;
    bool haveModify = false;
    TDateTime modify = 0;
    std::string perm, unique, owner, group, uid, gid;
    bool haveMode = false;
    int mode = 0;

    size_t start = 0;
    while (start < facts.size()) {
        const size_t end = facts.find(';', start);
        const std::string fact = facts.substr(start, end - start);
        start = end + 1;
        const size_t eq = fact.find('=');
        if (eq == std::string::npos || eq == 0)
            Malformed(ALine);
        const std::string name = Lower(fact.substr(0, eq));
        const std::string value = fact.substr(eq + 1);
        // RFC 3659, 7.5: a fact is given at most once per entry. The names seen are kept
        // apart (in lower case): asking the list for its lines after each fact copied
        // them all again, for every line of a listing.
        for (const std::string& earlier : seen)
            if (earlier == name)
                Malformed(ALine);
        seen.push_back(name);
        parsed.Add(fact);
        if (name == "type") {
            if (!EntryKindOf(value, kind, linkTarget))
                Malformed(ALine);
        } else if (name == "size") {
            if (value.empty() || value.size() > 18)
                Malformed(ALine);
            int64_t v = 0;
            for (char c : value) {
                if (!IsDigit(c))
                    Malformed(ALine);
                v = v * 10 + (c - '0');
            }
            haveSize = true;
            size = v;
        } else if (name == "modify") {
            if (!TryParseMachineTime(value, modify))
                Malformed(ALine);
            haveModify = true;
        } else if (name == "perm") {
            perm = value;
        } else if (name == "unique") {
            unique = value;
        } else if (name == "unix.mode") {
            // Not a fact of RFC 3659: a value of another form leaves the rights unknown.
            haveMode = ParseUnixMode(value, mode);
        } else if (name == "unix.owner") {
            owner = value;
        } else if (name == "unix.group") {
            group = value;
        } else if (name == "unix.uid") {
            uid = value;
        } else if (name == "unix.gid") {
            gid = value;
        }
    }

    AItem->SetRawText(ALine);
    AItem->SetEntryName(ALine.substr(blank + 1));
    AItem->SetEntryKind(kind);
    AItem->SetLinkTarget(linkTarget);
    AItem->SetEntrySize(haveSize ? size : 0);
    AItem->SetModifiedAt(haveModify ? modify : 0);
    AItem->SetPermissions(perm);
    AItem->SetUniqueID(unique);
    if (haveMode) {
        AItem->SetOwnerRights(RightsText(mode >> 6 & 7));
        AItem->SetGroupRights(RightsText(mode >> 3 & 7));
        AItem->SetOtherRights(RightsText(mode & 7));
    }
    if (!owner.empty() || !uid.empty())
        AItem->SetOwnerLabel(owner.empty() ? uid : owner);
    if (!group.empty() || !gid.empty())
        AItem->SetGroupLabel(group.empty() ? gid : group);
    AItem->Facts().Assign(&parsed);
}

std::vector<std::string> SplitMachineListing(const std::string& AText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string::npos)
            end = AText.size();
        size_t stop = end;
        if (stop > start && AText[stop - 1] == '\r')
            --stop;
        std::string line = AText.substr(start, stop - start);
        if (line.empty())
            RaiseMalformed(line, "MLSD");
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace plovik
