#include "app/qt/PlovikApplication.h"

#include <QLibraryInfo>
#include <QTranslator>

#include "app/qt/AccessibleMenuItem.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/ErrorReport.h"
#include "platform/SysUtils.h"

namespace plovik::app {

TPlovikApplication::TPlovikApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    KeepBigBlocksApart();
    InstallAccessibleMenuItems();
    InstallToolkitDescriptions();
    // The toolkit's own texts (a field's context menu, standard buttons) in Polish, as
    // the window's are; without the translations installed they stay English.
    auto* toolkit = new QTranslator(this);
    if (toolkit->load("qtbase_pl", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(toolkit);
}

bool TPlovikApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    // Stays false if delivery throws before the assignment, so the event then counts as unhandled.
    bool result = false;
    RunHandler([&] { result = QApplication::notify(AReceiver, AEvent); });
    return result;
}

} // namespace plovik::app
