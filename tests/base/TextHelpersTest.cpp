/*
 * Checks the text search and cutting helpers from base/IdGlobal.h, mostly with tables of inputs
 * and expected results that one loop runs through. The expected positions are one-based, so 0 is
 * free to mean not found. The tables lean on the edges: empty text, a missing needle, NUL bytes
 * and starts outside the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/IdGlobal.h"

using namespace plovik;

namespace {

struct CutCase {
    std::string input, delim;
    std::string result, rest;
};

TEST(CutToken, CutsTheTextBeforeTheDelimiterAndDropsTheDelimiter)
{
    // The NUL case needs its length spelled out: built from the bare literal, the string would end
    // at "ab".
    const CutCase cases[] = {
        {"192,168,0,1,4,1", ",", "192", "168,0,1,4,1"},
        {"no delimiter here", ",", "no delimiter here", ""},
        {"", ",", "", ""},
        {",lead", ",", "", "lead"},
        {"trail,", ",", "trail", ""},
        {"a::b::c", "::", "a", "b::c"},
        {std::string("ab\0cd", 5), std::string(1, '\0'), "ab", "cd"},
        {"one two", " ", "one", "two"},
    };
    for (const auto& c : cases) {
        // CutToken shortens the string it is given, so each const case is cut on a copy.
        std::string input = c.input;
        EXPECT_EQ(CutToken(input, c.delim, true, true), c.result) << c.input;
        EXPECT_EQ(input, c.rest) << c.input;
    }
}

TEST(CutToken, KeepsTheInputWithoutRemove)
{
    std::string input = "a,b";
    EXPECT_EQ(CutToken(input, ",", false, true), "a");
    EXPECT_EQ(input, "a,b");
}

TEST(CutToken, SixCutsTakeAPassiveAddressApart)
{
    std::string input = "127,0,0,1,4,210";
    std::string parts;
    // The sixth cut finds no comma and takes the whole remainder, "210", which leaves the input
    // empty.
    for (int i = 0; i < 6; ++i)
        parts += "[" + CutToken(input, ",", true, true) + "]";
    EXPECT_EQ(parts, "[127][0][0][1][4][210]");
    EXPECT_EQ(input, "");
}

struct ReverseCase {
    std::string sub, text;
    int32_t start, expected;
};

TEST(ReversePos, FindsTheLastOccurrenceAtOrBeforeTheStart)
{
    // A start of -1 searches from the end, while 0 and -5 find nothing. From 7 the space at 8 is
    // out of reach, so the one at 4 is found.
    const ReverseCase cases[] = {
        {" ", "one two three", -1, 8},
        {" ", "one two three", 7, 4},
        {" ", "one two three", 3, 0},
        {"ONE", "one two one", -1, 9},   // case does not matter
        {"three", "one two three", -1, 9},
        {"longer than text", "short", -1, 0},
        {"x", "abc", -1, 0},
        {"a", "abc", 0, 0},
        {"a", "abc", -5, 0},
        {"c", "abc", 100, 3},             // a start beyond the last fit is pulled back
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReversePos(c.sub, c.text, c.start), c.expected) << c.sub << " in " << c.text << " from " << c.start;
}

struct MemoryCase {
    std::string sub, block;
    int32_t expected;
};

TEST(FindInMemory, ReturnsTheOneBasedOffsetOfTheFirstMatch)
{
    const MemoryCase cases[] = {
        {"\n", "\nabc", 1},
        {"\n", "abc\n", 4},
        {"\r\n", "ab\r\rx\r\n", 6},
        {"abc", "ababc", 3},
        {"abc", "ab", 0},
        {"", "abc", 0},
        {"x", "", 0},
        {std::string(1, '\0'), std::string("a\0b", 3), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindInMemory(c.sub, c.block.data(), static_cast<int32_t>(c.block.size())), c.expected) << c.block;
    EXPECT_EQ(FindInMemory("a", nullptr, 0), 0);
}

TEST(FindInMemory, LooksOnlyAtTheGivenSize)
{
    const std::string block = "abcdef";
    // "ef" sits at 5 and 6, so a size of 5 cuts off its last byte; "de" ends exactly on the limit.
    EXPECT_EQ(FindInMemory("ef", block.data(), 5), 0);
    EXPECT_EQ(FindInMemory("de", block.data(), 5), 4);
}

TEST(TextPos, SearchesBytewise)
{
    EXPECT_EQ(TextPos("b", "abc"), 2);
    EXPECT_EQ(TextPos("B", "abc"), 0);
    EXPECT_EQ(TextPos("\xE9", "caf\xE9 \xE9"), 4);
    EXPECT_EQ(TextPos("zz", "abc"), 0);
    EXPECT_EQ(TextPos("", "abc"), 0);
}

TEST(IsMainThread, IsTrueOnlyOnTheThreadThatStartedTheProcess)
{
    EXPECT_TRUE(IsMainThread());
    // Starts as true so that a worker that never stored its answer fails the test; the join orders
    // the store before the read.
    bool onWorker = true;
    std::thread t([&] { onWorker = IsMainThread(); });
    t.join();
    EXPECT_FALSE(onWorker);
}

} // namespace
