#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "stack/IdComponent.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/EventRecorder.h"

using namespace plovik;
using namespace plovik::test;

namespace {


TEST(WorkEvents, NestedStartsOpenAndCloseTheTransferOnlyAtTheOutermostLevel)
{
    TIdComponent component;
    EventRecorder log;
    log.AttachWork(component);
    component.StartWork(wmRead, 10);
    component.AdvanceWork(wmRead, 3);
    component.StartWork(wmRead, 50); // nested: no second begin, no reset
    component.AdvanceWork(wmRead, 4);
    component.FinishWork(wmRead);    // nested: no end
    EXPECT_EQ(component.WorkProgress(wmRead).WorkCount, 7);
    EXPECT_EQ(component.WorkProgress(wmRead).WorkCountMax, 10);
    component.FinishWork(wmRead);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"begin:r:10", "work:r:3", "work:r:7", "end:r"}));
    EXPECT_EQ(component.WorkProgress(wmRead).Nesting, 0);
}

TEST(WorkEvents, ANewOutermostTransferStartsCountingAgain)
{
    TIdComponent component;
    EventRecorder log;
    log.AttachWork(component);
    component.StartWork(wmWrite, 5);
    component.AdvanceWork(wmWrite, 5);
    component.FinishWork(wmWrite);
    component.StartWork(wmWrite, 0);
    component.AdvanceWork(wmWrite, 2);
    component.FinishWork(wmWrite);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"begin:w:5", "work:w:5", "end:w", "begin:w:0", "work:w:2", "end:w"}));
}

TEST(WorkEvents, BytesOutsideATransferAreNotCounted)
{
    TIdComponent component;
    EventRecorder log;
    log.AttachWork(component);
    component.AdvanceWork(wmRead, 100);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(component.WorkProgress(wmRead).WorkCount, 0);
}

TEST(WorkEvents, TheDirectionsAreIndependent)
{
    TIdComponent component;
    EventRecorder log;
    log.AttachWork(component);
    component.StartWork(wmRead, 0);
    component.StartWork(wmWrite, 8);
    component.AdvanceWork(wmWrite, 8);
    component.AdvanceWork(wmRead, 1);
    component.FinishWork(wmWrite);
    component.FinishWork(wmRead);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"begin:r:0", "begin:w:8", "work:w:8", "work:r:1", "end:w", "end:r"}));
}

TEST(WorkEvents, CountsBeyondTwoGibibytesAreCarriedWhole)
{
    TIdComponent component;
    EventRecorder log;
    log.AttachWork(component);
    const int64_t big = (int64_t{1} << 32) + 5;
    component.StartWork(wmRead, big);
    component.AdvanceWork(wmRead, int64_t{1} << 31);
    component.AdvanceWork(wmRead, int64_t{1} << 31);
    component.FinishWork(wmRead);
    EXPECT_EQ(log.Only("begin:"), (std::vector<std::string>{"begin:r:4294967301"}));
    EXPECT_EQ(log.Only("work:"), (std::vector<std::string>{"work:r:2147483648", "work:r:4294967296"}));
}

TEST(WorkEvents, AFailingEndHandlerStillClosesTheLevel)
{
    TIdComponent component;
    component.SetOnWorkEnd([](TObject*, TWorkMode) { throw std::runtime_error("handler failed"); });
    component.StartWork(wmRead, 0);
    EXPECT_THROW(component.FinishWork(wmRead), std::runtime_error);
    EXPECT_EQ(component.WorkProgress(wmRead).Nesting, 0);
}

} // namespace
