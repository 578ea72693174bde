// Logins from a netrc file: "machine HOST login USER password PASSWORD", and "default".
#pragma once

#include <optional>
#include <string>

namespace plovik::cli {

struct TNetrcLogin {
    std::string Login;
    std::string Password;
    // From the "default" entry, not from one for the host.
    bool Default = false;
};

// The entry for AHost (and AUser, when one is given) in the netrc text, else the
// "default" entry, else none. Macro definitions (macdef) are skipped.
std::optional<TNetrcLogin> FindNetrcLogin(const std::string& AText, const std::string& AHost,
                                          const std::string& AUser);

} // namespace plovik::cli
