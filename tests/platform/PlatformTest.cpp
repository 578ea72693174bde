/*
 * Checks text formatting and parsing, string lists, owned components, streams, threads and date
 * values by calling them and comparing results. Each test builds its own objects, so tests can run
 * alone and in any order. Where one rule has many inputs, a table of cases drives a loop and the
 * failure message names the case. Behaviour that shows only from inside an object is observed
 * through small derived classes that record what was called on them. Order matters within a test:
 * streams close before the file is opened again, and a worker is waited for before its results are
 * read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/Thread.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"

using namespace plovik;
using namespace plovik::test;

namespace {

TEST(Format, SubstitutesTextAndNumbersAndIgnoresExtraArguments)
{
    EXPECT_EQ(Format("Resolving hostname %s.", {std::string("h")}), "Resolving hostname h.");
    EXPECT_EQ(Format("Resolving hostname %s.", {std::string()}), "Resolving hostname .");
    EXPECT_EQ(Format("Socket Error # %d\r\n%s", {int64_t{10061}, std::string("Connection refused.")}),
              "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(Format("%s", {std::string("a"), std::string("b")}), "a");
    // A doubled percent sign prints one and uses up no argument, so -5 is still there for %d.
    EXPECT_EQ(Format("100%% %d", {int64_t{-5}}), "100% -5");
    // A placeholder left without an argument becomes empty text; it raises no error.
    EXPECT_EQ(Format("%s and %s", {std::string("one")}), "one and ");
}

TEST(IntegerConversion, FollowsTheRunTimeRules)
{
    // Blanks are accepted before the number but not after it, and $, 0x and x in either case
    // introduce hexadecimal. A sign or prefix with no digits is refused. The twenty nines exceed
    // the largest 64-bit value, 9223372036854775807, so that text must fail and not wrap.
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},       {"  42", true, 42},   {"-7", true, -7},      {"+7", true, 7},
        {"$ff", true, 255},   {"0x1F", true, 31},   {"x10", true, 16},     {"X10", true, 16},
        {"", false, 0},       {" ", false, 0},      {"12 ", false, 0},     {"1a", false, 0},
        {"-", false, 0},      {"$", false, 0},      {"4294967295", true, 4294967295LL},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int64_t v = -1;
        EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
        // The value is compared only after success, so the zeros in the failing rows promise
        // nothing about what v holds then.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // The same 32 bits are judged differently by notation: decimal 4294967295 is above the largest
    // 32-bit integer, 2147483647, and throws, while $FFFFFFFF is taken as a bit pattern and gives
    // -1.
    EXPECT_THROW(StrToInt("4294967295"), EConvertError);
    EXPECT_EQ(StrToInt("$FFFFFFFF"), -1);
    ASSERT_RAISES(StrToInt("19a"), EConvertError, "'19a' is not a valid integer value");
}

TEST(Text, TrimRemovesControlCharactersAndBlanksOnly)
{
    // Trimming stops at the first character above the blank from each end, so the blank between a
    // and b stays while the trailing \x01 goes.
    EXPECT_EQ(Trim(std::string("\r\n\t a b \x01\x20")), "a b");
    EXPECT_EQ(TrimLeft("  x "), "x ");
    EXPECT_EQ(TrimRight("  x "), "  x");
    EXPECT_EQ(Trim(""), "");
    // Only ASCII letters change case; the byte \xe9 must come through untouched.
    EXPECT_EQ(UpperCase("drwx\xe9"), "DRWX\xe9");
    EXPECT_TRUE(SameText("Localhost", "LOCALHOST"));
}

TEST(StringList, SplitsTextIntoLinesByEveryLineEnd)
{
    // CR LF counts as one line end but LF CR as two, which puts an empty line between a and b. A
    // line end closes its line and opens no further one, so "\n" is one empty line. The last text
    // is given its length, 6, because a plain literal would end at the NUL; SetText itself stops
    // there, so c is lost.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {std::string("a\nb\0c\n", 6), {"a", "b"}},
    };
    for (const auto& c : cases) {
        TStringList l;
        // An entry from before shows that SetText replaces the list and does not append, even when
        // the text is empty.
        l.Add("old");
        l.SetText(c.text);
        EXPECT_EQ(l.Lines(), c.lines) << testing::PrintToString(c.text);
    }
}

// Text from a peer: a NUL is a byte of its line, not the end of the text, so that
// nothing after it is silently dropped.
TEST(StringList, SetTextKeepingNulKeepsANulInItsLine)
{
    // The 13 counts the embedded NULs and the last one, which has no line end after it and must
    // still form a line of its own.
    const std::string text("a\r\nb\0c\r\nd\0\r\n\0", 13);
    TStringList l;
    l.Add("old");
    l.SetTextKeepingNul(text);
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a", std::string("b\0c", 3), std::string("d\0", 2),
                                                   std::string("\0", 1)}));
    // The same text through SetText ends at the first NUL, after b.
    l.SetText(text);
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a", "b"}));
    l.SetTextKeepingNul(std::string());
    EXPECT_TRUE(l.IsEmpty());
}

TEST(StringList, SortedListsIgnoreCaseAndIndexErrorsNameTheIndex)
{
    TStringList l;
    // Sorting is switched on before the first Add, so each entry goes straight to its place: Alpha
    // is added second but lands ahead of beta.
    l.SetSorted(true);
    for (const char* s : {"beta", "Alpha", "gamma", "alpha2"})
        l.Add(s);
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"Alpha", "alpha2", "beta", "gamma"}));
    ASSERT_RAISES(l.Strings(-1), EListError, "List index out of bounds (-1)");
}

// One change to a list, with the lines expected after it when the list held one, two, three
// before. The change is a function so that the same one can be applied to the assigned list, the
// copy and the source.
struct ChangeCase {
    const char* Name;
    std::function<void(TStringList& AList)> Change;
    std::vector<std::string> After;
};

TEST(StringList, ACopyOrAnAssignedListSharesItsEntriesUntilOneSideChanges)
{
    const std::vector<std::string> original{"one", "two", "three"};
    const std::vector<ChangeCase> cases = {
        {"Add", [](TStringList& L) { L.Add("four"); }, {"one", "two", "three", "four"}},
        {"Insert", [](TStringList& L) { L.Insert(0, "zero"); }, {"zero", "one", "two", "three"}},
        {"Delete", [](TStringList& L) { L.Delete(1); }, {"one", "three"}},
        {"SetStrings", [](TStringList& L) { L.SetStrings(2, "a longer third"); }, {"one", "two", "a longer third"}},
        {"Clear", [](TStringList& L) { L.Clear(); }, {}},
        {"SetText", [](TStringList& L) { L.SetText("x\ny"); }, {"x", "y"}},
        {"SetSorted", [](TStringList& L) { L.SetSorted(true); }, {"one", "three", "two"}},
    };
    for (const ChangeCase& k : cases) {
        SCOPED_TRACE(k.Name);
        TStringList source;
        source.SetText("one\r\ntwo\r\nthree\r\n");
        TStringList assigned;
        assigned.Assign(&source);
        TStringList copied(source);
        const std::vector<std::string>& before = source.Lines();
        k.Change(assigned);
        // The copy is changed after the assigned list and must still start from the original three
        // lines; with Delete, a leak between them would remove two lines instead of one.
        k.Change(copied);
        EXPECT_EQ(assigned.Lines(), k.After);
        EXPECT_EQ(copied.Lines(), k.After);
        EXPECT_EQ(source.Lines(), original);
        EXPECT_EQ(before, original) << "the source's own lines stay as they were";
        // And the other way round: the source changes, the lists made from it do not.
        TStringList later;
        later.Assign(&source);
        k.Change(source);
        EXPECT_EQ(source.Lines(), k.After);
        EXPECT_EQ(later.Lines(), original);
    }
}

TEST(StringList, EntriesStayRightThroughManyChangesAndLongTexts)
{
    // Changes that leave most stored bytes unused make the list keep only its own.
    TStringList l;
    // A plain vector goes through the same changes and serves as the reference for the list.
    std::vector<std::string> model;
    for (int i = 0; i < 2000; ++i) {
        // Lengths vary from 0 to 36 letters plus the number, so a replacement seldom fits the old
        // entry exactly. Round 40 gives "ooo40".
        const std::string value = std::string(static_cast<size_t>(i % 37), 'a' + static_cast<char>(i % 26)) + std::to_string(i);
        // Rounds add, replace and delete in turn. An empty model forces an add, which keeps the
        // remainders by model.size() below from dividing by zero. The last round, 1999, is a
        // replacement, so one entry remains for model.back() to read.
        if (i % 3 == 0 || model.empty()) {
            l.Add(value);
            model.push_back(value);
        } else if (i % 3 == 1) {
            const int at = i % static_cast<int>(model.size());
            l.SetStrings(at, value);
            model[static_cast<size_t>(at)] = value;
        } else {
            const int at = (i * 7) % static_cast<int>(model.size());
            l.Delete(at);
            model.erase(model.begin() + at);
        }
        ASSERT_EQ(l.Count(), static_cast<int>(model.size()));
    }
    EXPECT_EQ(l.Lines(), model);
    for (size_t i = 0; i < model.size(); ++i)
        EXPECT_EQ(l[static_cast<int>(i)], model[i]);
    EXPECT_EQ(l.IndexOf(model.back()), static_cast<int>(model.size()) - 1);
    std::string text;
    // Text() ends each line with CR LF, the last one included.
    for (const std::string& line : model)
        text += line + "\r\n";
    EXPECT_EQ(l.Text(), text);
    // A text of many lines, given up by its owner, is the list's own.
    std::string big;
    // Odd numbers end in CR LF and even ones in LF alone, so the count comes out right only if
    // both are taken as a single line end.
    for (int i = 0; i < 100000; ++i)
        big += "name-" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    TStringList names;
    names.SetText(std::move(big));
    ASSERT_EQ(names.Count(), 100000);
    EXPECT_EQ(names[0], "name-0");
    EXPECT_EQ(names[99999], "name-99999");
}

// A component that writes its own destruction, and the removal of the component it watches, to a
// log shared with other probes. The order of the log entries is what the tests check.
class Probe : public TComponent {
public:
    Probe(TComponent* AOwner, std::vector<std::string>* ALog, std::string AName)
        : TComponent(AOwner), FLog(ALog), FName(std::move(AName)) {}
    // This body runs before the base destructor, which frees owned components and notifies
    // watchers. That is why "free owner" precedes "free child", and "free child" precedes "watcher
    // told".
    ~Probe() override { FLog->push_back("free " + FName); }
    TComponent* Watched = nullptr;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override
    {
        // Notices about other components or operations are ignored. Clearing Watched avoids a
        // dangling pointer, since the component is on its way out.
        if (AOperation == opRemove && AComponent == Watched) {
            FLog->push_back(FName + " told");
            Watched = nullptr;
        }
    }

private:
    // Not owned. The log must outlive each probe, because the destructor still writes to it.
    std::vector<std::string>* FLog;
    std::string FName;
};

TEST(Component, OwnerFreesWhatItOwnsAndFreeNotificationTellsTheWatcher)
{
    // Declared ahead of watcher, so it is destroyed later and can still take the watcher's entry
    // when the test ends.
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, &log, "owner");
    auto* child = new Probe(owner, &log, "child");
    Probe watcher(nullptr, &log, "watcher");
    watcher.Watched = child;
    // The watcher neither owns the child nor is owned by it, so this registration is what brings
    // it the notice.
    watcher.FreeNotification(child);
    EXPECT_EQ(owner->ComponentCount(), 1);
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free child", "watcher told"}));
    EXPECT_EQ(watcher.Watched, nullptr);
}

TEST(Component, AWatcherThatGoesFirstIsForgotten)
{
    std::vector<std::string> log;
    auto target = std::make_unique<Probe>(nullptr, &log, "target");
    // The watcher's place is used again by a new component, as an allocator reuses a
    // freed block: a target that kept the old address would tell the newcomer.
    alignas(Probe) unsigned char place[sizeof(Probe)];
    auto* watcher = new (place) Probe(nullptr, &log, "watcher");
    watcher->Watched = target.get();
    watcher->FreeNotification(target.get());
    // Called by hand because the object sits in a local buffer that delete must not release.
    // Destruction has to withdraw the registration held by the target.
    watcher->~Probe();
    auto* successor = new (place) Probe(nullptr, &log, "successor");
    // The successor watches the target but never registers. A notice sent to the old address would
    // therefore pass the check in Notification and add "successor told" to the log.
    successor->Watched = target.get();
    target.reset();
    successor->~Probe();
    EXPECT_EQ(log, (std::vector<std::string>{"free watcher", "free target", "free successor"}));
}

TEST(Persistent, UnrelatedAssignmentIsRefused)
{
    TStringList a;
    TMemoryStream* unused = nullptr;
    (void)unused;
    // Derives from TPersistent alone, so Assign accepts it at compile time and the refusal has to
    // come at run time.
    class Other : public TPersistent {};
    Other o;
    if (const auto e = RAISED(a.Assign(&o), EConvertError)) {
        EXPECT_NE(std::string(e->what()).find("Cannot assign a "), std::string::npos);
    }
}

TEST(Collection, ItemsBelongToTheirCollection)
{
    TCollection c;
    // An item joins the collection through its constructor, and the collection frees what is left,
    // so b needs no delete.
    auto* a = new TCollectionItem(&c);
    auto* b = new TCollectionItem(&c);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(b->Index(), 1);
    // A deleted item leaves the collection by itself: b moves from index 1 to 0, and index 1 is
    // then out of range.
    delete a;
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(b->Index(), 0);
    EXPECT_THROW(c.Items(1), EListError);
}

// A listing of a million entries is a collection of a million items, cleared whenever
// the next listing replaces it: clearing must not search the collection for each item
// it deletes (that took hours). The bound only catches the hang.
TEST(Collection, AMillionItemsAreClearedWithoutASearchPerItem)
{
    // Shared with the worker, which may still be clearing when a failed test returns; its own
    // reference keeps the collection alive until then.
    auto c = std::make_shared<TCollection>();
    constexpr int count = 1000000;
    for (int i = 0; i < count; ++i)
        new TCollectionItem(c.get());
    ASSERT_EQ(c->Count(), count);
    std::promise<void> done;
    // Taken before the promise is moved into the thread, since the moved-from promise can no
    // longer give one.
    std::future<void> cleared = done.get_future();
    // Detached: a clear that hangs fails the test instead of holding it.
    std::thread([c, done = std::move(done)]() mutable {
        c->Clear();
        done.set_value();
    }).detach();
    // Must end the test on a timeout, because the lines below would touch the collection while the
    // worker is still changing it.
    ASSERT_EQ(cleared.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "Clear hangs";
    EXPECT_EQ(c->Count(), 0);
    // The item in the middle still goes from its place, the others keep their order.
    auto* a = new TCollectionItem(c.get());
    auto* b = new TCollectionItem(c.get());
    auto* d = new TCollectionItem(c.get());
    delete b;
    EXPECT_EQ(a->Index(), 0);
    EXPECT_EQ(d->Index(), 1);
}

TEST(MemoryStream, GrowsOnWriteAndKeepsThePosition)
{
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    EXPECT_EQ(m.Size(), 5);
    m.SetPosition(1);
    char buf[8] = {};
    // From position 1 only 4 of the 5 bytes are left, so Read returns a short count. The zeroed
    // buffer supplies the terminator for the comparison.
    EXPECT_EQ(m.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "ello");
    m.SetSize(2);
    // Shrinking to 2 pulls the position back from 5 to the new end.
    EXPECT_EQ(m.Position(), 2);
    // A position past the end is allowed. The write at 4 makes the size 5 and the gap at bytes 2
    // and 3 reads as zeros, not as the old "ll".
    m.SetPosition(4);
    m.WriteBuffer("x", 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), 5), std::string("he\0\0x", 5));
    // The position is now at the end. ReadBuffer needs the full count and throws where Read would
    // return fewer bytes.
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
}

TEST(FileStream, CreatesOpensAndHonoursSharing)
{
    plovik::test::TempDir dir;
    std::string name = dir.File("f.bin");
    {
        TFileStream f(name, fmCreate);
        f.WriteBuffer("abcdef", 6);
        EXPECT_EQ(f.Size(), 6);
        // An exclusive open refuses a second opener that wants to share.
        EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
    }
    {
        // The creating stream closed at the end of its block; its exclusive hold would otherwise
        // make this open fail.
        TFileStream r(name, fmOpenRead | fmShareDenyNone);
        char buf[3];
        r.ReadBuffer(buf, 3);
        EXPECT_EQ(std::string(buf, 3), "abc");
    }
    // Created again, a file that holds bytes starts empty; so does one that held none.
    for (const char* content : {"abcdef", ""}) {
        {
            TFileStream f(name, fmCreate);
            EXPECT_EQ(f.Size(), 0) << '"' << content << '"';
            f.WriteBuffer(content, static_cast<int64_t>(std::strlen(content)));
        }
        // Opens over what f has just written: six bytes in the first turn, none in the second.
        TFileStream again(name, fmCreate);
        EXPECT_EQ(again.Size(), 0);
        again.WriteBuffer("xy", 2);
        EXPECT_EQ(again.Size(), 2);
    }
    if (const auto e = RAISED(TFileStream missing(dir.File("none"), fmOpenRead), EFOpenError)) {
        EXPECT_NE(std::string(e->what()).find("Cannot open file \"" + dir.File("none") + "\"."), std::string::npos);
    }
}

// Execute runs once the test calls Start, when the object is complete. Started from the base
// constructor, it could write Ran before that member was initialised.
class FlagThread : public TThread {
public:
    FlagThread() : TThread(true) {}
    // Atomic because the worker writes it and the test's thread reads it.
    std::atomic<bool> Ran{false};

protected:
    void Execute() override
    {
        Ran = true;
        Terminate();
    }
};

TEST(Thread, RunsExecuteAndSignalsThroughTerminated)
{
    FlagThread t;
    t.Start();
    // Both flags are set inside Execute, so they can be checked only after it has finished.
    t.WaitFor();
    EXPECT_TRUE(t.Ran);
    EXPECT_TRUE(t.Terminated());
}

TEST(DateTime, DaysSince1899WithTheTimeAsFraction)
{
    // The whole part counts days from 30 December 1899 and the fraction is the share of a day, so
    // 06:00 is 0.25. Day -1 at 06:00 is -1.25: the fraction extends away from zero and is not
    // added to give -0.75.
    struct Case {
        int Y, Mo, D, H, Mi, S, Ms;
        TDateTime Expected;
    };
    for (const Case& c : std::vector<Case>{{1899, 12, 30, 0, 0, 0, 0, 0.0},
                                           {1970, 1, 1, 0, 0, 0, 0, 25569.0},
                                           {2000, 1, 1, 12, 0, 0, 0, 36526.5},
                                           {2024, 2, 29, 6, 0, 0, 0, 45351.25},
                                           // Before day 0 the days count down, the time forward.
                                           {1899, 12, 29, 6, 0, 0, 0, -1.25}}) {
        // A start value that no row expects, so an encode that reported success without storing
        // anything would show.
        TDateTime value = 99;
        ASSERT_TRUE(TryEncodeDateTime(c.Y, c.Mo, c.D, c.H, c.Mi, c.S, c.Ms, value)) << c.Y << "-" << c.Mo << "-" << c.D;
        EXPECT_DOUBLE_EQ(value, c.Expected) << c.Y << "-" << c.Mo << "-" << c.D;
        int y, mo, d, h, mi, sec, ms;
        DecodeDateTime(value, y, mo, d, h, mi, sec, ms);
        EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, sec, ms}), (std::vector<int>{c.Y, c.Mo, c.D, c.H, c.Mi, c.S, c.Ms}));
    }
    TDateTime value = 0;
    // 02:00:26.999 has no exact binary fraction, so a decode that cut off instead of rounding
    // could come out a millisecond short.
    TryEncodeDateTime(2026, 12, 21, 2, 0, 26, 999, value);
    int y, mo, d, h, mi, sec, ms;
    DecodeDateTime(value, y, mo, d, h, mi, sec, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, sec, ms}), (std::vector<int>{2026, 12, 21, 2, 0, 26, 999}));
}

TEST(DateTime, DatesAndTimesThatDoNotExistAreRefused)
{
    TDateTime value = 7;
    // Each row breaks one limit, mostly by a single step. 1900 is no leap year, being divisible by
    // 100 but not by 400, and 24:00 is not accepted as the end of a day.
    for (const auto& parts : std::vector<std::vector<int>>{{2023, 2, 29, 0, 0, 0, 0},
                                                           {1900, 2, 29, 0, 0, 0, 0},
                                                           {2024, 13, 1, 0, 0, 0, 0},
                                                           {2024, 4, 31, 0, 0, 0, 0},
                                                           {2024, 1, 0, 0, 0, 0, 0},
                                                           {2024, 1, 1, 24, 0, 0, 0},
                                                           {2024, 1, 1, 0, 60, 0, 0},
                                                           {2024, 1, 1, 0, 0, 60, 0},
                                                           {2024, 1, 1, 0, 0, 0, 1000},
                                                           {0, 1, 1, 0, 0, 0, 0}})
        EXPECT_FALSE(TryEncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], value))
            << parts[0] << "-" << parts[1] << "-" << parts[2] << " " << parts[3] << ":" << parts[4] << ":" << parts[5];
    // A refused date leaves the output alone: the 7 set at the start survives all ten calls.
    EXPECT_EQ(value, 7);
}

} // namespace
