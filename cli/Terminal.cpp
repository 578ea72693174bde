/*
 * Talks to the user's terminal in three ways: it asks questions, draws a progress line and logs a
 * protocol exchange. A prompt opens the controlling terminal itself, changes its settings for the
 * length of one answer and shares the saved ones with a signal handler. Progress runs from Begin
 * through Update to End, all of which draw through one function that stays silent while the bar is
 * inactive. The log hooks both directions of a connection and gathers bytes into whole lines, so
 * that masking sees a complete command.
 */
#include "cli/Terminal.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/CliText.h"
#include "platform/SysUtils.h"
#include "transfer/ServerText.h"

namespace plovik::cli {

namespace {

// Shared with the signal handler, which receives nothing but the signal number. -1 means no prompt
// is running and there is nothing to restore.
int gTtyFd = -1;
termios gSavedTerminal{};

// Ctrl+C at the prompt must not leave the terminal without echo.
void RestoreTerminalAndDie(int ASignal)
{
    if (gTtyFd >= 0)
        ::tcsetattr(gTtyFd, TCSAFLUSH, &gSavedTerminal);
    // Raising the signal again under its default action ends the process by that signal, so the
    // parent sees the true cause.
    std::signal(ASignal, SIG_DFL);
    std::raise(ASignal);
}

} // namespace

std::optional<std::string> PromptPassword(const std::string& APrompt)
{
    return PromptOnTerminal(APrompt, false);
}

std::optional<std::string> PromptOnTerminal(const std::string& APrompt, bool AEcho)
{
    // Opened directly so that the prompt works even when standard input or output is redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios quiet{};
    if (::tcgetattr(fd, &gSavedTerminal) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Set only once gSavedTerminal is filled, and before echo goes off: the handler can then never
    // apply empty settings or miss a change.
    gTtyFd = fd;
    auto* previousInt = std::signal(SIGINT, RestoreTerminalAndDie);
    auto* previousTerm = std::signal(SIGTERM, RestoreTerminalAndDie);
    quiet = gSavedTerminal;
    if (!AEcho) {
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
    }
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    if (::write(fd, APrompt.data(), APrompt.size()) < 0) {
        // the prompt could not be shown; the answer is read all the same
    }
    std::string answer;
    bool ended = false;
    char c;
    while (!ended) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error also ends the answer, so the caller gets what was typed so
        // far, perhaps an empty string, and not nullopt. Testing n first keeps c from being used
        // unset.
        if (n <= 0 || c == '\n' || c == '\r')
            ended = true;
        else
            answer += c;
    }
    ::tcsetattr(fd, TCSAFLUSH, &gSavedTerminal);
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    gTtyFd = -1;
    ::close(fd);
    return answer;
}

std::string HumanBytes(double ABytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 becomes 1.5 KiB. The limit on unit keeps anything larger in TiB.
    while (ABytes >= 1024 && unit < 4) {
        ABytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f %s", ABytes, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", ABytes, units[unit]);
    return text;
}

TProgress::TProgress(bool AEnabled) : FEnabled(AEnabled && ::isatty(STDERR_FILENO) == 1) {}

void TProgress::Begin(const std::string& AName, int64_t ATotal, int64_t AOffset)
{
    FName = AName;
    FTotal = ATotal;
    FOffset = AOffset;
    FDone = 0;
    FStart = std::chrono::steady_clock::now();
    FLastDraw = FStart;
    FRate.Begin(ATotal, AOffset, FStart);
    FActive = FEnabled;
    Draw(true);
}

void TProgress::Update(int64_t ADone)
{
    FDone = ADone;
    FRate.Advance(ADone, std::chrono::steady_clock::now());
    Draw(false);
}

void TProgress::End(int64_t AFinal)
{
    if (!FActive)
        return;
    if (AFinal >= 0)
        FDone = AFinal;
    Draw(true, true);
    std::fputc('\n', stderr);
    FActive = false;
}

void TProgress::Draw(bool AForce, bool AFinal)
{
    if (!FActive)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!AForce && now - FLastDraw < std::chrono::milliseconds(200))
        return;
    FLastDraw = now;
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    // The final average counts only this transfer's bytes, without the resumed offset.
    const double rate = !AFinal ? FRate.Rate(now) : seconds > 0 ? static_cast<double>(FDone) / seconds : 0;
    const int64_t have = FOffset + FDone;
    // A 30-byte name becomes "..." and its last 21 bytes, 24 in all.
    std::string name = FName.size() > 24 ? "..." + FName.substr(FName.size() - 21) : FName;
    char line[256];
    if (FTotal > 0) {
        // With an offset of 300, 150 done and a total of 1000, this gives 45 percent and 9 marks.
        // The cap at 100 also keeps the loop below inside the 20-character bar.
        const int percent = static_cast<int>(std::min<int64_t>(100, have * 100 / FTotal));
        std::string bar(20, ' ');
        for (int i = 0; i < percent / 5; ++i)
            bar[static_cast<size_t>(i)] = '#';
        std::string left = "--:--";
        // A negative estimate leaves the dashes. Minutes are not split into hours: 3725 seconds
        // show as 62:05.
        if (const int64_t remaining = AFinal ? 0 : FRate.SecondsLeft(now); remaining >= 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(remaining / 60),
                          static_cast<long long>(remaining % 60));
            left = buf;
        }
        std::snprintf(line, sizeof line, text::ProgressKnown, name.c_str(), percent, bar.c_str(),
                      HumanBytes(static_cast<double>(have)).c_str(), HumanBytes(rate).c_str(), left.c_str());
    } else {
        std::snprintf(line, sizeof line, text::ProgressUnknown, name.c_str(),
                      HumanBytes(static_cast<double>(have)).c_str(), HumanBytes(rate).c_str());
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
}

TProtocolLog::TProtocolLog() : TIdConnectionIntercept(nullptr)
{
    const auto bytesOf = [](TStream* AStream) {
        std::string bytes(static_cast<size_t>(AStream->Size()), '\0');
        AStream->SetPosition(0);
        AStream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        return bytes;
    };
    // bytesOf is captured by copy because the handlers outlive this constructor.
    SetOnSend([this, bytesOf](TIdConnectionIntercept*, TStream* AStream) { Emit(FSent, bytesOf(AStream), "> "); });
    SetOnReceive(
        [this, bytesOf](TIdConnectionIntercept*, TStream* AStream) { Emit(FReceived, bytesOf(AStream), "< "); });
}

std::string TProtocolLog::Shown(const std::string& ALine)
{
    std::string line = ALine;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // PASS and ACCT in any case, with whatever follows them; a server's control
    // characters escaped, so that a reply cannot drive the terminal.
    return PrintableText(MaskSecret(line));
}

void TProtocolLog::Emit(std::string& VPending, const std::string& ABytes, const char* APrefix)
{
    VPending += ABytes;
    size_t end;
    // One chunk may hold several lines or part of one: "PA" followed by "SS x\r\n" is printed
    // once, as a whole line.
    while ((end = VPending.find('\n')) != std::string::npos) {
        std::fprintf(stderr, "%s%s\n", APrefix, Shown(VPending.substr(0, end + 1)).c_str());
        VPending.erase(0, end + 1);
    }
    // A partial line (a password typed into an odd server's prompt, say) waits for its end.
}

} // namespace plovik::cli
