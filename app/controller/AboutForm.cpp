#include "app/controller/AboutForm.h"

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"

#ifndef PLOVIK_VERSION
#error "PLOVIK_VERSION must be defined by the build"
#endif

namespace plovik::app {

std::string TForm2::Caption() { return AppStrings::AboutCaption; }

const std::vector<std::string>& TForm2::Lines()
{
    static const std::vector<std::string> lines = {
        AppStrings::MainCaption,  AppStrings::AboutStars,
        Format(AppStrings::AboutVersion, {std::string(PLOVIK_VERSION)}), AppStrings::AboutStars,
        AppStrings::AboutCredit1, AppStrings::AboutCredit2, AppStrings::AboutStars,   AppStrings::AboutMaker,
        AppStrings::AboutStars,   AppStrings::AboutNotice1, AppStrings::AboutNotice2, AppStrings::AboutNotice3,
    };
    return lines;
}

void TForm2::Show() { FView->ShowWindow(); }

void TForm2::Button1Click() { FView->HideWindow(); }

} // namespace plovik::app
