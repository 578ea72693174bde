/*
 * Gives widgets and actions the names and descriptions a screen reader speaks. For whole windows,
 * a table pairs object names with texts; SetAccessibleTexts finds the objects and SetTexts puts
 * each text where its kind of object keeps it. Questions and prompts are described from their own
 * parts instead, and an event filter on the application fills in buttons that the toolkit makes by
 * itself. The tables reach only objects that exist at the time of the call, so a window is
 * described after it is built.
 */
#include "app/qt/AccessibleTexts.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include "app/controller/AppStrings.h"
#include "app/qt/QtText.h"
#include "platform/SysUtils.h"

namespace plovik::app {

namespace {

// An action has no accessible description, so its text goes into the status tip, from which
// TAccessibleMenuItem reads it; AName is not used for actions. For a widget a null AName keeps the
// name it already has. Other kinds of object are left as they are.
void SetTexts(QObject* AObject, const char* AName, const char* ADescription)
{
    if (auto* widget = qobject_cast<QWidget*>(AObject)) {
        if (AName != nullptr)
            widget->setAccessibleName(ToQ(AName));
        widget->setAccessibleDescription(ToQ(ADescription));
    } else if (auto* action = qobject_cast<QAction*>(AObject)) {
        action->setStatusTip(ToQ(ADescription));
    }
}

// Describes the toolkit's own buttons as they are polished, before they are first shown.
class TToolkitDescriptions : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        // The filter sees every event of the application's objects, so this cheap test comes
        // first. By the time of Polish a button has its parent and object name, which the tests
        // below depend on.
        if (AEvent->type() != QEvent::Polish)
            return false;
        // A description set elsewhere is kept: only buttons without one are filled in.
        if (auto* button = qobject_cast<QPushButton*>(AWatched);
            button != nullptr && button->accessibleDescription().isEmpty())
            if (auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget())) {
                // A button that was added with a caption of its own is no standard button and
                // falls to the default, without a text.
                switch (box->standardButton(button)) {
                case QDialogButtonBox::Ok: SetTexts(button, nullptr, AppStrings::AccDialogOk); break;
                case QDialogButtonBox::Cancel: SetTexts(button, nullptr, AppStrings::AccDialogCancel); break;
                case QDialogButtonBox::Close: SetTexts(button, nullptr, AppStrings::AccDialogClose); break;
                default: break;
                }
            }
        if (auto* button = qobject_cast<QToolButton*>(AWatched);
                button != nullptr && button->accessibleDescription().isEmpty()) {
                // These are the object names Qt itself gives to the tool bar's extension button
                // and the tab bar's scroll buttons, so the match depends on Qt keeping them.
                const QString name = button->objectName();
                if (name == "qt_toolbar_ext_button")
                    SetTexts(button, AppStrings::AccToolBarMoreName, AppStrings::AccToolBarMore);
                else if (name == "ScrollLeftButton")
                    SetTexts(button, nullptr, AppStrings::AccTabsLeft);
                else if (name == "ScrollRightButton")
                    SetTexts(button, nullptr, AppStrings::AccTabsRight);
            }
        // The event is only watched; false lets it reach its object.
        return false;
    }
};

} // namespace

// Without an application object nothing is installed and the flag stays false, so a later call can
// still do it. The application is the filter's parent and deletes it.
void InstallToolkitDescriptions()
{
    static bool installed = false;
    if (!installed && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(new TToolkitDescriptions(QCoreApplication::instance()));
        installed = true;
    }
}

void SetAccessibleTexts(QObject* ARoot, std::initializer_list<TAccessibleText> ATexts)
{
    // A name that matches nothing is passed over silently: an object that is renamed loses its
    // texts until its table entry is renamed too.
    for (const TAccessibleText& text : ATexts) {
        const QString name = QString::fromLatin1(text.Object);
        // findChildren() looks only below ARoot, so the root is compared by itself.
        if (ARoot->objectName() == name)
            SetTexts(ARoot, text.Name, text.Description);
        // Every object of that name gets the texts, at any depth.
        for (QObject* o : ARoot->findChildren<QObject*>(name))
            SetTexts(o, text.Name, text.Description);
    }
}

// Menus are named first, from iconText(), which is the title without its letter's mark: "&File" is
// read as "File". The table follows, then the groups of choices that are matched by the start of
// their names, and last the tabs and the menu bar, which are reached directly.
void DescribeMainWindow(QMainWindow* AWindow)
{
    using namespace AppStrings;
    // A menu's name is its title.
    for (QMenu* menu : AWindow->findChildren<QMenu*>())
        menu->setAccessibleName(menu->menuAction()->iconText());
    // The keys are object names and must match them exactly. One text may serve two objects, as
    // AccConnect does for ToolButton2 and Pocz1, so a changed text changes both.
    SetAccessibleTexts(AWindow, {
        {"mForm", nullptr, AccMainWindow},
        {"ToolBar1", AccToolBarName, AccToolBar},
        {"ToolButton2", nullptr, AccConnect},
        {"ToolButton4", nullptr, AccCopy},
        {"ToolButton5", nullptr, AccDelete},
        {"ToolButton8", nullptr, AccCancel},
        {"ToolButton7", nullptr, AccAbout},
        {"eHost", nullptr, AccHost},
        {"eLogin", nullptr, AccLogin},
        {"eHaslo", nullptr, AccPassword},
        {"bConnect", nullptr, AccConnectButton},
        {"aRemote", AccRemotePaneName, AccRemotePane},
        {"aLocal", AccLocalPaneName, AccLocalPane},
        {"rList", AccRemoteListName, AccRemoteList},
        {"lDrives", AccDrivesName, AccDrives},
        {"lDirList", AccDirectoriesName, AccDirectories},
        {"lList", AccLocalListName, AccLocalList},
        {"Button1", nullptr, AccCopyButton},
        {"Button2", nullptr, AccDeleteButton},
        {"ProgressBar", AccProgressName, AccProgress},
        {"BatchBar", AccBatchName, AccBatch},
        {"Plik1", nullptr, AccMenuFile},
        {"ranswer1", nullptr, AccMenuTransfer},
        {"Zarzdzanie1", nullptr, AccMenuManage},
        {"Pomoc1", nullptr, AccMenuHelp},
        {"Podtrzymywaniepoczenia1", nullptr, AccMenuKeepAlive},
        {"Menedzerwitryn1", nullptr, AccSiteManagerItem},
        {"Zapiszjakowitryne1", nullptr, AccSaveAsSite},
        {"Wyjcie1", nullptr, AccExit},
        {"Pocz1", nullptr, AccConnect},
        {"cPassive", nullptr, AccPassive},
        {"Wymagajszyfrowania1", nullptr, AccRequireTLS},
        {"Przerwijtransfer1", nullptr, AccCancelItem},
        {"Dziennikkomunikatw1", nullptr, AccLog},
        {"Pytajserwer1", nullptr, AccServerSizes},
        {"KeepAlive0", nullptr, AccKeepAliveOff},
        {"Kopiuj1", nullptr, AccCopy},
        {"Usu1", nullptr, AccDelete},
        {"Nowykatalog1", nullptr, AccNewDirectory},
        {"Zmiennazwe1", nullptr, AccRename},
        {"Przenies1", nullptr, AccMoveTo},
        {"Odswiez1", nullptr, AccRefresh},
        {"OPlovik1", nullptr, AccAbout},
        {"Rownoczesnetransfery1", nullptr, AccMenuParallel},
        {"Kolejkatransferow1", nullptr, AccQueuePaneItem},
        {"Serwerposredniczacy1", nullptr, AccProxyItem},
    });
    // The choices of a group share one text and are found by prefix, so a new choice needs no
    // table entry. KeepAlive0 is left out of its group because the table has given it a text of
    // its own; an action named KeepAlive60 would get the shared one.
    for (QAction* choice : AWindow->findChildren<QAction*>()) {
        if (choice->objectName().startsWith("KeepAlive") && choice->objectName() != "KeepAlive0")
            choice->setStatusTip(ToQ(AccKeepAliveEvery));
        if (choice->objectName().startsWith("Parallel"))
            choice->setStatusTip(ToQ(AccParallelChoice));
    }
    // The queue pane's tabs: what each holds, as a tip and for a screen reader.
    if (auto* tabs = AWindow->findChild<QTabWidget*>("QueueTabs")) {
        // The order here must be the order of the tabs, as they are matched by index. The loop
        // ends at the shorter of the two: with two tabs the third tip is unused, and a fourth tab
        // would get none. A tip already set is kept.
        const char* const tips[] = {AccQueueTabWaiting, AccQueueTabFailed, AccQueueTabDone};
        for (int tab = 0; tab < tabs->count() && tab < int(std::size(tips)); ++tab)
            if (tabs->tabToolTip(tab).isEmpty())
                tabs->setTabToolTip(tab, ToQ(tips[tab]));
    }
    // QMainWindow::menuBar() makes an empty menu bar when there is none, so the pointer is not
    // null.
    AWindow->menuBar()->setAccessibleName(ToQ(AccMenuBarName));
    AWindow->menuBar()->setAccessibleDescription(ToQ(AccMenuBar));
}

// Only the tree is given a name, taken from SitesHeading; the null entries keep the names their
// widgets already have.
void DescribeSiteManager(QObject* ADialog)
{
    using namespace AppStrings;
    SetAccessibleTexts(ADialog, {
        {"SiteManager", nullptr, AccSiteManager},
        {"SiteTree", SitesHeading, AccSiteTree},
        {"SiteNew", nullptr, AccSiteNew},
        {"SiteNewFolder", nullptr, AccSiteNewFolder},
        {"SiteCopy", nullptr, AccSiteCopy},
        {"SiteRename", nullptr, AccSiteRename},
        {"SiteDelete", nullptr, AccSiteDelete},
        {"SiteFolder", nullptr, AccSiteFolder},
        {"SiteHost", nullptr, AccSiteHost},
        {"SitePort", nullptr, AccSitePort},
        {"SiteProtocol", nullptr, AccSiteProtocol},
        {"SiteLogin", nullptr, AccSiteLogin},
        {"SitePassword", nullptr, AccSitePassword},
        {"SiteAskPassword", nullptr, AccSiteAskPassword},
        {"SiteMode", nullptr, AccSiteMode},
        {"SiteLocalDirectory", nullptr, AccSiteLocalDirectory},
        {"SiteRemoteDirectory", nullptr, AccSiteRemoteDirectory},
        {"SiteParallel", nullptr, AccSiteParallel},
        {"SiteConnect", nullptr, AccSiteConnect},
        {"SiteOk", nullptr, AccSiteOk},
        {"SiteCancel", nullptr, AccSiteCancel},
    });
}

void DescribeLogWindow(QObject* AWindow)
{
    using namespace AppStrings;
    // The list of lines borrows its name from the text MenuLog, so changing that text also changes
    // what is read here.
    SetAccessibleTexts(AWindow, {{"LogWindow", nullptr, AccLogWindow}, {"mLog", MenuLog, AccLogLines}});
}

void DescribeAboutWindow(QObject* AWindow)
{
    using namespace AppStrings;
    // The search starts at AWindow, so Button1 is this window's OK button, although
    // DescribeMainWindow uses the same object name for its copy button.
    SetAccessibleTexts(AWindow, {{"Form2", nullptr, AccAboutWindow},
                                 {"ListBox1", AccAboutLinesName, AccAboutLines},
                                 {"Button1", nullptr, AccAboutOk}});
}

// Tells for each answer whether Enter or Esc picks it, judged by comparing the button with
// ADefault and AEscape. Either may be null, and then no button gets that role. ACaption is put
// into each text.
void DescribeQuestion(QMessageBox& ABox, const std::string& ACaption, const std::vector<QPushButton*>& AButtons,
                      QPushButton* ADefault, QPushButton* AEscape)
{
    // The text is copied now, so the box must have its question and its check box before this
    // call.
    ABox.setAccessibleDescription(ABox.text());
    if (QCheckBox* check = ABox.checkBox())
        check->setAccessibleDescription(ToQ(Format(AppStrings::AccQuestionCheck, {ACaption})));
    for (QPushButton* button : AButtons) {
        const char* text = AppStrings::AccAnswer;
        // The double role is tested first; otherwise the only button of a box, being both default
        // and escape, would be described as the default alone.
        if (button == ADefault && button == AEscape)
            text = AppStrings::AccAnswerOnly;
        else if (button == ADefault)
            text = AppStrings::AccAnswerDefault;
        else if (button == AEscape)
            text = AppStrings::AccAnswerEscape;
        button->setAccessibleDescription(ToQ(Format(text, {ACaption})));
    }
}

// The field and the buttons are looked up by type among the dialog's children, and a part that is
// not found is skipped. The label must be set before the call, as its text becomes the dialog's
// description.
void DescribePrompt(QInputDialog& ADialog, const char* AFieldDescription)
{
    ADialog.setAccessibleDescription(ADialog.labelText());
    if (auto* field = ADialog.findChild<QLineEdit*>())
        field->setAccessibleDescription(ToQ(AFieldDescription));
    if (auto* buttons = ADialog.findChild<QDialogButtonBox*>()) {
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
            ok->setAccessibleDescription(ToQ(AppStrings::AccPromptOk));
        if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel))
            cancel->setAccessibleDescription(ToQ(AppStrings::AccPromptCancel));
    }
}

} // namespace plovik::app
