// A purpose-built loopback FTP server for the transfer benchmarks. It keeps no files:
//   gen-<bytes>    a generated file of that many bytes (RETR, SIZE, REST)
//   list-<count>   NLST/LIST of that many generated names
//   anything else  STOR/APPE/STOU accept and discard it
//   SITE LINES n   a multi-line reply of n lines
// It prints "PORT <n>" on standard output once it listens on 127.0.0.1, and ends when
// its standard input closes, on SIGTERM, or after --lifetime seconds.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

#include "bench/transfer/BenchNet.h"

namespace {

using namespace bench;

// A block of the pattern long enough to send kChunk bytes from any phase.
constexpr size_t kChunk = 251 * 1024; // about 251 KiB per send
// Filled once by main before the first connection is accepted and only read afterwards, so the
// session threads share it without a lock.
std::vector<uint8_t> gPattern;

// The extra period lets a full chunk start at any phase: the worst case, phase 250 plus 257024
// bytes, ends at 257274 of the 257275 bytes held.
void BuildPattern()
{
    gPattern.resize(kChunk + kPatternPeriod);
    for (size_t i = 0; i < gPattern.size(); ++i)
        gPattern[i] = PatternByte(i);
}

std::string Upper(std::string AText)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& c : AText)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AText;
}

// "<prefix><digits>" with nothing else: the number, else -1.
int64_t NumberAfter(const std::string& AName, const std::string& APrefix)
{
    // One leading slash is dropped, so "/gen-1024" and "gen-1024" both give 1024 for the prefix
    // "gen-". An empty prefix parses a bare number, and a name with no digits after the prefix
    // gives -1.
    std::string name = AName;
    if (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    if (name.compare(0, APrefix.size(), APrefix) != 0 || name.size() == APrefix.size())
        return -1;
    int64_t value = 0;
    for (size_t i = APrefix.size(); i < name.size(); ++i) {
        // Checked before multiplying, so value * 10 + 9 still fits in 64 bits. The bound is
        // slightly strict: a few of the very largest representable numbers are refused too.
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || value > (INT64_MAX - 9) / 10)
            return -1;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// Serves one control connection on its own thread and owns its descriptor. Commands are handled
// one at a time, and two fields carry state between them: PASV or EPSV leaves a listener for the
// next transfer command, and REST leaves an offset for the next RETR.
class Session {
public:
    explicit Session(int AFd) : FFd(AFd), FReader(AFd) { NoDelay(AFd); }
    ~Session()
    {
        ClosePassive();
        ::close(FFd);
    }

    void Run()
    {
        Reply("220 bench server ready");
        std::string line;
        // Ends when the client closes the connection, after 120 seconds of silence, or when Handle
        // returns false.
        while (FReader.ReadLine(line, 120000)) {
            const size_t blank = line.find(' ');
            // Without a blank, substr(0, npos) takes the whole line as the command. Only the
            // command word is upper-cased; the argument keeps its case and any further blanks.
            const std::string word = Upper(line.substr(0, blank));
            const std::string arg = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            if (!Handle(word, arg))
                break;
        }
    }

private:
    // The joined string lives until the end of the full expression, so both data() calls and the
    // send see valid memory. Callers ignore the result: a client that has gone is noticed by the
    // next ReadLine in Run.
    bool Reply(const std::string& ALine) { return SendAll(FFd, (ALine + "\r\n").data(), ALine.size() + 2); }

    // May be called at any time; the -1 keeps a second call from closing a descriptor number that
    // has been reused.
    void ClosePassive()
    {
        if (FPassive >= 0)
            ::close(FPassive);
        FPassive = -1;
    }

    int OpenPassive()
    {
        // A repeated PASV or EPSV replaces the earlier listener, so a session holds at most one.
        ClosePassive();
        int port = 0;
        FPassive = ListenLoopback(0, port);
        return port;
    }

    // The data connection of the pending transfer, or -1 after a 425 reply.
    int AcceptData()
    {
        if (FPassive < 0) {
            Reply("425 Use PASV or EPSV first");
            return -1;
        }
        // Sent before accepting, so a client that waits for the 150 before it connects is not left
        // waiting while the server waits for it.
        Reply("150 Opening BINARY mode data connection");
        const int fd = AcceptWithin(FPassive, 20000);
        // The listener serves one transfer only and is closed even after a time-out, so each
        // transfer needs its own PASV or EPSV.
        ClosePassive();
        if (fd < 0)
            Reply("425 Can't open data connection");
        return fd;
    }

    void SendGenerated(int64_t ASize)
    {
        const int fd = AcceptData();
        if (fd < 0)
            return;
        // The offset applies to one RETR and is cleared as soon as it is taken. An offset at or
        // past ASize skips the loop and gives an empty transfer that still ends with 226.
        int64_t pos = FRestart;
        FRestart = 0;
        bool ok = true;
        while (ok && pos < ASize) {
            // Starting inside the pattern keeps byte i equal to i % 251 after a restart: offset
            // 1000 begins at phase 247. A full chunk is a multiple of 251, so the phase stays the
            // same from send to send.
            const size_t phase = static_cast<size_t>(pos % static_cast<int64_t>(kPatternPeriod));
            const size_t n = static_cast<size_t>(std::min<int64_t>(ASize - pos, kChunk));
            ok = SendAll(fd, gPattern.data() + phase, n);
            pos += static_cast<int64_t>(n);
        }
        ::close(fd);
        // The data socket is closed first, since its end of stream is what tells the client that
        // the file is complete. The reply on the control connection then gives the outcome.
        Reply(ok ? "226 Transfer complete" : "426 Connection closed; transfer aborted");
    }

    void SendText(const std::string& AText)
    {
        const int fd = AcceptData();
        if (fd < 0)
            return;
        const bool ok = SendAll(fd, AText.data(), AText.size());
        ::close(fd);
        Reply(ok ? "226 Transfer complete" : "426 Connection closed; transfer aborted");
    }

    void Discard()
    {
        const int fd = AcceptData();
        if (fd < 0)
            return;
        std::vector<char> buffer(1 << 20);
        int64_t total = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
        }
        ::close(fd);
        // The total counts what was received, so the caller can compare it with what it sent.
        Reply("226 Transfer complete, " + std::to_string(total) + " bytes received");
    }

    static std::string Names(int64_t ACount)
    {
        std::string text;
        // A line is 19 bytes for numbers of up to eight digits, so 24 per name avoids regrowing
        // the string.
        text.reserve(static_cast<size_t>(ACount) * 24);
        char name[64];
        for (int64_t i = 1; i <= ACount; ++i) {
            const int n = std::snprintf(name, sizeof name, "file-%08lld.dat\r\n", static_cast<long long>(i));
            text.append(name, static_cast<size_t>(n));
        }
        return text;
    }

    // The lines in between start with a blank instead of the code, so a reader has to look for
    // "200 " to find the end. The client gets ACount + 2 lines in all.
    void MultiLine(int64_t ACount)
    {
        std::string text;
        text.reserve(static_cast<size_t>(ACount) * 32 + 64);
        text += "200-Here come " + std::to_string(ACount) + " lines\r\n";
        char line[64];
        for (int64_t i = 1; i <= ACount; ++i) {
            const int n = std::snprintf(line, sizeof line, " line %lld of the reply\r\n", static_cast<long long>(i));
            text.append(line, static_cast<size_t>(n));
        }
        text += "200 End of lines\r\n";
        SendAll(FFd, text.data(), text.size());
    }

    // Returns false only for QUIT, which ends the loop in Run. The transfer commands run to their
    // end in here, so the next command is not read until they finish.
    bool Handle(const std::string& AWord, const std::string& AArg)
    {
        if (AWord == "USER")
            Reply("331 Password required");
        else if (AWord == "PASS")
            Reply("230 Logged in");
        else if (AWord == "SYST")
            Reply("215 UNIX Type: L8");
        else if (AWord == "TYPE")
            Reply("200 Type set to " + AArg);
        else if (AWord == "PWD" || AWord == "XPWD")
            Reply("257 \"/\" is the current directory");
        else if (AWord == "CWD" || AWord == "CDUP")
            Reply("250 Directory changed");
        else if (AWord == "NOOP" || AWord == "MODE" || AWord == "STRU" || AWord == "OPTS")
            Reply("200 OK");
        else if (AWord == "FEAT") {
            const std::string features = "211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n REST STREAM\r\n211 End\r\n";
            // Sent directly because the text already ends in CR LF, which Reply would add again.
            SendAll(FFd, features.data(), features.size());
        }
        else if (AWord == "PASV") {
            const int port = OpenPassive();
            // The port travels as two decimal bytes: 50000 is sent as 195,80, and the client
            // computes 195 * 256 + 80.
            Reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
                  ")");
        } else if (AWord == "EPSV") {
            // This form only announces that the client will keep to EPSV, so no listener is
            // opened.
            if (Upper(AArg) == "ALL")
                Reply("200 EPSV ALL accepted");
            else
                Reply("229 Entering Extended Passive Mode (|||" + std::to_string(OpenPassive()) + "|)");
        } else if (AWord == "REST") {
            // An argument that is not a plain number gives -1 and is taken as offset 0.
            FRestart = std::max<int64_t>(0, NumberAfter(AArg, ""));
            Reply("350 Restarting at " + std::to_string(FRestart));
        } else if (AWord == "SIZE") {
            const int64_t size = NumberAfter(AArg, "gen-");
            Reply(size >= 0 ? "213 " + std::to_string(size) : "550 No such file");
        } else if (AWord == "MDTM")
            Reply("550 No modification time");
        else if (AWord == "RETR") {
            const int64_t size = NumberAfter(AArg, "gen-");
            if (size < 0) {
                // Drops the listener opened for this transfer, as a completed one would; the
                // client has to ask for a new one.
                ClosePassive();
                Reply("550 No such file");
            } else
                SendGenerated(size);
        } else if (AWord == "NLST" || AWord == "LIST") {
            const int64_t count = NumberAfter(AArg, "list-");
            // Any other argument lists two fixed names, both of which RETR and SIZE accept.
            SendText(count >= 0 ? Names(count) : std::string("gen-1024\r\ngen-1048576\r\n"));
        } else if (AWord == "STOR" || AWord == "APPE" || AWord == "STOU")
            Discard();
        else if (AWord == "SITE" && Upper(AArg).rfind("LINES ", 0) == 0) {
            const int64_t count = NumberAfter(AArg.substr(6), "");
            // The reply is built in memory before it is sent, so this limit keeps the reservation
            // in MultiLine to about 320 MB.
            if (count < 0 || count > 10000000)
                Reply("501 Bad line count");
            else
                MultiLine(count);
        } else if (AWord == "QUIT") {
            Reply("221 Goodbye");
            return false;
        } else
            Reply("502 Command not implemented");
        return true;
    }

    int FFd;
    LineReader FReader;
    int FPassive = -1;
    int64_t FRestart = 0;
};

} // namespace

int main(int argc, char** argv)
{
    int lifetime = 3600;
    int wantPort = 0;
    // Options come in pairs. An unknown one is skipped with its value, and a last option without a
    // value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--lifetime")
            lifetime = std::atoi(argv[i + 1]);
        else if (opt == "--port")
            wantPort = std::atoi(argv[i + 1]);
    }
    ::signal(SIGPIPE, SIG_IGN);
    BuildPattern();
    int port = 0;
    const int listener = ListenLoopback(static_cast<uint16_t>(wantPort), port);
    std::printf("PORT %d\n", port);
    // Standard output to a pipe is buffered in full, so without the flush a parent waiting for the
    // port would not see it.
    std::fflush(stdout);

    // Ends the process when the parent closes our standard input (or dies).
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        // Ends the process at once, without running static destructors while detached session
        // threads may still be using gPattern.
        std::_Exit(0);
    }).detach();
    ::alarm(static_cast<unsigned>(std::max(1, lifetime)));

    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            Die("accept");
        }
        // The descriptor is captured by value because the loop moves on to the next connection.
        // The Session lives on the thread's stack, and its destructor closes the descriptor when
        // Run returns.
        std::thread([fd] {
            Session session(fd);
            session.Run();
        }).detach();
    }
}
