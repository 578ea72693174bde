#include "ftp/IdFTP.h"

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "connection/IdSimpleServer.h"
#include "platform/SysUtils.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdSocks.h"

namespace plovik {

// ---------------------------------------------------------------------------------
// Data connections

void TIdFTP::RequestPassive(std::string& VHost, int32_t& VPort)
{
    SendCommand("PASV", static_cast<int16_t>(227));
    ParsePassiveReplyText(LastReply()->Text().Count() > 0 ? LastReply()->Text()[0] : std::string(), VHost, VPort);
}

int16_t TIdFTP::RequestExtendedPassive(int32_t& VPort)
{
    const int16_t code = SendCommand("EPSV", static_cast<int16_t>(-1));
    if (code == 229)
        VPort = ParseExtendedPassiveReplyText(LastReply()->Text().Count() > 0 ? LastReply()->Text()[0] : std::string());
    return code;
}

bool TIdFTP::ControlIsIPv6() const
{
    TIdIOHandlerSocket* control = SocketHandler();
    if (control == nullptr || control->SocketBinding() == nullptr)
        return false;
    // Through a SOCKS proxy the socket reaches the proxy; the server is the host asked for.
    if (control->SocksInfo()->Version() != svNoSocks)
        return TheStack->AddressFamily(FControlHost.empty() ? Host() : FControlHost) == Id_AF_INET6;
    return control->SocketBinding()->Family() == Id_AF_INET6;
}

void TIdFTP::RequestPassiveAddress(std::string& VHost, int32_t& VPort)
{
    // PASV can only name an IPv4 address; over IPv6 EPSV is the passive mode.
    const bool ipv6 = ControlIsIPv6();
    if (ipv6 || (!FEPSVRefused && FFeatures.Has("EPSV"))) {
        if (RequestExtendedPassive(VPort) == 229) {
            VHost.clear();
            return;
        }
        // Over IPv4 PASV serves as well: a server that refuses EPSV with a 5xx (not
        // understood, not implemented, RFC 2428's 522 for a protocol it does not serve
        // the data connection on) is asked with PASV, and not for EPSV again on this
        // connection.
        if (ipv6 || LastReply()->NumericCode() < 500)
            RaiseReplyError();
        FEPSVRefused = true;
    }
    RequestPassive(VHost, VPort);
}

int16_t TIdFTP::AnnounceExtendedPort(TIdSocketHandle* ABinding)
{
    return SendCommand("EPRT " + ExtendedPortArgument(ABinding->IP(), ABinding->Port()), static_cast<int16_t>(-1));
}

void TIdFTP::AnnounceDataPort(TIdSocketHandle* ABinding)
{
    // PORT can only name an IPv4 address; over IPv6 EPRT is the active mode.
    const bool ipv6 = ABinding->Family() == Id_AF_INET6;
    if (ipv6 || (FUseEPRT && !FEPRTRefused)) {
        if (AnnounceExtendedPort(ABinding) == 200)
            return;
        if (ipv6 || LastReply()->NumericCode() < 500)
            RaiseReplyError();
        FEPRTRefused = true;
    }
    AnnouncePort(ABinding);
}

void TIdFTP::AnnouncePort(TIdSocketHandle* ABinding)
{
    std::string address = ABinding->IP();
    for (char& c : address)
        if (c == '.')
            c = ',';
    const int32_t port = ABinding->Port();
    SendCommand("PORT " + address + "," + IntToStr(port / 256) + "," + IntToStr(port % 256),
                static_cast<int16_t>(200));
}

void TIdFTP::PrepareDataConnection()
{
    TIdTCPConnection* data = DataConnection();
    data->SetSendBufferSize(SendBufferSize());
    data->SetRecvBufferSize(RecvBufferSize());
    data->SetZeroCopySend(ZeroCopySend());
    data->SetOnWork(OnWork());
    data->SetOnWorkBegin(OnWorkBegin());
    data->SetOnWorkEnd(OnWorkEnd());
    // The idle time-out bounds every receive of the data connection; sends get theirs
    // once it stands (DataConnected).
    data->SetReadTimeout(FDataIdleTimeout);
}

std::string TIdFTP::PassiveDataHost(const std::string& AReplyHost) const
{
    if (FUsePassiveReplyHost && !AReplyHost.empty())
        return AReplyHost;
    const std::string asked = FControlHost.empty() ? Host() : FControlHost;
    TIdIOHandlerSocket* control = SocketHandler();
    if (control == nullptr || control->SocketBinding() == nullptr)
        return asked;
    // Through a SOCKS proxy the control peer is the proxy; the server is the host asked for.
    if (control->SocksInfo()->Version() != svNoSocks)
        return asked;
    return control->SocketBinding()->RemoteIP();
}

void TIdFTP::PublishDataConnection(TIdTCPConnection* AData)
{
    std::lock_guard<std::mutex> guard(FTransferLock);
    FDataConnection = AData;
    FDataReachable = true;
    // An abort that came before there was a data connection ends this one's waits too.
    if (FAbortRequested)
        AData->Interrupt();
}

void TIdFTP::OpenPassiveData(const std::string& AHost, int32_t APort, bool AInterruptible)
{
    auto* client = new TIdTCPClient(nullptr);
    TIdIOHandlerSocket* control = SocketHandler();
    if (control != nullptr && AInterruptible) {
        TIdIOHandlerSocket* handler = NewDataHandler();
        client->SetIOHandler(handler);
        // Activated before another thread can reach it, so an abort finds the binding
        // that the connect will use.
        handler->Activate();
        PublishDataConnection(client);
    } else {
        if (control != nullptr)
            client->SetIOHandler(NewDataHandler());
        // Freed with the transfer however it ends, but out of an abort's reach until
        // it is connected.
        std::lock_guard<std::mutex> guard(FTransferLock);
        FDataConnection = client;
    }
    PrepareDataConnection();
    client->SetHost(AHost);
    client->SetPort(APort);
    client->OpenConnection(-1);
    if (control == nullptr || !AInterruptible)
        PublishDataConnection(client); // an abort that came meanwhile ends it now
    DataConnected();
}

void TIdFTP::StartActiveData()
{
    TIdIOHandlerSocket* control = SocketHandler();
    auto* server = new TIdSimpleServer(nullptr);
    {
        // Freed with the transfer however it ends, but out of an abort's reach until it
        // listens.
        std::lock_guard<std::mutex> guard(FTransferLock);
        FDataConnection = server;
    }
    if (DataEncrypted()) {
        TIdIOHandlerSocket* handler = NewDataHandler();
        handler->Activate();
        server->SetIOHandler(handler);
    }
    server->SetBoundIP(control->SocketBinding()->IP());
    server->SetBoundPort(FDataPort);
    server->SetBoundPortMin(FDataPortMin);
    server->SetBoundPortMax(FDataPortMax);
    // Only the server we talk to may connect.
    server->SetAllowedPeerIP(control->SocketBinding()->RemoteIP());
    server->SetAcceptTimeout(FDataAcceptTimeout);
    server->StartListening();
    PublishDataConnection(server);
    PrepareDataConnection();
    AnnounceDataPort(server->SocketBinding());
}

void TIdFTP::AcceptActiveData()
{
    auto* server = static_cast<TIdSimpleServer*>(DataConnection());
    server->WaitForConnection();
    if (!server->IsConnected()) {
        // The wait ended without a peer: an abort, or the listener gone under it.
        CheckAbort();
        throw EIdClosedSocket();
    }
    DataConnected();
    // An abort during the wait let the server's connection come; the transfer ends on it.
    CheckAbort();
}

void TIdFTP::DataConnected()
{
    FDataOpened = true;
    if (FDataIdleTimeout > 0)
        if (auto* handler = DataConnection()->SocketHandler())
            if (handler->SocketBinding() != nullptr)
                handler->SocketBinding()->SetSendTimeout(FDataIdleTimeout);
}

void TIdFTP::ReleaseDataConnection()
{
    std::lock_guard<std::mutex> guard(FTransferLock);
    FDataReachable = false;
    TIdTCPConnection* data = FDataConnection.exchange(nullptr);
    if (data == nullptr)
        return;
    TIdIOHandler* handler = data->IOHandler();
    const bool owned = data->OwnsIOHandler();
    if (auto* client = dynamic_cast<TIdTCPClient*>(data)) {
        try {
            client->CloseConnection();
        } catch (...) {
            // The data connection reports to no one; its close cannot fail the transfer.
        }
    }
    // A handler given to the data connection (not created by it) goes with it.
    delete data;
    if (handler != nullptr && !owned)
        delete handler;
}

void TIdFTP::CloseDataConnection()
{
    // Only wakes the transfer's waits: the socket is closed by the thread that runs the
    // transfer, once its call has returned (ReleaseDataConnection). Closing it here,
    // under a call that waits on it in another thread, would let its number be reused
    // by the next socket while that call still uses it.
    std::lock_guard<std::mutex> guard(FTransferLock);
    TIdTCPConnection* data = FDataConnection.load();
    if (data == nullptr || !FDataReachable)
        return;
    // An aborted stream must not end with close_notify: the server would take it for whole.
    if (auto* tls = dynamic_cast<TIdIOHandlerTLS*>(data->IOHandler()))
        tls->SetSendCloseNotify(false);
    // An active listener stops at once too: a server that has not connected by now may
    // never do so, and ABOR tells it to stop trying (one that connects later is refused
    // and answers the command with 425 before it answers ABOR).
    data->Interrupt();
}

TIdIOHandlerSocket* TIdFTP::NewDataHandler()
{
    TIdIOHandlerSocket* control = SocketHandler();
    TIdIOHandlerSocket* handler;
    TIdIOHandlerTLS* tls = DataEncrypted() ? TLSHandler() : nullptr;
    if (tls != nullptr) {
        auto* data = new TIdIOHandlerTLS(nullptr);
        // Many servers refuse a data connection that does not resume the control
        // connection's session: it proves the same client opened both.
        data->ShareSessionOf(tls);
        data->SetRequireCloseNotify(FDataCloseNotifyRequired);
        // pyftpdlib closes the data connection of an empty listing or file before it
        // has taken the handshake's last message, and then sends no close_notify. An
        // empty stream has nothing to cut short; the transfer's final reply still
        // decides whether it succeeded.
        data->SetEmptyMayEndBare(true);
        handler = data;
    } else {
        handler = new TIdIOHandlerSocket(nullptr);
    }
    if (control != nullptr) {
        handler->SocksInfo()->Assign(control->SocksInfo());
        handler->SocksInfo()->SetOwnerHandler(handler);
    }
    return handler;
}

void TIdFTP::StartDataTLS()
{
    // The handshake follows the server's preliminary reply: servers that take the data
    // connection only when the command comes (vsftpd among them) would otherwise never
    // answer it, in either mode; the client is the TLS client in both (RFC 4217, 12).
    TIdTCPConnection* data = DataConnection();
    if (auto* tls = dynamic_cast<TIdIOHandlerTLS*>(data != nullptr ? data->IOHandler() : nullptr))
        tls->StartTLS();
}

} // namespace plovik
