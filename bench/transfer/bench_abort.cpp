// Abort time: from TIdFTP::AbortTransfer to the end of the aborted download, with the
// control connection in step (the next PWD gets its own reply), per server behaviour
// after ABOR. Scripted servers of each reply style run in this process on 127.0.0.1 and
// hold every reply back by --delay ms, a simulated round trip; pyftpdlib (a real
// server, without delay) is started from --ftpd.
//   bench_abort [--aborts N] [--delay MS] [--ftpd tests/support/ftpd.py]
// Prints one row per case: the median and the worst abort, in ms and in round trips
// (the median NOOP of the same connection). Loopback only; every wait is bounded.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/transfer/BenchNet.h"
#include "ftp/IdFTP.h"
#include "platform/Streams.h"

using namespace plovik;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point AFrom)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - AFrom).count();
}

// Counts what is written to it and keeps nothing.
class TDiscardStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t ACount) override
    {
        FPosition += std::max<int64_t>(0, ACount);
        return ACount;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return FPosition; }
    void SetSize(int64_t) override {}
    int64_t Size() override { return FPosition; }

private:
    int64_t FPosition = 0;
};

// What a scripted server answers once ABOR has come.
enum class TStyle {
    TwoReplies,    // 426 then 226, in one write
    OneReply,      // one 226 for the aborted command and ABOR
    Extra1xx,      // 150, 426, 226
    NeverConnects, // active mode: the server never opens the data connection; 425, 226
};

// One control connection at a time on 127.0.0.1; each reply held back by ADelayMs.
class TScriptedServer {
public:
    TScriptedServer(TStyle AStyle, int ADelayMs) : FStyle(AStyle), FDelayMs(ADelayMs)
    {
        FListen = bench::ListenLoopback(0, FPort);
        FThread = std::thread([this] { Serve(); });
    }
    ~TScriptedServer()
    {
        FStop = true;
        ::shutdown(FListen, SHUT_RDWR);
        FThread.join();
        ::close(FListen);
    }
    int Port() const { return FPort; }

    // Waits until the server has answered a transfer command it will not serve.
    bool WaitRefusedToConnect(int ATimeoutMs)
    {
        std::unique_lock<std::mutex> guard(FLock);
        const bool ok = FChanged.wait_for(guard, std::chrono::milliseconds(ATimeoutMs), [this] { return FHolding; });
        FHolding = false;
        return ok;
    }

private:
    void Reply(int AFd, const std::string& AText)
    {
        if (FDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs));
        bench::SendAll(AFd, AText.data(), AText.size());
    }

    void Serve()
    {
        const int fd = bench::AcceptWithin(FListen, 60000);
        if (fd < 0)
            return;
        bench::NoDelay(fd);
        bench::LineReader control(fd);
        Reply(fd, "220 Scripted\r\n");
        int dataListen = -1;
        int activePort = 0;
        std::string line;
        while (!FStop && control.ReadLine(line, 60000)) {
            const std::string word = line.substr(0, line.find(' '));
            if (word == "USER") {
                Reply(fd, "331 Password\r\n");
            } else if (word == "PASS") {
                Reply(fd, "230 Logged in\r\n");
            } else if (word == "TYPE" || word == "NOOP") {
                Reply(fd, "200 OK\r\n");
            } else if (word == "SYST") {
                Reply(fd, "215 UNIX Type: L8\r\n");
            } else if (word == "PWD") {
                Reply(fd, "257 \"/\" is the current directory\r\n");
            } else if (word == "PASV") {
                if (dataListen >= 0)
                    ::close(dataListen);
                int port = 0;
                dataListen = bench::ListenLoopback(0, port);
                Reply(fd, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                              std::to_string(port % 256) + ")\r\n");
                activePort = 0;
            } else if (word == "PORT") {
                int h[6] = {};
                if (std::sscanf(line.c_str() + 5, "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) == 6)
                    activePort = h[4] * 256 + h[5];
                Reply(fd, "200 PORT ok\r\n");
            } else if (word == "RETR") {
                Transfer(fd, control, dataListen, activePort);
            } else if (word == "QUIT") {
                Reply(fd, "221 Bye\r\n");
                break;
            } else {
                Reply(fd, "500 Unknown command\r\n");
            }
        }
        if (dataListen >= 0)
            ::close(dataListen);
        ::close(fd);
    }

    void Transfer(int AFd, bench::LineReader& AControl, int ADataListen, int AActivePort)
    {
        Reply(AFd, "150 Opening data connection\r\n");
        std::string line;
        if (FStyle == TStyle::NeverConnects) {
            {
                std::lock_guard<std::mutex> guard(FLock);
                FHolding = true;
            }
            FChanged.notify_all();
            if (AControl.ReadLine(line, 30000) && line == "ABOR")
                Reply(AFd, "425 No data connection\r\n226 ABOR ok\r\n");
            return;
        }
        const int data = AActivePort > 0 ? bench::ConnectLoopback(AActivePort) : bench::AcceptWithin(ADataListen, 10000);
        if (data < 0)
            return;
        // Sends until the client closes its end.
        std::thread sender([data] {
            static const std::string chunk(64 * 1024, 'd');
            for (int i = 0; i < 16384; ++i)
                if (!bench::SendAll(data, chunk.data(), chunk.size()))
                    break;
        });
        const bool abor = AControl.ReadLine(line, 30000) && line == "ABOR";
        ::shutdown(data, SHUT_RDWR);
        sender.join();
        ::close(data);
        if (!abor)
            return;
        switch (FStyle) {
        case TStyle::TwoReplies:
            Reply(AFd, "426 Transfer broken\r\n226 ABOR ok\r\n");
            break;
        case TStyle::OneReply:
            Reply(AFd, "226 ABOR ok\r\n");
            break;
        case TStyle::Extra1xx:
            Reply(AFd, "150 Still sending\r\n426 Transfer broken\r\n226 ABOR ok\r\n");
            break;
        case TStyle::NeverConnects:
            break;
        }
    }

    TStyle FStyle;
    int FDelayMs;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FHolding = false;
};

// pyftpdlib on 127.0.0.1 with a fresh root holding big.bin.
class TPyftpdlib {
public:
    bool Start(const std::string& AScript)
    {
        char root[] = "/tmp/plovik-bench-abort.XXXXXX";
        if (::mkdtemp(root) == nullptr)
            return false;
        FRoot = root;
        {
            std::FILE* f = std::fopen((FRoot + "/big.bin").c_str(), "wb");
            if (f == nullptr)
                return false;
            const std::string block(1 << 20, 'b');
            for (int i = 0; i < 256; ++i)
                std::fwrite(block.data(), 1, block.size(), f);
            std::fclose(f);
        }
        int out[2];
        if (::pipe(out) != 0)
            return false;
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl("/usr/bin/python3", "python3", AScript.c_str(), FRoot.c_str(), "tester", "secret",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The port, on the first line (a pipe: read, not recv).
        std::string line;
        char c;
        pollfd ready{out[0], POLLIN, 0};
        while (::poll(&ready, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        FPort = std::atoi(line.c_str());
        return FPort > 0;
    }
    ~TPyftpdlib()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
        if (!FRoot.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(FRoot, ignored);
        }
    }
    int Port() const { return FPort; }

private:
    pid_t FPid = -1;
    int FPort = 0;
    std::string FRoot;
};

struct TResult {
    std::vector<double> Aborts; // ms
    std::vector<double> Noops;  // ms
    int Failures = 0;
};

double Median(std::vector<double> AValues)
{
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

double Worst(const std::vector<double>& AValues)
{
    return AValues.empty() ? 0 : *std::max_element(AValues.begin(), AValues.end());
}

// AAborts downloads of ARemote on one connection, each aborted: at its first data
// (AWaitRefusal empty) or once the server has answered the command it will not serve.
TResult Measure(int APort, const std::string& AUser, bool APassive, const std::string& ARemote, int AAborts,
                const std::function<bool()>& AWaitRefusal)
{
    TResult result;
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(APort);
    ftp.SetUsername(AUser);
    ftp.SetPassword("secret");
    ftp.SetPassive(APassive);
    ftp.SetReadTimeout(20000);
    try {
        ftp.ConnectAndLogin(true, 20000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "login failed: %s\n", e.what());
        result.Failures = AAborts;
        return result;
    }
    for (int i = 0; i < AAborts; ++i) {
        Clock::time_point abortAt{};
        bool aborted = false;
        std::thread aborter;
        if (AWaitRefusal) {
            aborter = std::thread([&] {
                if (AWaitRefusal()) {
                    abortAt = Clock::now();
                    ftp.AbortTransfer();
                }
            });
        } else {
            ftp.SetOnWork([&](TObject*, TWorkMode, int64_t) {
                if (!aborted) {
                    aborted = true;
                    abortAt = Clock::now();
                    ftp.AbortTransfer();
                }
            });
        }
        TDiscardStream sink;
        bool ok = true;
        try {
            ftp.DownloadToStream(ARemote, &sink, false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "abort %d: %s\n", i, e.what());
            ok = false;
        }
        const Clock::time_point ended = Clock::now();
        if (aborter.joinable())
            aborter.join();
        ftp.SetOnWork(nullptr);
        try {
            ok = ok && ftp.CurrentDirectory() == "/";
            const Clock::time_point noop = Clock::now();
            ok = ok && ftp.SendCommand("NOOP", static_cast<int16_t>(200)) == 200;
            result.Noops.push_back(MsSince(noop));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "after abort %d: %s\n", i, e.what());
            ok = false;
        }
        if (!ok || abortAt == Clock::time_point{}) {
            ++result.Failures;
            if (!ftp.IsConnected())
                break;
            continue;
        }
        result.Aborts.push_back(std::chrono::duration<double, std::milli>(ended - abortAt).count());
    }
    try {
        ftp.CloseConnection();
    } catch (...) {
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    int aborts = 30;
    int delay = 10;
    std::string ftpd;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--aborts")
            aborts = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--delay")
            delay = std::max(0, std::atoi(argv[i + 1]));
        else if (opt == "--ftpd")
            ftpd = argv[i + 1];
    }
    ::signal(SIGPIPE, SIG_IGN);

    const std::string title = "abort case (" + std::to_string(aborts) + " aborts each)";
    std::printf("%-58s %9s %9s %9s %9s %9s\n", title.c_str(), "median ms", "worst ms", "RT ms", "median RT",
                "worst RT");
    int failures = 0;
    bool withinFew = true;
    bool measured = true;
    auto Row = [&](const std::string& AName, const TResult& AResult, bool ATarget) {
        failures += AResult.Failures;
        const double rt = Median(AResult.Noops);
        const double median = Median(AResult.Aborts), worst = Worst(AResult.Aborts);
        if (AResult.Aborts.empty()) {
            std::printf("%-58s %s\n", AName.c_str(), "FAILED");
            measured = false;
            return;
        }
        std::printf("%-58s %9.2f %9.2f %9.2f %9.1f %9.1f%s\n", AName.c_str(), median, worst, rt,
                    rt > 0 ? median / rt : 0, rt > 0 ? worst / rt : 0,
                    AResult.Failures ? ("  (" + std::to_string(AResult.Failures) + " failed)").c_str() : "");
        // A few round trips: the worst abort within 3 of them (plus 5 ms for the machine).
        if (ATarget && worst > 3 * rt + 5)
            withinFew = false;
    };

    const std::string held = ", replies " + std::to_string(delay) + " ms";
    const struct {
        const char* Name;
        TStyle Style;
    } styles[] = {{"two replies (426, 226)", TStyle::TwoReplies},
                  {"one reply (226)", TStyle::OneReply},
                  {"extra 1xx (150, 426, 226)", TStyle::Extra1xx}};
    for (const auto& style : styles) {
        for (const bool passive : {true, false}) {
            TScriptedServer server(style.Style, delay);
            Row(std::string("scripted, ") + style.Name + (passive ? ", passive" : ", active") + held,
                Measure(server.Port(), "user", passive, "big", aborts, nullptr), true);
        }
    }
    {
        TScriptedServer server(TStyle::NeverConnects, delay);
        // The abort comes once the client waits for the server's connection.
        Row("scripted, active, the server never connects" + held,
            Measure(server.Port(), "user", false, "big", aborts,
                    [&] {
                        const bool ok = server.WaitRefusedToConnect(20000);
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay + 5));
                        return ok;
                    }),
            true);
    }
    if (!ftpd.empty()) {
        for (const bool passive : {true, false}) {
            TPyftpdlib server;
            if (!server.Start(ftpd)) {
                std::printf("%-58s %s\n", "pyftpdlib", "not run (cannot start it)");
                continue;
            }
            Row(std::string("pyftpdlib, ") + (passive ? "passive" : "active") + ", 256 MiB download",
                Measure(server.Port(), "tester", passive, "big.bin", aborts, nullptr), false);
        }
    }
    std::printf("%-58s %s\n", "target: every scripted abort within 3 round trips",
                !measured ? "not measured (runs failed)" : withinFew ? "met" : "MISSED");
    if (failures)
        std::printf("%d aborts failed (see the messages above the table)\n", failures);
    return failures ? 1 : 0;
}
