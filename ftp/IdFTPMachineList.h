// The machine-readable listing of RFC 3659: the entries of MLSD and MLST, and its
// time values (also those of MDTM).
#pragma once

#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace plovik {

class TIdFTPListItem;

// A time-val "YYYYMMDDHHMMSS" with an optional "." and fraction of a second, in UTC,
// as a date-time (to the millisecond). False when the text is anything else or names
// a time that does not exist; a second of 60 (a leap second) is taken as the next
// minute's first.
bool TryParseMachineTime(const std::string& AText, TDateTime& VValue);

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

} // namespace plovik
