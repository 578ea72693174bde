#include "app/qt/AntiFreeze.h"

#include <QCoreApplication>

namespace plovik::app {

TIdAntiFreeze::TIdAntiFreeze(TComponent* AOwner) : TIdAntiFreezeBase(AOwner) {}

void TIdAntiFreeze::PumpMessages()
{
    // All events already posted, without waiting for new ones: the wait goes on at once.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (FOnMessagesPumped)
        FOnMessagesPumped(this);
}

} // namespace plovik::app
