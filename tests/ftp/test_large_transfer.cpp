// Transfers beyond 2 GiB arrive whole in both directions: the counts are 64-bit from
// the data connection to the stream. The bytes are generated and checked on the fly.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "connection/IdException.h"
#include "tests/ftp/FtpPeer.h"

using namespace ftptest;

namespace {

// 2,147,495,993 bytes, just past what a signed 32-bit count can hold: cut to 32 bits it would wrap
// to -2,147,471,303, so a narrow counter on the way shows up as a wrong total.
constexpr int64_t kSize = (int64_t(1) << 31) + 12345;

// The byte at APosition of the generated data.
uint8_t PatternAt(int64_t APosition)
{
    // The value changes at each MiB: block 0 holds 7, block 1 holds 38. As 31 is odd, the low byte
    // runs through 256 different values before it repeats, after 256 MiB.
    return static_cast<uint8_t>((APosition >> 20) * 31 + 7);
}

// The pattern is constant within each aligned MiB, so it fills by blocks.
void FillPattern(uint8_t* ABuffer, int64_t AStart, int64_t ACount)
{
    for (int64_t done = 0; done < ACount;) {
        const int64_t position = AStart + done;
        // First position of the next MiB. With AStart 1048570 and ACount 10 this is 1048576, so
        // the first pass writes 6 bytes of 7 and the second 4 bytes of 38.
        const int64_t blockEnd = ((position >> 20) + 1) << 20;
        const int64_t n = std::min(ACount - done, blockEnd - position);
        std::memset(ABuffer + done, PatternAt(position), static_cast<size_t>(n));
        done += n;
    }
}

// A sink that checks the pattern at the ends of every write and keeps no bytes.
class CheckingSink : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* ABuffer, int64_t ACount) override
    {
        const auto* bytes = static_cast<const uint8_t*>(ABuffer);
        // The count is tested first because an empty write has no first or last byte to look at.
        // Checking two bytes per write keeps the cost low; lost or extra bytes also show in the
        // final size.
        if (ACount > 0 && (bytes[0] != PatternAt(FPosition) || bytes[ACount - 1] != PatternAt(FPosition + ACount - 1)))
            Mismatches++;
        FPosition += ACount;
        // The size is the furthest position written, so writing again after a seek back does not
        // enlarge it.
        FSize = std::max(FSize, FPosition);
        return ACount;
    }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
    {
        if (AOrigin == soBeginning)
            FPosition = AOffset;
        else if (AOrigin == soCurrent)
            FPosition += AOffset;
        else
            FPosition = FSize + AOffset;
        return FPosition;
    }
    void SetSize(int64_t ANewSize) override { FSize = ANewSize; }
    int64_t Size() override { return FSize; }
    int Mismatches = 0;

private:
    int64_t FPosition = 0;
    int64_t FSize = 0;
};

// A source that generates the pattern.
class PatternSource : public TStream {
public:
    explicit PatternSource(int64_t ASize) : FSize(ASize) {}
    int64_t Read(void* ABuffer, int64_t ACount) override
    {
        // Cut to what is left, and to 0 once the position is at or past the end, so a read there
        // returns 0 and leaves the position alone.
        const int64_t n = std::max<int64_t>(0, std::min(ACount, FSize - FPosition));
        FillPattern(static_cast<uint8_t*>(ABuffer), FPosition, n);
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
    {
        FPosition = AOrigin == soBeginning ? AOffset : AOrigin == soCurrent ? FPosition + AOffset : FSize + AOffset;
        return FPosition;
    }
    void SetSize(int64_t) override {}
    int64_t Size() override { return FSize; }

private:
    int64_t FSize;
    int64_t FPosition = 0;
};

// Sends or receives the data on the raw descriptor (the peer's record would keep it all).
void SendPattern(int AFd, int64_t ASize)
{
    std::vector<uint8_t> chunk(1 << 20);
    for (int64_t sent = 0; sent < ASize;) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunk.size()), ASize - sent);
        FillPattern(chunk.data(), sent, n);
        // send may take only part of the chunk, so the rest is offered again from off until all n
        // bytes are gone.
        for (int64_t off = 0; off < n;) {
            // MSG_NOSIGNAL makes a connection closed by the client come back as an error here,
            // instead of a SIGPIPE that would end the test process.
            ssize_t r = ::send(AFd, chunk.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
            if (r <= 0)
                throw PeerError("send failed");
            off += r;
        }
        sent += n;
    }
}

struct ReceivedCount {
    int64_t Bytes = 0;
    int Mismatches = 0;
};

// Reads until the sender closes the connection, which is what marks the end of the upload, and
// checks both ends of each piece against its position in the whole.
ReceivedCount ReceiveCounting(int AFd)
{
    ReceivedCount result;
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        pollfd p{AFd, POLLIN, 0};
        // The 30 seconds apply to each wait for data, not to the whole transfer, so a slow but
        // moving upload passes.
        if (::poll(&p, 1, 30000) != 1)
            throw PeerError("receive stalled");
        ssize_t r = ::recv(AFd, buffer.data(), buffer.size(), 0);
        if (r < 0)
            throw PeerError("recv failed");
        if (r == 0)
            return result;
        if (buffer[0] != PatternAt(result.Bytes) || buffer[static_cast<size_t>(r) - 1] != PatternAt(result.Bytes + r - 1))
            result.Mismatches++;
        result.Bytes += r;
    }
}

TEST(FtpLargeTransfer, MoreThan2GiBArriveWholeInBothDirections)
{
    // These locals are captured by reference in the peer's handler, so they are declared before
    // the peer and destroyed after it.
    std::unique_ptr<ScriptedServer> data;
    // Starts at -1 so that an upload that never finished differs from one of zero bytes.
    std::atomic<int64_t> uploaded{-1};
    std::atomic<int> uploadMismatches{0};
    std::atomic<bool> upload{false};
    FtpPeer peer([&](PeerSocket& APeer, const std::string& ALine) {
        const std::string word = CommandWord(ALine);
        if (word == "PASV") {
            data = std::make_unique<ScriptedServer>(
                [&](PeerSocket& AData, int) {
                    // The test sets the direction before it starts the transfer.
                    if (upload) {
                        ReceivedCount got = ReceiveCounting(AData.Fd());
                        uploaded = got.Bytes;
                        uploadMismatches = got.Mismatches;
                    } else {
                        SendPattern(AData.Fd(), kSize);
                    }
                },
                1);
            APeer.SendLine("227 Entering Passive Mode (" + plovik_test::PasvAddress(data->Port()) + ")");
            return true;
        }
        if (word == "RETR" || word == "STOR") {
            APeer.SendLine("150 Here it comes");
            // The 226 is held back until this wait returns, as it tells the client that the
            // transfer is over; the data server is released only afterwards.
            data->WaitDone(120000);
            APeer.SendLine("226 Done");
            data.reset();
            return true;
        }
        return false;
    });
    auto ftp = NewClient(peer.Port());
    ftp->SetPassive(true);
    ftp->ConnectAndLogin(true, -1);

    CheckingSink sink;
    int64_t lastWork = 0;
    ftp->SetOnWork([&](TObject*, TWorkMode, int64_t ACount) { lastWork = ACount; });
    // An assertion, since the upload below needs the same client in a usable state.
    ASSERT_TRUE(plovik_test::RunWithTimeout([&] { ftp->DownloadToStream("huge", &sink, false); }, 240000));
    EXPECT_EQ(sink.Size(), kSize);
    EXPECT_EQ(sink.Mismatches, 0);
    // The read work counts whole chunks; the tail still buffered at the close is not.
    EXPECT_GE(lastWork, int64_t(1) << 31);

    upload = true;
    PatternSource source(kSize);
    ASSERT_TRUE(plovik_test::RunWithTimeout([&] { ftp->UploadStream(&source, "huge", false); }, 240000));
    EXPECT_EQ(uploaded.load(), kSize);
    EXPECT_EQ(uploadMismatches.load(), 0);
    // lastWork still held the download's count when the upload began, so an exact match also shows
    // that the count starts again for each transfer.
    EXPECT_EQ(lastWork, kSize);
    ftp->CloseConnection();
}

} // namespace
