// The window's anti-freeze: while a network operation of the user-interface thread
// waits, the waiting is cut into slices and the window's pending events are processed
// in between, so that it paints, answers clicks and can be closed.
#pragma once

#include "base/IdAntiFreezeBase.h"
#include "stack/IdComponent.h"

namespace plovik::app {

class TIdAntiFreeze : public TIdAntiFreezeBase {
public:
    explicit TIdAntiFreeze(TComponent* AOwner = nullptr);

    // Processes the pending events once, then fires OnMessagesPumped, which may raise
    // to end the waiting operation.
    void PumpMessages() override;

    const TNotifyEvent& OnMessagesPumped() const { return FOnMessagesPumped; }
    void SetOnMessagesPumped(TNotifyEvent AValue) { FOnMessagesPumped = std::move(AValue); }

private:
    TNotifyEvent FOnMessagesPumped;
};

} // namespace plovik::app
