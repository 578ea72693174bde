// The program's own command-line options (--help, --version), what is left after the
// toolkit has taken its options, and whether a window can be opened at all.
#pragma once

#include <string>
#include <vector>

namespace plovik::app {

enum TProgramAction { paRun, paHelp, paVersion, paUsageError };

struct TProgramOptions {
    TProgramAction Action = paRun;
    // The argument that was not understood (paUsageError).
    std::string Argument;
};

// Exit codes of the program.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitNoDisplay = 1;
inline constexpr int ExitUsage = 2;

// Looks for the program's own options. Before the toolkit has run (AOthersAreErrors
// false) other arguments are left for it; afterwards anything left is an error.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& AArguments, bool AOthersAreErrors);

std::string ProgramVersionText();
std::string ProgramHelpText();
// The usage error's message, with the hint to --help.
std::string ProgramUsageErrorText(const std::string& AArgument);
// No display is named.
std::string ProgramNoDisplayText();
// The toolkit could not reach the display; ADetail is what it said.
std::string ProgramDisplayFailedText(const std::string& ADetail);

// Whether the toolkit can be expected to reach a display: for the default and the X11
// platform a display must be named (DISPLAY, or the toolkit's -display argument);
// other platforms (offscreen, vnc, ...) are left to the toolkit to judge.
// APlatform: QT_QPA_PLATFORM or the -platform argument; ADisplay: DISPLAY;
// AWaylandDisplay: WAYLAND_DISPLAY.
bool DisplayNamed(const std::vector<std::string>& AArguments, const std::string& APlatform,
                  const std::string& ADisplay, const std::string& AWaylandDisplay);

} // namespace plovik::app
