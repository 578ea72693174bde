// The window over SFTP against OpenSSH's sshd (internal-sftp): sftp:// in the host field,
// the host-key question (refused, trusted once, trusted always and recorded, a changed
// key refused with both fingerprints), logins by password and by an encrypted key whose
// passphrase the window asks for, the list with its directories, entering and leaving
// them, new directories, new names and deletions of files, trees and links, the lock,
// the log's SFTP lines, a site of protocol SFTP, copies refused with a note, and the pane
// tools: the comparison marks, synchronised browsing, the copied address, the properties
// dialog's change of mode and a file opened for editing.
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

#include "app/qt/EncryptionLock.h"
#include "app/qt/LogWindow.h"
#include "app/qt/NamePrompt.h"
#include "app/qt/PaneTools.h"
#include "app/qt/PaneModel.h"
#include "app/qt/PaneView.h"
#include "app/qt/PasswordPrompt.h"
#include "app/qt/PropertiesDialog.h"
#include "app/qt/SiteManagerDialog.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/SshServers.h"
#include "tests/support/StreamRelay.h"
#include "tests/transfer/TransferSupport.h"
#include "transfer/PathRules.h"
#include "transfer/TransferEngine.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

class SftpWindowTest : public WindowTest {
protected:
    static void SetUpTestSuite() { Server = new SshServer(); }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override
    {
        WindowTest::SetUp();
        if (Server->PasswordUser().empty())
            GTEST_SKIP() << "sshd's password user needs root";
        KnownHosts = Keys.File("known_hosts");
        // Logins by the password of the fields only, unless a test names a key.
        TmForm::TSftpOptions& options = Window->Controller()->SftpOptions();
        options.KnownHostsFile = KnownHosts;
        options.KeyFile = Server->ForeignKeyFile();
        options.UseAgent = false;
        SetPasswordAnswerer([this](const std::string& AQuestion, std::string& VPassword) {
            PasswordQuestions.push_back(AQuestion);
            VPassword = PasswordAnswer;
            return !PasswordAnswer.empty();
        });
        SetNameAnswerer([this](const std::string&, const std::string&, std::string& VText) {
            if (Names.empty())
                return false;
            VText = Names.front();
            Names.erase(Names.begin());
            return true;
        });
    }
    void TearDown() override
    {
        SetPasswordAnswerer(nullptr);
        SetNameAnswerer(nullptr);
        WindowTest::TearDown();
    }
    std::string Address(const std::string& APath = "/", int APort = 0) const
    {
        return "sftp://" + Server->PasswordUser() + "@127.0.0.1:" + std::to_string(APort != 0 ? APort : Server->Port()) +
               APath;
    }
    std::string KnownHost(int APort = 0) const
    {
        return "[127.0.0.1]:" + std::to_string(APort != 0 ? APort : Server->Port());
    }
    void TrustServer(int APort = 0) { WriteFileBytes(KnownHosts, KnownHost(APort) + " " + Server->HostKey() + "\n"); }
    void Connect(const std::string& AAddress, const std::string& APassword = SshServer::Password)
    {
        Type("eHost", AAddress);
        Type("eLogin", "");
        Type("eHaslo", APassword);
        Click("bConnect");
    }
    std::vector<TQuestion> HostKeyQuestions() const
    {
        std::vector<TQuestion> found;
        for (const TQuestion& q : Questions)
            if (q.Caption == AppStrings::HostKeyCaption)
                found.push_back(q);
        return found;
    }
    std::string LogText() { return FromQ(Window->LogWindow()->Lines()->toPlainText()); }
    bool Connected() { return Window->Controller()->RemoteConnected(); }
    // A fresh directory of the server's login directory, for one test.
    std::string RemoteDir(const std::string& AName)
    {
        const std::string dir = Server->Root() + "/" + AName;
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
    // Chooses an entry of rList and runs the command of AAction.
    void OnRemote(const std::string& AEntry, const char* AAction)
    {
        ClickItem("rList", AEntry);
        Action(AAction)->trigger();
    }

    static SshServer* Server;
    TempDir Keys;
    std::string KnownHosts;
    std::vector<std::string> PasswordQuestions;
    std::string PasswordAnswer;
    std::vector<std::string> Names;
};

SshServer* SftpWindowTest::Server = nullptr;

TEST_F(SftpWindowTest, AnUnknownHostKeyIsAskedAboutBeforeTheLoginRefusedOnceOrAlways)
{
    struct Case {
        const char* Name;
        const char* Answer;
        bool Connects;
        // The known hosts file holds the key afterwards, and the next connect is not asked.
        bool Recorded;
    };
    for (const Case& c : {Case{"refused", AppStrings::TrustRefuse, false, false},
                          Case{"once", AppStrings::TrustOnce, true, false},
                          Case{"always", AppStrings::TrustAlways, true, true}}) {
        SCOPED_TRACE(c.Name);
        fs::remove(KnownHosts);
        Questions.clear();
        Errors.clear();
        // What sshd has seen of this connect while the question is open.
        std::string logAtQuestion;
        const size_t sshdLogBefore = Server->Log().size();
        SetQuestionAnswerer([&](const TQuestion& AQuestion) {
            Questions.push_back(AQuestion);
            logAtQuestion = Server->Log().substr(sshdLogBefore);
            for (size_t i = 0; i < AQuestion.Buttons.size(); ++i)
                if (AQuestion.Buttons[i] == c.Answer)
                    return static_cast<int>(i);
            return AQuestion.EscapeButton;
        });
        Connect(Address());
        ASSERT_EQ(HostKeyQuestions().size(), 1u);
        const TQuestion question = HostKeyQuestions().front();
        EXPECT_TRUE(Contains(question.Text, KnownHost())) << question.Text;
        EXPECT_TRUE(Contains(question.Text, "ssh-ed25519")) << question.Text;
        EXPECT_TRUE(Contains(question.Text, Server->HostKeyFingerprint())) << question.Text;
        EXPECT_TRUE(Contains(question.Text, KnownHosts)) << question.Text;
        EXPECT_EQ(question.Buttons,
                  (std::vector<std::string>{AppStrings::TrustAlways, AppStrings::TrustOnce, AppStrings::TrustRefuse}));
        // Nothing of the login had gone out while the question was open.
        EXPECT_FALSE(Contains(logAtQuestion, "Accepted")) << logAtQuestion;
        EXPECT_FALSE(Contains(logAtQuestion, "Failed")) << logAtQuestion;
        EXPECT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_EQ(Connected(), c.Connects);
        const std::string recorded = fs::exists(KnownHosts) ? ReadFileBytes(KnownHosts) : std::string();
        if (c.Recorded) {
            // OpenSSH's own line: "[host]:port type key".
            EXPECT_TRUE(Contains(recorded, KnownHost() + " " + Server->HostKey())) << recorded;
        } else {
            EXPECT_EQ(recorded, "");
        }
        if (!c.Connects) {
            EXPECT_EQ(Window->OutcomeText(), "Odrzucono klucz serwera „" + KnownHost() + "”: nie połączono");
            EXPECT_EQ(Window->StatusText(), "Rozlaczony");
            continue;
        }
        // Again: asked again only when trusted for the one session.
        Click("bConnect");
        EXPECT_FALSE(Connected());
        Questions.clear();
        Click("bConnect");
        EXPECT_TRUE(Connected());
        EXPECT_EQ(HostKeyQuestions().size(), c.Recorded ? 0u : 1u);
        Click("bConnect");
    }
}

TEST_F(SftpWindowTest, AChangedHostKeyIsRefusedWithAWarningNamingBothFingerprints)
{
    WriteFileBytes(KnownHosts, Server->ForeignHostKeyLine());
    Connect(Address());
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(HostKeyQuestions().empty());
    ASSERT_EQ(Errors.size(), 1u);
    const std::string& warning = Errors.front();
    EXPECT_TRUE(Contains(warning, "UWAGA")) << warning;
    EXPECT_TRUE(Contains(warning, Server->HostKeyFingerprint())) << warning;
    EXPECT_TRUE(Contains(warning, Server->ForeignHostKeyFingerprint())) << warning;
    EXPECT_TRUE(Contains(warning, KnownHosts)) << warning;
    EXPECT_EQ(Window->OutcomeText(), "Błąd: klucz serwera SSH się zmienił");
    // The record stays as it was.
    EXPECT_EQ(ReadFileBytes(KnownHosts), Server->ForeignHostKeyLine());
}

TEST_F(SftpWindowTest, APasswordLoginListsEntersAndLeavesDirectoriesWithTheLockAndTheLog)
{
    TrustServer();
    const std::string dir = RemoteDir("browse");
    fs::create_directories(dir + "/inner/deeper");
    WriteFileBytes(dir + "/five.txt", "12345");
    WriteFileBytes(dir + "/inner/in.txt", "in");
    fs::create_directory_symlink(dir + "/inner", dir + "/to-inner");
    // The path is relative to the login directory, as for ftp://.
    Connect(Address("/browse"));
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(Connected());
    EXPECT_EQ(Window->RemoteCaption(), dir);
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "inner", "to-inner", "five.txt"}));
    // The directories (a link to one too) carry the mark.
    EXPECT_EQ(RemoteDirectoryTexts(), (std::vector<std::string>{"[..]", "inner", "to-inner"}));
    // The details view: size, kind, time, rights and owner as the server listed them.
    Action("Szczegoly1")->trigger();
    QAbstractItemModel* model = Window->RemoteView()->model();
    ASSERT_EQ(FromQ(model->index(3, TPaneModel::pcName).data().toString()), "five.txt");
    EXPECT_EQ(FromQ(model->index(3, TPaneModel::pcSize).data().toString()), TTransferProgress::FormatBytes(5));
    EXPECT_EQ(FromQ(model->index(3, TPaneModel::pcPermissions).data().toString()), "rw-r--r--");
    EXPECT_EQ(FromQ(model->index(3, TPaneModel::pcOwner).data().toString()), "root");
    EXPECT_FALSE(FromQ(model->index(3, TPaneModel::pcTime).data().toString()).empty());
    EXPECT_EQ(FromQ(model->index(1, TPaneModel::pcType).data().toString()), "Katalog");
    Window->resize(1100, 600);
    EXPECT_EQ(Window->EncryptionLock()->State(), enEncryptedSsh);
    EXPECT_EQ(FromQ(Window->EncryptionLock()->accessibleName()), "Szyfrowane");
    EXPECT_EQ(Window->StatusText(), "Connected.");

    DoubleClickItem("rList", "inner");
    EXPECT_EQ(Window->RemoteCaption(), dir + "/inner");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "deeper", "in.txt"}));
    // A file is no directory: nothing changes.
    DoubleClickItem("rList", "in.txt");
    EXPECT_EQ(Window->RemoteCaption(), dir + "/inner");
    DoubleClickItem("rList", "[..]");
    EXPECT_EQ(Window->RemoteCaption(), dir);
    DoubleClickItem("rList", "to-inner");
    EXPECT_EQ(Window->RemoteCaption(), dir + "/to-inner");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "deeper", "in.txt"}));

    // F5 shows what changed meanwhile.
    WriteFileBytes(dir + "/inner/new.txt", "n");
    Action("Odswiez1")->trigger();
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "deeper", "in.txt", "new.txt"}));
    ASSERT_TRUE(Errors.empty()) << Errors.front();

    // The SFTP operations as lines of their own; the password nowhere.
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "> sftp: opendir " + dir + "/to-inner")) << log;
    EXPECT_TRUE(Contains(log, "< sftp: 3 entries")) << log;
    EXPECT_TRUE(Contains(log, "ssh: Logged in by")) << log;
    EXPECT_FALSE(Contains(log, SshServer::Password)) << log;
    for (const auto& text : Statuses)
        EXPECT_FALSE(Contains(text, SshServer::Password)) << text;
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-sftp.png"))));

    // The toggle closes the session.
    Click("bConnect");
    EXPECT_FALSE(Connected());
    EXPECT_EQ(Window->EncryptionLock()->State(), enOffline);
    EXPECT_EQ(Window->StatusText(), "Rozlaczony");
    // The connection is remembered like any other, without the password.
    Window->close();
    OpenWindow();
    EXPECT_EQ(FromQ(Child<QLineEdit>("eHost")->text()), "sftp://127.0.0.1:" + std::to_string(Server->Port()));
    EXPECT_EQ(FromQ(Child<QLineEdit>("eLogin")->text()), Server->PasswordUser());
}

TEST_F(SftpWindowTest, NewDirectoriesNamesAndDeletionsOfFilesTreesAndLinks)
{
    TrustServer();
    const std::string dir = RemoteDir("edit");
    const std::string outside = RemoteDir("edit-outside");
    WriteFileBytes(outside + "/keep.txt", "keep");
    WriteFileBytes(dir + "/old.txt", "old");
    WriteFileBytes(dir + "/gone.txt", "gone");
    fs::create_directories(dir + "/tree/a/b");
    WriteFileBytes(dir + "/tree/a/b/deep.txt", "deep");
    WriteFileBytes(dir + "/tree/top.txt", "top");
    // Links inside the tree and beside it lead out of it: removed, never followed.
    fs::create_directory_symlink(outside, dir + "/tree/a/out");
    fs::create_directory_symlink(outside, dir + "/link");
    Connect(Address("/edit"));
    ASSERT_TRUE(Connected());
    Window->Controller()->rListClick();

    Names = {"made"};
    Action("Nowykatalog1")->trigger();
    EXPECT_TRUE(fs::is_directory(dir + "/made"));
    Names = {"new.txt"};
    OnRemote("old.txt", "Zmiennazwe1");
    EXPECT_EQ(ReadFileBytes(dir + "/new.txt"), "old");
    EXPECT_FALSE(fs::exists(dir + "/old.txt"));
    // A name taken is refused before anything is sent.
    Names = {"gone.txt"};
    OnRemote("new.txt", "Zmiennazwe1");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors.front(), "Nazwa „gone.txt” jest już zajęta.");
    Errors.clear();
    EXPECT_EQ(ReadFileBytes(dir + "/gone.txt"), "gone");

    OnRemote("gone.txt", "Usu1");
    EXPECT_FALSE(fs::exists(dir + "/gone.txt"));
    // A name with a line end in it stays on one line of the log.
    WriteFileBytes(dir + "/evil\n> sftp: fake", "e");
    Action("Odswiez1")->trigger();
    OnRemote("evil\n> sftp: fake", "Usu1");
    EXPECT_FALSE(fs::exists(dir + "/evil\n> sftp: fake"));
    EXPECT_TRUE(Contains(LogText(), "> sftp: remove " + dir + "/evil?> sftp: fake")) << LogText();
    OnRemote("link", "Usu1");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/link")));
    Questions.clear();
    OnRemote("tree", "Usu1");
    EXPECT_FALSE(fs::exists(dir + "/tree"));
    EXPECT_EQ(ReadFileBytes(outside + "/keep.txt"), "keep");
    // Asked once about the directory and once about its contents.
    ASSERT_EQ(Questions.size(), 2u);
    EXPECT_TRUE(Contains(Questions[1].Text, "plików 3, katalogów 2")) << Questions[1].Text;
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "made", "new.txt"}));
    EXPECT_TRUE(Connected());
}

TEST_F(SftpWindowTest, EachLoginMethodLogsInAndWhatItAsksIsAskedInTheWindowAndNeverLogged)
{
    TrustServer();
    struct Case {
        const char* Name;
        enum { byField, byPrompt, byEncryptedKey, byAgent } How;
        // What the password prompt is asked (empty: nothing) and the log's line of the login.
        std::string Asked;
        std::string Logged;
    };
    for (const Case& c :
         {Case{"password of the field", Case::byField, "", "ssh: Logged in by keyboard-interactive"},
          Case{"password asked", Case::byPrompt, "Serwer 127.0.0.1 pyta: Password:", "ssh: Logged in by keyboard-interactive"},
          Case{"encrypted key", Case::byEncryptedKey, "Hasło klucza prywatnego " + Server->EncryptedKeyFile() + ":",
               "ssh: Logged in with the key " + Server->EncryptedKeyFile()},
          Case{"agent", Case::byAgent, "", "ssh: Logged in with a key of the SSH agent"}}) {
        SCOPED_TRACE(c.Name);
        Window->LogWindow()->Lines()->clear();
        PasswordQuestions.clear();
        TmForm::TSftpOptions& options = Window->Controller()->SftpOptions();
        options.KeyFile = Server->ForeignKeyFile();
        options.UseAgent = false;
        std::unique_ptr<SshAgent> agent;
        std::string user = Server->PasswordUser();
        std::string field = SshServer::Password;
        PasswordAnswer.clear();
        switch (c.How) {
        case Case::byField: break;
        case Case::byPrompt:
            field.clear();
            PasswordAnswer = SshServer::Password;
            break;
        case Case::byEncryptedKey:
            user = Server->KeyUser();
            field.clear();
            options.KeyFile = Server->EncryptedKeyFile();
            PasswordAnswer = SshServer::KeyPassphrase;
            break;
        case Case::byAgent:
            user = Server->KeyUser();
            field.clear();
            agent = std::make_unique<SshAgent>(Server->AgentKeyFile());
            options.UseAgent = true;
            options.AgentSocket = agent->Socket();
            break;
        }
        Type("eHost", "sftp://" + user + "@127.0.0.1:" + std::to_string(Server->Port()) + "/");
        Type("eLogin", "");
        Type("eHaslo", field);
        Click("bConnect");
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_TRUE(Connected());
        EXPECT_EQ(PasswordQuestions, c.Asked.empty() ? std::vector<std::string>() : std::vector<std::string>{c.Asked});
        const std::string log = LogText();
        EXPECT_TRUE(Contains(log, c.Logged)) << log;
        EXPECT_FALSE(Contains(log, SshServer::KeyPassphrase)) << log;
        EXPECT_FALSE(Contains(log, SshServer::Password)) << log;
        Click("bConnect");
        EXPECT_FALSE(Connected());
    }
}

TEST_F(SftpWindowTest, AWrongPasswordEndsTheConnectWithTheServersMethodsNamed)
{
    TrustServer();
    Connect(Address(), "wrong password");
    EXPECT_FALSE(Connected());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Contains(Errors.front(), "Authentication of " + Server->PasswordUser() + " failed")) << Errors.front();
    EXPECT_TRUE(Contains(Errors.front(), "password")) << Errors.front();
    EXPECT_EQ(Window->StatusText(), "Rozlaczony");
    EXPECT_EQ(Window->EncryptionLock()->State(), enOffline);
    EXPECT_FALSE(Contains(LogText(), "wrong password"));
}

// The menu's copy never runs on the browsing session: it goes through the queue, which
// copies the file on a session of its own, asks nothing, and leaves the browsing session
// as it was.
TEST_F(SftpWindowTest, TheMenusCopyOverSftpGoesThroughTheQueueAndTheSessionStays)
{
    TrustServer();
    const std::string dir = RemoteDir("copy");
    WriteFileBytes(dir + "/file.txt", "x");
    Connect(Address("/copy"));
    ASSERT_TRUE(Connected());
    Questions.clear();
    OnRemote("file.txt", "Kopiuj1");
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Questions.empty()) << Questions.front().Caption;
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(ReadFileBytes(Local.File("file.txt")), "x");
    EXPECT_EQ(Window->Controller()->Queue().Tab(qtDone).size(), 1u);
    EXPECT_TRUE(Connected());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "file.txt"}));
}

TEST_F(SftpWindowTest, ASiteOfProtocolSftpTakesPort22HasNoTransferModeAndConnects)
{
    TrustServer();
    const std::string dir = RemoteDir("site");
    WriteFileBytes(dir + "/here.txt", "h");
    // In the site manager: SFTP brings its own port and turns the transfer mode off.
    Window->OpenSiteManager();
    TSiteManagerDialog* dialog = Window->SiteManager();
    ASSERT_NE(dialog, nullptr);
    Names = {"ssh"};
    QTest::mouseClick(dialog->findChild<QPushButton*>("SiteNew"), Qt::LeftButton);
    auto* protocol = dialog->findChild<QComboBox*>("SiteProtocol");
    auto* port = dialog->findChild<QSpinBox*>("SitePort");
    auto* mode = dialog->findChild<QComboBox*>("SiteMode");
    ASSERT_TRUE(protocol && port && mode);
    EXPECT_EQ(port->value(), 21);
    protocol->setCurrentIndex(protocol->findData(static_cast<int>(spSFTP)));
    EXPECT_EQ(FromQ(protocol->currentText()), "SFTP (SSH, port 22)");
    EXPECT_EQ(port->value(), 22);
    EXPECT_FALSE(mode->isEnabled());
    protocol->setCurrentIndex(protocol->findData(static_cast<int>(spFTPPlain)));
    EXPECT_EQ(port->value(), 21);
    EXPECT_TRUE(mode->isEnabled());
    dialog->reject();

    // A site of its own, with the password it keeps, connects at its directory.
    TSite site;
    site.Name = "sftp site";
    site.Host = "127.0.0.1";
    site.Port = Server->Port();
    site.Protocol = spSFTP;
    site.Login = Server->PasswordUser();
    site.RemoteDirectory = dir;
    site.AskPassword = true;
    TSiteList sites = Window->Controller()->Sites()->List();
    const std::string id = sites.AddSite(site);
    Window->Controller()->Sites()->Replace(sites);
    PasswordAnswer = SshServer::Password;
    Window->Controller()->ConnectSite(id);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Connected());
    EXPECT_EQ(Window->RemoteCaption(), dir);
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "here.txt"}));
    EXPECT_EQ(FromQ(Child<QLineEdit>("eHost")->text()), "sftp://127.0.0.1:" + std::to_string(Server->Port()));
    // Read back from the file, the site is still SFTP.
    TSiteBook again(Window->Controller()->Sites()->Path());
    again.Load();
    ASSERT_NE(again.List().FindSite(id), nullptr);
    EXPECT_EQ(again.List().FindSite(id)->Protocol, spSFTP);

    // The quick connection saved as a site is an SFTP site, at the directory shown.
    Names = {"saved"};
    const std::string saved = Window->Controller()->SaveAsSite();
    const TSite* made = Window->Controller()->Sites()->List().FindSite(saved);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Protocol, spSFTP);
    EXPECT_EQ(made->Port, Server->Port());
    EXPECT_EQ(made->Login, Server->PasswordUser());
    EXPECT_EQ(made->RemoteDirectory, dir);
}

TEST_F(SftpWindowTest, TheHostKeyQuestionShowsTheKeyInTheRealDialog)
{
    // The real message box, closed by Esc (refuse) once it shows.
    SetQuestionAnswerer(nullptr);
    bool seen = false;
    WhenPumped([] { return QApplication::activeModalWidget() != nullptr; },
               [&] {
                   QWidget* box = QApplication::activeModalWidget();
                   seen = true;
                   EXPECT_TRUE(box->grab().save(ToQ(ScreenshotPath("sftp-host-key.png"))));
                   QTest::keyClick(box, Qt::Key_Escape);
               });
    Connect(Address());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(Connected());
    EXPECT_FALSE(fs::exists(KnownHosts));
}

} // namespace

namespace {

TEST_F(SftpWindowTest, TheToggleOrClosingTheWindowEndsAnOperationTheServerNeverAnswers)
{
    // A listing large enough that the relay's stall strikes in the middle of it.
    const std::string dir = RemoteDir("big");
    for (int i = 0; i < 3000; ++i)
        WriteFileBytes(dir + "/file-with-a-long-name-" + std::to_string(i) + ".txt", "x");
    enum TStop { byToggle, byClose };
    for (TStop stop : {byToggle, byClose}) {
        SCOPED_TRACE(stop == byToggle ? "toggle" : "close");
        if (!Window)
            OpenWindow();
        TmForm::TSftpOptions& options = Window->Controller()->SftpOptions();
        options.KnownHostsFile = KnownHosts;
        options.KeyFile = Server->ForeignKeyFile();
        options.UseAgent = false;
        // Waits of a minute: only the stop can end this one within the test's bound.
        Window->Controller()->SetReplyTimeout(60000);
        StreamRelay relay(Server->Port(), StreamRelay::relayStall, StreamRelay::fromServer, 60000);
        TrustServer(relay.Port());
        bool closed = false;
        QObject::connect(Window.get(), &TMainWindow::closed, [&closed] { closed = true; });
        // The window goes on answering during the wait: the stop comes through it.
        WhenPumped([&] { return relay.Struck() > 0 && Window->StatusText() == "Connected."; },
                   [&] {
                       if (stop == byToggle)
                           Click("bConnect");
                       else
                           Window->close();
                   });
        Connect(Address("/big", relay.Port()));
        EXPECT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_EQ(relay.Struck(), 1);
        if (stop == byToggle) {
            EXPECT_FALSE(Connected());
            EXPECT_EQ(Window->StatusText(), "Rozlaczony");
            EXPECT_EQ(Window->EncryptionLock()->State(), enOffline);
        } else {
            EXPECT_TRUE(closed);
            Window.reset();
        }
    }
}

TEST_F(SftpWindowTest, AKeepAliveFindsADroppedSessionAndSaysSo)
{
    auto relay = std::make_unique<StreamRelay>(Server->Port());
    TrustServer(relay->Port());
    Connect(Address("/", relay->Port()));
    ASSERT_TRUE(Connected());
    // Idle and alive: the keep-alive changes nothing.
    Window->Controller()->KeepAliveTimer();
    EXPECT_TRUE(Connected());
    EXPECT_EQ(Window->OutcomeText(), "");
    relay.reset();
    Window->Controller()->KeepAliveTimer();
    EXPECT_FALSE(Connected());
    EXPECT_EQ(Window->OutcomeText(), "Serwer zamknął połączenie");
    EXPECT_EQ(Window->StatusText(), "Rozlaczony");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

} // namespace

namespace {

TEST_F(SftpWindowTest, ConnectionsOfTheirOwnLogInAsTheSessionDidAndTakeTheKeyTakenOnceWithoutAsking)
{
    const std::string dir = RemoteDir("engine");
    const TreeContents tree = MakeTree(dir + "/down");
    Answers = {AppStrings::TrustOnce};
    Connect(Address("/engine"));
    ASSERT_TRUE(Connected());
    ASSERT_EQ(HostKeyQuestions().size(), 1u);
    TFileServerFactory factory = Window->Controller()->RemoteServerFactory();
    ASSERT_TRUE(factory);
    // Two connections each way, byte-exact, and nothing more asked or recorded.
    TTransferEngine down(factory);
    down.SetConnections(2);
    down.AddDownload(dir + "/down", Local.File("down"), true);
    RunToEnd(down);
    EXPECT_EQ(Failures(down), "");
    EXPECT_TRUE(SameTree(ReadTree(Local.File("down")), tree));
    TTransferEngine up(factory);
    up.SetConnections(2);
    up.AddUpload(Local.File("down"), dir + "/up", true);
    RunToEnd(up);
    EXPECT_EQ(Failures(up), "");
    EXPECT_TRUE(SameTree(ReadTree(dir + "/up"), tree));
    EXPECT_EQ(HostKeyQuestions().size(), 1u);
    EXPECT_FALSE(fs::exists(KnownHosts));

    // Once the session is closed there is nothing to make connections to.
    Click("bConnect");
    EXPECT_FALSE(Window->Controller()->RemoteServerFactory());
}

} // namespace

namespace {

TEST_F(SftpWindowTest, RefusalsSayTheServersReasonAndOfSeveralEntriesTheOthersGoOn)
{
    TrustServer();
    const std::string dir = RemoteDir("refused");
    WriteFileBytes(dir + "/a.txt", "a");
    WriteFileBytes(dir + "/b.txt", "b");
    // A user without rights on these files.
    Window->Controller()->SftpOptions().KeyFile = Server->KeyFile();
    Type("eHost", "sftp://" + Server->PlainUser() + "@127.0.0.1:" + std::to_string(Server->Port()) + "/refused");
    Type("eHaslo", "");
    Click("bConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(Connected());
    Window->Controller()->rListClick();

    Names = {"made"};
    Action("Nowykatalog1")->trigger();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Contains(Errors.front(), "permission denied")) << Errors.front();
    EXPECT_FALSE(fs::exists(dir + "/made"));
    Errors.clear();

    // Both chosen: the first refusal is put to the user, who goes on; the second ends it.
    ClickItem("rList", "a.txt");
    CtrlClickItem("rList", "b.txt");
    Questions.clear();
    Answers = {AppStrings::DeleteYes, AppStrings::BatchGoOn};
    Action("Usu1")->trigger();
    std::vector<std::string> captions;
    for (const TQuestion& q : Questions)
        captions.push_back(q.Caption);
    ASSERT_EQ(captions.size(), 3u);
    EXPECT_EQ(captions[0], AppStrings::DeleteManyCaption);
    EXPECT_TRUE(Contains(Questions[1].Text, "a.txt")) << Questions[1].Text;
    EXPECT_TRUE(Contains(Questions[1].Text, "permission denied")) << Questions[1].Text;
    EXPECT_TRUE(Contains(Questions[2].Text, "b.txt")) << Questions[2].Text;
    EXPECT_EQ(ReadFileBytes(dir + "/a.txt"), "a");
    EXPECT_EQ(ReadFileBytes(dir + "/b.txt"), "b");
    EXPECT_EQ(Window->OutcomeText(), "Nie udało się: 2 z 2");
    EXPECT_TRUE(Connected());
}

} // namespace

namespace {

TEST_F(SftpWindowTest, AnIPv6AddressConnectsAndItsKeyIsRecordedUnderItsOwnName)
{
    Answers = {AppStrings::TrustAlways};
    Connect("sftp://" + Server->PasswordUser() + "@[::1]:" + std::to_string(Server->Port()) + "/");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Connected());
    ASSERT_EQ(HostKeyQuestions().size(), 1u);
    const std::string name = "[::1]:" + std::to_string(Server->Port());
    EXPECT_TRUE(Contains(HostKeyQuestions().front().Text, name)) << HostKeyQuestions().front().Text;
    EXPECT_TRUE(Contains(ReadFileBytes(KnownHosts), name + " " + Server->HostKey())) << ReadFileBytes(KnownHosts);
    EXPECT_EQ(Window->RemoteCaption(), Server->Root());
}

} // namespace

namespace {

TEST_F(SftpWindowTest, CopiesGoThroughTheQueueBothWaysByteExactOnTheKeyTakenOnce)
{
    TmForm::TSftpOptions& options = Window->Controller()->SftpOptions();
    options.KnownHostsFile = KnownHosts;
    options.KeyFile = Server->ForeignKeyFile();
    options.UseAgent = false;
    const std::string dir = RemoteDir("queue");
    const TreeContents tree = MakeTree(dir + "/down");
    const std::string file = RandomBytes(3 * 1024 * 1024 + 17, 5);
    WriteFileBytes(dir + "/one.bin", file);
    Answers = {AppStrings::TrustOnce};
    Connect(Address("/queue"));
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(Connected());
    auto finished = [this] {
        QElapsedTimer timer;
        timer.start();
        // The bound only catches a hang.
        while (Window->Controller()->Queue().HasWork() && timer.elapsed() < 60000)
            QTest::qWait(10);
        QCoreApplication::processEvents();
        return !Window->Controller()->Queue().HasWork();
    };

    // Down: a tree and a file, chosen together.
    ClickItem("rList", "down");
    CtrlClickItem("rList", "one.bin");
    Click("Button1");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(SameTree(ReadTree(Local.File("down")), tree));
    EXPECT_EQ(ReadFileBytes(Local.File("one.bin")), file);

    // Up: the same back under other names, into the directory shown.
    fs::rename(Local.File("down"), Local.File("up"));
    fs::rename(Local.File("one.bin"), Local.File("two.bin"));
    Window->Controller()->QueueUpload(Local.File("up"), dir + "/up", true);
    Window->RefreshLocalList();
    ClickItem("lList", "two.bin");
    Click("Button1");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(SameTree(ReadTree(dir + "/up"), tree));
    EXPECT_EQ(ReadFileBytes(dir + "/two.bin"), file);
    // The queue's connections took the key the user trusted for this session: one
    // question, nothing recorded.
    EXPECT_EQ(HostKeyQuestions().size(), 1u);
    EXPECT_FALSE(fs::exists(KnownHosts));
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // The browsing session stayed as it was, and shows what came.
    EXPECT_TRUE(Connected());
    auto shown = [this](const std::string& AName) {
        const std::vector<std::string> texts = RemoteTexts();
        return std::find(texts.begin(), texts.end(), AName) != texts.end();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown("two.bin") && shown("up"); }, 10000));
    EXPECT_EQ(Window->RemoteCaption(), dir);
}

} // namespace

namespace {

// The tip of rList's or lList's row AText, which names its comparison mark ("": none).
std::string MarkTip(QAbstractItemView* AList, const std::string& AText)
{
    for (int i = 0; i < AList->model()->rowCount(); ++i) {
        const QModelIndex index = AList->model()->index(i, 0);
        if (FromQ(index.data().toString()) == AText)
            return FromQ(index.data(Qt::ToolTipRole).toString());
    }
    ADD_FAILURE() << "no entry " << AText;
    return std::string();
}

std::string MarkTip(TCompareMark AMark) { return FromQ(MarkLook(AMark).Tip); }

void SetTime(const std::string& APath, time_t ATime)
{
    const timeval times[2] = {{ATime, 0}, {ATime, 0}};
    ASSERT_EQ(::utimes(APath.c_str(), times), 0) << APath;
}

TEST_F(SftpWindowTest, TheComparisonMarksBothPanesAndSynchronisedBrowsingFollowsOrSaysWhyNot)
{
    TrustServer();
    const std::string dir = RemoteDir("compare");
    constexpr time_t base = 1700000000;
    for (const std::string& root : {dir, Local.Path()}) {
        fs::create_directory(root + "/shared");
        WriteFileBytes(root + "/same.txt", "0123456789");
        SetTime(root + "/same.txt", base);
        WriteFileBytes(root + "/newer.txt", "0123456789");
    }
    // The server's copy a second newer: SFTP gives times to the second.
    SetTime(dir + "/newer.txt", base + 1);
    SetTime(Local.File("newer.txt"), base);
    WriteFileBytes(dir + "/bigger.txt", "0123456789 and more");
    WriteFileBytes(Local.File("bigger.txt"), "0123456789");
    WriteFileBytes(dir + "/only-remote.txt", "r");
    fs::create_directory(dir + "/remote-only");
    fs::create_directory(Local.File("local-only"));
    Window->LocalPane()->RereadAll();
    Connect(Address("/compare"));
    ASSERT_TRUE(Connected());

    Action("Porownajkatalogi1")->trigger();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    QAbstractItemView* rList = Child<QAbstractItemView>("rList");
    QAbstractItemView* lList = Child<QAbstractItemView>("lList");
    EXPECT_EQ(MarkTip(rList, "same.txt"), "");
    EXPECT_EQ(MarkTip(rList, "shared"), "");
    EXPECT_EQ(MarkTip(rList, "newer.txt"), MarkTip(cmNewer));
    EXPECT_EQ(MarkTip(rList, "bigger.txt"), MarkTip(cmSizeDiffers));
    EXPECT_EQ(MarkTip(rList, "only-remote.txt"), MarkTip(cmOnlyHere));
    EXPECT_EQ(MarkTip(rList, "remote-only"), MarkTip(cmOnlyHere));
    EXPECT_EQ(MarkTip(lList, "newer.txt"), MarkTip(cmOlder));
    EXPECT_EQ(MarkTip(lList, "bigger.txt"), MarkTip(cmSizeDiffers));
    EXPECT_EQ(Window->OutcomeText(), Format(AppStrings::CompareDifferences, {int64_t(5)}));
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("compare-marks-sftp.png"))));

    // Synchronised: the local side follows into the directory both have; the marks go.
    Action("Synchroniczneprzegladanie1")->trigger();
    DoubleClickItem("rList", "shared");
    EXPECT_EQ(Window->RemoteCaption(), dir + "/shared");
    EXPECT_EQ(Window->LocalPane()->Directory(), Local.File("shared"));
    EXPECT_FALSE(Action("Porownajkatalogi1")->isChecked());
    DoubleClickItem("rList", "[..]");
    EXPECT_EQ(Window->LocalPane()->Directory(), Local.Path());
    EXPECT_EQ(MarkTip(lList, "newer.txt"), "");
    EXPECT_EQ(MarkTip(rList, "newer.txt"), "");
    DoubleClickItem("rList", "remote-only");
    EXPECT_EQ(Window->LocalPane()->Directory(), Local.Path());
    EXPECT_EQ(Window->OutcomeText(), Format(AppStrings::SyncNoLocalDirectory, {std::string("remote-only")}));
    DoubleClickItem("rList", "[..]");
    EXPECT_EQ(Window->RemoteCaption(), dir);
    // And the other way, from the local directory list.
    DoubleClickItem("lDirList", "shared");
    EXPECT_EQ(Window->RemoteCaption(), dir + "/shared");
    DoubleClickItem("lDirList", BaseName(Local.Path()));
    EXPECT_EQ(Window->RemoteCaption(), dir);
    DoubleClickItem("lDirList", "local-only");
    EXPECT_EQ(Window->RemoteCaption(), dir);
    EXPECT_EQ(Window->OutcomeText(), Format(AppStrings::SyncNoRemoteDirectory, {std::string("local-only")}));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Connected());
}

// An editor the desktop would start: it saves the file by writing a new one over it.
struct SavingOpener : TFileOpener {
    std::vector<std::string> Opened;
    std::string Edit;
    bool OpenFile(const std::string& APath) override
    {
        Opened.push_back(APath);
        WriteFileBytes(APath + ".tmp", Edit);
        return std::rename((APath + ".tmp").c_str(), APath.c_str()) == 0;
    }
};

TEST_F(SftpWindowTest, TheContextMenuOpensAFileForEditingCopiesItsAddressAndChangesItsMode)
{
    TrustServer();
    const std::string dir = RemoteDir("tools");
    WriteFileBytes(dir + "/run.sh", "#!/bin/sh\n");
    ::chmod((dir + "/run.sh").c_str(), 0644);
    TempDir runtime;
    SavingOpener opener;
    opener.Edit = RandomBytes(200000, 9) + "\nend\n";
    Window->Controller()->SetEditFolderBase(runtime.Path());
    Window->Controller()->SetFileOpener(&opener);
    Connect(Address("/tools"));
    ASSERT_TRUE(Connected());

    // "Kopiuj adres": the session's address of the entry, the login but never the password.
    ClickItem("rList", "run.sh");
    Action("Kopiujadres1")->trigger();
    const std::string address = FromQ(QGuiApplication::clipboard()->text());
    EXPECT_EQ(address, "sftp://" + Server->PasswordUser() + "@127.0.0.1:" + std::to_string(Server->Port()) + "/%2F" +
                           dir.substr(1) + "/run.sh");
    EXPECT_FALSE(Contains(address, SshServer::Password));

    // "Właściwości...": the real dialog shows what the server says and changes the mode.
    Action("Wlasciwosci1")->trigger();
    TPropertiesDialog* dialog = Window->PaneTools()->PropertiesDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 5000));
    EXPECT_EQ(FromQ(dialog->findChild<QLabel*>("PropertiesSize")->text()), TTransferProgress::FormatBytes(10));
    EXPECT_EQ(FromQ(dialog->ModeField()->text()), "644");
    ASSERT_TRUE(dialog->ModeField()->isEnabled());
    dialog->ModeField()->setText("750");
    QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(FromQ(dialog->Note()->text()), Format(AppStrings::ModeChanged, {std::string("750")}));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_TRUE(Contains(LogText(), "> sftp: chmod 750 " + dir + "/run.sh")) << LogText();
    dialog->close();

    // "Otwórz": downloaded into a private folder, opened, and the saved change, once the
    // user says so, sent back through the queue.
    Answers = {AppStrings::EditSend};
    Questions.clear();
    ClickItem("rList", "run.sh");
    Action("Otworz1")->trigger();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_EQ(opener.Opened.size(), 1u);
    EXPECT_EQ(opener.Opened[0].compare(0, runtime.Path().size(), runtime.Path()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Questions.empty(); }, 15000));
    EXPECT_EQ(Questions[0].Caption, AppStrings::EditCaption);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !Window->Controller()->Queue().HasWork() && ReadFileBytes(dir + "/run.sh") == opener.Edit; },
        30000));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    Window.reset();
    EXPECT_TRUE(fs::is_empty(runtime.Path()));
}

} // namespace
