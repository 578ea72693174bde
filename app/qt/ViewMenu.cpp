#include "app/qt/ViewMenu.h"

#include <QActionGroup>
#include <QHeaderView>

#include "app/controller/AppStrings.h"
#include "app/qt/PaneView.h"
#include "app/qt/QtText.h"

namespace plovik::app {

TViewMenu::TViewMenu(QMenuBar* ABar, QAction* ABefore, TPaneView* ARemote, TPaneView* ALocal, QSettings* ASettings,
                     std::function<bool()> ARemoteActive, QObject* AParent)
    : QObject(AParent), FMenu(new QMenu(ToQ(AppStrings::MenuView), ABar)), FRemote(ARemote), FLocal(ALocal),
      FSettings(ASettings)
{
    FMenu->setObjectName("Widok1");
    ABar->insertMenu(ABefore, FMenu);
    const auto item = [this](const char* AName, const char* ACaption) {
        QAction* action = FMenu->addAction(QString("&") + ToQ(ACaption));
        action->setObjectName(AName);
        return action;
    };
    FList = item("Lista1", AppStrings::MenuViewList);
    FDetails = item("Szczegoly1", AppStrings::MenuViewDetails);
    auto* group = new QActionGroup(this);
    for (QAction* choice : {FList, FDetails}) {
        choice->setCheckable(true);
        group->addAction(choice);
    }
    FMenu->addSeparator();
    FFilter = item("Filtr1", AppStrings::MenuFilter);
    FFilter->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));

    const bool details = FSettings->value(DetailsKey, false).toBool();
    (details ? FDetails : FList)->setChecked(true);
    ShowDetails(details);
    connect(group, &QActionGroup::triggered, this, [this](QAction* AChoice) {
        ShowDetails(AChoice == FDetails);
        FSettings->setValue(DetailsKey, AChoice == FDetails);
        emit detailsChanged(AChoice == FDetails);
    });
    connect(FFilter, &QAction::triggered, this, [this, ARemoteActive] {
        TPaneView* view = ARemoteActive() ? FRemote : FLocal;
        if (view->isEnabled())
            view->ShowFilter();
    });

    Restore(FRemote, RemoteSortColumnKey, RemoteSortOrderKey);
    Restore(FLocal, LocalSortColumnKey, LocalSortOrderKey);
    connect(FRemote, &TPaneView::sortChanged, this, [this] { Remember(FRemote, RemoteSortColumnKey, RemoteSortOrderKey); });
    connect(FLocal, &TPaneView::sortChanged, this, [this] { Remember(FLocal, LocalSortColumnKey, LocalSortOrderKey); });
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
