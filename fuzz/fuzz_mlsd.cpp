// The machine listing (RFC 3659): an MLSD listing's bytes split into lines and parsed
// into listing items, as MachineListDirectory does, and one MLST entry line.
//
// Invariants: only the malformed-reply error leaves the parser; a parsed item's name is
// every byte after the line's first blank and is never empty; its kind is one of the
// entry kinds; its size is not negative; its facts, joined with ";" and followed by the
// blank and the name, give back the line; a failed parse leaves the item unchanged.

#include <string>

#include "base/IdException.h"
#include "ftp/IdFTPList.h"
#include "ftp/IdFTPMachineList.h"
#include "fuzz/FuzzSupport.h"

using namespace plovik;
using namespace plovik::fuzz;

namespace {

void ParseEntry(const std::string& ALine)
{
    TIdFTPListItem item;
    item.SetEntryName("unchanged");
    try {
        ParseMachineListEntry(ALine, &item);
    } catch (const EIdFTPMalformedReply&) {
        FUZZ_CHECK(item.EntryName() == "unchanged" && item.Facts().Count() == 0);
        return;
    }
    const size_t blank = ALine.find(' ');
    FUZZ_CHECK(blank != std::string::npos);
    FUZZ_CHECK(item.EntryName() == ALine.substr(blank + 1));
    FUZZ_CHECK(!item.EntryName().empty());
    FUZZ_CHECK(item.EntryKind() <= fekUnknown);
    FUZZ_CHECK(item.EntrySize() >= 0);
    FUZZ_CHECK(item.RawText() == ALine);
    std::string rebuilt;
    for (const std::string& fact : item.Facts().Lines()) {
        FUZZ_CHECK(fact.find('=') != std::string::npos && fact.find('=') > 0);
        rebuilt += fact + ";";
    }
    FUZZ_CHECK(rebuilt + " " + item.EntryName() == ALine);
    if (item.EntryKind() == fekSymbolicLink || !item.LinkTarget().empty())
        FUZZ_CHECK(item.EntryKind() == fekSymbolicLink);
}

void ParseListing(const std::string& AText)
{
    std::vector<std::string> lines;
    try {
        lines = SplitMachineListing(AText);
    } catch (const EIdFTPMalformedReply&) {
        return;
    }
    size_t bytes = 0;
    for (const std::string& line : lines) {
        FUZZ_CHECK(!line.empty() && line.find('\n') == std::string::npos);
        bytes += line.size();
    }
    FUZZ_CHECK(bytes <= AText.size());
    TIdFTPListItems items;
    for (const std::string& line : lines) {
        try {
            ParseMachineListEntry(line, items.Add());
        } catch (const EIdFTPMalformedReply&) {
            return;
        }
    }
    FUZZ_CHECK(items.Count() == static_cast<int>(lines.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t mode = in.Byte();
    const std::string rest = in.Rest();
    if (mode % 2 == 0)
        ParseEntry(rest);
    else
        ParseListing(rest);
    return 0;
}
