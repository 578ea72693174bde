// Every command of the menus (and so of the tool bar, whose buttons all have a menu
// item) from the keyboard alone: a table of key presses, each with the command it runs
// or the control it puts the focus on; the site manager's default and cancel keys; Esc
// on the log and the about window; and Tab through every control that takes the focus,
// in the window and the site manager.
#include <QMenu>
#include <QMenuBar>
#include <functional>
#include <set>

#include "app/qt/LogWindow.h"
#include "app/qt/NamePrompt.h"
#include "app/qt/SiteManagerDialog.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// One row of the route table. Keys are pressed in order, each going to the menu or control that is
// current by then; Name only labels a failure. In each row one of Action and Focus is set and the
// other is nullptr.
struct KeyRoute {
    const char* Name;
    std::vector<QKeySequence> Keys;
    const char* Action; // the command triggered, or nullptr
    const char* Focus;  // the control focused, or nullptr
};

// Adds a running server and filled connection fields to the window, but does not connect, so a
// route can run the connect command itself. Triggered commands are recorded by object name, which
// lets a test compare what a key did with what it should do.
class KeyboardReachTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Server = std::make_unique<FtpServer>();
        Window->Controller()->idFTP()->SetPort(Server->Port());
        Type("eHost", "127.0.0.1");
        Type("eLogin", Server->User());
        Type("eHaslo", "secret");
        // Name prompts are cancelled.
        SetNameAnswerer([](const std::string&, const std::string&, std::string&) { return false; });
        // Only actions that exist at this moment are recorded. The window is the context of each
        // connection, so after OpenWindow() the new window's actions would have to be connected
        // again.
        for (QAction* action : Window->findChildren<QAction*>())
            QObject::connect(action, &QAction::triggered, Window.get(),
                             [this, action] { Triggered.push_back(FromQ(action->objectName())); });
    }
    // The window goes before the server, so it is never left holding a connection to a server that
    // has already stopped.
    void TearDown() override
    {
        SetNameAnswerer(nullptr);
        WindowTest::TearDown();
        Server.reset();
    }
    // A key press where the user's keys go: the open menu, else the focused control.
    void Press(const QKeySequence& AKey)
    {
        // An open Qt menu is a popup and need not be the focus widget, so it is asked for first.
        // For Alt+P, M the first key goes to the focused list and opens the menu, and the second
        // goes to that menu; sent to the list, M would not choose an item.
        QWidget* target = QApplication::activePopupWidget();
        if (target == nullptr)
            target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : Window.get();
        QTest::keySequence(target, AKey);
    }
    // Back to the main window alone, as before the row.
    void Settle()
    {
        // A submenu is a popup of its own above its menu, so closing one may leave another; the
        // loop runs until none is active.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // SiteManager() is null while no dialog is open.
        if (TSiteManagerDialog* sites = Window->SiteManager())
            sites->reject();
        Window->LogWindow()->hide();
        About->hide();
        Window->activateWindow();
        // The connect route leaves a connection behind. The button closes it when connected, so
        // the check keeps this press from opening one.
        if (Window->Controller()->idFTP()->IsConnected())
            Click("bConnect");
        // Shortcuts and focus depend on the active window, and activation arrives through events,
        // so it is waited for.
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == Window.get(); }, 2000));
    }

    std::unique_ptr<FtpServer> Server;
    // Object names of the triggered actions, oldest first; a command run twice appears twice.
    std::vector<std::string> Triggered;
};

// The controls of AWindow that Tab should reach: shown, enabled, taking the focus from
// Tab, and not standing in for another (a spin box's field).
std::set<QWidget*> TabStops(QWidget* AWindow)
{
    // findChildren also returns the contents of dialogs owned by the window, which the window()
    // test leaves out. The focus policy is a set of bits: Qt::StrongFocus contains Qt::TabFocus
    // and passes, Qt::ClickFocus does not.
    std::set<QWidget*> stops;
    for (QWidget* w : AWindow->findChildren<QWidget*>())
        if (w->window() == AWindow && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->focusProxy() == nullptr)
            stops.insert(w);
    return stops;
}

// The controls of AStops that Tab, pressed again and again from the first, never reaches.
std::string MissedByTab(const std::set<QWidget*>& AStops)
{
    // An empty set gives a message rather than "", so a caller expecting "" fails instead of
    // passing with nothing checked. It also keeps begin() below from being dereferenced on an
    // empty set.
    if (AStops.empty())
        return "no control takes the focus";
    (*AStops.begin())->setFocus(Qt::TabFocusReason);
    std::set<QWidget*> reached;
    // The bound ends the walk even if one control keeps the focus for itself: with 20 stops, at
    // most 60 presses. The slack leaves room for controls outside AStops that also take a turn.
    // Where the walk starts does not matter, because Qt's tab order is a ring.
    for (size_t i = 0; i < 3 * AStops.size() && QApplication::focusWidget() != nullptr; ++i) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    std::string missed;
    // The class name identifies a control that has no object name.
    for (QWidget* w : AStops)
        if (reached.count(w) == 0)
            missed += " " + FromQ(w->objectName()) + " (" + w->metaObject()->className() + ")";
    return missed;
}

} // namespace

TEST_F(KeyboardReachTest, TabReachesEveryControlOfTheWindowAndOfTheSiteManager)
{
    EXPECT_EQ(MissedByTab(TabStops(Window.get())), "") << "in the main window";
    // The test goes on in the same thread after the key press, so the shortcut must open the
    // dialog without blocking until it closes.
    Press(QKeySequence(Qt::CTRL | Qt::Key_S));
    TSiteManagerDialog* sites = Window->SiteManager();
    ASSERT_NE(sites, nullptr);
    // TabStops counts visible controls only, so the dialog has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sites, 5000));
    EXPECT_EQ(MissedByTab(TabStops(sites)), "") << "in the site manager";
    sites->reject();
}

// A Qt item view with tab key navigation on uses Tab to move from cell to cell. With rows to move
// through, such a table would hold the focus, and the stops not yet reached would be reported as
// missed.
TEST_F(KeyboardReachTest, TabLeavesTheQueuePanesTableOfTransfers)
{
    WriteFileBytes(Server->Root() + "/a.txt", "a");
    WriteFileBytes(Server->Root() + "/b.txt", "b");
    Click("bConnect");
    ASSERT_TRUE(Window->Controller()->idFTP()->IsConnected());
    // Two transfers wait in the paused queue, in the pane that Ctrl+K shows.
    QTest::mouseClick(Child<QPushButton>("QueuePause"), Qt::LeftButton);
    // The queue is paused before these are added; otherwise the one-byte files could be copied and
    // gone from the waiting table before Tab is tried.
    for (const char* name : {"a.txt", "b.txt"})
        Window->Controller()->QueueDownload(std::string("/") + name, Local.File(name));
    Press(QKeySequence(Qt::CTRL | Qt::Key_K));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Child<QWidget>("QueueWaiting")->isVisible(); }, 5000));
    const std::set<QWidget*> stops = TabStops(Window.get());
    // Without this the walk could pass while the table was not among the stops at all.
    ASSERT_EQ(stops.count(Child<QWidget>("QueueWaiting")), 1u);
    EXPECT_EQ(MissedByTab(stops), "") << "with the queue pane shown";
}

TEST_F(KeyboardReachTest, EveryMenuCommandHasAKeyRoute)
{
    const QKeySequence down(Qt::Key_Down), enter(Qt::Key_Return);
    auto alt = [](Qt::Key AKey) { return QKeySequence(QKeyCombination(Qt::ALT, AKey)); };
    auto key = [](Qt::Key AKey) { return QKeySequence(AKey); };
    // A submenu opens with its first item current, so Enter alone runs KeepAlive0, one Down and
    // Enter KeepAlive30, and four Downs KeepAlive300. Options switched by one row stay switched
    // for the next, as only the triggering is checked. Ctrl+Q has to stay last: it closes the main
    // window, and Settle does not show it again.
    const KeyRoute routes[] = {
        {"FileSiteManager", {alt(Qt::Key_P), key(Qt::Key_M)}, "Menedzerwitryn1", nullptr},
        {"FileSaveAsSite", {alt(Qt::Key_P), key(Qt::Key_Z)}, "Zapiszjakowitryne1", nullptr},
        {"TransferConnect", {alt(Qt::Key_T), key(Qt::Key_P)}, "Pocz1", nullptr},
        {"TransferPassive", {alt(Qt::Key_T), key(Qt::Key_T)}, "cPassive", nullptr},
        {"TransferRequireTLS", {alt(Qt::Key_T), key(Qt::Key_W)}, "Wymagajszyfrowania1", nullptr},
        {"TransferLog", {alt(Qt::Key_T), key(Qt::Key_D)}, "Dziennikkomunikatw1", nullptr},
        {"TransferServerSizes", {alt(Qt::Key_T), key(Qt::Key_S)}, "Pytajserwer1", nullptr},
        {"TransferKeepAliveOff", {alt(Qt::Key_T), key(Qt::Key_Z), enter}, "KeepAlive0", nullptr},
        {"TransferKeepAlive30", {alt(Qt::Key_T), key(Qt::Key_Z), down, enter}, "KeepAlive30", nullptr},
        {"TransferKeepAlive300",
         {alt(Qt::Key_T), key(Qt::Key_Z), down, down, down, down, enter},
         "KeepAlive300",
         nullptr},
        {"ManageCopy", {alt(Qt::Key_Z), key(Qt::Key_K)}, "Kopiuj1", nullptr},
        {"ManageDelete", {alt(Qt::Key_Z), key(Qt::Key_U)}, "Usu1", nullptr},
        {"ManageNewDirectory", {alt(Qt::Key_Z), key(Qt::Key_N)}, "Nowykatalog1", nullptr},
        {"ManageRename", {alt(Qt::Key_Z), key(Qt::Key_Z)}, "Zmiennazwe1", nullptr},
        {"ManageRefresh", {alt(Qt::Key_Z), key(Qt::Key_O)}, "Odswiez1", nullptr},
        {"ManageOpen", {alt(Qt::Key_Z), key(Qt::Key_T)}, "Otworz1", nullptr},
        {"ManageCopyAddress", {alt(Qt::Key_Z), key(Qt::Key_A)}, "Kopiujadres1", nullptr},
        {"ManageProperties", {alt(Qt::Key_Z), key(Qt::Key_W)}, "Wlasciwosci1", nullptr},
        {"AltEnter", {QKeySequence(Qt::ALT | Qt::Key_Return)}, "Wlasciwosci1", nullptr},
        {"ViewCompare", {alt(Qt::Key_W), key(Qt::Key_P)}, "Porownajkatalogi1", nullptr},
        {"ViewSyncBrowsing", {alt(Qt::Key_W), key(Qt::Key_R)}, "Synchroniczneprzegladanie1", nullptr},
        {"HelpAbout", {alt(Qt::Key_C), key(Qt::Key_O)}, "OPlovik1", nullptr},
        {"ViewList", {alt(Qt::Key_W), key(Qt::Key_L)}, "Lista1", nullptr},
        {"ViewDetails", {alt(Qt::Key_W), key(Qt::Key_S)}, "Szczegoly1", nullptr},
        {"ViewSortByName", {alt(Qt::Key_W), key(Qt::Key_O), enter}, "SortColumn0", nullptr},
        {"ViewSortDescending", {alt(Qt::Key_W), key(Qt::Key_O), key(Qt::Key_M)}, "SortDescending1", nullptr},
        {"ViewFilter", {alt(Qt::Key_W), key(Qt::Key_F)}, "Filtr1", nullptr},
        {"CtrlF", {QKeySequence(Qt::CTRL | Qt::Key_F)}, "Filtr1", nullptr},
        {"ViewQueuePane", {alt(Qt::Key_W), key(Qt::Key_K)}, "Kolejkatransferow1", nullptr},
        {"CtrlK", {QKeySequence(Qt::CTRL | Qt::Key_K)}, "Kolejkatransferow1", nullptr},
        {"TransferParallel1", {alt(Qt::Key_T), key(Qt::Key_N), enter}, "Parallel1", nullptr},
        {"TransferParallel3", {alt(Qt::Key_T), key(Qt::Key_N), down, down, enter}, "Parallel3", nullptr},
        {"CtrlS", {QKeySequence(Qt::CTRL | Qt::Key_S)}, "Menedzerwitryn1", nullptr},
        {"F5", {key(Qt::Key_F5)}, "Odswiez1", nullptr},
        {"F7", {key(Qt::Key_F7)}, "Nowykatalog1", nullptr},
        {"F2", {key(Qt::Key_F2)}, "Zmiennazwe1", nullptr},
        {"Delete", {key(Qt::Key_Delete)}, "Usu1", nullptr},
        {"CtrlL", {QKeySequence(Qt::CTRL | Qt::Key_L)}, nullptr, "eHost"},
        {"CtrlQ", {QKeySequence(Qt::CTRL | Qt::Key_Q)}, "Wyjcie1", nullptr},
    };
    for (const KeyRoute& route : routes) {
        SCOPED_TRACE(route.Name);
        Settle();
        // Keys such as Delete and F2 act on the active pane; in a text field Delete would edit the
        // text instead.
        Child<QWidget>("rList")->setFocus();
        // Cleared after Settle, so that nothing set off by the tidying counts for this row.
        Triggered.clear();
        for (const QKeySequence& k : route.Keys) {
            Press(k);
            // A menu heading or a submenu opens before the next key goes to it.
            QCoreApplication::processEvents();
        }
        if (route.Action != nullptr) {
            // The whole list is compared, so a key that runs a second command, or the right one
            // twice, fails too.
            EXPECT_EQ(Triggered, std::vector<std::string>{route.Action});
        }
        if (route.Focus != nullptr) {
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(FromQ(QApplication::focusWidget()->objectName()), route.Focus);
        }
    }
}

TEST_F(KeyboardReachTest, TheSiteManagerClosesWithEscAndSavesWithEnter)
{
    struct Case {
        const char* Name;
        Qt::Key Key;
        int Result;
    };
    for (const Case& c :
         {Case{"Esc", Qt::Key_Escape, QDialog::Rejected}, Case{"Enter", Qt::Key_Return, QDialog::Accepted}}) {
        SCOPED_TRACE(c.Name);
        Settle();
        Press(QKeySequence(Qt::CTRL | Qt::Key_S));
        TSiteManagerDialog* sites = Window->SiteManager();
        ASSERT_NE(sites, nullptr);
        // -1 is neither QDialog::Rejected (0) nor QDialog::Accepted (1), so it marks a dialog that
        // has not finished.
        int result = -1;
        QObject::connect(sites, &QDialog::finished, [&](int AResult) { result = AResult; });
        // Enter from the site tree, where the focus starts, reaches the default button.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QApplication::focusWidget() != nullptr && sites->isAncestorOf(QApplication::focusWidget()); },
            2000));
        // A key the focused control does not use passes up to the dialog, where QDialog takes Esc
        // as reject and Enter as a click on the default button.
        QTest::keyClick(QApplication::focusWidget(), c.Key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, 2000));
        EXPECT_EQ(result, c.Result);
        // The window must forget the closed dialog, since Settle and the next round take a
        // non-null pointer for an open one.
        EXPECT_EQ(Window->SiteManager(), nullptr);
    }
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(KeyboardReachTest, EscClosesTheLogAndTheAboutWindow)
{
    struct Case {
        const char* Name;
        std::vector<QKeySequence> Open;
        // A function rather than a pointer, so the window is looked up only after the keys in Open
        // have been pressed.
        std::function<QWidget*()> Shown;
    };
    const Case cases[] = {
        {"Log",
         {QKeySequence(Qt::ALT | Qt::Key_T), QKeySequence(Qt::Key_D)},
         [this] { return static_cast<QWidget*>(Window->LogWindow()); }},
        {"About",
         {QKeySequence(Qt::ALT | Qt::Key_C), QKeySequence(Qt::Key_O)},
         [this] { return static_cast<QWidget*>(About.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Settle();
        for (const QKeySequence& k : c.Open) {
            Press(k);
            QCoreApplication::processEvents();
        }
        QWidget* shown = c.Shown();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, 5000));
        // Press sends to the focus widget of the active window and otherwise to the main window,
        // so without this Esc could miss the window it should close.
        shown->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown, 5000));
        Press(QKeySequence(Qt::Key_Escape));
        // The pointer is still used after Esc, which relies on the window being hidden and not
        // deleted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown->isVisible(); }, 2000));
    }
}
