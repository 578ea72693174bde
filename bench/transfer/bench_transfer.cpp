// Runs every transfer benchmark against one loopback server and prints one table.
// Each measured program is a child process: wall time from a monotonic clock around
// fork and wait4, CPU (user + sys) and peak resident memory from wait4's rusage.
//   bench_transfer --bin <dir of bench_ftpd, bench_plain, ftp_driver> --client <plovik-ftp> --work <scratch dir>
//                  [--curl /usr/bin/curl] [--runs 5] [--size <bytes>] [--big <bytes>] [--small <bytes>]
//                  [--chunk <bytes>] [--driver-args "<extra driver options>"]
//                  [--compare-driver <another ftp_driver>] [--compare-args "<its options>"]
//                  [--parts transfer,window,memory,scale,limits,tls]
// The downloads and uploads compared with curl are the product's own client, plovik-ftp;
// the cases curl has no counterpart for (generated and discarding streams, listings,
// long replies, a second build of the stack) use ftp_driver, a thin program over the library;
// so do the FTP over TLS cases, against curl --ssl-reqd.
// Runs are interleaved (ours, curl, ours, curl, ...) so that drift of the machine hits
// both alike. Loopback only. Every child has a time limit and is killed when it overruns it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/transfer/BenchNet.h"

namespace {

// The 64-bit type carries through the products, so 4 * GiB is 4294967296 and does not overflow an
// int.
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int64_t GiB = 1024 * MiB;

// The benchmark server's port: each sample also records the CPU its data transfers took.
int gServerPort = 0;

// Seconds of CPU the server's data transfers have taken so far (SITE CPU, to the
// nanosecond: its whole process's ticks are too coarse for a transfer of a second, and
// on loopback part of the sender's work runs in whichever process is on the CPU, so
// only the sum of both ends compares two clients fairly). 0 when it cannot be asked.
double ServerCpuSeconds()
{
    // Stays 0 until main stores the port of a started server. Main replaces the port when the TLS
    // server takes over, so a sample is charged to the server that handled it.
    if (gServerPort <= 0)
        return 0;
    const int fd = bench::ConnectLoopback(gServerPort);
    bench::LineReader reader(fd);
    std::string line;
    double seconds = 0;
    const std::string ask = "SITE CPU\r\n";
    // The first line read is the greeting, the second the answer to SITE CPU. A reply of "200
    // 1500000000" is parsed from its fifth character and gives 1.5 seconds.
    if (reader.ReadLine(line, 10000) && bench::SendAll(fd, ask.data(), ask.size()) && reader.ReadLine(line, 10000) &&
        line.rfind("200 ", 0) == 0)
        seconds = std::atof(line.c_str() + 4) / 1e9;
    const std::string quit = "QUIT\r\n";
    bench::SendAll(fd, quit.data(), quit.size());
    ::close(fd);
    return seconds;
}

// The result of one child process, filled in by Run. Ok turns true only at the very end, so a
// sample returned early because of a failed pipe or fork counts as a failure.
struct Sample {
    bool Ok = false;
    // The difference between two readings of the server's running total, one before the fork and
    // one after the child was reaped.
    double ServerCpu = 0; // seconds the server spent meanwhile
    double Wall = 0;     // seconds, fork to reaped
    double Cpu = 0;      // user + sys seconds of the child
    double User = 0;
    double Sys = 0;
    int64_t RssKiB = 0;  // peak resident set
    // When a child prints the same key twice, the later value replaces the earlier one.
    std::map<std::string, std::string> Values; // key=value pairs the child printed
    std::string Output;

    // A missing key reads as 0 and raises no error, so a wrong key name shows up as a zero in the
    // table, or as a failed count check in Series::Add.
    double Number(const std::string& AKey) const
    {
        const auto it = Values.find(AKey);
        return it == Values.end() ? 0.0 : std::atof(it->second.c_str());
    }
};

// Runs AArgv, waiting at most ALimitSeconds; the child's standard output is captured.
Sample Run(const std::vector<std::string>& AArgv, int ALimitSeconds)
{
    Sample sample;
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the measured program. The copy that dup2
    // puts on descriptor 1 does not carry the flag and survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return sample;
    }
    // The pointers refer to the strings in AArgv, which outlive the fork and exec. The cast only
    // satisfies execv's signature, and the closing null ends the list.
    std::vector<char*> argv;
    for (const std::string& a : AArgv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Asked before the clock starts, so that this extra control session stays out of the child's
    // wall time.
    const double serverBefore = ServerCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // No other thread runs at this point, because the watchdog is started later and was joined by
    // the previous call. The child is thus forked from a single-threaded process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        // Standard input comes from /dev/null so that a child cannot wait for the terminal or take
        // input from it. Standard error stays shared, so its messages appear directly.
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::execv(argv[0], argv.data());
        // Reached only when execv failed. _exit is used afterwards so that output buffered by the
        // parent before the fork is not flushed a second time by the child; status 127 then makes
        // the sample a failure.
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end has to be closed before reading starts; with it open, the
    // read loop below would never see the end of the child's output.
    if (pid < 0) {
        ::close(out[0]);
        return sample;
    }

    // Kills the child when it overruns its limit.
    std::mutex lock;
    std::condition_variable done;
    // Guarded by lock; tells the watchdog that the child has ended and no kill is due.
    bool reaped = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        // wait_for returns false only when the time is up and reaped is still false. Killing the
        // child closes its end of the pipe, which lets the read loop finish and wait4 collect it,
        // so the main thread needs no timeout of its own.
        if (!done.wait_for(guard, std::chrono::seconds(ALimitSeconds), [&] { return reaped; })) {
            std::fprintf(stderr, "time limit of %d s reached: killing %s\n", ALimitSeconds, argv[0]);
            ::kill(pid, SIGKILL);
        }
    });

    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the write end is closed everywhere, normally because the child has
        // exited. The output is drained before wait4, since a child blocked on a full pipe would
        // never exit.
        if (n <= 0)
            break;
        sample.Output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would add up the
    // CPU of earlier children and keep the largest peak among them, which would spoil both
    // columns. An interrupted wait is repeated.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Taken directly after reaping and before the server is asked again, so that the second query
    // does not lengthen the measured time.
    sample.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sample.ServerCpu = ServerCpuSeconds() - serverBefore;
    {
        // The flag changes under the mutex so that the watchdog cannot check it, find it false and
        // then miss the notification before it goes to sleep. The join must follow because the
        // thread uses locals of this call by reference.
        std::lock_guard<std::mutex> guard(lock);
        reaped = true;
    }
    done.notify_all();
    watchdog.join();

    sample.User = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    sample.Sys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    sample.Cpu = sample.User + sample.Sys;
    // Linux reports ru_maxrss in KiB, so no conversion is needed here.
    sample.RssKiB = usage.ru_maxrss;
    // A child killed by a signal did not exit normally, so a run stopped by the watchdog fails
    // here along with nonzero exit codes.
    sample.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream words(sample.Output);
    std::string word;
    // Output is cut at white space and each word at its first equals sign: "bytes=1024 op=0.5"
    // yields two entries. Words without the sign are skipped, and values cannot contain spaces.
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos)
            sample.Values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    if (!sample.Ok)
        std::fprintf(stderr, "failed (status %d): %s\n  output: %s\n", status, AArgv[0].c_str(), sample.Output.c_str());
    return sample;
}

// Takes its argument by value because it sorts it. An odd count gives the middle value, an even
// one the mean of the middle two: 1, 2, 3, 4 give 2.5. An empty list gives 0.
double Median(std::vector<double> AValues)
{
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// All samples of one benchmark case.
struct Series {
    // The defaults describe a case without payload and without a count check, for which a zero
    // exit status alone decides success.
    explicit Series(std::string AName, int64_t ABytes = 0, int64_t AExpected = -1, std::string ACountKey = {})
        : Name(std::move(AName)), Bytes(ABytes), Expected(AExpected), CountKey(std::move(ACountKey))
    {
    }

    std::string Name;
    int64_t Bytes = 0;      // payload, for the throughput column
    int64_t Expected = -1;  // the count the child must report, -1 for none
    std::string CountKey;   // which printed key carries that count
    std::vector<Sample> Samples;
    int Failures = 0;

    void Add(const Sample& ASample)
    {
        bool ok = ASample.Ok;
        // The child must have reported the expected amount as well as exited with 0. Since a
        // missing key reads as 0, a program that prints no count fails too whenever a positive
        // count is expected. The values pass through double, which is exact for whole numbers up
        // to 2^53.
        if (ok && Expected >= 0 && static_cast<int64_t>(ASample.Number(CountKey)) != Expected) {
            std::fprintf(stderr, "%s: expected %s=%lld, got '%s'\n", Name.c_str(), CountKey.c_str(),
                         static_cast<long long>(Expected), ASample.Output.c_str());
            ok = false;
        }
        // Failed runs are only counted and never stored, so they cannot pull a median, minimum or
        // maximum.
        if (ok)
            Samples.push_back(ASample);
        else
            ++Failures;
    }
    // Picks one figure from each stored sample and takes the median of those. Every column gets
    // its own median, so the figures of one table row may stem from different runs, and user plus
    // sys need not add up to the CPU column.
    template <typename F> double MedianOf(F AGet) const
    {
        std::vector<double> v;
        for (const Sample& s : Samples)
            v.push_back(AGet(s));
        return Median(v);
    }
    double Wall() const { return MedianOf([](const Sample& s) { return s.Wall; }); }
    double Cpu() const { return MedianOf([](const Sample& s) { return s.Cpu; }); }
    double User() const { return MedianOf([](const Sample& s) { return s.User; }); }
    double Sys() const { return MedianOf([](const Sample& s) { return s.Sys; }); }
    double ServerCpu() const { return MedianOf([](const Sample& s) { return s.ServerCpu; }); }
    // The client's and the server's CPU together, per sample.
    double BothCpu() const { return MedianOf([](const Sample& s) { return s.Cpu + s.ServerCpu; }); }
    double RssMiB() const { return MedianOf([](const Sample& s) { return s.RssKiB / 1024.0; }); }
    // The memory targets use the worst run instead of the median, because a single run with a high
    // peak is already a breach.
    double MaxRssMiB() const
    {
        double m = 0;
        for (const Sample& s : Samples)
            m = std::max(m, s.RssKiB / 1024.0);
        return m;
    }
    double Value(const std::string& AKey) const
    {
        return MedianOf([&](const Sample& s) { return s.Number(AKey); });
    }
    // The huge start value is replaced by the first sample. Without samples the result is 0, so
    // that it never reaches the table.
    double MinWall() const
    {
        double m = 1e300;
        for (const Sample& s : Samples)
            m = std::min(m, s.Wall);
        return Samples.empty() ? 0 : m;
    }
    // Starts from 0, so it suits counts and durations, which are not negative.
    double MaxValue(const std::string& AKey) const
    {
        double m = 0;
        for (const Sample& s : Samples)
            m = std::max(m, s.Number(AKey));
        return m;
    }
    double MinCpu() const
    {
        double m = 1e300;
        for (const Sample& s : Samples)
            m = std::min(m, s.Cpu);
        return Samples.empty() ? 0 : m;
    }
    double MaxWall() const
    {
        double m = 0;
        for (const Sample& s : Samples)
            m = std::max(m, s.Wall);
        return m;
    }
};

// The benchmark server: a child whose standard input we hold; closing it ends the server.
struct Server {
    // Minus one means that no child is running. Stop puts it back after reaping, which makes a
    // second Stop harmless.
    pid_t Pid = -1;
    int Stdin = -1;
    int Port = 0;

    // AExtra: more options for the server (--names: what it lists for a plain NLST, from
    // which the window picks its file; --tls DIR).
    bool Start(const std::string& ABinary, const std::vector<std::string>& AExtra = {})
    {
        int in[2], out[2];
        // Close-on-exec matters beyond this child: the measured programs are forked while the
        // server runs, and a copy of in[1] left open in one of them would keep the server from
        // seeing its input end when Stop closes it.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<std::string> args{ABinary, "--lifetime", "3600"};
            // The extra options are appended after the fixed ones, and args must stay alive until
            // the exec because argv points into its strings.
            args.insert(args.end(), AExtra.begin(), AExtra.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ABinary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        Stdin = in[1];
        std::string line;
        char c;
        // Reads byte by byte up to the first line end, which also waits until the server has its
        // port. When the program cannot be executed, the child exits, the read reports end of
        // file, and the empty line fails the check below.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.rfind("PORT ", 0) != 0)
            return false;
        // The number follows the five characters of "PORT ", so "PORT 40123" gives 40123. A text
        // that is no number gives 0, which the next line reports as a failed start.
        Port = std::atoi(line.c_str() + 5);
        return Port > 0;
    }
    // Closes the server's input and then polls for its exit up to 200 times with 10 ms pauses,
    // about two seconds. After that the child is killed and waited for, so no zombie remains in
    // either case.
    void Stop()
    {
        if (Stdin >= 0)
            ::close(Stdin);
        Stdin = -1;
        if (Pid > 0) {
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(Pid, nullptr, WNOHANG) == Pid) {
                    Pid = -1;
                    return;
                }
                ::usleep(10000);
            }
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
            Pid = -1;
        }
    }
};

bool WritePatternFile(const std::string& APath, int64_t ASize)
{
    const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The block length is a multiple of 251, the period of the pattern, so writing the block again
    // continues the sequence without a seam. With a length such as 1 MiB the bytes would jump at
    // each block boundary and CheckPatternFile would reject the file.
    std::vector<char> block(251 * 4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i % 251);
    int64_t left = ASize;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        // A short write counts as a failure, just like an error; nothing is resumed.
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
        left -= static_cast<int64_t>(n);
    }
    // The result of close is passed on because some file systems report a delayed write error only
    // there.
    return ::close(fd) == 0;
}

// The downloaded file holds exactly the generated pattern.
bool CheckPatternFile(const std::string& APath, int64_t ASize)
{
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // This length is not a multiple of 251, so the expected byte is computed from pos, the
    // position in the whole file, and not from the index in the block.
    std::vector<unsigned char> block(1 << 20);
    int64_t pos = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i, ++pos)
            if (block[static_cast<size_t>(i)] != static_cast<unsigned char>(pos % 251)) {
                ::close(fd);
                return false;
            }
    }
    ::close(fd);
    // Catches a file that is too short or too long although each byte read matched. A read error
    // ends the loop early and shows up here as a wrong length.
    return pos == ASize;
}

// Uses the largest unit that divides the size without remainder, so the name is exact: 4294967296
// becomes "4 GiB", 1610612736 becomes "1536 MiB" and 1000000 stays "1000000 B".
std::string SizeName(int64_t ABytes)
{
    char text[32];
    if (ABytes >= GiB && ABytes % GiB == 0)
        std::snprintf(text, sizeof text, "%lld GiB", static_cast<long long>(ABytes / GiB));
    else if (ABytes >= MiB && ABytes % MiB == 0)
        std::snprintf(text, sizeof text, "%lld MiB", static_cast<long long>(ABytes / MiB));
    else
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(ABytes));
    return text;
}

// Returns the line from the kernel without its line end, or an empty string when /proc/loadavg
// cannot be read.
std::string LoadAverage()
{
    char text[128] = "";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(text, sizeof text, f) == nullptr)
            text[0] = 0;
        std::fclose(f);
    }
    std::string load = text;
    while (!load.empty() && (load.back() == '\n' || load.back() == ' '))
        load.pop_back();
    return load;
}

// Splits at white space only and knows no quoting, so a single option value containing a space
// cannot be passed through --driver-args or --compare-args.
std::vector<std::string> Split(const std::string& AText)
{
    std::vector<std::string> parts;
    std::istringstream in(AText);
    std::string part;
    while (in >> part)
        parts.push_back(part);
    return parts;
}

} // namespace

// Starts the plain server, runs the selected groups of cases against it, stops it, and repeats the
// idea with a TLS server. Printing starts only after the last measurement: first the table, then
// the ratios, then the targets. Progress and errors go to standard error, so standard output holds
// the report alone.
int main(int argc, char** argv)
{
    std::string bin, work, client, curl = "/usr/bin/curl", driverArgs, compareDriver, compareArgs, window;
    std::string parts = "transfer,window,memory,scale,limits,tls"; // which groups of cases run
    int runs = 5;
    int64_t size = GiB, big = 4 * GiB, small = 64 * MiB;
    int64_t chunk = 32768;
    // Options are read strictly in pairs of name and value. Unknown names are skipped together
    // with their value, and a last argument without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const std::string value = argv[i + 1];
        if (opt == "--bin")
            bin = value;
        else if (opt == "--work")
            work = value;
        else if (opt == "--client")
            client = value;
        else if (opt == "--curl")
            curl = value;
        else if (opt == "--runs")
            runs = std::max(1, std::atoi(value.c_str()));
        else if (opt == "--size")
            size = std::atoll(value.c_str());
        else if (opt == "--big")
            big = std::atoll(value.c_str());
        else if (opt == "--small")
            small = std::atoll(value.c_str());
        else if (opt == "--chunk")
            chunk = std::atoll(value.c_str());
        else if (opt == "--driver-args")
            driverArgs = value;
        else if (opt == "--compare-driver")
            compareDriver = value;
        else if (opt == "--compare-args")
            compareArgs = value;
        else if (opt == "--parts")
            parts = value;
        else if (opt == "--window")
            window = value;
    }
    if (bin.empty() || work.empty() || client.empty()) {
        std::fprintf(stderr, "usage: bench_transfer --bin DIR --client PLOVIK_FTP --work DIR [--curl PATH] [--runs N] "
                             "[--size B] [--big B]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Ignoring SIGPIPE turns a write to a closed connection into an error return. The setting is
    // inherited across fork and exec, so the server and the measured programs start with it as
    // well.
    const std::string ftpd = bin + "/bench_ftpd", plain = bin + "/bench_plain", driver = bin + "/ftp_driver";
    // Without an executable curl its cases are left out and shown as not run; they do not count as
    // failures.
    const bool haveCurl = ::access(curl.c_str(), X_OK) == 0;

    const std::string loadBefore = LoadAverage();
    Server server;
    // The list ends with the generated file of the chosen size, the one that the window is later
    // told to download.
    if (!server.Start(ftpd, {"--names", "gen-1024,gen-1048576,gen-" + std::to_string(size)})) {
        std::fprintf(stderr, "cannot start %s\n", ftpd.c_str());
        return 1;
    }
    // Must be set before the first Run, or the samples would record no server CPU.
    gServerPort = server.Port;
    const std::string port = std::to_string(server.Port);
    const std::string url = "ftp://127.0.0.1:" + port + "/";
    const std::string upload = work + "/upload.bin";
    std::fprintf(stderr, "server on 127.0.0.1:%s; writing %s upload source\n", port.c_str(), SizeName(size).c_str());
    // One source file serves every upload that starts from disk: our client, curl, both driver
    // builds and the window.
    if (!WritePatternFile(upload, size)) {
        std::fprintf(stderr, "cannot write %s\n", upload.c_str());
        server.Stop();
        return 1;
    }

    // Builds a driver command line with the connection first, then the free options, then the
    // command and its arguments. Driver and Compared differ only in the binary and in which
    // options they pass.
    auto DriverOf = [&](const std::string& ABinary, const std::string& AOptions, std::vector<std::string> AArgs) {
        std::vector<std::string> argv{ABinary, "--port", port};
        for (const std::string& a : Split(AOptions))
            argv.push_back(a);
        argv.insert(argv.end(), AArgs.begin(), AArgs.end());
        return argv;
    };
    auto Driver = [&](std::vector<std::string> AArgs) { return DriverOf(driver, driverArgs, std::move(AArgs)); };
    auto Compared = [&](std::vector<std::string> AArgs) {
        // Without options of its own the compared build gets those of our driver, so that the two
        // builds are measured under the same settings.
        return DriverOf(compareDriver, compareArgs.empty() ? driverArgs : compareArgs, std::move(AArgs));
    };
    // plovik-ftp takes the password from the environment, as a script would give it.
    ::setenv("PLOVIK_PASSWORD", "secret", 1);
    const std::string clientUrl = "ftp://tester@127.0.0.1:" + port + "/";
    auto Client = [&](std::vector<std::string> AArgs) {
        std::vector<std::string> argv{client, "-q"};
        argv.insert(argv.end(), AArgs.begin(), AArgs.end());
        return argv;
    };
    auto CurlArgs = [&](std::vector<std::string> AArgs) {
        // Extended passive mode is switched off so that curl opens its data connection with PASV,
        // as the bare client does.
        std::vector<std::string> argv{curl, "-sS", "--ftp-pasv", "--disable-epsv", "-u", "tester:secret"};
        argv.insert(argv.end(), AArgs.begin(), AArgs.end());
        return argv;
    };
    // The bare client moves the same chunks as ours: RecvBufferSize and SendBufferSize
    // (the library's defaults unless --driver-args sets them).
    auto OptionValue = [&](const std::string& AName, int64_t ADefault) {
        // Finds the first word equal to the name and returns the number after it, or the default.
        // With "--recv-buffer 131072" in the driver options the bare client receives in chunks of
        // 131072 too.
        const std::vector<std::string> words = Split(driverArgs);
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == AName)
                return std::atoll(words[i + 1].c_str());
        // The cast gives both return statements the same type, which a lambda without a declared
        // return type requires; int64_t need not be long long.
        return static_cast<long long>(ADefault);
    };
    const int64_t recvChunk = OptionValue("--recv-buffer", 65536);
    const int64_t sendChunk = OptionValue("--send-buffer", 32768);
    const std::string gen = "gen-" + std::to_string(size);
    // Allows for a rate as low as 20 MiB/s, but never less than 60 seconds: 1 GiB would need 51
    // seconds and gets 60, while 4 GiB gets 204.
    const int limit = static_cast<int>(std::max<int64_t>(60, size / (20 * MiB)));

    // Shows what fork, exec and process start cost by themselves, the part that is contained in
    // every other row.
    Series floor{"empty program (/bin/true)"};
    // plovik-ftp prints nothing: it compares what arrived with the server's SIZE itself and
    // fails when they differ.
    Series getOurs{"download " + SizeName(size) + ", ours (plovik-ftp)", size};
    // The key differs by program: curl prints "size" through its -w format, the driver and the
    // bare client print "bytes".
    Series getCurl{"download " + SizeName(size) + ", curl", size, size, "size"};
    // The library alone into a stream that keeps nothing: the receive path itself, which
    // the bare recv() client below is the reference of.
    Series getLib{"download " + SizeName(size) + ", the library alone (ftp_driver)", size, size, "bytes"};
    Series putOurs{"upload " + SizeName(size) + ", ours (plovik-ftp)", size};
    Series putCurl{"upload " + SizeName(size) + ", curl", size, size, "size"};
    Series putGen{"upload " + SizeName(size) + " from a generated stream, ours", size, size, "bytes"};
    // A second build of the driver (a candidate change of the stack), measured in the same runs.
    Series getAlt{"download " + SizeName(size) + ", compared build", size, size, "bytes"};
    Series putAlt{"upload " + SizeName(size) + ", compared build", size, size, "bytes"};
    Series putGenAlt{"upload " + SizeName(size) + " from a generated stream, compared build", size, size, "bytes"};
    Series copy{"plain socket copy " + SizeName(size) + ", " + std::to_string(chunk) + " B chunks", size, size, "bytes"};
    // The server with a client that costs next to nothing: a bare recv() or send() loop
    // over the same bytes with the same buffer as ours. The receiving one is the
    // reference of our download's CPU.
    Series serverGet{"bare client: recv() loop RETR " + SizeName(size) + ", " + std::to_string(recvChunk) + " B", size,
                     size, "bytes"};
    Series serverPut{"bare client: send() loop STOR " + SizeName(size) + ", " + std::to_string(sendChunk) + " B", size,
                     size, "bytes"};

    // A plain substring search in the --parts text. Cases of a group that was not chosen keep
    // empty series, which later print as "not run" or "not measured".
    auto Part = [&](const char* AName) { return parts.find(AName) != std::string::npos; };
    for (int r = 0; r < (Part("transfer") ? runs : 0); ++r) {
        std::fprintf(stderr, "transfer run %d of %d\n", r + 1, runs);
        floor.Add(Run({"/bin/true"}, 10));
        getOurs.Add(Run(Client({"get", clientUrl + gen, "/dev/null"}), limit));
        getLib.Add(Run(Driver({"get", gen, "--discard"}), limit));
        serverGet.Add(Run({plain, "ftp-get", port, gen, std::to_string(recvChunk)}, limit));
        // The doubled backslash hands curl the two characters \n, which curl itself turns into a
        // line end when it writes the format.
        if (haveCurl)
            getCurl.Add(Run(CurlArgs({url + gen, "-o", "/dev/null", "-w", "size=%{size_download}\\n"}), limit));
        putOurs.Add(Run(Client({"put", upload, clientUrl + "up-ours"}), limit));
        if (haveCurl)
            putCurl.Add(Run(CurlArgs({"-T", upload, url + "up-curl", "-w", "size=%{size_upload}\\n"}), limit));
        putGen.Add(Run(Driver({"put", "up-gen", "--gen", std::to_string(size)}), limit));
        // The compared build runs inside the same round as the others, so a slow phase of the
        // machine falls on both builds.
        if (!compareDriver.empty()) {
            getAlt.Add(Run(Compared({"get", gen, "--discard"}), limit));
            putAlt.Add(Run(Compared({"put", "up-alt", "--from", upload}), limit));
            putGenAlt.Add(Run(Compared({"put", "up-gen-alt", "--gen", std::to_string(size)}), limit));
        }
        copy.Add(Run({plain, "copy", std::to_string(size), std::to_string(chunk)}, limit));
        serverPut.Add(Run({plain, "ftp-put", port, "up-plain", std::to_string(size), std::to_string(sendChunk)}, limit));
    }

    // The window against the library alone on the same server: a download into a file
    // of the local pane and an upload from one, timed from the click on "Kopiuj" to its
    // end, the library's from the command to its final reply.
    const bool haveWindow = !window.empty() && ::access(window.c_str(), X_OK) == 0;
    Series winGet{"window: download " + SizeName(size) + " into a file", size};
    Series winPut{"window: upload " + SizeName(size) + " from a file", size};
    Series libGetFile{"library alone: download " + SizeName(size) + " into a file", size, size, "bytes"};
    Series libPutFile{"library alone: upload " + SizeName(size) + " from a file", size, size, "bytes"};
    const std::string libFile = work + "/library-download.bin";
    for (int r = 0; r < (Part("window") && haveWindow ? runs : 0); ++r) {
        std::fprintf(stderr, "window run %d of %d\n", r + 1, runs);
        // The limit is doubled because one start of the window does a download and an upload. The
        // sample carries separate keys for the two directions, so it can be added to both series.
        const Sample w = Run({window, "--port", port, "--get", gen, "--put", "upload.bin", "--dir", work}, 2 * limit);
        // One run of the window holds both transfers.
        winGet.Add(w);
        winPut.Add(w);
        // The file is removed after each round, so the library creates it anew every time and the
        // disk space is free for the next run.
        libGetFile.Add(Run(Driver({"get", gen, "--out", libFile}), limit));
        ::unlink(libFile.c_str());
        libPutFile.Add(Run(Driver({"put", "up-library", "--from", upload}), limit));
    }

    // Memory against size.
    const std::string smallFile = work + "/download-small.bin";
    Series memSmallFile{"download " + SizeName(small) + " into a file, ours (plovik-ftp)", small};
    Series memSmall{"download " + SizeName(small) + " into a discarding stream, ours", small, small, "bytes"};
    Series memBig{"download " + SizeName(big) + " into a discarding stream, ours", big, big, "bytes"};
    Series memSmallPut{"upload " + SizeName(small) + " from a generated stream, ours", small, small, "bytes"};
    Series memBigPut{"upload " + SizeName(big) + " from a generated stream, ours", big, big, "bytes"};
    // At most three rounds, because each of them moves the big size twice; with --runs 1 it is one
    // round.
    const int memRuns = std::max(1, std::min(runs, 3));
    bool smallFileIntact = true;
    for (int r = 0; r < (Part("memory") ? memRuns : 0); ++r) {
        std::fprintf(stderr, "memory run %d of %d\n", r + 1, memRuns);
        memSmallFile.Add(Run(Client({"get", clientUrl + "gen-" + std::to_string(small), smallFile}), limit));
        // One bad copy makes the flag false for good, and the && then skips the check in later
        // rounds.
        smallFileIntact = smallFileIntact && CheckPatternFile(smallFile, small);
        memSmall.Add(Run(Driver({"get", "gen-" + std::to_string(small), "--discard"}), limit));
        // The same 20 MiB/s floor as above with a minimum of 120 seconds: 4 GiB gets 204 seconds.
        const int bigLimit = static_cast<int>(std::max<int64_t>(120, big / (20 * MiB)));
        memBig.Add(Run(Driver({"get", "gen-" + std::to_string(big), "--discard"}), bigLimit));
        memSmallPut.Add(Run(Driver({"put", "up-small", "--gen", std::to_string(small)}), limit));
        memBigPut.Add(Run(Driver({"put", "up-big", "--gen", std::to_string(big)}), bigLimit));
    }
    ::unlink(smallFile.c_str());

    // Scale of listings and replies.
    Series nlstSmall{"NLST of 10,000 names, ours", 0, 10000, "bytes"};
    Series nlstBig{"NLST of 200,000 names, ours", 0, 200000, "bytes"};
    // The expected count is two above the number of lines asked for, in the small case and in the
    // big one.
    Series replySmall{"reply of 5,000 lines, ours", 0, 5002, "bytes"};
    Series replyBig{"reply of 100,000 lines, ours", 0, 100002, "bytes"};
    // Every name of the server's listings is "file-%08d.dat" and CR LF: 19 bytes a line.
    constexpr int64_t listingLineBytes = 19;
    // With 19 bytes a line this makes 57,000,000 bytes, the 57 MB in the case's name and the base
    // of the memory ratio further down.
    constexpr int64_t hugeNames = 3000000;
    Series nlstTenth{"NLST of 300,000 names, ours", 0, hugeNames / 10, "bytes"};
    Series nlstHuge{"NLST of 3,000,000 names (57 MB), ours", 0, hugeNames, "bytes"};
    for (int r = 0; r < (Part("scale") ? runs : 0); ++r) {
        std::fprintf(stderr, "scale run %d of %d\n", r + 1, runs);
        nlstSmall.Add(Run(Driver({"nlst", "list-10000"}), 120));
        nlstBig.Add(Run(Driver({"nlst", "list-200000"}), 300));
        nlstTenth.Add(Run(Driver({"nlst", "list-" + std::to_string(hugeNames / 10)}), 300));
        nlstHuge.Add(Run(Driver({"nlst", "list-" + std::to_string(hugeNames)}), 600));
        replySmall.Add(Run(Driver({"quote", "SITE LINES 5000"}), 120));
        replyBig.Add(Run(Driver({"quote", "SITE LINES 100000"}), 300));
    }
    // What a peer can make us hold: endless replies, stopped by MaxReplySize (or, where
    // replies have no bound, by the server's close after the bytes given), and the
    // listing of 3,000,000 names; with the compared build too when one is given.
    const int64_t endlessLong = 128 * MiB, endlessShort = 32 * MiB;
    // No count is expected from these cases, since a reply may be cut off anywhere. The run has to
    // exit with 0, and its peak memory is what gets judged.
    Series endless40{"endless reply, 40-byte lines (" + SizeName(endlessLong) + " sent), ours"};
    Series endless6{"endless reply, 6-byte lines (" + SizeName(endlessShort) + " sent), ours"};
    Series endless40Alt{"endless reply, 40-byte lines (" + SizeName(endlessLong) + " sent), compared"};
    Series endless6Alt{"endless reply, 6-byte lines (" + SizeName(endlessShort) + " sent), compared"};
    Series nlstHugeAlt{"NLST of 3,000,000 names (57 MB), compared build", 0, hugeNames, "bytes"};
    const int64_t bareEnds = 20 * 1000 * 1000;
    Series bareOurs{"NLST of 20 MB of bare line ends, ours"};
    Series bareAlt{"NLST of 20 MB of bare line ends, compared"};
    const std::string bareTarget = "eol-" + std::to_string(bareEnds);
    // The two arguments are the number of bytes to send and the length of a line. Short lines mean
    // more lines for the same amount, which brings out the cost kept per line.
    const std::string endlessLongLine = "SITE ENDLESS " + std::to_string(endlessLong) + " 40";
    const std::string endlessShortLine = "SITE ENDLESS " + std::to_string(endlessShort) + " 6";
    const int limitsRuns = std::max(1, std::min(runs, 3));
    for (int r = 0; r < (Part("limits") ? limitsRuns : 0); ++r) {
        std::fprintf(stderr, "limits run %d of %d\n", r + 1, limitsRuns);
        endless40.Add(Run(Driver({"reply", endlessLongLine}), 300));
        endless6.Add(Run(Driver({"reply", endlessShortLine}), 300));
        bareOurs.Add(Run(Driver({"nlst", bareTarget}), 300));
        if (!compareDriver.empty()) {
            bareAlt.Add(Run(Compared({"nlst", bareTarget}), 300));
            endless40Alt.Add(Run(Compared({"reply", endlessLongLine}), 300));
            endless6Alt.Add(Run(Compared({"reply", endlessShortLine}), 300));
            nlstHugeAlt.Add(Run(Compared({"nlst", "list-" + std::to_string(hugeNames)}), 600));
        }
    }

    // Ended before the TLS server starts, so that an idle second server does not take part in
    // those measurements.
    server.Stop();

    // FTP over TLS: the same server with AUTH TLS and PROT P, ours against curl --ssl-reqd.
    Series tlsGetOurs{"FTPS download " + SizeName(size) + ", ours", size, size, "bytes"};
    Series tlsGetCurl{"FTPS download " + SizeName(size) + ", curl --ssl-reqd", size, size, "size"};
    Series tlsPutOurs{"FTPS upload " + SizeName(size) + ", ours", size, size, "bytes"};
    Series tlsPutCurl{"FTPS upload " + SizeName(size) + ", curl --ssl-reqd", size, size, "size"};
    Server tlsServer;
    // Both TLS clients check the server's certificate against this file in the work directory, the
    // directory that the server is given with --tls.
    const std::string caFile = work + "/ca.pem";
    if (Part("tls")) {
        if (!tlsServer.Start(ftpd, {"--tls", work})) {
            std::fprintf(stderr, "cannot start %s --tls\n", ftpd.c_str());
            ::unlink(upload.c_str());
            return 1;
        }
        // From here on the samples read their CPU figures from the TLS server; the port of the
        // stopped one would lead nowhere.
        gServerPort = tlsServer.Port;
        const std::string tlsPort = std::to_string(tlsServer.Port);
        const std::string tlsUrl = "ftp://127.0.0.1:" + tlsPort + "/";
        auto TlsDriver = [&](std::vector<std::string> AArgs) {
            std::vector<std::string> argv{driver, "--port", tlsPort, "--tls", "explicit", "--cacert", caFile};
            for (const std::string& a : Split(driverArgs))
                argv.push_back(a);
            argv.insert(argv.end(), AArgs.begin(), AArgs.end());
            return argv;
        };
        auto TlsCurl = [&](std::vector<std::string> AArgs) {
            // Builds on CurlArgs, so login and passive mode match the unencrypted cases and the
            // encryption is the only difference.
            std::vector<std::string> argv = CurlArgs({"--ssl-reqd", "--cacert", caFile});
            argv.insert(argv.end(), AArgs.begin(), AArgs.end());
            return argv;
        };
        for (int r = 0; r < runs; ++r) {
            std::fprintf(stderr, "TLS run %d of %d\n", r + 1, runs);
            tlsGetOurs.Add(Run(TlsDriver({"get", gen, "--discard"}), limit));
            if (haveCurl)
                tlsGetCurl.Add(Run(TlsCurl({tlsUrl + gen, "-o", "/dev/null", "-w", "size=%{size_download}\\n"}), limit));
            tlsPutOurs.Add(Run(TlsDriver({"put", "up-ours", "--from", upload}), limit));
            if (haveCurl)
                tlsPutCurl.Add(Run(TlsCurl({"-T", upload, tlsUrl + "up-curl", "-w", "size=%{size_upload}\\n"}), limit));
        }
        tlsServer.Stop();
        ::unlink(caFile.c_str());
    }
    ::unlink(upload.c_str());

    // The table.
    const unsigned cores = std::thread::hardware_concurrency();
    // Ordinary cases use the run count given first, the memory group its own smaller one.
    std::printf("\nTransfer benchmarks: %d runs per case (memory: %d), medians; loopback 127.0.0.1; %u cores\n", runs,
                memRuns, cores);
    std::printf("load average before: %s; after: %s (other work on the machine shows as spread)\n", loadBefore.c_str(),
                LoadAverage().c_str());
    std::printf("CPU = user + sys of the measured process; peak RSS from wait4 (the floor of a child is the\n"
                "empty program's); server s = CPU of the server's data transfer (its threads, to the ns);\n"
                "both s = CPU s + server s per run (on loopback part of the sender's work runs in the\n"
                "receiver's time and back, so both ends together compare two clients best).\nChunk sizes: ours RecvBufferSize/SendBufferSize %s, copy %lld B.\n",
                driverArgs.empty() ? "default" : driverArgs.c_str(), static_cast<long long>(chunk));
    if (!compareDriver.empty())
        std::printf("Compared build: %s %s\n", compareDriver.c_str(),
                    (compareArgs.empty() ? driverArgs : compareArgs).c_str());
    std::printf("\n");
    std::printf("%-58s %9s %15s %9s %8s %8s %8s %8s %9s %9s %8s\n", "case", "wall s", "wall min-max", "MiB/s", "CPU s",
                "CPU min", "user s", "sys s", "peak MiB", "server s", "both s");
    // Prints one line of the table. A series without samples shows "FAILED" when runs were tried
    // and "not run" when none were; one with some failures still prints its figures, with a
    // remark.
    auto Row = [&](const Series& S) {
        if (S.Samples.empty()) {
            std::printf("%-58s %s\n", S.Name.c_str(), S.Failures ? "FAILED" : "not run");
            return;
        }
        char range[32];
        std::snprintf(range, sizeof range, "%.3f-%.3f", S.MinWall(), S.MaxWall());
        char rate[32] = "";
        // The rate uses the median wall time: 1 GiB in 0.5 seconds shows as 2048. It stays blank
        // for cases without payload.
        if (S.Bytes > 0)
            std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(S.Bytes) / MiB / S.Wall());
        std::printf("%-58s %9.3f %15s %9s %8.3f %8.3f %8.3f %8.3f %9.1f %9.3f %8.3f%s\n", S.Name.c_str(), S.Wall(), range,
                    rate, S.Cpu(), S.MinCpu(), S.User(), S.Sys(), S.RssMiB(), S.ServerCpu(), S.BothCpu(),
                    S.Failures ? "  (some runs failed)" : "");
    };
    std::vector<const Series*> rows{&floor, &getOurs, &getCurl, &getLib, &putOurs, &putCurl, &putGen};
    if (!compareDriver.empty())
        rows.insert(rows.end(), {&getAlt, &putAlt, &putGenAlt});
    for (const Series* s : rows)
        Row(*s);
    for (const Series* s : {&copy, &serverGet, &serverPut, &memSmallFile, &memSmall, &memBig, &memSmallPut, &memBigPut,
                            &nlstSmall, &nlstBig, &nlstTenth, &nlstHuge, &replySmall, &replyBig, &tlsGetOurs, &tlsGetCurl,
                            &tlsPutOurs, &tlsPutCurl})
        Row(*s);
    std::vector<const Series*> limitRows{&endless40, &endless6, &bareOurs};
    if (!compareDriver.empty())
        limitRows.insert(limitRows.end(), {&endless40Alt, &endless6Alt, &nlstHugeAlt, &bareAlt});
    for (const Series* s : limitRows)
        Row(*s);

    for (const Series* s : {&libGetFile, &libPutFile})
        Row(*s);
    // Printed only when at least one window run succeeded. The window's times come from the keys
    // it printed and not from the wall time, because the process also includes start-up and the
    // other transfer.
    if (!winGet.Samples.empty()) {
        std::printf("\nthe window (offscreen, anti-freeze and progress bar on) against the library alone on the same server,\n"
                    "medians of the time from the command to its end; the window's 10 ms timer during each transfer:\n");
        std::printf("%-42s %9s %10s %7s %12s %16s\n", "transfer", "window s", "library s", "ratio", "ticks", "longest gap ms");
        // The ratio is 0 when the library has no time to compare with. Ticks are a median, but the
        // gap is the longest of all runs, since a single freeze is what matters.
        std::printf("%-42s %9.3f %10.3f %7.2f %12.0f %16.0f\n", ("download " + SizeName(size) + " into a file").c_str(),
                    winGet.Value("get"), libGetFile.Value("op"), libGetFile.Value("op") > 0 ? winGet.Value("get") / libGetFile.Value("op") : 0,
                    winGet.Value("get_ticks"), winGet.MaxValue("get_gap_ms"));
        std::printf("%-42s %9.3f %10.3f %7.2f %12.0f %16.0f\n", ("upload " + SizeName(size) + " from a file").c_str(),
                    winPut.Value("put"), libPutFile.Value("op"), libPutFile.Value("op") > 0 ? winPut.Value("put") / libPutFile.Value("op") : 0,
                    winPut.Value("put_ticks"), winPut.MaxValue("put_gap_ms"));
        std::printf("the window's whole program (start, connect, both transfers): CPU %.3f s, peak %.1f MiB\n", winGet.Cpu(),
                    winGet.RssMiB());
    }

    // Both ends of the copy run in one process, so its process CPU would charge a client with the
    // work of two ends. The per-thread figures allow comparing a download with the receiving end
    // and an upload with the sending one.
    const double copyRecvCpu = copy.Value("recv_user") + copy.Value("recv_sys");
    const double copySendCpu = copy.Value("send_user") + copy.Value("send_sys");
    std::printf("\nplain copy, CPU of each end: receiving %.3f s, sending %.3f s (the process total above holds both)\n",
                copyRecvCpu, copySendCpu);
    std::printf("operation time inside the driver (no start-up, no login): upload from a generated stream %.3f s, "
                "NLST 10,000 %.4f s, NLST 200,000 %.4f s, reply 5,000 %.4f s, reply 100,000 %.4f s\n",
                putGen.Value("op"), nlstSmall.Value("op"), nlstBig.Value("op"), replySmall.Value("op"),
                replyBig.Value("op"));

    // A missing measurement makes the divisor 0 and the ratio 0, so 0.00 in this table means that
    // there was nothing to compare.
    auto Ratio = [](double A, double B) { return B > 0 ? A / B : 0.0; };
    std::printf("\n%-58s %9s %9s %9s\n", "ratio", "wall", "CPU", "peak RSS");
    // Callers pass 0 for memory where no comparison makes sense, and the column then shows a dash.
    // Wall and CPU have no such mark and print as 0.00.
    auto RatioRow = [&](const std::string& AName, double AWall, double ACpu, double ARss) {
        char rss[16] = "-";
        if (ARss > 0)
            std::snprintf(rss, sizeof rss, "%.2f", ARss);
        std::printf("%-58s %9.2f %9.2f %9s\n", AName.c_str(), AWall, ACpu, rss);
    };
    const bool curlOk = !getCurl.Samples.empty() && !putCurl.Samples.empty();
    if (curlOk) {
        RatioRow("download ours/curl", Ratio(getOurs.Wall(), getCurl.Wall()), Ratio(getOurs.Cpu(), getCurl.Cpu()),
                 Ratio(getOurs.RssMiB(), getCurl.RssMiB()));
        RatioRow("upload ours/curl", Ratio(putOurs.Wall(), putCurl.Wall()), Ratio(putOurs.Cpu(), putCurl.Cpu()),
                 Ratio(putOurs.RssMiB(), putCurl.RssMiB()));
    }
    if (!tlsGetCurl.Samples.empty() && !tlsPutCurl.Samples.empty()) {
        RatioRow("FTPS download ours/curl", Ratio(tlsGetOurs.Wall(), tlsGetCurl.Wall()),
                 Ratio(tlsGetOurs.Cpu(), tlsGetCurl.Cpu()), Ratio(tlsGetOurs.RssMiB(), tlsGetCurl.RssMiB()));
        RatioRow("FTPS upload ours/curl", Ratio(tlsPutOurs.Wall(), tlsPutCurl.Wall()),
                 Ratio(tlsPutOurs.Cpu(), tlsPutCurl.Cpu()), Ratio(tlsPutOurs.RssMiB(), tlsPutCurl.RssMiB()));
    }
    if (!compareDriver.empty() && curlOk) {
        RatioRow("download compared build/curl", Ratio(getAlt.Wall(), getCurl.Wall()), Ratio(getAlt.Cpu(), getCurl.Cpu()),
                 Ratio(getAlt.RssMiB(), getCurl.RssMiB()));
        RatioRow("upload compared build/curl", Ratio(putAlt.Wall(), putCurl.Wall()), Ratio(putAlt.Cpu(), putCurl.Cpu()),
                 Ratio(putAlt.RssMiB(), putCurl.RssMiB()));
        RatioRow("download compared/plain copy (CPU: receiving end)", Ratio(getAlt.Wall(), copy.Wall()),
                 Ratio(getAlt.Cpu(), copyRecvCpu), 0);
    }
    RatioRow("download library/bare recv() client (same bytes, buffer)", Ratio(getLib.Wall(), serverGet.Wall()),
             Ratio(getLib.Cpu(), serverGet.Cpu()), Ratio(getLib.RssMiB(), serverGet.RssMiB()));
    RatioRow("  the same, CPU of both ends", 0, Ratio(getLib.BothCpu(), serverGet.BothCpu()), 0);
    if (!compareDriver.empty()) {
        RatioRow("download compared build/bare recv() client", Ratio(getAlt.Wall(), serverGet.Wall()),
                 Ratio(getAlt.Cpu(), serverGet.Cpu()), Ratio(getAlt.RssMiB(), serverGet.RssMiB()));
        RatioRow("  the same, CPU of both ends", 0, Ratio(getAlt.BothCpu(), serverGet.BothCpu()), 0);
    }
    RatioRow("download ours/plain copy (CPU: receiving end)", Ratio(getOurs.Wall(), copy.Wall()),
             Ratio(getOurs.Cpu(), copyRecvCpu), 0);
    // The generated upload is used here because it reads no file, just as the plain copy sends
    // from memory.
    RatioRow("upload (generated) ours/plain copy (CPU: sending end)", Ratio(putGen.Wall(), copy.Wall()),
             Ratio(putGen.Cpu(), copySendCpu), 0);
    RatioRow("download " + SizeName(big) + "/" + SizeName(small) + " (discarding), ours", Ratio(memBig.Wall(), memSmall.Wall()),
             Ratio(memBig.Cpu(), memSmall.Cpu()), Ratio(memBig.MaxRssMiB(), memSmall.MaxRssMiB()));
    RatioRow("upload " + SizeName(big) + "/" + SizeName(small) + " (generated), ours", Ratio(memBigPut.Wall(), memSmallPut.Wall()),
             Ratio(memBigPut.Cpu(), memSmallPut.Cpu()), Ratio(memBigPut.MaxRssMiB(), memSmallPut.MaxRssMiB()));
    // These use the operation time reported by the driver. With start-up and login included, the
    // fixed cost would weigh more on the small case and make the growth look milder than it is.
    const double nlstRatio = Ratio(nlstBig.Value("op"), nlstSmall.Value("op"));
    const double replyRatio = Ratio(replyBig.Value("op"), replySmall.Value("op"));
    RatioRow("NLST 200,000/10,000 (operation time; 20x the names)", nlstRatio,
             Ratio(nlstBig.Cpu(), nlstSmall.Cpu()),
             Ratio(nlstBig.RssMiB(), nlstSmall.RssMiB()));
    const double hugeRatio = Ratio(nlstHuge.Value("op"), nlstTenth.Value("op"));
    const double hugeBytes = static_cast<double>(hugeNames * listingLineBytes);
    // The peak is converted from MiB to bytes before the division: 200 MiB is 209,715,200 bytes,
    // which over 57,000,000 gives about 3.68.
    const double hugeRssRatio = Ratio(nlstHuge.MaxRssMiB() * MiB, hugeBytes);
    RatioRow("NLST 3,000,000/300,000 (operation time; 10x the names)", hugeRatio, Ratio(nlstHuge.Cpu(), nlstTenth.Cpu()),
             Ratio(nlstHuge.RssMiB(), nlstTenth.RssMiB()));
    RatioRow("NLST 3,000,000: highest peak RSS / the listing's bytes", 0, 0, hugeRssRatio);
    RatioRow("reply 100,000/5,000 lines (operation time; 20x the lines)", replyRatio,
             Ratio(replyBig.Cpu(), replySmall.Cpu()),
             Ratio(replyBig.RssMiB(), replySmall.RssMiB()));

    std::printf("\n%-58s %s\n", "target", "result");
    // AMeasured is looked at first because comparisons of empty series work on zeros, and 0 <= 0
    // would pass as met. The outcome is only printed and does not influence the exit status.
    auto Target = [](const std::string& AName, bool AMeasured, bool AOk) {
        std::printf("%-58s %s\n", AName.c_str(), !AMeasured ? "not measured (runs failed)" : AOk ? "met" : "MISSED");
    };
    // True when each listed series has at least one good sample; failed runs beside it do not
    // matter.
    auto Have = [](std::initializer_list<const Series*> AList) {
        for (const Series* s : AList)
            if (s->Samples.empty())
                return false;
        return true;
    };
    Target("download: receiving CPU within 1.05x the bare recv() client", Have({&getLib, &serverGet}),
           getLib.Cpu() <= 1.05 * serverGet.Cpu());
    Target("  the same, CPU of both ends", Have({&getLib, &serverGet}), getLib.BothCpu() <= 1.05 * serverGet.BothCpu());
    if (haveCurl) {
        // The only target that asks for a clear lead; the wall time and CPU targets below are
        // satisfied by a draw.
        Target("upload from a file: CPU at most 0.6x curl's", Have({&putOurs, &putCurl}),
               putOurs.Cpu() <= 0.6 * putCurl.Cpu());
        Target("download wall and CPU <= curl", Have({&getOurs, &getCurl}),
               getOurs.Wall() <= getCurl.Wall() && getOurs.Cpu() <= getCurl.Cpu());
        Target("upload wall and CPU <= curl", Have({&putOurs, &putCurl}),
               putOurs.Wall() <= putCurl.Wall() && putOurs.Cpu() <= putCurl.Cpu());
    } else
        std::printf("%-58s %s\n", "comparison with curl", "not run (no curl)");
    if (haveCurl && Part("tls")) {
        Target("FTPS download wall <= curl --ssl-reqd", Have({&tlsGetOurs, &tlsGetCurl}),
               tlsGetOurs.Wall() <= tlsGetCurl.Wall());
        Target("FTPS upload wall <= curl --ssl-reqd", Have({&tlsPutOurs, &tlsPutCurl}),
               tlsPutOurs.Wall() <= tlsPutCurl.Wall());
    }
    Target("download wall and CPU within 1.5x plain copy", Have({&getOurs, &copy}),
           getOurs.Wall() <= 1.5 * copy.Wall() && getOurs.Cpu() <= 1.5 * copyRecvCpu);
    Target("upload wall and CPU within 1.5x plain copy", Have({&putGen, &copy}),
           putGen.Wall() <= 1.5 * copy.Wall() && putGen.Cpu() <= 1.5 * copySendCpu);
    // A single-threaded server limits a transfer only when it is busy for all of it.
    auto ServerBusy = [](const Series& S) { return S.Wall() > 0 ? S.ServerCpu() / S.Wall() : 1.0; };
    std::printf("%-58s %.0f%% / %.0f%% of the wall time\n", "server busy during our download / upload",
                100 * ServerBusy(getOurs), 100 * ServerBusy(putOurs));
    if (!compareDriver.empty())
        std::printf("%-58s %.0f%% / %.0f%% of the wall time\n", "server busy during compared download / upload",
                    100 * ServerBusy(getAlt), 100 * ServerBusy(putAlt));
    Target("server not the bottleneck (busy < 80% during ours)", Have({&getOurs, &putOurs}),
           ServerBusy(getOurs) < 0.8 && ServerBusy(putOurs) < 0.8);
    // The extra 1 MiB keeps small peaks from failing on noise: 10 MiB for the small download
    // allows 12 MiB for the big one.
    Target("peak RSS flat: " + SizeName(big) + " within 10% (+1 MiB) of " + SizeName(small), Have({&memBig, &memSmall}),
           memBig.MaxRssMiB() <= memSmall.MaxRssMiB() * 1.1 + 1.0);
    Target("peak RSS flat: upload " + SizeName(big) + " within 10% (+1 MiB) of " + SizeName(small),
           Have({&memBigPut, &memSmallPut}), memBigPut.MaxRssMiB() <= memSmallPut.MaxRssMiB() * 1.1 + 1.0);
    Target("downloaded " + SizeName(small) + " file intact", Have({&memSmallFile}), smallFileIntact);
    // Twenty times the names may take up to 25 times as long, which leaves a quarter for noise,
    // while quadratic growth would come out near 400.
    Target("NLST 200,000 <= 25x NLST 10,000", Have({&nlstBig, &nlstSmall}), nlstRatio <= 25);
    if (haveWindow) {
        Target("window download within 1.1x the library alone", Have({&winGet, &libGetFile}),
               winGet.Value("get") <= 1.1 * libGetFile.Value("op"));
        Target("window upload within 1.1x the library alone", Have({&winPut, &libPutFile}),
               winPut.Value("put") <= 1.1 * libPutFile.Value("op"));
        // Its anti-freeze cuts every wait into 50 ms slices; 250 ms is the anti-freeze's own
        // default slice, the least a window that answers must keep to.
        Target("the window answered during both (ticks came, gaps <= 250 ms)", Have({&winGet}),
               winGet.Value("get_ticks") > 0 && winPut.Value("put_ticks") > 0 && winGet.MaxValue("get_gap_ms") <= 250 &&
                   winPut.MaxValue("put_gap_ms") <= 250);
    } else
        std::printf("%-58s %s\n", "the window", "not run (no bench_window)");
    Target("NLST 3,000,000: peak RSS within 4x the listing's bytes", Have({&nlstHuge}), hugeRssRatio <= 4);
    // The same margin of a quarter over linear growth, for ten times the names.
    Target("NLST 3,000,000 <= 12.5x NLST 300,000 (linear)", Have({&nlstHuge, &nlstTenth}), hugeRatio <= 12.5);
    Target("reply 100,000 lines <= 25x 5,000 lines", Have({&replyBig, &replySmall}), replyRatio <= 25);
    Target("endless replies: peak RSS <= 64 MiB (MaxReplySize 8 MiB)", Have({&endless40, &endless6}),
           endless40.MaxRssMiB() <= 64 && endless6.MaxRssMiB() <= 64);

    // winPut is left out because it holds the same samples as winGet, and its failures would be
    // counted twice. Series that never ran add 0.
    int failures = 0;
    for (const Series* s : {&winGet, &libGetFile, &libPutFile, &getOurs, &getCurl, &getLib, &putOurs, &putCurl, &putGen, &getAlt, &putAlt, &putGenAlt, &copy, &serverGet, &serverPut, &memSmallFile, &memSmall,
                            &memBig, &memSmallPut, &memBigPut, &nlstSmall, &nlstBig, &nlstTenth, &nlstHuge, &replySmall, &replyBig,
                            &endless40, &endless6, &endless40Alt, &endless6Alt, &nlstHugeAlt, &bareOurs, &bareAlt,
                            &tlsGetOurs, &tlsGetCurl, &tlsPutOurs, &tlsPutCurl})
        failures += s->Failures;
    if (failures)
        std::printf("\n%d runs failed (see the messages above the table)\n", failures);
    // Status 1 reports failed runs only; a missed target still ends with 0, so a script has to
    // read the target lines to notice it.
    return failures ? 1 : 0;
}
