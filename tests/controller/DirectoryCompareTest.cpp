// The comparison of two directories: names on one side only, kinds, sizes, and times
// at the precision each side knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controller/DirectoryCompare.h"

using namespace plovik::app;

namespace {

TCompareEntry File(const std::string& AName, int64_t ASize, int64_t ATime, int64_t APrecision = 1)
{
    return TCompareEntry{AName, false, ASize, ATime, APrecision};
}

TCompareEntry Directory(const std::string& AName) { return TCompareEntry{AName, true, -1, 1000, 1}; }

struct TimeCase {
    const char* Name;
    int64_t TimeA, PrecisionA, TimeB, PrecisionB;
    int Expected;
};

// 1700000000 is 2023-11-14 22:13:20 UTC; 1699999980 the start of that minute,
// 1699920000 the start of that day.
const TimeCase TimeCases[] = {
    {"SameSecond", 1700000000, 1, 1700000000, 1, 0},
    {"OneSecondApartIsADifferenceInSeconds", 1700000001, 1, 1700000000, 1, 1},
    {"OlderBySeconds", 1700000000, 1, 1700000005, 1, -1},
    {"SecondsInsideTheMinuteOfACoarserSide", 1700000000, 1, 1699999980, 60, 0},
    {"TheLastSecondOfTheMinute", 1700000039, 1, 1699999980, 60, 0},
    {"TheSecondAfterTheMinute", 1700000040, 1, 1699999980, 60, 1},
    {"BeforeTheMinute", 1699999979, 1, 1699999980, 60, -1},
    {"MinutesInsideTheDay", 1700000000, 60, 1699920000, 86400, 0},
    {"TheNextDay", 1700006400, 60, 1699920000, 86400, 1},
    {"UnknownTimeIsNoDifference", -1, 1, 1700000000, 1, 0},
    {"BothUnknown", -1, 1, -1, 1, 0},
};

class CompareTimesTable : public ::testing::TestWithParam<TimeCase> {};

} // namespace

TEST_P(CompareTimesTable, DiffersOnlyWhereBothPrecisionsSaySo)
{
    const TimeCase& c = GetParam();
    EXPECT_EQ(CompareTimes(c.TimeA, c.PrecisionA, c.TimeB, c.PrecisionB), c.Expected);
    // The same pair the other way round gives the opposite answer.
    EXPECT_EQ(CompareTimes(c.TimeB, c.PrecisionB, c.TimeA, c.PrecisionA), -c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareTimesTable, ::testing::ValuesIn(TimeCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(CompareDirectories, MarksEachKindOfDifferenceOnBothSides)
{
    const std::vector<TCompareEntry> left = {
        Directory("[..]"),
        Directory("both"),
        Directory("left-only-dir"),
        File("same.txt", 10, 1700000000),
        File("bigger.txt", 11, 1700000000),
        File("newer.txt", 10, 1700000100),
        File("older.txt", 10, 1700000000),
        File("left.txt", 1, 1),
        File("kind", 3, 1700000000),
        File("minute.txt", 10, 1700000010),
    };
    const std::vector<TCompareEntry> right = {
        Directory("[..]"),
        Directory("both"),
        File("same.txt", 10, 1700000000),
        File("bigger.txt", 10, 1700000000),
        File("newer.txt", 10, 1700000000),
        File("older.txt", 10, 1700000100),
        File("right.txt", 1, 1),
        Directory("kind"),
        // Known to the minute only: the left's seconds lie inside it.
        File("minute.txt", 10, 1699999980, 60),
    };
    const TCompareResult result = CompareDirectories(left, right);
    EXPECT_EQ(result.Left, (TCompareMarks{{"left-only-dir", cmOnlyHere},
                                          {"bigger.txt", cmSizeDiffers},
                                          {"newer.txt", cmNewer},
                                          {"older.txt", cmOlder},
                                          {"left.txt", cmOnlyHere},
                                          {"kind", cmKindDiffers}}));
    EXPECT_EQ(result.Right, (TCompareMarks{{"bigger.txt", cmSizeDiffers},
                                           {"newer.txt", cmOlder},
                                           {"older.txt", cmNewer},
                                           {"right.txt", cmOnlyHere},
                                           {"kind", cmKindDiffers}}));
    EXPECT_EQ(result.Differences, 7);
    EXPECT_FALSE(result.NamesOnly);
}

TEST(CompareDirectories, NamesAreComparedAsBytesAndUnknownDetailsMarkNothing)
{
    // A listing by names alone (sizes and times unknown) finds only what is missing.
    const std::vector<TCompareEntry> left = {File("Readme", -1, -1), File("a.txt", -1, -1), File("ł.txt", -1, -1)};
    const std::vector<TCompareEntry> right = {File("readme", 5, 1700000000), File("a.txt", 7, 1700000000),
                                              File("ł.txt", 7, 1700000000)};
    const TCompareResult result = CompareDirectories(left, right);
    EXPECT_EQ(result.Left, (TCompareMarks{{"Readme", cmOnlyHere}}));
    EXPECT_EQ(result.Right, (TCompareMarks{{"readme", cmOnlyHere}}));
    EXPECT_EQ(result.Differences, 2);
    EXPECT_TRUE(result.NamesOnly);
}

TEST(CompareDirectories, ASizeKnownOnOneSideOnlyLeavesTheTimeToDecide)
{
    const TCompareResult result =
        CompareDirectories({File("a", -1, 1700000100), File("b", -1, 1700000000)},
                           {File("a", 9, 1700000000), File("b", 9, 1700000000)});
    EXPECT_EQ(result.Left, (TCompareMarks{{"a", cmNewer}}));
    EXPECT_EQ(result.Right, (TCompareMarks{{"a", cmOlder}}));
    EXPECT_FALSE(result.NamesOnly);
}

TEST(CompareDirectories, EmptySidesAndRepeatedNames)
{
    EXPECT_EQ(CompareDirectories({}, {}).Differences, 0);
    const TCompareResult result =
        CompareDirectories({File("x", 1, 1), File("x", 1, 1), File(".", 0, 0), File("..", 0, 0)}, {});
    EXPECT_EQ(result.Left, (TCompareMarks{{"x", cmOnlyHere}}));
    EXPECT_EQ(result.Differences, 1);
}
