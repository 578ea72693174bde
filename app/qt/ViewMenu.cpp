/*
 * Builds the view menu and keeps it, the two panes and the settings in step. The constructor
 * creates the items, applies the saved view and sort, and only then connects the panes' sort
 * signals that write changes back. The view choice applies to both panes, while sorting and
 * filtering go to the pane that is active at the moment of the click. The panes and settings are
 * held as plain pointers, so they must stay alive while the menu can be used.
 */
#include "app/qt/ViewMenu.h"

#include <QActionGroup>
#include <QHeaderView>

#include "app/controller/AppStrings.h"
#include "app/qt/PaneView.h"
#include "app/qt/QtText.h"

namespace plovik::app {

TViewMenu::TViewMenu(QMenuBar* ABar, QAction* ABefore, TPaneView* ARemote, TPaneView* ALocal, QSettings* ASettings,
                     std::function<bool()> ARemoteActive, QObject* AParent)
    : QObject(AParent), FMenu(new QMenu(ToQ(AppStrings::MenuView), ABar)), FRemoteActive(std::move(ARemoteActive)),
      FRemote(ARemote), FLocal(ALocal), FSettings(ASettings)
{
    FMenu->setObjectName("Widok1");
    FMenu->setAccessibleName(ToQ(AppStrings::MenuView));
    FMenu->setAccessibleDescription(ToQ(AppStrings::ViewMenuDescription));
    ABar->insertMenu(ABefore, FMenu);
    // An item's description is its tip and its status line, which assistive tools read.
    const auto item = [](QMenu* AMenu, const char* AName, const char* ACaption, const char* ADescription) {
        QAction* action = AMenu->addAction(QString("&") + ToQ(ACaption));
        action->setObjectName(AName);
        action->setToolTip(ToQ(ADescription));
        action->setStatusTip(ToQ(ADescription));
        action->setWhatsThis(ToQ(ADescription));
        return action;
    };
    FList = item(FMenu, "Lista1", AppStrings::MenuViewList, AppStrings::ViewListDescription);
    FDetails = item(FMenu, "Szczegoly1", AppStrings::MenuViewDetails, AppStrings::ViewDetailsDescription);
    // An action group is exclusive by default: checking one item unchecks the other. DetailsShown
    // relies on this, as it looks at one item only.
    auto* group = new QActionGroup(this);
    for (QAction* choice : {FList, FDetails}) {
        choice->setCheckable(true);
        group->addAction(choice);
    }
    FMenu->addSeparator();
    // The sort of the active pane, from the keyboard as from its header.
    // Its letter is the "o": the "S" is "Szczegóły"'s.
    FSort = FMenu->addMenu(ToQ(AppStrings::MenuSort).insert(1, '&'));
    FSort->setObjectName("Sortuj1");
    FSort->setAccessibleName(ToQ(AppStrings::MenuSort));
    FSort->setAccessibleDescription(ToQ(AppStrings::SortMenuDescription));
    auto* columns = new QActionGroup(this);
    static const char* const captions[] = {AppStrings::ColumnName, AppStrings::ColumnSize, AppStrings::ColumnType,
                                           AppStrings::ColumnTime, AppStrings::ColumnPermissions, AppStrings::ColumnOwner};
    // The captions must stand in the order of the model's column numbers, with one for each
    // column. The number goes into the item's data, where the sort and ShowSort read it back.
    for (int column = 0; column < TPaneModel::pcCount; ++column) {
        QAction* choice = item(FSort, "", captions[column], AppStrings::SortMenuDescription);
        choice->setObjectName(QString("SortColumn%1").arg(column));
        choice->setCheckable(true);
        choice->setData(column);
        columns->addAction(choice);
        FSortColumns.push_back(choice);
    }
    FSort->addSeparator();
    FDescending = item(FSort, "SortDescending1", AppStrings::MenuSortDescending, AppStrings::SortDescendingDescription);
    FDescending->setCheckable(true);
    // The active pane, or its order through a header click, may have changed since the menu was
    // last open, so the marks are read afresh each time.
    connect(FSort, &QMenu::aboutToShow, this, [this] { ShowSort(); });
    // Serves both the column items and the direction item: each click reads the whole state of the
    // menu, so changing the direction keeps the column and the other way round. Qt toggles an item
    // before it emits triggered, so the new state is seen here.
    const auto sortActive = [this] {
        TPaneView* view = ActiveView();
        int column = TPaneModel::pcName;
        for (QAction* choice : FSortColumns)
            if (choice->isChecked())
                column = choice->data().toInt();
        // The checked column may be one the active pane lacks; the sort is then left as it is.
        if (column < view->Model()->columnCount())
            view->sortByColumn(column, FDescending->isChecked() ? Qt::DescendingOrder : Qt::AscendingOrder);
    };
    connect(columns, &QActionGroup::triggered, this, sortActive);
    connect(FDescending, &QAction::triggered, this, sortActive);
    FFilter = item(FMenu, "Filtr1", AppStrings::MenuFilter, AppStrings::ViewFilterDescription);
    FFilter->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));

    const bool details = FSettings->value(DetailsKey, false).toBool();
    (details ? FDetails : FList)->setChecked(true);
    // Called directly because setChecked does not emit triggered, the signal connected below.
    ShowDetails(details);
    connect(group, &QActionGroup::triggered, this, [this](QAction* AChoice) {
        ShowDetails(AChoice == FDetails);
        FSettings->setValue(DetailsKey, AChoice == FDetails);
        emit detailsChanged(AChoice == FDetails);
    });
    connect(FFilter, &QAction::triggered, this, [this] {
        TPaneView* view = ActiveView();
        if (view->isEnabled())
            view->ShowFilter();
    });

    // Restoring comes before the connections below, so it cannot write the settings back while
    // they are still being read.
    Restore(FRemote, RemoteSortColumnKey, RemoteSortOrderKey);
    Restore(FLocal, LocalSortColumnKey, LocalSortOrderKey);
    connect(FRemote, &TPaneView::sortChanged, this, [this] { Remember(FRemote, RemoteSortColumnKey, RemoteSortOrderKey); });
    connect(FLocal, &TPaneView::sortChanged, this, [this] { Remember(FLocal, LocalSortColumnKey, LocalSortOrderKey); });
}

void TViewMenu::ShowSort()
{
    // The local pane has no permissions or owner.
    TPaneView* view = ActiveView();
    for (QAction* choice : FSortColumns) {
        // With four columns, for example, item 3 stays visible and item 4 is hidden, since 4 < 4
        // is false. Setting the marks from code emits no triggered signal, so opening the menu
        // does not sort the pane again.
        choice->setVisible(choice->data().toInt() < view->Model()->columnCount());
        choice->setChecked(choice->data().toInt() == view->header()->sortIndicatorSection());
    }
    FDescending->setChecked(view->header()->sortIndicatorOrder() == Qt::DescendingOrder);
}

void TViewMenu::ShowDetails(bool AOn)
{
    FRemote->SetDetails(AOn);
    FLocal->SetDetails(AOn);
}

void TViewMenu::Restore(TPaneView* AView, const char* AColumnKey, const char* AOrderKey)
{
    // A column the pane does not have (a damaged setting) falls back to the names.
    int column = FSettings->value(AColumnKey, int(TPaneModel::pcName)).toInt();
    if (column < 0 || column >= AView->Model()->columnCount())
        column = TPaneModel::pcName;
    // Only a stored 1 means descending; a missing or unreadable value gives ascending. Remember
    // writes the same 1 and 0.
    const Qt::SortOrder order =
        FSettings->value(AOrderKey, 0).toInt() == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
    AView->header()->setSortIndicator(column, order);
}

void TViewMenu::Remember(TPaneView* AView, const char* AColumnKey, const char* AOrderKey)
{
    FSettings->setValue(AColumnKey, AView->header()->sortIndicatorSection());
    FSettings->setValue(AOrderKey, AView->header()->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0);
}

} // namespace plovik::app
