// Menu items as a screen reader reads them, with a description: Qt's own menu items
// have a name and a shortcut only. The description of an item is its action's status
// tip (QAction::setStatusTip); an item that opens a submenu without one has its menu's
// accessible description. Installed once for the application.
#pragma once

namespace plovik::app {

void InstallAccessibleMenuItems();

} // namespace plovik::app
