// The benchmarks' latency relay (bench/relay) against a real server (pyftpdlib): bytes
// pass exactly both ways, passive replies name the relay's own listeners, the commands it
// cannot pass on are answered by the relay, only loopback targets are taken, and it ends
// when its parent lets go. No timing is asserted: the benchmarks measure it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/RealServers.h"

using namespace plovik::test;

namespace {

constexpr int kWaitMs = 20000;

// Reads lines from a descriptor, each wait bounded.
class Lines {
public:
    explicit Lines(int AFd) : FFd(AFd) {}
    // One line without its line end; empty at the end of the stream or after the bound.
    std::string Next(int ATimeoutMs = kWaitMs)
    {
        for (;;) {
            const size_t eol = FBuffer.find('\n');
            if (eol != std::string::npos) {
                std::string line = FBuffer.substr(0, eol);
                FBuffer.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, ATimeoutMs) <= 0)
                return {};
            char chunk[4096];
            const ssize_t n = ::read(FFd, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            FBuffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int FFd;
    std::string FBuffer;
};

// bench_relay as a child process: its standard input held (closing it ends the relay),
// its log read line by line.
class Relay {
public:
    explicit Relay(const std::vector<std::string>& AArguments)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<std::string> args{PLOVIK_BENCH_RELAY};
            args.insert(args.end(), AArguments.begin(), AArguments.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        FStdin = in[1];
        FStdout = out[0];
        FLog = std::make_unique<Lines>(FStdout);
        const std::string first = FLog->Next();
        if (first.rfind("PORT ", 0) == 0)
            FPort = std::stoi(first.substr(5));
    }
    ~Relay()
    {
        LetGo();
        if (FPid > 0 && ExitStatus() < 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        ::close(FStdout);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int Port() const { return FPort; }
    std::string LogLine() { return FLog->Next(); }
    void LetGo()
    {
        if (FStdin >= 0)
            ::close(FStdin);
        FStdin = -1;
    }
    // The exit status once it has ended within the bound, else -1.
    int ExitStatus()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        return -1;
    }

private:
    pid_t FPid = -1;
    int FStdin = -1, FStdout = -1, FPort = 0;
    std::unique_ptr<Lines> FLog;
};

int Connect(const std::string& AHost, int APort)
{
    sockaddr_storage addr{};
    socklen_t length;
    if (AHost == "::1") {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(APort));
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(APort));
        length = sizeof *a;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int AFd, const std::string& ABytes)
{
    size_t done = 0;
    while (done < ABytes.size()) {
        const ssize_t n = ::send(AFd, ABytes.data() + done, ABytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ReceiveAll(int AFd)
{
    std::string bytes;
    char chunk[65536];
    for (;;) {
        pollfd p{AFd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return bytes + "<time-out>";
        const ssize_t n = ::recv(AFd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

// A plain FTP session on a raw socket: the replies as they arrive.
class Session {
public:
    Session(const std::string& AHost, int APort) : FFd(Connect(AHost, APort)), FLines(FFd) {}
    ~Session() { ::close(FFd); }
    bool Connected() const { return FFd >= 0; }
    std::string Reply() { return FLines.Next(); }
    std::string Command(const std::string& ALine)
    {
        return SendAll(FFd, ALine + "\r\n") ? Reply() : std::string("<not sent>");
    }

private:
    const int FFd;
    Lines FLines;
};

// The port a 227 or 229 reply names; 0 when it names none.
int PassivePort(const std::string& AReply)
{
    if (AReply.rfind("229 ", 0) == 0) {
        const size_t at = AReply.find("(|||");
        return at == std::string::npos ? 0 : std::atoi(AReply.c_str() + at + 4);
    }
    unsigned h1, h2, h3, h4, p1, p2;
    const size_t open = AReply.find('(');
    if (AReply.rfind("227 ", 0) != 0 || open == std::string::npos ||
        std::sscanf(AReply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return 0;
    return static_cast<int>(p1 * 256 + p2);
}

// A transfer's preliminary reply: 125 when the data connection stood before the command
// arrived, else 150.
bool Opened(const std::string& AReply)
{
    return AReply.rfind("125 ", 0) == 0 || AReply.rfind("150 ", 0) == 0;
}

struct PassiveCase {
    const char* Name;
    const char* Host;    // where the client reaches the relay
    const char* Command; // PASV or EPSV
};

class LatencyRelay : public ::testing::TestWithParam<PassiveCase> {
protected:
    FtpServer Server;
};

// A data connection opened through a passive reply: the reply names a listener of the
// relay (the relay's log pairs the server's port with it), not the server's port.
int OpenData(Session& ASession, Relay& ARelay, const PassiveCase& ACase)
{
    const std::string reply = ASession.Command(ACase.Command);
    const int port = PassivePort(reply);
    EXPECT_GT(port, 0) << reply;
    if (std::string(ACase.Command) == "PASV") {
        EXPECT_NE(reply.find("(127,0,0,1,"), std::string::npos) << reply;
    }
    const std::string log = ARelay.LogLine();
    int serverPort = 0, relayPort = 0;
    EXPECT_EQ(std::sscanf(log.c_str(), "PASV %d %d", &serverPort, &relayPort), 2) << log;
    EXPECT_EQ(relayPort, port) << log;
    EXPECT_NE(serverPort, port) << log;
    return Connect(ACase.Host, port);
}

TEST_P(LatencyRelay, PassesFilesExactlyBothWays)
{
    const PassiveCase& c = GetParam();
    // An odd size, several of the relay's chunks: a dropped, doubled or reordered chunk shows.
    const std::string original = RandomBytes(3 * 1024 * 1024 + 4097, 7);
    WriteFileBytes(Server.Root() + "/down.bin", original);
    Relay relay({"--target-port", std::to_string(Server.Port()), "--delay-ms", "2", "--listen", "both", "--log"});
    ASSERT_GT(relay.Port(), 0);

    Session session(c.Host, relay.Port());
    ASSERT_TRUE(session.Connected());
    EXPECT_EQ(session.Reply().substr(0, 4), "220 ");
    EXPECT_EQ(relay.LogLine(), "OPEN");
    EXPECT_EQ(session.Command("USER " + Server.User()).substr(0, 4), "331 ");
    EXPECT_EQ(session.Command("PASS " + Server.Password()).substr(0, 4), "230 ");
    EXPECT_EQ(session.Command("TYPE I").substr(0, 4), "200 ");

    const int down = OpenData(session, relay, c);
    ASSERT_GE(down, 0);
    EXPECT_TRUE(Opened(session.Command("RETR down.bin")));
    const std::string received = ReceiveAll(down);
    ::close(down);
    EXPECT_EQ(session.Reply().substr(0, 4), "226 ");
    EXPECT_EQ(received.size(), original.size());
    EXPECT_TRUE(received == original) << "the download differs from the server's file";
    EXPECT_EQ(relay.LogLine(), "DATA 0 " + std::to_string(original.size()));

    const int up = OpenData(session, relay, c);
    ASSERT_GE(up, 0);
    EXPECT_TRUE(Opened(session.Command("STOR up.bin")));
    // Uneven writes, so the relay's reads do not line up with the sender's.
    for (size_t at = 0, step = 1; at < original.size(); at += step, step = step * 3 % 70001 + 1)
        ASSERT_TRUE(SendAll(up, original.substr(at, step)));
    ::shutdown(up, SHUT_WR);
    EXPECT_EQ(ReceiveAll(up), "");
    ::close(up);
    EXPECT_EQ(session.Reply().substr(0, 4), "226 ");
    EXPECT_EQ(relay.LogLine(), "DATA " + std::to_string(original.size()) + " 0");
    EXPECT_TRUE(ReadFileBytes(Server.Root() + "/up.bin") == original) << "the upload differs from the client's bytes";
    EXPECT_EQ(session.Command("QUIT").substr(0, 4), "221 ");
}

INSTANTIATE_TEST_SUITE_P(Replies, LatencyRelay,
                         ::testing::Values(PassiveCase{"Pasv", "127.0.0.1", "PASV"},
                                           PassiveCase{"Epsv", "127.0.0.1", "EPSV"},
                                           PassiveCase{"EpsvOverIPv6", "::1", "EPSV"}),
                         [](const ::testing::TestParamInfo<PassiveCase>& AInfo) { return AInfo.param.Name; });

// The relay reads the control connection to rewrite it, so it cannot pass active mode
// (the server would connect around it) or TLS (it could not read on): it answers those
// itself, in step with the server's replies.
TEST(LatencyRelayCommands, AnswersActiveModeAndTlsItselfAndStaysInStep)
{
    FtpServer server;
    Relay relay({"--target-port", std::to_string(server.Port()), "--delay-ms", "1", "--log"});
    ASSERT_GT(relay.Port(), 0);
    {
        Session session("127.0.0.1", relay.Port());
        EXPECT_EQ(session.Reply().substr(0, 4), "220 ");
        EXPECT_EQ(relay.LogLine(), "OPEN");
        EXPECT_EQ(session.Command("AUTH TLS").substr(0, 4), "504 ");
        EXPECT_EQ(session.Command("USER " + server.User()).substr(0, 4), "331 ");
        EXPECT_EQ(session.Command("PASS " + server.Password()).substr(0, 4), "230 ");
        EXPECT_EQ(session.Command("PORT 127,0,0,1,4,1").substr(0, 4), "502 ");
        EXPECT_EQ(session.Command("eprt |1|127.0.0.1|1025|").substr(0, 4), "502 ");
        EXPECT_EQ(session.Command("NOOP").substr(0, 4), "200 ");
        EXPECT_EQ(session.Command("QUIT").substr(0, 4), "221 ");
        EXPECT_EQ(session.Reply(), "") << "the relay passes the server's close on";
    }
    // Once both sides have closed, the relay logs the connection's end with the commands
    // it passed on (not those it answered itself).
    const std::string end = relay.LogLine();
    EXPECT_EQ(end.rfind("CONTROL ", 0), 0u) << end;
    EXPECT_NE(end.find(" 4 NOOP=1 PASS=1 QUIT=1 USER=1"), std::string::npos) << end;
    relay.LetGo();
    // The parent letting go of its standard input ends it.
    EXPECT_EQ(relay.ExitStatus(), 0);
}

// --plain: one connection passed byte for byte in both directions, for SSH: what would
// be an FTP passive reply or an active-mode command stays exactly as it was sent.
TEST(LatencyRelayPlain, PassesEveryByteUnread)
{
    // An echo server: everything it reads goes back, then it closes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    std::thread echo([listener] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return;
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[65536];
        for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;)
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(peer, buffer + done, static_cast<size_t>(n - done));
                if (w <= 0)
                    break;
                done += w;
            }
        ::close(peer);
    });
    Relay relay({"--target-port", std::to_string(ntohs(addr.sin_port)), "--delay-ms", "2", "--plain", "--log"});
    ASSERT_GT(relay.Port(), 0);
    std::string sent = "SSH-2.0-Test\r\n227 Entering Passive Mode (127,0,0,1,4,1)\r\nPORT 127,0,0,1,4,1\r\nAUTH TLS\r\n";
    sent += RandomBytes(3 * 1024 * 1024 + 5, 3);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(relay.Port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(relay.LogLine(), "OPEN");
    std::thread writer([&] {
        for (size_t done = 0; done < sent.size();) {
            const ssize_t w = ::write(client, sent.data() + done, sent.size() - done);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        ::shutdown(client, SHUT_WR);
    });
    std::string received;
    char buffer[65536];
    for (;;) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    writer.join();
    echo.join();
    ::close(client);
    ::close(listener);
    EXPECT_TRUE(received == sent) << received.size() << " bytes of " << sent.size();
    EXPECT_EQ(relay.LogLine(), "TCP " + std::to_string(sent.size()) + " " + std::to_string(sent.size()));
}

TEST(LatencyRelayTargets, TakesOnlyLoopbackAddresses)
{
    for (const char* host : {"10.0.0.1", "localhost", "0.0.0.0", "::", "127.0.0.2"}) {
        Relay relay({"--target-host", host, "--target-port", "21"});
        EXPECT_EQ(relay.Port(), 0) << host;
        EXPECT_EQ(relay.ExitStatus(), 2) << host;
    }
}

} // namespace
