/*
 * Supplies the about window's caption and text, cutting the build's version to its release line on
 * the way, and forwards showing and closing to the view it was given.
 */
#include "app/controller/AboutForm.h"

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"

#ifndef PLOVIK_VERSION
#error "PLOVIK_VERSION must be defined by the build"
#endif

namespace plovik::app {

// The about window names the release line (major.minor: "0.1" of 0.1.0), as it always
// has; the build's version is its only source.
std::string ReleaseLine(const std::string& AVersion)
{
    const auto first = AVersion.find('.');
    if (first == std::string::npos)
        return AVersion;
    // The search starts past the first dot, so "0.1.0" is cut at index 3 to "0.1", while "0.1"
    // comes back whole.
    const auto second = AVersion.find('.', first + 1);
    return second == std::string::npos ? AVersion : AVersion.substr(0, second);
}

std::string TForm2::Caption() { return AppStrings::AboutCaption; }

const std::vector<std::string>& TForm2::Lines()
{
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<std::string> lines = {
        AppStrings::MainCaption,  AppStrings::AboutStars,
        Format(AppStrings::AboutVersion, {ReleaseLine(PLOVIK_VERSION)}), AppStrings::AboutStars,
        AppStrings::AboutCredit1, AppStrings::AboutCredit2, AppStrings::AboutStars,   AppStrings::AboutMaker,
        AppStrings::AboutStars,   AppStrings::AboutNotice1, AppStrings::AboutNotice2, AppStrings::AboutNotice3,
    };
    return lines;
}

void TForm2::Show() { FView->ShowWindow(); }

void TForm2::Button1Click() { FView->HideWindow(); }

} // namespace plovik::app
