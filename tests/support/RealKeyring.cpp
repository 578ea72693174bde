/*
 * Starts helper programs with fork and execve, talks to them over pipes, and builds on that a
 * private D-Bus session bus and a keyring daemon attached to it. RunProgram chains StartChild,
 * Write and ReadUntil, then polls for the exit status. Each daemon's constructor waits for a sign
 * of readiness under a 20-second deadline and otherwise stops the process and throws; its
 * destructor stops it too. GnomeKeyring keeps a reference to its bus, so the bus must outlive it.
 */
#include "tests/support/RealKeyring.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/Processes.h"

extern char** environ;

namespace plovik::test {

TChild StartChild(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnvironment)
{
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other programs started later, where a stray copy of a
    // write end would hold back the end of input. dup2 clears the flag on its copies, so
    // descriptors 0 and 1 survive execve.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Both arrays borrow the callers' strings and end in the null pointer execve requires. They
    // are filled before the fork, which leaves the child only system calls to make.
    std::vector<char*> argv, envp;
    for (const auto& a : AArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : AEnvironment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The death signal is tied to the thread that forked, so that thread has to live as long as
    // the child is needed. A failed execve shows up as exit status 127, and _exit skips the
    // cleanup handlers copied from the parent.
    if (pid == 0) {
        // Ends with the test, also when the test does not end well.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has dropped the child's ends, so reading Out can reach its end once the child is
    // gone. The caller now owns both descriptors and must reap the pid.
    return {pid, in[1], out[0]};
}

void Write(int AFd, const std::string& AText)
{
    size_t done = 0;
    // A pipe may take only part of the text, so each round goes on from the bytes already
    // accepted.
    while (done < AText.size()) {
        const ssize_t n = ::write(AFd, AText.data() + done, AText.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string ReadUntil(int AFd, std::chrono::steady_clock::time_point ADeadline, const std::string& AUntil)
{
    std::string text;
    for (;;) {
        // Searching the whole text finds a marker split over two reads. The result may also hold
        // bytes that came after the marker.
        if (!AUntil.empty() && text.find(AUntil) != std::string::npos)
            return text;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return text;
        pollfd p{AFd, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the top, where the time left decides.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(AFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& AChanges)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited entries with a changed name are dropped first, so no name appears twice:
        // HOME=/x replaces the old HOME, while an empty HOME just disappears.
        if (AChanges.count(name) == 0)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : AChanges)
        if (!value.empty())
            environment.push_back(name + "=" + value);
    return environment;
}

int RunProgram(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnvironment,
               const std::string& AInput, int ATimeoutMs, std::string* VOutput)
{
    TChild child = StartChild(AArgs, AEnvironment);
    Write(child.In, AInput);
    ::close(child.In);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    // Without a marker this reads until the child closes its output or time runs out; the loop
    // below shares the same deadline.
    const std::string output = ReadUntil(child.Out, deadline);
    ::close(child.Out);
    if (VOutput != nullptr)
        *VOutput = output;
    for (;;) {
        int status = 0;
        // Trying waitpid before the clock lets a child that has already ended report its status
        // even when the deadline has passed. Death by a signal gives -1.
        if (::waitpid(child.Pid, &status, WNOHANG) == child.Pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            StopProcess(child.Pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PrivateSessionBus::PrivateSessionBus()
{
    const std::string config = FDir.File("session.conf");
    WriteFileBytes(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir=" + FDir.Path() + "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n");
    // With --nofork the pid stays that of the daemon itself, so StopProcess reaches it.
    TChild child = StartChild({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=1"},
                              EnvironmentWith({}));
    ::close(child.In);
    FPid = child.Pid;
    const std::string said = ReadUntil(child.Out, std::chrono::steady_clock::now() + std::chrono::seconds(20), "\n");
    ::close(child.Out);
    // The newline shows that the whole address has arrived; without it the text may be cut short
    // or empty.
    if (said.find('\n') == std::string::npos) {
        // A destructor does not run for an object whose constructor throws, so the child is
        // stopped here.
        StopProcess(FPid);
        throw std::runtime_error("dbus-daemon did not start");
    }
    FAddress = said.substr(0, said.find('\n'));
}

PrivateSessionBus::~PrivateSessionBus() { StopProcess(FPid); }

bool PrivateSessionBus::HasOwner(const std::string& AName) const
{
    std::string output;
    const int status = RunProgram({"/usr/bin/dbus-send", "--bus=" + FAddress, "--print-reply",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", "string:" + AName},
                                  EnvironmentWith({}), "", 10000, &output);
    // A failed or timed-out dbus-send also counts as not owned, which lets callers simply ask
    // again.
    return status == 0 && output.find("boolean true") != std::string::npos;
}

GnomeKeyring::GnomeKeyring(const PrivateSessionBus& ABus) : FBus(ABus)
{
    // These four names must match the paths that Variables() hands out.
    for (const char* folder : {"run", "data", "config", "cache"})
        ::mkdir(FHome.File(folder).c_str(), 0700);
    TChild child = StartChild({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                              EnvironmentWith(Variables()));
    FPid = child.Pid;
    // The login keyring's password, then the end of the input.
    Write(child.In, "keyring-test-password");
    ::close(child.In);
    ::close(child.Out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each check runs a dbus-send of its own, so a slow one can carry the wait past the deadline.
    while (!FBus.HasOwner("org.freedesktop.secrets")) {
        if (std::chrono::steady_clock::now() >= deadline) {
            StopProcess(FPid);
            throw std::runtime_error("gnome-keyring-daemon did not come onto the bus");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

GnomeKeyring::~GnomeKeyring() { StopProcess(FPid); }

std::map<std::string, std::string> GnomeKeyring::Variables() const
{
    return {{"DBUS_SESSION_BUS_ADDRESS", FBus.Address()}, {"HOME", FHome.Path()},
            {"XDG_RUNTIME_DIR", FHome.File("run")},      {"XDG_DATA_HOME", FHome.File("data")},
            {"XDG_CONFIG_HOME", FHome.File("config")},   {"XDG_CACHE_HOME", FHome.File("cache")}};
}

std::string GnomeKeyring::Lookup(const std::map<std::string, std::string>& AAttributes) const
{
    std::vector<std::string> args{"/usr/bin/secret-tool", "lookup"};
    // secret-tool takes its attributes as alternating name and value arguments.
    for (const auto& [name, value] : AAttributes) {
        args.push_back(name);
        args.push_back(value);
    }
    std::string output;
    // A timeout or any other failure gives the same empty string as a secret that was not found.
    if (RunProgram(args, EnvironmentWith(Variables()), "", 20000, &output) != 0)
        return std::string();
    return output;
}

} // namespace plovik::test
