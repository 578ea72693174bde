// Inputs that the fuzz targets found harmful, replayed against a real loopback peer.

#include <gtest/gtest.h>

#include <string>

#include "base/IdException.h"
#include "connection/IdTCPClient.h"
#include "platform/Streams.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// A peer that announces 2147483647 bytes for a counted read and sends five: the
// announced count must not become storage before the bytes arrive.
TEST(FuzzFindings, AnAnnouncedByteCountDoesNotAllocateAhead)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.Send(std::string("\x7f\xff\xff\xff" "hello", 9));
    });
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    TMemoryStream stream;
    bool finished = plovik::test::RunWithTimeout(
        [&] {
            client.OpenConnection(-1);
            EXPECT_THROW(client.ReadIntoStream(&stream, -1, false), EIdConnClosedGracefully);
        },
        10000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5), "hello");
    EXPECT_LT(stream.Capacity(), 1024 * 1024);
}

} // namespace
