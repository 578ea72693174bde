// Where the window keeps the passwords of saved sites: the system keyring in the window
// (app/qt), a map in tests. Never a file of the program's own.
#pragma once

#include <string>

namespace plovik::app {

enum TPasswordStatus {
    // Read, written or deleted.
    psDone,
    // The store holds nothing under the key.
    psNotFound,
    // There is no store to ask (no keyring in the session), or it refused.
    psUnavailable,
};

struct TPasswordReply {
    TPasswordStatus Status = psUnavailable;
    // The password read (psDone of a read only).
    std::string Password;
    // Why the store was not available, for the log; never holds a password.
    std::string Detail;
};

class TPasswordStore {
public:
    virtual ~TPasswordStore() = default;
    // Each call returns once the store has answered; the window goes on painting and
    // answering meanwhile.
    virtual TPasswordReply ReadPassword(const std::string& AKey) = 0;
    virtual TPasswordReply WritePassword(const std::string& AKey, const std::string& APassword) = 0;
    virtual TPasswordReply DeletePassword(const std::string& AKey) = 0;
};

} // namespace plovik::app
