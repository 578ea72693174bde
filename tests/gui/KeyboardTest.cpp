// The window from the keyboard: Enter in the connection fields and on remote entries,
// the shortcuts, the menus' letters, and the tab order from pane to pane and field to field.
#include <QMenu>
#include <QMenuBar>
#include <sys/stat.h>

#include "app/qt/NamePrompt.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

class KeyboardTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Server = std::make_unique<FtpServer>();
        Window->Controller()->idFTP()->SetPort(Server->Port());
    }
    void TearDown() override
    {
        SetNameAnswerer(nullptr);
        WindowTest::TearDown();
        Server.reset();
    }
    void FillConnectionFields()
    {
        Type("eHost", "127.0.0.1");
        Type("eLogin", "tester");
        Type("eHaslo", "secret");
    }
    // Sends AKey to the widget that has the focus, as a user's key press does.
    void Press(QKeySequence AKey)
    {
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : Window.get();
        QTest::keySequence(target, AKey);
    }
    bool Connected() { return Window->Controller()->idFTP()->IsConnected(); }

    std::unique_ptr<FtpServer> Server;
};

} // namespace

TEST_F(KeyboardTest, EnterInAnyConnectionFieldConnects)
{
    for (const char* field : {"eHost", "eLogin", "eHaslo"}) {
        FillConnectionFields();
        QLineEdit* edit = Child<QLineEdit>(field);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(Errors.empty()) << field << ": " << Errors.front();
        EXPECT_TRUE(Connected()) << field;
        EXPECT_EQ(RemoteTexts(), std::vector<std::string>{"[..]"}) << field;
        // Enter again connects anew rather than closing.
        QTest::keyClick(edit, Qt::Key_Enter);
        EXPECT_TRUE(Connected()) << field;
        Click("bConnect");
        EXPECT_FALSE(Connected());
    }
}

TEST_F(KeyboardTest, EnterOnARemoteEntryOpensADirectoryAndTheParentEntryGoesUp)
{
    ASSERT_EQ(::mkdir((Server->Root() + "/sub").c_str(), 0700), 0);
    WriteFileBytes(Server->Root() + "/sub/inner.txt", "i");
    WriteFileBytes(Server->Root() + "/file.txt", "f");
    FillConnectionFields();
    Click("bConnect");
    auto* list = Child<QAbstractItemView>("rList");
    ClickItem("rList", "sub");
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(Window->RemoteCaption(), "/sub");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "inner.txt"}));
    // Arrows move through the list; Enter on a file does nothing, as a double-click.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Enter);
    EXPECT_EQ(Window->RemoteCaption(), "/sub");
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(Window->RemoteCaption(), "/");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(KeyboardTest, ShortcutsDoWhatTheirMenuItemsDo)
{
    FillConnectionFields();
    Click("bConnect");
    ASSERT_TRUE(Connected());

    // Ctrl+L: to the host field, its text ready to be typed over.
    Child<QAbstractItemView>("rList")->setFocus();
    Press(QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_EQ(QApplication::focusWidget(), Child<QLineEdit>("eHost"));
    EXPECT_EQ(Child<QLineEdit>("eHost")->selectedText(), "127.0.0.1");

    // F5: both panes read again.
    WriteFileBytes(Server->Root() + "/new-remote.txt", "r");
    WriteFileBytes(Local.File("new-local.txt"), "l");
    ASSERT_EQ(::mkdir(Local.File("new-dir").c_str(), 0700), 0);
    Child<QAbstractItemView>("rList")->setFocus();
    Press(QKeySequence(Qt::Key_F5));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "new-remote.txt"}));
    EXPECT_EQ(Texts(Child<QAbstractItemView>("lList")), std::vector<std::string>{"new-local.txt"});
    const auto dirs = Texts(Child<QListWidget>("lDirList"));
    EXPECT_EQ(dirs.back(), "new-dir");

    // Delete: with the confirmation, on the active pane.
    ClickItem("rList", "new-remote.txt");
    Press(QKeySequence(Qt::Key_Delete));
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0].Caption, AppStrings::DeleteCaption);
    EXPECT_FALSE(FileExists(Server->Root() + "/new-remote.txt"));
    // In a text field Delete deletes text, not files.
    WriteFileBytes(Server->Root() + "/keep.txt", "k");
    Press(QKeySequence(Qt::Key_F5));
    ClickItem("rList", "keep.txt");
    Child<QLineEdit>("eLogin")->setFocus();
    Child<QLineEdit>("eLogin")->setCursorPosition(0);
    Press(QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(FromQ(Child<QLineEdit>("eLogin")->text()), "ester");
    EXPECT_TRUE(FileExists(Server->Root() + "/keep.txt"));
    EXPECT_EQ(Questions.size(), 1u);

    // F7 and F2: a new directory and a new name, on the active side.
    std::vector<std::string> asked;
    std::vector<std::string> answers = {"made", "renamed.txt"};
    SetNameAnswerer([&](const std::string& ACaption, const std::string&, std::string& VText) {
        asked.push_back(ACaption + ": " + VText);
        VText = answers.front();
        answers.erase(answers.begin());
        return true;
    });
    ClickItem("rList", "keep.txt");
    Press(QKeySequence(Qt::Key_F7));
    EXPECT_TRUE(DirectoryExists(Server->Root() + "/made"));
    ClickItem("rList", "keep.txt");
    Press(QKeySequence(Qt::Key_F2));
    EXPECT_EQ(asked, (std::vector<std::string>{"Nowy katalog: ", "Zmiana nazwy: keep.txt"}));
    EXPECT_EQ(ReadFileBytes(Server->Root() + "/renamed.txt"), "k");
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "made", "renamed.txt"}));
    EXPECT_TRUE(Errors.empty()) << Errors.front();

    // Ctrl+Q: the window closes, without a word to the server.
    bool closed = false;
    QObject::connect(Window.get(), &TMainWindow::closed, [&] { closed = true; });
    Press(QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(Window->isVisible());
}

TEST_F(KeyboardTest, EscDuringACopyCancelsTheTransferThatRunsAndTheQueueGoesOn)
{
    // Slow sends keep the first file running until Esc.
    FtpServerOptions options;
    options.SendLimit = 2 * 1024 * 1024;
    Server = std::make_unique<FtpServer>(options);
    Window->Controller()->idFTP()->SetPort(Server->Port());
    const std::string big = RandomBytes(8 * 1024 * 1024, 9);
    const std::string small = RandomBytes(200000, 10);
    WriteFileBytes(Server->Root() + "/a.bin", big);
    for (const char* name : {"b.bin", "c.bin"})
        WriteFileBytes(Server->Root() + "/" + name, small);
    // One transfer at a time: Esc finds the first file alone running.
    Action("Parallel1")->trigger();
    FillConnectionFields();
    Click("bConnect");
    auto* list = Child<QAbstractItemView>("rList");
    list->setFocus();
    ClickItem("rList", "a.bin");
    QTest::keyClick(list, Qt::Key_End, Qt::ShiftModifier);
    ASSERT_EQ(Window->RemoteItemIndexes(), (std::vector<int>{1, 2, 3}));
    Click("Button1");
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // Esc once the first file's data moves.
    TTransferQueue& queue = Window->Controller()->Queue();
    auto moving = [&] {
        for (int64_t id : queue.Tab(qtQueue)) {
            const TQueueRow* row = queue.Row(id);
            if (row->Item.RemotePath == "/a.bin" && row->Item.State == tsRunning && row->Done > 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(moving, 20000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Action("Przerwijtransfer1")->isEnabled(); }, 10000));
    QTest::keyClick(Window.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitQueueFinished());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Connected());
    // The cancelled file is in "Nieudane", what came of it kept apart for a resume; the
    // others were copied after it.
    const std::vector<TTransferItem> failed = QueueItems(*Window, qtFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].RemotePath, "/a.bin");
    EXPECT_EQ(failed[0].Reason, RSTransferCancelled);
    EXPECT_FALSE(FileExists(Local.File("a.bin")));
    EXPECT_LT(ReadFileBytes(Local.File("a.bin.part")).size(), big.size());
    EXPECT_EQ(ReadFileBytes(Local.File("b.bin")), small);
    EXPECT_EQ(ReadFileBytes(Local.File("c.bin")), small);
    EXPECT_FALSE(Action("Przerwijtransfer1")->isEnabled());
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "a.bin", "b.bin", "c.bin"}));
}

TEST_F(KeyboardTest, AltWithAMenusLetterOpensItAndTheLettersAreUnderlined)
{
    struct Case {
        Qt::Key Key;
        const char* Menu;
    };
    for (const Case& c : {Case{Qt::Key_P, "Plik1"}, Case{Qt::Key_T, "ranswer1"}, Case{Qt::Key_Z, "Zarzdzanie1"},
                          Case{Qt::Key_W, "Widok1"}, Case{Qt::Key_C, "Pomoc1"}}) {
        QTest::keyClick(Window.get(), c.Key, Qt::AltModifier);
        QMenu* menu = Window->findChild<QMenu*>(c.Menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000)) << c.Menu;
        menu->close();
    }
    // The items carry their letters; without the marks they are the menu's own captions.
    std::vector<std::string> manage;
    for (QAction* a : Window->findChild<QMenu*>("Zarzdzanie1")->actions())
        if (!a->isSeparator())
            manage.push_back(FromQ(a->text()));
    EXPECT_EQ(manage, (std::vector<std::string>{"&Kopiuj", "&Usuń", "&Nowy katalog...", "&Zmień nazwę...", "&Przenieś do...",
                                                "&Odśwież", "O&twórz", "Kopiuj &adres", "&Właściwości..."}));
    QMenu* file = Window->findChild<QMenu*>("Plik1");
    Window->menuBar()->setActiveAction(file->menuAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 2000));
    EXPECT_TRUE(Window->menuBar()->grab().save(ToQ(ScreenshotPath("menu-mnemonics.png"))));
    EXPECT_TRUE(file->grab().save(ToQ(ScreenshotPath("menu-file.png"))));
    file->close();
}

TEST_F(KeyboardTest, TabGoesFromTheListsToTheConnectionFieldsAndTheButtons)
{
    const char* order[] = {"rList", "lList", "lDirList", "lDrives", "eHost", "eLogin", "eHaslo", "bConnect", "Button1", "Button2"};
    Child<QWidget>(order[0])->setFocus(Qt::TabFocusReason);
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        ASSERT_EQ(QApplication::focusWidget(), Child<QWidget>(order[i]));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(FromQ(QApplication::focusWidget()->objectName()), order[i + 1]) << "Tab from " << order[i];
    }
}
