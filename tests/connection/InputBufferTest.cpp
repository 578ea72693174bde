/*
 * Checks two in-memory byte buffers on their own, with no socket: bytes go in at the end, are
 * taken or discarded at the front, and the tests compare what stays unread. A buffer built with a
 * callback reports each consumed count to a ConsumedLog, whose vector is then matched against the
 * exact sequence of takes and discards. For the managed buffer the storage pointer, read offset
 * and capacity are checked too, as they show when bytes really move.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/IdException.h"
#include "connection/IdTCPConnection.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/PatternStreams.h"
#include "tests/support/Raises.h"

using namespace plovik;
using namespace plovik::test;

namespace {


struct ConsumedLog {
    std::vector<int64_t> Counts;
    // The lambda holds a pointer to this log, so the log must stay at its address and outlive the
    // buffer; declaring it before the buffer gives that order.
    TIdBufferConsumedEvent Callback()
    {
        return [this](TIdSimpleBuffer*, int64_t ACount) { Counts.push_back(ACount); };
    }
};

// Starts at UnreadData and not at Memory, because consumed bytes can still lie in front of the
// read offset.
std::string Unread(TIdManagedBuffer& ABuffer)
{
    return std::string(reinterpret_cast<const char*>(ABuffer.UnreadData()), static_cast<size_t>(ABuffer.Size()));
}

TEST(ManagedBuffer, ConsumingMovesOnlyTheReadOffsetUntilThePackThreshold)
{
    ConsumedLog log;
    TIdManagedBuffer buffer(log.Callback());
    const std::string bytes = PatternString(40000);
    buffer.Append(bytes.data(), 40000);
    const uint8_t* storage = buffer.Memory();

    // An offset of 20000 is under the 32768 threshold, so the block stays where it is and the
    // unread bytes begin at storage + 20000.
    EXPECT_EQ(buffer.TakeText(20000), bytes.substr(0, 20000));
    EXPECT_EQ(buffer.ReadOffset(), 20000);
    EXPECT_EQ(buffer.Memory(), storage);
    EXPECT_EQ(buffer.Size(), 20000);
    EXPECT_EQ(buffer.UnreadData(), storage + 20000);

    buffer.DiscardBytes(15000); // the offset reaches 35000 >= 32768: packed
    EXPECT_EQ(buffer.ReadOffset(), 0);
    EXPECT_EQ(buffer.Size(), 5000);
    EXPECT_EQ(buffer.UnreadData(), buffer.Memory());
    EXPECT_EQ(Unread(buffer), bytes.substr(35000));
    EXPECT_EQ(log.Counts, (std::vector<int64_t>{20000, 15000}));
}

TEST(ManagedBuffer, DiscardingExactlyTheUnreadBytesReleasesTheStorage)
{
    ConsumedLog log;
    TIdManagedBuffer buffer(log.Callback());
    buffer.Append("0123456789", 10);
    buffer.DiscardBytes(3);
    // 3 + 7 uses up all 10 bytes; the offset is far below the pack threshold, yet the storage goes
    // because nothing is left unread.
    buffer.DiscardBytes(7);
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.ReadOffset(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
    EXPECT_EQ(log.Counts, (std::vector<int64_t>{3, 7}));
}

TEST(ManagedBuffer, AppendGoesToTheEndWhateverThePosition)
{
    TIdManagedBuffer buffer;
    buffer.Append("abcdef", 6);
    buffer.DiscardBytes(2);
    // Position 0 is the unread 'c'. An append that wrote at the position would give "ghef".
    buffer.SetPosition(0);
    buffer.Append("gh", 2);
    EXPECT_EQ(Unread(buffer), "cdefgh");
}

TEST(ManagedBuffer, PositionsAreCountedFromTheFirstUnreadByte)
{
    TIdManagedBuffer buffer;
    buffer.Append("abcdef", 6);
    buffer.DiscardBytes(2);
    EXPECT_EQ(buffer.Seek(0, soEnd), 4);
    // Position 1 is 'd', the fourth byte appended, since "ab" is already consumed.
    buffer.SetPosition(1);
    EXPECT_EQ(buffer.Position(), 1);
    char c = 0;
    EXPECT_EQ(buffer.Read(&c, 1), 1);
    EXPECT_EQ(c, 'd');
}

TEST(ManagedBuffer, EmptyReportsNothing)
{
    ConsumedLog log;
    TIdManagedBuffer buffer(log.Callback());
    buffer.Append("abc", 3);
    buffer.Empty();
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_TRUE(log.Counts.empty());
}

TEST(ManagedBuffer, PackWithoutConsumptionChangesNothing)
{
    TIdManagedBuffer buffer;
    buffer.Append("abc", 3);
    buffer.Pack();
    EXPECT_EQ(Unread(buffer), "abc");
    buffer.DiscardBytes(1);
    buffer.Pack();
    EXPECT_EQ(buffer.ReadOffset(), 0);
    EXPECT_EQ(Unread(buffer), "bc");
}

// Both buffer classes refuse to hand out more than they hold and keep their bytes.
template <typename Buffer>
void ExpectOverdrawRefused()
{
    ConsumedLog log;
    Buffer buffer(log.Callback());
    const std::string nine = "123456789";
    // The branch not chosen is dropped at instantiation, so each class needs only the fill method
    // named in its own branch.
    if constexpr (std::is_same_v<Buffer, TIdManagedBuffer>)
        buffer.Append(nine.data(), 9);
    else
        buffer.WriteBuffer(nine.data(), 9);
    ASSERT_RAISES(buffer.TakeText(10), EIdNotEnoughDataInBuffer,
                  "Not enough data in buffer.") << "TakeText beyond the size must raise";
    EXPECT_THROW(buffer.DiscardBytes(10), EIdNotEnoughDataInBuffer);
    // A refused call must leave size and log untouched, which makes the later take of 9 the first
    // count logged.
    EXPECT_EQ(buffer.Size(), 9);
    EXPECT_TRUE(log.Counts.empty());
    EXPECT_EQ(buffer.TakeText(9), nine);
    EXPECT_EQ(log.Counts, (std::vector<int64_t>{9}));
}

TEST(SimpleBuffer, RefusesToTakeMoreThanItHolds) { ExpectOverdrawRefused<TIdSimpleBuffer>(); }
TEST(ManagedBuffer, RefusesToTakeMoreThanItHolds) { ExpectOverdrawRefused<TIdManagedBuffer>(); }

TEST(SimpleBuffer, RemovesFromTheFront)
{
    ConsumedLog log;
    TIdSimpleBuffer buffer(log.Callback());
    buffer.WriteBuffer("abcdef", 6);
    EXPECT_EQ(buffer.TakeText(2), "ab");
    EXPECT_EQ(buffer.Size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Memory()), 4), "cdef");
    buffer.DiscardBytes(4);
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(log.Counts, (std::vector<int64_t>{2, 4}));
}

} // namespace
