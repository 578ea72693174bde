// The base of every network class: the status event and the work (progress) events.
// Every instance takes part in the count that keeps TheStack alive.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "base/IdBaseComponent.h"

namespace plovik {

enum TIdStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    ftpTransfer,
    ftpReady,
    ftpAborted
};

enum TWorkMode { wmRead, wmWrite };

using TIdStatusEvent = std::function<void(TObject* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
// Byte counts are 64-bit so that transfers beyond 2 GiB are counted whole.
using TWorkBeginEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

struct TWorkProgress {
    int64_t WorkCount = 0;
    int64_t WorkCountMax = 0;
    int32_t Nesting = 0;
};

// The format string of each status.
const char* StatusText(TIdStatus AStatus);

class TIdComponent : public TIdBaseComponent {
public:
    explicit TIdComponent(TComponent* AOwner = nullptr);
    ~TIdComponent() override;

    virtual void StartWork(TWorkMode AWorkMode, int64_t AWorkCountMax);
    virtual void AdvanceWork(TWorkMode AWorkMode, int64_t AWorkCount);
    virtual void FinishWork(TWorkMode AWorkMode);

    // Fires OnStatus with the status's text formatted with AArgs (one empty argument
    // when none are given). Nothing is formatted while OnStatus is unassigned.
    void ReportStatus(TIdStatus AStatus, std::initializer_list<TFormatArg> AArgs = {});

    const TIdStatusEvent& OnStatus() const { return FOnStatus; }
    void SetOnStatus(TIdStatusEvent AValue) { FOnStatus = std::move(AValue); }
    const TWorkEvent& OnWork() const { return FOnWork; }
    void SetOnWork(TWorkEvent AValue) { FOnWork = std::move(AValue); }
    const TWorkBeginEvent& OnWorkBegin() const { return FOnWorkBegin; }
    void SetOnWorkBegin(TWorkBeginEvent AValue) { FOnWorkBegin = std::move(AValue); }
    const TWorkEndEvent& OnWorkEnd() const { return FOnWorkEnd; }
    void SetOnWorkEnd(TWorkEndEvent AValue) { FOnWorkEnd = std::move(AValue); }

    const TWorkProgress& WorkProgress(TWorkMode AWorkMode) const { return FWorkInfos[AWorkMode]; }

private:
    TIdStatusEvent FOnStatus;
    TWorkEvent FOnWork;
    TWorkBeginEvent FOnWorkBegin;
    TWorkEndEvent FOnWorkEnd;
    TWorkProgress FWorkInfos[2];
};

} // namespace plovik
