// Drives the real window (offscreen, with its anti-freeze and progress bar on) through
// one download and one upload against the benchmark server, as a user would: types the
// address and the login, presses "Połącz", picks the file, presses "Kopiuj". Each
// transfer is timed from the click to the end of its queue, while a timer asks the
// window to answer every 10 ms: the ticks that came and the longest gap between two show
// whether it did.
//   bench_window --port <n> --get <remote name> --put <local file name> --dir <directory>
//   bench_window --port <n> --tree <remote directory> --dir <directory> [--parallel <n>]
// The second copies a whole tree through the queue and reads the remote list again (F5)
// while it runs (unless --browse 0), and as often before it while idle: prints "tree=<s> files=<n>
// list_idle_ms=<median> list_busy_ms=<median> lists_busy=<n>".
//   bench_window --port <n> --items <count> --get <remote name> --dir <directory>
// The third fills the paused queue with that many downloads of one file and times the
// pane: "items=<n> add_s=<s> refresh_ms=<ms> cancel_all_ms=<ms> remove_all_ms=<ms>
// tick_gap_ms=<longest gap of a 10 ms timer meanwhile>".
// The directory is the local pane's (the download lands there, the upload comes from
// there). Prints "get=<s> put=<s> get_ticks=<n> get_gap_ms=<ms> put_ticks=<n>
// put_gap_ms=<ms> bytes=<size of the downloaded file>". Loopback only; every wait has a
// bound (the runner's time limit ends the program otherwise).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <string>
#include <vector>

#include "app/controller/AppStrings.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PlovikApplication.h"
#include "app/qt/QueuePane.h"
#include "app/qt/Questions.h"
#include "app/qt/QtText.h"

using namespace plovik;
using namespace plovik::app;

namespace {

[[noreturn]] void Fail(const std::string& AWhat)
{
    std::fprintf(stderr, "bench_window: %s\n", AWhat.c_str());
    std::_Exit(1);
}

template <class T>
T* Child(QWidget* AWindow, const char* AName)
{
    T* child = AWindow->findChild<T*>(AName);
    if (child == nullptr)
        Fail(std::string("the window has no ") + AName);
    return child;
}

void Type(QWidget* AWindow, const char* AField, const std::string& AText)
{
    QLineEdit* edit = Child<QLineEdit>(AWindow, AField);
    edit->clear();
    QTest::keyClicks(edit, ToQ(AText));
}

void Click(QWidget* AWindow, const char* AButton)
{
    QTest::mouseClick(Child<QPushButton>(AWindow, AButton), Qt::LeftButton);
}

void ClickItem(QWidget* AWindow, const char* AList, const std::string& AText)
{
    QAbstractItemView* list = Child<QAbstractItemView>(AWindow, AList);
    QCoreApplication::processEvents();
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        const QModelIndex index = list->model()->index(i, 0);
        if (FromQ(index.data().toString()) == AText) {
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            return;
        }
    }
    Fail(std::string("no entry ") + AText + " in " + AList);
}

// The downloaded file holds exactly the server's pattern (byte i is i % 251) and its size.
bool Intact(const std::string& APath, long long ASize)
{
    FILE* f = std::fopen(APath.c_str(), "rb");
    if (f == nullptr)
        return false;
    constexpr size_t period = 251;
    std::vector<unsigned char> pattern(period * 4096 + period);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(i % period);
    std::vector<unsigned char> block(period * 4096);
    long long pos = 0;
    bool same = true;
    for (size_t n; same && (n = std::fread(block.data(), 1, block.size(), f)) > 0; pos += static_cast<long long>(n))
        same = std::memcmp(block.data(), pattern.data() + pos % static_cast<long long>(period), n) == 0;
    std::fclose(f);
    return same && pos == ASize;
}

// Counts the timer's ticks during one transfer and the longest time between two.
class Ticker {
public:
    Ticker()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            FLongest = std::max(FLongest, now - FLast);
            FLast = now;
            ++FTicks;
        });
    }
    void Start()
    {
        FTicks = 0;
        FLongest = 0;
        FClock.start();
        FLast = 0;
        FTimer.start();
    }
    void Stop()
    {
        FTimer.stop();
        FLongest = std::max(FLongest, FClock.elapsed() - FLast);
    }
    int Ticks() const { return FTicks; }
    qint64 LongestGapMs() const { return FLongest; }

private:
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    qint64 FLongest = 0;
    int FTicks = 0;
};

// Pumps the window until the queue has nothing left (the runner's time limit bounds it).
void WaitForQueue(TMainWindow* AWindow)
{
    while (AWindow->Controller()->Queue().HasWork())
        QTest::qWait(1);
    QCoreApplication::processEvents();
    const TTransferTotals totals = AWindow->Controller()->Queue().Engine()->Totals();
    if (totals.FilesFailed > 0)
        Fail("a queued file failed");
}

double Median(std::vector<double> AValues)
{
    if (AValues.empty())
        return -1;
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

// F5 on the remote list, timed in ms.
double TimedRefresh(TMainWindow* AWindow)
{
    QElapsedTimer clock;
    clock.start();
    AWindow->Controller()->Odswiez1Click();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

int CountFiles(const std::string& APath)
{
    int n = 0;
    if (DIR* d = ::opendir(APath.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            const std::string path = APath + "/" + name;
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                n += CountFiles(path);
            else
                ++n;
        }
        ::closedir(d);
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    std::string port, get, put, dir, tree, parallel, items;
    bool browse = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--port")
            port = argv[i + 1];
        else if (opt == "--get")
            get = argv[i + 1];
        else if (opt == "--put")
            put = argv[i + 1];
        else if (opt == "--dir")
            dir = argv[i + 1];
        else if (opt == "--tree")
            tree = argv[i + 1];
        else if (opt == "--parallel")
            parallel = argv[i + 1];
        else if (opt == "--items")
            items = argv[i + 1];
        else if (opt == "--browse")
            browse = std::string(argv[i + 1]) != "0";
    }
    if (port.empty() || dir.empty() || (tree.empty() && items.empty() && (get.empty() || put.empty()))) {
        std::fprintf(stderr, "usage: bench_window --port N (--get REMOTE --put LOCAL | --tree REMOTE) --dir DIRECTORY\n");
        return 2;
    }
    // The window's settings go to the scratch directory, not to the user's.
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (::chdir(dir.c_str()) != 0)
        Fail("cannot enter " + dir);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    TPlovikApplication application(qtArgc, qtArgv);
    // Any error or question would wait for a user: it ends the run instead.
    SetErrorReporter([](const std::string& AMessage) { Fail("the window reported: " + AMessage); });
    // A loopback server without TLS (pyftpdlib) has its login sent in clear text.
    SetQuestionAnswerer([](const TQuestion& AQuestion) -> int {
        if (AQuestion.Caption == AppStrings::PlainLoginCaption)
            for (size_t i = 0; i < AQuestion.Buttons.size(); ++i)
                if (AQuestion.Buttons[i] == AppStrings::PlainLoginSend)
                    return static_cast<int>(i);
        Fail("the window asked: " + AQuestion.Text);
    });

    auto window = std::make_unique<TMainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), 10000))
        Fail("the window did not show");
    window->Controller()->idFTP()->SetReadTimeout(60000);
    if (!parallel.empty())
        window->Controller()->SetParallelTransfers(std::atoi(parallel.c_str()));

    Type(window.get(), "eHost", "127.0.0.1:" + port);
    Type(window.get(), "eLogin", "tester");
    Type(window.get(), "eHaslo", "secret");
    Click(window.get(), "bConnect");
    if (!window->Controller()->idFTP()->IsConnected())
        Fail("not connected");

    if (!items.empty()) {
        TmForm* form = window->Controller();
        const int count = std::atoi(items.c_str());
        Ticker ticker;
        ticker.Start();
        QElapsedTimer clock;
        clock.start();
        form->QueuePauseToggle();
        std::vector<int64_t> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(form->QueueDownload("/" + get, dir + "/" + std::to_string(i % 1000) + "-" + get));
        const double add = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        QCoreApplication::processEvents();
        clock.start();
        window->QueuePane()->RefreshNow();
        QCoreApplication::processEvents();
        const double refresh = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        clock.start();
        form->QueueCancelAll();
        window->QueuePane()->RefreshNow();
        QCoreApplication::processEvents();
        const double cancel = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        clock.start();
        form->QueueRemove(ids);
        window->QueuePane()->RefreshNow();
        QCoreApplication::processEvents();
        const double remove = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ticker.Stop();
        form->QueuePauseToggle();
        window->Controller()->idFTP()->CloseConnection();
        window.reset();
        std::printf("items=%d add_s=%.3f refresh_ms=%.1f cancel_all_ms=%.1f remove_all_ms=%.1f tick_gap_ms=%lld\n", count,
                    add, refresh, cancel, remove, static_cast<long long>(ticker.LongestGapMs()));
        return 0;
    }
    if (!tree.empty()) {
        std::vector<double> idle, busy;
        for (int i = 0; i < 20; ++i)
            idle.push_back(TimedRefresh(window.get()));
        QElapsedTimer clock;
        ClickItem(window.get(), "rList", tree);
        clock.start();
        Click(window.get(), "Button1");
        // The browsing connection lists while the queue runs.
        while (browse && window->Controller()->Queue().HasWork()) {
            busy.push_back(TimedRefresh(window.get()));
            QTest::qWait(20);
        }
        WaitForQueue(window.get());
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        window->Controller()->idFTP()->CloseConnection();
        window.reset();
        std::printf("tree=%.6f files=%d list_idle_ms=%.3f list_busy_ms=%.3f lists_busy=%zu\n", seconds,
                    CountFiles(dir + "/" + tree), Median(idle), Median(busy), busy.size());
        return 0;
    }

    Ticker ticker;
    QElapsedTimer clock;
    ClickItem(window.get(), "rList", get);
    ticker.Start();
    clock.start();
    Click(window.get(), "Button1");
    WaitForQueue(window.get());
    const double getSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    ticker.Stop();
    const int getTicks = ticker.Ticks();
    const qint64 getGap = ticker.LongestGapMs();
    struct stat info {};
    if (::stat(get.c_str(), &info) != 0)
        Fail("the download did not arrive");
    const long long bytes = static_cast<long long>(info.st_size);
    // The server's generated files are named by their size.
    if (!Intact(get, std::atoll(get.c_str() + get.find_first_of("0123456789"))))
        Fail("the downloaded file is not the server's");

    // The downloaded file is no longer wanted; the upload comes from the runner's file.
    ::unlink(get.c_str());
    ClickItem(window.get(), "lList", put);
    ticker.Start();
    clock.start();
    Click(window.get(), "Button1");
    WaitForQueue(window.get());
    const double putSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    ticker.Stop();

    window->Controller()->idFTP()->CloseConnection();
    window.reset();
    std::printf("get=%.6f put=%.6f get_ticks=%d get_gap_ms=%lld put_ticks=%d put_gap_ms=%lld bytes=%lld\n", getSeconds,
                putSeconds, getTicks, static_cast<long long>(getGap), ticker.Ticks(),
                static_cast<long long>(ticker.LongestGapMs()), bytes);
    return 0;
}
