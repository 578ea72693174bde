// The window answers the session bus while a server stalls: a screen reader asks over
// D-Bus (AT-SPI), and its questions are delivered to the window's thread as Qt's D-Bus
// delivers every call to an object of that thread. A private dbus-daemon on a socket of
// the test's own; a probe object registered by the window's thread, as the
// accessibility bridge registers its own; calls from another thread, timed.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <sys/wait.h>

#include "tests/controller/WindowPeers.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/RealKeyring.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// Answers "Ping" on the window's thread, as the accessibility bridge answers a screen reader.
class Probe : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& AMessage, const QDBusConnection& AConnection) override
    {
        if (AMessage.member() != "Ping")
            return false;
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        QDBusConnection(AConnection).send(AMessage.createReply(QString("pong")));
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }
};

// Where the server goes silent: in the middle of the login's reply, or of a download.
struct StallCase {
    const char* Name;
    Stage Where;
};

class AccessibilityBusTest : public WindowTest, public ::testing::WithParamInterface<StallCase> {};

} // namespace

TEST_P(AccessibilityBusTest, ACallOverTheBusIsAnsweredWithinASliceWhileTheServerStalls)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    const QString address = ToQ(bus.Address());
    QDBusConnection window = QDBusConnection::connectToBus(address, "plovik-window");
    ASSERT_TRUE(window.isConnected()) << FromQ(window.lastError().message());
    Probe probe;
    ASSERT_TRUE(window.registerVirtualObject("/probe", &probe));
    const QString service = window.baseService();

    // The caller, on a thread of its own: one call after the other, each timed.
    std::atomic<bool> stalled{false}, done{false};
    std::mutex lock;
    std::vector<int64_t> stalledMs;
    int failures = 0;
    QThread* caller = QThread::create([&] {
        {
            QDBusConnection connection = QDBusConnection::connectToBus(address, "plovik-caller");
            while (!done) {
                const bool during = stalled;
                const auto start = std::chrono::steady_clock::now();
                const QDBusMessage reply = connection.call(
                    QDBusMessage::createMethodCall(service, "/probe", "org.plovik.Probe", "Ping"), QDBus::Block, 20000);
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
                std::lock_guard<std::mutex> guard(lock);
                if (reply.type() != QDBusMessage::ReplyMessage)
                    ++failures;
                else if (during && stalled)
                    stalledMs.push_back(ms);
                // Paced, so that the window's thread has calls to answer throughout.
                QThread::msleep(20);
            }
        }
        QDBusConnection::disconnectFromBus("plovik-caller");
    });
    caller->start();

    StallingFtp peer(GetParam().Where);
    Window->Controller()->idFTP()->SetPort(peer.Port());
    Type("eHost", "127.0.0.1");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    const bool download = GetParam().Where == Stage::MidDownload;
    const char* button = "bConnect";
    if (download) {
        Click("bConnect");
        ClickItem("rList", "big.bin");
        button = "Button1";
    }
    // The login waits for the rest of a reply that never comes, the queue's download for
    // data that never come; after ten calls answered meanwhile, the toggle ends the
    // login's wait, Esc cancels the download.
    bool ended = false;
    WhenPumped(
        [&] {
            stalled = peer.Silent();
            std::lock_guard<std::mutex> guard(lock);
            return stalledMs.size() >= 10;
        },
        [&] {
            stalled = false;
            if (download)
                QTest::keyClick(Window.get(), Qt::Key_Escape);
            else
                Click("bConnect");
            ended = true;
        });
    Click(button);
    // The copy only queued the download; the bound only catches a hang (the server stays
    // silent for 20 s).
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 15000));
    if (download) {
        EXPECT_TRUE(WaitQueueFinished(15000));
        const std::vector<TTransferItem> failed = QueueItems(*Window, qtFailed);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].Reason, RSTransferCancelled);
    }
    done = true;
    // The window's thread answers the call still in flight while the caller ends (a plain
    // wait here left it unanswered, a failure of the test's own making).
    EXPECT_TRUE(QTest::qWaitFor([&] { return caller->isFinished(); }, 30000));
    caller->wait();
    delete caller;
    window.unregisterObject("/probe");
    QDBusConnection::disconnectFromBus("plovik-window");

    EXPECT_EQ(failures, 0);
    ASSERT_GE(stalledMs.size(), 10u);
    // A bound only to catch a window that waits for the stall to end (20 s), well above
    // what a loaded machine adds to the slices of 50 ms.
    for (int64_t ms : stalledMs)
        EXPECT_LT(ms, 5000) << "a call took " << ms << " ms";
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath(std::string("window-stalled-bus-") + GetParam().Name + ".png"))));
    // The window goes before the server: its connections and the queue's with it.
    Window.reset();
}

INSTANTIATE_TEST_SUITE_P(Stalls, AccessibilityBusTest,
                         ::testing::Values(StallCase{"MidReply", Stage::MidReply}, StallCase{"MidDownload", Stage::MidDownload}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });
