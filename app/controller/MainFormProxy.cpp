// The main window's SOCKS proxy: the program's own setting and its password in the
// keyring, the proxy of the connect in progress (the site's or the program's), and its
// failures in the window's words.
#include "app/controller/AppStrings.h"
#include "app/controller/MainForm.h"
#include "base/IdException.h"

namespace plovik::app {

bool TmForm::StorePassword(const std::string& AKey, const std::string& APassword)
{
    if (APassword.empty()) {
        // No keyring: nothing was kept.
        if (FPasswords != nullptr)
            FPasswords->DeletePassword(AKey);
        return true;
    }
    const TPasswordReply reply = FPasswords != nullptr ? FPasswords->WritePassword(AKey, APassword) : TPasswordReply{};
    if (reply.Status == psDone)
        return true;
    NoteNoKeyring(reply.Detail);
    return false;
}

bool TmForm::StoredPassword(const std::string& AKey, std::string& VPassword)
{
    if (FPasswords == nullptr)
        return false;
    TPasswordReply reply = FPasswords->ReadPassword(AKey);
    if (reply.Status != psDone)
        return false;
    VPassword = std::move(reply.Password);
    return true;
}

bool TmForm::SetProxy(const TProxy& AProxy, const std::string* APassword)
{
    CheckProxy(AProxy);
    FProxy = AProxy;
    TProxySetting::Write(FProxyStore, FProxy);
    // A proxy without a login keeps no password.
    if (!FProxy.NeedsPassword())
        return StorePassword(TProxySetting::PasswordKey, std::string());
    return APassword == nullptr || StorePassword(TProxySetting::PasswordKey, *APassword);
}

bool TmForm::ProxyPasswordKept()
{
    std::string password;
    return StoredPassword(TProxySetting::PasswordKey, password);
}

bool TmForm::StoreSiteProxyPassword(const std::string& ASiteId, const std::string& APassword)
{
    return StorePassword(TSiteBook::ProxyPasswordKey(ASiteId), APassword);
}

bool TmForm::StoredSiteProxyPassword(const std::string& ASiteId, std::string& VPassword)
{
    return StoredPassword(TSiteBook::ProxyPasswordKey(ASiteId), VPassword);
}

void TmForm::ForgetSiteProxyPassword(const std::string& ASiteId)
{
    StorePassword(TSiteBook::ProxyPasswordKey(ASiteId), std::string());
}

bool TmForm::ConnectionSocks(const TSite* ASite, TSocksSettings& VSocks)
{
    TProxy proxy = FProxy;
    std::string key = TProxySetting::PasswordKey;
    if (ASite != nullptr && ASite->ProxyUse == spuNone)
        proxy = TProxy();
    else if (ASite != nullptr && ASite->ProxyUse == spuOwn) {
        proxy = ASite->Proxy;
        key = TSiteBook::ProxyPasswordKey(ASite->Id);
    }
    FProxyUsed = proxy;
    VSocks = TSocksSettings();
    if (!proxy.Used())
        return true;
    CheckProxy(proxy);
    std::string password;
    if (proxy.NeedsPassword()) {
        const TPasswordReply reply = FPasswords != nullptr ? FPasswords->ReadPassword(key) : TPasswordReply{};
        if (reply.Status == psDone) {
            password = reply.Password;
        } else {
            if (reply.Status == psUnavailable)
                NoteNoKeyring(reply.Detail);
            const std::string where = proxy.Host + ":" + IntToStr(proxy.Port);
            if (!FView->AskPassword(Format(AppStrings::ProxyPasswordPrompt, {proxy.User, where}), password))
                return false;
            CheckStop();
        }
        CheckProxy(proxy, password);
    }
    VSocks = proxy.Socks(password);
    FLog.Status(Format(AppStrings::ProxyInUse, {std::string(ProxyKindShort(proxy.Kind)), proxy.Host, int64_t(proxy.Port)}));
    return true;
}

bool TmForm::ApplyProxy()
{
    // The server would open active mode's data connections around the proxy: refused
    // before anything is asked or sent.
    const TSite* site = FSiteConnect ? &*FSiteConnect : nullptr;
    const bool proxied = site != nullptr && site->ProxyUse != spuGlobal ? site->ProxyUse == spuOwn && site->Proxy.Used()
                                                                         : FProxy.Used();
    if (proxied && !FidFTP->Passive())
        throw EProxyError(AppStrings::ProxyActiveMode);
    TSocksSettings socks;
    if (!ConnectionSocks(site, socks))
        return false;
    if (!socks.Used()) {
        if (FProxyHandler && FidFTP->IOHandler() == FProxyHandler.get())
            FidFTP->SetIOHandler(nullptr);
        FProxyHandler.reset();
        return true;
    }
    // Made for this connect: TLS or not as the component now asks; the one before goes.
    std::unique_ptr<TIdIOHandlerSocket> handler(NewSocksHandler(socks, FidFTP->UseTLS(), nullptr));
    handler->SetOnStatus(FidFTP->OnStatus());
    FidFTP->SetIOHandler(handler.get());
    FProxyHandler = std::move(handler);
    return true;
}

std::exception_ptr TmForm::ProxyFailure(const std::exception& AError, std::string& VShort)
{
    if (!FProxyUsed.Used())
        return nullptr;
    const std::string where = FProxyUsed.Host;
    const int64_t port = FProxyUsed.Port;
    if (dynamic_cast<const EIdSocksError*>(&AError) != nullptr) {
        const char* reason = AppStrings::ProxyReasonRejected;
        if (dynamic_cast<const EIdSocksAuthError*>(&AError) != nullptr)
            reason = AppStrings::ProxyReasonAuth;
        else if (dynamic_cast<const EIdSocksAuthMethodError*>(&AError) != nullptr)
            reason = AppStrings::ProxyReasonAuthMethod;
        else if (dynamic_cast<const EIdSocksServerRespondError*>(&AError) != nullptr ||
                 dynamic_cast<const EIdSocksUnknownError*>(&AError) != nullptr)
            reason = AppStrings::ProxyReasonNoAnswer;
        else if (dynamic_cast<const EIdSocksRequestServerFailed*>(&AError) != nullptr ||
                 dynamic_cast<const EIdSocksServerNetUnreachableError*>(&AError) != nullptr ||
                 dynamic_cast<const EIdSocksServerHostUnreachableError*>(&AError) != nullptr ||
                 dynamic_cast<const EIdSocksServerConnectionRefusedError*>(&AError) != nullptr ||
                 dynamic_cast<const EIdSocksServerTTLExpiredError*>(&AError) != nullptr)
            reason = AppStrings::ProxyReasonTarget;
        else if (dynamic_cast<const EIdSocksServerPermissionError*>(&AError) != nullptr)
            reason = AppStrings::ProxyReasonRules;
        else if (dynamic_cast<const EIdSocksRequestFailed*>(&AError) == nullptr)
            reason = nullptr;
        const std::string words = reason != nullptr ? std::string(reason)
                                                    : Format(AppStrings::ProxyReasonOther, {std::string(AError.what())});
        VShort = AppStrings::ProxyRefusedShort;
        return std::make_exception_ptr(EProxyError(Format(AppStrings::ProxyRefused, {where, port, words})));
    }
    // A socket failure before the proxy answered: the proxy cannot be reached.
    if (dynamic_cast<const EIdSocketError*>(&AError) != nullptr &&
        (FLastStatus == hsResolving || FLastStatus == hsConnecting)) {
        VShort = AppStrings::ProxyRefusedShort;
        return std::make_exception_ptr(
            EProxyError(Format(AppStrings::ProxyUnreachable, {where, port, std::string(AError.what())})));
    }
    return nullptr;
}

} // namespace plovik::app
