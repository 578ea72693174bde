// The main window's saved sites: connecting through one, saving the quick connection as
// one, their passwords in the keyring, the sites used last.
#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"

namespace plovik::app {

void TmForm::SetSites(TSiteBook* ASites, TPasswordStore* APasswords)
{
    FSites = ASites;
    FPasswords = APasswords;
    ShowRecentSites();
}

void TmForm::ShowRecentSites()
{
    std::vector<std::pair<std::string, std::string>> recent;
    if (FSites != nullptr)
        for (const std::string& id : FSites->List().Recent())
            recent.emplace_back(id, FSites->List().FindSite(id)->Name);
    FView->ShowRecentSites(recent);
}

void TmForm::NoteNoKeyring(const std::string& ADetail)
{
    FLog.Failure(std::string(AppStrings::NoKeyringCaption) + (ADetail.empty() ? "" : ": " + ADetail));
    // Once a run: after that the password is simply asked for.
    if (FNoKeyringNoted)
        return;
    FNoKeyringNoted = true;
    FView->ShowNote(AppStrings::NoKeyringCaption, AppStrings::NoKeyringNote);
}

bool TmForm::StoreSitePassword(const std::string& ASiteId, const std::string& APassword)
{
    return StorePassword(TSiteBook::PasswordKey(ASiteId), APassword);
}

bool TmForm::StoredSitePassword(const std::string& ASiteId, std::string& VPassword)
{
    return StoredPassword(TSiteBook::PasswordKey(ASiteId), VPassword);
}

void TmForm::ForgetSitePassword(const std::string& ASiteId) { StorePassword(TSiteBook::PasswordKey(ASiteId), std::string()); }

bool TmForm::SitePassword(const TSite& ASite, std::string& VPassword)
{
    const std::string question =
        Format(AppStrings::SitePasswordPrompt, {ASite.Login.empty() ? std::string("anonymous") : ASite.Login, ASite.Host});
    if (!ASite.AskPassword) {
        const TPasswordReply reply = FPasswords != nullptr ? FPasswords->ReadPassword(TSiteBook::PasswordKey(ASite.Id))
                                                           : TPasswordReply{};
        if (reply.Status == psDone) {
            VPassword = reply.Password;
            return true;
        }
        if (reply.Status == psUnavailable)
            NoteNoKeyring(reply.Detail);
    }
    VPassword.clear();
    return FView->AskPassword(question, VPassword);
}

void TmForm::ConnectSite(const std::string& ASiteId)
{
    if (FBusy)
        return;
    RunCommand([this, ASiteId] {
        const TSite* found = FSites != nullptr ? FSites->List().FindSite(ASiteId) : nullptr;
        if (found == nullptr)
            throw ESitesError(AppStrings::SiteGone);
        const TSite site = *found;
        if (Trim(site.Host).empty())
            throw ESitesError(Format(AppStrings::SiteNoHost, {site.Name}));
        std::string password;
        if (!SitePassword(site, password))
            return;
        // The window may have been closed while the keyring or the user answered.
        CheckStop();
        // Anew, also when the old connection has died meanwhile.
        CloseQuietly();
        FSites->List().MarkUsed(site.Id);
        try {
            FSites->Save();
        } catch (const ESitesError& e) {
            // The list of sites used last is not worth failing the connect for.
            FLog.Failure(e.what());
        }
        ShowRecentSites();
        FView->SetEditText(efHost, HostFieldText(SiteScheme(site.Protocol), site.Host, site.Port));
        FView->SetEditText(efLogin, site.Login);
        FView->SetEditText(efPassword, password);
        FView->SetPassiveChecked(site.Passive);
        if (!site.LocalDirectory.empty() && DirectoryExists(site.LocalDirectory))
            FView->OpenLocalDirectory(site.LocalDirectory);
        FSiteConnect = site;
        FSitePassword = password;
        struct TReset {
            TmForm* Form;
            ~TReset()
            {
                Form->FSiteConnect.reset();
                Form->FSitePassword.clear();
            }
        } reset{this};
        ConnectToggle();
    });
}

std::string TmForm::ApplySite()
{
    const TSite& site = *FSiteConnect;
    // The site's own port, also the standard one, whatever the component had.
    if (!FPortFromField)
        FBasePort = FidFTP->Port();
    FPortFromField = true;
    FidFTP->SetPort(site.Port);
    TIdFTPUseTLS mode = SiteTLSMode(site.Protocol, FView->RequireEncryptionChecked());
    // A host that logged in over TLS before, or whose certificate is trusted always, is
    // never logged into in plain text: TLS is asked for, and its refusal stops the login.
    if (mode == utNone && FTrust.TLSSeen(site.Host))
        mode = utExplicitOptional;
    FidFTP->SetUseTLS(mode);
    FidFTP->SetUsername(site.Login);
    FidFTP->SetPassword(FSitePassword);
    FidFTP->SetPassive(site.Passive);
    return site.RemoteDirectory;
}

std::string TmForm::SaveAsSite()
{
    if (FSites == nullptr)
        return std::string();
    const THostField field = ReadHostField(FView->EditText(efHost));
    if (Trim(field.Host).empty())
        throw ESitesError(AppStrings::AddressNoHost);
    TSite site;
    site.Host = field.Host;
    site.Protocol = field.Scheme == fasSFTP    ? spSFTP
                    : field.Scheme == fasFTPS  ? spFTPImplicitTLS
                    : field.Scheme == fasFTPES ? spFTPTLSRequired
                    : FView->RequireEncryptionChecked() ? spFTPTLSRequired
                                                        : spFTPTLSIfOffered;
    site.Port = field.Port != 0 ? field.Port : SiteDefaultPort(site.Protocol);
    site.Login = field.HasLogin ? field.Login : FView->EditText(efLogin);
    site.Passive = FView->PassiveChecked();
    site.LocalDirectory = FView->LocalDirectory();
    // Connected to it: the directory shown; else the address's own path.
    const std::string connectedHost = RemoteConnected() ? FRemoteSettings.Host : ConnectionOpen() ? FidFTP->Host() : "";
    if (connectedHost == site.Host && !FRemoteDirectory.empty())
        site.RemoteDirectory = FRemoteDirectory;
    else if (!field.Path.empty())
        site.RemoteDirectory = field.Path.substr(1);
    site.Name = site.Login.empty() ? site.Host : site.Login + "@" + site.Host;
    if (!FView->AskName(AppStrings::MenuSaveAsSite, AppStrings::SiteNamePrompt, site.Name))
        return std::string();
    TSiteList list = FSites->List();
    const std::string id = list.AddSite(site);
    FSites->Replace(list);
    const std::string password = field.HasPassword ? field.Password : FView->EditText(efPassword);
    if (!password.empty())
        StoreSitePassword(id, password);
    ShowRecentSites();
    return id;
}

} // namespace plovik::app
