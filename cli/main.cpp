// plovik-ftp: the command line, the password kept out of the process list, the command,
// and the exit code of its outcome.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "cli/CliText.h"
#include "cli/Client.h"
#include "cli/Options.h"
#include "platform/SysUtils.h"
#include "transfer/ServerText.h"

using namespace plovik;
using namespace plovik::cli;

namespace {

// A library message may span lines ("Socket Error # 10061\r\nConnection refused."); a
// server's text in it may hold control characters, shown escaped.
std::string OneLine(std::string AText)
{
    std::string out;
    for (char c : AText) {
        if (c == '\r')
            continue;
        out += c == '\n' ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return PrintableText(out);
}

// A password written into an address on the command line is blanked in the process's own
// arguments at once, so that ps and /proc/<pid>/cmdline no longer show it.
void HidePasswords(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        auto [offset, length] = PasswordSpan(argv[i]);
        // The proxy's: "--socks5 USER:PASSWORD@HOST:PORT" or "--socks5=...".
        const std::string option = "--socks5";
        if (i > 1 && argv[i - 1] == option)
            std::tie(offset, length) = ProxyPasswordSpan(argv[i]);
        else if (std::strncmp(argv[i], "--socks5=", 9) == 0) {
            std::tie(offset, length) = ProxyPasswordSpan(argv[i] + 9);
            offset += 9;
        }
        if (length > 0)
            std::memset(argv[i] + offset, '*', length);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A password in the arguments or the environment: no core dump may hold it (nor may
    // another process of the user read this one's memory through ptrace).
    bool secret = std::getenv("PLOVIK_PASSWORD") != nullptr;
    for (int i = 1; i < argc; ++i)
        secret = secret || PasswordSpan(argv[i]).second > 0 || ProxyPasswordSpan(argv[i]).second > 0;
    if (secret)
        KeepSecretsFromDumps();
    // A server or a reader of standard output that has gone is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    HidePasswords(argc, argv);
    TCliOptions options;
    try {
        options = ParseOptions(arguments);
    } catch (const TCliError& error) {
        std::fprintf(stderr, text::TryHelp, error.what());
        return error.Code();
    }
    if (options.Help) {
        std::fputs(text::Help, stdout);
        return ecSuccess;
    }
    if (options.Version) {
        std::printf(text::Version, PLOVIK_VERSION);
        return ecSuccess;
    }
    if (options.Command == "help") {
        if (options.Arguments.empty()) {
            std::fputs(text::Help, stdout);
            return ecSuccess;
        }
        for (const auto& help : text::CommandHelp)
            if (options.Arguments[0] == help.Command) {
                std::fputs(help.Text, stdout);
                std::fputs(text::CommandHelpFooter, stdout);
                return ecSuccess;
            }
        std::fprintf(stderr, text::TryHelp, Format(text::NoSuchHelp, {options.Arguments[0]}).c_str());
        return ecUsage;
    }
    // --max-time: the whole command ends when the time is up, wherever it waits.
    if (options.MaxTimeSeconds > 0) {
        std::signal(SIGALRM, [](int) {
            const char* message = text::MaxTimeReached;
            if (::write(STDERR_FILENO, message, std::strlen(message)) < 0) {
                // nothing more can be said
            }
            ::_exit(ecConnection);
        });
        ::alarm(static_cast<unsigned>(options.MaxTimeSeconds));
    }
    TLoginSources sources;
    sources.EnvironmentPassword = std::getenv("PLOVIK_PASSWORD");
    sources.NetrcVariable = std::getenv("NETRC");
    sources.Home = std::getenv("HOME");
    try {
        TClient client(options, sources);
        client.Run();
        return ecSuccess;
    } catch (const std::exception& error) {
        const TExitCode code = ExitCodeOf(error);
        if (code == ecUsage)
            std::fprintf(stderr, text::TryHelp, OneLine(error.what()).c_str());
        else
            std::fprintf(stderr, text::Failure, OneLine(error.what()).c_str());
        return code;
    }
}
