#include "ftp/IdFTP.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "connection/IdSimpleServer.h"
#include "ftp/IdFTPMachineList.h"
#include "platform/SysUtils.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdSocks.h"

namespace plovik {

// ---------------------------------------------------------------------------------
// Proxy settings

void TIdFtpProxySettings::Assign(const TPersistent* ASource)
{
    const auto* source = dynamic_cast<const TIdFtpProxySettings*>(ASource);
    if (source == nullptr) {
        TPersistent::Assign(ASource);
        return;
    }
    FProxyType = source->FProxyType;
    FHost = source->FHost;
    FUserName = source->FUserName;
    FPassword = source->FPassword;
    FPort = source->FPort;
}

// ---------------------------------------------------------------------------------
// Construction

TIdFTP::TIdFTP(TComponent* AOwner) : TIdTCPClient(AOwner)
{
    SetPort(21);
    FPassive = false;
    FDataPort = 0;
    FDataPortMin = 0;
    FDataPortMax = 0;
    FTransferType = ftBinary;
    FLoginReply = std::make_unique<TIdRFCReply>();
    FListingLines = std::make_unique<TStringList>();
    FResumeSupported = false;
    FResumeProbed = false;
    FProxySettings = std::make_unique<TIdFtpProxySettings>();
    FPendingReplyTimeout = 5000;
    FDataIdleTimeout = 0;
    FDataAcceptTimeout = 0;
    FMaxListingSize = int64_t(256) * 1024 * 1024;
}

TIdFTP::~TIdFTP()
{
    if (FWakeDescriptor != Id_INVALID_SOCKET && TheStack != nullptr)
        TheStack->CloseWake(FWakeDescriptor);
    FListingLines.reset();
    FLoginReply.reset();
    FParsedListing.reset();
    FProxySettings.reset();
}

std::string TIdFTP::CommandLine(const std::string& AWord, const std::string& AArgument)
{
    CheckCommandText(AArgument);
    return AWord + " " + AArgument;
}

// ---------------------------------------------------------------------------------
// Connection and login

void TIdFTP::CheckLoginFields() const
{
    CheckCommandText(Username());
    CheckCommandText(Password());
    switch (FProxySettings->ProxyType()) {
    case fpcmUserSite:
    case fpcmSite:
    case fpcmOpen:
    case fpcmUserPass:
        CheckCommandText(Host());
        CheckCommandText(FProxySettings->UserName());
        CheckCommandText(FProxySettings->Password());
        break;
    case fpcmTransparent:
        CheckCommandText(FProxySettings->UserName());
        CheckCommandText(FProxySettings->Password());
        break;
    default:
        break;
    }
}

void TIdFTP::ConnectAndLogin(bool AAutoLogin, int32_t ATimeout)
{
    // A login field that would break a command line fails before any connect.
    if (AAutoLogin)
        CheckLoginFields();
    const std::string savedHost = Host();
    const int32_t savedPort = Port();
    try {
        if (FProxySettings->ProxyType() != fpcmNone && !FProxySettings->Host().empty()) {
            SetHost(FProxySettings->Host());
            SetPort(FProxySettings->Port());
        }
        FControlHost = Host();
        FRepliesOwed = 0;
        FDataEncrypted = false;
        PrepareTLSHandler();
        try {
            OpenConnection(ATimeout);
        } catch (...) {
            SetHost(savedHost);
            SetPort(savedPort);
            throw;
        }
        SetHost(savedHost);
        SetPort(savedPort);

        ReadReply({220});
        WelcomeReply()->Assign(LastReply());
        if (FUseTLS == utExplicitOptional || FUseTLS == utExplicitRequired)
            NegotiateTLS();
        if (AAutoLogin) {
            SendLogin();
            AfterLogin();
            // SYST is optional: a server that does not know it answers 500, which
            // leaves the system unknown but the login good.
            if (SendCommand("SYST", TIdReplyCodes{200, 215, 500}) == 500)
                FSystemDescription = RSFTPUnknownSystem;
            else
                FSystemDescription = LastReply()->Text().Count() > 0 ? LastReply()->Text()[0] : std::string();
            if (FNegotiateFeatures)
                RequestFeatures();
            ReportStatus(ftpReady, {std::string(RSFTPStatusReady)});
        }
    } catch (...) {
        CloseConnection();
        throw;
    }
}

void TIdFTP::OpenConnection(int32_t ATimeout)
{
    FFeatures.Clear();
    FEPSVRefused = false;
    FEPRTRefused = false;
    FMLSTFactsChosen = false;
    TIdTCPClient::OpenConnection(ATimeout);
}

void TIdFTP::LoginAs(const std::string& AUser, const std::string& APassword)
{
    if (SendCommand(CommandLine("USER", AUser), TIdReplyCodes{230, 331}) == 331)
        SendCommand(CommandLine("PASS", APassword), TIdReplyCodes{230});
}

void TIdFTP::ProxyLogin()
{
    if (!FProxySettings->UserName().empty())
        LoginAs(FProxySettings->UserName(), FProxySettings->Password());
}

void TIdFTP::SendLogin()
{
    CheckLoginFields();
    switch (FProxySettings->ProxyType()) {
    case fpcmNone:
        LoginAs(Username(), Password());
        break;
    case fpcmUserSite:
        ProxyLogin();
        LoginAs(Username() + "@" + Host(), Password());
        break;
    case fpcmSite:
        ProxyLogin();
        SendCommand(CommandLine("SITE", Host()), -1);
        LoginAs(Username(), Password());
        break;
    case fpcmOpen:
        ProxyLogin();
        SendCommand(CommandLine("OPEN", Host()), -1);
        LoginAs(Username(), Password());
        break;
    case fpcmUserPass: {
        std::string user = Format("USER %s@%s@%s", {Username(), FProxySettings->UserName(), Host()});
        CheckCommandText(user);
        if (SendCommand(user, TIdReplyCodes{230, 331}) == 331) {
            if (!FProxySettings->Password().empty())
                SendCommand(CommandLine("PASS", Password() + "@" + FProxySettings->Password()), TIdReplyCodes{230});
            else
                SendCommand(CommandLine("PASS", Password()), TIdReplyCodes{230});
        }
        break;
    }
    case fpcmTransparent:
        ProxyLogin();
        LoginAs(Username(), Password());
        break;
    case fpcmHttpProxyWithFtp:
    default:
        throw EIdException(RSCommandNotSupported);
    }
    FLoginReply->Assign(LastReply());
    NegotiateDataProtection();
    SendTypeCommand();
}

// ---------------------------------------------------------------------------------
// TLS (RFC 4217)

void TIdFTP::SetUseTLS(TIdFTPUseTLS AValue)
{
    if (AValue == FUseTLS)
        return;
    if (AValue == utImplicit && Port() == IdPORT_FTP)
        SetPort(IdPORT_FTPS);
    else if (FUseTLS == utImplicit && Port() == IdPORT_FTPS)
        SetPort(IdPORT_FTP);
    FUseTLS = AValue;
}

TIdIOHandlerTLS* TIdFTP::TLSHandler() const
{
    return dynamic_cast<TIdIOHandlerTLS*>(IOHandler());
}

bool TIdFTP::ControlEncrypted() const
{
    TIdIOHandlerTLS* tls = TLSHandler();
    return tls != nullptr && tls->Encrypted() && tls->IsOpen();
}

void TIdFTP::PrepareTLSHandler()
{
    if (FUseTLS == utNone)
        return;
    if (IOHandler() == nullptr) {
        auto* handler = new TIdIOHandlerTLS(this);
        SetIOHandler(handler);
        handler->SetOnStatus(OnStatus());
        SetOwnsIOHandler(true);
    }
    TIdIOHandlerTLS* tls = TLSHandler();
    if (tls == nullptr) {
        // A plain handler of the caller's: optional TLS goes on without it (and says so
        // after the greeting); required TLS cannot.
        if (FUseTLS != utExplicitOptional)
            throw EIdFTPTLSRefused(RSFTPTLSNeedsHandler);
        return;
    }
    tls->SetImplicitTLS(FUseTLS == utImplicit);
    if (!FTLSCAFile.empty())
        tls->SetCAFile(FTLSCAFile);
    if (FOnVerifyCertificate) {
        tls->SetOnVerifyCertificate([this](TObject*, const TIdTLSCertificateInfo& ACertificate, bool& VAccept) {
            FOnVerifyCertificate(this, ACertificate, VAccept);
        });
    }
    // Servers commonly close the control connection without close_notify (after 221, or
    // on an idle time-out with 421). Nothing can pass for complete there: a reply counts
    // only with its line end. Data streams keep the stricter rule (NewDataHandler).
    tls->SetRequireCloseNotify(false);
    tls->SetSendCloseNotify(true);
    tls->SetHandshakeTimeout(ReadTimeout());
}

void TIdFTP::NegotiateTLS()
{
    TIdIOHandlerTLS* tls = TLSHandler();
    if (tls == nullptr) {
        ReportStatus(hsStatusText, {std::string(RSFTPStatusNotEncrypted)});
        return;
    }
    // RFC 4217, 4: AUTH TLS is answered with 234, and the handshake follows at once.
    if (SendCommand("AUTH TLS", static_cast<int16_t>(-1)) == 234) {
        // The server speaks next only after our ClientHello: bytes already here came in
        // plain text and would be read as if they had been encrypted (the injection of
        // CVE-2011-0411 and its kin).
        if (InboundBuffer()->Size() > 0)
            throw EIdTLSHandshakeFailed(Format(RSTLSHandshakeFailed, {FControlHost, RSTLSDataBeforeHandshake}));
        tls->StartTLS();
        return;
    }
    if (FUseTLS == utExplicitRequired)
        throw EIdFTPTLSRefused(Format(RSFTPTLSRefused, {LastReply()->DisplayText()}));
    // Asked before USER: the refusal may come from a man in the middle who wants the password.
    AskTLSRefused(trAuthTLS, RSFTPTLSRefused);
    ReportStatus(hsStatusText, {std::string(RSFTPStatusNotEncrypted)});
}

void TIdFTP::AskTLSRefused(TIdFTPTLSRefusal ARefusal, const char* AMessage)
{
    bool goOn = true;
    if (FOnTLSRefused)
        FOnTLSRefused(this, ARefusal, *LastReply(), goOn);
    if (!goOn)
        throw EIdFTPTLSRefused(Format(AMessage, {LastReply()->DisplayText()}));
}

void TIdFTP::NegotiateDataProtection()
{
    FDataEncrypted = false;
    if (!ControlEncrypted())
        return;
    // RFC 4217, 8 and 9: PBSZ 0 (TLS has no buffer size of its own) must come before
    // PROT. Its answer decides nothing by itself: PROT's answer does.
    SendCommand("PBSZ 0", static_cast<int16_t>(-1));
    const bool wantPrivate = FDataProtection == dpPrivate;
    const int16_t code = SendCommand(wantPrivate ? "PROT P" : "PROT C", static_cast<int16_t>(-1));
    FDataEncrypted = wantPrivate && code == 200;
    if (wantPrivate && !FDataEncrypted && FUseTLS != utExplicitOptional)
        throw EIdFTPTLSRefused(Format(RSFTPTLSProtectionRefused, {LastReply()->DisplayText()}));
    if (wantPrivate && !FDataEncrypted)
        AskTLSRefused(trDataProtection, RSFTPTLSProtectionRefused);
    if (!FDataEncrypted)
        ReportStatus(hsStatusText, {std::string(RSFTPStatusDataNotEncrypted)});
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

void TIdFTP::AfterLogin()
{
    if (FOnAfterClientLogin)
        FOnAfterClientLogin(this);
}

void TIdFTP::SendTypeCommand()
{
    SendCommand(FTransferType == ftASCII ? "TYPE A" : "TYPE I", TIdReplyCodes{200});
}

void TIdFTP::SetTransferType(TIdFTPTransferType AValue)
{
    if (AValue == FTransferType)
        return;
    if (DataConnection() != nullptr)
        return;
    FTransferType = AValue;
    if (IsConnected())
        SendTypeCommand();
}

void TIdFTP::SetProxySettings(const TIdFtpProxySettings* AValue)
{
    FProxySettings->Assign(AValue);
}

void TIdFTP::SetParsedListing(TIdFTPListItems* AValue)
{
    FParsedListing.reset(AValue);
}

void TIdFTP::SetOnParseCustomListFormat(TIdOnParseCustomListFormat AValue)
{
    FOnParseCustomListFormat = std::move(AValue);
    if (FParsedListing)
        FParsedListing->SetCustomParseHandler(FOnParseCustomListFormat);
}

// ---------------------------------------------------------------------------------
// Directory and file commands

std::string TIdFTP::CurrentDirectory()
{
    SendCommand("PWD", TIdReplyCodes{257});
    return ExtractQuoted(LastReply()->Text().Count() > 0 ? LastReply()->Text()[0] : std::string());
}

void TIdFTP::ChangeDirectory(const std::string& APath)
{
    SendCommand(CommandLine("CWD", APath), TIdReplyCodes{200, 250});
}

void TIdFTP::ChangeToParent()
{
    SendCommand("CDUP", TIdReplyCodes{200, 250});
}

void TIdFTP::DeleteRemoteFile(const std::string& APath)
{
    SendCommand(CommandLine("DELE", APath), TIdReplyCodes{250});
}

void TIdFTP::MakeDir(const std::string& APath)
{
    // RFC 959 answers MKD with 257; 250, its generic "file action done", says the same.
    SendCommand(CommandLine("MKD", APath), TIdReplyCodes{257, 250});
}

void TIdFTP::RemoveDir(const std::string& APath)
{
    SendCommand(CommandLine("RMD", APath), TIdReplyCodes{250});
}

void TIdFTP::Rename(const std::string& AOldPath, const std::string& ANewPath)
{
    const std::string from = CommandLine("RNFR", AOldPath);
    const std::string to = CommandLine("RNTO", ANewPath);
    SendCommand(from, static_cast<int16_t>(350));
    SendCommand(to, static_cast<int16_t>(250));
}

int16_t TIdFTP::SendQuote(const std::string& ALine)
{
    CheckCommandText(ALine);
    return SendCommand(ALine, static_cast<int16_t>(-1));
}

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

// ---------------------------------------------------------------------------------
// Replies owed

void TIdFTP::WriteLine(const std::string& AText)
{
    TIdTCPClient::WriteLine(AText);
    ++FRepliesOwed;
}

int16_t TIdFTP::ReadReply(const TIdReplyCodes& AAllowed)
{
    CollectReplyLines();
    const int16_t code = static_cast<int16_t>(LastReply()->NumericCode());
    // Every command gets exactly one final reply; a 1xx reply only announces it
    // (RFC 959, 4.2), and a server may send more than one.
    if ((code < 100 || code > 199) && FRepliesOwed > 0)
        --FRepliesOwed;
    return CheckReplyCode(code, AAllowed);
}

int16_t TIdFTP::SendCommand(const std::string& ALine, const TIdReplyCodes& AAllowed)
{
    // A reply an earlier command still owes comes first: read as this command's reply,
    // it would put every later command out of step with its answer.
    ReadPendingReplies();
    return TIdTCPClient::SendCommand(ALine, AAllowed);
}

namespace {

// Sets a connection's ReadTimeout for a scope.
class TReadTimeoutScope {
public:
    TReadTimeoutScope(TIdTCPConnection* AConnection, int32_t ATimeout)
        : FConnection(AConnection), FSaved(AConnection->ReadTimeout())
    {
        AConnection->SetReadTimeout(ATimeout);
    }
    ~TReadTimeoutScope() { FConnection->SetReadTimeout(FSaved); }
    TReadTimeoutScope(const TReadTimeoutScope&) = delete;
    TReadTimeoutScope& operator=(const TReadTimeoutScope&) = delete;

private:
    TIdTCPConnection* FConnection;
    int32_t FSaved;
};

} // namespace

bool TIdFTP::ReadOwedReplies(int32_t ATimeout, int32_t ALeft)
{
    if (FRepliesOwed <= ALeft)
        return true;
    if (!IsConnected()) {
        FRepliesOwed = 0;
        return true;
    }
    TReadTimeoutScope bound(this, ATimeout);
    try {
        while (FRepliesOwed > ALeft)
            ReadReply();
        return true;
    } catch (const EIdReadTimeout&) {
        return false;
    } catch (...) {
        // The connection broke, or a reply went past MaxReplySize: nothing more can be
        // read in step.
        FRepliesOwed = 0;
        if (IsConnected())
            CloseConnection();
        throw;
    }
}

void TIdFTP::ReadPendingReplies()
{
    const int32_t bound = FPendingReplyTimeout > 0 ? FPendingReplyTimeout : ReadTimeout();
    // Fewer replies than RFC 959 asks for, or late ones, are resynchronised below.
    if (ReadOwedReplies(bound))
        return;
    CatchUpWithNoop(bound);
}

void TIdFTP::CatchUpWithNoop(int32_t ATimeout)
{
    TReadTimeoutScope scope(this, ATimeout);
    // Some servers answer ABOR and the aborted command with one reply. A NOOP's 200
    // marks the point where the server has answered every earlier command, whatever it
    // sent for them: a reply to them that comes late (a 226 after the NOOP went out)
    // still comes before the 200, and is read here. 200 is not a reply of ABOR or of a
    // transfer command.
    try {
        WriteLine("NOOP");
        for (int i = 0; i < 32; ++i) {
            if (ReadReply() == 200) {
                FRepliesOwed = 0;
                return;
            }
        }
    } catch (...) {
    }
    FRepliesOwed = 0;
    try {
        CloseConnection();
    } catch (...) {
    }
    throw EIdFTPReplyTimeout();
}

bool TIdFTP::ReplyArrived()
{
    if (InboundBuffer() != nullptr && InboundBuffer()->Size() > 0)
        return true;
    // 0: the connection closed, which the next read reports.
    return FillInputBuffer(false, 0, false) != -1;
}

void TIdFTP::ReadAbortReplies()
{
    const int32_t bound = FPendingReplyTimeout > 0 ? FPendingReplyTimeout : ReadTimeout();
    if (FRepliesOwed <= 0 || !IsConnected()) {
        FRepliesOwed = 0;
        return;
    }
    // The first final reply after ABOR: the server has ended the transfer or answered
    // ABOR. Servers that send two replies here (426 then 226, 226 then 225) often send
    // them in one piece; others send one reply for the aborted command and ABOR (a
    // widely used one sends only "226"), and a wait for a second reply would cost the
    // whole PendingReplyTimeout. So after the first one only replies that have already
    // begun to arrive are read; whatever else is owed is caught up with at once: a late
    // second reply still comes before the NOOP's 200.
    if (ReadOwedReplies(bound, FRepliesOwed - 1) && ReadArrivedReplies(bound) && FRepliesOwed == 0)
        return;
    CatchUpWithNoop(bound);
}

bool TIdFTP::ReadArrivedReplies(int32_t ATimeout)
{
    if (!IsConnected()) {
        FRepliesOwed = 0;
        return true;
    }
    TReadTimeoutScope bound(this, ATimeout);
    try {
        // One reply at a time (a 1xx line counts for none): a begun reply is read whole.
        while (FRepliesOwed > 0 && ReplyArrived())
            ReadReply();
        return true;
    } catch (const EIdReadTimeout&) {
        return false;
    } catch (...) {
        FRepliesOwed = 0;
        if (IsConnected())
            CloseConnection();
        throw;
    }
}

// ---------------------------------------------------------------------------------
// Transfer engines

namespace {

void CheckActiveMode(TIdFTP* AFTP)
{
    if (AFTP->IOHandler() == nullptr)
        throw EIdNotConnected();
    TIdIOHandlerSocket* control = AFTP->SocketHandler();
    if (control == nullptr || control->SocketBinding() == nullptr)
        throw EIdException(RSFTPActiveNeedsSocketHandler);
    // PORT would announce our own address, and the server would connect to it around
    // the proxy (or, where the proxy stands elsewhere, not at all).
    if (control->SocksInfo()->Version() != svNoSocks)
        throw EIdFTPActiveThroughSocks();
}

// What an abort makes of a transfer's waits: the errors of the transport and of the
// replies. Anything else (a local file's error, an event handler's exception) is the
// caller's own and passes on even after an abort.
bool IsTransferError(const std::exception_ptr& AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const EIdException&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void TIdFTP::CheckAbort()
{
    if (FAbortRequested)
        throw EIdWaitInterrupted();
}

void TIdFTP::BeginTransfer()
{
    // One per transfer, closed at its end: the component holds no descriptor between
    // transfers.
    FWakeDescriptor = TheStack->NewWakeDescriptor();
    FCommandSent = false;
    FDataOpened = false;
    {
        std::lock_guard<std::mutex> guard(FTransferLock);
        FAbortRequested = false;
        FTransferState = tsRunning;
    }
    // Every reply wait of the transfer ends at an abort too.
    if (TIdIOHandlerSocket* control = SocketHandler())
        if (control->SocketBinding() != nullptr)
            control->SocketBinding()->SetWakeDescriptor(FWakeDescriptor);
}

// How long an aborted transfer waits for the server's own end of it before ABOR.
constexpr int32_t kAborSettle = 1000;

bool TIdFTP::StopAbortable(TTransferState AState)
{
    bool aborted;
    {
        std::lock_guard<std::mutex> guard(FTransferLock);
        FTransferState = AState;
        aborted = FAbortRequested;
    }
    // Looked up again: an event handler may have closed the connection, freeing the
    // handler it had at the start.
    if (TIdIOHandlerSocket* control = SocketHandler())
        if (control->SocketBinding() != nullptr)
            control->SocketBinding()->SetWakeDescriptor(Id_INVALID_SOCKET);
    if (FWakeDescriptor != Id_INVALID_SOCKET)
        TheStack->ResetWake(FWakeDescriptor);
    return aborted;
}

void TIdFTP::EndTransfer()
{
    StopAbortable(tsIdle);
    // No abort can reach it any more (the state is idle); the wait it served has ended.
    TheStack->CloseWake(FWakeDescriptor);
    FWakeDescriptor = Id_INVALID_SOCKET;
}

void TIdFTP::ReadFinalReply()
{
    // RFC 959 allows further 1xx replies before the final one.
    int16_t code;
    do
        code = ReadReply();
    while (code >= 100 && code <= 199);
    // 226 (data connection closed) or 225 (open, no transfer in progress) end a good
    // transfer, and 250 (file action done) is what some servers send instead. 426
    // (transfer aborted) and 450 (file unavailable) without our ABOR: the server broke
    // the transfer off on its own, and the data did not arrive whole.
    if (code != 225 && code != 226 && code != 250)
        RaiseReplyError();
}

void TIdFTP::RunTransfer(const std::function<void()>& ADataPhase, TStream* ADest)
{
    if (!FPassive)
        CheckActiveMode(this);
    ReadPendingReplies();
    BeginTransfer();
    struct TEnd {
        TIdFTP* FTP;
        ~TEnd() { FTP->EndTransfer(); }
    } end{this};

    ReportStatus(ftpTransfer, {std::string(RSFTPStatusStartTransfer)});
    const int64_t destStart = ADest != nullptr ? ADest->Position() : 0;
    std::exception_ptr failure;
    try {
        ADataPhase();
    } catch (...) {
        failure = std::current_exception();
    }
    // Bytes came in on the data connection: the server had taken it.
    bool dataArrived = ADest != nullptr && ADest->Position() != destStart;
    if (TIdTCPConnection* data = DataConnection())
        dataArrived = dataArrived || data->WorkProgress(wmRead).WorkCount > 0;
    ReleaseDataConnection();
    ReportStatus(ftpReady, {std::string(RSFTPStatusDoneTransfer)});
    if (!failure && !FAbortRequested) {
        try {
            ReadFinalReply();
            return;
        } catch (...) {
            // A reply error leaves nothing owed; a time-out or an abort of the wait
            // leaves the final reply owed, and it is read below.
            failure = std::current_exception();
        }
    }

    // The transfer did not end by itself. From here on an abort changes nothing.
    const bool aborted = StopAbortable(tsFinishing);
    if (aborted && FPassive && !dataArrived && FCommandSent && FDataOpened && FRepliesOwed > 0 && IsConnected()) {
        // The data connection is closed: most servers now end the transfer on their
        // own (426, or 226 for what came). A passive connection that brought no bytes
        // may not have been taken by the server yet; ABOR goes only after that reply
        // or a short wait for it, since a server that has not yet taken the data
        // connection when ABOR comes may drop it and keep the command waiting for
        // another one, which it then runs on the next transfer's (pyftpdlib does). An
        // active connection came from the server, and one that brought bytes was
        // taken: ABOR goes at once.
        ReadOwedReplies(std::min<int32_t>(kAborSettle, FPendingReplyTimeout > 0 ? FPendingReplyTimeout : kAborSettle));
    }
    // ABOR goes to a command we aborted (also one that has ended: RFC 959 has the
    // server answer it all the same), and to one whose data connection never came (a
    // server would go on waiting for it); a data connection that broke has told the
    // server already.
    bool aborSent = false;
    if (FCommandSent && (aborted || (FRepliesOwed > 0 && !FDataOpened)) && IsConnected()) {
        // What the server sent before ABOR (its own end of the transfer) is read first,
        // so that the first reply read after ABOR is one that came after it.
        ReadArrivedReplies(FPendingReplyTimeout > 0 ? FPendingReplyTimeout : ReadTimeout());
        try {
            WriteLine("ABOR");
            aborSent = true;
        } catch (...) {
            // The control connection has gone; nothing more is owed on it.
        }
    }
    if (aborSent)
        ReadAbortReplies();
    else
        ReadPendingReplies();
    if (aborted) {
        ReportStatus(ftpAborted, {std::string(RSFTPStatusAbortTransfer)});
        if (failure && !IsTransferError(failure))
            std::rethrow_exception(failure);
        return;
    }
    std::rethrow_exception(failure);
}

void TIdFTP::SendTransferCommand(const std::string& ACommand)
{
    CheckAbort();
    WriteLine(ACommand);
    FCommandSent = true;
}

namespace {

// The local file of a download, created or opened only once the server has accepted
// the transfer (its 1xx reply): a refused RETR leaves an existing file exactly as it was
// and creates none. Before that it reads as empty and stands at the position the
// transfer will start from (the file's end for a resumed download).
class TIdDeferredFileStream : public TStream {
public:
    TIdDeferredFileStream(std::string AFileName, uint32_t AMode, bool AAtEnd)
        : FFileName(std::move(AFileName)), FMode(AMode), FAtEnd(AAtEnd)
    {
        if (AAtEnd) {
            std::error_code error;
            const auto size = std::filesystem::file_size(FFileName, error);
            FStart = error ? 0 : static_cast<int64_t>(size);
        }
    }

    void Open()
    {
        if (FFile)
            return;
        FFile = std::make_unique<TFileStream>(FFileName, FMode);
        if (FAtEnd)
            FFile->Seek(0, soEnd);
    }

    int64_t Read(void* ABuffer, int64_t ACount) override { return FFile ? FFile->Read(ABuffer, ACount) : 0; }
    int64_t Write(const void* ABuffer, int64_t ACount) override
    {
        Open();
        return FFile->Write(ABuffer, ACount);
    }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
    {
        if (FFile)
            return FFile->Seek(AOffset, AOrigin);
        return FStart;
    }
    void SetSize(int64_t ANewSize) override
    {
        Open();
        FFile->SetSize(ANewSize);
    }
    int64_t Size() override { return FFile ? FFile->Size() : FStart; }

private:
    std::string FFileName;
    uint32_t FMode;
    bool FAtEnd;
    int64_t FStart = 0;
    std::unique_ptr<TFileStream> FFile;
};

// The server has accepted the transfer: a deferred local file may be made now.
void TransferAccepted(TStream* ADest)
{
    if (auto* deferred = dynamic_cast<TIdDeferredFileStream*>(ADest))
        deferred->Open();
}

// A listing held in memory, refused past its limit.
class TIdListingStream : public TMemoryStream {
public:
    explicit TIdListingStream(int64_t ALimit) : FLimit(ALimit) {}
    int64_t Write(const void* ABuffer, int64_t ACount) override
    {
        if (FLimit > 0 && Position() + ACount > FLimit)
            throw EIdFTPListingTooLarge(Format(RSFTPListingTooLarge, {FLimit}));
        return TMemoryStream::Write(ABuffer, ACount);
    }

private:
    int64_t FLimit;
};

} // namespace

void TIdFTP::ReceiveData(const std::string& ACommand, TStream* ADest, bool AResume)
{
    RunTransfer([&] {
        if (FPassive) {
            std::string host;
            int32_t port = 0;
            RequestPassiveAddress(host, port);
            CheckAbort();
            OpenPassiveData(PassiveDataHost(host), port, true);
            if (AResume)
                SendCommand("REST " + IntToStr(ADest->Position()), static_cast<int16_t>(350));
            SendTransferCommand(ACommand);
            // 125 (already open) and 150 (about to open) are RFC 959's preliminary
            // replies; some servers open the data phase with 154 instead.
            ReadReply(TIdReplyCodes{125, 150, 154});
            CheckAbort();
            StartDataTLS();
            TransferAccepted(ADest);
            DataConnection()->ReadIntoStream(ADest, -1, true);
        } else {
            StartActiveData();
            if (AResume)
                SendCommand("REST " + IntToStr(ADest->Position()), static_cast<int16_t>(350));
            SendTransferCommand(ACommand);
            ReadReply(TIdReplyCodes{125, 150, 154});
            CheckAbort();
            AcceptActiveData();
            StartDataTLS();
            TransferAccepted(ADest);
            DataConnection()->ReadIntoStream(ADest, -1, true);
        }
    }, ADest);
}

void TIdFTP::SendData(const std::string& ACommand, TStream* ASource, bool AWholeStream)
{
    RunTransfer([&] {
        if (FPassive) {
            std::string host;
            int32_t port = 0;
            RequestPassiveAddress(host, port);
            // The upload's command goes out before the data connection is made, so the
            // connect finds a server that already expects the data: some servers take
            // the passive connection only once they know what it is for.
            SendTransferCommand(ACommand);
            // Not ended by an abort: with the command on the wire, a server would keep
            // it waiting for this connection and run it on the next transfer's.
            OpenPassiveData(PassiveDataHost(host), port, false);
            // 110 is RFC 959's restart marker, which may precede 125 or 150.
            ReadReply(TIdReplyCodes{110, 125, 150});
            CheckAbort();
            StartDataTLS();
            DataConnection()->WriteFromStream(ASource, AWholeStream, false, 0);
        } else {
            StartActiveData();
            SendTransferCommand(ACommand);
            ReadReply(TIdReplyCodes{125, 150});
            CheckAbort();
            AcceptActiveData();
            StartDataTLS();
            DataConnection()->WriteFromStream(ASource, AWholeStream, false, 0);
        }
    });
}

// ---------------------------------------------------------------------------------
// Transfers

void TIdFTP::ListDirectory(TStrings* ADest, const std::string& ASpecifier, bool ADetails)
{
    const std::string line = Trim(CommandLine(ADetails ? "LIST" : "NLST", ASpecifier));
    auto text = std::make_unique<TIdListingStream>(FMaxListingSize);
    ReceiveData(line, text.get(), false);
    FParsedListing.reset();
    std::string received;
    if (text->Size() > 0)
        received.assign(reinterpret_cast<const char*>(text->Memory()), static_cast<size_t>(text->Size()));
    // One copy of the listing at a time: the received bytes become ListingLines' own,
    // and the destination shares them (a sorted one sorts its own order of them). A NUL
    // stays in its line, as received, rather than ending the listing there: a name
    // cannot hide the names after it (and one that holds a NUL is refused by every
    // command it would go into).
    text.reset();
    FListingLines->SetTextKeepingNul(std::move(received));
    if (ADest != nullptr)
        ADest->Assign(FListingLines.get());
}

void TIdFTP::DownloadToStream(const std::string& APath, TStream* ADest, bool AResume)
{
    const std::string line = CommandLine("RETR", APath);
    const bool resume = AResume && ProbeRestart();
    ReceiveData(line, ADest, resume);
    NotifyAfterGet(ADest);
}

void TIdFTP::Download(const std::string& ARemotePath, const std::string& ALocalFile, bool AAllowOverwrite,
                      bool AResume)
{
    CheckCommandText(ARemotePath);
    std::unique_ptr<TIdDeferredFileStream> file;
    bool resume = AResume;
    if (!FileExists(ALocalFile)) {
        file = std::make_unique<TIdDeferredFileStream>(ALocalFile, fmCreate | fmShareExclusive, false);
    } else {
        resume = AResume && ProbeRestart();
        if (AAllowOverwrite && !resume) {
            file = std::make_unique<TIdDeferredFileStream>(ALocalFile, fmCreate | fmShareExclusive, false);
        } else if (!AAllowOverwrite && resume) {
            file = std::make_unique<TIdDeferredFileStream>(ALocalFile, fmOpenReadWrite | fmShareDenyWrite, true);
        } else {
            throw EIdFTPFileAlreadyExists();
        }
    }
    DownloadToStream(ARemotePath, file.get(), resume);
}

void TIdFTP::UploadStream(TStream* ASource, const std::string& ARemoteName, bool AAppend)
{
    if (ARemoteName.empty())
        SendData("STOU ", ASource, true);
    else if (AAppend)
        SendData(CommandLine("APPE", ARemoteName), ASource, false);
    else
        SendData(CommandLine("STOR", ARemoteName), ASource, true);
}

void TIdFTP::Upload(const std::string& ALocalFile, const std::string& ARemoteName, bool AAppend)
{
    CheckCommandText(ARemoteName);
    TFileStream file(ALocalFile, fmOpenRead | fmShareDenyNone);
    UploadStream(&file, ARemoteName, AAppend);
}

bool TIdFTP::ProbeRestart()
{
    if (FResumeProbed)
        return FResumeSupported;
    FResumeProbed = true;
    FResumeSupported = SendQuote("REST 1") == 350;
    // Some servers keep a REST offset from one transfer to the next: the probe's offset
    // must not start the next download at byte 1, whatever the first answer was.
    SendQuote("REST 0");
    return FResumeSupported;
}

// ---------------------------------------------------------------------------------
// Commands of today's servers

const TIdFTPFeatures& TIdFTP::RequestFeatures()
{
    if (FFeatures.Known())
        return FFeatures;
    const int16_t code = SendCommand("FEAT", static_cast<int16_t>(-1));
    // RFC 2389: a server without FEAT answers 500 or 502, and so announces nothing.
    if (code == 500 || code == 502) {
        FFeatures.SetNone();
        return FFeatures;
    }
    if (code != 211)
        RaiseReplyError();
    FFeatures.Assign(ParseFeatureReply(*LastReply()));
    // RFC 2640 servers may send names in another code until asked; servers that always
    // use UTF-8 may refuse the option (pyftpdlib answers 501), so any answer will do.
    if (FFeatures.Has("UTF8"))
        SendCommand("OPTS UTF8 ON", static_cast<int16_t>(-1));
    return FFeatures;
}

namespace {

// The text of a one-line reply; a reply of more lines raises EIdFTPMalformedReply.
std::string OneLineReplyText(const TIdRFCReply* AReply, const char* ACommand)
{
    const TStrings& lines = AReply->ReceivedLines();
    if (lines.Count() != 1 || AReply->Text().Count() != 1)
        throw EIdFTPMalformedReply(
            Format(RSFTPMalformedReply, {std::string(ACommand), ReplyExcerpt(lines.Count() > 0 ? lines[0] : "")}));
    return AReply->Text()[0];
}

} // namespace

int64_t TIdFTP::Size(const std::string& APath)
{
    SendCommand(CommandLine("SIZE", APath), static_cast<int16_t>(213));
    return ParseSizeReplyText(OneLineReplyText(LastReply(), "SIZE"));
}

TDateTime TIdFTP::ModifiedTime(const std::string& APath)
{
    SendCommand(CommandLine("MDTM", APath), static_cast<int16_t>(213));
    const std::string text = TrimRight(OneLineReplyText(LastReply(), "MDTM"));
    TDateTime value = 0;
    if (!TryParseMachineTime(text, value))
        throw EIdFTPMalformedReply(Format(RSFTPMalformedReply, {std::string("MDTM"), ReplyExcerpt(text)}));
    return value;
}

void TIdFTP::RequireMachineListing(const char* ACommand)
{
    RequestFeatures();
    // RFC 3659, 7.8: MLST in FEAT announces both MLST and MLSD.
    if (!FFeatures.Has("MLST"))
        throw EIdFTPUnsupportedFeature(Format(RSFTPFeatureNotSupported, {std::string(ACommand)}));
    if (FMLSTFactsChosen)
        return;
    FMLSTFactsChosen = true;
    // The facts the listing items use; a server sends by default only those it marks
    // with "*" (pyftpdlib keeps unix.mode back, others the unique id).
    static const char* const Used[] = {"type",      "size",       "modify",     "perm",     "unique",
                                       "unix.mode", "unix.owner", "unix.group", "unix.uid", "unix.gid"};
    std::string chosen;
    bool more = false;
    for (const TIdMLSTFact& fact : ParseMLSTFacts(FFeatures.Params("MLST"))) {
        bool used = false;
        for (const char* name : Used)
            used = used || fact.Name == name;
        if (fact.Enabled || used)
            chosen += fact.Name + ";";
        more = more || (used && !fact.Enabled);
    }
    // RFC 3659, 7.9: the server answers with the facts it will send; whatever it
    // answers, the listing works with the facts that come.
    if (more)
        SendCommand("OPTS MLST " + chosen, static_cast<int16_t>(-1));
}

void TIdFTP::MachineListDirectory(TIdFTPListItems* ADest, const std::string& APath)
{
    const std::string line = APath.empty() ? std::string("MLSD") : CommandLine("MLSD", APath);
    RequireMachineListing("MLSD");
    TIdListingStream text(FMaxListingSize);
    ReceiveData(line, &text, false);
    std::string received;
    if (text.Size() > 0)
        received.assign(reinterpret_cast<const char*>(text.Memory()), static_cast<size_t>(text.Size()));
    // Parsed whole before anything is replaced: a malformed line leaves both lists as
    // they were.
    const std::vector<std::string> lines = SplitMachineListing(received);
    auto listing = std::make_unique<TIdFTPListItems>();
    listing->SetDirectoryName(APath);
    listing->SetListFormat(flfMachine);
    listing->SetCustomParseHandler(FOnParseCustomListFormat);
    for (const std::string& entry : lines)
        ParseMachineListEntry(entry, listing->Add());
    if (ADest != nullptr) {
        ADest->Clear();
        ADest->SetDirectoryName(APath);
        ADest->SetListFormat(flfMachine);
        for (int i = 0; i < listing->Count(); ++i)
            ADest->Add()->Assign(listing->Items(i));
    }
    FListingLines->Clear();
    for (const std::string& entry : lines)
        FListingLines->Add(entry);
    FParsedListing = std::move(listing);
}

void TIdFTP::MachineListEntry(const std::string& APath, TIdFTPListItem* ADest)
{
    const std::string line = APath.empty() ? std::string("MLST") : CommandLine("MLST", APath);
    RequireMachineListing("MLST");
    SendCommand(line, static_cast<int16_t>(250));
    // RFC 3659, 7.2: "250-" text, the entry opened by one blank, then the "250" line.
    const TStrings& lines = LastReply()->ReceivedLines();
    if (lines.Count() != 3 || lines[1].empty() || lines[1][0] != ' ')
        throw EIdFTPMalformedReply(Format(
            RSFTPMalformedReply, {std::string("MLST"), ReplyExcerpt(lines.Count() > 1 ? lines[1] : lines[0])}));
    ParseMachineListEntry(lines[1].substr(1), ADest, "MLST");
}

void TIdFTP::NotifyAfterGet(TStream* AStream)
{
    if (FOnAfterGet)
        FOnAfterGet(this, AStream);
}

void TIdFTP::AbortTransfer()
{
    {
        // Only wakes the thread that runs the transfer: that thread sends ABOR and reads
        // the replies, so the control connection is only ever used by one thread.
        std::lock_guard<std::mutex> guard(FTransferLock);
        if (FTransferState != tsRunning)
            return;
        FAbortRequested = true;
        TheStack->SignalWake(FWakeDescriptor);
    }
    CloseDataConnection();
}

} // namespace plovik
