// Benchmark driver: one tree or file through the transfer engine over loopback.
//   engine_driver [options] get <remote> <local>
//   engine_driver [options] put <local> <remote>
//   engine_driver [options] rm <remote>
//   engine_driver queue <count>   (builds a queue of that many items, runs nothing: its
//                                 time and the process's peak memory)
//   engine_driver [options] queue <count> <remote file> <local folder>
//                                 (builds a queue of that many downloads of one remote file
//                                 and runs it: item i goes to <local folder>/<i % 1000>, so
//                                 the disk holds at most 1000 copies; --size <n> is what a
//                                 listing would have said of the file)
// Options: --port <n> (required), --host <ip> (127.0.0.1 or ::1 only), --user <name>
//          (the password comes from PLOVIK_PASSWORD, never from the command line),
//          --parallel <n> (1..10, default 4), --verify-hash, --no-times, --file (the
//          source is one file, not a tree), --tls explicit|implicit, --cacert <file>,
//          --log (every command line sent, passwords masked, on standard error).
// Prints "files=<n> failed=<n> skipped=<n> bytes=<n> seconds=<s> commands=<n>
// connections=<n>" and exits 0 when nothing failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "connection/IdIntercept.h"
#include "transfer/FtpFileServer.h"
#include "transfer/ServerText.h"
#include "transfer/TransferEngine.h"

using namespace plovik;

namespace {

// Returns 2 so that callers can write return Usage(); a bad command line is thereby told apart
// from failed transfers, which exit with 1.
int Usage()
{
    std::fputs("usage: engine_driver --port N [--host IP] [--user NAME] [--parallel N] [--verify-hash] [--no-times]\n"
               "       [--file] [--tls explicit|implicit] [--cacert FILE] [--log]\n"
               "       get REMOTE LOCAL | put LOCAL REMOTE | rm REMOTE\n"
               "       [--size N] queue COUNT [REMOTE-FILE LOCAL-FOLDER]\n",
               stderr);
    return 2;
}

} // namespace

// Parses options into settings and everything else into words, then takes one of three paths by
// the number and content of the words: build a queue only, build and run a queue of one remote
// file, or run a single get, put or rm.
int main(int argc, char** argv)
{
    TFtpServerSettings settings;
    settings.User = "anonymous";
    settings.Password = "anonymous@";
    // An unset variable keeps the anonymous password; a variable that is set but empty replaces
    // it.
    if (const char* password = std::getenv("PLOVIK_PASSWORD"))
        settings.Password = password;
    int parallel = 4;
    // Stays -1 when --size is not given and reaches AddDownload like that.
    long long itemSize = -1;
    bool verifyHash = false, keepTimes = true, file = false, log = false;
    std::vector<std::string> words;
    // Options and words may come in any order. An unknown option is not rejected here but kept as
    // a word, so "--foo get a b" gives four words and ends in the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value and moves the loop past it. At the end of the line it yields an
        // empty string, so a trailing --port becomes 0 and is refused by the port checks below.
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port")
            settings.Port = std::atoi(next().c_str());
        else if (a == "--host")
            settings.Host = next();
        else if (a == "--user")
            settings.User = next();
        else if (a == "--parallel")
            parallel = std::atoi(next().c_str());
        else if (a == "--size")
            itemSize = std::atoll(next().c_str());
        else if (a == "--verify-hash")
            verifyHash = true;
        else if (a == "--no-times")
            keepTimes = false;
        else if (a == "--file")
            file = true;
        else if (a == "--log")
            log = true;
        else if (a == "--tls") {
            const std::string mode = next();
            // Every value other than "implicit", even a missing one, selects explicit TLS as a
            // requirement.
            settings.UseTLS = mode == "implicit" ? utImplicit : utExplicitRequired;
        } else if (a == "--cacert")
            settings.TLSCAFile = next();
        else
            words.push_back(a);
    }
    // Handled before the port and host checks because the engine is never started, so this form
    // needs neither option.
    if (words.size() == 2 && words[0] == "queue") {
        const long long count = std::atoll(words[1].c_str());
        TTransferEngine engine([settings] { return std::make_unique<TFtpFileServer>(settings); });
        const auto start = std::chrono::steady_clock::now();
        for (long long i = 0; i < count; ++i)
            engine.AddDownload("/dir/file" + std::to_string(i), "/tmp/dir/file" + std::to_string(i), false, 1000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The peak is for the whole process, and Linux gives ru_maxrss in KiB, as the printed name
        // says.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("items=%lld seconds=%.3f peak_rss_kib=%ld\n", count, seconds, usage.ru_maxrss);
        return 0;
    }
    if (words.size() == 4 && words[0] == "queue") {
        if (settings.Port <= 0 || (settings.Host != "127.0.0.1" && settings.Host != "::1"))
            return Usage();
        const long long count = std::atoll(words[1].c_str());
        const std::string& remote = words[2];
        const std::string& folder = words[3];
        TTransferEngine engine([settings] { return std::make_unique<TFtpFileServer>(settings); });
        engine.SetConnections(parallel);
        engine.SetKeepTimes(keepTimes);
        // Destinations repeat once count exceeds 1000: item 1000 goes to the same path as item 0,
        // so an existing file must be replaced.
        engine.SetExistingAction(eaOverwrite);
        const auto start = std::chrono::steady_clock::now();
        for (long long i = 0; i < count; ++i)
            engine.AddDownload(remote, folder + "/" + std::to_string(i % 1000), false, itemSize);
        const auto built = std::chrono::steady_clock::now();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // Saved now because the second getrusage call overwrites usage, and a peak never falls:
        // afterwards the cost of building could no longer be separated from that of running.
        const long builtRss = usage.ru_maxrss;
        engine.Start();
        engine.WaitFinished(24 * 3600 * 1000);
        // Taken before Stop, so that shutting the engine down is not counted in the run time.
        const auto ran = std::chrono::steady_clock::now();
        engine.Stop();
        ::getrusage(RUSAGE_SELF, &usage);
        const TTransferTotals totals = engine.Totals();
        int shown = 0;
        // The counter only advances for failed items, since the state is tested first; at most
        // five are printed however long the queue is. The destination is shown because all items
        // share one remote source.
        for (const TTransferItem& item : engine.Items())
            if (item.State == tsFailed && shown++ < 5)
                std::fprintf(stderr, "failed: %s: %s\n", PrintableText(item.Destination()).c_str(), item.Reason.c_str());
        std::printf("items=%lld build_seconds=%.3f build_peak_rss_kib=%ld run_seconds=%.3f peak_rss_kib=%ld "
                    "files=%lld failed=%lld\n",
                    count, std::chrono::duration<double>(built - start).count(), builtRss,
                    std::chrono::duration<double>(ran - built).count(), usage.ru_maxrss,
                    static_cast<long long>(totals.FilesDone), static_cast<long long>(totals.FilesFailed));
        // Both tests are needed: if the 24 hour wait ends early, nothing may have failed, yet
        // fewer than count files are done.
        return totals.FilesFailed == 0 && totals.FilesDone == count ? 0 : 1;
    }
    // The test for no words also protects words[0] below.
    if (settings.Port <= 0 || words.empty() || (settings.Host != "127.0.0.1" && settings.Host != "::1"))
        return Usage();
    const std::string& command = words[0];
    if ((command == "rm" && words.size() != 2) || (command != "rm" && words.size() != 3))
        return Usage();

    // Every command line of every connection, counted (and shown with --log).
    std::atomic<int64_t> commands{0};
    // Keeps lines logged by different connections from mixing. Like commands and log, it is
    // captured by reference and so must outlive the engine, which is declared later and destroyed
    // first.
    std::mutex logLock;
    // Has to be set before the engine is built further down: the factory there captures a copy of
    // settings, and a hook assigned later would not reach the connections.
    settings.OnPrepare = [&](TIdFTP& AFTP) {
        auto* intercept = new TIdConnectionIntercept(&AFTP);
        // One buffer per connection, shared with the send handler, which keeps it alive. It
        // carries an unfinished command line from one send to the next.
        auto pending = std::make_shared<std::string>();
        intercept->SetOnSend([&, pending](TIdConnectionIntercept*, TStream* AStream) {
            std::string bytes(static_cast<size_t>(AStream->Size()), '\0');
            AStream->SetPosition(0);
            AStream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
            *pending += bytes;
            size_t end;
            // A send need not match a line. "USER a\r\nPASS b" counts one command and leaves "PASS
            // b" pending until its line end arrives; two lines in one send count as two.
            while ((end = pending->find('\n')) != std::string::npos) {
                std::string line = pending->substr(0, end);
                pending->erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                // Counted whether or not --log is on, and atomic because connections can send at
                // the same time.
                ++commands;
                if (log) {
                    std::lock_guard<std::mutex> lock(logLock);
                    std::fprintf(stderr, "> %s\n", PrintableText(MaskSecret(line)).c_str());
                }
            }
        });
        AFTP.SetIntercept(intercept);
    };

    TTransferEngine engine([settings] { return std::make_unique<TFtpFileServer>(settings); });
    engine.SetConnections(parallel);
    engine.SetVerifyHash(verifyHash);
    engine.SetKeepTimes(keepTimes);
    engine.SetExistingAction(eaOverwrite);
    std::atomic<int> mostConnections{0};
    engine.SetOnTotals([&](TObject*, const TTransferTotals& ATotals) {
        int seen = mostConnections.load();
        // Raises the maximum without a lock. When the exchange fails, seen is reloaded with the
        // current value: with 2 seen, 4 reported and 3 stored meanwhile by another thread, the
        // loop compares 4 with 3 and tries again. It stops once the stored value is at least as
        // high.
        while (ATotals.Connections > seen && !mostConnections.compare_exchange_weak(seen, ATotals.Connections)) {
        }
    });
    // The last argument is true for a tree and false with --file.
    if (command == "get")
        engine.AddDownload(words[1], words[2], !file);
    else if (command == "put")
        engine.AddUpload(words[1], words[2], !file);
    else if (command == "rm")
        engine.AddRemoteDelete(words[1], !file);
    else
        return Usage();

    const auto start = std::chrono::steady_clock::now();
    engine.Start();
    engine.WaitFinished(24 * 3600 * 1000);
    // Measured before Stop, as in the queue run, so only the transfer itself is timed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.Stop();
    const TTransferTotals totals = engine.Totals();
    for (const TTransferItem& item : engine.Items())
        if (item.State == tsFailed)
            std::fprintf(stderr, "failed: %s: %s\n", PrintableText(item.Source()).c_str(), item.Reason.c_str());
    std::printf("files=%lld failed=%lld skipped=%lld bytes=%lld seconds=%.3f commands=%lld connections=%d\n",
                static_cast<long long>(totals.FilesDone), static_cast<long long>(totals.FilesFailed),
                static_cast<long long>(totals.FilesSkipped), static_cast<long long>(totals.BytesDone), seconds,
                static_cast<long long>(commands.load()), mostConnections.load());
    return totals.FilesFailed == 0 ? 0 : 1;
}
