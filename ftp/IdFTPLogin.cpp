#include "ftp/IdFTP.h"

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdSocks.h"

namespace plovik {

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
            FTypeWithFeatures = FNegotiateFeatures && !FQuerySystem && !FOnAfterClientLogin && !FFeatures.Known();
            struct TReset {
                bool& Flag;
                ~TReset() { Flag = false; }
            } reset{FTypeWithFeatures};
            SendLogin();
            AfterLogin();
            // SYST is optional: a server that does not know it answers 500, which
            // leaves the system unknown but the login good.
            if (!FQuerySystem)
                FSystemDescription.clear();
            else if (SendCommand("SYST", TIdReplyCodes{200, 215, 500}) == 500)
                FSystemDescription = RSFTPUnknownSystem;
            else
                FSystemDescription = LastReply()->Text().Count() > 0 ? LastReply()->Text()[0] : std::string();
            if (FTypeWithFeatures)
                SendTypeAndFeatures();
            else if (FNegotiateFeatures)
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
    if (!FTypeWithFeatures)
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

void TIdFTP::AfterLogin()
{
    if (FOnAfterClientLogin)
        FOnAfterClientLogin(this);
}

} // namespace plovik
