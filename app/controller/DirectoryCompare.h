// Compares the entries of two directories, one shown in each pane: which names are on
// one side only, and which files differ in size or in modification time. Times are
// compared only as finely as both sides know them: a listing that gives minutes (or
// days) says nothing about the seconds, so two times that may be the same are.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plovik::app {

struct TCompareEntry {
    std::string Name;
    bool Directory = false;
    // -1: unknown.
    int64_t Size = -1;
    // Seconds since 1970-01-01 UTC; -1: unknown.
    int64_t ModifiedTime = -1;
    // The time stands for [ModifiedTime, ModifiedTime + TimePrecision): 1 for seconds (MLSD,
    // SFTP, the local file system), 60 for a listing that gives minutes, 86400 for days.
    int64_t TimePrecision = 1;
};

// What the comparison found for one entry, as the pane marks it.
enum TCompareMark : uint8_t {
    // The same on both sides as far as both sides tell (no mark).
    cmSame,
    // No entry of this name on the other side.
    cmOnlyHere,
    // A file on one side, a directory on the other.
    cmKindDiffers,
    // Files of different sizes.
    cmSizeDiffers,
    // Files of one size (or a size not known on a side) whose times differ: this side's
    // is the newer, or the older.
    cmNewer,
    cmOlder,
};

// The marks of one pane's entries, by name; a name that is not there has cmSame.
using TCompareMarks = std::map<std::string, TCompareMark>;

struct TCompareResult {
    TCompareMarks Left;
    TCompareMarks Right;
    // Names with a mark, counted once however many sides mark them.
    int Differences = 0;
    // Some pair of files could be compared by name only: neither size nor time was known
    // on both sides.
    bool NamesOnly = false;
};

// Whether two times differ for sure at the precision each is known to, and which is the
// newer: <0 when A is older, >0 when A is newer, 0 when they may be the same (or one is
// unknown).
int CompareTimes(int64_t ATimeA, int64_t APrecisionA, int64_t ATimeB, int64_t APrecisionB);

// Compares the two directories; the names "." and ".." and the window's "[..]" take no part.
TCompareResult CompareDirectories(const std::vector<TCompareEntry>& ALeft, const std::vector<TCompareEntry>& ARight);

} // namespace plovik::app
