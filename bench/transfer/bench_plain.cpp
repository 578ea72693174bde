// Plain-socket reference points for the transfer benchmarks (no network stack code):
//   bench_plain copy <bytes> <chunk>
//       one loopback connection inside this process, a sending and a receiving
//       thread, each moving <chunk> bytes per call: the physical limit. Prints the
//       CPU time of each end separately.
//   bench_plain ftp-get <port> <remote> <chunk>
//   bench_plain ftp-put <port> <remote> <bytes> <chunk>
//       a minimal FTP client on plain sockets against the benchmark server: shows
//       what the server delivers and absorbs when the client costs next to nothing.
// Every wait is bounded; a stalled peer ends the program with an error.
#include <signal.h>
#include <sys/resource.h>

#include <thread>
#include <vector>

#include "bench/transfer/BenchNet.h"

namespace {

using namespace bench;

// Each thread fills its own instance, so no lock is needed as long as the values are read after
// the join.
struct ThreadCpu {
    double User = 0;
    double Sys = 0;
};

// RUSAGE_THREAD counts the calling thread alone, so the thread being measured must make this call
// itself, once its work is done. Two seconds and 500000 microseconds come back as 2.5.
ThreadCpu CpuOfThisThread()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6};
}

// The 30 seconds bound each blocking call and not the transfer as a whole. An expired wait makes
// recv fail, which ReceiveAll turns into an error exit.
void SetTimeouts(int AFd)
{
    timeval tv{30, 0};
    ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Counts bytes until the peer closes its end; the content is not looked at. AChunk must be
// positive, because a recv of zero bytes returns 0 and would read as the end of the stream.
int64_t ReceiveAll(int AFd, size_t AChunk)
{
    std::vector<char> buffer(AChunk);
    int64_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(AFd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Die("recv");
        if (n == 0)
            return total;
        total += n;
    }
}

// The block is filled once, before the loop, so the loop costs little more than the sends. The
// pattern therefore restarts at index 0 with every chunk.
bool SendGenerated(int AFd, int64_t ABytes, size_t AChunk)
{
    std::vector<char> buffer(AChunk);
    for (size_t i = 0; i < AChunk; ++i)
        buffer[i] = static_cast<char>(PatternByte(i));
    while (ABytes > 0) {
        // The last piece may be shorter: 100000 bytes in chunks of 32768 go out as three full
        // chunks and one of 1696.
        const size_t n = static_cast<size_t>(std::min<int64_t>(ABytes, static_cast<int64_t>(AChunk)));
        if (!SendAll(AFd, buffer.data(), n))
            return false;
        ABytes -= static_cast<int64_t>(n);
    }
    return true;
}

int Copy(int64_t ABytes, size_t AChunk)
{
    int port = 0;
    // Listening starts before either thread exists, so the sender can connect even if the receiver
    // has not reached its accept yet.
    const int listener = ListenLoopback(0, port);
    ThreadCpu sendCpu;
    ThreadCpu recvCpu;
    int64_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        const int fd = ConnectLoopback(port);
        SetTimeouts(fd);
        // The close after this is what ends the receiver's loop, which waits for end of stream.
        if (!SendGenerated(fd, ABytes, AChunk))
            Die("send");
        ::close(fd);
        // Taken after the close, so that the cost of closing counts for this end too.
        sendCpu = CpuOfThisThread();
    });
    std::thread receiver([&] {
        const int fd = AcceptWithin(listener, 10000);
        if (fd < 0)
            Die("accept");
        SetTimeouts(fd);
        received = ReceiveAll(fd, AChunk);
        ::close(fd);
        recvCpu = CpuOfThisThread();
    });
    // Both joins must come before received and the two CPU records are read, since the threads
    // write them through references.
    sender.join();
    receiver.join();
    const double wall = Seconds(start);
    ::close(listener);
    std::printf("bytes=%lld op=%.6f recv_user=%.6f recv_sys=%.6f send_user=%.6f send_sys=%.6f\n",
                static_cast<long long>(received), wall, recvCpu.User, recvCpu.Sys, sendCpu.User, sendCpu.Sys);
    return received == ABytes ? 0 : 1;
}

// Reads one reply (multi-line replies included) and returns its code.
int ReadReply(LineReader& AReader)
{
    std::string line;
    if (!AReader.ReadLine(line, 30000) || line.size() < 3)
        Die("control connection");
    const std::string code = line.substr(0, 3);
    // A hyphen after the code opens a multi-line reply: "230-" runs on until a line that starts
    // with "230 ", and lines between may hold anything.
    if (line.size() > 3 && line[3] == '-') {
        while (AReader.ReadLine(line, 30000))
            if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ')
                break;
    }
    return std::atoi(code.c_str());
}

// With VReply the text of a single line is kept for the caller, as PASV needs; without it the
// reply goes through ReadReply, which also consumes multi-line replies.
int Command(int AFd, LineReader& AReader, const std::string& ALine, std::string* VReply = nullptr)
{
    const std::string text = ALine + "\r\n";
    if (!SendAll(AFd, text.data(), text.size()))
        Die("send command");
    if (VReply == nullptr)
        return ReadReply(AReader);
    if (!AReader.ReadLine(*VReply, 30000))
        Die("control connection");
    return std::atoi(VReply->substr(0, 3).c_str());
}

// Logs in, asks for passive mode and returns the connected data socket.
int OpenData(int AControl, LineReader& AReader)
{
    // The greeting has to be consumed first, or every later reply would be matched with the wrong
    // command. The || chain sends the commands strictly in turn and stops at the first unexpected
    // code.
    if (ReadReply(AReader) != 220 || Command(AControl, AReader, "USER tester") != 331 ||
        Command(AControl, AReader, "PASS secret") != 230 || Command(AControl, AReader, "TYPE I") != 200)
        Die("login");
    std::string reply;
    if (Command(AControl, AReader, "PASV", &reply) != 227)
        Die("PASV");
    const size_t open = reply.find('(');
    int h1, h2, h3, h4, p1, p2;
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        Die("PASV reply");
    // Only the port is taken from the reply, high byte first: 200 and 10 give 51210. The address
    // part is parsed but not used.
    return ConnectLoopback(p1 * 256 + p2);
}

int FtpGet(int APort, const std::string& ARemote, size_t AChunk)
{
    // The clock covers connecting, login and the final reply as well as the data.
    const auto start = std::chrono::steady_clock::now();
    const int control = ConnectLoopback(APort);
    NoDelay(control);
    LineReader reader(control);
    const int data = OpenData(control, reader);
    SetTimeouts(data);
    const int preliminary = Command(control, reader, "RETR " + ARemote);
    // 150 announces that the data connection is about to be used, 125 that it is already open;
    // either one lets the transfer go on.
    if (preliminary != 150 && preliminary != 125)
        Die("RETR");
    const int64_t received = ReceiveAll(data, AChunk);
    ::close(data);
    const int final = ReadReply(reader);
    const double wall = Seconds(start);
    ::close(control);
    std::printf("bytes=%lld op=%.6f\n", static_cast<long long>(received), wall);
    return final == 226 ? 0 : 1;
}

int FtpPut(int APort, const std::string& ARemote, int64_t ABytes, size_t AChunk)
{
    const auto start = std::chrono::steady_clock::now();
    const int control = ConnectLoopback(APort);
    NoDelay(control);
    LineReader reader(control);
    const int data = OpenData(control, reader);
    SetTimeouts(data);
    const int preliminary = Command(control, reader, "STOR " + ARemote);
    if (preliminary != 150 && preliminary != 125)
        Die("STOR");
    // In stream mode the close of the data connection marks the end of the file, so it must happen
    // before the final reply is awaited.
    if (!SendGenerated(data, ABytes, AChunk))
        Die("send");
    ::close(data);
    const int final = ReadReply(reader);
    const double wall = Seconds(start);
    ::close(control);
    std::printf("bytes=%lld op=%.6f\n", static_cast<long long>(ABytes), wall);
    return final == 226 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // Each mode needs its exact argument count; anything else falls through to the usage text and
    // status 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "copy" && argc == 4)
        return Copy(std::atoll(argv[2]), static_cast<size_t>(std::atoll(argv[3])));
    if (mode == "ftp-get" && argc == 5)
        return FtpGet(std::atoi(argv[2]), argv[3], static_cast<size_t>(std::atoll(argv[4])));
    if (mode == "ftp-put" && argc == 6)
        return FtpPut(std::atoi(argv[2]), argv[3], std::atoll(argv[4]), static_cast<size_t>(std::atoll(argv[5])));
    std::fprintf(stderr,
                 "usage: bench_plain copy <bytes> <chunk>\n"
                 "       bench_plain ftp-get <port> <remote> <chunk>\n"
                 "       bench_plain ftp-put <port> <remote> <bytes> <chunk>\n");
    return 2;
}
