/*
 * Connects the I/O handler, creating an owned one if none is set, then attaches the intercept and
 * raises the events; the one-shot call reads until the peer closes and tears down.
 */
#include "connection/IdTCPClient.h"

#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"

namespace plovik {

TIdTCPClient::TIdTCPClient(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

void TIdTCPClient::SignalConnected()
{
    if (FOnConnected)
        FOnConnected(this);
}

void TIdTCPClient::OpenConnection(int32_t ATimeout)
{
    if (IOHandler() != nullptr && IOHandler()->IsOpen())
        throw EIdAlreadyConnected();
    if (IOHandler() == nullptr) {
        auto* handler = new TIdIOHandlerSocket(this);
        SetIOHandler(handler);
        handler->SetOnStatus(OnStatus());
        SetOwnsIOHandler(true);
    }
    try {
        IOHandler()->Activate();
        // A peer-closed flag left from an earlier session would make the first liveness check
        // close the new connection.
        ClearConnectionState();
        // The read time-out bounds the waits of the connect's proxy exchange as well.
        IOHandler()->SetReadTimeout(ReadTimeout());
        IOHandler()->ConnectTo(FHost, FPort, FBoundIP, FBoundPort, FBoundPortMin, FBoundPortMax, ATimeout);
        if (Intercept() != nullptr)
            Intercept()->AttachTo(this);
        ReportStatus(hsConnected, {FHost});
        SignalConnected();
    } catch (...) {
        // Also reached when OnConnected throws; the handler is closed but kept, so a retry reuses
        // it.
        CloseHandler();
        throw;
    }
}

std::string TIdTCPClient::OpenAndReadAll()
{
    OpenConnection(-1);
    std::string result;
    try {
        result = ReadAllText();
    } catch (...) {
        CloseConnection();
        throw;
    }
    // The read loop ended on a closed connection, so this only frees an owned handler.
    CloseConnection();
    return result;
}

} // namespace plovik
