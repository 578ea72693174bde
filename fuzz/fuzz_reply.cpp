// Arbitrary peer bytes through the receive and reply path of a connection:
// FillInputBuffer, ReadLine, ReadNonEmptyLine, CollectReplyLines and ParseReplyLines
// (through ReadReply, and directly on any lines), and the stream reads, fed by an in-memory handler. The first
// bytes choose the connection's settings and how the peer delivers and ends.
//
// Invariants: only the library's own network errors leave these calls; every call that
// returns has consumed at least one byte (no call can spin without progress); the
// input buffer never holds more than the line limit plus one receive; a returned line
// holds no terminator and respects the limit; a parsed reply's code is its code text
// when that is three ASCII digits, else 0;
// nothing is written to the peer.

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/IdException.h"
#include "connection/IdTCPConnection.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/support/MemoryIOHandler.h"

using namespace plovik;
using namespace plovik::fuzz;

using plovik::test::MemoryIOHandler;

namespace {

const int32_t LineLimits[] = {0, 1, 3, 4, 5, 16, 100, 16384};
const int32_t RecvSizes[] = {1, 2, 7, 64, 32768, 3, 5, 1000};

struct Ends {
    MemoryIOHandler::TEndAction Action;
    int Errno;
};
const Ends EndActions[] = {
    {MemoryIOHandler::eaClose, 0},          {MemoryIOHandler::eaTimeout, 0},
    {MemoryIOHandler::eaError, ECONNRESET}, {MemoryIOHandler::eaError, ECONNABORTED},
    {MemoryIOHandler::eaError, EPIPE},      {MemoryIOHandler::eaError, EBADF},
    {MemoryIOHandler::eaClose, 0},          {MemoryIOHandler::eaClose, 0},
};

struct Fixture {
    MemoryIOHandler Handler;
    TIdTCPConnection Connection;
    int32_t Limit = 0;
    int64_t Consumed() { return Handler.Served() - Connection.InboundBuffer()->Size(); }
    void CheckBuffer(int64_t ATerminatorLength)
    {
        FUZZ_CHECK(Connection.InboundBuffer()->Size() <= Handler.Served());
        if (Limit > 0)
            FUZZ_CHECK(Connection.InboundBuffer()->Size() <=
                       Limit + ATerminatorLength + std::max<int32_t>(1, Connection.RecvBufferSize()));
    }
};

void CheckReply(const TIdRFCReply& AReply)
{
    FUZZ_CHECK(AReply.Text().Count() >= 1);
    FUZZ_CHECK(AReply.TextCode().size() <= 4);
    // A code is exactly three ASCII digits; any other code text gives 0.
    const std::string& text = AReply.TextCode();
    if (!text.empty()) {
        const bool digits =
            text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        FUZZ_CHECK(AReply.NumericCode() == (digits ? std::stoi(text) : 0));
    }
}

void RunReplies(Fixture& F, Input& AIn)
{
    // Allowed codes for the replies: none (any), or a small list from the input.
    TIdReplyCodes allowed;
    const uint8_t count = AIn.Byte() % 4;
    for (uint8_t i = 0; i < count; ++i)
        allowed.push_back(static_cast<int16_t>(100 + AIn.Byte() * 2));
    std::string bytes = AIn.Rest();
    F.Handler.Feed(bytes);
    for (int i = 0; i < 100000; ++i) {
        const int64_t before = F.Consumed();
        try {
            const int16_t code = F.Connection.ReadReply(allowed);
            if (!allowed.empty())
                FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), code) != allowed.end());
        } catch (const EIdProtocolReplyError& e) {
            FUZZ_CHECK(!allowed.empty());
            FUZZ_CHECK(e.ReplyCode() == F.Connection.LastReply()->NumericCode());
        } catch (const EIdException&) {
            F.CheckBuffer(1);
            return;
        }
        CheckReply(*F.Connection.LastReply());
        F.CheckBuffer(1);
        FUZZ_CHECK(F.Consumed() > before);
    }
}

void RunLines(Fixture& F, Input& AIn)
{
    const uint8_t t = AIn.Byte();
    const std::string terminator = AIn.Take(t % 4);
    const bool explicitTimeout = (t & 0x80) != 0;
    const std::string effective = terminator.empty() ? std::string("\n") : terminator;
    F.Handler.Feed(AIn.Rest());
    for (int i = 0; i < 100000; ++i) {
        const int64_t before = F.Consumed();
        std::string line;
        try {
            line = F.Connection.ReadLine(terminator, explicitTimeout ? 0 : -1, -1);
        } catch (const EIdException&) {
            F.CheckBuffer(static_cast<int64_t>(effective.size()));
            return;
        }
        F.CheckBuffer(static_cast<int64_t>(effective.size()));
        if (F.Connection.LineTimedOut()) {
            FUZZ_CHECK(line.empty());
            return;
        }
        FUZZ_CHECK(F.Consumed() > before);
        if (F.Limit > 0)
            FUZZ_CHECK(static_cast<int64_t>(line.size()) <= F.Limit);
        if (!F.Connection.LineWasSplit())
            FUZZ_CHECK(line.find(effective) == std::string::npos);
    }
}

void RunStreams(Fixture& F, Input& AIn)
{
    const uint8_t how = AIn.Byte();
    F.Handler.Feed(AIn.Rest());
    TMemoryStream stream;
    try {
        switch (how % 4) {
        case 0:
            F.Connection.ReadIntoStream(&stream, -1, true);
            break;
        case 1:
            F.Connection.ReadIntoStream(&stream, how, false);
            break;
        case 2:
            // The peer announces the count in 4 bytes.
            F.Connection.ReadIntoStream(&stream, -1, false);
            break;
        default: {
            const std::string text = F.Connection.ReadAllText();
            FUZZ_CHECK(static_cast<int64_t>(text.size()) <= F.Handler.Served());
            return;
        }
        }
    } catch (const EIdException&) {
    }
    // Whatever arrived reached the stream or is still buffered; the stream ends at its
    // position.
    FUZZ_CHECK(stream.Size() == stream.Position());
    FUZZ_CHECK(stream.Size() <= F.Handler.Served());
}

// Any list of lines, also empty and short ones, through ParseReplyLines directly, and
// the parsed reply copied and shown.
void RunParse(Input& AIn)
{
    TStrings lines;
    lines.SetText(AIn.Rest());
    TIdRFCReply reply;
    reply.ParseReplyLines(lines);
    if (lines.Count() == 0) {
        FUZZ_CHECK(reply.NumericCode() == 0 && reply.TextCode().empty() && reply.Text().Count() == 0);
        return;
    }
    CheckReply(reply);
    FUZZ_CHECK(reply.Text().Count() == lines.Count());
    TIdRFCReply copy;
    copy.Assign(&reply);
    FUZZ_CHECK(copy.NumericCode() == reply.NumericCode() && copy.TextCode() == reply.TextCode());
    FUZZ_CHECK(copy.Text().Lines() == reply.Text().Lines());
    FUZZ_CHECK(reply.DisplayText().compare(0, reply.TextCode().size(), reply.TextCode()) == 0);
}

} // namespace

PLOVIK_FUZZ_KEEP_STACK()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t mode = in.Byte();
    const uint8_t settings = in.Byte();
    const uint8_t delivery = in.Byte();

    Fixture f;
    f.Limit = LineLimits[settings & 7];
    f.Connection.SetMaxLineLength(f.Limit);
    f.Connection.SetMaxLineAction((settings & 8) ? maSplit : maException);
    f.Connection.SetASCIIFilter((settings & 16) != 0);
    f.Connection.SetRecvBufferSize(RecvSizes[(settings >> 5) & 7]);
    const Ends& end = EndActions[delivery & 7];
    f.Handler.SetEndAction(end.Action, end.Errno);
    if (delivery >> 3) {
        std::vector<int32_t> chunks;
        for (int i = 0; i < 1 + (delivery >> 6); ++i)
            chunks.push_back(1 + (((delivery >> 3) * (i + 1)) & 7));
        f.Handler.SetChunkSizes(chunks);
    }
    f.Connection.SetIOHandler(&f.Handler);
    f.Handler.Open();

    switch (mode % 4) {
    case 0:
        RunReplies(f, in);
        break;
    case 1:
        RunLines(f, in);
        break;
    case 2:
        RunStreams(f, in);
        break;
    default:
        RunParse(in);
        break;
    }
    // The reply path never writes to the peer.
    FUZZ_CHECK(f.Handler.Written().empty());
    f.Connection.SetIOHandler(nullptr);
    return 0;
}
