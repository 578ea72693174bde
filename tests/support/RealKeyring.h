// A real keyring for end-to-end tests: a D-Bus session bus of the test's own and
// gnome-keyring-daemon's Secret Service on it, in a private home, with its login keyring
// made and unlocked with a known password. Both end by their process ids.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/RealServers.h"

namespace plovik::test {

// A child process with pipes to its standard input (In) and output (Out).
struct TChild {
    pid_t Pid = -1;
    int In = -1;
    int Out = -1;
};

// Starts AArgs (a full path first) with AEnvironment; its standard input and output are
// pipes of ours, its errors go to ours. It ends with the test (SIGTERM when we go).
TChild StartChild(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnvironment);
// Writes all of AText to AFd (short of a closed pipe).
void Write(int AFd, const std::string& AText);
// Reads AFd until it ends, or until AUntil is read, or the deadline.
std::string ReadUntil(int AFd, std::chrono::steady_clock::time_point ADeadline, const std::string& AUntil = "");

// The environment of a process the test starts: this process's own, with AChanges
// applied (an empty value removes the variable).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& AChanges);

// Runs AArgs (a full path first) with AEnvironment and AInput on its standard input,
// and waits at most ATimeoutMs (then it is killed). Returns its exit status (-1: it did
// not end by itself) and its standard output in VOutput.
int RunProgram(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnvironment,
               const std::string& AInput, int ATimeoutMs, std::string* VOutput = nullptr);

// dbus-daemon with a configuration of its own: a session bus on a socket in a temporary
// directory, with no services it could start.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    const std::string& Address() const { return FAddress; }
    // Whether a name is owned on the bus.
    bool HasOwner(const std::string& AName) const;

private:
    TempDir FDir;
    pid_t FPid = -1;
    std::string FAddress;
};

// gnome-keyring-daemon (the Secret Service alone) on ABus, with HOME and the XDG
// directories in a temporary directory of its own. The constructor waits until the
// service is on the bus.
class GnomeKeyring {
public:
    explicit GnomeKeyring(const PrivateSessionBus& ABus);
    ~GnomeKeyring();
    GnomeKeyring(const GnomeKeyring&) = delete;
    GnomeKeyring& operator=(const GnomeKeyring&) = delete;
    // What a process needs to reach it.
    std::map<std::string, std::string> Variables() const;
    // The secret kept under the attributes (secret-tool lookup); empty when none.
    std::string Lookup(const std::map<std::string, std::string>& AAttributes) const;

private:
    const PrivateSessionBus& FBus;
    TempDir FHome;
    pid_t FPid = -1;
};

} // namespace plovik::test
