// The window for the tests that read it from outside as a screen reader does: the main
// window with every window and dialog it opens shown at once, each through the window's
// own operation: every menu item whose caption ends in "..." (the site manager, the
// prompts, the about window, and those added later), the log, and, one inside the
// other, the certificate question, the password prompt, a question and an error
// report. "ready" on standard output once all of them are shown; the program then runs
// until it is ended. Each line "context-menus" on standard input opens the context menus
// of the lists (anew), as the keyboard's menu key opens them.
#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/qt/AboutWindow.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PlovikApplication.h"
#include "platform/SysUtils.h"

using namespace plovik;
using namespace plovik::app;

namespace {

// The context menus of the lists, as the menu key opens each (on its current entry).
void OpenContextMenus(QWidget& AWindow)
{
    for (const char* name : {"RemoteMenu", "LocalMenu", "LocalDirectoryMenu"})
        if (auto* menu = AWindow.findChild<QMenu*>(name))
            menu->hide();
    for (const char* name : {"rList", "lList", "lDirList"}) {
        auto* list = AWindow.findChild<QAbstractItemView*>(name);
        if (list == nullptr)
            continue;
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(4, 4), list->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(list, &event);
    }

}

// Opens AModals[AIndex] (a modal dialog that returns when it is closed) with the next
// one opened inside it, and says "ready" from inside the last.
void OpenFrom(const std::vector<std::function<void()>>& AModals, size_t AIndex)
{
    QTimer::singleShot(0, [&AModals, AIndex] {
        if (AIndex == AModals.size()) {
            std::puts("ready");
            std::fflush(stdout);
            return;
        }
        OpenFrom(AModals, AIndex + 1);
        AModals[AIndex]();
    });
}

} // namespace

int main(int argc, char** argv)
{
    // The local pane shows the home the test gives, not the directory it runs in.
    if (const char* home = std::getenv("HOME"); home != nullptr && ::chdir(home) != 0)
        return 1;
    TPlovikApplication application(argc, argv);
    TMainWindow window;
    TAboutWindow about;
    window.SetAboutWindow(&about);
    window.show();

    TTrustQuestion trust;
    trust.Host = "127.0.0.1";
    trust.Certificate.HostName = "127.0.0.1";
    trust.Certificate.Subject = "CN=127.0.0.1";
    trust.Certificate.Issuer = "CN=127.0.0.1";
    trust.Certificate.NotBefore = "2026-01-01 00:00:00 UTC";
    trust.Certificate.NotAfter = "2028-01-01 00:00:00 UTC";
    trust.Certificate.Fingerprint = std::string(95, 'A');
    trust.Certificate.Faults = {cfSelfSigned};
    const std::vector<std::function<void()>> modals = {
        [&] { window.AskTrust(trust); },
        [&] {
            std::string password;
            window.AskPassword(Format(AppStrings::SitePasswordPrompt, {std::string("anna"), std::string("127.0.0.1")}),
                               password);
        },
        [&] {
            std::string name = "nowy";
            window.AskName(AppStrings::NewDirectoryCaption, Format(AppStrings::NewDirectoryPrompt, {std::string("/")}),
                           name);
        },
        [&] { window.AskExisting("a.txt", true); },
        [&] { ReportError(AppStrings::UnknownError); },
    };
    std::vector<std::function<void()>> all;
    for (QMenu* menu : window.findChildren<QMenu*>())
        for (QAction* item : menu->actions())
            if (!item->isSeparator() && item->menu() == nullptr && item->text().endsWith("..."))
                all.push_back([item] { item->trigger(); });
    all.insert(all.end(), modals.begin(), modals.end());
    // What the test asks on standard input, line by line; its end closes nothing.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string asked;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        asked.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = asked.find('\n')) != std::string::npos; asked.erase(0, end + 1))
            if (asked.compare(0, end, "context-menus") == 0)
                OpenContextMenus(window);
    });
    QTimer::singleShot(0, [&] {
        window.findChild<QAction*>("Dziennikkomunikatw1")->trigger();
        OpenFrom(all, 0);
    });
    return application.exec();
}
