/*
 * Lets code that waits find the one registered instance through static calls and have it pump the
 * user interface's messages. The pointer is atomic because other threads may ask too, but
 * IsInEffect turns them away, so messages are pumped on the main thread only.
 */
#include "base/IdAntiFreezeBase.h"

#include <algorithm>
#include <atomic>

#include "base/IdException.h"
#include "base/IdGlobal.h"
#include "base/IdResourceStrings.h"

namespace plovik {

namespace {

// The instance in effect, or none.
std::atomic<TIdAntiFreezeBase*> GActiveAntiFreeze{nullptr};

} // namespace

TIdAntiFreezeBase::TIdAntiFreezeBase(TComponent* AOwner) : TIdBaseComponent(AOwner)
{
    if (IsInFormEditor()) {
        if (GActiveAntiFreeze.load() != nullptr)
            throw EIdException(RSOnlyOneAntiFreeze);
    } else {
        GActiveAntiFreeze.store(this);
    }
    FActive = true;
    FApplicationHasPriority = true;
    FOnlyWhenIdle = true;
    FIdleTimeOut = 250;
}

TIdAntiFreezeBase::~TIdAntiFreezeBase()
{
    GActiveAntiFreeze.store(nullptr);
}

TIdAntiFreezeBase* TIdAntiFreezeBase::ActiveAntiFreeze()
{
    return GActiveAntiFreeze.load();
}

bool TIdAntiFreezeBase::IsInEffect()
{
    TIdAntiFreezeBase* active = GActiveAntiFreeze.load();
    return active != nullptr && IsMainThread() && active->Active();
}

bool TIdAntiFreezeBase::SlicesEveryWait()
{
    TIdAntiFreezeBase* active = GActiveAntiFreeze.load();
    return IsInEffect() && active != nullptr && active->SliceEveryWait();
}

int32_t TIdAntiFreezeBase::SliceLength()
{
    TIdAntiFreezeBase* active = GActiveAntiFreeze.load();
    // An IdleTimeOut of 0 or less gives 1, so a loop of slices always advances; 250 stays 250.
    return active == nullptr ? 1 : std::max<int32_t>(active->IdleTimeOut(), 1);
}

void TIdAntiFreezeBase::YieldToUI(bool AIdle, bool AForce)
{
    if (!IsInEffect())
        return;
    TIdAntiFreezeBase* active = GActiveAntiFreeze.load();
    // With OnlyWhenIdle on, a call that is neither idle nor forced does nothing. AForce overrides
    // that setting, but not an inactive instance.
    if (active != nullptr && (AIdle || !active->OnlyWhenIdle() || AForce) && active->Active())
        active->PumpMessages();
}

} // namespace plovik
