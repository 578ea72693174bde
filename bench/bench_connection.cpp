// Connection core throughput over loopback sockets: line reading, replies, and stream
// transfer against a plain recv/send loop with the same chunk size.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/IdTCPClient.h"

using namespace plovik;

namespace {

// SendAll caps each send at this size and the plain loops size their buffers by it. StreamBytes
// must stay a multiple of it, because ServeBytes sends whole chunks only.
constexpr int Chunk = 32768;

// A loopback listener whose one accepted connection is served by AServe on a thread.
class Peer {
public:
    // Listening is finished before the constructor returns, so a client may connect at once: the
    // kernel queues the connection until the thread reaches accept. AServe is copied into the
    // thread, but whatever it captures by reference must outlive the Peer, which is why the
    // benchmarks declare their data before it.
    explicit Peer(std::function<void(int)> AServe)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is still 0, so bind lets the system choose one and getsockname
        // reads the choice back. A failed socket call also ends in this exception, since bind
        // rejects descriptor -1.
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 1) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this, AServe] {
            int fd = ::accept(FListen, nullptr, nullptr);
            if (fd >= 0) {
                AServe(fd);
                ::close(fd);
            }
        });
    }
    ~Peer()
    {
        // The join returns once AServe has seen its connection end. Each benchmark therefore
        // closes its client before the Peer goes out of scope; with the client still open, the
        // serving thread would sit in recv and the join would wait for it.
        FThread.join();
        ::close(FListen);
    }
    int Port() const { return FPort; }

private:
    int FListen = -1;
    int FPort = 0;
    std::thread FThread;
};

// Loops because send may take fewer bytes than offered. MSG_NOSIGNAL turns a write to a closed
// connection into an error return instead of a SIGPIPE that would end the process. A count of zero
// sends nothing and returns true.
bool SendAll(int AFd, const char* AData, size_t ACount)
{
    while (ACount > 0) {
        ssize_t n = ::send(AFd, AData, std::min<size_t>(ACount, Chunk), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        AData += n;
        ACount -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for one request byte; false when the client has gone.
bool AwaitRequest(int AFd)
{
    char c;
    return ::recv(AFd, &c, 1, 0) == 1;
}

// Gives the plain loops a blocking socket with no client class in between. The caller owns the
// descriptor and closes it.
int ConnectRaw(int APort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(APort));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect on loopback");
    return fd;
}

void Open(TIdTCPClient& AClient, int APort)
{
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(APort);
    AClient.OpenConnection(-1);
}

// Keeps only the count of what is written.
class NullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t ACount) override
    {
        FPosition += ACount;
        // Size is the furthest point written, not the sum of all writes: after 10 bytes, a seek
        // back to 4 and 3 more bytes, the position is 7 and the size stays 10.
        FSize = std::max(FSize, FPosition);
        return ACount;
    }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
    {
        // An origin that is neither soBeginning nor soCurrent counts from the end. The result is
        // not clamped, and seeking alone leaves FSize as it was.
        FPosition = AOrigin == soBeginning ? AOffset : AOrigin == soCurrent ? FPosition + AOffset : FSize + AOffset;
        return FPosition;
    }
    void SetSize(int64_t ANewSize) override { FSize = ANewSize; }
    int64_t Size() override { return FSize; }

private:
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// Hands out ASize bytes without touching the buffer.
class SourceStream : public NullStream {
public:
    explicit SourceStream(int64_t ASize) { SetSize(ASize); }
    int64_t Read(void*, int64_t ACount) override
    {
        // Returns 0 once the position reaches the size, which is how BM_PlainSendLoop finds the
        // end. With StreamBytes and 32768-byte requests that takes 8192 full reads and then one of
        // 0.
        int64_t n = std::min(ACount, Size() - Position());
        Seek(n, soCurrent);
        return n;
    }
};

// One line of range(0) bytes per iteration, arriving in 32 KiB receives.
void BM_ReadLineLongLine(benchmark::State& state)
{
    // The newline counts as payload: for an argument of 1 << 20 the line is 1048577 bytes, which
    // SendAll offers as 32 full chunks and one last byte.
    const std::string line = std::string(static_cast<size_t>(state.range(0)), 'a') + "\n";
    Peer peer([&](int fd) {
        while (AwaitRequest(fd) && SendAll(fd, line.data(), line.size())) {
        }
    });
    TIdTCPClient client;
    client.SetMaxLineLength(0);
    Open(client, peer.Port());
    for (auto _ : state) {
        // The single byte is the request that AwaitRequest waits for. The peer sends one line per
        // request, so lines do not pile up between iterations.
        client.WriteText("g");
        benchmark::DoNotOptimize(client.ReadLine());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
    client.CloseConnection();
}
BENCHMARK(BM_ReadLineLongLine)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// One multi-line reply of range(0) lines per iteration.
void BM_ReadReplyLines(benchmark::State& state)
{
    const int64_t lines = state.range(0);
    std::string reply;
    // Starts at 1 and stops short of lines because the closing line is the last of the count: for
    // 1000 there are 999 lines with "211-" and then "211 end". The hyphen marks a reply that
    // continues, the space its end.
    for (int64_t i = 1; i < lines; ++i)
        reply += "211-line " + std::to_string(i) + " of the reply\r\n";
    reply += "211 end\r\n";
    Peer peer([&](int fd) {
        while (AwaitRequest(fd) && SendAll(fd, reply.data(), reply.size())) {
        }
    });
    TIdTCPClient client;
    Open(client, peer.Port());
    for (auto _ : state) {
        client.WriteText("g");
        benchmark::DoNotOptimize(client.ReadReply());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
    client.CloseConnection();
}
BENCHMARK(BM_ReadReplyLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The braces make the shift 64-bit. The value is 268435456 bytes, exactly 8192 chunks.
constexpr int64_t StreamBytes = int64_t{256} << 20;

// The peer sends StreamBytes per request.
void ServeBytes(int AFd)
{
    std::vector<char> block(Chunk, 'd');
    while (AwaitRequest(AFd)) {
        // The loop counts in whole chunks and ends exactly on StreamBytes. Any surplus would stay
        // in the socket and be taken for the start of the next round's data.
        for (int64_t sent = 0; sent < StreamBytes; sent += Chunk)
            if (!SendAll(AFd, block.data(), Chunk))
                return;
    }
}

// The peer drains StreamBytes per round and answers one byte.
void DrainBytes(int AFd)
{
    std::vector<char> block(1 << 16);
    for (;;) {
        int64_t got = 0;
        // A receive cannot run into the next round, because the client sends nothing more until it
        // has read the answer byte.
        while (got < StreamBytes) {
            ssize_t n = ::recv(AFd, block.data(), block.size(), 0);
            if (n <= 0)
                return;
            got += n;
        }
        if (::send(AFd, "k", 1, MSG_NOSIGNAL) != 1)
            return;
    }
}

void BM_ReadIntoStream(benchmark::State& state)
{
    Peer peer(ServeBytes);
    TIdTCPClient client;
    Open(client, peer.Port());
    for (auto _ : state) {
        client.WriteText("g");
        NullStream sink;
        client.ReadIntoStream(&sink, StreamBytes, false);
        // The sink starts empty in each iteration, so its size is exactly what this one call
        // delivered.
        if (sink.Size() != StreamBytes)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamBytes);
    client.CloseConnection();
}
// Rates use wall-clock time because much of the work is done by the peer's thread or spent waiting
// for it, which the CPU time of the benchmark thread would leave out.
BENCHMARK(BM_ReadIntoStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRecvLoop(benchmark::State& state)
{
    Peer peer(ServeBytes);
    int fd = ConnectRaw(peer.Port());
    std::vector<char> buffer(Chunk);
    for (auto _ : state) {
        ::send(fd, "g", 1, MSG_NOSIGNAL);
        NullStream sink;
        int64_t got = 0;
        while (got < StreamBytes) {
            // The request is capped at what is left of this round, so got ends exactly on
            // StreamBytes.
            ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(Chunk, StreamBytes - got)), 0);
            if (n <= 0) {
                state.SkipWithError("peer went away");
                break;
            }
            sink.Write(buffer.data(), n);
            got += n;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamBytes);
    ::close(fd);
}
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteFromStream(benchmark::State& state)
{
    Peer peer(DrainBytes);
    TIdTCPClient client;
    Open(client, peer.Port());
    for (auto _ : state) {
        SourceStream source(StreamBytes);
        client.WriteFromStream(&source, true, false, 0);
        char ack;
        // Waits until DrainBytes has received the whole round. Without it an iteration could end
        // with data still in the socket buffers, and unread answers would collect on the
        // connection.
        client.ReadExact(&ack, 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamBytes);
    client.CloseConnection();
}
BENCHMARK(BM_WriteFromStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSendLoop(benchmark::State& state)
{
    Peer peer(DrainBytes);
    int fd = ConnectRaw(peer.Port());
    std::vector<char> buffer(Chunk);
    for (auto _ : state) {
        SourceStream source(StreamBytes);
        for (;;) {
            // Read only moves the position, so the bytes sent are the zeros the vector was created
            // with. The source costs next to nothing and the loop measures the sending.
            int64_t n = source.Read(buffer.data(), Chunk);
            if (n == 0)
                break;
            if (!SendAll(fd, buffer.data(), static_cast<size_t>(n))) {
                state.SkipWithError("peer went away");
                break;
            }
        }
        char ack;
        if (::recv(fd, &ack, 1, 0) != 1)
            state.SkipWithError("no answer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamBytes);
    ::close(fd);
}
BENCHMARK(BM_PlainSendLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
