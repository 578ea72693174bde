// What plovik-ftp does on the user's terminal: the password prompt without echo, the
// progress bar, and the -v log of the protocol exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "connection/IdIntercept.h"
#include "transfer/TransferRate.h"

namespace plovik::cli {

// Reads a password from the controlling terminal with echo off; none when there is no
// terminal. The password never passes through the command line or the environment.
std::optional<std::string> PromptPassword(const std::string& APrompt);
// The same with the answer echoed when AEcho is set (a question, not a secret).
std::optional<std::string> PromptOnTerminal(const std::string& APrompt, bool AEcho);

// A one-line progress bar on standard error, shown only when standard error is a
// terminal: bytes, rate and, when the size is known, percentage and time left.
class TProgress {
public:
    explicit TProgress(bool AEnabled);
    // ATotal < 0: the size is unknown. AOffset: bytes already there (a resumed transfer).
    void Begin(const std::string& AName, int64_t ATotal, int64_t AOffset);
    // ADone: bytes moved by this transfer so far.
    void Update(int64_t ADone);
    // AFinal: bytes moved by the whole transfer, when known (-1: the last count).
    void End(int64_t AFinal = -1);

private:
    // AFinal: the last line, with the whole transfer's average rate.
    void Draw(bool AForce, bool AFinal = false);

    bool FEnabled;
    bool FActive = false;
    std::string FName;
    int64_t FTotal = -1;
    int64_t FOffset = 0;
    int64_t FDone = 0;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLastDraw;
    // While it runs, the rate over the last seconds and the time left, as the window shows them.
    TTransferRate FRate;
};

// Sizes as people read them: "512 B", "1.5 KiB", "3.2 MiB".
std::string HumanBytes(double ABytes);

// Prints the control connection's lines on standard error: "> " for what is sent, "< "
// for what arrives. The argument of PASS is masked.
class TProtocolLog : public TIdConnectionIntercept {
public:
    TProtocolLog();

    // The line as the log shows it (PASS masked, line end removed).
    static std::string Shown(const std::string& ALine);

private:
    void Emit(std::string& VPending, const std::string& ABytes, const char* APrefix);

    std::string FSent;
    std::string FReceived;
};

} // namespace plovik::cli
