// Runs the plovik-ftp program as a user would: arguments, environment, and standard
// streams on pipes or on a terminal (a pseudo-terminal), every wait bounded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plovik::test {

struct CliResult {
    int ExitCode = -1;   // -1: killed, or did not end in time
    std::string Out;     // standard output (with a terminal: everything the terminal showed)
    std::string Err;     // standard error (empty with a terminal)
    bool CoreDumped = false; // ended by a signal, with a core dump
};

struct CliRun {
    std::vector<std::string> Arguments;
    // Added to a small clean environment (PATH, HOME of a fresh directory).
    std::vector<std::string> Environment;
    std::string WorkingDirectory;
    // Run on a pseudo-terminal: standard input, output and error are the terminal.
    bool Terminal = false;
    // Called once while the program runs, with its process id and what it has shown so
    // far; returns what to type at the terminal (the prompt's answer), or nothing.
    std::function<std::string(pid_t APid, const std::string& AShown)> WhileRunning;
    // Text the terminal must show before WhileRunning is called (a prompt, say).
    std::string WaitFor;
    int TimeoutMs = 60000;
    // Read standard output only after WhileRunning: a large download then blocks on
    // the full pipe and the process stays alive to be looked at.
    bool HoldOutput = false;
    // Fed to standard input (a pipe) when set; else standard input is /dev/null.
    std::optional<std::string> Input;
};

CliResult RunCli(const CliRun& ARun);

// The path of the plovik-ftp program under test.
std::string CliProgram();

// The NUL-separated arguments of a running process, as ps shows them.
std::string ProcessCommandLine(pid_t APid);

} // namespace plovik::test
