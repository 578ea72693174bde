/*
 * Ties the life of the shared stack to the number of live components, and turns status and
 * progress calls into whichever events have been assigned. Progress is kept separately for reading
 * and writing, and StartWork and FinishWork must be paired because they nest: the outermost pair
 * alone resets the counters and fires the begin and end events.
 */
#include "stack/IdComponent.h"

#include "base/IdResourceStrings.h"
#include "stack/IdStack.h"

namespace plovik {

const char* StatusText(TIdStatus AStatus)
{
    switch (AStatus) {
    case hsResolving: return RSStatusResolving;
    case hsConnecting: return RSStatusConnecting;
    case hsConnected: return RSStatusConnected;
    case hsDisconnecting: return RSStatusDisconnecting;
    case hsDisconnected: return RSStatusDisconnected;
    case hsStatusText:
    case ftpTransfer:
    case ftpReady:
    case ftpAborted: return RSStatusText;
    }
    return RSStatusText;
}

TIdComponent::TIdComponent(TComponent* AOwner) : TIdBaseComponent(AOwner)
{
    // Count and creation share one lock, so components built on two threads cannot both create a
    // stack.
    std::lock_guard<std::mutex> lock(StackLock);
    ++NetComponentCount;
    if (NetComponentCount == 1) {
        try {
            TheStack = TIdStack::NewStack();
        } catch (...) {
            // The destructor does not run when its constructor throws, so the count is taken back
            // here; otherwise the next component would count 2 and create no stack.
            --NetComponentCount;
            throw;
        }
    }
}

TIdComponent::~TIdComponent()
{
    std::lock_guard<std::mutex> lock(StackLock);
    if (--NetComponentCount == 0) {
        delete TheStack;
        TheStack = nullptr;
    }
}

void TIdComponent::ReportStatus(TIdStatus AStatus, std::initializer_list<TFormatArg> AArgs)
{
    if (!FOnStatus)
        return;
    std::string text = AArgs.size() == 0 ? Format(StatusText(AStatus), {std::string()}) : Format(StatusText(AStatus), AArgs);
    FOnStatus(this, AStatus, text);
}

void TIdComponent::StartWork(TWorkMode AWorkMode, int64_t AWorkCountMax)
{
    TWorkProgress& w = FWorkInfos[AWorkMode];
    // A nested start keeps the outer totals, and its AWorkCountMax is dropped.
    if (++w.Nesting == 1) {
        w.WorkCountMax = AWorkCountMax;
        w.WorkCount = 0;
        if (FOnWorkBegin)
            FOnWorkBegin(this, AWorkMode, AWorkCountMax);
    }
}

void TIdComponent::AdvanceWork(TWorkMode AWorkMode, int64_t AWorkCount)
{
    TWorkProgress& w = FWorkInfos[AWorkMode];
    if (w.Nesting <= 0)
        return;
    w.WorkCount += AWorkCount;
    // Handlers get the running total: steps of 100 and 50 report 100, then 150.
    if (FOnWork)
        FOnWork(this, AWorkMode, w.WorkCount);
}

void TIdComponent::FinishWork(TWorkMode AWorkMode)
{
    TWorkProgress& w = FWorkInfos[AWorkMode];
    bool outermost = w.Nesting == 1;
    // The level closes before the event, so a failing OnWorkEnd cannot leave it open.
    --w.Nesting;
    if (outermost && FOnWorkEnd)
        FOnWorkEnd(this, AWorkMode);
}

} // namespace plovik
