/*
 * Passes connection events and data blocks along a linked chain of intercepts. Each step runs this
 * object's own hook, if set, and hands the call on through a Chain method, which does nothing at
 * the end of the chain. Attaching and outgoing data start here and move on, while detaching and
 * incoming data reach the far end first.
 */
#include "connection/IdIntercept.h"

namespace plovik {

TIdConnectionIntercept::TIdConnectionIntercept(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

void TIdConnectionIntercept::SetNextIntercept(TIdConnectionIntercept* AValue)
{
    if (AValue == this)
        return; // a chain that loops on itself would never end
    if (FNextIntercept != nullptr && FNextIntercept != AValue)
        RemoveFreeNotification(FNextIntercept);
    FNextIntercept = AValue;
    // Registering with the next intercept makes its destruction arrive in Notification, which
    // clears the pointer; otherwise the chain would call a dead object.
    if (AValue != nullptr)
        FreeNotification(AValue);
}

void TIdConnectionIntercept::Notification(TComponent* AComponent, TOperation AOperation)
{
    TIdBaseComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FNextIntercept)
        FNextIntercept = nullptr;
}

void TIdConnectionIntercept::ChainAttach(TComponent* AConnection)
{
    if (FNextIntercept != nullptr)
        FNextIntercept->AttachTo(AConnection);
}

void TIdConnectionIntercept::ChainDetach()
{
    if (FNextIntercept != nullptr)
        FNextIntercept->Detach();
}

void TIdConnectionIntercept::ChainReceived(TStream* AStream)
{
    if (FNextIntercept != nullptr)
        FNextIntercept->FilterReceived(AStream);
}

void TIdConnectionIntercept::ChainOutgoing(TStream* AStream)
{
    if (FNextIntercept != nullptr)
        FNextIntercept->FilterOutgoing(AStream);
}

void TIdConnectionIntercept::AttachTo(TComponent* AConnection)
{
    FAttachedConnection = AConnection;
    if (FOnConnect)
        FOnConnect(this);
    ChainAttach(AConnection);
}

void TIdConnectionIntercept::Detach()
{
    ChainDetach();
    if (FOnDisconnect)
        FOnDisconnect(this);
    // Cleared last, so that the disconnect hook can still read AttachedConnection.
    FAttachedConnection = nullptr;
}

// On the way in the next intercept sees the data first.
void TIdConnectionIntercept::FilterReceived(TStream* AStream)
{
    ChainReceived(AStream);
    if (FOnReceive) {
        FOnReceive(this, AStream);
        // The hook may have read to the end; the rewind lets the next reader start at the first
        // byte.
        AStream->SetPosition(0);
    }
}

// On the way out this intercept sees the data first.
void TIdConnectionIntercept::FilterOutgoing(TStream* AStream)
{
    if (FOnSend) {
        FOnSend(this, AStream);
        AStream->SetPosition(0);
    }
    ChainOutgoing(AStream);
}

} // namespace plovik
