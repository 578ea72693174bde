// What the window remembers between runs: the last connection's host, port and login,
// and the last local directory. A password is never among them.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/IdFTPAddress.h"

namespace plovik::app {

// Where remembered values are kept (QSettings in the window, a map in tests).
class TSettingsStore {
public:
    virtual ~TSettingsStore() = default;
    // Empty when the key holds nothing.
    virtual std::string ReadValue(const std::string& AKey) = 0;
    virtual void WriteValue(const std::string& AKey, const std::string& AValue) = 0;
};

struct TRememberedConnection {
    std::string Host;
    int32_t Port = 21;
    std::string Login;
    // ftps://, ftpes:// or sftp:// when the field named one; else fasNone.
    TIdFTPAddressScheme Scheme = fasNone;
};

class TWindowSettings {
public:
    static constexpr const char* HostKey = "connection/host";
    static constexpr const char* PortKey = "connection/port";
    static constexpr const char* LoginKey = "connection/login";
    static constexpr const char* SchemeKey = "connection/scheme";
    static constexpr const char* LocalDirectoryKey = "local/directory";

    explicit TWindowSettings(TSettingsStore* AStore) : FStore(AStore) {}

    // Without a store nothing is remembered.
    bool Available() const { return FStore != nullptr; }
    TRememberedConnection Connection() const;
    void SetConnection(const TRememberedConnection& AConnection);
    std::string LocalDirectory() const;
    void SetLocalDirectory(const std::string& ADirectory);

private:
    TSettingsStore* FStore;
};

} // namespace plovik::app
