/*
 * Edits the saved sites in a dialog: a tree of folders and sites on the left, the chosen site's
 * form on the right. Changes gather in FList, and SaveAll hands that list to the controller with
 * Replace. FShownId names the site the form belongs to. TakeForm writes the form back to that
 * site, so it has to run before Fill rebuilds the tree or ShowChosen loads another site. Passwords
 * stay out of the list: typed ones, the origins of copies and the ids of deleted sites wait in
 * maps and a set until SaveAll brings the stored passwords into line.
 */
#include "app/qt/SiteManagerDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/controller/AppStrings.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/Icons.h"
#include "app/qt/NamePrompt.h"
#include "app/qt/ProxyDialog.h"
#include "app/qt/Questions.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {

// Turns autoDefault off because a QDialog's push buttons have it on by default: Enter would then
// press whichever button has the focus, instead of the OK button that the constructor makes the
// default.
QPushButton* MakeButton(const char* AName, const char* ACaption, QWidget* AParent)
{
    auto* button = new QPushButton(ToQ(ACaption), AParent);
    button->setObjectName(AName);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Builds the widgets, connects them and only then calls Fill, since Fill ends in ShowChosen, which
// touches nearly all the form's fields. The object names set along the way identify the widgets to
// code that looks them up by name, so renaming one can break such a lookup.
TSiteManagerDialog::TSiteManagerDialog(TmForm* AController, QWidget* AParent)
    : QDialog(AParent), FController(AController), FList(AController->Sites()->List())
{
    setObjectName("SiteManager");
    setWindowTitle(ToQ(AppStrings::SiteManagerCaption));

    FTree = new QTreeWidget(this);
    FTree->setObjectName("SiteTree");
    FTree->setHeaderLabel(ToQ(AppStrings::SitesHeading));
    FTree->setMinimumWidth(200);
    auto* newSite = MakeButton("SiteNew", AppStrings::SiteNew, this);
    auto* newFolder = MakeButton("SiteNewFolder", AppStrings::SiteNewFolder, this);
    FCopy = MakeButton("SiteCopy", AppStrings::SiteCopy, this);
    FRename = MakeButton("SiteRename", AppStrings::SiteRename, this);
    FDelete = MakeButton("SiteDelete", AppStrings::SiteDelete, this);
    auto* left = new QVBoxLayout;
    left->addWidget(FTree, 1);
    auto* commands = new QGridLayout;
    commands->addWidget(newSite, 0, 0);
    commands->addWidget(newFolder, 0, 1);
    commands->addWidget(FCopy, 1, 0);
    commands->addWidget(FRename, 1, 1);
    commands->addWidget(FDelete, 2, 0);
    left->addLayout(commands);

    // The form's fields are children of this one widget, so ShowChosen can disable them together
    // when a folder, or nothing, is chosen.
    FForm = new QWidget(this);
    FForm->setObjectName("SiteForm");
    auto* form = new QFormLayout(FForm);
    auto edit = [this](const char* AName) {
        auto* e = new QLineEdit(FForm);
        e->setObjectName(AName);
        return e;
    };
    FHost = edit("SiteHost");
    FPort = new QSpinBox(FForm);
    FPort->setObjectName("SitePort");
    FPort->setRange(1, 65535);
    FProtocol = new QComboBox(FForm);
    FProtocol->setObjectName("SiteProtocol");
    // The protocol travels as item data. TakeForm and ShowChosen go by that value and not by the
    // position, so the order of SiteProtocols can change freely.
    for (TSiteProtocol protocol : SiteProtocols)
        FProtocol->addItem(ToQ(SiteProtocolText(protocol)), static_cast<int>(protocol));
    FLogin = edit("SiteLogin");
    FPassword = edit("SitePassword");
    FPassword->setEchoMode(QLineEdit::Password);
    FAskPassword = new QCheckBox(ToQ(AppStrings::SiteAskPassword), FForm);
    FAskPassword->setObjectName("SiteAskPassword");
    FMode = new QComboBox(FForm);
    FMode->setObjectName("SiteMode");
    // The order of these two items matters: TakeForm reads index 0 as passive, and ShowChosen
    // selects 0 for passive and 1 for active.
    FMode->addItem(ToQ(AppStrings::SiteModePassive));
    FMode->addItem(ToQ(AppStrings::SiteModeActive));
    FLocalDirectory = edit("SiteLocalDirectory");
    FRemoteDirectory = edit("SiteRemoteDirectory");
    FParallel = new QSpinBox(FForm);
    FParallel->setObjectName("SiteParallel");
    FParallel->setRange(TSite::MinParallel, TSite::MaxParallel);
    FFolder = new QComboBox(FForm);
    FFolder->setObjectName("SiteFolder");
    form->addRow(ToQ(AppStrings::SiteFolderLabel), FFolder);
    form->addRow(ToQ(AppStrings::SiteHostLabel), FHost);
    form->addRow(ToQ(AppStrings::SitePortLabel), FPort);
    form->addRow(ToQ(AppStrings::SiteProtocolLabel), FProtocol);
    form->addRow(ToQ(AppStrings::SiteLoginLabel), FLogin);
    form->addRow(ToQ(AppStrings::SitePasswordLabel), FPassword);
    form->addRow(QString(), FAskPassword);
    form->addRow(ToQ(AppStrings::SiteModeLabel), FMode);
    form->addRow(ToQ(AppStrings::SiteLocalDirectoryLabel), FLocalDirectory);
    form->addRow(ToQ(AppStrings::SiteRemoteDirectoryLabel), FRemoteDirectory);
    form->addRow(ToQ(AppStrings::SiteParallelLabel), FParallel);
    // The site's proxy: the program's own, none, or one of its own.
    auto* proxy = new QGroupBox(ToQ(AppStrings::SiteProxyGroup), FForm);
    proxy->setObjectName("SiteProxy");
    proxy->setAccessibleName(ToQ(AppStrings::SiteProxyGroup));
    proxy->setAccessibleDescription(ToQ(AppStrings::SiteProxyUseDescription));
    FProxyUse = new QComboBox(proxy);
    FProxyUse->setObjectName("SiteProxyUse");
    FProxyUse->setAccessibleName(ToQ(AppStrings::SiteProxyUseName));
    FProxyUse->setAccessibleDescription(ToQ(AppStrings::SiteProxyUseDescription));
    FProxyUse->addItem(ToQ(AppStrings::SiteProxyGlobal), static_cast<int>(spuGlobal));
    FProxyUse->addItem(ToQ(AppStrings::SiteProxyNone), static_cast<int>(spuNone));
    FProxyUse->addItem(ToQ(AppStrings::SiteProxyOwn), static_cast<int>(spuOwn));
    FProxyFields = new TProxyFields("SiteProxy", proxy);
    auto* proxyForm = new QFormLayout(proxy);
    auto* useLabel = new QLabel(ToQ(AppStrings::SiteProxyUseLabel), proxy);
    useLabel->setBuddy(FProxyUse);
    proxyForm->addRow(useLabel, FProxyUse);
    proxyForm->addRow(FProxyFields);
    form->addRow(proxy);
    connect(FProxyUse, &QComboBox::currentIndexChanged, this, [this] { ProxyUseChanged(); });
    // Kept by site id, so that a proxy password typed for one site survives a look at another.
    // With no site shown there is no id to keep it under.
    connect(FProxyFields, &TProxyFields::passwordEdited, this, [this] {
        if (!FShownId.empty())
            FTypedProxy[FShownId] = FProxyFields->TypedPassword();
    });

    FConnect = MakeButton("SiteConnect", AppStrings::SiteConnect, this);
    auto* ok = MakeButton("SiteOk", AppStrings::DialogOk, this);
    ok->setDefault(true);
    auto* cancel = MakeButton("SiteCancel", AppStrings::DialogCancel, this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(FConnect);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);

    auto* right = new QVBoxLayout;
    right->addWidget(FForm);
    right->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(right, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(bottom);

    // Runs the handlers given here inside RunHandler, since an exception must not escape from a
    // slot into Qt's event loop. The sender and the signal are generic, the handler takes no
    // arguments.
    auto handle = [this](auto* ASender, auto ASignal, std::function<void()> AHandler) {
        connect(ASender, ASignal, this, [AHandler] { RunHandler(AHandler); });
    };
    handle(newSite, &QPushButton::clicked, [this] { NewSite(); });
    handle(newFolder, &QPushButton::clicked, [this] { NewFolder(); });
    handle(FCopy, &QPushButton::clicked, [this] { CopyEntry(); });
    handle(FRename, &QPushButton::clicked, [this] { RenameEntry(); });
    handle(FDelete, &QPushButton::clicked, [this] { DeleteEntry(); });
    handle(FConnect, &QPushButton::clicked, [this] { ConnectChosen(); });
    // The dialog closes only after a successful save; otherwise it stays open with the edits still
    // in FList and in the form.
    handle(ok, &QPushButton::clicked, [this] {
        if (SaveAll())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { RunHandler([this] { ShowChosen(); }); });
    // The double click has already made the item current, so the form shows that site when
    // ConnectChosen reads FShownId. Folders are left to the tree's own expanding and collapsing.
    connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* AItem) {
        if (!AItem->data(0, FolderRole).toBool())
            RunHandler([this] { ConnectChosen(); });
    });
    // textEdited comes from the user's typing and not from setText, so the filling done by
    // ShowChosen isn't taken for a new password. Clearing the field by hand does leave an entry,
    // with an empty text.
    connect(FPassword, &QLineEdit::textEdited, this, [this](const QString& AText) {
        if (!FShownId.empty())
            FTyped[FShownId] = FromQ(AText);
    });
    connect(FAskPassword, &QCheckBox::toggled, this, [this](bool AOn) { FPassword->setEnabled(!AOn); });
    connect(FProtocol, &QComboBox::currentIndexChanged, this, [this](int AIndex) { ProtocolChanged(AIndex); });
    // Another folder: the site moves there in the tree at once.
    connect(FFolder, &QComboBox::activated, this, [this] { RunHandler([this] { Choose(FShownId); }); });

    // Starts on the first of the recent sites. With no recent site, or one no longer in the list,
    // Fill falls back to the first item of the tree.
    Fill(FList.Recent().empty() ? std::string() : FList.Recent().front());
    resize(620, 400);
    DescribeSiteManager(this);
}

// Offers each folder by its full path, built by walking up through the parents and putting each
// name in front: "Web" inside "Clients" becomes "Clients / Web". The id goes along as item data,
// because two folders may have the same path. The first entry carries an empty id, meaning no
// folder, and stays above the sorted ones.
void TSiteManagerDialog::FillFolders()
{
    FFolder->clear();
    FFolder->addItem(ToQ(AppStrings::SiteTopFolder), QString());
    std::vector<std::pair<std::string, std::string>> paths;
    for (const TSiteFolder& folder : FList.Folders()) {
        std::string path = folder.Name;
        for (const TSiteFolder* at = FList.FindFolder(folder.ParentId); at != nullptr; at = FList.FindFolder(at->ParentId))
            path = at->Name + " / " + path;
        paths.emplace_back(path, folder.Id);
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& [path, id] : paths)
        FFolder->addItem(ToQ(path), ToQ(id));
}

// Rebuilds the folder box and the tree from FList, then selects AChosen, which may be the id of a
// site or of a folder. What is in the form and not yet taken is lost here, so callers run TakeForm
// first.
void TSiteManagerDialog::Fill(const std::string& AChosen)
{
    // Clearing and filling the tree can move the current item; the flag makes ShowChosen ignore
    // that until the tree is complete.
    FFilling = true;
    FillFolders();
    FTree->clear();
    std::map<std::string, QTreeWidgetItem*> folders;
    // Folders may come before their parents in the list: placed once the parent is.
    std::vector<const TSiteFolder*> waiting;
    for (const TSiteFolder& folder : FList.Folders())
        waiting.push_back(&folder);
    // Each pass places the folders whose parent already has an item. Listed as C (in B), B (in A),
    // A, the first pass places A, the second B, the third C. A pass that places nothing ends the
    // loop, so a folder whose parent isn't in the list can't keep it running.
    while (!waiting.empty()) {
        const size_t before = waiting.size();
        std::erase_if(waiting, [&](const TSiteFolder* AFolder) {
            QTreeWidgetItem* parent = nullptr;
            if (!AFolder->ParentId.empty()) {
                const auto it = folders.find(AFolder->ParentId);
                if (it == folders.end())
                    return false;
                parent = it->second;
            }
            auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
            item->setText(0, ToQ(AFolder->Name));
            item->setIcon(0, Picture(TPicture::FolderClosed));
            item->setData(0, IdRole, ToQ(AFolder->Id));
            item->setData(0, FolderRole, true);
            folders[AFolder->Id] = item;
            return true;
        });
        if (waiting.size() == before)
            break;
    }
    QTreeWidgetItem* chosen = nullptr;
    for (const TSite& site : FList.Sites()) {
        // A site whose folder got no item, or that has no folder, goes to the top level, so it can
        // still be reached.
        const auto it = folders.find(site.FolderId);
        auto* item = it != folders.end() ? new QTreeWidgetItem(it->second) : new QTreeWidgetItem(FTree);
        item->setText(0, ToQ(site.Name));
        item->setIcon(0, Picture(TPicture::Connect));
        item->setData(0, IdRole, ToQ(site.Id));
        item->setData(0, FolderRole, false);
        if (site.Id == AChosen)
            chosen = item;
    }
    for (const auto& [id, item] : folders)
        if (id == AChosen)
            chosen = item;
    FTree->expandAll();
    FFilling = false;
    // Cleared before the selection changes: FillFolders has just reset the folder box to its first
    // entry, and a TakeForm that still knew the old id would move that site to the top level. It
    // comes after the last use of AChosen, because the folder box's handler passes FShownId
    // itself, by reference, through Choose.
    FShownId.clear();
    FTree->setCurrentItem(chosen != nullptr ? chosen : FTree->topLevelItem(0));
    // setCurrentItem sends no signal when the current item stays the same, as in an empty tree, so
    // the form is brought up to date here as well.
    ShowChosen();
}

// Returns the id of the current item, or an empty string when there is none. AFolder may be null;
// otherwise it is set in both cases, to false without an item.
std::string TSiteManagerDialog::ChosenId(bool* AFolder) const
{
    QTreeWidgetItem* item = FTree->currentItem();
    if (AFolder != nullptr)
        *AFolder = item != nullptr && item->data(0, FolderRole).toBool();
    return item != nullptr ? FromQ(item->data(0, IdRole).toString()) : std::string();
}

// Where a new entry goes: into the chosen folder, or beside the chosen site in that site's folder.
// With nothing chosen the id is empty, which stands for the top level.
std::string TSiteManagerDialog::ChosenFolder() const
{
    bool folder = false;
    const std::string id = ChosenId(&folder);
    if (folder)
        return id;
    const TSite* site = FList.FindSite(id);
    return site != nullptr ? site->FolderId : std::string();
}

// Takes the form first, so that a folder just picked in the box is in FList when Fill builds the
// tree from it.
void TSiteManagerDialog::Choose(const std::string& AId)
{
    TakeForm();
    Fill(AId);
}

// Copies the form into the site named by FShownId. It does nothing when that id is empty or its
// site has been deleted, so handlers can call it without checking. It starts from the site in the
// list, which keeps what the form has no field for, such as the name. The passwords aren't written
// here: they wait in FTyped and FTypedProxy.
void TSiteManagerDialog::TakeForm()
{
    const TSite* shown = FList.FindSite(FShownId);
    if (shown == nullptr)
        return;
    TSite site = *shown;
    site.Host = Trim(FromQ(FHost->text()));
    site.Port = FPort->value();
    site.Protocol = static_cast<TSiteProtocol>(FProtocol->currentData().toInt());
    site.Login = FromQ(FLogin->text());
    site.AskPassword = FAskPassword->isChecked();
    site.Passive = FMode->currentIndex() == 0;
    site.LocalDirectory = FromQ(FLocalDirectory->text());
    site.RemoteDirectory = FromQ(FRemoteDirectory->text());
    site.ParallelTransfers = FParallel->value();
    // Without a current entry the data would read as an empty id and move the site to the top
    // level.
    if (FFolder->currentIndex() >= 0)
        site.FolderId = FromQ(FFolder->currentData().toString());
    site.ProxyUse = static_cast<TSiteProxyUse>(FProxyUse->currentData().toInt());
    site.Proxy = ProxyFromForm(FProxyFields->Form());
    FList.UpdateSite(site);
}

// Loads the current item into the form, after giving the edits of the site shown until now back to
// FList. The order is fixed: TakeForm needs the old FShownId, and the new site is looked up only
// after the list has been updated. For a folder or no item the form shows the values of a default
// TSite and is disabled.
void TSiteManagerDialog::ShowChosen()
{
    if (FFilling)
        return;
    TakeForm();
    bool folder = false;
    const std::string id = ChosenId(&folder);
    const TSite* site = folder ? nullptr : FList.FindSite(id);
    FShownId = site != nullptr ? site->Id : std::string();
    FForm->setEnabled(site != nullptr);
    FConnect->setEnabled(site != nullptr);
    FCopy->setEnabled(site != nullptr);
    FRename->setEnabled(!id.empty());
    FDelete->setEnabled(!id.empty());
    const TSite shown = site != nullptr ? *site : TSite();
    // Setting the protocol below fires ProtocolChanged. Without the flag that could replace the
    // port just loaded, by comparing it with the protocol of the site shown before.
    FFilling = true;
    FHost->setText(ToQ(shown.Host));
    FPort->setValue(shown.Port);
    FProtocol->setCurrentIndex(FProtocol->findData(static_cast<int>(shown.Protocol)));
    FShownProtocol = shown.Protocol;
    FLogin->setText(ToQ(shown.Login));
    // A kept password is never read into the form: a new one typed replaces it.
    const auto typed = FTyped.find(FShownId);
    FPassword->setText(typed != FTyped.end() ? ToQ(typed->second) : QString());
    FPassword->setPlaceholderText(site != nullptr && !shown.AskPassword ? ToQ(AppStrings::SitePasswordKept) : QString());
    FAskPassword->setChecked(shown.AskPassword);
    // Set here as well as in the toggled handler, because setChecked sends no signal when the box
    // already has that state.
    FPassword->setEnabled(!shown.AskPassword);
    FMode->setCurrentIndex(shown.Passive ? 0 : 1);
    FMode->setEnabled(shown.Protocol != spSFTP);
    FLocalDirectory->setText(ToQ(shown.LocalDirectory));
    FRemoteDirectory->setText(ToQ(shown.RemoteDirectory));
    FParallel->setValue(shown.ParallelTransfers);
    // findData gives -1 for a folder that isn't in the box; the first entry, the top level, is
    // shown then.
    FFolder->setCurrentIndex(std::max(0, FFolder->findData(ToQ(shown.FolderId))));
    FProxyUse->setCurrentIndex(std::max(0, FProxyUse->findData(static_cast<int>(shown.ProxyUse))));
    // As with the login's: a kept password is never read into the form.
    FProxyFields->Show(shown.Proxy, site != nullptr && shown.ProxyUse == spuOwn && shown.Proxy.NeedsPassword());
    // Called directly, since the box sends no signal when two sites in a row have the same choice.
    ProxyUseChanged();
    FFilling = false;
}

// Handles a protocol picked by the user. FShownProtocol still holds the previous one when the port
// is compared, so it is updated last. A port equal to the previous protocol's default counts as
// untouched and moves on to the new default, even if the user typed it.
void TSiteManagerDialog::ProtocolChanged(int AIndex)
{
    if (FFilling || AIndex < 0)
        return;
    const auto protocol = static_cast<TSiteProtocol>(FProtocol->itemData(AIndex).toInt());
    // The standard port follows the protocol; a port of the user's own stays.
    if (FPort->value() == SiteDefaultPort(FShownProtocol))
        FPort->setValue(SiteDefaultPort(protocol));
    // SFTP has no passive or active mode.
    FMode->setEnabled(protocol != spSFTP);
    FShownProtocol = protocol;
}

void TSiteManagerDialog::ProxyUseChanged()
{
    FProxyFields->SetFieldsEnabled(FProxyUse->currentData().toInt() == spuOwn);
}

// Throws at the first site whose own proxy is invalid, naming the site, as it need not be the one
// shown. SaveAll calls it before Replace, so one bad proxy keeps the whole list from being saved.
// Sites with the global proxy or none are skipped, whatever is in their proxy fields.
void TSiteManagerDialog::CheckProxies() const
{
    for (const TSite& site : FList.Sites()) {
        if (site.ProxyUse != spuOwn)
            continue;
        try {
            CheckProxy(site.Proxy);
        } catch (const EProxyError& e) {
            throw ESitesError(Format(AppStrings::SiteProxyInvalid, {site.Name, std::string(e.what())}));
        }
    }
}

// Brings the stored proxy passwords into line with the saved list; ABefore is the list as it was
// before Replace. A newly typed password wins, then a copy takes its original's, and a site that
// no longer needs one has it forgotten. In the remaining cases the stored password stays as it is.
// A site switched from its own proxy to none, for example, has needed false now but a password in
// use in ABefore, so it is forgotten.
void TSiteManagerDialog::SaveProxyPasswords(const TSiteList& ABefore)
{
    for (const TSite& site : FList.Sites()) {
        const bool needed = site.ProxyUse == spuOwn && site.Proxy.NeedsPassword();
        const auto typed = FTypedProxy.find(site.Id);
        // An empty typed text doesn't replace the stored password; the site goes on to the cases
        // below.
        if (needed && typed != FTypedProxy.end() && !typed->second.empty()) {
            FController->StoreSiteProxyPassword(site.Id, typed->second);
            continue;
        }
        // A copy keeps the proxy password of the site it copies.
        const auto copied = FCopiedFrom.find(site.Id);
        if (needed && copied != FCopiedFrom.end()) {
            std::string password;
            // The original may come later in the list, with its new password not stored yet, so
            // the typed one is looked at before the stored one.
            const auto typedOriginal = FTypedProxy.find(copied->second);
            if (typedOriginal != FTypedProxy.end() && !typedOriginal->second.empty())
                password = typedOriginal->second;
            else if (!FController->StoredSiteProxyPassword(copied->second, password))
                continue;
            FController->StoreSiteProxyPassword(site.Id, password);
            continue;
        }
        const TSite* before = ABefore.FindSite(site.Id);
        if (!needed && before != nullptr && before->ProxyUse == spuOwn && before->Proxy.NeedsPassword())
            FController->ForgetSiteProxyPassword(site.Id);
    }
    // Deleted sites come after the loop, so that a copy can still read the password of an original
    // deleted in the same session.
    for (const std::string& id : FDeleted)
        FController->ForgetSiteProxyPassword(id);
    // FDeleted and FCopiedFrom are left alone here, since SaveAll still needs them for the login
    // passwords.
    FTypedProxy.clear();
}

// The form is taken before the prompt, so the edits of the site shown outlast the Fill that
// follows. If the prompt is cancelled, no site is added and the tree stays as it is.
void TSiteManagerDialog::NewSite()
{
    TakeForm();
    TSite site;
    site.Name = AppStrings::SiteNew;
    site.FolderId = ChosenFolder();
    if (!AskForName(AppStrings::SiteNew, AppStrings::SiteNamePrompt, site.Name, this))
        return;
    const std::string id = FList.AddSite(site);
    Fill(id);
    FHost->setFocus();
}

void TSiteManagerDialog::NewFolder()
{
    TakeForm();
    std::string name = AppStrings::SiteNewFolder;
    if (!AskForName(AppStrings::SiteNewFolder, AppStrings::SiteFolderPrompt, name, this))
        return;
    Fill(FList.AddFolder(name, ChosenFolder()));
}

// Copies a site, not a folder. The copy's password isn't fetched now: FCopiedFrom remembers where
// to find it, and SaveAll stores it under the new id.
void TSiteManagerDialog::CopyEntry()
{
    TakeForm();
    const std::string original = ChosenId();
    if (FList.FindSite(original) == nullptr)
        return;
    const std::string copy = FList.CopySite(original);
    // A copy of a copy not saved yet takes the password of the first one's site.
    const auto earlier = FCopiedFrom.find(original);
    // SaveAll follows only one step, so the origin is settled here. With A saved, B copied from A
    // and C from B, C points to A, because nothing is stored for B yet. If a login password was
    // typed for B, C points to B and takes that one.
    FCopiedFrom[copy] = earlier != FCopiedFrom.end() && FTyped.count(original) == 0 ? earlier->second : original;
    Fill(copy);
}

void TSiteManagerDialog::RenameEntry()
{
    TakeForm();
    bool folder = false;
    const std::string id = ChosenId(&folder);
    if (id.empty())
        return;
    // The id comes from a tree item that Fill made from FList, so the lookup finds its entry and
    // the result is used without a null check.
    std::string name = folder ? FList.FindFolder(id)->Name : FList.FindSite(id)->Name;
    if (!AskForName(AppStrings::SiteRename, folder ? AppStrings::SiteFolderPrompt : AppStrings::SiteNamePrompt, name,
                    this))
        return;
    if (folder)
        FList.RenameFolder(id, name);
    else
        FList.RenameSite(id, name);
    Fill(id);
}

// Removes the entry from FList only. The stored passwords are forgotten in SaveAll, by way of
// FDeleted, so cancelling the dialog leaves them in place.
void TSiteManagerDialog::DeleteEntry()
{
    TakeForm();
    bool folder = false;
    const std::string id = ChosenId(&folder);
    if (id.empty())
        return;
    const std::string name = folder ? FList.FindFolder(id)->Name : FList.FindSite(id)->Name;
    TQuestion question{AppStrings::SiteDeleteCaption,
                       Format(folder ? AppStrings::SiteConfirmDeleteFolder : AppStrings::SiteConfirmDelete, {name}),
                       {AppStrings::DeleteYes, AppStrings::DialogCancel},
                       1,
                       1};
    // 0 is the place of DeleteYes in the list of buttons; another answer leaves the entry alone.
    if (AskQuestion(question, this) != 0)
        return;
    std::vector<std::string> sites;
    if (folder) {
        // The folder's sites go with it, and their ids come back so that the pending passwords of
        // each can be dropped too.
        sites = FList.DeleteFolder(id);
    } else {
        FList.DeleteSite(id);
        sites.push_back(id);
    }
    for (const std::string& site : sites) {
        FTyped.erase(site);
        FTypedProxy.erase(site);
        FCopiedFrom.erase(site);
        FDeleted.insert(site);
    }
    FShownId.clear();
    Fill(std::string());
}

// Saves the list first and the passwords after it, and returns false when the list couldn't be
// saved. In that case no password has been touched and the pending maps are intact, so the user
// can correct the form and try again.
bool TSiteManagerDialog::SaveAll()
{
    bool saved = false;
    TSiteList before;
    RunHandler([&] {
        TakeForm();
        CheckProxies();
        // Read before Replace puts the new list in its place; SaveProxyPasswords needs the old
        // proxy choices to see which passwords are no longer used.
        before = FController->Sites()->List();
        FController->Sites()->Replace(FList);
        // Set last, so that an exception from one of the steps above leaves it false.
        saved = true;
    });
    if (!saved)
        return false;
    // The keyring may take its time (an unlock to ask for): nothing is pressed twice meanwhile.
    setEnabled(false);
    // Enables the dialog again on each way out of the function, also when storing a password
    // throws.
    struct TEnable {
        QWidget* Dialog;
        ~TEnable() { Dialog->setEnabled(true); }
    } enable{this};
    // Has to run before FDeleted and FCopiedFrom are cleared below, as it reads both.
    SaveProxyPasswords(before);
    for (const std::string& id : FDeleted)
        FController->ForgetSitePassword(id);
    FDeleted.clear();
    for (const TSite& site : FList.Sites()) {
        if (site.AskPassword) {
            // Asked every time: nothing is kept for it.
            FController->ForgetSitePassword(site.Id);
            continue;
        }
        // A typed password is stored even when empty, unlike the proxy's. A site with no typed
        // password that isn't a new copy passes through the loop with its stored one unchanged.
        const auto typed = FTyped.find(site.Id);
        if (typed != FTyped.end()) {
            FController->StoreSitePassword(site.Id, typed->second);
            continue;
        }
        // A copy keeps the password of the site it copies.
        const auto copied = FCopiedFrom.find(site.Id);
        if (copied == FCopiedFrom.end())
            continue;
        std::string password;
        // As with the proxy's, the original's typed password goes before the stored one, which may
        // still be the old one at this point.
        const auto typedOriginal = FTyped.find(copied->second);
        if (typedOriginal != FTyped.end())
            password = typedOriginal->second;
        else if (!FController->StoredSitePassword(copied->second, password))
            continue;
        FController->StoreSitePassword(site.Id, password);
    }
    // Cleared only once the passwords are stored: an exception before this keeps the entries for
    // another attempt.
    FTyped.clear();
    FCopiedFrom.clear();
    FController->ShowRecentSites();
    return true;
}

// Saves the whole dialog, not just the chosen site, before connecting. FConnectId is set only when
// the save succeeded, so a failed one leaves the dialog open with no new site to connect to.
void TSiteManagerDialog::ConnectChosen()
{
    const std::string id = FShownId;
    if (id.empty() || !SaveAll())
        return;
    FConnectId = id;
    accept();
}

} // namespace plovik::app
