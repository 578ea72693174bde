#include "ftp/IdFTP.h"

#include <exception>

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
}

TIdFTP::~TIdFTP()
{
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
    ReportStatus(hsStatusText, {std::string(RSFTPStatusNotEncrypted)});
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

void TIdFTP::OpenPassiveData(const std::string& AHost, int32_t APort)
{
    auto* client = new TIdTCPClient(nullptr);
    {
        std::lock_guard<std::mutex> guard(FDataConnectionLock);
        FDataConnection = client;
    }
    if (SocketHandler() != nullptr)
        client->SetIOHandler(NewDataHandler());
    PrepareDataConnection();
    client->SetHost(AHost);
    client->SetPort(APort);
    client->OpenConnection(-1);
}

void TIdFTP::StartActiveData()
{
    TIdIOHandlerSocket* control = SocketHandler();
    auto* server = new TIdSimpleServer(nullptr);
    {
        std::lock_guard<std::mutex> guard(FDataConnectionLock);
        FDataConnection = server;
    }
    if (DataEncrypted()) {
        TIdIOHandlerSocket* handler = NewDataHandler();
        handler->Activate();
        server->SetIOHandler(handler);
    }
    PrepareDataConnection();
    server->SetBoundIP(control->SocketBinding()->IP());
    server->SetBoundPort(FDataPort);
    server->SetBoundPortMin(FDataPortMin);
    server->SetBoundPortMax(FDataPortMax);
    // Only the server we talk to may connect.
    server->SetAllowedPeerIP(control->SocketBinding()->RemoteIP());
    server->StartListening();
    AnnounceDataPort(server->SocketBinding());
}

void TIdFTP::ReleaseDataConnection()
{
    std::lock_guard<std::mutex> guard(FDataConnectionLock);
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
    std::lock_guard<std::mutex> guard(FDataConnectionLock);
    TIdTCPConnection* data = FDataConnection.load();
    if (data == nullptr)
        return;
    if (auto* server = dynamic_cast<TIdSimpleServer*>(data))
        server->RequestAbort();
    // An aborted stream must not end with close_notify: the server would take it for whole.
    if (auto* tls = dynamic_cast<TIdIOHandlerTLS*>(data->IOHandler()))
        tls->SetSendCloseNotify(false);
    data->CloseHandler();
}

// ---------------------------------------------------------------------------------
// Transfer engines

void TIdFTP::ReadFinalReplies()
{
    // 226 (data connection closed) or 225 (open, no transfer in progress) end a good
    // transfer, and 250 (file action done) is what some servers send instead; 426
    // (transfer aborted) and 450 (file unavailable) end a broken one, and after our
    // ABOR the server answers the ABOR itself with 226 or 225 (RFC 959, 4.1.3).
    const int16_t code = ReadReply(TIdReplyCodes{225, 226, 250, 426, 450});
    if (code != 426 && code != 450)
        return;
    if (!FAbortSent) {
        // The server broke the transfer off on its own: no second reply comes, and
        // the data did not arrive whole.
        RaiseReplyError();
    }
    ReadReply(TIdReplyCodes{226, 225});
    ReportStatus(ftpAborted, {std::string(RSFTPStatusAbortTransfer)});
}

namespace {

void CheckActiveModeHandler(TIdFTP* AFTP)
{
    if (AFTP->IOHandler() == nullptr)
        throw EIdNotConnected();
    if (AFTP->SocketHandler() == nullptr || AFTP->SocketHandler()->SocketBinding() == nullptr)
        throw EIdException(RSFTPActiveNeedsSocketHandler);
}

} // namespace

void TIdFTP::RunTransfer(const std::function<void()>& ADataPhase)
{
    if (!FPassive)
        CheckActiveModeHandler(this);
    FAbortSent = false;
    ReportStatus(ftpTransfer, {std::string(RSFTPStatusStartTransfer)});
    std::exception_ptr failure;
    try {
        ADataPhase();
    } catch (...) {
        failure = std::current_exception();
    }
    ReleaseDataConnection();
    ReportStatus(ftpReady, {std::string(RSFTPStatusDoneTransfer)});
    if (failure)
        std::rethrow_exception(failure);
    ReadFinalReplies();
}

void TIdFTP::ReceiveData(const std::string& ACommand, TStream* ADest, bool AResume)
{
    RunTransfer([&] {
        if (FPassive) {
            std::string host;
            int32_t port = 0;
            RequestPassiveAddress(host, port);
            OpenPassiveData(PassiveDataHost(host), port);
            if (AResume)
                SendCommand("REST " + IntToStr(ADest->Position()), static_cast<int16_t>(350));
            WriteLine(ACommand);
            // 125 (already open) and 150 (about to open) are RFC 959's preliminary
            // replies; some servers open the data phase with 154 instead.
            ReadReply(TIdReplyCodes{125, 150, 154});
            StartDataTLS();
            DataConnection()->ReadIntoStream(ADest, -1, true);
        } else {
            StartActiveData();
            if (AResume)
                SendCommand("REST " + IntToStr(ADest->Position()), static_cast<int16_t>(350));
            SendCommand(ACommand, TIdReplyCodes{125, 150, 154});
            auto* server = static_cast<TIdSimpleServer*>(DataConnection());
            server->WaitForConnection();
            StartDataTLS();
            server->ReadIntoStream(ADest, -1, true);
        }
    });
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
            WriteLine(ACommand);
            OpenPassiveData(PassiveDataHost(host), port);
            // 110 is RFC 959's restart marker, which may precede 125 or 150.
            ReadReply(TIdReplyCodes{110, 125, 150});
            StartDataTLS();
            try {
                DataConnection()->WriteFromStream(ASource, AWholeStream, false, 0);
            } catch (const EIdSocketError& e) {
                // The socket was closed under the write by an abort.
                if (e.SocketErrorCode() != Id_WSAENOTSOCK)
                    throw;
            }
        } else {
            StartActiveData();
            SendCommand(ACommand, TIdReplyCodes{125, 150});
            auto* server = static_cast<TIdSimpleServer*>(DataConnection());
            server->WaitForConnection();
            StartDataTLS();
            server->WriteFromStream(ASource, AWholeStream, false, 0);
        }
    });
}

// ---------------------------------------------------------------------------------
// Transfers

void TIdFTP::ListDirectory(TStrings* ADest, const std::string& ASpecifier, bool ADetails)
{
    const std::string line = Trim(CommandLine(ADetails ? "LIST" : "NLST", ASpecifier));
    TMemoryStream text;
    ReceiveData(line, &text, false);
    FParsedListing.reset();
    std::string received;
    if (text.Size() > 0)
        received.assign(reinterpret_cast<const char*>(text.Memory()), static_cast<size_t>(text.Size()));
    // One copy of the listing at a time: the received bytes become ListingLines' own,
    // and the destination shares them (a sorted one sorts its own order of them).
    text.Clear();
    FListingLines->SetText(std::move(received));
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
    std::unique_ptr<TFileStream> file;
    bool resume = AResume;
    if (!FileExists(ALocalFile)) {
        file = std::make_unique<TFileStream>(ALocalFile, fmCreate | fmShareExclusive);
    } else {
        resume = AResume && ProbeRestart();
        if (AAllowOverwrite && !resume) {
            file = std::make_unique<TFileStream>(ALocalFile, fmCreate | fmShareExclusive);
        } else if (!AAllowOverwrite && resume) {
            file = std::make_unique<TFileStream>(ALocalFile, fmOpenReadWrite | fmShareDenyWrite);
            file->Seek(0, soEnd);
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
    TMemoryStream text;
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
    if (IsConnected()) {
        WriteLine("ABOR");
        FAbortSent = true;
    }
    CloseDataConnection();
}

} // namespace plovik
