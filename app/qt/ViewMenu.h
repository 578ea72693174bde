// The "Widok" menu of the main window: "Lista" or "Szczegóły" for both panes, and
// "Filtr" (Ctrl+F) on the active pane; each pane's sort column and direction, and the
// choice of view, are remembered in the settings.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QSettings>
#include <functional>
#include <vector>

namespace plovik::app {

class TPaneView;

class TViewMenu : public QObject {
    Q_OBJECT
public:
    // Where the choices are kept.
    static constexpr const char* DetailsKey = "view/details";
    static constexpr const char* RemoteSortColumnKey = "view/remoteSortColumn";
    static constexpr const char* RemoteSortOrderKey = "view/remoteSortOrder";
    static constexpr const char* LocalSortColumnKey = "view/localSortColumn";
    static constexpr const char* LocalSortOrderKey = "view/localSortOrder";

    // Adds the menu to ABar before ABefore (nullptr: at the end). ARemoteActive tells
    // which pane the filter goes to.
    TViewMenu(QMenuBar* ABar, QAction* ABefore, TPaneView* ARemote, TPaneView* ALocal, QSettings* ASettings,
              std::function<bool()> ARemoteActive, QObject* AParent);

    QMenu* Menu() const { return FMenu; }
    QAction* ListAction() const { return FList; }
    QAction* DetailsAction() const { return FDetails; }
    QAction* FilterAction() const { return FFilter; }
    bool DetailsShown() const { return FDetails->isChecked(); }

signals:
    // The user chose "Szczegóły" (true) or "Lista".
    void detailsChanged(bool AOn);

private:
    void Restore(TPaneView* AView, const char* AColumnKey, const char* AOrderKey);
    void Remember(TPaneView* AView, const char* AColumnKey, const char* AOrderKey);
    void ShowDetails(bool AOn);
    // The active pane's view, and the sort items showing its order.
    TPaneView* ActiveView() const { return FRemoteActive() ? FRemote : FLocal; }
    void ShowSort();

    QMenu* FMenu;
    QAction* FList;
    QAction* FDetails;
    QAction* FFilter;
    QMenu* FSort;
    std::vector<QAction*> FSortColumns;
    QAction* FDescending;
    std::function<bool()> FRemoteActive;
    TPaneView* FRemote;
    TPaneView* FLocal;
    QSettings* FSettings;
};

} // namespace plovik::app
