// The passwords of saved sites in the system keyring (the Secret Service on Linux),
// through QtKeychain. Without a keyring in the session every call says so; nothing is
// ever written to a file in its place.
#pragma once

#include <string>

#include "app/controller/PasswordStore.h"

namespace plovik::app {

class TKeyringPasswordStore : public TPasswordStore {
public:
    // AService: the keyring's service name the entries are kept under.
    explicit TKeyringPasswordStore(const std::string& AService = "plovik");
    TPasswordReply ReadPassword(const std::string& AKey) override;
    TPasswordReply WritePassword(const std::string& AKey, const std::string& APassword) override;
    TPasswordReply DeletePassword(const std::string& AKey) override;
    // How long a call waits for the keyring (it may be asking the user to unlock it).
    static constexpr int AnswerTimeout = 120000;

private:
    std::string FService;
};

} // namespace plovik::app
