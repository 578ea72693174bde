/*
 * Matches two directory listings by name and gives each pane a map of marks plus one shared count
 * of differences. The right listing is indexed first, the left one is walked against that index,
 * and a last pass collects right names the left did not have. For a pair, kind is judged before
 * size and size before time, so the first difference found is the one marked.
 */
#include "app/controller/DirectoryCompare.h"

#include <algorithm>

#include "app/controller/AppStrings.h"

namespace plovik::app {

int CompareTimes(int64_t ATimeA, int64_t APrecisionA, int64_t ATimeB, int64_t APrecisionB)
{
    if (ATimeA < 0 || ATimeB < 0)
        return 0;
    // Each time is an interval of its precision; only intervals that do not meet differ.
    const int64_t endA = ATimeA + std::max<int64_t>(APrecisionA, 1);
    const int64_t endB = ATimeB + std::max<int64_t>(APrecisionB, 1);
    // An entry at 720 with precision 60 covers [720, 780). Against 750 with precision 1 the
    // intervals meet and the result is 0; against 780 the first ends where the second starts, so
    // the result is -1.
    if (endA <= ATimeB)
        return -1;
    if (endB <= ATimeA)
        return 1;
    return 0;
}

namespace {

bool TakesPart(const std::string& AName)
{
    return !AName.empty() && AName != "." && AName != ".." && AName != AppStrings::ParentEntry;
}

} // namespace

TCompareResult CompareDirectories(const std::vector<TCompareEntry>& ALeft, const std::vector<TCompareEntry>& ARight)
{
    std::map<std::string, const TCompareEntry*> right;
    // Of duplicate names the first is kept, as emplace does not overwrite. The pointers stay valid
    // because ARight outlives the map.
    for (const TCompareEntry& entry : ARight)
        if (TakesPart(entry.Name))
            right.emplace(entry.Name, &entry);
    TCompareResult result;
    const auto mark = [&](const std::string& AName, TCompareMark ALeftMark, TCompareMark ARightMark) {
        result.Left[AName] = ALeftMark;
        result.Right[AName] = ARightMark;
        ++result.Differences;
    };
    std::map<std::string, bool> seen;
    for (const TCompareEntry& left : ALeft) {
        // A repeated left name is skipped, so it cannot be counted twice.
        if (!TakesPart(left.Name) || !seen.emplace(left.Name, true).second)
            continue;
        const auto found = right.find(left.Name);
        if (found == right.end()) {
            result.Left[left.Name] = cmOnlyHere;
            ++result.Differences;
            continue;
        }
        const TCompareEntry& other = *found->second;
        if (left.Directory != other.Directory) {
            mark(left.Name, cmKindDiffers, cmKindDiffers);
            continue;
        }
        if (left.Directory)
            continue;
        const bool sizesKnown = left.Size >= 0 && other.Size >= 0;
        if (sizesKnown && left.Size != other.Size) {
            mark(left.Name, cmSizeDiffers, cmSizeDiffers);
            continue;
        }
        const int times = CompareTimes(left.ModifiedTime, left.TimePrecision, other.ModifiedTime, other.TimePrecision);
        if (times != 0)
            mark(left.Name, times > 0 ? cmNewer : cmOlder, times > 0 ? cmOlder : cmNewer);
        else if (!sizesKnown && (left.ModifiedTime < 0 || other.ModifiedTime < 0))
            result.NamesOnly = true;
    }
    for (const auto& [name, entry] : right)
        if (seen.find(name) == seen.end()) {
            result.Right[name] = cmOnlyHere;
            ++result.Differences;
        }
    return result;
}

} // namespace plovik::app
