/*
 * Ties one set of menu actions, shared by the menu bar and the lists' context menus, to the
 * controller, and paints comparison marks on plain list widgets. The actions are built in the
 * constructor, where their signals are wired through FRun to the controller, so they must exist
 * before AddToMenus or AttachContextMenu places them. A context menu request goes through an event
 * filter that passes a viewport position and its origin to a lambda, which settles the selection,
 * activates the pane and then pops the menu up. The edit timer and the properties dialog are kept
 * here as well, and the dialog is replaced rather than stacked.
 */
#include "app/qt/PaneTools.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMainWindow>
#include <QShortcut>
#include <QUrl>

#include "app/controller/AppStrings.h"
#include "app/qt/QtText.h"

namespace plovik::app {

// Goes through fromLocalFile so that characters such as '#' or '%' in a file name are taken as
// part of the path and not as URL syntax. The result is what openUrl reports.
bool TDesktopOpener::OpenFile(const std::string& APath)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(APath)));
}

namespace {

// Hands the list's context menu events on with their place in the viewport and whether
// the mouse asked (else the keyboard).
class TContextMenuFilter : public QObject {
public:
    // The list is the filter's parent, so the filter lives as long as the list it points to.
    TContextMenuFilter(QAbstractItemView* AList, std::function<void(const QPoint&, bool)> AShow)
        : QObject(AList), FList(AList), FShow(std::move(AShow))
    {
    }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() != QEvent::ContextMenu)
            return false;
        auto* event = static_cast<QContextMenuEvent*>(AEvent);
        const bool mouse = event->reason() == QContextMenuEvent::Mouse;
        // The event's position is relative to the widget that received it. One sent to the list
        // itself is mapped into the viewport, because indexAt and visualRect work in viewport
        // coordinates.
        QPoint at = event->pos();
        if (AWatched != FList->viewport())
            at = FList->viewport()->mapFrom(FList, at);
        FShow(at, mouse);
        // Consumes the event, so the list's own context menu handling does not follow.
        return true;
    }

private:
    QAbstractItemView* FList;
    std::function<void(const QPoint&, bool)> FShow;
};

} // namespace

void MarkListItems(QListWidget* AList, const TCompareMarks& AMarks,
                   const std::function<std::string(const QListWidgetItem*)>& ANameOf)
{
    for (int row = 0; row < AList->count(); ++row) {
        QListWidgetItem* item = AList->item(row);
        const std::string name = ANameOf(item);
        if (name.empty())
            continue;
        const auto found = AMarks.find(name);
        // A name missing from AMarks gets the look of cmSame. Whether an item counts as marked
        // depends only on its look having a background colour.
        const TMarkLook& look = MarkLook(found == AMarks.end() ? cmSame : found->second);
        const bool marked = look.Background.isValid();
        // The mark's icon stands in for the list's own while the comparison shows.
        if (marked && !item->data(Qt::UserRole + 10).isValid())
            item->setData(Qt::UserRole + 10, item->icon());
        // Role UserRole + 10 holds the item's own icon while a mark covers it. It is filled only
        // when empty, so going from one mark to another does not save the first mark's icon as the
        // item's own. Restoring also empties the role, so that the next comparison saves the icon
        // afresh.
        if (!marked && item->data(Qt::UserRole + 10).isValid()) {
            item->setIcon(item->data(Qt::UserRole + 10).value<QIcon>());
            item->setData(Qt::UserRole + 10, QVariant());
        } else if (marked) {
            item->setIcon(look.Icon);
        }
        // An invalid QVariant hands the colour back to the view's palette. Marked items get black
        // text along with their background, whatever the palette's text colour is.
        item->setData(Qt::BackgroundRole, marked ? QVariant(look.Background) : QVariant());
        item->setData(Qt::ForegroundRole, marked ? QVariant(QColor(Qt::black)) : QVariant());
        item->setToolTip(look.Tip);
        item->setData(Qt::AccessibleDescriptionRole, marked ? QVariant(look.Tip) : QVariant());
    }
}

// The actions are children of the window, and the menus only refer to them. FRun must call its
// handler before it returns, since the handlers capture the slot's locals, such as AOn, by
// reference.
TPaneTools::TPaneTools(QMainWindow* AWindow, TmForm* AController, std::function<void(const std::function<void()>&)> ARun)
    : QObject(AWindow), FWindow(AWindow), FController(AController), FRun(std::move(ARun))
{
    // AMnemonic: the position of the item's letter in its caption, one its menu has free.
    const auto action = [this](const char* AName, const char* ACaption, int AMnemonic, const char* ADescription,
                               bool ACheckable) {
        // The position counts characters of the converted QString, not bytes of the source text: 1
        // in "Otwórz" gives "O&twórz".
        QString caption = ToQ(ACaption);
        caption.insert(AMnemonic, '&');
        auto* a = new QAction(caption, FWindow);
        a->setObjectName(AName);
        a->setCheckable(ACheckable);
        a->setStatusTip(ToQ(ADescription));
        return a;
    };
    FCompare = action("Porownajkatalogi1", AppStrings::MenuCompare, 0, AppStrings::AccCompare, true);
    FSync = action("Synchroniczneprzegladanie1", AppStrings::MenuSyncBrowsing, 15, AppStrings::AccSyncBrowsing, true);
    FOpen = action("Otworz1", AppStrings::MenuOpen, 1, AppStrings::AccOpen, false);
    FCopyAddress = action("Kopiujadres1", AppStrings::MenuCopyAddress, 7, AppStrings::AccCopyAddress, false);
    FProperties = action("Wlasciwosci1", AppStrings::MenuProperties, 0, AppStrings::AccProperties, false);
    FProperties->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    FProperties->setShortcutContext(Qt::WindowShortcut);
    // Adding the action to the window itself lets its shortcut work across the window without
    // depending on a menu.
    FWindow->addAction(FProperties);
    // toggled also fires when code changes the checked state, not just on a click, so setChecked
    // with a new value reaches the controller too. Setting the state it already has emits nothing.
    connect(FCompare, &QAction::toggled, this, [this](bool AOn) { FRun([&] { FController->SetCompareDirectories(AOn); }); });
    connect(FSync, &QAction::toggled, this, [this](bool AOn) { FRun([&] { FController->SetSynchronizedBrowsing(AOn); }); });
    connect(FOpen, &QAction::triggered, this, [this] { FRun([&] { FController->Otworz1Click(); }); });
    connect(FCopyAddress, &QAction::triggered, this, [this] { FRun([&] { FController->Kopiujadres1Click(); }); });
    connect(FProperties, &QAction::triggered, this, [this] { FRun([&] { FController->Wlasciwosci1Click(); }); });
    FEditTimer.setObjectName("EditWatchTimer");
    connect(&FEditTimer, &QTimer::timeout, this, [this] { FRun([&] { FController->EditWatchTimer(); }); });
    // The controller receives the address of a member, so it must not use the opener once this
    // object is gone.
    FController->SetFileOpener(&FOpener);
}

void TPaneTools::AddToMenus(QMenuBar* ABar, QMenu* AManage, QMenu* AHelp)
{
    // The menu is looked up by object name, so one made elsewhere in the window is extended after
    // a separator instead of being doubled.
    QMenu* view = FWindow->findChild<QMenu*>("Widok1");
    if (view == nullptr) {
        view = new QMenu(ToQ(AppStrings::MenuView), ABar);
        view->setObjectName("Widok1");
        ABar->insertMenu(AHelp->menuAction(), view);
        // Alt+W opens it, as Alt with their letters opens the other menus.
        auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_W), FWindow);
        connect(key, &QShortcut::activated, this, [ABar, view] { ABar->setActiveAction(view->menuAction()); });
    } else {
        view->addSeparator();
    }
    view->addAction(FCompare);
    view->addAction(FSync);
    AManage->addSeparator();
    AManage->addAction(FOpen);
    AManage->addAction(FCopyAddress);
    AManage->addAction(FProperties);
}

QMenu* TPaneTools::AttachContextMenu(QAbstractItemView* AList, const char* AName, const char* AAccessibleName,
                                     const std::vector<QAction*>& AItems, std::function<void()> AActivate)
{
    auto* menu = new QMenu(AList);
    menu->setObjectName(AName);
    // The title is what names a menu for a screen reader here (a popup does not show it).
    menu->setTitle(ToQ(AAccessibleName));
    menu->setAccessibleName(ToQ(AAccessibleName));
    menu->setAccessibleDescription(ToQ(AppStrings::ContextMenuDescription));
    for (QAction* item : AItems)
        if (item == nullptr)
            menu->addSeparator();
        else
            menu->addAction(item);
    // The order matters: the selection is settled first, then AActivate runs, and the menu opens
    // last, over the final state. AActivate is copied into the lambda because it is called again
    // at each opening.
    auto* filter = new TContextMenuFilter(AList, [this, AList, menu, AActivate](const QPoint& AAt, bool AMouse) {
        QPoint at = AAt;
        const QModelIndex index = AList->indexAt(AAt);
        if (AMouse && index.isValid()) {
            // A right click inside the selection keeps it: with rows 2, 3 and 4 selected, a click
            // on 3 leaves all three, while a click on 7 leaves just 7. A click on empty space
            // changes nothing.
            if (!AList->selectionModel()->isSelected(index))
                AList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
        } else if (!AMouse) {
            // The keyboard's menu key (or Shift+F10): beside the current entry, the
            // choice as it stands.
            const QRect rect = AList->visualRect(AList->currentIndex());
            // With no current entry the rectangle is invalid, and the menu opens near the
            // viewport's top left corner.
            at = rect.isValid() ? rect.center() : QPoint(4, 4);
        }
        FRun([&] { AActivate(); });
        // popup returns at once, unlike exec, so the chosen action runs later from the event loop.
        menu->popup(AList->viewport()->mapToGlobal(at));
    });
    // Both widgets are watched because mouse requests arrive at the viewport and keyboard requests
    // at the list, which holds the focus.
    AList->installEventFilter(filter);
    AList->viewport()->installEventFilter(filter);
    return menu;
}

void TPaneTools::SetEditWatchTimer(int32_t AMilliseconds)
{
    if (AMilliseconds <= 0) {
        FEditTimer.stop();
        return;
    }
    // Starting a running timer restarts it with the new interval. It repeats until a zero or
    // negative value stops it.
    FEditTimer.start(AMilliseconds);
}

void TPaneTools::ShowProperties(const TEntryProperties& AProperties, const TModeChanger& AChange)
{
    // FDialog is a QPointer and turns null when a closed dialog deletes itself, so this test does
    // not touch a dialog the user has already dismissed.
    if (FDialog)
        FDialog->close();
    FDialog = new TPropertiesDialog(AProperties, AChange, FWindow);
    FDialog->setAttribute(Qt::WA_DeleteOnClose);
    FDialog->show();
    FDialog->raise();
    FDialog->activateWindow();
}

} // namespace plovik::app
