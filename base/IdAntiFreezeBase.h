// The base of an optional component that lets the user interface process its messages
// while a network operation waits. With no instance the hooks do nothing.
#pragma once

#include <cstdint>

#include "base/IdBaseComponent.h"

namespace plovik {

class TIdAntiFreezeBase : public TIdBaseComponent {
public:
    explicit TIdAntiFreezeBase(TComponent* AOwner = nullptr);
    ~TIdAntiFreezeBase() override;

    virtual void PumpMessages() = 0;

    // An instance exists, is active, and the caller is the main thread.
    static bool IsInEffect();
    static void YieldToUI(bool AIdle, bool AForce);
    static TIdAntiFreezeBase* ActiveAntiFreeze();

    bool Active() const { return FActive; }
    void SetActive(bool AValue) { FActive = AValue; }
    bool ApplicationHasPriority() const { return FApplicationHasPriority; }
    void SetApplicationHasPriority(bool AValue) { FApplicationHasPriority = AValue; }
    int32_t IdleTimeOut() const { return FIdleTimeOut; }
    void SetIdleTimeOut(int32_t AValue) { FIdleTimeOut = AValue; }
    bool OnlyWhenIdle() const { return FOnlyWhenIdle; }
    void SetOnlyWhenIdle(bool AValue) { FOnlyWhenIdle = AValue; }
    // Off by default. On: no wait lasts longer than IdleTimeOut without the user
    // interface running: a limited receive wait is cut into slices up to its limit
    // (instead of two waits), and a send waits slice by slice for room in the socket's
    // buffer and then sends what fits, instead of blocking until all of it is taken.
    bool SliceEveryWait() const { return FSliceEveryWait; }
    void SetSliceEveryWait(bool AValue) { FSliceEveryWait = AValue; }

    // In effect, with SliceEveryWait on.
    static bool SlicesEveryWait();
    // The slice of a wait while in effect: IdleTimeOut, at least 1 ms.
    static int32_t SliceLength();

private:
    bool FActive = true;
    bool FApplicationHasPriority = true;
    int32_t FIdleTimeOut = 250;
    bool FOnlyWhenIdle = true;
    bool FSliceEveryWait = false;
};

} // namespace plovik
