#include "app/qt/PlovikApplication.h"

#include "app/qt/AccessibleMenuItem.h"
#include "app/qt/ErrorReport.h"

namespace plovik::app {

TPlovikApplication::TPlovikApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InstallAccessibleMenuItems();
}

bool TPlovikApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    bool result = false;
    RunHandler([&] { result = QApplication::notify(AReceiver, AEvent); });
    return result;
}

} // namespace plovik::app
