// The main window's controller: the connect toggle, the status, work and disconnect
// handlers, the remote and local panes and their commands. It owns the FTP component
// and reaches the widgets only through TmFormView, so that it runs with real widgets
// (app/qt) as well as with a fake view in tests.
//
// TmForm's members are spread over files by concern: MainForm.cpp (construction, the
// connect toggle, the component's events, the captions), CommandRunner.cpp (one command
// at a time; stop, close and cancel), FailureTexts.cpp (errors into the window's notes),
// IdleWatch.cpp (keep-alive and the idle connection), EntryCommands.cpp (the remote list,
// entering directories, the refresh), FileCommands.cpp (copy, delete, new directory,
// rename) and RemoteCommands.cpp (the same commands over an SFTP session).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/controller/CertificateTrust.h"
#include "app/controller/ControllerClock.h"
#include "app/controller/DirectoryCompare.h"
#include "app/controller/EditCopies.h"
#include "app/controller/EntryProperties.h"
#include "app/controller/TreeDeletes.h"
#include "app/controller/HostField.h"
#include "app/controller/HostKeyQuestion.h"
#include "app/controller/MessageLog.h"
#include "app/controller/PaneEntries.h"
#include "app/controller/PaneListing.h"
#include "app/controller/PasswordStore.h"
#include "app/controller/RemoteSession.h"
#include "app/controller/Sites.h"
#include "app/controller/TransferProgress.h"
#include "app/controller/TransferQueue.h"
#include "app/controller/WindowSettings.h"
#include "stack/IdComponent.h"
#include "connection/IdIntercept.h"
#include "ftp/IdFTP.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "transfer/SftpFileServer.h"

namespace plovik::app {

class TForm2;

// Raised inside a running command to end it when the user stopped it (connect toggle)
// or closed the window; the command's runner swallows it.
class ECommandStopped : public Exception {
public:
    ECommandStopped() : Exception("Command stopped") {}
};

enum TEditField { efHost, efLogin, efPassword };

// The answer to a download whose local file exists. Cancel ends the command (a batch
// with it) and leaves the local file as it was; it is the user's choice, no error.
enum TExistingChoice { ecOverwrite, ecResume, ecSkip, ecCancel };

// What to do at the close with work in the transfer queue: finish it first, keep it for
// the next run, drop it; or not close after all.
enum TCloseChoice { ccFinish, ccSave, ccDrop, ccStay };

// What the lock in the status bar shows: no connection; a connection in plain text;
// commands encrypted but data connections in clear; everything encrypted (TLS); an SSH
// session, which encrypts everything.
enum TEncryption { enOffline, enPlain, enDataClear, enEncrypted, enEncryptedSsh };

// The user-interface operations the controller needs.
class TmFormView {
public:
    virtual ~TmFormView() = default;

    // Text of eHost, eLogin or eHaslo, as typed.
    virtual std::string EditText(TEditField AField) = 0;
    virtual void SetConnectCaption(const std::string& ACaption) = 0;
    // The status line's single text.
    virtual void SetStatusText(const std::string& AText) = 0;
    // Check mark of the menu item "Tryb Pasywny".
    virtual bool PassiveChecked() = 0;
    // Closes the main window, which ends the program.
    virtual void CloseWindow() = 0;
    // Processes the waiting window messages once and returns.
    virtual void ProcessMessages() = 0;

    // True when aRemote is down (the remote pane is active).
    virtual bool RemoteDown() = 0;
    // Puts aRemote (true) or aLocal (false) down; the other goes up.
    virtual void SetRemoteDown(bool ADown) = 0;
    virtual void SetRemoteCaption(const std::string& ACaption) = 0;
    virtual void SetLocalCaption(const std::string& ACaption) = 0;
    // Replaces the entries of rList, shown in this order, with nothing selected.
    virtual void SetRemoteItems(const std::vector<std::string>& AItems) = 0;
    // Selected index of rList, -1 when none.
    virtual int RemoteItemIndex() = 0;
    // Entries of lList (file names) and its selected index, -1 when none.
    virtual std::vector<std::string> LocalItems() = 0;
    virtual int LocalItemIndex() = 0;
    // The directory the local pane shows (a full "/" path) and the root it lies on.
    virtual std::string LocalDirectory() = 0;
    virtual std::string LocalDrive() = 0;
    // Reads lList again: the working directory becomes the shown directory, the list
    // is filled afresh with nothing selected, and lListChange follows.
    virtual void RefreshLocalList() = 0;
    // Off while a command runs.
    virtual void SetCommandsEnabled(bool AEnabled) = 0;

    // The progress of the transfer in progress, beside the status text: ADone of
    // ATotal bytes (ATotal -1 when the size is not known) and its text.
    virtual void ShowProgress(int64_t ADone, int64_t ATotal, const std::string& AText) = 0;
    virtual void HideProgress() = 0;
    // How the last command ended, beside the status text: a failure (AFailure) or a
    // note; an empty text hides it.
    virtual void SetOutcome(const std::string& AText, bool AFailure) = 0;
    // The cancel command (menu item, tool button, Esc): on only while a transfer runs.
    virtual void SetCancelEnabled(bool AEnabled) = 0;
    // One line of the message log.
    virtual void AppendLog(const std::string& ALine) = 0;
    // Asks AQuestion under ACaption; true when the user confirms the deletion.
    virtual bool ConfirmDelete(const std::string& AQuestion, const std::string& ACaption) = 0;
    // Asks what to do with a download whose local file exists; resume is offered only
    // with ACanResume.
    virtual TExistingChoice AskExisting(const std::string& AQuestion, bool ACanResume) = 0;
    // Marks the local file APath (a full path) as incomplete, or takes the mark off.
    virtual void MarkIncompleteFile(const std::string& APath, bool AIncomplete) { (void)APath, (void)AIncomplete; }
    // Calls TmForm::KeepAliveTimer once AMilliseconds have passed (restarting the
    // count); 0 stops it.
    virtual void SetKeepAliveTimer(int32_t AMilliseconds) = 0;
    // Calls TmForm::IdleConnectionReadable when ADescriptor (the idle control
    // connection) has something to read; -1 stops watching.
    virtual void WatchIdleConnection(int ADescriptor) = 0;

    // Several entries and directories. The defaults serve a view with one selection.
    // Replaces the text of eHost, eLogin or eHaslo.
    virtual void SetEditText(TEditField AField, const std::string& AText) { (void)AField, (void)AText; }
    // The selected entries of rList, in the list's order.
    virtual std::vector<int> RemoteItemIndexes()
    {
        const int index = RemoteItemIndex();
        return index < 0 ? std::vector<int>() : std::vector<int>{index};
    }
    // Selects entry AIndex of rList alone.
    virtual void SelectRemoteItem(int AIndex) { (void)AIndex; }
    // Marks the entries of rList known to be directories (one flag per entry).
    virtual void MarkRemoteDirectories(const std::vector<bool>& ADirectories) { (void)ADirectories; }
    // Replaces the entries of rList with AEntries ("[..]" first, the directories the
    // window knows of as sekDirectory), with nothing selected. Indexes (RemoteItemIndex,
    // RemoteItemIndexes, SelectRemoteItem) are those of AEntries, whatever order the
    // view shows them in. The default hands the names to SetRemoteItems and the
    // directories to MarkRemoteDirectories.
    virtual void SetRemoteEntries(const std::shared_ptr<const TPaneListing>& AEntries)
    {
        std::vector<std::string> names;
        std::vector<bool> directories;
        names.reserve(AEntries->size());
        directories.reserve(AEntries->size());
        for (const TPaneListing::TItem entry : *AEntries) {
            names.emplace_back(entry.Name);
            directories.push_back(IsPaneDirectory(entry));
        }
        SetRemoteItems(names);
        MarkRemoteDirectories(directories);
    }
    // What the local pane has chosen: the files selected in lList, or the subdirectory
    // chosen in lDirList; empty when nothing is chosen.
    virtual std::vector<TLocalEntry> LocalSelection()
    {
        const std::vector<std::string> items = LocalItems();
        const int index = LocalItemIndex();
        if (index < 0 || index >= static_cast<int>(items.size()))
            return {};
        return {TLocalEntry{items[static_cast<size_t>(index)], false}};
    }
    // Opens ADirectory in the local pane; false when it cannot be opened.
    virtual bool OpenLocalDirectory(const std::string& ADirectory)
    {
        (void)ADirectory;
        return false;
    }
    // Reads the local directory list (and with it the file list) again; a view that
    // shows no directories has nothing to do.
    virtual void RefreshLocalDirectories() {}
    // The progress of a batch of several files, beside the transfer's; an empty text hides it.
    virtual void ShowBatchProgress(int ADone, int ATotal, const std::string& AText)
    {
        (void)ADone, (void)ATotal, (void)AText;
    }
    // One entry of a batch failed (AQuestion names it and why). With AMore: true goes
    // on with the rest, false stops; without, the user only acknowledges it.
    virtual bool AskContinue(const std::string& AQuestion, bool AMore)
    {
        (void)AQuestion, (void)AMore;
        return false;
    }
    // The lock in the status bar. AFellBack: TLS was tried and the server refused it.
    virtual void ShowEncryption(TEncryption AState, bool AFellBack) { (void)AState, (void)AFellBack; }
    // Check mark of the menu item that requires encryption: a host alone or ftp://
    // then fails where the server refuses TLS, instead of going on in plain text.
    virtual bool RequireEncryptionChecked() { return false; }
    // Asks whether to trust a server's certificate that did not verify.
    virtual TTrustChoice AskTrust(const TTrustQuestion& AQuestion)
    {
        (void)AQuestion;
        return tcRefuse;
    }
    // Asks whether to trust an SSH server's host key that the known hosts file lacks.
    virtual TTrustChoice AskHostKey(const THostKeyQuestion& AQuestion)
    {
        (void)AQuestion;
        return tcRefuse;
    }
    // Asks AQuestion before a login goes out in clear text (the server refused TLS); true
    // sends it, false ends the connect. A view that cannot ask sends nothing.
    virtual bool AskPlainLogin(const std::string& AQuestion)
    {
        (void)AQuestion;
        return false;
    }
    // Asks for a name (ACaption, APrompt); VText holds the proposal and, when the user
    // confirms (true), the answer.
    virtual bool AskName(const std::string& ACaption, const std::string& APrompt, std::string& VText)
    {
        (void)ACaption, (void)APrompt, (void)VText;
        return false;
    }

    // Saved sites. Puts the check mark of "Tryb Pasywny" on or off.
    virtual void SetPassiveChecked(bool APassive) { (void)APassive; }
    // Asks for a password (AQuestion names the login and the host); true with VPassword
    // the answer, false when the user cancelled.
    virtual bool AskPassword(const std::string& AQuestion, std::string& VPassword)
    {
        (void)AQuestion, (void)VPassword;
        return false;
    }
    // A note the user only acknowledges.
    virtual void ShowNote(const std::string& ACaption, const std::string& AText) { (void)ACaption, (void)AText; }
    // The sites used last, in the "Plik" menu: their ids and names, most recent first.
    virtual void ShowRecentSites(const std::vector<std::pair<std::string, std::string>>& ASites) { (void)ASites; }

    // The transfer queue. Runs ATask on the window's thread, later; called from any
    // thread (the queue's workers).
    virtual void PostToWindow(std::function<void()> ATask) = 0;
    // Runs ATask on the window's thread after AMilliseconds.
    virtual void RunAfter(int32_t AMilliseconds, std::function<void()> ATask)
    {
        (void)AMilliseconds;
        PostToWindow(std::move(ATask));
    }
    // The queue's rows or totals changed (ATotals: the totals' text, empty when nothing
    // is left); a view repaints a few times a second at most.
    virtual void QueueChanged(const std::string& ATotals) { (void)ATotals; }
    // The existing-destination question of the queue, with "for all" (VForAll).
    virtual TExistingChoice AskQueueExisting(const std::string& AQuestion, bool ACanResume, bool& VForAll)
    {
        VForAll = false;
        return AskExisting(AQuestion, ACanResume);
    }
    // The close with work in the queue.
    virtual TCloseChoice AskCloseWithQueue(const std::string& AQuestion)
    {
        (void)AQuestion;
        return ccSave;
    }
    // At the start: finish the queue the last run saved?
    // A move by a drop: true moves.
    virtual bool AskMove(const std::string& AQuestion)
    {
        (void)AQuestion;
        return false;
    }
    virtual bool AskSavedQueue(const std::string& AQuestion)
    {
        (void)AQuestion;
        return false;
    }
    // Where the queue is kept between runs (empty: nowhere).
    virtual std::string QueueFilePath() { return std::string(); }

    // Pane tools (PaneTools.cpp, EditCommands.cpp, PropertiesCommands.cpp).
    // Marks the entries of each pane, by name, with what the comparison found; empty
    // marks take every mark off.
    virtual void ShowComparison(const TCompareMarks& ARemote, const TCompareMarks& ALocal) { (void)ARemote, (void)ALocal; }
    // Check mark of "Porównaj katalogi" (taken off when the comparison ends by itself).
    virtual void SetCompareChecked(bool AOn) { (void)AOn; }
    // Calls TmForm::EditWatchTimer every AMilliseconds; 0 stops it.
    virtual void SetEditWatchTimer(int32_t AMilliseconds) { (void)AMilliseconds; }
    // Asks whether a changed copy goes back to the server; true uploads it. A view that
    // cannot ask uploads nothing.
    virtual bool AskUploadChanged(const std::string& AQuestion)
    {
        (void)AQuestion;
        return false;
    }
    virtual void SetClipboardText(const std::string& AText) { (void)AText; }
    // Shows an entry's properties; AChange is called with a new mode the user asks for.
    virtual void ShowProperties(const TEntryProperties& AProperties, const TModeChanger& AChange)
    {
        (void)AProperties, (void)AChange;
    }
};

class TmForm : private TTreeDeleteObserver, private TTransferQueueHost {
public:
    explicit TmForm(TmFormView* AView);
    ~TmForm();
    TmForm(const TmForm&) = delete;
    TmForm& operator=(const TmForm&) = delete;

    TIdFTP* idFTP() const { return FidFTP.get(); }
    // The about window shown by the about command (none: the command does nothing).
    void SetAboutForm(TForm2* AForm) { FForm2 = AForm; }

    // Connect toggle.
    void bConnectClick();
    void Pocz1Click();
    void ToolButton2Click();
    // Events of idFTP.
    void idFTPStatus(TObject* ASender, TIdStatus AStatus, const std::string& AStatusText);
    void idFTPWork(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCount);
    void idFTPWorkBegin(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCountMax);
    void idFTPWorkEnd(TObject* Sender, TWorkMode AWorkMode);
    void idFTPDisconnected(TObject* Sender);
    // The server refused TLS while it was only wanted. AUTH TLS: a host that spoke TLS
    // before is stopped before USER; for another the user is asked before a password goes
    // out in clear text (once per host). PROT P: the lock and the note say so.
    void idFTPTLSRefused(TObject* Sender, TIdFTPTLSRefusal ARefusal, const TIdRFCReply& AReply, bool& VGoOn);
    // Cancel of the transfer in progress (menu item "Przerwij transfer", tool button
    // 8, Esc): AbortTransfer; the connection stays and the lists refresh.
    void Przerwijtransfer1Click();
    void ToolButton8Click();
    // Called by the anti-freeze after each time it let the window run inside a wait:
    // carries out a stop or a cancel asked for meanwhile (a stop raises ECommandStopped).
    void MessagesPumped();
    // The idle time of the keep-alive has passed: NOOP.
    void KeepAliveTimer();
    // The idle control connection has something to read: the server's last words
    // before it closes, or the close itself.
    void IdleConnectionReadable();

    // Time-outs the window gives its connection, in milliseconds.
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t AValue) { FConnectTimeout = AValue; }
    // Also the component's ReadTimeout.
    int32_t ReplyTimeout() const { return FidFTP->ReadTimeout(); }
    void SetReplyTimeout(int32_t AValue) { FidFTP->SetReadTimeout(AValue); }
    // The component's DataIdleTimeout: a data connection that moves nothing this long
    // ends its transfer.
    int32_t DataIdleTimeout() const { return FidFTP->DataIdleTimeout(); }
    void SetDataIdleTimeout(int32_t AValue) { FidFTP->SetDataIdleTimeout(AValue); }
    // The component's DataAcceptTimeout: active mode's wait for the server's data connection.
    int32_t DataAcceptTimeout() const { return FidFTP->DataAcceptTimeout(); }
    void SetDataAcceptTimeout(int32_t AValue) { FidFTP->SetDataAcceptTimeout(AValue); }
    // On: SIZE before each download, which gives its progress bar the total (a server
    // without SIZE refuses it and the 150 reply's size is used, as when off). Not
    // sent when the server's FEAT answer is known and lacks SIZE. Off (the default):
    // the command sequences as ever.
    bool UseServerSizes() const { return FUseServerSizes; }
    void SetUseServerSizes(bool AValue) { FUseServerSizes = AValue; }
    // Where the progress reads the time (the steady clock unless given another);
    // nullptr gives back the steady clock. The clock outlives the controller.
    void SetClock(TControllerClock* AClock) { FClock = AClock != nullptr ? AClock : &SteadyClock(); }
    // Idle time before a NOOP; 0: no keep-alive.
    int32_t KeepAliveInterval() const { return FKeepAliveInterval; }
    void SetKeepAliveInterval(int32_t AValue);
    // The message log keeps this many lines.
    static constexpr int LogLineLimit = 5000;

    // Where the window remembers its last connection and local directory (none:
    // nothing is remembered). Setting it fills the fields and opens the directory.
    void SetSettingsStore(TSettingsStore* AStore);
    // The certificates the user trusts.
    TCertificateTrust& CertificateTrust() { return FTrust; }
    // Enter in a connection field: connects (anew, when connected already).
    void ConnectFieldReturn();
    // F5: both panes read again.
    void Odswiez1Click();
    // F7: a new directory on the active side; F2: the chosen entry renamed there.
    void Nowykatalog1Click();
    void Zmiennazwe1Click();
    // "Przenieś do...": the chosen entries into a folder of their directory (its name
    // asked for; "[..]" or "..": the parent), as a drop on that folder moves them.
    void MoveToClick();
    // The order of the remote list's names (true: the first goes before the second);
    // none: the listing's own order, case ignored. Known directories come first.
    void SetNameOrder(std::function<bool(const std::string&, const std::string&)> ALess) { FNameOrder = std::move(ALess); }
    // On (the details view shows): the remote list is read by MLSD where the server has
    // it, its FEAT answer asked for once per connection; off, FEAT is left to the copy
    // and the deletion that need it. Turned on while connected, the list is read again.
    void SetListDetails(bool AValue);
    bool ListDetails() const { return FListDetails; }
    // On: the view orders the remote entries itself (SetRemoteEntries), and the
    // controller hands them in the listing's order, "[..]" first.
    void SetSortedByView(bool AValue) { FSortedByView = AValue; }
    // What rList shows, with the details the listing gave, in the order of RemoteItems.
    const std::shared_ptr<const TPaneListing>& RemoteEntries() const { return FRemoteEntries; }
    // What the window knows of remote entries' kinds.
    const TRemoteKinds& RemoteKinds() const { return FKinds; }
    // Exit and about.
    void Wyjcie1Click();
    void OPlovik1Click();
    void ToolButton7Click();

    // Remote pane and the file commands.
    void RefreshList();
    void rListDblClick();
    void Button1Click();
    void Kopiuj1Click();
    void ToolButton4Click();
    void Button2Click();
    void Usu1Click();
    void ToolButton5Click();
    // Active pane and captions.
    void rListClick();
    void lDrivesClick();
    void lDrivesChange();
    void lDirListChange();
    void lListChange();

    // Asked by the window before it closes: false while a command runs; the running
    // command is then stopped and the window closed once it has ended.
    bool CloseQuery();
    // A command is running.
    bool Busy() const { return FBusy; }
    // What rList shows.
    std::vector<std::string> RemoteItems() const { return FRemoteItems.Lines(); }

    // Saved sites (MainFormSites.cpp): the sites and where their passwords are kept.
    void SetSites(TSiteBook* ASites, TPasswordStore* APasswords);
    TSiteBook* Sites() const { return FSites; }
    // Connects through the site ASiteId: its host, port, login and password fill the
    // quick-connect fields, its transfer mode the window's, its protocol chooses the TLS;
    // then its directories open. The password comes from the keyring, or is asked for
    // (the site asks every time, none is kept, or there is no keyring).
    void ConnectSite(const std::string& ASiteId);
    // "Zapisz jako witrynę...": the quick-connect fields and options as a new site (its
    // name asked for), the typed password in the keyring. Returns its id; empty when
    // the user cancelled.
    std::string SaveAsSite();
    // Keeps APassword in the keyring for the site (an empty one: none kept). False when
    // there is no keyring to keep it (the window says so once); nothing goes to a file.
    bool StoreSitePassword(const std::string& ASiteId, const std::string& APassword);
    // The site's kept password, when there is one (false: none, or no keyring).
    bool StoredSitePassword(const std::string& ASiteId, std::string& VPassword);
    void ForgetSitePassword(const std::string& ASiteId);
    // Fills the menu of the sites used last.
    void ShowRecentSites();

    // "Widok > Porównaj katalogi" (a check item): on, both panes mark what differs and
    // keep the marks up to date while neither changes directory; off, or a change of
    // directory on either side, takes them off.
    void SetCompareDirectories(bool AOn);
    bool CompareDirectoriesOn() const { return FCompareOn; }
    // "Widok > Synchroniczne przeglądanie" (a check item): entering or leaving a
    // directory on one side does the same on the other where it can.
    void SetSynchronizedBrowsing(bool AOn);
    bool SynchronizedBrowsing() const { return FSyncBrowsing; }
    // "Otwórz": a remote file is downloaded into a private temporary folder and opened
    // with the desktop's application; a change saved to it is offered for upload. A local
    // file is opened as it is; a directory is entered.
    void Otworz1Click();
    // Looks for changes saved to the open copies (the view's edit timer).
    void EditWatchTimer();
    // Where "Otwórz" hands files (none: it opens nothing and says so).
    void SetFileOpener(TFileOpener* AOpener) { FOpener = AOpener; }
    // The folder the private temporary folders go in (the runtime directory unless set).
    void SetEditFolderBase(const std::string& ADirectory) { FEditBase = ADirectory; }
    const TEditCopies* EditCopies() const { return FEdits.get(); }
    // Removes the temporary folders of runs that ended without removing theirs.
    void RemoveStaleEditCopies();
    // "Kopiuj adres": the ftp:// address of the chosen remote entry (or the directory
    // shown) on the clipboard, with the login but never the password.
    void Kopiujadres1Click();
    // "Właściwości": size, time and permissions of the chosen entry; the permissions can
    // be changed (SITE CHMOD remotely, chmod locally).
    void Wlasciwosci1Click();
    // The SOCKS proxy (MainFormProxy.cpp): the program's own, which every connection
    // takes unless its site chooses otherwise, the browsing connection's and, through
    // it, the engine's. SetProxy keeps it in the settings and, when APassword is given,
    // that password in the keyring (an empty one: none kept); false when there is no
    // keyring to keep it (the window says so once; it is then asked for at connect).
    const TProxy& Proxy() const { return FProxy; }
    bool SetProxy(const TProxy& AProxy, const std::string* APassword);
    // Whether the keyring holds the proxy's password (false: none, or no keyring).
    bool ProxyPasswordKept();
    // What a connection through ASite (none: the quick connection) goes through: the
    // site's choice or the program's proxy, with its password from the keyring or asked
    // for; false when the user cancelled the question. Also for connections the window
    // makes itself (SFTP).
    bool ConnectionSocks(const TSite* ASite, TSocksSettings& VSocks);
    // The same for a site's own proxy.
    bool StoreSiteProxyPassword(const std::string& ASiteId, const std::string& APassword);
    bool StoredSiteProxyPassword(const std::string& ASiteId, std::string& VPassword);
    void ForgetSiteProxyPassword(const std::string& ASiteId);

    // The transfer queue (MainFormQueue.cpp): every copy goes into it.
    // A refresh of the panes after queued copies ended is still to come.
    bool QueueRefreshPending() const { return FRefreshScheduled; }
    TTransferQueue& Queue() { return *FQueue; }
    // Queues a copy of the local file or tree ALocal to the remote path ARemote, and the
    // other way; on the server the browsing connection is logged in to. The browsing
    // connection stays free. Returns the item's id.
    int64_t QueueUpload(const std::string& ALocal, const std::string& ARemote, bool ADirectory = false,
                        TExistingAction AExisting = eaDefault);
    int64_t QueueDownload(const std::string& ARemote, const std::string& ALocal, bool ADirectory = false,
                          int64_t ASize = -1);
    // "Równoczesne transfery" (1 to 10, default 2, remembered); a site's own number
    // holds for its connections.
    int32_t ParallelTransfers() const;
    void SetParallelTransfers(int32_t AValue);
    static constexpr const char* ParallelKey = "queue/connections";
    // Makes the queue's connections the way the browsing one logs in (FTP by default);
    // another protocol's window passes its own.
    using TQueueServerFactory = std::function<TFileServerFactory(TIdFTP& ABrowsing)>;
    void SetQueueServerFactory(TQueueServerFactory AFactory) { FQueueServerFactory = std::move(AFactory); }
    // At the start: offers the queue the last run saved.
    void OfferSavedQueue();
    // The pane's commands on its selection, and on the whole queue.
    // What they change shows at once.
    void QueueCancel(const std::vector<int64_t>& AIds);
    void QueueRetry(const std::vector<int64_t>& AIds);
    void QueueRemove(const std::vector<int64_t>& AIds);
    void QueueMoveToTop(const std::vector<int64_t>& AIds);
    void QueuePauseToggle();
    void QueueCancelAll();

    // SFTP (RemoteCommands.cpp): where host keys are checked and which keys log in.
    struct TSftpOptions {
        // Empty: ~/.ssh/known_hosts.
        std::string KnownHostsFile;
        // Empty: ~/.ssh/id_ed25519, id_ecdsa, id_rsa.
        std::string KeyFile;
        bool UseAgent = true;
        // Empty: SSH_AUTH_SOCK.
        std::string AgentSocket;
    };
    TSftpOptions& SftpOptions() { return FSftpOptions; }
    // Under these keys the settings may name the known hosts file and a key file.
    static constexpr const char* KnownHostsKey = "sftp/known-hosts";
    static constexpr const char* KeyFileKey = "sftp/key-file";
    // An SFTP session is open.
    bool RemoteConnected() const;
    // Makes sessions to the server of the open SFTP session, logged in the same way and
    // taking only the host key it took (for connections of their own, such as a
    // transfer queue's); empty when none is open.
    TFileServerFactory RemoteServerFactory() const;
    // Drops (DropCommands.cpp); each runs as a command, its refusal shown as an error.
    // ANames: entries of the directory ADirectory of one pane, dropped on the other pane
    // (AFromRemote: from the remote one) and queued for copying into its directory
    // shown, or into its entry AInto (a directory's name; "[..]": the parent).
    void DropCopy(bool AFromRemote, const std::string& ADirectory, const std::vector<std::string>& ANames,
                  const std::string& AInto);
    // Local files and directories (full paths, all checked before any is queued)
    // dropped from outside onto the remote pane: uploaded as DropCopy does.
    void DropUpload(const std::vector<std::string>& APaths, const std::string& AInto);
    // ANames of ADirectory dropped on their pane's directory entry AInto: moved into it
    // after the question (RNFR/RNTO remotely, rename locally).
    void DropMove(bool ARemote, const std::string& ADirectory, const std::vector<std::string>& ANames,
                  const std::string& AInto);
    // The remote directory shown.
    const std::string& RemoteDirectory() const { return FRemoteDirectory; }

    // The full path of the file selected in lList; empty when none is selected.
    std::string SelectedLocalPath();
    // Refuses a remote entry that is not a plain file name.
    static void CheckLocalName(const std::string& AName) { app::CheckLocalName(AName); }

private:
    void ConnectToggleClick();
    void CopyClick();
    void DeleteClick();
    void CancelClick();
    // Runs one command; a command started while another runs is refused (a quiet one,
    // which the keep-alive runs, only delays it). A quiet command leaves the controls
    // and the outcome as they are and reports no error.
    void RunCommand(const std::function<void()>& ACommand, bool AQuiet = false);
    // The end of a command that failed: the connection closed where its state is no
    // longer known, the outcome shown, the message made clear.
    std::exception_ptr Failed(std::exception_ptr AError);
    // Carries out a stop (raising) or a cancel asked for while the command ran.
    void ApplyRequests();
    // Keep-alive and the watch on the idle connection: on between commands while connected.
    void StartIdleWatch();
    void StopIdleWatch();
    void KeepAlive();
    void DrainIdleConnection();
    void ShowProgressNow();
    bool ConnectionOpen() const;
    // Closes the connection if it is open; what the close itself raises is dropped,
    // as the caller reports the failure that made it close.
    void CloseQuietly();
    void ConnectToggle();
    void Navigate();
    void Delete();
    void MakeDirectory();
    void RenameEntry();
    std::string SelectedRemoteEntry() const;
    std::string SelectedLocalEntry();
    // The selected remote entries (the list's index error when none).
    std::vector<std::string> SelectedRemoteEntries() const;
    // The chosen local entries (the list's index error when none).
    std::vector<TLocalEntry> SelectedLocalEntries();
    // Applies the host field: host and port of the component, and from an ftp://
    // address the login (and password) fields; returns the path to open after login
    // (relative to the login directory; empty: none).
    std::string ApplyHostField();
    // After a login: opens APath (a file's directory, with the file selected).
    void OpenStartPath(const std::string& APath);
    // The lock as the connection stands.
    void ShowEncryption();
    // The remote working directory's entries, "[..]" first, in the window's order.
    // VSettled[i] != 0: the listing settled entry i's kind, to be learned.
    TPaneListing ReadRemoteEntries(std::vector<uint8_t>& VSettled);
    void RefreshBothPanes();
    void ShowBatchFailures(const TBatchProgress& AProgress);
    // The form's state while a batch runs, whatever ends it.
    class TBatchScope {
    public:
        explicit TBatchScope(TmForm* AForm);
        ~TBatchScope() { End(); }
        TBatchScope(const TBatchScope&) = delete;
        TBatchScope& operator=(const TBatchScope&) = delete;
        void End();

    private:
        TmForm* FForm;
    };
    // TTreeDeleteObserver.
    void BatchProgress(const TBatchProgress& AProgress) override;
    bool ContinueAfterFailure(const std::string& AEntry, const std::string& AMessage, bool AMore) override;
    bool ConfirmTreeDelete(const std::string& AEntry, int AFiles, int ADirectories) override;
    void CheckStop() override;

    // The transfer queue (MainFormQueue.cpp).
    void QueueCopy();
    // Queues downloads of the remote directory's entries ANames into the local
    // directory ALocal, and uploads of the local entries into the remote ARemote.
    void QueueDownloads(const std::string& ADirectory, const std::vector<std::string>& ANames,
                        const std::string& ALocal);
    void QueueUploads(const std::string& ADirectory, const std::vector<TLocalEntry>& AEntries,
                      const std::string& ARemote);
    // The drops' work (DropCommands.cpp).
    // The directory a drop on entry AInto of a pane goes into; a file dropped on (or no
    // entry): the directory shown when AOrShown, else refused.
    std::string DropTarget(bool ARemote, const std::string& AInto, bool AOrShown);
    // AAsk: the question before the move (a drop); a folder typed is the answer itself.
    void MoveInto(bool ARemote, const std::string& ADirectory, const std::vector<std::string>& ANames,
                  const std::string& AInto, bool AAsk);
    // The queue's engine on the browsing connection's server (raises when it cannot).
    void PrepareQueue();
    TFileServerFactory QueueServer();
    std::string QueueServerKey() const;
    // After a login: the site's parallel transfers, and a saved queue for this server.
    void QueueLoggedIn();
    // The refresh of a pane whose directory a transfer changed, coalesced, after the
    // command that runs.
    void RefreshAfterQueue();
    void UpdateQueueCancel();
    // TTransferQueueHost.
    void PostToWindow(std::function<void()> ATask) override { FView->PostToWindow(std::move(ATask)); }
    void QueueRowsChanged() override;
    void QueueAsk(const TTransferItem& AItem, const TExistingFile& AExisting,
                  std::function<void(TExistingAnswer, bool)> AAnswer) override;
    void QueueItemEnded(const TTransferItem& AItem) override;
    void QueueFinished() override;
    // Tasks for the window's thread that wait until no command runs.
    void WhenIdle(std::function<void()> ATask);
    void RunIdleTasks();
    std::vector<std::function<void()>> FIdleTasks;
    TSettingsStore* FSettingsStore = nullptr;
    TQueueServerFactory FQueueServerFactory;
    int32_t FSiteParallel = 0;
    int32_t FParallel = 2;
    bool FRefreshRemoteDue = false, FRefreshLocalDue = false, FRefreshScheduled = false;
    // A directory arrived in the local pane's directory: its directory list is read too.
    bool FRefreshLocalDirectoriesDue = false;
    // The close waits for the queue's end (the user chose to finish it).
    bool FCloseWhenQueueDone = false;
    bool FCloseDecided = false;
    // A saved queue the user wants finished: the server it is for, and its file.
    std::string FSavedQueueKey;
    std::string FSavedQueueFile;
    // The fingerprint of the certificate the browsing connection accepted last, for its
    // host: the queue's connections take the same one and no other.
    std::string FAcceptedHost, FAcceptedFingerprint;

    TmFormView* FView;
    TMessageLog FLog;
    // Hands what the control connection sends and receives to the log.
    std::unique_ptr<TIdConnectionIntercept> FLogIntercept;
    std::unique_ptr<TIdFTP> FidFTP;
    TForm2* FForm2 = nullptr;
    TPaneNames FRemoteItems;
    // The remote directory the pane shows.
    std::string FRemoteDirectory;
    int32_t FConnectTimeout = 15000;
    int32_t FKeepAliveInterval = 60000;
    bool FUseServerSizes = false;

    // The command in progress.
    bool FBusy = false;
    bool FQuiet = false;
    // A command asked for while a quiet one ran; it runs next.
    std::function<void()> FDeferred;
    bool FStopRequested = false;
    bool FCloseRequested = false;
    bool FStopThrown = false;
    bool FStopAborted = false;
    bool FCancelRequested = false;
    bool FCancelApplied = false;
    // The status the component reported last.
    TIdStatus FLastStatus = hsStatusText;
    // Between "Starting FTP transfer" and "Transfer complete"; and, inside that,
    // while the data moves (between the work begin and end).
    bool FInTransfer = false;
    bool FInDataPhase = false;
    // The last data phase ended with its data connection still open: not by the
    // server's close (the end of a download or a listing) but by a wait of its own (the
    // idle time-out). A read time-out of the data connection is told apart from one of
    // the control connection so.
    bool FDataCutShort = false;
    TTransferProgress FProgress;
    TControllerClock* FClock = &SteadyClock();
    // What the command's end says beside a failure: a certificate the user refused.
    std::string FRefusedHost;

    TRemoteKinds FKinds;
    std::function<bool(const std::string&, const std::string&)> FNameOrder;
    bool FSortedByView = false;
    bool FListDetails = false;
    std::shared_ptr<const TPaneListing> FRemoteEntries = std::make_shared<const TPaneListing>();
    // A batch runs: a cancel stops it, also between its transfers.
    bool FInBatch = false;
    // Entries of the batch that failed and were passed over.
    int FBatchFailures = 0;
    TWindowSettings FSettings{nullptr};
    TCertificateTrust FTrust;
    // The connect was stopped because a host that spoke TLS before refused it: its
    // server's reply (empty: not so).
    std::string FDowngradeReply;
    // Saved sites.
    bool SitePassword(const TSite& ASite, std::string& VPassword);
    void NoteNoKeyring(const std::string& ADetail);
    // What the connect in progress takes from the site it goes through (none: the
    // quick-connect fields alone); returns the remote directory to open.
    std::string ApplySite();
    // Pane tools.
    void CompareAfterRefresh();
    void ShowComparisonNow();
    void EndComparison();
    void FollowRemoteMove(const std::string& ABefore, const std::string& AEntry);
    bool FollowIntoRemote(const std::string& ABefore, const std::string& AName);
    // The local pane shows another directory: the comparison ends, the remote side follows.
    void LocalDirectoryMoved();
    void OpenRemoteFile();
    void UploadChanged(TEditCopy& ACopy);
    std::string ServerKey() const;
    TModeChange ChangeRemoteMode(const std::string& APath, const std::string& AMode);
    // The properties of VProperties.Path from the SFTP session.
    void ReadRemoteProperties(TEntryProperties& VProperties);
    bool FCompareOn = false;
    std::string FCompareRemoteDirectory;
    std::string FCompareLocalDirectory;
    bool FSyncBrowsing = false;
    bool FSyncing = false;
    // Where the two sides were last in step (an empty remote one: not connected then).
    std::string FSyncRemote;
    std::string FSyncLocal;
    bool InStep(const std::string& ARemote, const std::string& ALocal);
    std::string FLocalSeen;
    TFileOpener* FOpener = nullptr;
    std::string FEditBase;
    std::unique_ptr<TEditCopies> FEdits;
    bool FEditAsking = false;
    // Servers (ServerKey) that refused SITE CHMOD as a command they do not know.
    std::vector<std::string> FChmodRefused;
    TSiteBook* FSites = nullptr;
    TPasswordStore* FPasswords = nullptr;
    // The proxy: the program's own; the one of the connect in progress (for its errors);
    // the handler that goes through it, the component's while it is in use.
    // The keyring under AKey: an empty password deletes what it holds; false (said once)
    // without a keyring. StoredPassword: false when it holds none.
    bool StorePassword(const std::string& AKey, const std::string& APassword);
    bool StoredPassword(const std::string& AKey, std::string& VPassword);
    // Before the connect: the component goes through ConnectionSocks's proxy, or
    // straight to the server. False when the user cancelled the password.
    bool ApplyProxy();
    // A failure of the proxy in words of the window; null for another failure.
    std::exception_ptr ProxyFailure(const std::exception& AError, std::string& VShort);
    TSettingsStore* FProxyStore = nullptr;
    TProxy FProxy;
    TProxy FProxyUsed;
    std::unique_ptr<TIdIOHandlerSocket> FProxyHandler;
    bool FNoKeyringNoted = false;
    std::optional<TSite> FSiteConnect;
    std::string FSitePassword;
    // SFTP (RemoteCommands.cpp). The session; null while the window speaks FTP.
    std::unique_ptr<TRemoteSession> FRemote;
    TSftpOptions FSftpOptions;
    // How the open session logged in, for RemoteServerFactory (the password in memory only).
    TSftpServerSettings FRemoteSettings;
    // The host key the user accepted for this session (its fingerprint).
    std::string FAcceptedHostKey;
    // The names of the remote list that are links (removed themselves, never followed).
    std::set<std::string> FRemoteLinks;
    // The SFTP connect goes through the host field or the site in progress.
    bool SftpWanted();
    bool SessionOpen() const { return ConnectionOpen() || RemoteConnected(); }
    // The remote working directory, over either protocol.
    std::string WorkingDirectory();
    void RemoteConnect();
    void RemoteClose();
    void RemotePump();
    // Runs AOperation on the session with its log lines: ASent before, the count or "ok" after.
    void RemoteRun(const std::string& ASent, const std::function<void(TFileServer&)>& AOperation,
                   const std::function<std::string()>& AAnswer = nullptr);
    TTrustChoice AskHostKey(const TSftpHostKey& AKey);
    void RemoteList(const std::string& ADirectory);
    void RemoteNavigate();
    void RemoteOpenStartPath(const std::string& APath);
    void RemoteMakeDirectory(const std::string& APath);
    void RemoteRename(const std::string& AFrom, const std::string& ATo);
    // What the server says of APath, over the open session of either protocol; false when
    // there is no such entry. The FTP connection stays in the directory shown.
    bool StatRemoteEntry(const std::string& APath, TServerEntry& VEntry);
    // The size of a remote file by SIZE on the browsing FTP connection, -1 when the
    // server does not tell.
    int64_t RemoteFileSize(const std::string& APath);
    // Runs AOperation on the server the window browses, over either protocol: over SFTP
    // as RemoteRun does, over FTP on the window's own connection (whose lines log it).
    void BrowsingRun(const std::string& ASent, const std::function<void(TFileServer&)>& AOperation);
    void RemoteDelete(const std::vector<std::string>& ANames);
    void RemoteKeepAlive();
    // What a failed SFTP command leaves: a lost session closed.
    void RemoteFailed();
    // A listing in the window's order ("[..]" first, then, unless the view orders them,
    // the directories known as such), and shown in rList.
    // VSettled (when given) is reordered with the entries; ASettled[i] != 0: entry i's
    // kind is learned.
    TPaneListing OrderRemoteEntries(TPaneListing AEntries, std::vector<uint8_t>* VSettled = nullptr) const;
    void ShowRemoteEntries(TPaneListing AEntries, std::vector<uint8_t> ASettled = {});

    // The scheme the host field named at the last connect.
    TIdFTPAddressScheme FScheme = fasNone;
    // The component's port before the host field named one: a host alone goes back to it.
    int32_t FBasePort = 21;
    bool FPortFromField = false;
    // Last: it stops its workers first, while everything they report to still stands.
    std::unique_ptr<TTransferQueue> FQueue;
};

} // namespace plovik::app
