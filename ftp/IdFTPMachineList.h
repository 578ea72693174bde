// The machine-readable listing of RFC 3659: the entries of MLSD and MLST, and its
// time values (also those of MDTM).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/IdFTPList.h"
#include "platform/SysUtils.h"

namespace plovik {

class TIdFTPListItem;

// A time-val "YYYYMMDDHHMMSS" with an optional "." and fraction of a second, in UTC,
// as a date-time (to the millisecond). False when the text is anything else or names
// a time that does not exist; a second of 60 (a leap second) is taken as the next
// minute's first.
bool TryParseMachineTime(const std::string& AText, TDateTime& VValue);

// One entry of a machine listing read in place: every text is a view into the line.
struct TMachineListFacts {
    // The facts as they stand ("type=file;size=3;"), and the name after the blank.
    std::string_view Facts;
    std::string_view Name;
    // A TIdFTPEntryKind (fekUnknown without a type fact); a symbolic link's target
    // when its type names one.
    uint8_t Kind = fekUnknown;
    std::string_view LinkTarget;
    bool HaveSize = false;
    int64_t Size = 0;
    bool HaveModified = false;
    TDateTime Modified = 0;
    std::string_view ModifiedText;
    std::string_view Perm, Unique;
    // unix.mode given (ModeText), and read as octal bits (Mode).
    bool HaveModeFact = false;
    bool HaveMode = false;
    int Mode = 0;
    std::string_view ModeText;
    // unix.owner and unix.group given (even empty); unix.uid and unix.gid.
    bool HaveOwner = false;
    bool HaveGroup = false;
    std::string_view Owner, Group, Uid, Gid;
};

// Reads one entry as ParseMachineListEntry does, with the same checks and errors, into
// views of ALine (which must outlive VFacts): no copy of any text.
void ReadMachineListFacts(std::string_view ALine, TMachineListFacts& VFacts, const char* ACommand = "MLSD");

// Fills AItem from one entry: "fact=value;fact=value; name" (the facts may be absent:
// " name"). The name is every byte after the first blank, so blanks and semicolons in
// it survive. Known facts set the item's fields (type, size, modify, perm, unique,
// unix.mode, unix.owner, unix.group, unix.uid, unix.gid); every fact is kept in
// Facts(). A line without a blank or a name, a fact list that does not end with ";",
// a fact without "=" or name, a fact given twice, or a type, size or modify value that breaks its grammar
// raises EIdFTPMalformedReply naming ACommand and the line.
void ParseMachineListEntry(const std::string& ALine, TIdFTPListItem* AItem, const char* ACommand = "MLSD");

// The lines of an MLSD listing: each ends with CR LF (a bare LF is taken as well); a
// lone CR stays part of the line, as names may hold it. An empty line raises
// EIdFTPMalformedReply.
std::vector<std::string> SplitMachineListing(const std::string& AText);
// The same lines as views of AText.
std::vector<std::string_view> MachineListingLines(std::string_view AText);

} // namespace plovik
