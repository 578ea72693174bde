// Program entry: the command line, the application, the main window, the hidden about
// window, the loop.
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/controller/ProgramOptions.h"
#include "app/qt/AboutWindow.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PlovikApplication.h"

using namespace plovik::app;

namespace {

std::string Environment(const char* AName)
{
    const char* value = std::getenv(AName);
    return value != nullptr ? value : "";
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

// What the toolkit says while it starts; shown only when it cannot start.
std::string& StartMessages()
{
    static std::string messages;
    return messages;
}

// The toolkit ends the process (abort) when no platform can be started, after a fatal
// message: that is the moment to say so in the program's own words, with its own code.
void StartMessageHandler(QtMsgType AType, const QMessageLogContext&, const QString& AMessage)
{
    if (AType == QtFatalMsg) {
        std::string detail = StartMessages();
        if (!detail.empty() && detail.back() == '\n')
            detail.pop_back();
        std::fprintf(stderr, "%s", ProgramDisplayFailedText(detail).c_str());
        std::fflush(stderr);
        std::_Exit(ExitNoDisplay);
    }
    StartMessages() += AMessage.toStdString() + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = Arguments(argc, argv);
    const TProgramOptions own = ParseProgramOptions(arguments, false);
    if (own.Action == paHelp) {
        std::fputs(ProgramHelpText().c_str(), stdout);
        return ExitSuccess;
    }
    if (own.Action == paVersion) {
        std::puts(ProgramVersionText().c_str());
        return ExitSuccess;
    }
    if (!DisplayNamed(arguments, Environment("QT_QPA_PLATFORM"), Environment("DISPLAY"),
                      Environment("WAYLAND_DISPLAY"))) {
        std::fputs(ProgramNoDisplayText().c_str(), stderr);
        return ExitNoDisplay;
    }

    QtMessageHandler previous = qInstallMessageHandler(StartMessageHandler);
    TPlovikApplication application(argc, argv);
    qInstallMessageHandler(previous);
    // The toolkit started: what it said on the way is shown as it would have been.
    if (!StartMessages().empty())
        std::fputs(StartMessages().c_str(), stderr);

    // The toolkit has taken its own options; anything left is not understood.
    const TProgramOptions rest = ParseProgramOptions(Arguments(argc, argv), true);
    if (rest.Action == paUsageError) {
        std::fputs(ProgramUsageErrorText(rest.Argument).c_str(), stderr);
        return ExitUsage;
    }

    TMainWindow mForm;
    TAboutWindow Form2;
    mForm.SetAboutWindow(&Form2);
    // Closing the main window ends the program, also while the about window is shown.
    QObject::connect(&mForm, &TMainWindow::closed, &application, [&Form2] {
        Form2.hide();
        QCoreApplication::quit();
    });
    mForm.show();
    return application.exec();
}
