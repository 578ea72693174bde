/*
 * Provides both ends of a loopback TCP conversation for tests, plus waits that watch other threads
 * and sockets. A ScriptedServer's accept thread gives each connection its own worker, which wraps
 * the descriptor in a PeerSocket and passes it to the handler. Reads pull bytes through FillOnce
 * into a private pending buffer and into a record shared with the server, so the test thread can
 * inspect traffic while a handler runs. Handler exceptions become text under the server's mutex,
 * and WaitDone should precede checks that need finished handlers. Timed reads turn their timeout
 * into one deadline, so slow trickles of bytes cannot extend them.
 */
#include "tests/support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <sys/syscall.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plovik::test {

namespace {

// The steady clock keeps deadlines correct when the wall clock is changed during a test.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A loopback address of either family: 127.0.0.0/8 or ::1.
struct LoopbackAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    // A colon selects IPv6, since no dotted IPv4 address contains one. Anything inet_pton rejects,
    // including a host name such as "localhost", throws PeerError.
    LoopbackAddress(const std::string& AIP, int APort)
    {
        if (AIP.find(':') != std::string::npos) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(APort));
            if (inet_pton(AF_INET6, AIP.c_str(), &a.sin6_addr) != 1)
                throw PeerError("bad address " + AIP);
            if (!IN6_IS_ADDR_LOOPBACK(&a.sin6_addr))
                throw PeerError("test peers use loopback addresses only: " + AIP);
            std::memcpy(&Storage, &a, sizeof a);
            Length = sizeof a;
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        if (inet_pton(AF_INET, AIP.c_str(), &a.sin_addr) != 1)
            throw PeerError("bad address " + AIP);
        uint32_t host = ntohl(a.sin_addr.s_addr);
        if ((host >> 24) != 127)
            throw PeerError("test peers use loopback addresses only: " + AIP);
        std::memcpy(&Storage, &a, sizeof a);
        // Length is that of the family's own structure, not of sockaddr_storage, because bind and
        // connect take it together with the address.
        Length = sizeof a;
    }

    int Family() const { return Storage.ss_family; }
    sockaddr* Address() { return reinterpret_cast<sockaddr*>(&Storage); }
};

// The address and port of a socket address of either family.
std::string AddressText(const sockaddr_storage& AAddr)
{
    // INET6_ADDRSTRLEN is the larger of the two text sizes, so one buffer serves both families.
    char buf[INET6_ADDRSTRLEN];
    if (AAddr.ss_family == AF_INET6)
        return inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(AAddr).sin6_addr, buf, sizeof buf);
    return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(AAddr).sin_addr, buf, sizeof buf);
}

int AddressPort(const sockaddr_storage& AAddr)
{
    if (AAddr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(AAddr).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(AAddr).sin_port);
}

} // namespace

// Takes ownership of AFd, which the destructor closes. The record and its lock are shared so that
// a server can still read them after this socket is gone; a null one is replaced by a private one,
// so FillOnce never has to test for null.
PeerSocket::PeerSocket(int AFd, std::shared_ptr<std::string> ARecord, std::shared_ptr<std::mutex> ALock)
    : FFd(AFd), FRecord(std::move(ARecord)), FLock(std::move(ALock))
{
    if (!FRecord)
        FRecord = std::make_shared<std::string>();
    if (!FLock)
        FLock = std::make_shared<std::mutex>();
}

PeerSocket::~PeerSocket() { Close(); }

void PeerSocket::Send(const std::string& ABytes)
{
    // send may take only part of the data, so the loop continues from the first unsent byte. An
    // empty string makes no system call.
    size_t sent = 0;
    while (sent < ABytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error that is thrown below;
        // without it SIGPIPE would end the whole test process.
        ssize_t n = ::send(FFd, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PeerError(std::string("send failed: ") + std::strerror(errno));
        }
        sent += static_cast<size_t>(n);
    }
}

void PeerSocket::SendLine(const std::string& ALine) { Send(ALine + "\r\n"); }

// Makes one attempt to read and returns true only when bytes arrived. False covers a time-out, an
// interrupted poll and the end of the connection, so callers loop and look at FEof and their own
// deadline to tell these apart.
bool PeerSocket::FillOnce(int ATimeoutMs)
{
    if (FFd < 0)
        FEof = true; // closed on this side: nothing more can arrive
    if (FEof)
        return false;
    pollfd p{FFd, POLLIN, 0};
    int r = ::poll(&p, 1, ATimeoutMs);
    if (r <= 0)
        return false;
    char buf[65536];
    ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
    // A receive error such as a reset counts as the end, just like an orderly close, so WaitClosed
    // is true for both.
    if (n <= 0) {
        FEof = true;
        return false;
    }
    FPending.append(buf, static_cast<size_t>(n));
    // The lock covers the record alone, which Received reads from another thread. FPending has no
    // lock, so only one thread at a time may read from a PeerSocket.
    std::lock_guard<std::mutex> lock(*FLock);
    FRecord->append(buf, static_cast<size_t>(n));
    return true;
}

std::string PeerSocket::ReadLine(int ATimeoutMs)
{
    int64_t deadline = NowMs() + ATimeoutMs;
    for (;;) {
        // Buffered bytes are searched before FEof is tested, so lines that arrived ahead of a
        // close are still returned. With "A\r\nB" pending, this call gives "A" and leaves "B" for
        // the next read.
        size_t lf = FPending.find('\n');
        if (lf != std::string::npos) {
            std::string line = FPending.substr(0, lf);
            FPending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        int64_t left = deadline - NowMs();
        if (FEof)
            throw PeerError("peer closed before a line end");
        if (left <= 0)
            throw PeerError("timed out waiting for a line");
        // left is positive here. A negative value would make poll wait without limit, which is why
        // the check above must come first.
        FillOnce(static_cast<int>(left));
    }
}

// Leaves the pending bytes untouched when it throws, so a later read can still use them. A count
// of 0 returns an empty string at once.
std::string PeerSocket::ReadExact(size_t ACount, int ATimeoutMs)
{
    int64_t deadline = NowMs() + ATimeoutMs;
    while (FPending.size() < ACount) {
        int64_t left = deadline - NowMs();
        if (FEof)
            throw PeerError("peer closed before enough bytes arrived");
        if (left <= 0)
            throw PeerError("timed out waiting for bytes");
        FillOnce(static_cast<int>(left));
    }
    std::string r = FPending.substr(0, ACount);
    FPending.erase(0, ACount);
    return r;
}

std::string PeerSocket::ReadUntilClose(int ATimeoutMs)
{
    int64_t deadline = NowMs() + ATimeoutMs;
    while (!FEof) {
        int64_t left = deadline - NowMs();
        if (left <= 0)
            throw PeerError("timed out waiting for the close");
        FillOnce(static_cast<int>(left));
    }
    std::string r;
    // Swapping hands over the bytes and empties FPending in one step, so nothing is returned
    // twice.
    r.swap(FPending);
    return r;
}

// Bytes that arrive during the wait are kept in FPending and in the record, so they can still be
// read or checked afterwards.
bool PeerSocket::WaitClosed(int ATimeoutMs)
{
    int64_t deadline = NowMs() + ATimeoutMs;
    while (!FEof) {
        int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        FillOnce(static_cast<int>(left));
    }
    return true;
}

// Half-closes the connection: the other side sees the end of the data, while this side can go on
// reading.
void PeerSocket::ShutdownSend()
{
    if (FFd >= 0)
        ::shutdown(FFd, SHUT_WR);
}

void PeerSocket::Close()
{
    if (FFd >= 0) {
        ::close(FFd);
        // The -1 makes a second Close harmless, which matters because the destructor calls it
        // again, and it keeps a reused descriptor number from being closed by mistake. FillOnce
        // also takes it as the end of input.
        FFd = -1;
    }
}

void PeerSocket::Reset()
{
    if (FFd < 0)
        return;
    // Lingering switched on with a time of zero makes close drop unsent data and send an RST, so
    // the option must be set before Close.
    linger l{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

// Gives an empty string when the socket is not connected or has been closed; PeerPort gives 0 in
// the same cases.
std::string PeerSocket::PeerAddress() const
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return std::string();
    return AddressText(a);
}

int PeerSocket::PeerPort() const
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return AddressPort(a);
}

ScriptedServer::ScriptedServer(Handler AHandler, int AMaxConnections, const std::string& ABindIP, int APort)
    : FHandler(std::move(AHandler)), FMaxConnections(AMaxConnections)
{
    LoopbackAddress a(ABindIP, APort);
    FListenFd = ::socket(a.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0)
        throw PeerError("socket failed");
    int one = 1;
    ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The destructor does not run when a constructor throws, so the listener has to be closed
    // here.
    if (::bind(FListenFd, a.Address(), a.Length) != 0 || ::listen(FListenFd, 16) != 0) {
        ::close(FListenFd);
        throw PeerError(std::string("bind/listen failed: ") + std::strerror(errno));
    }
    // With APort 0 the system picks the port at bind time, so the real number has to be read back
    // from the socket.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&bound), &len);
    FPort = AddressPort(bound);
    // Every record and lock is made before any thread starts. The vectors then never change size,
    // so workers and Received can index them without a lock on the vectors themselves.
    for (int i = 0; i < FMaxConnections; ++i) {
        FRecords.push_back(std::make_shared<std::string>());
        FRecordLocks.push_back(std::make_shared<std::mutex>());
    }
    // Started last, because AcceptLoop uses the listener, the records and the locks set up above.
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first because it alone adds to FWorkers; only then is it certain
// that the loop over the workers sees them all. Running handlers are not interrupted, so
// destruction takes as long as the slowest one.
ScriptedServer::~ScriptedServer()
{
    Stop();
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    for (auto& t : FWorkers)
        if (t.joinable())
            t.join();
}

void ScriptedServer::Stop()
{
    // Only raises the flag. The accept thread closes the listener itself once it notices, so the
    // descriptor is never closed under a running poll, and handlers already started carry on.
    FStop.store(true);
}

// Accepts until FMaxConnections is reached or Stop is called, and is the only code that touches
// FListenFd once the thread runs.
void ScriptedServer::AcceptLoop()
{
    int index = 0;
    while (!FStop.load() && index < FMaxConnections) {
        pollfd p{FListenFd, POLLIN, 0};
        // The 50 ms slice bounds how long a stop request goes unnoticed when no client connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // i is fixed before the worker starts and copied into it, since index moves on with the
        // next connection.
        int i = index++;
        FAccepted.fetch_add(1);
        // The last connection: the listener goes before its worker starts, so that a
        // test that waits for the worker finds the server's descriptors gone.
        if (index >= FMaxConnections) {
            ::close(FListenFd);
            FListenFd = -1;
        }
        FWorkers.emplace_back([this, fd, i] {
            {
                // The inner block destroys the socket before FDone is counted, so when WaitDone
                // succeeds each connection's descriptor is closed and its error, if any, is
                // stored.
                PeerSocket peer(fd, FRecords[static_cast<size_t>(i)], FRecordLocks[static_cast<size_t>(i)]);
                try {
                    FHandler(peer, i);
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> lock(FMutex);
                    FErrors.push_back("connection " + std::to_string(i) + ": " + e.what());
                }
            }
            std::lock_guard<std::mutex> lock(FMutex);
            ++FDone;
            FDoneCv.notify_all();
        });
    }
    if (FListenFd >= 0)
        ::close(FListenFd);
    FListenFd = -1;
}

// Returns a copy taken under the connection's lock, so the handler may still be receiving. An
// index out of range, or a connection not yet made, gives an empty string.
std::string ScriptedServer::Received(int AIndex) const
{
    if (AIndex < 0 || AIndex >= FMaxConnections)
        return std::string();
    std::lock_guard<std::mutex> lock(*FRecordLocks[static_cast<size_t>(AIndex)]);
    return *FRecords[static_cast<size_t>(AIndex)];
}

// "USER a\r\nPASS" gives "USER a" and "PASS", while "USER a\r\n" gives only "USER a". A lone LF
// does not split, unlike in ReadLine.
std::vector<std::string> ScriptedServer::ReceivedLines(int AIndex) const
{
    std::vector<std::string> lines;
    std::string all = Received(AIndex);
    size_t start = 0;
    for (;;) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos)
            break;
        lines.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    if (start < all.size())
        lines.push_back(all.substr(start));
    return lines;
}

// Counts finished handlers against FMaxConnections, so it times out when fewer clients connect
// than the server was built for.
bool ScriptedServer::WaitDone(int ATimeoutMs)
{
    std::unique_lock<std::mutex> lock(FMutex);
    return FDoneCv.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [this] { return FDone >= FMaxConnections; });
}

std::string ScriptedServer::Errors() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::string r;
    for (const auto& e : FErrors)
        r += e + "\n";
    return r;
}

ScriptedServer::Handler ReplyScript(std::string AGreeting, std::vector<std::string> AReplies)
{
    // The greeting and replies are captured by value because the handler outlives this call and
    // may run for several connections at once.
    return [AGreeting, AReplies](PeerSocket& APeer, int) {
        if (!AGreeting.empty())
            APeer.SendLine(AGreeting);
        for (const auto& reply : AReplies) {
            try {
                // What the client sent is not compared with anything; replies go out by position.
                // With replies {"", "200 OK"} the first line gets no answer and the second gets
                // "200 OK". The lines themselves can be checked through ReceivedLines.
                APeer.ReadLine(10000);
            } catch (const PeerError&) {
                return; // the client closed or went quiet: the script ends
            }
            if (!reply.empty())
                APeer.SendLine(reply);
        }
        // Keeps reading for up to a second, so that anything the client still sends reaches the
        // record before the socket closes.
        APeer.WaitClosed(1000);
    };
}

ScriptedServer::Handler SendAndWait(std::string ABytes)
{
    return [ABytes](PeerSocket& APeer, int) {
        APeer.Send(ABytes);
        // The result is ignored: after 10 seconds the handler ends and the connection closes, even
        // if the client is still there.
        APeer.WaitClosed(10000);
    };
}

ScriptedServer::Handler SendAndClose(std::string ABytes)
{
    return [ABytes](PeerSocket& APeer, int) {
        APeer.Send(ABytes);
        APeer.Close();
    };
}

std::string PasvAddress(int APort, const std::string& AIP)
{
    std::string r = AIP;
    for (char& c : r)
        if (c == '.')
            c = ',';
    // The port is split into its high and low byte: 50000 gives 195 and 80, since 195 * 256 + 80 =
    // 50000, so the default address yields "127,0,0,1,195,80".
    return r + "," + std::to_string(APort / 256) + "," + std::to_string(APort % 256);
}

bool ParsePortArgument(const std::string& AArgument, std::string& VHost, int& VPort)
{
    int v[6];
    if (std::sscanf(AArgument.c_str(), "%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    VHost = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
    VPort = v[4] * 256 + v[5];
    return true;
}

std::unique_ptr<PeerSocket> ConnectTo(const std::string& AHost, int APort, int ATimeoutMs)
{
    LoopbackAddress a(AHost, APort);
    int fd = ::socket(a.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw PeerError("socket failed");
    // The socket is non-blocking only during the connect, so that poll can apply the time-out. The
    // saved flags are put back afterwards, because Send expects a socket that blocks when its
    // buffer is full.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, a.Address(), a.Length);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // Writability only says that the attempt has ended, not that it worked; SO_ERROR holds the
        // outcome, with 0 for success. On a time-out r keeps its failure value from connect.
        if (::poll(&p, 1, ATimeoutMs) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
            errno = err;
        } else {
            errno = ETIMEDOUT;
        }
    }
    if (r != 0) {
        // Saved before close, which may overwrite errno and so spoil the message.
        int err = errno;
        ::close(fd);
        throw PeerError(std::string("connect failed: ") + std::strerror(err));
    }
    ::fcntl(fd, F_SETFL, flags);
    return std::make_unique<PeerSocket>(fd, nullptr, nullptr);
}

std::unique_ptr<PeerSocket> ConnectFrom(const std::string& ASourceIP, const std::string& AHost, int APort)
{
    // Port 0 lets the system choose the local port, so only the source address is fixed.
    LoopbackAddress local(ASourceIP, 0);
    LoopbackAddress remote(AHost, APort);
    // A socket has a single family, so an IPv4 source cannot reach ::1. Checking first gives a
    // clear message in place of a failed bind.
    if (local.Family() != remote.Family())
        throw PeerError("connect from " + ASourceIP + " to " + AHost + ": the families differ");
    int fd = ::socket(remote.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw PeerError("socket failed");
    if (::bind(fd, local.Address(), local.Length) != 0 || ::connect(fd, remote.Address(), remote.Length) != 0) {
        ::close(fd);
        throw PeerError("connect from " + ASourceIP + " failed");
    }
    return std::make_unique<PeerSocket>(fd, nullptr, nullptr);
}

int OpenDescriptorCount()
{
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    // Skips "." and "..". The stream opened here holds a descriptor of its own, which is listed
    // too and taken off the result. Returns -1 when the directory cannot be opened.
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++count;
    ::closedir(d);
    return count - 1; // the directory's own descriptor
}

// The predicate is tested before the clock, so it runs at least once even with a time-out of 0,
// and once more after the final sleep.
bool WaitUntil(const std::function<bool()>& APredicate, int ATimeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        if (APredicate())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Kernel thread ids, unlike std::thread::id, name the entries under /proc that WaitUntilBlockedIn
// reads.
int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

namespace {

// True once thread ATid is blocked in one of ACalls. The first field of
// /proc/<tid>/syscall is the number of the call a sleeping thread is in, or "running"
// for a thread that is not asleep.
bool WaitUntilBlockedIn(int ATid, int ATimeoutMs, const std::vector<long>& ACalls)
{
    const std::string path = "/proc/" + std::to_string(ATid) + "/syscall";
    return WaitUntil(
        [&] {
            std::ifstream f(path);
            std::string first;
            // A thread that has ended leaves no file to read, and a thread blocked outside a
            // system call is shown as -1. Both fail this test like "running" does, and it also
            // keeps std::stol from seeing text that is not a number.
            if (!(f >> first) || first.empty() || !std::isdigit(static_cast<unsigned char>(first[0])))
                return false;
            return std::find(ACalls.begin(), ACalls.end(), std::stol(first)) != ACalls.end();
        },
        ATimeoutMs);
}

} // namespace

bool WaitUntilBlocked(int ATid, int ATimeoutMs)
{
    // Some architectures, arm64 among them, have no plain poll, select or epoll_wait call, hence
    // the condition. Futex waits are not listed, so a thread waiting on a mutex or condition
    // variable does not count as blocked.
    static const std::vector<long> waiting = {
#ifdef SYS_poll
        SYS_poll, SYS_select, SYS_epoll_wait,
#endif
        SYS_ppoll,   SYS_pselect6, SYS_epoll_pwait, SYS_accept, SYS_accept4, SYS_connect, SYS_recvfrom,
        SYS_recvmsg, SYS_sendto,   SYS_sendmsg,     SYS_sendfile, SYS_read,  SYS_write};
    return WaitUntilBlockedIn(ATid, ATimeoutMs, waiting);
}

bool WaitUntilBlockedInSend(int ATid, int ATimeoutMs)
{
    // The receive, poll and connect calls are left out, so a thread that waits for a reply does
    // not pass for one held up by a full send buffer.
    static const std::vector<long> sending = {SYS_sendto, SYS_sendmsg, SYS_sendfile, SYS_write};
    return WaitUntilBlockedIn(ATid, ATimeoutMs, sending);
}

bool WaitUntilPeerClosed(int AFd, int ATimeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        // Bytes alone do not end the wait; the end of the peer's side, a reset or a hang-up do.
        pollfd p{AFd, POLLRDHUP, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Clamped at 0 because a negative time-out would make poll wait forever. The remaining
        // time is worked out anew after each interruption, so signals do not lengthen the wait.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        // POLLHUP and POLLERR are reported without being requested. An invalid descriptor also
        // makes poll return 1, but with POLLNVAL, which yields false.
        if (r == 1)
            return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool RunWithTimeout(const std::function<void()>& AFn, int ATimeoutMs)
{
    // Shared with the thread, so that a detached one can still set its result after this function
    // has returned. AFn is copied for the same reason, but whatever it captures by reference must
    // outlive the thread.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    std::thread t([AFn, done] {
        try {
            AFn();
        } catch (...) {
            done->set_exception(std::current_exception());
            return;
        }
        done->set_value();
    });
    if (f.wait_for(std::chrono::milliseconds(ATimeoutMs)) != std::future_status::ready) {
        t.detach();
        return false;
    }
    t.join();
    f.get(); // rethrows what the function threw
    return true;
}

void RelaySocks4(PeerSocket& AClient, std::vector<std::string>& VTargets, std::mutex& ALock)
{
    // The fixed part of the request is the version (4), the command (1 for connect), two port
    // bytes and four address bytes.
    const std::string head = AClient.ReadExact(8);
    if (head[0] != 4 || head[1] != 1)
        throw PeerError("not a SOCKS 4 connect request");
    // The port comes high byte first: 0x1F 0x90 is 31 * 256 + 144 = 8080. The casts stop bytes
    // above 127 from turning negative where char is signed.
    const int port = (static_cast<unsigned char>(head[2]) << 8) | static_cast<unsigned char>(head[3]);
    std::string host = std::to_string(static_cast<unsigned char>(head[4])) + "." +
                       std::to_string(static_cast<unsigned char>(head[5])) + "." +
                       std::to_string(static_cast<unsigned char>(head[6])) + "." +
                       std::to_string(static_cast<unsigned char>(head[7]));
    auto readString = [&AClient] {
        std::string text;
        for (char c; (c = AClient.ReadExact(1)[0]) != '\0';)
            text += c;
        return text;
    };
    // Has to be read even though it is unused, because the 4A host name comes directly after its
    // terminating zero byte.
    readString(); // the user id
    std::string version = "4 ";
    if (host.rfind("0.0.0.", 0) == 0 && host != "0.0.0.0") {
        host = readString(); // SOCKS 4A: the name follows
        version = "4A ";
    }
    {
        // Recorded before the decision, so refused targets appear in the list too. The lock is
        // released before any network work.
        std::lock_guard<std::mutex> guard(ALock);
        VTargets.push_back(version + host + ":" + std::to_string(port));
    }
    if (host != "127.0.0.1" && host != "localhost") {
        // The reply is a zero byte, the code (0x5b is 91, refused; 0x5a below is 90, granted) and
        // the request's port and address bytes. The explicit length 2 is needed because the text
        // starts with a zero byte.
        AClient.Send(std::string("\0\x5b", 2) + head.substr(2, 6));
        return;
    }
    // Connects before granting, so the client is never told of success for a target that cannot be
    // reached; a failure leaves as a PeerError instead.
    auto target = ConnectTo("127.0.0.1", port);
    AClient.Send(std::string("\0\x5a", 2) + head.substr(2, 6));
    for (;;) {
        pollfd fds[2] = {{AClient.Fd(), POLLIN, 0}, {target->Fd(), POLLIN, 0}};
        // 15 seconds without traffic in either direction also ends the relay.
        if (::poll(fds, 2, 15000) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, including a hang-up or an error, which then returns 0 or
            // less and ends the relay.
            if (fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            (i == 0 ? *target : AClient).Send(std::string(buffer, static_cast<size_t>(n)));
        }
    }
}

} // namespace plovik::test
