// The application object: an error that escapes the delivery of any event is reported
// like an error of a command handler, and the program goes on.
#pragma once

#include <QApplication>

namespace plovik::app {

class TPlovikApplication : public QApplication {
    Q_OBJECT
public:
    TPlovikApplication(int& argc, char** argv);
    bool notify(QObject* AReceiver, QEvent* AEvent) override;
};

} // namespace plovik::app
