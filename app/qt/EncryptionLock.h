// The lock in the status bar: whether the current connection is encrypted, its
// commands and its data connections. A closed green lock: everything; a closed amber
// one: commands only, data in clear; an open red one: nothing, and after a refused TLS
// the word says so in red. No connection: nothing shown. While a transfer's progress
// needs the room, the lock is drawn without its word (kept as its tool tip and name).
#pragma once

#include <QLabel>

#include "app/controller/MainForm.h"

namespace plovik::app {

class TEncryptionLock : public QLabel {
    Q_OBJECT
public:
    explicit TEncryptionLock(QWidget* AParent);
    void Show(TEncryption AState, bool AFellBack);
    void SetCompact(bool ACompact);
    bool Compact() const { return FCompact; }
    TEncryption State() const { return FState; }
    bool FellBack() const { return FFellBack; }

private:
    TEncryption FState = enOffline;
    bool FFellBack = false;
    bool FCompact = false;
};

} // namespace plovik::app
