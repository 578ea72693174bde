/*
 * Keeps the last connection and the local directory as strings in a key/value store, each under
 * its own key, and reads them back. Every access checks for the store first, so without one reads
 * give defaults and writes do nothing.
 */
#include "app/controller/WindowSettings.h"

#include "platform/SysUtils.h"

namespace plovik::app {

TRememberedConnection TWindowSettings::Connection() const
{
    TRememberedConnection r;
    // The defaults go back: empty host and login, port 21 and fasNone.
    if (FStore == nullptr)
        return r;
    r.Host = FStore->ReadValue(HostKey);
    int32_t port = 0;
    // A port that is not one (the file edited by hand) falls back to the standard one.
    if (TryStrToInt(FStore->ReadValue(PortKey), port) && port >= 1 && port <= 65535)
        r.Port = port;
    r.Login = FStore->ReadValue(LoginKey);
    const std::string scheme = FStore->ReadValue(SchemeKey);
    // The words must match those SetConnection writes. Any other value, an empty one included,
    // gives fasNone.
    r.Scheme = scheme == "ftps" ? fasFTPS : scheme == "ftpes" ? fasFTPES : scheme == "sftp" ? fasSFTP : fasNone;
    return r;
}

void TWindowSettings::SetConnection(const TRememberedConnection& AConnection)
{
    if (FStore == nullptr)
        return;
    FStore->WriteValue(HostKey, AConnection.Host);
    FStore->WriteValue(PortKey, IntToStr(AConnection.Port));
    FStore->WriteValue(LoginKey, AConnection.Login);
    // fasNone is written as an empty value, so the scheme of an earlier connection does not stay
    // behind.
    FStore->WriteValue(SchemeKey, AConnection.Scheme == fasFTPS    ? "ftps"
                                  : AConnection.Scheme == fasFTPES ? "ftpes"
                                  : AConnection.Scheme == fasSFTP  ? "sftp"
                                                                   : "");
}

std::string TWindowSettings::LocalDirectory() const
{
    return FStore != nullptr ? FStore->ReadValue(LocalDirectoryKey) : std::string();
}

void TWindowSettings::SetLocalDirectory(const std::string& ADirectory)
{
    if (FStore != nullptr)
        FStore->WriteValue(LocalDirectoryKey, ADirectory);
}

} // namespace plovik::app
