/*
 * Gives tests disposable directories, deterministic byte strings, loopback ports in chosen states,
 * and FTP and SOCKS servers running as child processes. A server constructor builds a command
 * line, starts it through Spawn, and returns once WaitForPort has seen its port accept a
 * connection. The port classes instead hold a bound socket in this process, so the port keeps its
 * state until the destructor closes the descriptor. Setup failures in constructors are thrown as
 * std::runtime_error after the descriptor or child has been cleaned up by hand, because a
 * constructor that throws gets no destructor call.
 */
#include "tests/support/RealServers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/Processes.h"

namespace plovik::test {

namespace {

// The prefix test keeps rm -rf away from other paths, and a path that fails it is ignored
// silently. The path is put between single quotes for the shell, so it must not contain one
// itself. Failure is swallowed because the caller is a destructor.
void RemoveTree(const std::string& APath)
{
    // Paths come from mkdtemp under /tmp only.
    if (APath.rfind("/tmp/plovik-test-", 0) != 0)
        return;
    std::string cmd = "rm -rf '" + APath + "'";
    if (std::system(cmd.c_str()) != 0) {
        // nothing more to do; the directory is temporary
    }
}

// AArgs must not be empty, and its first entry must be a full path, since execv does not search
// PATH. A program that cannot be run is not reported here: the child exits with 127, and the
// callers notice only that no port answers. The caller owns the returned process and, when
// VStdoutFd is given, the read end of the pipe.
pid_t Spawn(const std::vector<std::string>& AArgs, int* VStdoutFd)
{
    int pipefd[2] = {-1, -1};
    // With O_CLOEXEC both pipe descriptors close at exec. The copy that dup2 puts on descriptor 1
    // does not inherit the flag, so it is the child's only remaining write end.
    if (VStdoutFd != nullptr && ::pipe2(pipefd, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (VStdoutFd != nullptr)
            ::dup2(pipefd[1], 1);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 2);
            if (VStdoutFd == nullptr)
                ::dup2(devnull, 1);
        }
        std::vector<char*> argv;
        for (const auto& a : AArgs)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop its own write end, or reading the pipe would never reach end of file
    // after the child exits.
    if (VStdoutFd != nullptr) {
        ::close(pipefd[1]);
        *VStdoutFd = pipefd[0];
    }
    return pid;
}


// Each probe is a complete connection that is closed again, so the server under test sees at least
// one client that sends nothing. The deadline is checked between probes and does not interrupt
// one.
bool WaitForPort(int APort, int ATimeoutMs, const std::string& AHost = "127.0.0.1")
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PortAnswers(APort, AHost))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array. The
    // fixed part must stay in step with the prefix RemoveTree accepts, or directories would be
    // left behind.
    char tmpl[] = "/tmp/plovik-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TempDir::~TempDir() { RemoveTree(FPath); }

// A file that cannot be opened gives an empty string, the same as an empty file, and nothing is
// thrown.
std::string ReadFileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& APath, const std::string& ABytes)
{
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + APath);
}

// Whole 8-byte blocks take one draw each, and the tail takes one draw per byte. For ACount 20 the
// first loop fills bytes 0 to 15 with two draws, and the second fills 16 to 19 with four.
std::string RandomBytes(size_t ACount, unsigned ASeed)
{
    std::mt19937_64 gen(ASeed);
    std::string r(ACount, '\0');
    size_t i = 0;
    for (; i + 8 <= ACount; i += 8) {
        uint64_t v = gen();
        std::memcpy(&r[i], &v, 8);
    }
    for (; i < ACount; ++i)
        r[i] = static_cast<char>(gen());
    return r;
}

// True means the system completed the handshake, which a listening socket allows before its
// program calls accept. The host is compared as text, so "localhost" throws.
bool PortAnswers(int APort, const std::string& AHost)
{
    const bool ipv6 = AHost == "::1";
    if (!ipv6 && AHost != "127.0.0.1")
        throw std::runtime_error("test peers use loopback addresses only: " + AHost);
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(APort));
        a.sin6_addr = in6addr_loopback;
        ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ::close(fd);
    return ok;
}

// Port 0 lets the system choose, and getsockname then tells which port it was.
ClosedPort::ClosedPort() : ClosedPort("127.0.0.1", 0) {}

ClosedPort::ClosedPort(const std::string& AHost, int APort)
{
    const bool ipv6 = AHost == "::1";
    if (!ipv6 && AHost != "127.0.0.1")
        throw std::runtime_error("test peers use loopback addresses only: " + AHost);
    FFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (ipv6) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = htons(static_cast<uint16_t>(APort));
        len = sizeof a6;
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(a);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4.sin_port = htons(static_cast<uint16_t>(APort));
        len = sizeof a4;
    }
    // The order matters: getsockname replaces a requested port 0 with the real one, so it has to
    // follow bind. SO_REUSEADDR is not set, so a port still in use makes bind fail;
    // ServedOnOneAddress catches that exception and tries again.
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        if (FFd >= 0)
            ::close(FFd);
        throw std::runtime_error("cannot reserve a closed port: " + std::string(std::strerror(error)));
    }
    FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port : reinterpret_cast<sockaddr_in&>(a).sin_port);
}

ClosedPort::~ClosedPort() { ::close(FFd); }

namespace {

// 127.0.0.1 or ::1 with APort.
socklen_t LoopbackAddress(const std::string& AHost, int APort, sockaddr_storage& VAddress)
{
    // Callers may pass uninitialised storage; clearing it zeroes the fields not set below, such as
    // the IPv6 scope.
    VAddress = {};
    if (AHost == "::1") {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(VAddress);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = htons(static_cast<uint16_t>(APort));
        return sizeof a6;
    }
    if (AHost != "127.0.0.1")
        throw std::runtime_error("test peers use loopback addresses only: " + AHost);
    auto& a4 = reinterpret_cast<sockaddr_in&>(VAddress);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4.sin_port = htons(static_cast<uint16_t>(APort));
    return sizeof a4;
}

// Starts a connect to AAddress without waiting; whether it is still pending after AWaitMs.
bool ConnectStaysPending(int AFd, const sockaddr_storage& AAddress, socklen_t ALength, int AWaitMs)
{
    ::fcntl(AFd, F_SETFL, O_NONBLOCK);
    // EINPROGRESS is the only result that means the handshake is still open. An immediate success
    // or another error counts as not pending.
    if (::connect(AFd, reinterpret_cast<const sockaddr*>(&AAddress), ALength) == 0 || errno != EINPROGRESS)
        return false;
    pollfd p{AFd, POLLOUT, 0};
    // poll returns 0 only when the time runs out. A connect that succeeds or fails makes the
    // descriptor ready, and so gives false.
    return ::poll(&p, 1, AWaitMs) == 0;
}

} // namespace

// The backlog of 0 asks for the shortest queue, but Linux still admits one connection to it.
// Typically the first filler connects and the second stays pending, which ends the loop with two
// descriptors held. With eight tries of 100 ms, the constructor gives up after about 0.8 s.
UnansweredPort::UnansweredPort(const std::string& AHost, int APort)
{
    sockaddr_storage a;
    socklen_t len = LoopbackAddress(AHost, APort, a);
    FFd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(FFd, 0) != 0) {
        const int error = errno;
        if (FFd >= 0)
            ::close(FFd);
        throw std::runtime_error("cannot reserve an unanswered port: " + std::string(std::strerror(error)));
    }
    FPort = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(a).sin_port);
    // The system drops a connection request while the listener's queue is full: fill it
    // until a request stays pending.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Stored before the test, so the pending connection is kept for the destructor along with
        // the completed ones.
        FFillers.push_back(fd);
        if (fd >= 0 && ConnectStaysPending(fd, a, len, 100))
            return;
    }
    for (int fd : FFillers)
        ::close(fd);
    ::close(FFd);
    throw std::runtime_error("a connect to a full listener did not stay pending");
}

UnansweredPort::~UnansweredPort()
{
    for (int fd : FFillers)
        if (fd >= 0)
            ::close(fd);
    ::close(FFd);
}

namespace {

// The lowest port of the system's ephemeral range.
int EphemeralLow()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    // These defaults stay in force when the file cannot be opened.
    int low = 32768, high = 60999;
    in >> low >> high;
    return low;
}

// The socket is closed again before returning, so the answer describes this moment and reserves
// nothing.
bool CanBind(int APort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(APort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

int FreePortRange(int ACount)
{
    // The highest base that keeps the whole range below the ephemeral ports. With a low end of
    // 32768 and ACount 3 it is 32765, so the last port is 32767.
    const int high = std::min(EphemeralLow(), 65536) - ACount;
    const int low = 10000;
    if (high <= low)
        throw std::runtime_error("no room for a port range below the ephemeral ports");
    // A random base makes it unlikely that test processes running side by side try the same ports.
    // The range is not held on return, so a caller must be ready to lose it before binding;
    // SocksProxy and ServedOnOneAddress retry for this reason.
    std::random_device seed;
    std::mt19937 gen(seed());
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int base = pick(gen);
        bool free = true;
        for (int p = base; p < base + ACount && free; ++p)
            free = CanBind(p);
        if (free)
            return base;
    }
    throw std::runtime_error("no free port range");
}

namespace {

FtpServerOptions LoginOptions(const std::string& AUser, const std::string& APassword, const std::string& AHost)
{
    FtpServerOptions options;
    options.User = AUser;
    options.Password = APassword;
    options.Host = AHost;
    return options;
}

} // namespace

FtpServer::FtpServer(const std::string& AUser, const std::string& APassword, const std::string& AHost)
    : FtpServer(LoginOptions(AUser, APassword, AHost))
{
}

// FRoot is a member, so the directory already exists when its path goes into the arguments, and it
// is removed again if the body throws.
FtpServer::FtpServer(const FtpServerOptions& AOptions)
    : FUser(AOptions.User), FPassword(AOptions.Password), FHost(AOptions.Host)
{
    if (FHost != "127.0.0.1" && FHost != "::1")
        throw std::runtime_error("test peers use loopback addresses only: " + FHost);
    std::vector<std::string> args = {"/usr/bin/python3", std::string(PLOVIK_SOURCE_DIR) + "/tests/support/ftpd.py",
                                     FRoot.Path(), FUser, FPassword, FHost};
    // The options inside this block reach the server only with TLS on; with tlsNone, setting
    // RefuseProtP, for instance, changes nothing.
    if (AOptions.TLS != FtpServerOptions::tlsNone) {
        args.insert(args.end(),
                    {"--tls", AOptions.TLS == FtpServerOptions::tlsImplicit ? "implicit" : "explicit", AOptions.CertFile});
        if (AOptions.ControlTLSRequired)
            args.push_back("--tls-control-required");
        if (AOptions.DataTLSRequired)
            args.push_back("--tls-data-required");
        if (AOptions.RefuseProtP)
            args.push_back("--refuse-prot-p");
        if (AOptions.DataWithoutCloseNotify)
            args.push_back("--data-without-close-notify");
        if (AOptions.RequireSessionReuse)
            args.push_back("--require-session-reuse");
        if (!AOptions.DataCertFile.empty())
            args.insert(args.end(), {"--data-certificate", AOptions.DataCertFile});
    }
    if (AOptions.MaxConnectionsPerIP > 0)
        args.insert(args.end(), {"--max-cons-per-ip", std::to_string(AOptions.MaxConnectionsPerIP)});
    // The last branch catches whatever is not hashX or hashHash, so a new THash value would run as
    // "lying" until it gets a case here.
    if (AOptions.Hash != FtpServerOptions::hashNone)
        args.insert(args.end(), {"--hash", AOptions.Hash == FtpServerOptions::hashX      ? "x"
                                           : AOptions.Hash == FtpServerOptions::hashHash ? "hash"
                                                                                         : "lying"});
    if (AOptions.NoMachineListing)
        args.push_back("--no-mlst");
    if (AOptions.SendLimit > 0)
        args.insert(args.end(), {"--send-limit", std::to_string(AOptions.SendLimit)});
    if (AOptions.ReceiveLimit > 0)
        args.insert(args.end(), {"--receive-limit", std::to_string(AOptions.ReceiveLimit)});
    int out = -1;
    FPid = Spawn(args, &out);
    std::string line;
    // The child reports its port as the first line on its stdout. The 100 ms poll slices let the
    // loop recheck the 20 s limit while the child is silent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[64];
        ssize_t n = ::read(out, buf, sizeof buf);
        // End of file means the child closed its stdout, usually by exiting, so waiting longer is
        // pointless.
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out);
    // atoi stops at the line end, so "40213\n" gives 40213. No output gives 0, which the next
    // check treats as a failed start.
    FPort = std::atoi(line.c_str());
    if (FPort <= 0 || !WaitForPort(FPort, 10000, FHost)) {
        StopProcess(FPid);
        throw std::runtime_error("the FTP test server did not start");
    }
}

// The body runs before the members are destroyed, so StopProcess is called before FRoot removes
// the directory being served.
FtpServer::~FtpServer() { StopProcess(FPid); }

SocksProxy::SocksProxy(const std::string& AUser, const std::string& APassword, const std::string& AHost)
{
    if (AHost != "127.0.0.1" && AHost != "::1")
        throw std::runtime_error("test peers use loopback addresses only: " + AHost);
    // Another process can take the port between FreePortRange's test and the proxy's own bind, so
    // each attempt picks a new one. Five attempts of 5 s each bound the waiting.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Below the ephemeral range: the readiness probe must never reach a socket
        // that another test was given meanwhile (a passive data listener, say).
        FPort = FreePortRange(1);
        std::vector<std::string> args = {"/usr/bin/microsocks", "-i", AHost, "-p", std::to_string(FPort)};
        // Without a user name APassword is ignored and the proxy starts without authentication.
        if (!AUser.empty()) {
            args.insert(args.end(), {"-u", AUser, "-P", APassword});
        }
        FPid = Spawn(args, nullptr);
        if (WaitForPort(FPort, 5000, AHost))
            return;
        StopProcess(FPid);
        FPid = -1;
    }
    throw std::runtime_error("the SOCKS test proxy did not start");
}

SocksProxy::~SocksProxy() { StopProcess(FPid); }

} // namespace plovik::test
