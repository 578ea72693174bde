// The application's report of an error that leaves a command handler: a modal message
// box with the error's text, an error icon and OK. Tests swap it for a recorder.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "app/controller/AppStrings.h"

namespace plovik::app {

using TErrorReporter = std::function<void(const std::string& AMessage)>;

// Replaces the report; an empty function restores the message box.
void SetErrorReporter(TErrorReporter AReporter);
void ReportError(const std::string& AMessage);
// The text that reports AError: its message, and under it the system's reason when the
// error carries one that the message does not already give (a full disk, a failing device).
std::string ErrorReportText(const std::exception& AError);

// Runs a handler; an error that leaves it is reported and the window goes on.
template <class F>
void RunHandler(F&& AHandler)
{
    try {
        AHandler();
    } catch (const std::exception& e) {
        ReportError(ErrorReportText(e));
    } catch (...) {
        ReportError(AppStrings::UnknownError);
    }
}

} // namespace plovik::app
