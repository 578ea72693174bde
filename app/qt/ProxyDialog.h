// The SOCKS proxy's fields (kind, host, port, SOCKS 5's user and password), in the
// proxy dialog ("Transfer > Serwer pośredniczący...") and in the site manager; and the
// dialog itself, which checks them and hands them to the controller.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string>

#include "app/controller/MainForm.h"

namespace plovik::app {

class TProxyFields : public QWidget {
    Q_OBJECT
public:
    // The fields' object names start with APrefix ("Proxy": ProxyKind, ProxyHost, ...).
    TProxyFields(const QString& APrefix, QWidget* AParent);
    // Shows AProxy; APasswordKept: the keyring holds its password (shown as a note only,
    // never read into the field).
    void Show(const TProxy& AProxy, bool APasswordKept);
    TProxyForm Form() const;
    // The password field as typed; empty: the kept one stays.
    std::string TypedPassword() const;
    void SetFieldsEnabled(bool AEnabled);

signals:
    void passwordEdited();
    // The user changed a field.
    void edited();

private:
    // Host and port only for a proxy, the login only for SOCKS 5.
    void KindChanged();

    QComboBox* FKind;
    QLineEdit* FHost;
    QLineEdit* FPort;
    QLineEdit* FUser;
    QLineEdit* FPassword;
    bool FEnabled = true;
};

class TProxyDialog : public QDialog {
    Q_OBJECT
public:
    TProxyDialog(TmForm* AController, QWidget* AParent);
    TProxyFields* Fields() const { return FFields; }
    // The reason the fields were refused (empty: none).
    std::string ErrorText() const;
    // OK: the fields checked and, when they hold, kept; false with the reason shown.
    bool Apply();

private:
    TmForm* FController;
    TProxyFields* FFields;
    QLabel* FError;
};

} // namespace plovik::app
