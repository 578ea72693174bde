// A hook that a connection calls on connect and close and through which every received
// and sent block passes; intercepts can be chained.
#pragma once

#include <functional>

#include "base/IdBaseComponent.h"
#include "platform/Streams.h"

namespace plovik {

// Declared ahead because the event types name the class in their signatures, and the class in turn
// stores such events.
class TIdConnectionIntercept;
using TIdInterceptNotifyEvent = std::function<void(TIdConnectionIntercept* ASender)>;
using TIdInterceptStreamEvent = std::function<void(TIdConnectionIntercept* ASender, TStream* AStream)>;

// One link in a chain, usable as it is with hooks set, or as a base class, as TProtocolLog does.
// It does not own the next intercept: it holds a plain pointer that is dropped when that intercept
// goes away.
class TIdConnectionIntercept : public TIdBaseComponent {
public:
    explicit TIdConnectionIntercept(TComponent* AOwner = nullptr);

    virtual void ChainAttach(TComponent* AConnection);
    virtual void ChainDetach();
    virtual void ChainReceived(TStream* AStream);
    virtual void ChainOutgoing(TStream* AStream);
    // An override of this or of Detach, FilterReceived or FilterOutgoing must call the base or the
    // matching Chain method, or the intercepts behind it are left out.
    virtual void AttachTo(TComponent* AConnection);
    virtual void Detach();
    virtual void FilterReceived(TStream* AStream);
    virtual void FilterOutgoing(TStream* AStream);

    // Null before AttachTo and after Detach.
    TComponent* AttachedConnection() const { return FAttachedConnection; }
    TIdConnectionIntercept* NextIntercept() const { return FNextIntercept; }
    void SetNextIntercept(TIdConnectionIntercept* AValue);
    bool ClientSide() const { return FClientSide; }

    // Each event holds one function: setting it replaces the earlier one, and an empty function
    // switches the hook off.
    void SetOnConnect(TIdInterceptNotifyEvent AValue) { FOnConnect = std::move(AValue); }
    void SetOnDisconnect(TIdInterceptNotifyEvent AValue) { FOnDisconnect = std::move(AValue); }
    void SetOnReceive(TIdInterceptStreamEvent AValue) { FOnReceive = std::move(AValue); }
    void SetOnSend(TIdInterceptStreamEvent AValue) { FOnSend = std::move(AValue); }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    TComponent* FAttachedConnection = nullptr;
    TIdConnectionIntercept* FNextIntercept = nullptr;
    bool FClientSide = true;
    TIdInterceptNotifyEvent FOnConnect;
    TIdInterceptNotifyEvent FOnDisconnect;
    TIdInterceptStreamEvent FOnReceive;
    TIdInterceptStreamEvent FOnSend;
};

} // namespace plovik
