// The program itself, run as a user runs it: its own options and its answer when no
// window can be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/controller/ProgramOptions.h"
#include "tests/support/RealServers.h"

using namespace plovik::app;

namespace {

// ExitCode stays -1 unless the program ended by itself, so a killed run cannot pass for one with
// an exit code; Signalled tells the two apart.
struct RunResult {
    int ExitCode = -1;
    bool Signalled = false;
    std::string Out, Err;
};

// Runs the program with AArguments in an environment of only AEnvironment (plus PATH,
// HOME and a configuration directory of the run's own, removed after it), collecting
// its output; a run that takes longer than 20 s is killed.
RunResult RunProgram(const std::vector<std::string>& AArguments, const std::vector<std::string>& AEnvironment)
{
    // With O_CLOEXEC the program does not inherit the pipes' own descriptors; the copies dup2
    // makes as 1 and 2 lack the flag and stay open. The parent closes its writing ends after the
    // fork, or the reads would not come to an end.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {PLOVIK_PROGRAM};
    args.insert(args.end(), AArguments.begin(), AArguments.end());
    // The environment is built from nothing, so a DISPLAY or QT_QPA_PLATFORM of the session
    // running the tests cannot change a case's result.
    std::vector<std::string> env = AEnvironment;
    env.push_back("PATH=/usr/bin:/bin");
    if (const char* home = std::getenv("HOME"))
        env.push_back(std::string("HOME=") + home);
    // The program's settings touch neither the user's own nor another run's.
    plovik::test::TempDir config;
    env.push_back("XDG_CONFIG_HOME=" + config.Path());
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The pointers lead into the strings of args and env, which stay unchanged until execve;
        // both lists end with a null, as it requires. Should execve fail, the child leaves with
        // 127 and does not return into the test.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool outOpen = true, errOpen = true;
    // Both pipes are read in turn as data comes, since a program blocked on a full error pipe
    // would not finish its output. Each wait lasts at most 200 ms, so the deadline is looked at
    // even when nothing arrives.
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
        // poll passes over a negative descriptor and sets its revents to 0, so a pipe already at
        // its end is left out.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, 200) <= 0)
            continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report a hang-up
            // alone, and the read then returns 0 and marks it as ended.
            if (fds[i].revents == 0)
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0)
                (i == 0 ? outOpen : errOpen) = false;
            else
                (i == 0 ? result.Out : result.Err).append(buffer, static_cast<size_t>(n));
        }
    }
    // A pipe still open here means the deadline has passed; the kill comes before waitpid, which
    // would otherwise wait for the program without limit.
    if (outOpen || errOpen)
        ::kill(pid, SIGKILL);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    result.Signalled = WIFSIGNALED(status);
    return result;
}

} // namespace

// The standard output must match whole, while the error output need just contain the expected
// text, as the toolkit may write lines of its own there.
TEST(Program, AnswersItsOwnOptionsAndSaysWhyItCannotOpenAWindow)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> Environment;
        int ExitCode;
        std::string Out;
        std::string ErrHolds;
    };
    const std::string version = std::string("plovik ") + PLOVIK_VERSION + "\n";
    const Case cases[] = {
        // Without any display: the options need none.
        {"help", {"--help"}, {}, ExitSuccess, ProgramHelpText(), ""},
        {"short help", {"-h"}, {}, ExitSuccess, ProgramHelpText(), ""},
        {"version", {"--version"}, {}, ExitSuccess, version, ""},
        {"no display", {}, {}, ExitNoDisplay, "", ProgramNoDisplayText()},
        {"x11 without display", {"-platform", "xcb"}, {}, ExitNoDisplay, "", ProgramNoDisplayText()},
        // A display that nobody serves: the toolkit gives up, the program says so.
        {"dead display", {}, {"DISPLAY=:987"}, ExitNoDisplay, "", "nie można otworzyć okna: brak połączenia z ekranem"},
        {"unknown option", {"--bogus"}, {"QT_QPA_PLATFORM=offscreen"}, ExitUsage, "",
         ProgramUsageErrorText("--bogus")},
        {"stray argument", {"-platform", "offscreen", "extra"}, {}, ExitUsage, "", ProgramUsageErrorText("extra")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RunResult r = RunProgram(c.Arguments, c.Environment);
        EXPECT_FALSE(r.Signalled);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_NE(r.Err.find(c.ErrHolds), std::string::npos) << r.Err;
    }
}

// Asks DisplayNamed directly, without starting the program. A platform on the command line
// outweighs the one from the environment: "--platform vnc" gives true despite "xcb". What follows
// the colon in "xcb:nograb" does not hide the platform, and a Wayland display does not serve
// "xcb".
TEST(Program, ADisplayIsLookedForOnlyWhereThePlatformNeedsOne)
{
    struct Case {
        std::vector<std::string> Arguments;
        const char* Platform;
        const char* Display;
        const char* Wayland;
        bool Named;
    };
    for (const Case& c : {Case{{}, "", "", "", false}, Case{{}, "", ":0", "", true}, Case{{}, "", "", "wayland-0", true},
                          Case{{}, "xcb", "", "wayland-0", false}, Case{{}, "xcb:nograb", ":1", "", true},
                          Case{{}, "offscreen", "", "", true}, Case{{"-platform", "offscreen"}, "", "", "", true},
                          Case{{"--platform", "vnc"}, "xcb", "", "", true}, Case{{"-display", ":2"}, "", "", "", true}})
        EXPECT_EQ(DisplayNamed(c.Arguments, c.Platform, c.Display, c.Wayland), c.Named)
            << c.Platform << " " << c.Display << " " << c.Wayland << " " << c.Arguments.size();
}
