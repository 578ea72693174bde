// Program entry: the application, the main window, the hidden about window, the loop.
#include "app/qt/AboutWindow.h"
#include "app/qt/MainWindow.h"
#include "app/qt/PlovikApplication.h"

using namespace plovik::app;

int main(int argc, char** argv)
{
    TPlovikApplication application(argc, argv);
    TMainWindow mForm;
    TAboutWindow Form2;
    mForm.SetAboutWindow(&Form2);
    // Closing the main window ends the program, also while the about window is shown.
    QObject::connect(&mForm, &TMainWindow::closed, &application, [&Form2] {
        Form2.hide();
        QCoreApplication::quit();
    });
    mForm.show();
    return application.exec();
}
