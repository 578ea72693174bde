// Menu items as a screen reader reads them, with a description: Qt's own menu items
// have a name and a shortcut only. The description of an item is its action's status
// tip (QAction::setStatusTip). Installed once for the application.
#pragma once

namespace plovik::app {

void InstallAccessibleMenuItems();

} // namespace plovik::app
