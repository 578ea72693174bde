// The site manager with real widgets: sites and folders made, copied, renamed and
// deleted, a quick connection saved as a site, connecting through a site, the sites used
// last in the "Plik" menu. The keyring tests run the window in a process of their own
// (its session bus is chosen once per process): against gnome-keyring's Secret Service on
// a private bus, and in a session without a keyring.
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QMenu>
#include <QSpinBox>
#include <QTreeWidget>
#include <climits>
#include <map>
#include <sys/stat.h>

#include "app/qt/NamePrompt.h"
#include "app/qt/PasswordPrompt.h"
#include "app/qt/ProxyDialog.h"
#include "app/qt/SettingsStore.h"
#include "app/qt/SiteManagerDialog.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/RealKeyring.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// A keyring in memory, so that the tests in this process never reach a session bus.
class MemoryPasswords : public TPasswordStore {
public:
    // Keyed by the password key of a site or proxy. The object belongs to the fixture, not to the
    // window, so what one window wrote is still there after Restart.
    std::map<std::string, std::string> Entries;
    TPasswordReply ReadPassword(const std::string& AKey) override
    {
        // A missing key gives psNotFound, which keeps it apart from a password stored as an empty
        // string: that one comes back as psDone.
        const auto it = Entries.find(AKey);
        return it == Entries.end() ? TPasswordReply{psNotFound, "", ""} : TPasswordReply{psDone, it->second, ""};
    }
    TPasswordReply WritePassword(const std::string& AKey, const std::string& APassword) override
    {
        Entries[AKey] = APassword;
        return {psDone, "", ""};
    }
    TPasswordReply DeletePassword(const std::string& AKey) override
    {
        // erase returns the number of entries removed, 0 or 1 for a map, so deleting an unknown
        // key reports psNotFound.
        return {Entries.erase(AKey) != 0 ? psDone : psNotFound, "", ""};
    }
};

// Set in the process a keyring test starts for its window.
bool InChild() { return !qEnvironmentVariableIsEmpty("PLOVIK_KEYRING_CHILD"); }

// Fixture with scripted answers to the name and password prompts. The same test body can run
// twice: in the parent, and through RunInChild in a second process where InChild() is true and the
// window keeps its own password store.
class SiteManagerTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The base comes first because UseMemoryPasswords below needs the window and its
        // controller to exist.
        WindowTest::SetUp();
        // Hands out the names in order, one for each prompt. With none left it returns false and
        // does not touch VText, so a test must fill Names before the click that opens the prompt.
        SetNameAnswerer([this](const std::string&, const std::string&, std::string& VText) {
            if (Names.empty())
                return false;
            VText = Names.front();
            Names.erase(Names.begin());
            return true;
        });
        // The question is recorded even when it is then refused, so an empty PasswordQuestions
        // proves that no prompt came up. An empty PasswordAnswer means refusal.
        SetPasswordAnswerer([this](const std::string& AQuestion, std::string& VPassword) {
            PasswordQuestions.push_back(AQuestion);
            VPassword = PasswordAnswer;
            return !PasswordAnswer.empty();
        });
        // In the child the window keeps the store it was made with, since the real keyring is what
        // those tests are about.
        if (!InChild())
            UseMemoryPasswords();
    }
    void TearDown() override
    {
        // Both answerers capture this and are set outside the fixture, so they are taken away
        // before the fixture is destroyed.
        SetNameAnswerer(nullptr);
        SetPasswordAnswerer(nullptr);
        WindowTest::TearDown();
    }
    // Keeps the controller's own site book and exchanges just the password store.
    void UseMemoryPasswords() { Window->Controller()->SetSites(Window->Controller()->Sites(), &Passwords); }
    // The next run's window on the same settings.
    void Restart()
    {
        // The new window comes with a new controller, so the memory store has to be put in again
        // after OpenWindow.
        Window->close();
        OpenWindow();
        if (!InChild())
            UseMemoryPasswords();
    }

    TSiteManagerDialog* OpenManager()
    {
        // Ctrl+S, as the user opens it, in the window that has the focus again.
        Window->activateWindow();
        // Qt delivers a shortcut to the active window, so sending Ctrl+S before the activation has
        // arrived could do nothing.
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get(), 5000));
        QTest::keyClick(Window.get(), Qt::Key_S, Qt::ControlModifier);
        TSiteManagerDialog* dialog = Window->SiteManager();
        // EXPECT, because ASSERT cannot be used in a function that returns a value. Callers assert
        // on the returned pointer themselves.
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, 5000));
        }
        return dialog;
    }
    // Finds a child at any depth by its object name and type. A miss is reported with the name but
    // still returns null, which the helpers below go on to use.
    template <class T>
    T* In(QWidget* ADialog, const char* AName)
    {
        T* child = ADialog->findChild<T*>(AName);
        EXPECT_NE(child, nullptr) << AName;
        return child;
    }
    void Press(QWidget* ADialog, const char* AButton) { QTest::mouseClick(In<QPushButton>(ADialog, AButton), Qt::LeftButton); }
    void TypeIn(QWidget* ADialog, const char* AField, const std::string& AText)
    {
        QLineEdit* edit = In<QLineEdit>(ADialog, AField);
        // Clearing first makes the typed text replace what the field held. The key clicks then go
        // through the same input path as a user's typing, unlike setText.
        edit->clear();
        QTest::keyClicks(edit, ToQ(AText));
    }
    // A new site named AName in the chosen folder, for AServer's user, with APassword typed.
    void MakeSite(QWidget* ADialog, const std::string& AName, FtpServer& AServer, const std::string& APassword)
    {
        // Replaces names left over from earlier steps, and is set before the click because the
        // prompt is answered while the click is handled. Nothing is confirmed here: the caller
        // ends with SiteOk, SiteConnect or SiteCancel.
        Names = {AName};
        Press(ADialog, "SiteNew");
        TypeIn(ADialog, "SiteHost", "127.0.0.1");
        In<QSpinBox>(ADialog, "SitePort")->setValue(AServer.Port());
        QComboBox* protocol = In<QComboBox>(ADialog, "SiteProtocol");
        // The row is looked up by the enum value stored with it, so the order and the wording of
        // the list may change.
        protocol->setCurrentIndex(protocol->findData(static_cast<int>(spFTPPlain)));
        TypeIn(ADialog, "SiteLogin", AServer.User());
        TypeIn(ADialog, "SitePassword", APassword);
    }
    std::vector<std::string> TreeTexts(QWidget* ADialog)
    {
        std::vector<std::string> texts;
        QTreeWidget* tree = In<QTreeWidget>(ADialog, "SiteTree");
        // The iterator visits a parent before its children, giving the order seen on screen. An
        // entry with a parent gets two blanks in front: a site in the folder "Praca" reads "
        // Serwer testowy", one outside it "Serwer testowy".
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
            texts.push_back(std::string((*it)->parent() != nullptr ? "  " : "") + FromQ((*it)->text(0)));
        return texts;
    }
    void Choose(QWidget* ADialog, const std::string& AText)
    {
        QTreeWidget* tree = In<QTreeWidget>(ADialog, "SiteTree");
        // Takes the first entry with this text, whether folder or site, so a test needs distinct
        // names for what it chooses.
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
            if (FromQ((*it)->text(0)) == AText) {
                tree->setCurrentItem(*it);
                return;
            }
        ADD_FAILURE() << "no entry " << AText;
    }
    std::vector<std::string> RecentTexts()
    {
        std::vector<std::string> texts;
        // The menu holds other actions too, so the recent sites are picked by object name. Their
        // texts keep the mnemonic, as in "&1 Anna".
        for (QAction* action : Child<QMenu>("Plik1")->actions())
            if (action->objectName().startsWith("RecentSite"))
                texts.push_back(FromQ(action->text()));
        return texts;
    }
    size_t NotesAboutTheKeyring()
    {
        // Counts by caption, since Questions also collects the other questions a test answers.
        return static_cast<size_t>(std::count_if(Questions.begin(), Questions.end(), [](const TQuestion& AQuestion) {
            return AQuestion.Caption == AppStrings::NoKeyringCaption;
        }));
    }

    // Runs this test again in a process of its own with AVariables, and returns its exit
    // status; its output goes to VOutput.
    int RunInChild(std::map<std::string, std::string> AVariables, std::string& VOutput)
    {
        // The suite and test name become the child's filter, so the child enters the very body
        // that is running now and takes its InChild() branch.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // readlink writes no terminating zero. The zeroed buffer and the size less one leave the
        // last byte as the terminator.
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return -1;
        // AVariables is a copy, so these settings override the caller's values without changing
        // the caller's map.
        AVariables["PLOVIK_KEYRING_CHILD"] = "1";
        // The child writes its settings into the parent's directory, where the parent can inspect
        // them after the child has ended.
        AVariables["PLOVIK_TEST_SETTINGS_DIR"] = ChildSettings.Path();
        // Together with the two emptied display variables this keeps the child's window off the
        // desktop of whoever runs the tests.
        AVariables["QT_QPA_PLATFORM"] = "offscreen";
        AVariables["DISPLAY"] = "";
        AVariables["WAYLAND_DISPLAY"] = "";
        return RunProgram({self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                          EnvironmentWith(AVariables), "", 240000, &VOutput);
    }

    // Runs this test again in a process of its own on AKeyring; it must pass.
    void RunInChildWith(const GnomeKeyring& AKeyring)
    {
        std::string output;
        ASSERT_EQ(RunInChild(AKeyring.Variables(), output), 0) << output;
        // The exit status is not enough: a gtest program whose filter matches no test also ends
        // with 0. A fatal failure here leaves just this helper, hence ASSERT_NO_FATAL_FAILURE at
        // the calls.
        ASSERT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
    // The id of the first site in the file the child wrote.
    std::string ChildSiteId()
    {
        const std::string sites = ReadFileBytes(ChildSettings.File("plovik/sites.json"));
        // The pattern is 7 characters long. Found at 10 in front of ab1, the value starts at 17,
        // the closing quote is at 20, and the length is 20 - 10 - 7 = 3.
        const size_t id = sites.find("\"id\": \"");
        EXPECT_NE(id, std::string::npos) << sites;
        return id == std::string::npos ? std::string() : sites.substr(id + 7, sites.find('"', id + 7) - id - 7);
    }

    // Answers still to be given to name prompts, used up from the front.
    std::vector<std::string> Names;
    std::vector<std::string> PasswordQuestions;
    // Empty, as at the start of a test, refuses the password prompt.
    std::string PasswordAnswer;
    MemoryPasswords Passwords;
    TempDir ChildSettings;
};

} // namespace

// Goes through the manager twice: the first round builds and saves, the second deletes and
// connects. The checks after the connect show that the stored fields reached the connection.
TEST_F(SiteManagerTest, FoldersAndSitesAreMadeCopiedRenamedAndDeletedAndASiteConnects)
{
    FtpServer server("tester", "Haslo-Witryny-1");
    ASSERT_EQ(::mkdir((server.Root() + "/raporty").c_str(), 0700), 0);
    // The local pane's directory is the working directory: one that outlives the window.
    const std::string startPath = Local.File("start");
    ASSERT_EQ(::mkdir(startPath.c_str(), 0700), 0);
    TSiteManagerDialog* dialog = OpenManager();
    ASSERT_NE(dialog, nullptr);
    Names = {"Praca"};
    // The new folder becomes the chosen entry, which is why the site made next lands inside it.
    Press(dialog, "SiteNewFolder");
    MakeSite(dialog, "Serwer testowy", server, "Haslo-Witryny-1");
    // Row 1 is active mode, as the check of Passive() after the connect shows.
    In<QComboBox>(dialog, "SiteMode")->setCurrentIndex(1);
    In<QSpinBox>(dialog, "SiteParallel")->setValue(4);
    TypeIn(dialog, "SiteRemoteDirectory", "raporty");
    TypeIn(dialog, "SiteLocalDirectory", startPath);
    // A copy, renamed, then deleted with its kept password.
    Press(dialog, "SiteCopy");
    // The copy is the chosen entry after SiteCopy, so the rename falls on it and not on the
    // original.
    Names = {"Zapasowy"};
    Press(dialog, "SiteRename");
    EXPECT_EQ(TreeTexts(dialog), (std::vector<std::string>{"Praca", "  Serwer testowy", "  Zapasowy"}));
    // Out of the folder.
    QComboBox* folder = In<QComboBox>(dialog, "SiteFolder");
    EXPECT_EQ(FromQ(folder->currentText()), "Praca");
    folder->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it itself. Row 0 stands for no folder: the site moves to the top level.
    emit folder->activated(0);
    EXPECT_EQ(TreeTexts(dialog), (std::vector<std::string>{"Praca", "  Serwer testowy", "Zapasowy"}));
    Press(dialog, "SiteOk");
    // The text after << is evaluated just when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // Two entries with the same password: the copy got an entry under its own key, so deleting one
    // site can leave the other's password alone.
    EXPECT_EQ(Passwords.Entries.size(), 2u);
    for (const auto& [key, password] : Passwords.Entries)
        EXPECT_EQ(password, "Haslo-Witryny-1") << key;

    // Fetched anew, since the pointer from before SiteOk belongs to a dialog that was closed.
    dialog = OpenManager();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, "Zapasowy");
    // Set before the click, which asks for confirmation.
    Answers = {AppStrings::DeleteYes};
    Press(dialog, "SiteDelete");
    EXPECT_EQ(TreeTexts(dialog), (std::vector<std::string>{"Praca", "  Serwer testowy"}));
    Choose(dialog, "Serwer testowy");
    EXPECT_EQ(FromQ(In<QSpinBox>(dialog, "SitePort")->text()), IntToStr(server.Port()));
    EXPECT_EQ(In<QSpinBox>(dialog, "SiteParallel")->value(), 4);
    // The field stays empty although a password is kept. The connect below still succeeds without
    // a question, so the password comes from the store.
    EXPECT_EQ(FromQ(In<QLineEdit>(dialog, "SitePassword")->text()), "");
    // Taken before SiteConnect, which closes the dialog.
    const QString shot = ToQ(ScreenshotPath("site-manager.png"));
    ASSERT_TRUE(dialog->grab().save(shot));
    Press(dialog, "SiteConnect");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Window->SiteManager(), nullptr);
    // Connecting also saved the pending deletion: of the two passwords, the one of "Zapasowy" is
    // gone.
    EXPECT_EQ(Passwords.Entries.size(), 1u);

    TIdFTP* ftp = Window->Controller()->idFTP();
    ASSERT_TRUE(ftp->IsConnected());
    EXPECT_FALSE(ftp->Passive());
    EXPECT_EQ(Window->RemoteCaption(), "/raporty");
    EXPECT_EQ(Window->LocalDirectory(), startPath);
    EXPECT_TRUE(PasswordQuestions.empty());
    EXPECT_EQ(Window->EditText(efHost), "127.0.0.1:" + IntToStr(server.Port()));
    EXPECT_FALSE(Action("cPassive")->isChecked());
    EXPECT_EQ(RecentTexts(), (std::vector<std::string>{"&1 Serwer testowy"}));
    // Searches for the beginning of the password, so a file holding a part of it that reaches this
    // far is found too.
    EXPECT_TRUE(FilesHolding(SettingsFolder(), "Haslo-Witryny").empty());
}

// Two ways a site can come about: typed in the manager and cancelled, which must leave neither
// site nor password, and taken from an open quick connection, which must keep both over a restart.
TEST_F(SiteManagerTest, CancelDropsTheChangesAndAQuickConnectionIsSavedAsASite)
{
    FtpServer server("anna", "Szybkie-Haslo-2");
    TSiteManagerDialog* dialog = OpenManager();
    ASSERT_NE(dialog, nullptr);
    MakeSite(dialog, "Porzucona", server, "x");
    Press(dialog, "SiteCancel");
    EXPECT_TRUE(Window->Controller()->Sites()->List().Sites().empty());
    EXPECT_TRUE(Passwords.Entries.empty());

    Type("eHost", "127.0.0.1:" + IntToStr(server.Port()));
    Type("eLogin", "anna");
    Type("eHaslo", "Szybkie-Haslo-2");
    Click("bConnect");
    ASSERT_TRUE(Window->Controller()->idFTP()->IsConnected());
    Names = {"Anna"};
    Action("Zapiszjakowitryne1")->trigger();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    const auto& sites = Window->Controller()->Sites()->List().Sites();
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].Name, "Anna");
    EXPECT_EQ(sites[0].Port, server.Port());
    // For a missing key operator[] would add an empty entry, which then differs from the password,
    // so the check fails as it should.
    EXPECT_EQ(Passwords.Entries[TSiteBook::PasswordKey(sites[0].Id)], "Szybkie-Haslo-2");
    // A copy, because sites refers into the book of the window that Restart replaces.
    const std::string id = sites[0].Id;
    Restart();
    // Through the menu of the sites used last, in the next run.
    Window->Controller()->ConnectSite(id);
    ASSERT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_EQ(RecentTexts(), (std::vector<std::string>{"&1 Anna"}));
    // Disconnects first, so that the connection checked below can come from the menu entry alone.
    Window->Controller()->bConnectClick();
    Child<QMenu>("Plik1")->findChild<QAction*>("RecentSite1")->trigger();
    EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
    EXPECT_TRUE(FilesHolding(SettingsFolder(), "Szybkie-Haslo").empty());
}

// A damaged file may still hold sites the user can rescue, so neither opening the manager nor
// pressing OK may overwrite it.
TEST_F(SiteManagerTest, ASitesFileThatCannotBeReadIsSaidSoAndLeftAsItIs)
{
    FtpServer server;
    ASSERT_TRUE(QDir().mkpath(ToQ(SettingsFolder())));
    const std::string path = SettingsFolder() + "/sites.json";
    // Cut off inside the sites array, so it is not valid JSON.
    const std::string damaged = "{\"format\": \"plovik-sites\", \"version\": 2, \"sites\": [";
    WriteFileBytes(path, damaged);
    // The window from SetUp was opened before the file was damaged; a new one has to meet it.
    Restart();
    TSiteManagerDialog* dialog = OpenManager();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("Nie można odczytać pliku witryn"), std::string::npos) << Errors[0];
    MakeSite(dialog, "Nowa", server, "secret");
    Press(dialog, "SiteOk");
    // Not saved, and said so again: the dialog stays with what was typed.
    EXPECT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Window->SiteManager(), dialog);
    // A password stored for a site that was not saved would be left without an owner.
    EXPECT_TRUE(Passwords.Entries.empty());
    EXPECT_EQ(ReadFileBytes(path), damaged);
}

// The window in this process, the keyring in the parent test's: the site saved, the
// window closed and opened anew, and connected through the site.
TEST_F(SiteManagerTest, ASiteSavedAndTheProgramRestartedConnectsWithThePasswordFromTheSecretService)
{
    // Parent and child both run this body and so share the constant: the parent knows what to look
    // for without being told.
    const std::string password = "Sekret-Z-Keyringu-42";
    if (InChild()) {
        FtpServer server("tester", password);
        TSiteManagerDialog* dialog = OpenManager();
        ASSERT_NE(dialog, nullptr);
        MakeSite(dialog, "Mój serwer", server, password);
        Press(dialog, "SiteOk");
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_EQ(NotesAboutTheKeyring(), 0u);
        // No memory store is put in here, so the new window can get the password from the keyring
        // alone.
        Restart();
        dialog = OpenManager();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(TreeTexts(dialog), (std::vector<std::string>{"Mój serwer"}));
        Choose(dialog, "Mój serwer");
        Press(dialog, "SiteConnect");
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
        EXPECT_TRUE(PasswordQuestions.empty());
        EXPECT_EQ(NotesAboutTheKeyring(), 0u);
        Window->close();
        return;
    }
    // The keyring runs on this bus, so the bus is made first and, by the reverse order of
    // destruction, goes last. Both outlive the child, which lets Lookup ask after that process has
    // ended.
    PrivateSessionBus bus;
    GnomeKeyring keyring(bus);
    ASSERT_NO_FATAL_FAILURE(RunInChildWith(keyring));
    // Kept where another program of the session finds it, and in no file of the window's.
    const std::string key = TSiteBook::PasswordKey(ChildSiteId());
    EXPECT_EQ(keyring.Lookup({{"server", "plovik"}, {"user", key}}), password);
    EXPECT_NE(ReadFileBytes(ChildSettings.File("plovik/sites.json")).find("Mój serwer"), std::string::npos);
    EXPECT_EQ(FilesHolding(ChildSettings.Path(), password), std::vector<std::string>());
}

// A session without a keyring: no session bus at all, or one without the Secret Service.
TEST_F(SiteManagerTest, WithoutAKeyringTheWindowSaysSoOnceAsksForThePasswordAndWritesItNowhere)
{
    const std::string password = "Haslo-Bez-Keyringu-7";
    if (InChild()) {
        FtpServer server("tester", password);
        TSiteManagerDialog* dialog = OpenManager();
        ASSERT_NE(dialog, nullptr);
        MakeSite(dialog, "Bez magazynu", server, password);
        Press(dialog, "SiteOk");
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_EQ(NotesAboutTheKeyring(), 1u);
        // Set after the save, so a password prompt during the steps above would have been refused.
        PasswordAnswer = password;
        // The second round shows that the password is not held after the first: 2 connects give 2
        // questions, while the note about the keyring stays at 1.
        for (int i = 0; i < 2; ++i) {
            Window->Controller()->ConnectSite(Window->Controller()->Sites()->List().Sites().front().Id);
            ASSERT_TRUE(Errors.empty()) << Errors.front();
            EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
        }
        EXPECT_EQ(PasswordQuestions.size(), 2u);
        EXPECT_EQ(NotesAboutTheKeyring(), 1u);
        Window->close();
        return;
    }
    struct Case {
        const char* Name;
        bool Bus;
    } cases[] = {{"no session bus", false}, {"a bus without the Secret Service", true}};
    for (const Case& c : cases) {
        TempDir home;
        // Declared outside the if so that the bus lives until the child has finished.
        std::unique_ptr<PrivateSessionBus> bus;
        // Emptying the address is not enough, as D-Bus clients may also look for a socket in
        // XDG_RUNTIME_DIR. The fresh home also gathers whatever the child writes outside its
        // settings, for the search below.
        std::map<std::string, std::string> variables{
            {"DBUS_SESSION_BUS_ADDRESS", ""}, {"HOME", home.Path()},        {"XDG_RUNTIME_DIR", home.Path()},
            {"XDG_DATA_HOME", home.Path()},   {"XDG_CONFIG_HOME", home.Path()}};
        if (c.Bus) {
            bus = std::make_unique<PrivateSessionBus>();
            variables["DBUS_SESSION_BUS_ADDRESS"] = bus->Address();
        }
        std::string output;
        // EXPECT, so that a failure without a bus does not hide the result of the second case.
        EXPECT_EQ(RunInChild(variables, output), 0) << c.Name << "\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << c.Name << "\n" << output;
        EXPECT_EQ(FilesHolding(ChildSettings.Path(), password), std::vector<std::string>()) << c.Name;
        EXPECT_EQ(FilesHolding(home.Path(), password), std::vector<std::string>()) << c.Name;
    }
}

// The proxies' passwords in the Secret Service: the program's own (set in "Transfer >
// Serwer pośredniczący...") and a site's own, read back after a restart for connects
// through microsocks, and in no file of the window's.
TEST_F(SiteManagerTest, TheProxiesPasswordsAreKeptInTheSecretServiceAndReadBackAfterARestart)
{
    const std::string programs = "Proxy-Programu-61", sites = "Proxy-Witryny-62";
    if (InChild()) {
        FtpServer server;
        // Different users, passwords and ports, so that a mix-up of the two proxies shows in the
        // checks.
        SocksProxy global("anna", programs), own("beata", sites);
        // Both dialogs name their proxy fields alike apart from the prefix: "Proxy" gives
        // "ProxyHost", "SiteProxy" gives "SiteProxyHost". The port is typed here, since it is a
        // line edit and not a spin box like "SitePort".
        auto fill = [this](QWidget* AParent, const std::string& APrefix, int APort, const std::string& AUser,
                           const std::string& APassword) {
            QComboBox* kind = In<QComboBox>(AParent, (APrefix + "Kind").c_str());
            kind->setCurrentIndex(kind->findData(static_cast<int>(pkSocks5)));
            TypeIn(AParent, (APrefix + "Host").c_str(), "127.0.0.1");
            TypeIn(AParent, (APrefix + "Port").c_str(), std::to_string(APort));
            TypeIn(AParent, (APrefix + "User").c_str(), AUser);
            TypeIn(AParent, (APrefix + "Password").c_str(), APassword);
        };
        Action("Serwerposredniczacy1")->trigger();
        QWidget* proxyDialog = Window->ProxyDialog();
        ASSERT_NE(proxyDialog, nullptr);
        fill(proxyDialog, "Proxy", global.Port(), "anna", programs);
        Press(proxyDialog, "ProxyOk");
        TSiteManagerDialog* dialog = OpenManager();
        ASSERT_NE(dialog, nullptr);
        MakeSite(dialog, "Przez własny", server, server.Password());
        QComboBox* use = In<QComboBox>(dialog, "SiteProxyUse");
        use->setCurrentIndex(use->findData(static_cast<int>(spuOwn)));
        fill(dialog, "SiteProxy", own.Port(), "beata", sites);
        Press(dialog, "SiteOk");
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_EQ(NotesAboutTheKeyring(), 0u);

        Restart();
        // A connection outside the site manager, so the program's own proxy applies.
        ConnectTo(server, server.Password());
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
        // The peer of the control connection is the proxy and not the server, which proves the
        // route; a successful login alone would not.
        EXPECT_EQ(ControlPeerPort(), global.Port());
        Window->Controller()->ConnectSite(Window->Controller()->Sites()->List().Sites().front().Id);
        ASSERT_TRUE(Errors.empty()) << Errors.front();
        EXPECT_TRUE(Window->Controller()->idFTP()->IsConnected());
        // The site's own proxy takes precedence over the program's, which is still set.
        EXPECT_EQ(ControlPeerPort(), own.Port());
        EXPECT_TRUE(PasswordQuestions.empty());
        EXPECT_EQ(NotesAboutTheKeyring(), 0u);
        Window->close();
        return;
    }
    PrivateSessionBus bus;
    GnomeKeyring keyring(bus);
    ASSERT_NO_FATAL_FAILURE(RunInChildWith(keyring));
    const std::string site = ChildSiteId();
    // The program's proxy has one fixed key, while a site's key is made from its id, so the
    // proxies of two sites do not share an entry.
    EXPECT_EQ(keyring.Lookup({{"server", "plovik"}, {"user", TProxySetting::PasswordKey}}), programs);
    EXPECT_EQ(keyring.Lookup({{"server", "plovik"}, {"user", TSiteBook::ProxyPasswordKey(site)}}), sites);
    EXPECT_EQ(FilesHolding(ChildSettings.Path(), programs), std::vector<std::string>());
    EXPECT_EQ(FilesHolding(ChildSettings.Path(), sites), std::vector<std::string>());
}
