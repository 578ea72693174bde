/*
 * Carries a SOCKS proxy between a dialog's text, the strings of a settings store and the settings
 * the library takes. One table gives each kind its file name, labels and version. A form is
 * trimmed and parsed, then checked, and a bad one raises EProxyError; reading the store checks
 * nothing, so a port that cannot be read comes out as 0 and is left for CheckProxy to refuse.
 */
#include "app/controller/ProxySettings.h"

#include <algorithm>

#include "app/controller/AppStrings.h"

namespace plovik::app {

namespace {

struct TKindName {
    TProxyKind Kind;
    const char* Name;
    const char* Text;
    const char* Short;
    TSocksVersion Version;
};
// The row of no proxy stays first, as Named falls back to it: a kind without a row here would read
// as no proxy.
constexpr TKindName KindNames[] = {
    {pkNone, "none", AppStrings::ProxyKindNone, "", svNoSocks},
    {pkSocks4, "socks4", AppStrings::ProxyKindSocks4, "SOCKS 4", svSocks4},
    {pkSocks4A, "socks4a", AppStrings::ProxyKindSocks4A, "SOCKS 4A", svSocks4A},
    {pkSocks5, "socks5", AppStrings::ProxyKindSocks5, "SOCKS 5", svSocks5},
};

const TKindName& Named(TProxyKind AKind)
{
    for (const TKindName& k : KindNames)
        if (k.Kind == AKind)
            return k;
    return KindNames[0];
}

bool HasControl(const std::string& AText)
{
    // Without the cast, a signed char would make the bytes of a UTF-8 letter negative, so below
    // 32, and refuse them.
    return std::any_of(AText.begin(), AText.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// 1 to 65535 in decimal digits alone; -1 otherwise.
int32_t PortOf(const std::string& AText)
{
    const std::string text = Trim(AText);
    // Five digits at most keep stol in range, and a sign or an inner space is refused: "+80" gives
    // -1, while "70000" passes here and fails the range below.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int32_t port = static_cast<int32_t>(std::stol(text));
    return port >= 1 && port <= 65535 ? port : -1;
}

} // namespace

const char* ProxyKindText(TProxyKind AKind) { return Named(AKind).Text; }

const char* ProxyKindName(TProxyKind AKind) { return Named(AKind).Name; }

const char* ProxyKindShort(TProxyKind AKind) { return Named(AKind).Short; }

bool ProxyKindFromName(const std::string& AName, TProxyKind& VKind)
{
    for (const TKindName& k : KindNames)
        if (AName == k.Name) {
            VKind = k.Kind;
            return true;
        }
    return false;
}

TSocksSettings TProxy::Socks(const std::string& APassword) const
{
    TSocksSettings r;
    r.Version = Named(Kind).Version;
    r.Host = Host;
    r.Port = Port;
    // A password given for another kind, or without a user, is dropped.
    if (NeedsPassword()) {
        r.Username = User;
        r.Password = APassword;
    }
    return r;
}

void CheckProxy(const TProxy& AProxy, const std::string& APassword)
{
    if (!AProxy.Used())
        return;
    if (AProxy.Host.empty())
        throw EProxyError(AppStrings::ProxyNoHost);
    if (HasControl(AProxy.Host) || AProxy.Host.find(' ') != std::string::npos || AProxy.Host.size() > 255)
        throw EProxyError(AppStrings::ProxyBadHost);
    if (AProxy.Port < 1 || AProxy.Port > 65535)
        throw EProxyError(Format(AppStrings::ProxyBadPort, {IntToStr(AProxy.Port)}));
    // Each field of the SOCKS 5 login is one byte of length and its bytes.
    if (AProxy.Kind == pkSocks5 && (AProxy.User.size() > 255 || APassword.size() > 255))
        throw EProxyError(AppStrings::ProxyBadUser);
}

TProxy ProxyFromForm(const TProxyForm& AForm)
{
    TProxy proxy;
    proxy.Kind = AForm.Kind;
    proxy.Host = Trim(AForm.Host);
    if (AForm.Kind == pkSocks5)
        proxy.User = AForm.User;
    const int32_t port = PortOf(AForm.Port);
    // A bad port becomes 0 when the proxy is used, so that the check fails; without a proxy it
    // stays at the default 1080.
    proxy.Port = port > 0 ? port : proxy.Used() ? 0 : proxy.Port;
    return proxy;
}

TProxy ReadProxyForm(const TProxyForm& AForm)
{
    TProxy proxy = ProxyFromForm(AForm);
    if (!proxy.Used()) {
        // Kept for the next time a proxy is chosen, as far as it is usable.
        if (HasControl(proxy.Host))
            proxy.Host.clear();
        return proxy;
    }
    // Caught before CheckProxy, which would name the port as 0 instead of the typed text. An empty
    // host goes on, to be reported first.
    if (proxy.Port == 0 && !proxy.Host.empty())
        throw EProxyError(Format(AppStrings::ProxyBadPort, {Trim(AForm.Port)}));
    CheckProxy(proxy, AForm.Password);
    return proxy;
}

TProxy TProxySetting::Read(TSettingsStore* AStore)
{
    TProxy proxy;
    if (AStore == nullptr)
        return proxy;
    // As it was written; one damaged by hand is refused at the connect (a proxy the user
    // chose is never left out without a word).
    const std::string kind = AStore->ReadValue(KindKey);
    // A failed lookup leaves Kind at pkNone, which would mean no proxy at all.
    if (!kind.empty() && !ProxyKindFromName(kind, proxy.Kind))
        proxy.Kind = pkSocks5;
    proxy.Host = AStore->ReadValue(HostKey);
    const std::string port = AStore->ReadValue(PortKey);
    if (!port.empty())
        proxy.Port = PortOf(port) > 0 ? PortOf(port) : 0;
    proxy.User = AStore->ReadValue(UserKey);
    return proxy;
}

void TProxySetting::Write(TSettingsStore* AStore, const TProxy& AProxy)
{
    if (AStore == nullptr)
        return;
    AStore->WriteValue(KindKey, ProxyKindName(AProxy.Kind));
    AStore->WriteValue(HostKey, AProxy.Host);
    AStore->WriteValue(PortKey, IntToStr(AProxy.Port));
    AStore->WriteValue(UserKey, AProxy.User);
}

} // namespace plovik::app
