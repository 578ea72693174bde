/*
 * Turns the text of a machine listing into entries in stages. MachineListingLines cuts the text
 * into lines, ReadMachineListFacts checks one line and splits it into views without copying, and
 * ParseMachineListEntry copies those views into a list item. The small parsers for times, modes
 * and entry kinds return false on bad input, and the reader decides whether that rejects the line.
 * No state is kept between calls, but the views stay valid only as long as the text they were cut
 * from.
 */
#include "ftp/IdFTPMachineList.h"

#include <cstdint>
#include <string_view>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "ftp/IdFTPCommon.h"
#include "ftp/IdFTPList.h"

namespace plovik {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The caller must have checked that the range lies inside AText and holds only digits, since
// neither is tested here. Callers read at most four digits, so the value cannot overflow.
int Digits(std::string_view AText, size_t AFrom, size_t ACount)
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

// A fact's name equals ALower (given in lower case), case ignored.
bool NameIs(std::string_view AName, std::string_view ALower)
{
    if (AName.size() != ALower.size())
        return false;
    for (size_t i = 0; i < AName.size(); ++i) {
        char c = AName[i];
        // Only AName is folded, and only its ASCII letters, so the result does not depend on the
        // locale and a capital in ALower could never match.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != ALower[i])
            return false;
    }
    return true;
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
bool ParseUnixMode(std::string_view AValue, int& VMode)
{
    std::string_view digits = AValue;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O'))
        digits.remove_prefix(2);
    // Seven octal digits are at most 21 bits, which fits an int. The prefix is already gone here,
    // so "0o644" is read as 644 and gives 6*64 + 4*8 + 4 = 420.
    if (digits.empty() || digits.size() > 7)
        return false;
    int mode = 0;
    for (char c : digits) {
        if (c < '0' || c > '7')
            return false;
        mode = mode * 8 + (c - '0');
    }
    // Written only on success, so a rejected text leaves the caller's mode as it was.
    VMode = mode;
    return true;
}

// The entry kind of a type fact (RFC 3659, 7.5.1); false when the value breaks its
// grammar. "OS.unix=slink:target" and "OS.unix=symlink" name a symbolic link.
bool EntryKindOf(std::string_view AValue, uint8_t& VKind, std::string_view& VLinkTarget)
{
    if (NameIs(AValue, "file"))
        VKind = fekFile;
    else if (NameIs(AValue, "dir"))
        VKind = fekDirectory;
    else if (NameIs(AValue, "cdir"))
        VKind = fekCurrentDirectory;
    else if (NameIs(AValue, "pdir"))
        VKind = fekParentDirectory;
    else if (AValue.size() >= 3 && NameIs(AValue.substr(0, 3), "os.")) {
        const size_t eq = AValue.find('=');
        // Rejects a value without "=", with nothing between "os." and "=", or with nothing after
        // "=".
        if (eq == std::string_view::npos || eq == 3 || eq + 1 == AValue.size())
            return false;
        const std::string_view kind = AValue.substr(eq + 1);
        const bool slinkWithTarget = kind.size() >= 6 && NameIs(kind.substr(0, 6), "slink:");
        if (NameIs(kind, "symlink") || NameIs(kind, "slink") || slinkWithTarget) {
            VKind = fekSymbolicLink;
            // For "slink:/pub/a" the target is "/pub/a". A bare "slink" or "symlink" is still a
            // link, but leaves the target untouched.
            if (slinkWithTarget)
                VLinkTarget = kind.substr(6);
        } else {
            VKind = fekOther;
        }
    } else {
        return false;
    }
    return true;
}

// Declared ahead so that the exported wrapper below can call it before its definition.
bool ParseMachineTime(std::string_view AText, TDateTime& VValue);

} // namespace

bool TryParseMachineTime(const std::string& AText, TDateTime& VValue) { return ParseMachineTime(AText, VValue); }

namespace {

bool ParseMachineTime(std::string_view AText, TDateTime& VValue)
{
    // Fourteen characters are the bare time. A length of 15 leaves room for a point but no digit
    // after it, so it is refused.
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
    // The encoder is given second 59 without a fraction, and the missing second is added back
    // afterwards together with the milliseconds.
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
        // For 20161231235960.5 this adds 1500 ms to 23:59:59, giving 00:00:00.500 on 2017-01-01. A
        // day has 86400000 milliseconds.
        value += (1000.0 + milliseconds) / 86400000.0;
    }
    VValue = value;
    return true;
}

} // namespace

void ReadMachineListFacts(std::string_view ALine, TMachineListFacts& VFacts, const char* ACommand)
{
    const auto Malformed = [&] { RaiseMalformed(std::string(ALine), ACommand); };
    const size_t blank = ALine.find(' ');
    if (blank == std::string_view::npos || blank + 1 == ALine.size())
        Malformed();
    const std::string_view facts = ALine.substr(0, blank);
    // The closing ";" is what lets the loops here and in ParseMachineListEntry use find(';')
    // without testing for npos.
    if (!facts.empty() && facts.back() != ';')
        Malformed();

    // Clears whatever an earlier line left, so one structure can be reused. An error further down
    // leaves it partly filled.
    VFacts = TMachineListFacts();
    VFacts.Facts = facts;
    VFacts.Name = ALine.substr(blank + 1);
    // The names seen so far, for the check that none is given twice (RFC 3659, 7.5).
    std::vector<std::string_view> seen;
    size_t start = 0;
    while (start < facts.size()) {
        const size_t end = facts.find(';', start);
        const std::string_view fact = facts.substr(start, end - start);
        start = end + 1;
        // The name ends at the first "=", so a value may hold more of them, as
        // "type=OS.unix=slink:target" does. An empty fact from ";;" has none and is refused.
        const size_t eq = fact.find('=');
        if (eq == std::string_view::npos || eq == 0)
            Malformed();
        const std::string_view name = fact.substr(0, eq);
        const std::string_view value = fact.substr(eq + 1);
        // Runs before the name is recognised, so repeated facts unknown to this reader are refused
        // too. Comparing lengths first avoids most text comparisons.
        for (const std::string_view earlier : seen)
            if (earlier.size() == name.size() && SameText(earlier, name))
                Malformed();
        seen.push_back(name);
        if (NameIs(name, "type")) {
            if (!EntryKindOf(value, VFacts.Kind, VFacts.LinkTarget))
                Malformed();
        } else if (NameIs(name, "size")) {
            // Eighteen digits stay below 10^18 and fit int64_t, so the sum below needs no overflow
            // check.
            if (value.empty() || value.size() > 18)
                Malformed();
            int64_t v = 0;
            for (char c : value) {
                if (!IsDigit(c))
                    Malformed();
                v = v * 10 + (c - '0');
            }
            VFacts.HaveSize = true;
            VFacts.Size = v;
        } else if (NameIs(name, "modify")) {
            if (!ParseMachineTime(value, VFacts.Modified))
                Malformed();
            VFacts.HaveModified = true;
            VFacts.ModifiedText = value;
        } else if (NameIs(name, "perm")) {
            VFacts.Perm = value;
        } else if (NameIs(name, "unique")) {
            VFacts.Unique = value;
        } else if (NameIs(name, "unix.mode")) {
            VFacts.HaveModeFact = true;
            VFacts.ModeText = value;
            // Not a fact of RFC 3659: a value of another form leaves the rights unknown.
            VFacts.HaveMode = ParseUnixMode(value, VFacts.Mode);
        } else if (NameIs(name, "unix.owner")) {
            VFacts.HaveOwner = true;
            VFacts.Owner = value;
        } else if (NameIs(name, "unix.group")) {
            VFacts.HaveGroup = true;
            VFacts.Group = value;
        } else if (NameIs(name, "unix.uid")) {
            VFacts.Uid = value;
        } else if (NameIs(name, "unix.gid")) {
            // An unknown name matches no branch and is no error; its text remains in VFacts.Facts.
            VFacts.Gid = value;
        }
    }
}

void ParseMachineListEntry(const std::string& ALine, TIdFTPListItem* AItem, const char* ACommand)
{
    TMachineListFacts facts;
    // Reading into a local structure first means a malformed line raises before AItem is changed.
    ReadMachineListFacts(ALine, facts, ACommand);
    TStringList parsed;
    for (size_t start = 0; start < facts.Facts.size();) {
        const size_t end = facts.Facts.find(';', start);
        parsed.Add(std::string(facts.Facts.substr(start, end - start)));
        start = end + 1;
    }
    AItem->SetRawText(ALine);
    AItem->SetEntryName(std::string(facts.Name));
    AItem->SetEntryKind(facts.Kind);
    AItem->SetLinkTarget(std::string(facts.LinkTarget));
    AItem->SetEntrySize(facts.HaveSize ? facts.Size : 0);
    AItem->SetModifiedAt(facts.HaveModified ? facts.Modified : 0);
    AItem->SetPermissions(std::string(facts.Perm));
    AItem->SetUniqueID(std::string(facts.Unique));
    if (facts.HaveMode) {
        // Shifts bind tighter than "&". Mode 0644 gives 6, 4 and 4, so "rw-", "r--" and "r--".
        AItem->SetOwnerRights(RightsText(facts.Mode >> 6 & 7));
        AItem->SetGroupRights(RightsText(facts.Mode >> 3 & 7));
        AItem->SetOtherRights(RightsText(facts.Mode & 7));
    }
    // The name is preferred to the numeric id, which is used when the name is absent or empty.
    if (!facts.Owner.empty() || !facts.Uid.empty())
        AItem->SetOwnerLabel(std::string(facts.Owner.empty() ? facts.Uid : facts.Owner));
    if (!facts.Group.empty() || !facts.Gid.empty())
        AItem->SetGroupLabel(std::string(facts.Group.empty() ? facts.Gid : facts.Group));
    AItem->Facts().Assign(&parsed);
}

std::vector<std::string_view> MachineListingLines(std::string_view AText)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\n', start);
        // A last line without a line end is still taken whole.
        if (end == std::string_view::npos)
            end = AText.size();
        size_t stop = end;
        // Removes one CR at most, so "a\r\r\n" yields "a\r".
        if (stop > start && AText[stop - 1] == '\r')
            --stop;
        // Empty text never enters the loop and yields no lines, but a lone "\r\n" inside or after
        // the entries raises.
        if (stop == start)
            RaiseMalformed(std::string(), "MLSD");
        lines.push_back(AText.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> SplitMachineListing(const std::string& AText)
{
    std::vector<std::string> lines;
    // Each view is copied into its own string, so the result may outlive AText.
    for (const std::string_view line : MachineListingLines(AText))
        lines.emplace_back(line);
    return lines;
}

} // namespace plovik
