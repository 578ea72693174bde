// Drives the real window (offscreen, with its anti-freeze and progress bar on) through
// one download and one upload against the benchmark server, as a user would: types the
// address and the login, presses "Połącz", picks the file, presses "Kopiuj". Each
// transfer is timed from the click to its end, while a timer asks the window to answer
// every 10 ms: the ticks that came and the longest gap between two show whether it did.
//   bench_window --port <n> --get <remote name> --put <local file name> --dir <directory>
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
#include <string>
#include <vector>

#include "app/qt/ErrorReport.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PlovikApplication.h"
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

} // namespace

int main(int argc, char** argv)
{
    std::string port, get, put, dir;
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
    }
    if (port.empty() || get.empty() || put.empty() || dir.empty()) {
        std::fprintf(stderr, "usage: bench_window --port N --get REMOTE --put LOCAL --dir DIRECTORY\n");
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
    SetQuestionAnswerer([](const TQuestion& AQuestion) -> int { Fail("the window asked: " + AQuestion.Text); });

    auto window = std::make_unique<TMainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), 10000))
        Fail("the window did not show");
    window->Controller()->idFTP()->SetReadTimeout(60000);

    Type(window.get(), "eHost", "127.0.0.1:" + port);
    Type(window.get(), "eLogin", "tester");
    Type(window.get(), "eHaslo", "secret");
    Click(window.get(), "bConnect");
    if (!window->Controller()->idFTP()->IsConnected())
        Fail("not connected");

    Ticker ticker;
    QElapsedTimer clock;
    ClickItem(window.get(), "rList", get);
    ticker.Start();
    clock.start();
    Click(window.get(), "Button1");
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
    const double putSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    ticker.Stop();

    window->Controller()->idFTP()->CloseConnection();
    window.reset();
    std::printf("get=%.6f put=%.6f get_ticks=%d get_gap_ms=%lld put_ticks=%d put_gap_ms=%lld bytes=%lld\n", getSeconds,
                putSeconds, getTicks, static_cast<long long>(getGap), ticker.Ticks(),
                static_cast<long long>(ticker.LongestGapMs()), bytes);
    return 0;
}
