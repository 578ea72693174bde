// A big remote directory in the real window (offscreen), against bench_ftpd --mlsd N:
//   bench_listing --port <n> --count <N> --mode library
//     the library alone: MLSD received and split into its lines (MachineListLines, as
//     the window reads it), then received and parsed into the component's listing items
//     (MachineListDirectory). Prints "library_s=<s> entries=<n> listing_bytes=<b>
//     library_peak_rss_mb=<mb> library_items_s=<s> library_items_peak_rss_mb=<mb>".
//   bench_listing --port <n> --count <N> --mode window --dir <scratch directory>
//     the window in the details view: connected, then F5 timed until the list holds
//     every entry and has painted (and the peak memory then); each column sorted both
//     ways; a scroll through the list a page at a time, painted each time. Prints
//     "window_s=<s> window_shown_peak_rss_mb=<mb>
//     sort_<column>_<asc|desc>_s=<s> ... scroll_pages=<n> scroll_ms_per_page=<ms>
//     window_peak_rss_mb=<mb>".
// Each mode runs in a process of its own, so that the peak memory is its own. Loopback
// only; the runner's time limit ends a run that hangs.
#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/controller/AppStrings.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PaneView.h"
#include "app/qt/PlovikApplication.h"
#include "app/qt/Questions.h"
#include "app/qt/QtText.h"
#include "ftp/IdFTP.h"
#include "ftp/IdFTPList.h"
#include "platform/Classes.h"

using namespace plovik;
using namespace plovik::app;

namespace {

[[noreturn]] void Fail(const std::string& AWhat)
{
    std::fprintf(stderr, "bench_listing: %s\n", AWhat.c_str());
    std::_Exit(1);
}

// The process's peak resident memory (VmHWM), in MiB.
double PeakRssMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

double Seconds(const QElapsedTimer& AClock) { return static_cast<double>(AClock.nsecsElapsed()) / 1e9; }

int Library(int APort, long long ACount)
{
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(APort);
    ftp.SetUsername("tester");
    ftp.SetPassword("secret");
    ftp.SetPassive(true);
    ftp.SetReadTimeout(120000);
    ftp.ConnectAndLogin();
    ftp.RequestFeatures();
    // Received and split into its lines, as the window reads it.
    TStringList lines;
    QElapsedTimer clock;
    clock.start();
    ftp.MachineListLines(&lines, std::string());
    const double seconds = Seconds(clock);
    long long bytes = 0;
    for (int i = 0; i < lines.Count(); ++i)
        bytes += static_cast<long long>(lines[i].size()) + 2;
    if (lines.Count() != ACount)
        Fail("the listing has " + std::to_string(lines.Count()) + " entries");
    const double splitPeak = PeakRssMb();
    // And parsed into the component's listing items, for comparison.
    clock.start();
    ftp.MachineListDirectory();
    const double parsed = Seconds(clock);
    ftp.CloseConnection();
    std::printf("library_s=%.3f entries=%d listing_bytes=%lld library_peak_rss_mb=%.0f library_items_s=%.3f "
                "library_items_peak_rss_mb=%.0f\n",
                seconds, lines.Count(), bytes, splitPeak, parsed, PeakRssMb());
    return 0;
}

int Window(int APort, long long ACount, const std::string& ADirectory, int argc, char** argv)
{
    ::setenv("XDG_CONFIG_HOME", ADirectory.c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (::chdir(ADirectory.c_str()) != 0)
        Fail("cannot enter " + ADirectory);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    (void)argc;
    TPlovikApplication application(qtArgc, qtArgv);
    SetErrorReporter([](const std::string& AMessage) { Fail("the window reported: " + AMessage); });
    // The benchmark's server speaks no TLS: the login goes in clear over loopback.
    SetQuestionAnswerer([](const TQuestion& AQuestion) -> int {
        if (AQuestion.Caption == AppStrings::PlainLoginCaption)
            for (size_t i = 0; i < AQuestion.Buttons.size(); ++i)
                if (AQuestion.Buttons[i] == AppStrings::PlainLoginSend)
                    return static_cast<int>(i);
        Fail("the window asked: " + AQuestion.Text);
    });

    auto window = std::make_unique<TMainWindow>();
    window->resize(1000, 700);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), 10000))
        Fail("the window did not show");
    window->Controller()->idFTP()->SetReadTimeout(120000);
    window->findChild<QAction*>("Szczegoly1")->trigger();
    window->findChild<QLineEdit*>("eHost")->setText(ToQ("127.0.0.1:" + std::to_string(APort)));
    window->findChild<QLineEdit*>("eLogin")->setText("tester");
    window->findChild<QLineEdit*>("eHaslo")->setText("secret");
    QTest::mouseClick(window->findChild<QPushButton*>("bConnect"), Qt::LeftButton);
    if (!window->Controller()->idFTP()->IsConnected())
        Fail("not connected");
    TPaneView* list = window->RemoteView();

    QElapsedTimer clock;
    clock.start();
    window->findChild<QAction*>("Odswiez1")->trigger();
    if (list->model()->rowCount() != ACount + 1)
        Fail("the list shows " + std::to_string(list->model()->rowCount()) + " rows");
    list->viewport()->repaint();
    QCoreApplication::processEvents();
    const double shown = Seconds(clock);
    std::printf("window_s=%.3f window_shown_peak_rss_mb=%.0f", shown, PeakRssMb());

    static const char* const names[] = {"name", "size", "type", "time", "permissions", "owner"};
    for (int column = TPaneModel::pcCount - 1; column >= 0; --column)
        for (Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
            clock.start();
            list->sortByColumn(column, order);
            list->viewport()->repaint();
            QCoreApplication::processEvents();
            std::printf(" sort_%s_%s_s=%.3f", names[column], order == Qt::AscendingOrder ? "asc" : "desc", Seconds(clock));
        }

    // A page at a time, painted each time: a thousand pages or the whole list.
    QScrollBar* bar = list->verticalScrollBar();
    int pages = 0;
    clock.start();
    for (; pages < 1000 && bar->value() < bar->maximum(); ++pages) {
        bar->setValue(bar->value() + bar->pageStep());
        list->viewport()->repaint();
    }
    const double scrolled = Seconds(clock);
    std::printf(" scroll_pages=%d scroll_ms_per_page=%.3f window_peak_rss_mb=%.0f\n", pages,
                pages > 0 ? scrolled * 1000 / pages : 0.0, PeakRssMb());
    window->Controller()->idFTP()->CloseConnection();
    window.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    long long count = 0;
    std::string mode, dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--port")
            port = std::atoi(argv[i + 1]);
        else if (opt == "--count")
            count = std::atoll(argv[i + 1]);
        else if (opt == "--mode")
            mode = argv[i + 1];
        else if (opt == "--dir")
            dir = argv[i + 1];
    }
    if (port <= 0 || count <= 0 || (mode != "library" && (mode != "window" || dir.empty()))) {
        std::fprintf(stderr, "usage: bench_listing --port N --count N --mode library|window [--dir DIRECTORY]\n");
        return 2;
    }
    try {
        return mode == "library" ? Library(port, count) : Window(port, count, dir, argc, argv);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}
