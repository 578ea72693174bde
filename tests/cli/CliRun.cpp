/*
 * Runs a program in a child process, on a pseudo-terminal or on pipes, and gathers its output
 * until it ends or the deadline passes. The child goes straight into Exec, which never returns;
 * the parent loops over poll, Drain, the one call of WhileRunning and a waitpid that does not
 * block. The output descriptors must be non-blocking before the loop starts, because Drain reads
 * until nothing is left. A child that outlives the deadline is killed and reaped, and ExitCode
 * keeps its -1.
 */
#include "tests/cli/CliRun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace plovik::test {

std::string CliProgram() { return PLOVIK_FTP_PROGRAM; }

// Copies the whole file through its stream buffer, so the NULs between the arguments survive; the
// result is empty when the file cannot be opened.
std::string ProcessCommandLine(pid_t APid)
{
    std::ifstream in("/proc/" + std::to_string(APid) + "/cmdline", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// For the forked child only. It leaves through _exit, so the parent's exit handlers and copied
// stdio buffers do not run twice; 126 means the directory could not be entered, 127 that execve
// failed.
[[noreturn]] void Exec(const CliRun& ARun)
{
    if (!ARun.WorkingDirectory.empty() && ::chdir(ARun.WorkingDirectory.c_str()) != 0)
        ::_exit(126);
    std::vector<std::string> args = {CliProgram()};
    args.insert(args.end(), ARun.Arguments.begin(), ARun.Arguments.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (ARun.WorkingDirectory.empty()
                                                                          ? std::string("/nonexistent")
                                                                          : ARun.WorkingDirectory),
                                    "LANG=C"};
    env.insert(env.end(), ARun.Environment.begin(), ARun.Environment.end());
    // These pointers lead into the strings of args and env, so both vectors must be complete by
    // now: a later insert could move the strings.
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

// Stops at the end of the stream and at any read error, which includes "nothing there yet" on a
// non-blocking descriptor. On a blocking one it would hang here, past the caller's deadline.
void Drain(int AFd, std::string& VInto)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(AFd, buf, sizeof buf);
        if (n > 0) {
            VInto.append(buf, static_cast<size_t>(n));
            continue;
        }
        return;
    }
}

} // namespace

CliResult RunCli(const CliRun& ARun)
{
    CliResult result;
    int outFd = -1, errFd = -1;
    pid_t pid;
    std::thread feeder;
    if (ARun.Terminal) {
        int master = -1;
        termios mode{};
        ::cfmakeraw(&mode);
        // Raw mode plus line input and echo: typed text shows up in Out unless the program turns
        // echo off, and ONLCR makes each "\n" it prints arrive as "\r\n".
        mode.c_lflag |= ECHO | ICANON | ECHONL;
        mode.c_iflag |= ICRNL;
        mode.c_oflag |= OPOST | ONLCR;
        pid = ::forkpty(&master, nullptr, &mode, nullptr);
        if (pid < 0)
            throw std::runtime_error("forkpty failed");
        if (pid == 0)
            Exec(ARun);
        outFd = master;
    } else {
        // The child's dup2 copies lose O_CLOEXEC and stay open; the originals close at execve.
        // Otherwise the program would hold the write end of its own input and never see it end.
        int out[2], err[2], in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (ARun.Input && ::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(ARun.Input ? in[0] : devnull, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::setsid(); // no controlling terminal: no prompt can reach the test's terminal
            Exec(ARun);
        }
        ::close(out[1]);
        ::close(err[1]);
        if (ARun.Input) {
            // Written on a thread of its own: the program reads it while the test reads
            // its output. A program that stops reading ends the write (EPIPE).
            ::close(in[0]);
            const int fd = in[1];
            // Holds for the whole process and outlasts this call; without it a write to a closed
            // pipe would kill the test.
            std::signal(SIGPIPE, SIG_IGN);
            feeder = std::thread([fd, input = *ARun.Input] {
                size_t done = 0;
                while (done < input.size()) {
                    const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
                ::close(fd);
            });
        }
        outFd = out[0];
        errFd = err[0];
    }
    ::fcntl(outFd, F_SETFL, O_NONBLOCK);
    if (errFd >= 0)
        ::fcntl(errFd, F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ARun.TimeoutMs);
    // Without a callback this starts as true, so HoldOutput then has no effect.
    bool called = !ARun.WhileRunning;
    bool ended = false;
    int status = 0;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        // Held output is left out of the poll too, as waiting data would make poll return at once
        // and the loop spin. Out stays empty meanwhile, so HoldOutput needs an empty WaitFor.
        if (!(ARun.HoldOutput && !called))
            fds.push_back({outFd, POLLIN, 0});
        if (errFd >= 0)
            fds.push_back({errFd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 20);
        if (!(ARun.HoldOutput && !called))
            Drain(outFd, result.Out);
        if (errFd >= 0)
            Drain(errFd, result.Err);
        if (!called && (ARun.WaitFor.empty() || result.Out.find(ARun.WaitFor) != std::string::npos)) {
            if (ARun.HoldOutput)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Only a terminal run may return text: with pipes outFd is a read end, the write fails
            // and the program is killed.
            const std::string typed = ARun.WhileRunning(pid, result.Out);
            called = true;
            if (!typed.empty() && ::write(outFd, typed.data(), typed.size()) < 0)
                break;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        // Picks up what the program wrote between the loop's last Drain and its exit.
        Drain(outFd, result.Out);
        if (errFd >= 0)
            Drain(errFd, result.Err);
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.CoreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
    }
    ::close(outFd);
    if (errFd >= 0)
        ::close(errFd);
    // With the program gone and in[0] closed here, a feeder stuck on a full pipe gets EPIPE, so
    // the join returns.
    if (feeder.joinable())
        feeder.join();
    return result;
}

} // namespace plovik::test
