// The window's pane tools in Qt: the "Widok" items of the comparison and synchronised
// browsing, "Otwórz", "Kopiuj adres" and "Właściwości...", the context menus of the
// lists, the look of the comparison marks, the desktop's opener and the timer that looks
// at the copies open for editing.
#pragma once

#include <QAbstractItemView>
#include <QAction>
#include <QColor>
#include <QIcon>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/controller/MainForm.h"
#include "app/qt/CompareMarks.h"
#include "app/qt/PropertiesDialog.h"

namespace plovik::app {

// Opens a file with the desktop's application for its type.
class TDesktopOpener : public TFileOpener {
public:
    bool OpenFile(const std::string& APath) override;
};


// Marks the items of AList by their names (ANameOf; an empty name: the item is not an
// entry of the directory compared and stays as it is): the look of each mark; items
// without one lose any mark they had.
void MarkListItems(QListWidget* AList, const TCompareMarks& AMarks,
                   const std::function<std::string(const QListWidgetItem*)>& ANameOf);

class TPaneTools : public QObject {
    Q_OBJECT
public:
    // AWindow holds the menu bar; AController gets the commands; ARun runs a handler as
    // the window runs every handler (errors reported).
    TPaneTools(QMainWindow* AWindow, TmForm* AController, std::function<void(const std::function<void()>&)> ARun);

    QAction* Compare() const { return FCompare; }
    QAction* Sync() const { return FSync; }
    QAction* Open() const { return FOpen; }
    QAction* CopyAddress() const { return FCopyAddress; }
    QAction* Properties() const { return FProperties; }
    // The "Widok" menu's items go into the window's "Widok" menu (made before AHelp when
    // there is none yet); "Otwórz", "Kopiuj adres" and "Właściwości..." into AManage.
    void AddToMenus(QMenuBar* ABar, QMenu* AManage, QMenu* AHelp);
    // A context menu on AList with AItems (nullptr: a separator); AActivate runs first
    // (the pane becomes the active one). The entry under the pointer is chosen first,
    // unless it is among those chosen already.
    QMenu* AttachContextMenu(QAbstractItemView* AList, const char* AName, const char* AAccessibleName,
                             const std::vector<QAction*>& AItems, std::function<void()> AActivate);
    TFileOpener* Opener() { return &FOpener; }
    void SetEditWatchTimer(int32_t AMilliseconds);
    QTimer* EditTimer() { return &FEditTimer; }
    // Shows the properties (the one dialog at a time).
    void ShowProperties(const TEntryProperties& AProperties, const TModeChanger& AChange);
    TPropertiesDialog* PropertiesDialog() const { return FDialog; }

private:
    QMainWindow* FWindow;
    TmForm* FController;
    std::function<void(const std::function<void()>&)> FRun;
    QAction* FCompare;
    QAction* FSync;
    QAction* FOpen;
    QAction* FCopyAddress;
    QAction* FProperties;
    QTimer FEditTimer;
    TDesktopOpener FOpener;
    QPointer<TPropertiesDialog> FDialog;
};

} // namespace plovik::app
