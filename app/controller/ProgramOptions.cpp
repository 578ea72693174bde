#include "app/controller/ProgramOptions.h"

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"

#ifndef PLOVIK_VERSION
#error "PLOVIK_VERSION must be defined by the build"
#endif

namespace plovik::app {

namespace {

// The toolkit takes its options with one dash or two ("-platform", "--platform").
std::string ToolkitOption(const std::string& AArgument)
{
    if (AArgument.rfind("--", 0) == 0)
        return AArgument.substr(1);
    return AArgument;
}

// The value of a toolkit option that takes one ("-platform xcb"), empty when absent.
std::string ToolkitValue(const std::vector<std::string>& AArguments, const std::string& AOption)
{
    for (size_t i = 0; i + 1 < AArguments.size(); ++i)
        if (ToolkitOption(AArguments[i]) == AOption)
            return AArguments[i + 1];
    return std::string();
}

} // namespace

TProgramOptions ParseProgramOptions(const std::vector<std::string>& AArguments, bool AOthersAreErrors)
{
    TProgramOptions options;
    for (const std::string& argument : AArguments) {
        if (argument == "--help" || argument == "-h") {
            options.Action = paHelp;
            return options;
        }
        if (argument == "--version") {
            options.Action = paVersion;
            return options;
        }
        if (AOthersAreErrors) {
            options.Action = paUsageError;
            options.Argument = argument;
            return options;
        }
    }
    return options;
}

std::string ProgramVersionText() { return std::string("plovik ") + PLOVIK_VERSION; }

std::string ProgramHelpText() { return AppStrings::ProgramHelp; }

std::string ProgramUsageErrorText(const std::string& AArgument)
{
    return Format(AppStrings::ProgramUnknownArgument, {AArgument});
}

std::string ProgramNoDisplayText() { return AppStrings::ProgramNoDisplay; }

std::string ProgramDisplayFailedText(const std::string& ADetail)
{
    return Format(AppStrings::ProgramDisplayFailed, {ADetail});
}

bool DisplayNamed(const std::vector<std::string>& AArguments, const std::string& APlatform,
                  const std::string& ADisplay, const std::string& AWaylandDisplay)
{
    std::string platform = ToolkitValue(AArguments, "-platform");
    if (platform.empty())
        platform = APlatform;
    // "xcb:option=value" names the platform before the colon.
    platform = platform.substr(0, platform.find(':'));
    if (!platform.empty() && platform != "xcb")
        return true;
    if (!ADisplay.empty() || !ToolkitValue(AArguments, "-display").empty())
        return true;
    // The default platform may be a Wayland one where its plug-in is installed.
    return platform.empty() && !AWaylandDisplay.empty();
}

} // namespace plovik::app
