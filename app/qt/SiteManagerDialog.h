// The site manager: the saved sites in their folders on the left, the chosen site's
// fields on the right; new, copy, rename, delete, new folder; connect. It edits a copy
// of the list, which OK and "Połącz" save (with the typed passwords, into the keyring)
// and "Anuluj" drops.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <map>
#include <set>
#include <string>

#include "app/controller/MainForm.h"

namespace plovik::app {

class TProxyFields;

class TSiteManagerDialog : public QDialog {
    Q_OBJECT
public:
    TSiteManagerDialog(TmForm* AController, QWidget* AParent);
    // The site "Połącz" chose (empty: the dialog was closed otherwise).
    const std::string& ConnectId() const { return FConnectId; }
    // Chooses the entry of AId in the tree.
    void Choose(const std::string& AId);
    // Saves the edited list and the typed passwords; false (the error reported) when
    // the list could not be saved.
    bool SaveAll();

    static constexpr int IdRole = Qt::UserRole + 1;
    static constexpr int FolderRole = Qt::UserRole + 2;

private:
    void Fill(const std::string& AChosen);
    void ShowChosen();
    // The form's fields into the shown site of the list.
    void TakeForm();
    std::string ChosenId(bool* AFolder = nullptr) const;
    // The folder a new entry goes into: the chosen folder, or the chosen site's.
    std::string ChosenFolder() const;
    void NewSite();
    void NewFolder();
    void CopyEntry();
    void RenameEntry();
    void DeleteEntry();
    void ConnectChosen();
    void ProtocolChanged(int AIndex);
    // The folders a site can go into, by their paths.
    void FillFolders();
    // The proxy section: its fields for the site's own proxy only.
    void ProxyUseChanged();
    // Refuses (ESitesError, naming the site) a site whose own proxy cannot be used.
    void CheckProxies() const;
    // The keyring after a save: typed proxy passwords kept, those no longer needed gone.
    void SaveProxyPasswords(const TSiteList& ABefore);

    TmForm* FController;
    TSiteList FList;
    // Passwords typed for sites (by id); the copies made, with the site they copy.
    std::map<std::string, std::string> FTyped;
    std::map<std::string, std::string> FCopiedFrom;
    std::set<std::string> FDeleted;
    std::string FShownId;
    std::string FConnectId;
    bool FFilling = false;
    TSiteProtocol FShownProtocol = spFTPTLSIfOffered;

    QTreeWidget* FTree;
    QWidget* FForm;
    QLineEdit* FHost;
    QSpinBox* FPort;
    QComboBox* FProtocol;
    QLineEdit* FLogin;
    QLineEdit* FPassword;
    QCheckBox* FAskPassword;
    QComboBox* FMode;
    QLineEdit* FLocalDirectory;
    QLineEdit* FRemoteDirectory;
    QSpinBox* FParallel;
    QComboBox* FFolder;
    QPushButton* FCopy;
    QPushButton* FRename;
    QPushButton* FDelete;
    QPushButton* FConnect;
    // The proxy section, and the proxy passwords typed (by site id).
    QComboBox* FProxyUse;
    TProxyFields* FProxyFields;
    std::map<std::string, std::string> FTypedProxy;
};

} // namespace plovik::app
