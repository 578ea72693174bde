#include "app/controller/MainForm.h"

#include <algorithm>
#include <exception>

#include "app/controller/AppStrings.h"
#include "app/controller/AboutForm.h"
#include "base/IdException.h"
#include "transfer/ServerText.h"

namespace plovik::app {

namespace {

// The size a preliminary reply announces, as in "150 Opening BINARY mode data
// connection for f.bin (1234 bytes)." (the form of wu-ftpd, ProFTPD and vsftpd); -1
// when it names none.
int64_t AnnouncedSize(const TIdRFCReply& AReply)
{
    for (const std::string& line : AReply.Text().Lines()) {
        const size_t close = line.rfind(" bytes)");
        if (close == std::string::npos)
            continue;
        const size_t open = line.rfind('(', close);
        if (open == std::string::npos || open + 1 == close)
            continue;
        int64_t size = 0;
        bool digits = true;
        for (size_t i = open + 1; i < close && digits; ++i) {
            if (line[i] < '0' || line[i] > '9' || size > (INT64_MAX - 9) / 10)
                digits = false;
            else
                size = size * 10 + (line[i] - '0');
        }
        if (digits)
            return size;
    }
    return -1;
}

} // namespace

TmForm::TmForm(TmFormView* AView)
    : FView(AView), FLog([AView](const std::string& ALine) { AView->AppendLog(ALine); }),
      FLogIntercept(std::make_unique<TIdConnectionIntercept>(nullptr)), FidFTP(std::make_unique<TIdFTP>(nullptr))
{
    FidFTP->SetOnStatus([this](TObject* ASender, TIdStatus AStatus, const std::string& AText) {
        idFTPStatus(ASender, AStatus, AText);
    });
    FidFTP->SetOnWork([this](TObject* Sender, TWorkMode AMode, int64_t ACount) { idFTPWork(Sender, AMode, ACount); });
    FidFTP->SetOnWorkBegin(
        [this](TObject* Sender, TWorkMode AMode, int64_t AMax) { idFTPWorkBegin(Sender, AMode, AMax); });
    FidFTP->SetOnWorkEnd([this](TObject* Sender, TWorkMode AMode) { idFTPWorkEnd(Sender, AMode); });
    FidFTP->SetOnDisconnected([this](TObject* Sender) { idFTPDisconnected(Sender); });
    FidFTP->SetOnTLSRefused([this](TObject* Sender, TIdFTPTLSRefusal ARefusal, const TIdRFCReply& AReply,
                                   bool& VGoOn) { idFTPTLSRefused(Sender, ARefusal, AReply, VGoOn); });
    FidFTP->SetMaxLineAction(maException);
    FidFTP->ProxySettings()->SetProxyType(fpcmNone);
    FidFTP->ProxySettings()->SetPort(0);
    // The window's own limits (the component's defaults wait without end): a server
    // that stops answering, a transfer whose data stop moving, or a data connection
    // that active mode waits for in vain ends the command with a clear message.
    FidFTP->SetReadTimeout(30000);
    FidFTP->SetDataIdleTimeout(30000);
    FidFTP->SetDataAcceptTimeout(FConnectTimeout);

    // Every byte of the control connection passes the intercept on its way.
    auto bytesOf = [](TStream* AStream) {
        std::string bytes;
        if (auto* memory = dynamic_cast<TMemoryStream*>(AStream))
            bytes.assign(reinterpret_cast<const char*>(memory->Memory()), static_cast<size_t>(memory->Size()));
        return bytes;
    };
    FLogIntercept->SetOnSend([this, bytesOf](TIdConnectionIntercept*, TStream* AStream) {
        const std::string bytes = bytesOf(AStream);
        FLog.Sent(bytes.data(), bytes.size());
    });
    FLogIntercept->SetOnReceive([this, bytesOf](TIdConnectionIntercept*, TStream* AStream) {
        const std::string bytes = bytesOf(AStream);
        FLog.Received(bytes.data(), bytes.size());
    });
    FLogIntercept->SetOnDisconnect([this](TIdConnectionIntercept*) { FLog.Flush(); });
    FidFTP->SetIntercept(FLogIntercept.get());
    // A certificate the trusted authorities do not verify is put to the user.
    FidFTP->SetOnVerifyCertificate([this](TObject*, const TIdTLSCertificateInfo& ACertificate, bool& VAccept) {
        bool asked = false;
        VAccept = FTrust.Accept(ACertificate, [this, &asked](const TTrustQuestion& AQuestion) {
            FLog.Status(AQuestion.Caption() + ": " + AQuestion.Host + " (" +
                        TCertificateTrust::FaultText(AQuestion.Certificate) + ")");
            asked = true;
            return FView->AskTrust(AQuestion);
        });
        // Refused by the user: the connect's end is that choice, not an error.
        if (asked && !VAccept)
            FRefusedHost = ACertificate.HostName;
        // The queue's connections take this certificate, and no other, without asking.
        FAcceptedHost = VAccept ? ACertificate.HostName : std::string();
        FAcceptedFingerprint = VAccept ? ACertificate.Fingerprint : std::string();
    });
    FQueue = std::make_unique<TTransferQueue>(static_cast<TTransferQueueHost*>(this));

    FView->SetStatusText(AppStrings::Disconnected);
    FView->SetConnectCaption(AppStrings::ConnectCaption);
    FView->SetRemoteDown(false);
    FView->SetCancelEnabled(false);
    FView->ShowEncryption(enOffline, false);
}

TmForm::~TmForm()
{
    // The workers stop first; what waits stays in the queue file (a close that asked
    // has decided already).
    FQueue->Shutdown(true);
    // The component closes an open socket without events; make sure none reach a
    // window that is going away.
    FidFTP->SetOnStatus(nullptr);
    FidFTP->SetOnWork(nullptr);
    FidFTP->SetOnWorkBegin(nullptr);
    FidFTP->SetOnWorkEnd(nullptr);
    FidFTP->SetOnDisconnected(nullptr);
    FidFTP->SetOnTLSRefused(nullptr);
    FidFTP->SetOnVerifyCertificate(nullptr);
    FRemote.reset();
    FLogIntercept->SetOnSend(nullptr);
    FLogIntercept->SetOnReceive(nullptr);
    FLogIntercept->SetOnDisconnect(nullptr);
    FidFTP.reset();
    FLogIntercept.reset();
}

bool TmForm::ConnectionOpen() const
{
    // Without IsConnected's own check, which may close and report.
    return FidFTP->IOHandler() != nullptr && FidFTP->IOHandler()->IsOpen();
}

void TmForm::CloseQuietly()
{
    if (FRemote != nullptr)
        RemoteClose();
    try {
        if (ConnectionOpen())
            FidFTP->CloseConnection();
    } catch (...) {
    }
}

// ---- Connect toggle ----

void TmForm::bConnectClick() { ConnectToggleClick(); }
void TmForm::Pocz1Click() { ConnectToggleClick(); }
void TmForm::ToolButton2Click() { ConnectToggleClick(); }

void TmForm::ConnectToggleClick()
{
    if (FBusy) {
        // Pressed while a command runs: stop it and close the connection.
        FStopRequested = true;
        return;
    }
    RunCommand([this] { ConnectToggle(); });
}

void TmForm::ConnectToggle()
{
    if (FRemote != nullptr) {
        RemoteClose();
        return;
    }
    if (FidFTP->IsConnected()) {
        FidFTP->CloseConnection();
        return;
    }
    if (SftpWanted()) {
        RemoteConnect();
        return;
    }
    // An address that cannot be used fails here, before anything is sent.
    std::string path = ApplyHostField();
    FidFTP->SetUsername(FView->EditText(efLogin));
    FidFTP->SetPassword(FView->EditText(efPassword));
    FidFTP->SetPassive(FView->PassiveChecked());
    if (FSiteConnect)
        path = ApplySite();
    if (!ApplyProxy())
        return;
    FDowngradeReply.clear();
    // A connect that is never answered ends after the window's time-out.
    FidFTP->ConnectAndLogin(true, FConnectTimeout);
    // From now on this host is never logged into in clear text.
    if (FidFTP->ControlEncrypted())
        FTrust.MarkTLSSeen(FidFTP->Host());
    FKinds.Clear();
    FSettings.SetConnection({FidFTP->Host(), FidFTP->Port(), FidFTP->Username(), FScheme});
    QueueLoggedIn();
    ShowEncryption();
    // TLS was only wanted and the server refused it: said beside the lock.
    if (!FidFTP->ControlEncrypted())
        FView->SetOutcome(AppStrings::OutcomeNotEncrypted, true);
    else if (!FidFTP->DataEncrypted())
        FView->SetOutcome(AppStrings::OutcomeDataNotEncrypted, true);
    CheckStop();
    if (!path.empty())
        OpenStartPath(path);
    else
        RefreshList();
}

std::string TmForm::ApplyHostField()
{
    const THostField field = ReadHostField(FView->EditText(efHost));
    FScheme = field.Scheme == fasFTPS || field.Scheme == fasFTPES ? field.Scheme : fasNone;
    const TIdFTPUseTLS mode = TLSModeFor(field.Scheme, FView->RequireEncryptionChecked());
    FidFTP->SetUseTLS(mode);
    FidFTP->SetHost(field.Host);
    // A host alone connects to the component's own port, as it always did; a port the
    // field named last time is not kept for it.
    if (field.Port != 0) {
        if (!FPortFromField)
            FBasePort = FidFTP->Port();
        FPortFromField = true;
        FidFTP->SetPort(field.Port);
    } else if (FPortFromField) {
        FPortFromField = false;
        FidFTP->SetPort(FBasePort);
    }
    // No port named: the standard one of the chosen mode.
    if (field.Port == 0) {
        if (mode == utImplicit && FidFTP->Port() == IdPORT_FTP)
            FidFTP->SetPort(IdPORT_FTPS);
        else if (mode != utImplicit && FidFTP->Port() == IdPORT_FTPS)
            FidFTP->SetPort(IdPORT_FTP);
    }
    if (field.HasLogin)
        FView->SetEditText(efLogin, field.Login);
    if (field.HasPassword)
        FView->SetEditText(efPassword, field.Password);
    // The path of an ftp:// address is relative to the login directory, as plovik-ftp
    // takes it (RFC 1738): "ftp://host/pub" is "pub", "ftp://host//etc" is "/etc".
    return field.Path.empty() ? std::string() : field.Path.substr(1);
}

void TmForm::OpenStartPath(const std::string& APath)
{
    std::exception_ptr refused;
    std::string select;
    try {
        FidFTP->ChangeDirectory(APath);
    } catch (const EIdProtocolReplyError&) {
        // Not a directory: perhaps a file, shown selected in its directory.
        refused = std::current_exception();
        const size_t slash = APath.find_last_of('/');
        try {
            if (slash != std::string::npos)
                FidFTP->ChangeDirectory(slash == 0 ? "/" : APath.substr(0, slash));
            select = APath.substr(slash == std::string::npos ? 0 : slash + 1);
        } catch (const EIdProtocolReplyError&) {
        }
    }
    CheckStop();
    RefreshList();
    if (!select.empty()) {
        for (int i = 0; i < FRemoteItems.Count(); ++i)
            if (FRemoteItems[i] == select) {
                FView->SelectRemoteItem(i);
                FView->SetRemoteDown(true);
                return;
            }
    }
    // Neither the directory nor a file in it: the login stands, the server's answer shows.
    if (refused)
        std::rethrow_exception(refused);
}

void TmForm::ShowEncryption()
{
    TEncryption state = enOffline;
    if (RemoteConnected()) {
        FView->ShowEncryption(enEncryptedSsh, false);
        return;
    }
    if (ConnectionOpen())
        state = !FidFTP->ControlEncrypted() ? enPlain : FidFTP->DataEncrypted() ? enEncrypted : enDataClear;
    FView->ShowEncryption(state, state == enPlain && FidFTP->UseTLS() == utExplicitOptional);
}

void TmForm::ConnectFieldReturn()
{
    if (FBusy)
        return;
    RunCommand([this] {
        if (FRemote != nullptr)
            RemoteClose();
        if (FidFTP->IsConnected())
            FidFTP->CloseConnection();
        ConnectToggle();
    });
}

void TmForm::SetSettingsStore(TSettingsStore* AStore)
{
    FSettings = TWindowSettings(AStore);
    FSettingsStore = AStore;
    FTrust.SetStore(AStore);
    FProxyStore = AStore;
    FProxy = TProxySetting::Read(AStore);
    if (!FSettings.Available())
        return;
    // Files the settings name for SFTP (none: OpenSSH's own places).
    if (const std::string file = AStore->ReadValue(KnownHostsKey); !file.empty())
        FSftpOptions.KnownHostsFile = file;
    if (const std::string file = AStore->ReadValue(KeyFileKey); !file.empty())
        FSftpOptions.KeyFile = file;
    if (int32_t parallel = 0; TryStrToInt(AStore->ReadValue(ParallelKey), parallel))
        FParallel = std::clamp<int32_t>(parallel, 1, 10);
    const TRememberedConnection last = FSettings.Connection();
    if (!last.Host.empty())
        FView->SetEditText(efHost, HostFieldText(last.Scheme, last.Host, last.Port));
    if (!last.Login.empty())
        FView->SetEditText(efLogin, last.Login);
    const std::string directory = FSettings.LocalDirectory();
    if (!directory.empty() && DirectoryExists(directory))
        FView->OpenLocalDirectory(directory);
}

// ---- Events of idFTP ----

void TmForm::idFTPStatus(TObject*, TIdStatus AStatus, const std::string& AStatusText)
{
    FView->ProcessMessages();
    FView->SetStatusText(AStatusText);
    FLastStatus = AStatus;
    // The end of a transfer's data is reported before its final reply is read; the
    // log keeps the order of the connection.
    if (AStatus == ftpReady && FInTransfer)
        FLog.StatusAfterReply(AStatusText);
    else
        FLog.Status(AStatusText);
    if (AStatus == ftpTransfer) {
        FInTransfer = true;
        FView->SetCancelEnabled(true);
    } else if (AStatus == ftpReady) {
        FInTransfer = false;
        FView->SetCancelEnabled(FInBatch);
    }
}

void TmForm::idFTPWork(TObject*, TWorkMode, int64_t AWorkCount)
{
    FView->ProcessMessages();
    if (FProgress.Running()) {
        FProgress.Advance(AWorkCount, FClock->Now());
        ShowProgressNow();
    }
    if (!FStopThrown)
        ApplyRequests();
}

void TmForm::idFTPWorkBegin(TObject*, TWorkMode AWorkMode, int64_t AWorkCountMax)
{
    int64_t total = AWorkCountMax > 0 ? AWorkCountMax : -1;
    const int64_t base = 0;
    // A download's size: as its 150 reply says.
    if (AWorkMode == wmRead)
        total = AnnouncedSize(*FidFTP->LastReply());
    FInDataPhase = true;
    FDataCutShort = false;
    FProgress.Begin(total, base, FClock->Now());
    ShowProgressNow();
}

void TmForm::idFTPWorkEnd(TObject* Sender, TWorkMode)
{
    const auto* data = dynamic_cast<TIdTCPConnection*>(Sender);
    FDataCutShort = data != nullptr && data != FidFTP.get() && data->IOHandler() != nullptr && data->IOHandler()->IsOpen();
    FInDataPhase = false;
    FProgress.End();
    FView->HideProgress();
}

void TmForm::ShowProgressNow()
{
    const auto now = FClock->Now();
    if (FProgress.Due(now))
        FView->ShowProgress(FProgress.Done(), FProgress.Total(), FProgress.Text(now));
}

void TmForm::idFTPDisconnected(TObject*)
{
    FView->SetStatusText(AppStrings::Disconnected);
    FView->SetConnectCaption(AppStrings::ConnectCaption);
    FLastStatus = hsDisconnected;
    FLog.Status(AppStrings::Disconnected);
    StopIdleWatch();
    FView->ShowEncryption(enOffline, false);
    FSyncRemote.clear();
}

void TmForm::idFTPTLSRefused(TObject*, TIdFTPTLSRefusal ARefusal, const TIdRFCReply& AReply, bool& VGoOn)
{
    if (ARefusal != trAuthTLS)
        return;
    const std::string host = FidFTP->Host();
    const std::string reply = ReplyExcerpt(Trim(AReply.DisplayText()));
    if (FTrust.TLSSeen(host)) {
        // Someone between the window and the server may be answering AUTH TLS in its
        // place, to read the password: nothing of the login goes out.
        FDowngradeReply = reply;
        VGoOn = false;
        return;
    }
    // Nothing secret goes out without a password; a host the user allowed is not asked again.
    if (FidFTP->Password().empty() || FTrust.PlainLoginAllowed(host))
        return;
    if (FView->AskPlainLogin(Format(AppStrings::PlainLoginQuestion, {host, reply}))) {
        FTrust.AllowPlainLogin(host);
        return;
    }
    // The user's own choice: no error to report, the connection closes.
    FView->SetOutcome(AppStrings::OutcomePlainLoginCancelled, false);
    FLog.Status(AppStrings::OutcomePlainLoginCancelled);
    throw ECommandStopped();
}

// ---- Exit and about ----

void TmForm::Wyjcie1Click() { FView->CloseWindow(); }

void TmForm::OPlovik1Click()
{
    if (FForm2 != nullptr)
        FForm2->Show();
}

void TmForm::ToolButton7Click() { OPlovik1Click(); }

// ---- Active pane and captions ----

void TmForm::rListClick() { FView->SetRemoteDown(true); }

void TmForm::lDrivesClick() { FView->SetRemoteDown(false); }

void TmForm::lDrivesChange()
{
    FView->SetLocalCaption(FView->LocalDrive());
    FSettings.SetLocalDirectory(FView->LocalDirectory());
    LocalDirectoryMoved();
}

void TmForm::lDirListChange()
{
    FView->SetLocalCaption(FView->LocalDirectory());
    FSettings.SetLocalDirectory(FView->LocalDirectory());
    LocalDirectoryMoved();
}

void TmForm::lListChange() { FView->SetLocalCaption(SelectedLocalPath()); }

} // namespace plovik::app
