// What a command-line program ships beside itself: the man page (it renders, and names
// every command and option of --help), bash completion of the commands and options, and
// help per command.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <regex>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

namespace {

// The standard output of a shell command of the test's own (bounded by the tools it runs).
std::string Shell(const std::string& ACommand, int& VStatus)
{
    // The deleter closes the pipe if append throws. Only standard output comes back; a caller that
    // wants the error text too adds 2>&1 to the command.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(ACommand.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 4096> buffer {};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out.append(buffer.data(), n);
    // release() hands the pipe over, so it is closed once and its status kept. That is the wait
    // status, not the bare exit code: exit 1 reads as 256 on Linux, so compare it with 0 only.
    VStatus = ::pclose(pipe.release());
    return out;
}

std::vector<std::string> HelpWords(const std::string& AHelp, const std::regex& AWord)
{
    std::vector<std::string> words;
    for (auto it = std::sregex_iterator(AHelp.begin(), AHelp.end(), AWord); it != std::sregex_iterator(); ++it)
        words.push_back((*it)[1]);
    return words;
}

const char* const kCommands[] = {"ls",  "get",   "put",  "rm",     "mkdir", "rmdir",
                                 "mv",  "cat",   "chmod", "stat", "mirror", "help"};

TEST(PlovikFtpConventions, TheManPageRendersAndNamesEveryCommandAndOption)
{
    int status = 0;
    // The width keeps long lines from being wrapped, and 2>&1 mixes the warnings into the page,
    // where the search for "warning" finds them.
    const std::string page = Shell("MANWIDTH=200 LANG=C man --warnings -l " PLOVIK_PACKAGING_DIR
                                   "/plovik-ftp.1 2>&1",
                                   status);
    ASSERT_EQ(status, 0) << page;
    EXPECT_NE(page.find("PLOVIK-FTP(1)"), std::string::npos) << page;
    EXPECT_EQ(page.find("warning"), std::string::npos) << page;
    CliRun run;
    run.Arguments = {"--help"};
    const std::string help = RunCli(run).Out;
    // An option counts only at the start of an indented line: a line "  -v, --verbose" would give
    // "--verbose", while one named in running text is passed over.
    const auto options = HelpWords(help, std::regex("\n  (?:-[a-zA-Z], )?(--[a-z0-9-]+)"));
    // Without this floor a changed help layout could match nothing, and the loop below would pass
    // without a check.
    ASSERT_GT(options.size(), 15u) << help;
    for (const std::string& option : options)
        EXPECT_NE(page.find(option), std::string::npos) << option;
    // The space ends the name, so that "rmdir " cannot stand in for "rm ".
    for (const char* command : kCommands)
        EXPECT_NE(page.find(std::string(command) + " "), std::string::npos) << command;
}

TEST(PlovikFtpConventions, BashCompletesCommandsAndOptions)
{
    // Plays the shell's part: the last word is the one being completed. "plovik-ftp -v r" makes
    // three words, so COMP_CWORD is 2 and "r" is completed. AWords sits inside single quotes and
    // must not contain one.
    const auto complete = [](const std::string& AWords) {
        int status = 0;
        const std::string out = Shell("bash -c 'source " PLOVIK_PACKAGING_DIR
                                      "/completion/plovik-ftp.bash; COMP_WORDS=(" +
                                          AWords + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _plovik_ftp; "
                                                   "printf \"%s\\n\" \"${COMPREPLY[@]}\"'",
                                      status);
        EXPECT_EQ(status, 0);
        return out;
    };
    const std::string commands = complete("plovik-ftp \"\"");
    for (const char* command : kCommands)
        EXPECT_NE(commands.find(std::string(command) + "\n"), std::string::npos) << command << ": " << commands;
    EXPECT_EQ(complete("plovik-ftp --li"), "--limit-rate\n");
    EXPECT_EQ(complete("plovik-ftp -v r"), "rm\nrmdir\n");
    EXPECT_EQ(complete("plovik-ftp --tls=e"), "--tls=explicit\n");
    EXPECT_EQ(complete("plovik-ftp help mk"), "mkdir\n");
}

TEST(PlovikFtpConventions, HelpPerCommand)
{
    for (const char* command : kCommands) {
        SCOPED_TRACE(command);
        CliRun run;
        run.Arguments = {"help", command};
        CliResult r = RunCli(run);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        // The usage line of help itself has no [OPTIONS]. The std::string makes this a comparison
        // of text, not of pointers.
        EXPECT_NE(r.Out.find(std::string("usage: plovik-ftp ") + (std::string(command) == "help" ? "" : "[OPTIONS] ") +
                             command),
                  std::string::npos)
            << r.Out;
    }
    CliRun unknown;
    unknown.Arguments = {"help", "fetch"};
    CliResult r = RunCli(unknown);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("no help for 'fetch'"), std::string::npos) << r.Err;
}

} // namespace

} // namespace plovik::test
