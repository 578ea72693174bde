// A thousand connect/login/close cycles and a thousand transfers against the real FTP
// server, failures among them: afterwards the process holds the same descriptors and
// the same heap as before (the sanitizer build also checks for leaks at exit).

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "platform/Streams.h"
#include "stack/IdSocketErrors.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;
using namespace plovik::test;

#if defined(__SANITIZE_ADDRESS__)
// Repeats connects, transfers and failures many times and compares the process's open descriptors
// and heap with readings taken before the loop. Each test first does a warm-up, then takes the
// readings, runs the loop under a time limit and compares. That order has to be kept: whatever is
// first allocated after the readings counts as growth. The first two tests log in to a real server
// through one shared helper, while the last uses a refusing port and scripted servers.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes of heap in use now.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer replaces malloc, so glibc's own statistics would not show these
    // allocations.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Growth smaller than this over a thousand cycles is noise, not a leak per cycle.
constexpr long HeapSlack = 16 * 1024;

// Stores all settings again on each call, so it serves a new client as well as one that has been
// closed.
void Login(TIdFTP& AFtp, const plovik::test::FtpServer& AServer)
{
    AFtp.SetHost("127.0.0.1");
    AFtp.SetPort(AServer.Port());
    AFtp.SetUsername(AServer.User());
    AFtp.SetPassword(AServer.Password());
    AFtp.SetPassive(true);
    AFtp.ConnectAndLogin(true, -1);
}

// Builds the string from address and length, so zero bytes in random content do not cut it short,
// and the stream's position does not matter.
std::string StreamText(TMemoryStream& AStream)
{
    return std::string(reinterpret_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

TEST(ResourceCycles, AThousandConnectLoginCloseCyclesLeaveNothingBehind)
{
    plovik::test::FtpServer server;
    // Kept for the whole test, so that anything piling up inside a reused component shows, next to
    // the clients made anew.
    auto longLived = std::make_unique<TIdFTP>();
    // Warm-up: the first use of the stack and of the long-lived component.
    ASSERT_TRUE(plovik::test::RunWithTimeout(
        [&] {
            // Both ways of the loop below are walked once, the reused client and the new one.
            Login(*longLived, server);
            longLived->CloseConnection();
            TIdFTP fresh;
            Login(fresh, server);
            fresh.CloseConnection();
        },
        10000));
    // Both readings are taken with no client connected, the same state in which the loop ends.
    const int descriptors = plovik::test::OpenDescriptorCount();
    const size_t heap = HeapInUse();

    bool finished = plovik::test::RunWithTimeout(
        [&] {
            for (int i = 0; i < 1000; ++i) {
                if (i % 2 == 0) {
                    Login(*longLived, server);
                    longLived->CloseConnection();
                } else {
                    TIdFTP fresh;
                    Login(fresh, server);
                    // Of the 500 new clients the 100 with i = 1, 11, 21 and so on close
                    // themselves; for the other 400 the destructor has to release the socket.
                    if (i % 10 == 1)
                        fresh.CloseConnection(); // the others close by destruction
                }
            }
        },
        120000);
    // If the loop did not end, the readings below would mean nothing.
    ASSERT_TRUE(finished);
    EXPECT_FALSE(longLived->IsConnected());
    EXPECT_EQ(plovik::test::OpenDescriptorCount(), descriptors);
    // Cast to signed because the heap may also shrink, and an unsigned difference would then wrap
    // to a huge value. 16384 bytes over 1000 cycles is about 16 each, so a leak of 17 bytes per
    // cycle already fails.
    EXPECT_LE(static_cast<long>(HeapInUse()) - static_cast<long>(heap), HeapSlack);
}

TEST(ResourceCycles, AThousandTransfersWithFailuresLeaveNothingBehind)
{
    plovik::test::FtpServer server;
    const std::string content = plovik::test::RandomBytes(1500, 7);
    TIdFTP ftp;
    TStringList names;
    ASSERT_TRUE(plovik::test::RunWithTimeout(
        [&] {
            Login(ftp, server);
            TMemoryStream up;
            up.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
            ftp.UploadStream(&up, "warm.bin");
            // Creates f0.bin to f6.bin in advance, so the loop only overwrites and the listing
            // does not grow. The stream is not rewound between uploads, since a plain upload sends
            // it from the start.
            for (int i = 0; i < 7; ++i)
                ftp.UploadStream(&up, "f" + std::to_string(i) + ".bin");
            ftp.ListDirectory(&names);
        },
        10000));
    const int descriptors = plovik::test::OpenDescriptorCount();
    const size_t heap = HeapInUse();

    int failures = 0;
    bool finished = plovik::test::RunWithTimeout(
        [&] {
            for (int i = 0; i < 1000; ++i) {
                // Uploads happen at i = 0, 4, 8 and so on. As 4 and 7 share no factor, they reach
                // all seven files in turn: f0, f4, f1 and onward.
                const std::string name = "f" + std::to_string(i % 7) + ".bin";
                switch (i % 4) {
                case 0: {
                    TMemoryStream up;
                    up.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
                    ftp.UploadStream(&up, name);
                    break;
                }
                case 1: {
                    TMemoryStream down;
                    ftp.DownloadToStream("warm.bin", &down);
                    // A fatal check in here leaves only the lambda and so ends the loop; the
                    // checks after it still run.
                    ASSERT_EQ(StreamText(down), content);
                    break;
                }
                case 2:
                    ftp.ListDirectory(&names);
                    ASSERT_GE(names.Count(), 1);
                    break;
                default: {
                    // The server refuses: the transfer fails after its data connection
                    // was made, which must be released all the same.
                    TMemoryStream down;
                    if (const auto e = RAISED(ftp.DownloadToStream("missing-" + std::to_string(i) + ".bin", &down),
                                              EIdProtocolReplyError)) {
                        EXPECT_EQ(e->ReplyCode(), 550);
                        // Counted so that the test can prove that this branch really failed 250
                        // times, at i = 3, 7 up to 999.
                        ++failures;
                    }
                    ASSERT_EQ(ftp.DataConnection(), nullptr);
                    break;
                }
                }
            }
        },
        120000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(failures, 250);
    EXPECT_TRUE(ftp.IsConnected());
    // Compared before the close: the control connection was open when the baseline was taken and
    // has to be open now.
    EXPECT_EQ(plovik::test::OpenDescriptorCount(), descriptors);
    EXPECT_LE(static_cast<long>(HeapInUse()) - static_cast<long>(heap), HeapSlack);
    ftp.CloseConnection();
}

// A loopback port that refuses connections: bound, never listening, held until the
// object goes so that nothing else takes it.
TEST(ResourceCycles, FailedConnectsLeaveNothingBehind)
{
    plovik::test::ClosedPort refusing;
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(refusing.Port());
    // The warm-up: one failed connect before the readings.
    ASSERT_THROW(ftp.ConnectAndLogin(true, -1), EIdSocketError);
    const int descriptors = plovik::test::OpenDescriptorCount();
    const size_t heap = HeapInUse();

    // Refused control connections.
    ASSERT_TRUE(plovik::test::RunWithTimeout(
        [&] {
            for (int i = 0; i < 300; ++i) {
                const auto e = RAISED(ftp.ConnectAndLogin(true, -1), EIdSocketError);
                // Has to come before the error code is read, because e holds nothing if the
                // connect did not fail.
                ASSERT_TRUE(e) << "a refused connect succeeded";
                ASSERT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED);
            }
        },
        60000));
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_EQ(plovik::test::OpenDescriptorCount(), descriptors);
    EXPECT_LE(static_cast<long>(HeapInUse()) - static_cast<long>(heap), HeapSlack);

    // Refused data connections after a 227 that names the refusing port, and refused
    // greetings, on a scripted server.
    {
        // Answers only PASV and names the port that refuses. Returning false leaves the other
        // commands to the server's default replies, so the login succeeds.
        ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
            if (ALine != "PASV")
                return false;
            APeer.SendLine("227 Entering Passive Mode (" + plovik::test::PasvAddress(refusing.Port()) + ")");
            return true;
        });
        ftp.SetPort(server.Port());
        ftp.SetPassive(true);
        ASSERT_TRUE(plovik::test::RunWithTimeout(
            [&] {
                ftp.ConnectAndLogin(true, -1);
                for (int i = 0; i < 300; ++i) {
                    TStringList names;
                    // The control connection stays logged in through all 300 failures; only the
                    // data connection is refused, and its remains must be gone each time.
                    const auto e = RAISED(ftp.ListDirectory(&names), EIdSocketError);
                    ASSERT_TRUE(e) << "a listing came over a refused data connection";
                    ASSERT_EQ(e->SocketErrorCode(), Id_WSAECONNREFUSED);
                    ASSERT_EQ(ftp.DataConnection(), nullptr);
                }
                // Ends the session, which the wait for the server below depends on.
                ftp.CloseConnection();
            },
            60000));
        ASSERT_TRUE(server.WaitDone(5000));
    }
    {
        // The count matches the 200 connects made below, each of which gets the refusing greeting.
        ScriptedServer server(plovik::test::ReplyScript("421 too busy", {}), 200);
        ftp.SetPort(server.Port());
        ASSERT_TRUE(plovik::test::RunWithTimeout(
            [&] {
                for (int i = 0; i < 200; ++i) {
                    const auto e = RAISED(ftp.ConnectAndLogin(true, -1), EIdProtocolReplyError);
                    ASSERT_TRUE(e) << "a refused greeting let the login go on";
                    ASSERT_EQ(e->ReplyCode(), 421);
                    // Each refused greeting must close the client, as the next round connects
                    // again with the same component.
                    ASSERT_FALSE(ftp.IsConnected());
                }
            },
            60000));
        ASSERT_TRUE(server.WaitDone(10000));
    }
    // Taken after both scripted servers have gone out of scope, so their sockets must be closed as
    // well.
    EXPECT_EQ(plovik::test::OpenDescriptorCount(), descriptors);
}

} // namespace
