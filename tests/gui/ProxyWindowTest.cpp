// The SOCKS proxy in the window with real widgets: the dialog of "Transfer > Serwer
// pośredniczący..." checks its fields with a clear reason and keeps the proxy (its
// password in the keyring alone); a listing and a download go through microsocks (with
// and without its login) and through SOCKS 4A by name to pyftpdlib; a proxy that refuses
// is said so in Polish; a site of the site manager goes through a proxy of its own.
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>
#include <mutex>

#include "app/qt/LogWindow.h"
#include "app/qt/NamePrompt.h"
#include "app/qt/ProxyDialog.h"
#include "app/qt/SiteManagerDialog.h"
#include "tests/controller/SitesFixture.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCertificates.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

struct TProxyEntry {
    TProxyKind Kind;
    std::string Host, Port, User, Password;
};

class ProxyWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The keyring in memory: this process never reaches a session bus.
        Window->Controller()->SetSites(Window->Controller()->Sites(), &Passwords);
    }

    TProxyDialog* OpenProxyDialog()
    {
        Action("Serwerposredniczacy1")->trigger();
        TProxyDialog* dialog = Window->ProxyDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, 5000));
        }
        return dialog;
    }
    template <class T>
    static T* In(QWidget* AParent, const char* AName)
    {
        T* child = AParent->findChild<T*>(AName);
        EXPECT_NE(child, nullptr) << AName;
        return child;
    }
    static void TypeIn(QWidget* AParent, const char* AField, const std::string& AText)
    {
        QLineEdit* edit = In<QLineEdit>(AParent, AField);
        edit->clear();
        if (!AText.empty())
            QTest::keyClicks(edit, ToQ(AText));
    }
    // Fills the fields of prefix APrefix ("Proxy", "SiteProxy") as the user types them.
    static void Fill(QWidget* AParent, const std::string& APrefix, const TProxyEntry& AEntry)
    {
        QComboBox* kind = In<QComboBox>(AParent, (APrefix + "Kind").c_str());
        kind->setCurrentIndex(kind->findData(static_cast<int>(AEntry.Kind)));
        TypeIn(AParent, (APrefix + "Host").c_str(), AEntry.Host);
        TypeIn(AParent, (APrefix + "Port").c_str(), AEntry.Port);
        if (AEntry.Kind == pkSocks5) {
            TypeIn(AParent, (APrefix + "User").c_str(), AEntry.User);
            TypeIn(AParent, (APrefix + "Password").c_str(), AEntry.Password);
        }
    }
    // The proxy set through the dialog; false when the dialog refused it.
    bool SetProxy(const TProxyEntry& AEntry)
    {
        TProxyDialog* dialog = OpenProxyDialog();
        if (dialog == nullptr)
            return false;
        Fill(dialog, "Proxy", AEntry);
        QTest::mouseClick(In<QPushButton>(dialog, "ProxyOk"), Qt::LeftButton);
        const bool closed = Window->ProxyDialog() == nullptr;
        if (!closed)
            dialog->reject();
        return closed;
    }
    void ConnectToHost(FtpServer& AServer, const std::string& AHost)
    {
        Type("eHost", AHost + ":" + std::to_string(AServer.Port()));
        Type("eLogin", AServer.User());
        Type("eHaslo", AServer.Password());
        Click("bConnect");
    }

    FakePasswordStore Passwords;
};

} // namespace

TEST_F(ProxyWindowTest, TheDialogChecksItsFieldsAndKeepsTheProxyWithItsPasswordInTheKeyringAlone)
{
    const std::string password = "Proxy-Okno-5";
    struct Case {
        const char* Name;
        TProxyEntry Entry;
        std::string Error;
    };
    const std::string badPort = std::string(AppStrings::ProxyBadPort).substr(0, 20);
    const Case refused[] = {
        {"no host", {pkSocks5, "", "1080", "", ""}, AppStrings::ProxyNoHost},
        {"a port too large", {pkSocks4, "127.0.0.1", "70000", "", ""}, badPort},
        {"a port that is no number", {pkSocks4A, "127.0.0.1", "1o80", "", ""}, badPort},
        {"a blank in the host", {pkSocks5, "proxy lan", "1080", "", ""}, AppStrings::ProxyBadHost},
    };
    TProxyDialog* dialog = OpenProxyDialog();
    ASSERT_NE(dialog, nullptr);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.Name);
        Fill(dialog, "Proxy", c.Entry);
        QTest::mouseClick(In<QPushButton>(dialog, "ProxyOk"), Qt::LeftButton);
        EXPECT_EQ(Window->ProxyDialog(), dialog) << "the dialog stays open";
        EXPECT_EQ(dialog->ErrorText().rfind(c.Error, 0), 0u) << dialog->ErrorText();
        EXPECT_FALSE(Window->Controller()->Proxy().Used());
    }
    EXPECT_TRUE(dialog->grab().save(ToQ(ScreenshotPath("proxy-dialog-refused.png"))));
    Fill(dialog, "Proxy", {pkSocks5, "127.0.0.1", "1081", "anna", password});
    EXPECT_EQ(dialog->ErrorText(), "") << "the reason goes once the fields change";
    EXPECT_TRUE(dialog->grab().save(ToQ(ScreenshotPath("proxy-dialog.png"))));
    QTest::mouseClick(In<QPushButton>(dialog, "ProxyOk"), Qt::LeftButton);
    EXPECT_EQ(Window->ProxyDialog(), nullptr);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->Controller()->Proxy(), (TProxy{pkSocks5, "127.0.0.1", 1081, "anna"}));
    EXPECT_EQ(Passwords.Entries[TProxySetting::PasswordKey], password);

    // The next run: the same proxy, its password never read into the form.
    Window->close();
    OpenWindow();
    Window->Controller()->SetSites(Window->Controller()->Sites(), &Passwords);
    EXPECT_EQ(Window->Controller()->Proxy(), (TProxy{pkSocks5, "127.0.0.1", 1081, "anna"}));
    dialog = OpenProxyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(FromQ(In<QLineEdit>(dialog, "ProxyHost")->text()), "127.0.0.1");
    EXPECT_EQ(FromQ(In<QLineEdit>(dialog, "ProxyPort")->text()), "1081");
    EXPECT_EQ(In<QLineEdit>(dialog, "ProxyPassword")->text(), QString());
    EXPECT_EQ(FromQ(In<QLineEdit>(dialog, "ProxyPassword")->placeholderText()), AppStrings::ProxyPasswordKept);
    // Every control can be reached from the keyboard and is named for a screen reader.
    for (QWidget* control : dialog->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(control) == nullptr && qobject_cast<QComboBox*>(control) == nullptr &&
            qobject_cast<QPushButton*>(control) == nullptr)
            continue;
        EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << FromQ(control->objectName());
        EXPECT_FALSE(control->accessibleName().isEmpty()) << FromQ(control->objectName());
        EXPECT_FALSE(control->accessibleDescription().isEmpty()) << FromQ(control->objectName());
    }
    dialog->reject();
    Window->close();
    EXPECT_EQ(FilesHolding(SettingsFolder(), password), std::vector<std::string>());
    EXPECT_FALSE(FilesHolding(SettingsFolder(), "socks5").empty());
}

// A listing and a download through the proxy: microsocks with and without its login,
// one reached over IPv6, and SOCKS 4A, which hands the proxy the server's name, for the control and the data
// connection. Each case logs in anew through its own proxy, and the queue's connections
// of the download follow it: the case before SOCKS 4A names the same host, so the queue
// of that login would still have its connections through microsocks.
TEST_F(ProxyWindowTest, AListingAndADownloadGoThroughTheProxy)
{
    FtpServer server;
    const std::string bytes = RandomBytes(250000, 9);
    WriteFileBytes(server.Root() + "/data.bin", bytes);
    SocksProxy open;
    SocksProxy overIPv6("", "", "::1");
    SocksProxy withLogin("anna", "Proxy-Haslo-3");
    std::vector<std::string> targets;
    std::mutex lock;
    ScriptedServer socks4([&](PeerSocket& AClient, int) { RelaySocks4(AClient, targets, lock); }, 8);
    struct Case {
        const char* Name;
        TProxyEntry Entry;
        std::string Host;
        int ProxyPort;
    };
    const Case cases[] = {
        {"SOCKS 5", {pkSocks5, "127.0.0.1", std::to_string(open.Port()), "", ""}, "127.0.0.1", open.Port()},
        {"SOCKS 5 on ::1", {pkSocks5, "::1", std::to_string(overIPv6.Port()), "", ""}, "127.0.0.1", overIPv6.Port()},
        {"SOCKS 5 with a login",
         {pkSocks5, "127.0.0.1", std::to_string(withLogin.Port()), "anna", "Proxy-Haslo-3"},
         "localhost",
         withLogin.Port()},
        {"SOCKS 4A by name", {pkSocks4A, "127.0.0.1", std::to_string(socks4.Port()), "", ""}, "localhost", socks4.Port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(SetProxy(c.Entry));
        ::unlink(Local.File("data.bin").c_str());
        ConnectToHost(server, c.Host);
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_EQ(ControlPeerPort(), c.ProxyPort);
        EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "data.bin"}));
        ClickItem("rList", "data.bin");
        Click("Button1");
        ASSERT_TRUE(WaitQueueFinished());
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_EQ(ReadFileBytes(Local.File("data.bin")), bytes);
        EXPECT_TRUE(Window->Controller()->Queue().Tab(qtFailed).empty());
        Click("bConnect");
        EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    }
    const std::string log = FromQ(Window->LogWindow()->Lines()->toPlainText());
    // The window goes before the proxies: the queue's kept connections with it.
    Window.reset();
    EXPECT_NE(log.find("USER tester"), std::string::npos) << log;
    EXPECT_NE(log.find("Połączenie przez serwer pośredniczący SOCKS 5 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Proxy-Haslo-3"), std::string::npos) << "the proxy's password in the log";
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(targets.size(), 3u) << "the control connection, the listing's and the download's";
    EXPECT_EQ(targets[0], "4A localhost:" + std::to_string(server.Port()));
    // The browsing connection's and the queue's own control connection.
    EXPECT_GE(std::count(targets.begin(), targets.end(), "4A localhost:" + std::to_string(server.Port())), 2);
    for (const std::string& target : targets)
        EXPECT_EQ(target.rfind("4A localhost:", 0), 0u) << target;
}

TEST_F(ProxyWindowTest, AProxyThatRefusesIsSaidSoInPolishAndNothingGoesAroundIt)
{
    FtpServer server;
    SocksProxy proxy("anna", "Proxy-Haslo-3");
    ASSERT_TRUE(SetProxy({pkSocks5, "127.0.0.1", std::to_string(proxy.Port()), "anna", "zle-haslo"}));
    ConnectToHost(server, "127.0.0.1");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], Format(AppStrings::ProxyRefused, {std::string("127.0.0.1"), int64_t(proxy.Port()),
                                                           std::string(AppStrings::ProxyReasonAuth)}));
    EXPECT_FALSE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_NE(Window->OutcomeText().find(AppStrings::ProxyRefusedShort), std::string::npos) << Window->OutcomeText();
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("proxy-refused.png"))));
    EXPECT_EQ(FromQ(Window->LogWindow()->Lines()->toPlainText()).find("zle-haslo"), std::string::npos);
}

// A site with a proxy of its own goes through it, whatever the program's own is; its
// password is kept under the site's key in the keyring and in no file.
TEST_F(ProxyWindowTest, ASiteGoesThroughAProxyOfItsOwn)
{
    const std::string password = "Witryna-Proxy-8";
    FtpServer server;
    SocksProxy proxy("anna", password);
    ClosedPort nowhere;
    ASSERT_TRUE(SetProxy({pkSocks4, "127.0.0.1", std::to_string(nowhere.Port()), "", ""}));
    std::vector<std::string> names = {"Przez własny"};
    SetNameAnswerer([&](const std::string&, const std::string&, std::string& VText) {
        if (names.empty())
            return false;
        VText = names.front();
        names.erase(names.begin());
        return true;
    });
    Window->OpenSiteManager();
    TSiteManagerDialog* manager = Window->SiteManager();
    ASSERT_NE(manager, nullptr);
    QTest::mouseClick(In<QPushButton>(manager, "SiteNew"), Qt::LeftButton);
    TypeIn(manager, "SiteHost", "127.0.0.1");
    In<QSpinBox>(manager, "SitePort")->setValue(server.Port());
    QComboBox* protocol = In<QComboBox>(manager, "SiteProtocol");
    protocol->setCurrentIndex(protocol->findData(static_cast<int>(spFTPPlain)));
    TypeIn(manager, "SiteLogin", server.User());
    TypeIn(manager, "SitePassword", server.Password());
    QComboBox* use = In<QComboBox>(manager, "SiteProxyUse");
    EXPECT_FALSE(In<QLineEdit>(manager, "SiteProxyHost")->isEnabled()) << "the program's own proxy is used";
    use->setCurrentIndex(use->findData(static_cast<int>(spuOwn)));
    Fill(manager, "SiteProxy", {pkSocks5, "127.0.0.1", std::to_string(proxy.Port()), "anna", password});
    EXPECT_TRUE(manager->grab().save(ToQ(ScreenshotPath("site-manager-proxy.png"))));
    QTest::mouseClick(In<QPushButton>(manager, "SiteConnect"), Qt::LeftButton);
    SetNameAnswerer(nullptr);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(ControlPeerPort(), proxy.Port());
    const TSite site = Window->Controller()->Sites()->List().Sites().front();
    EXPECT_EQ(site.ProxyUse, spuOwn);
    EXPECT_EQ(Passwords.Entries[TSiteBook::ProxyPasswordKey(site.Id)], password);
    Click("bConnect");
    // A copy of the site keeps its proxy's password.
    Window->OpenSiteManager();
    manager = Window->SiteManager();
    ASSERT_NE(manager, nullptr);
    QTest::mouseClick(In<QPushButton>(manager, "SiteCopy"), Qt::LeftButton);
    QTest::mouseClick(In<QPushButton>(manager, "SiteOk"), Qt::LeftButton);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_EQ(Window->Controller()->Sites()->List().Sites().size(), 2u);
    const TSite copy = Window->Controller()->Sites()->List().Sites()[1];
    EXPECT_EQ(copy.Proxy, site.Proxy);
    EXPECT_EQ(Passwords.Entries[TSiteBook::ProxyPasswordKey(copy.Id)], password);
    Window->close();
    EXPECT_EQ(FilesHolding(SettingsFolder(), password), std::vector<std::string>());
    EXPECT_NE(ReadFileBytes(SettingsFolder() + "/sites.json").find("\"use\": \"own\""), std::string::npos);
}

// ftpes:// through the proxy: the TLS session runs end to end over the proxied
// connection, the listing's data connection encrypted too.
TEST_F(ProxyWindowTest, TLSRunsEndToEndThroughTheProxy)
{
    FtpServer server(TlsRequiredServer());
    WriteFileBytes(server.Root() + "/secret.txt", "x");
    SocksProxy proxy;
    ASSERT_TRUE(SetProxy({pkSocks5, "127.0.0.1", std::to_string(proxy.Port()), "", ""}));
    Window->Controller()->idFTP()->SetTLSCAFile(Certificates().CAFile);
    Type("eHost", "ftpes://127.0.0.1:" + std::to_string(server.Port()));
    Type("eLogin", server.User());
    Type("eHaslo", server.Password());
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ControlPeerPort(), proxy.Port());
    EXPECT_TRUE(Window->Controller()->idFTP()->ControlEncrypted());
    EXPECT_TRUE(Window->Controller()->idFTP()->DataEncrypted());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "secret.txt"}));
}

namespace {

class ProxyQueueWindowTest : public ProxyWindowTest {};

} // namespace

// The queue's connections take the browsing connection's proxy: a copy through the
// queue reaches the server by the proxy's SOCKS 4A, by name, on connections of its own.
TEST_F(ProxyQueueWindowTest, TheQueuesConnectionsGoThroughTheProxy)
{
    FtpServer server;
    const std::string bytes = RandomBytes(400000, 12);
    WriteFileBytes(server.Root() + "/queued.bin", bytes);
    std::vector<std::string> targets;
    std::mutex lock;
    ScriptedServer socks4([&](PeerSocket& AClient, int) { RelaySocks4(AClient, targets, lock); }, 16);
    ASSERT_TRUE(SetProxy({pkSocks4A, "127.0.0.1", std::to_string(socks4.Port()), "", ""}));
    ConnectToHost(server, "localhost");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    auto controlConnections = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return std::count(targets.begin(), targets.end(), "4A localhost:" + std::to_string(server.Port()));
    };
    EXPECT_EQ(controlConnections(), 1);
    ClickItem("rList", "queued.bin");
    Click("Button1");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_EQ(ReadFileBytes(Local.File("queued.bin")), bytes);
    EXPECT_GE(controlConnections(), 2) << "the queue's own connection";
    // The window goes before the proxy: the queue's kept connection with it.
    Window.reset();
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& target : targets)
        EXPECT_EQ(target.rfind("4A localhost:", 0), 0u) << target;
}
