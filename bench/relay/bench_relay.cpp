// bench_relay: a loopback FTP relay that holds every byte for a fixed time each way, the
// slow link the tree and big-file benchmarks run over.
//
//   bench_relay --target-port P [--target-host 127.0.0.1|::1] [--delay-ms 25]
//               [--listen 127.0.0.1|::1|both] [--idle SECONDS] [--lifetime SECONDS]
//               [--queue-bytes N] [--plain] [--log]
//
// Clients connect to the relay as to the server. Each control connection is forwarded to
// the target server; its passive replies (227, 229) are rewritten to name a listener of
// the relay, which forwards that data connection to the port the server named, with the
// same delay. Active mode (PORT, EPRT) is answered with 502 and TLS (AUTH) with 504: the
// relay must read the control connection to rewrite it.
//
// With --plain it forwards every connection as it is, byte for byte, nothing read or
// rewritten: a protocol of one connection (SSH, SFTP) over the same slow link. It then
// logs "TCP <bytes to server> <bytes to client>" per finished connection.
//
// The delay is a timestamp per chunk: a chunk read at t is written at t + delay, in order,
// so many chunks are in flight at once and the bandwidth is not capped by the delay.
// Connection set-up on the client's side is not delayed (the kernel completes it); the
// relay waits one delay before it connects to the server, as a SYN would take.
//
// Loopback only: it listens on and connects to 127.0.0.1 or ::1 and nothing else. It
// prints "PORT <n>" (the same port on both addresses with --listen both) and ends when
// its standard input closes, on SIGTERM, after --idle seconds without a connection
// (default 120), or after --lifetime seconds (default 3600). With --log it prints one
// line per control connection accepted ("OPEN"), per passive reply rewritten ("PASV
// <server port> <relay port>") and per finished connection ("DATA <bytes to server> <bytes
// to client>", "CONTROL <bytes to server> <bytes to client> <commands> VERB=<count>...").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 256 * 1024;
// A line of the control connection longer than this is passed on as it is: no passive
// reply is that long, and a peer that never ends its line must not grow the buffer.
constexpr size_t kMaxLine = 8192;
// How long a data listener waits for the client's connection.
constexpr int kDataAcceptMs = 60000;

struct Settings {
    sockaddr_storage Target{};
    socklen_t TargetLength = 0;
    Clock::duration Delay = std::chrono::milliseconds(25);
    size_t QueueBytes = 64u << 20;
    bool Log = false;
    // Every connection passed as it is (no FTP rewriting).
    bool Plain = false;
};
Settings gSettings;

std::atomic<int> gActive{0};
std::atomic<int64_t> gLastEndMs{0};
std::mutex gLogLock;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& AWhat)
{
    std::fprintf(stderr, "bench_relay: %s\n", AWhat.c_str());
    std::fflush(stdout);
    ::_exit(2);
}

void Log(const std::string& ALine)
{
    if (!gSettings.Log)
        return;
    std::lock_guard<std::mutex> guard(gLogLock);
    std::fprintf(stdout, "%s\n", ALine.c_str());
    std::fflush(stdout);
}

// A connection or listener counts as activity for the idle time-out while it lives.
struct Activity {
    Activity() { ++gActive; }
    ~Activity()
    {
        gLastEndMs = NowMs();
        --gActive;
    }
};

// 127.0.0.1 or ::1 with a port; nothing else is accepted.
bool LoopbackAddress(const std::string& AHost, int APort, sockaddr_storage& VAddr, socklen_t& VLength)
{
    VAddr = {};
    if (AHost == "127.0.0.1") {
        auto* a = reinterpret_cast<sockaddr_in*>(&VAddr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(APort));
        VLength = sizeof(sockaddr_in);
        return true;
    }
    if (AHost == "::1") {
        auto* a = reinterpret_cast<sockaddr_in6*>(&VAddr);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(APort));
        VLength = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

void SetPort(sockaddr_storage& VAddr, int APort)
{
    if (VAddr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&VAddr)->sin_port = htons(static_cast<uint16_t>(APort));
    else
        reinterpret_cast<sockaddr_in6*>(&VAddr)->sin6_port = htons(static_cast<uint16_t>(APort));
}

int PortOf(int AFd)
{
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    ::getsockname(AFd, reinterpret_cast<sockaddr*>(&addr), &length);
    return addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                                     : ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
}

// A listener on a loopback address (APort 0: any); -1 when the port is taken.
int Listen(const std::string& AHost, int APort, int ABacklog)
{
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (!LoopbackAddress(AHost, APort, addr, length))
        return -1;
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (addr.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, ABacklog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Tune(int AFd)
{
    // Small replies back to back (150, then 226) must not wait for an acknowledgement.
    const int one = 1;
    ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The target server at APort (its control port, or a data port it named).
int ConnectTarget(int APort)
{
    sockaddr_storage addr = gSettings.Target;
    SetPort(addr, APort);
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), gSettings.TargetLength) != 0) {
        ::close(fd);
        return -1;
    }
    Tune(fd);
    return fd;
}

// ---------------------------------------------------------------------------------------
// The delay line of one direction: chunks with the time they are due, in order. One
// thread reads into it and another writes out of it, so reading, waiting and writing
// overlap and a fast link is not slowed by the relay's own copying.

struct Chunk {
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
    Clock::time_point Due;
    bool End = false; // the source has ended: shut the destination's sending side
};

class TimedQueue {
public:
    std::unique_ptr<char[]> Buffer()
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FFree.empty())
            return std::unique_ptr<char[]>(new char[kChunk]);
        std::unique_ptr<char[]> b = std::move(FFree.back());
        FFree.pop_back();
        return b;
    }
    void Push(std::unique_ptr<char[]> AData, size_t ASize, Clock::time_point ADue)
    {
        Chunk c;
        c.Data = std::move(AData);
        c.Size = ASize;
        c.Due = ADue;
        Add(std::move(c));
    }
    void Push(const std::string& ABytes, Clock::time_point ADue)
    {
        size_t done = 0;
        while (done < ABytes.size()) {
            const size_t n = std::min(kChunk, ABytes.size() - done);
            std::unique_ptr<char[]> b = Buffer();
            std::memcpy(b.get(), ABytes.data() + done, n);
            Push(std::move(b), n, ADue);
            done += n;
        }
    }
    void PushEnd(Clock::time_point ADue)
    {
        Chunk c;
        c.Due = ADue;
        c.End = true;
        Add(std::move(c));
    }
    // Waits until fewer than the queue's bound of bytes are held; false once stopped.
    bool WaitForRoom()
    {
        std::unique_lock<std::mutex> guard(FLock);
        FChanged.wait(guard, [&] { return FStopped || FBytes < gSettings.QueueBytes; });
        return !FStopped;
    }
    // The oldest chunk once it is due; false once stopped.
    bool TakeDue(Chunk& VChunk)
    {
        std::unique_lock<std::mutex> guard(FLock);
        for (;;) {
            if (FStopped)
                return false;
            if (FChunks.empty()) {
                FChanged.wait(guard);
                continue;
            }
            const Clock::time_point due = FChunks.front().Due;
            if (Clock::now() < due) {
                FChanged.wait_until(guard, due);
                continue;
            }
            VChunk = std::move(FChunks.front());
            FChunks.pop_front();
            return true;
        }
    }
    // A taken chunk has been written: its bytes leave the bound, its buffer is kept.
    void Done(Chunk&& AChunk)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FBytes -= AChunk.Size;
        if (AChunk.Data && FFree.size() < 8)
            FFree.push_back(std::move(AChunk.Data));
        FChanged.notify_all();
    }
    void Stop()
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopped = true;
        FChanged.notify_all();
    }

private:
    void Add(Chunk&& AChunk)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FBytes += AChunk.Size;
        FChunks.push_back(std::move(AChunk));
        FChanged.notify_all();
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<Chunk> FChunks;
    std::vector<std::unique_ptr<char[]>> FFree;
    size_t FBytes = 0; // queued and being written
    bool FStopped = false;
};

// What a direction does with what it reads: the data connections pass it on as it is,
// the control connection line by line.
class Filter {
public:
    virtual ~Filter() = default;
    virtual void Feed(const char* AData, size_t ASize, Clock::time_point ADue, TimedQueue& AOut) = 0;
    virtual void Flush(Clock::time_point ADue, TimedQueue& AOut) = 0;
};

// Splits a stream into lines and hands each whole line to Line(); the rest waits for
// its end (at most kMaxLine bytes).
class LineFilter : public Filter {
public:
    void Feed(const char* AData, size_t ASize, Clock::time_point ADue, TimedQueue& AOut) override
    {
        FPending.append(AData, ASize);
        std::string out;
        size_t start = 0;
        for (;;) {
            const size_t eol = FPending.find('\n', start);
            if (eol == std::string::npos)
                break;
            Line(FPending.substr(start, eol + 1 - start), ADue, out);
            start = eol + 1;
        }
        FPending.erase(0, start);
        if (FPending.size() > kMaxLine) {
            out += FPending;
            FPending.clear();
        }
        if (!out.empty())
            AOut.Push(out, ADue);
    }
    void Flush(Clock::time_point ADue, TimedQueue& AOut) override
    {
        if (!FPending.empty())
            AOut.Push(FPending, ADue);
        FPending.clear();
    }

protected:
    // ALine with its line end; what goes on is appended to VOut.
    virtual void Line(const std::string& ALine, Clock::time_point ADue, std::string& VOut) = 0;

private:
    std::string FPending;
};

// ---------------------------------------------------------------------------------------
// A pair of connected sockets and the two directions between them.

class Pair {
public:
    Pair(int AClient, int AServer) : FClient(AClient), FServer(AServer) {}
    ~Pair()
    {
        ::close(FClient);
        ::close(FServer);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    TimedQueue ToServer, ToClient;
    int64_t BytesToServer = 0, BytesToClient = 0;

    // Runs both directions until both have ended.
    void Run(Filter* AToServerFilter, Filter* AToClientFilter)
    {
        std::thread readClient([&] { Read(FClient, ToServer, AToServerFilter); });
        std::thread readServer([&] { Read(FServer, ToClient, AToClientFilter); });
        std::thread writeClient([&] { BytesToClient = Write(FClient, ToClient); });
        BytesToServer = Write(FServer, ToServer);
        writeClient.join();
        readServer.join();
        readClient.join();
    }

private:
    // Ends both directions: a write that failed means the connection is gone. A shutdown
    // wakes a call blocked on the socket in another thread; a close would not.
    void Abort()
    {
        ::shutdown(FClient, SHUT_RDWR);
        ::shutdown(FServer, SHUT_RDWR);
        ToServer.Stop();
        ToClient.Stop();
    }

    void Read(int ASource, TimedQueue& AQueue, Filter* AFilter)
    {
        for (;;) {
            if (!AQueue.WaitForRoom())
                return;
            std::unique_ptr<char[]> buffer = AQueue.Buffer();
            const ssize_t n = ::recv(ASource, buffer.get(), kChunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            const Clock::time_point due = Clock::now() + gSettings.Delay;
            if (n > 0) {
                if (AFilter != nullptr)
                    AFilter->Feed(buffer.get(), static_cast<size_t>(n), due, AQueue);
                else
                    AQueue.Push(std::move(buffer), static_cast<size_t>(n), due);
                continue;
            }
            // The end of the source (or a reset), passed on when its delay is over.
            if (AFilter != nullptr)
                AFilter->Flush(due, AQueue);
            AQueue.PushEnd(due);
            return;
        }
    }

    int64_t Write(int ADest, TimedQueue& AQueue)
    {
        int64_t sent = 0;
        Chunk chunk;
        while (AQueue.TakeDue(chunk)) {
            if (chunk.End) {
                ::shutdown(ADest, SHUT_WR);
                return sent;
            }
            size_t done = 0;
            while (done < chunk.Size) {
                const ssize_t n = ::send(ADest, chunk.Data.get() + done, chunk.Size - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    Abort();
                    return sent;
                }
                done += static_cast<size_t>(n);
            }
            sent += static_cast<int64_t>(done);
            AQueue.Done(std::move(chunk));
        }
        return sent;
    }

    const int FClient, FServer;
};

// ---------------------------------------------------------------------------------------
// Data connections: a one-time listener per passive reply.

void RunData(int AListener, int AServerPort)
{
    // The connection of a control connection that is open: the relay is not idle.
    Activity activity;
    pollfd p{AListener, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kDataAcceptMs);
    } while (ready < 0 && errno == EINTR);
    const int client = ready > 0 ? ::accept4(AListener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(AListener);
    if (client < 0)
        return;
    Tune(client);
    std::this_thread::sleep_for(gSettings.Delay);
    const int server = ConnectTarget(AServerPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    Pair pair(client, server);
    pair.Run(nullptr, nullptr);
    Log("DATA " + std::to_string(pair.BytesToServer) + " " + std::to_string(pair.BytesToClient));
}

// A listener for the client on AHost, forwarding to the server's AServerPort; its port,
// or -1.
int OpenDataRelay(const std::string& AHost, int AServerPort)
{
    const int listener = Listen(AHost, 0, 1);
    if (listener < 0)
        return -1;
    const int port = PortOf(listener);
    Log("PASV " + std::to_string(AServerPort) + " " + std::to_string(port));
    std::thread(RunData, listener, AServerPort).detach();
    return port;
}

// Reads n numbers separated by ASeparator from AText at VAt.
bool ReadNumbers(const std::string& AText, size_t& VAt, int ACount, char ASeparator, std::vector<long>& VOut)
{
    for (int i = 0; i < ACount; ++i) {
        if (i > 0) {
            if (VAt >= AText.size() || AText[VAt] != ASeparator)
                return false;
            ++VAt;
        }
        const size_t start = VAt;
        long value = 0;
        while (VAt < AText.size() && AText[VAt] >= '0' && AText[VAt] <= '9' && VAt - start < 6)
            value = value * 10 + (AText[VAt++] - '0');
        if (VAt == start)
            return false;
        VOut.push_back(value);
    }
    return true;
}

// The server's replies: passive addresses are rewritten to the relay's listeners.
class ReplyFilter : public LineFilter {
public:
    explicit ReplyFilter(std::string AClientHost) : FClientHost(std::move(AClientHost)) {}

protected:
    void Line(const std::string& ALine, Clock::time_point, std::string& VOut) override
    {
        if (ALine.rfind("227 ", 0) == 0)
            VOut += Passive(ALine);
        else if (ALine.rfind("229 ", 0) == 0)
            VOut += ExtendedPassive(ALine);
        else
            VOut += ALine;
    }

private:
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the server's address is not used
    // (the relay connects to its target host only), its port is.
    static std::string Passive(const std::string& ALine)
    {
        for (size_t at = 4; at < ALine.size(); ++at) {
            if (ALine[at] < '0' || ALine[at] > '9')
                continue;
            size_t scan = at;
            std::vector<long> n;
            if (!ReadNumbers(ALine, scan, 6, ',', n) || n[4] > 255 || n[5] > 255)
                continue;
            // PASV names an IPv4 address, so its listener is on 127.0.0.1.
            const int port = OpenDataRelay("127.0.0.1", static_cast<int>(n[4] * 256 + n[5]));
            if (port < 0)
                break;
            return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                   std::to_string(port % 256) + ").\r\n";
        }
        return "425 The relay could not open a data connection.\r\n";
    }

    // "229 Entering Extended Passive Mode (|||port|)".
    std::string ExtendedPassive(const std::string& ALine) const
    {
        const size_t open = ALine.find('(');
        if (open != std::string::npos && open + 4 < ALine.size()) {
            const char d = ALine[open + 1];
            size_t scan = open + 4;
            std::vector<long> n;
            if (ALine[open + 2] == d && ALine[open + 3] == d && ReadNumbers(ALine, scan, 1, d, n) &&
                scan < ALine.size() && ALine[scan] == d && n[0] > 0 && n[0] < 65536) {
                const int port = OpenDataRelay(FClientHost, static_cast<int>(n[0]));
                if (port >= 0)
                    return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n";
            }
        }
        return "425 The relay could not open a data connection.\r\n";
    }

    const std::string FClientHost;
};

// The client's commands: those the relay cannot pass are answered by the relay itself,
// as late as the server's answer would come.
class CommandFilter : public LineFilter {
public:
    explicit CommandFilter(TimedQueue& AToClient) : FToClient(AToClient) {}

protected:
    void Line(const std::string& ALine, Clock::time_point ADue, std::string& VOut) override
    {
        std::string verb;
        for (char c : ALine) {
            if (c == ' ' || c == '\r' || c == '\n')
                break;
            verb += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        if (verb == "PORT" || verb == "EPRT")
            FToClient.Push("502 Active mode is not relayed; use PASV or EPSV.\r\n", ADue + gSettings.Delay);
        else if (verb == "AUTH")
            FToClient.Push("504 The relay passes plain FTP only.\r\n", ADue + gSettings.Delay);
        else {
            VOut += ALine;
            ++FVerbs[verb];
        }
    }

public:
    // How often each command was passed on: " <count> VERB=n ...".
    std::string Counts() const
    {
        int total = 0;
        std::string verbs;
        for (const auto& [verb, count] : FVerbs) {
            total += count;
            verbs += " " + verb + "=" + std::to_string(count);
        }
        return " " + std::to_string(total) + verbs;
    }

private:
    TimedQueue& FToClient;
    std::map<std::string, int> FVerbs;
};

void RunControl(int AClient)
{
    Activity activity;
    Tune(AClient);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(AClient, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string clientHost = local.ss_family == AF_INET6 ? "::1" : "127.0.0.1";
    std::this_thread::sleep_for(gSettings.Delay);
    const int targetPort = gSettings.Target.ss_family == AF_INET
                               ? ntohs(reinterpret_cast<sockaddr_in*>(&gSettings.Target)->sin_port)
                               : ntohs(reinterpret_cast<sockaddr_in6*>(&gSettings.Target)->sin6_port);
    const int server = ConnectTarget(targetPort);
    if (server < 0) {
        ::close(AClient);
        Log("CONTROL 0 0 0");
        return;
    }
    Pair pair(AClient, server);
    if (gSettings.Plain) {
        pair.Run(nullptr, nullptr);
        Log("TCP " + std::to_string(pair.BytesToServer) + " " + std::to_string(pair.BytesToClient));
        return;
    }
    CommandFilter commands(pair.ToClient);
    ReplyFilter replies(clientHost);
    pair.Run(&commands, &replies);
    Log("CONTROL " + std::to_string(pair.BytesToServer) + " " + std::to_string(pair.BytesToClient) +
        commands.Counts());
}

void Usage()
{
    Die("usage: bench_relay --target-port P [--target-host 127.0.0.1|::1] [--delay-ms MS] "
        "[--listen 127.0.0.1|::1|both] [--idle S] [--lifetime S] [--queue-bytes N] [--plain] [--log]");
}

} // namespace

int main(int argc, char** argv)
{
    std::string targetHost = "127.0.0.1", listen = "127.0.0.1";
    int targetPort = 0, idle = 120, lifetime = 3600;
    long delayMs = 25;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--log") {
            gSettings.Log = true;
            continue;
        }
        if (opt == "--plain") {
            gSettings.Plain = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage();
        const std::string value = argv[++i];
        if (opt == "--target-port")
            targetPort = std::atoi(value.c_str());
        else if (opt == "--target-host")
            targetHost = value;
        else if (opt == "--delay-ms")
            delayMs = std::atol(value.c_str());
        else if (opt == "--listen")
            listen = value;
        else if (opt == "--idle")
            idle = std::atoi(value.c_str());
        else if (opt == "--lifetime")
            lifetime = std::atoi(value.c_str());
        else if (opt == "--queue-bytes")
            gSettings.QueueBytes = static_cast<size_t>(std::max(1L << 20, std::atol(value.c_str())));
        else
            Usage();
    }
    if (targetPort <= 0 || targetPort > 65535 || delayMs < 0 || delayMs > 10000 || idle <= 0 || lifetime <= 0)
        Usage();
    if (!LoopbackAddress(targetHost, targetPort, gSettings.Target, gSettings.TargetLength))
        Die("the target must be 127.0.0.1 or ::1, not " + targetHost);
    if (listen != "127.0.0.1" && listen != "::1" && listen != "both")
        Die("the relay listens on 127.0.0.1, ::1 or both, not " + listen);
    gSettings.Delay = std::chrono::milliseconds(delayMs);

    ::signal(SIGPIPE, SIG_IGN);
    // Bounded whatever happens to the parent: its death ends the relay too.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::alarm(static_cast<unsigned>(lifetime));

    std::vector<int> listeners;
    if (listen == "::1") {
        listeners.push_back(Listen("::1", 0, 64));
    } else {
        // One port on both addresses: a few tries, since ::1 may have that port taken.
        for (int attempt = 0; attempt < 20 && listeners.empty(); ++attempt) {
            const int v4 = Listen("127.0.0.1", 0, 64);
            if (v4 < 0)
                break;
            listeners.push_back(v4);
            if (listen != "both")
                break;
            const int v6 = Listen("::1", PortOf(v4), 64);
            if (v6 >= 0) {
                listeners.push_back(v6);
            } else {
                ::close(v4);
                listeners.clear();
            }
        }
    }
    if (listeners.empty() || listeners[0] < 0)
        Die("cannot listen on " + listen);
    std::printf("PORT %d\n", PortOf(listeners[0]));
    std::fflush(stdout);

    gLastEndMs = NowMs();
    std::vector<pollfd> fds;
    for (int fd : listeners)
        fds.push_back({fd, POLLIN, 0});
    fds.push_back({0, POLLIN, 0});
    for (;;) {
        const int ready = ::poll(fds.data(), fds.size(), 1000);
        if (ready < 0 && errno != EINTR)
            Die("poll");
        if (fds.back().revents != 0) {
            char c;
            if (::read(0, &c, 1) <= 0)
                break;
        }
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Logged before the client can have any reply, so that a reader who counts
            // OPEN against CONTROL lines knows when every connection has ended.
            Log("OPEN");
            std::thread(RunControl, client).detach();
        }
        if (gActive == 0 && NowMs() - gLastEndMs > idle * 1000LL) {
            std::fprintf(stderr, "bench_relay: idle for %d s, ending\n", idle);
            break;
        }
    }
    std::fflush(stdout);
    ::_exit(0);
}
