// The main window: the widgets at their places, wired to the controller TmForm, and
// the controller's view operations on them.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "app/controller/MainForm.h"
#include "app/qt/PaneModel.h"
#include "app/qt/SettingsStore.h"

namespace plovik::app {

class TAboutWindow;
class TEncryptionLock;
class TIdAntiFreeze;
class TLocalPane;
class TPaneView;
class TViewMenu;
class TLogWindow;
class TKeyringPasswordStore;
class TSiteManagerDialog;
class TPaneTools;
class TProxyDialog;
class TQueuePane;

class TMainWindow : public QMainWindow, public TmFormView {
    Q_OBJECT
public:
    explicit TMainWindow(QWidget* AParent = nullptr);
    ~TMainWindow() override;

    TmForm* Controller() const { return FController.get(); }
    TLocalPane* LocalPane() const { return FLocalPane; }
    TLogWindow* LogWindow() const { return FLogWindow; }
    TIdAntiFreeze* AntiFreeze() const { return FAntiFreeze.get(); }
    void SetAboutWindow(TAboutWindow* AWindow);

    // The full captions of the two pane buttons (the buttons may show them shortened).
    std::string RemoteCaption() const { return FRemoteCaption; }
    std::string LocalCaption() const { return FLocalCaption; }
    std::string StatusText() const;
    // The outcome beside the status text (empty when hidden).
    std::string OutcomeText() const { return FOutcomeText; }

    // TmFormView.
    std::string EditText(TEditField AField) override;
    void SetConnectCaption(const std::string& ACaption) override;
    void SetStatusText(const std::string& AText) override;
    bool PassiveChecked() override;
    void CloseWindow() override;
    void ProcessMessages() override;
    bool RemoteDown() override;
    void SetRemoteDown(bool ADown) override;
    void SetRemoteCaption(const std::string& ACaption) override;
    void SetLocalCaption(const std::string& ACaption) override;
    void SetRemoteItems(const std::vector<std::string>& AItems) override;
    void SetRemoteEntries(const std::shared_ptr<const TPaneListing>& AEntries) override;
    int RemoteItemIndex() override;
    std::vector<std::string> LocalItems() override;
    int LocalItemIndex() override;
    std::string LocalDirectory() override;
    std::string LocalDrive() override;
    void RefreshLocalList() override;
    void SetCommandsEnabled(bool AEnabled) override;
    void ShowProgress(int64_t ADone, int64_t ATotal, const std::string& AText) override;
    void HideProgress() override;
    void SetOutcome(const std::string& AText, bool AFailure) override;
    void SetCancelEnabled(bool AEnabled) override;
    void AppendLog(const std::string& ALine) override;
    bool ConfirmDelete(const std::string& AQuestion, const std::string& ACaption) override;
    bool AskMove(const std::string& AQuestion) override;
    TExistingChoice AskExisting(const std::string& AQuestion, bool ACanResume) override;
    void SetKeepAliveTimer(int32_t AMilliseconds) override;
    void WatchIdleConnection(int ADescriptor) override;
    void SetEditText(TEditField AField, const std::string& AText) override;
    std::vector<int> RemoteItemIndexes() override;
    void SelectRemoteItem(int AIndex) override;
    void MarkRemoteDirectories(const std::vector<bool>& ADirectories) override;
    std::vector<TLocalEntry> LocalSelection() override;
    bool OpenLocalDirectory(const std::string& ADirectory) override;
    void RefreshLocalDirectories() override;
    void MarkIncompleteFile(const std::string& APath, bool AIncomplete) override;
    void ShowBatchProgress(int ADone, int ATotal, const std::string& AText) override;
    bool AskContinue(const std::string& AQuestion, bool AMore) override;
    bool AskName(const std::string& ACaption, const std::string& APrompt, std::string& VText) override;
    void ShowEncryption(TEncryption AState, bool AFellBack) override;
    bool RequireEncryptionChecked() override;
    TTrustChoice AskTrust(const TTrustQuestion& AQuestion) override;
    TTrustChoice AskHostKey(const THostKeyQuestion& AQuestion) override;
    bool AskPlainLogin(const std::string& AQuestion) override;
    TEncryptionLock* EncryptionLock() const { return FLock; }
    // Saved sites.
    void SetPassiveChecked(bool APassive) override;
    bool AskPassword(const std::string& AQuestion, std::string& VPassword) override;
    void ShowNote(const std::string& ACaption, const std::string& AText) override;
    void ShowRecentSites(const std::vector<std::pair<std::string, std::string>>& ASites) override;
    // Opens the site manager ("Plik > Menedżer witryn...", Ctrl+S); it connects, when
    // asked, once it has closed. SiteManager: the one open (none: nullptr).
    void OpenSiteManager();
    TSiteManagerDialog* SiteManager() const;
    // Opens the proxy dialog ("Transfer > Serwer pośredniczący..."); ProxyDialog: the one
    // open (none: nullptr).
    void OpenProxyDialog();
    TProxyDialog* ProxyDialog() const;
    // The file of the saved sites: beside the settings.
    std::string SitesPath();

    // Pane tools (PaneTools.h): the comparison, synchronised browsing, "Otwórz", the
    // context menus and the properties.
    TPaneTools* PaneTools() const { return FPaneTools; }
    void ShowComparison(const TCompareMarks& ARemote, const TCompareMarks& ALocal) override;
    void SetCompareChecked(bool AOn) override;
    void SetEditWatchTimer(int32_t AMilliseconds) override;
    bool AskUploadChanged(const std::string& AQuestion) override;
    void SetClipboardText(const std::string& AText) override;
    void ShowProperties(const TEntryProperties& AProperties, const TModeChanger& AChange) override;
    // The transfer queue (MainWindowQueue.cpp): its pane in a dock at the bottom (hidden
    // or shown through "Widok > Kolejka transferów", resized, its size remembered).
    TQueuePane* QueuePane() const { return FQueuePane; }
    QDockWidget* QueueDock() const { return FQueueDock; }
    void PostToWindow(std::function<void()> ATask) override;
    void RunAfter(int32_t AMilliseconds, std::function<void()> ATask) override;
    void QueueChanged(const std::string& ATotals) override;
    TExistingChoice AskQueueExisting(const std::string& AQuestion, bool ACanResume, bool& VForAll) override;
    TCloseChoice AskCloseWithQueue(const std::string& AQuestion) override;
    bool AskSavedQueue(const std::string& AQuestion) override;
    std::string QueueFilePath() override;
    static constexpr const char* QueueVisibleKey = "queue/visible";
    static constexpr const char* QueueHeightKey = "queue/height";

    // Where the window keeps its place and size between runs.
    static constexpr const char* WindowGeometryKey = "window/geometry";
    // Whether the menu item that requires encryption is on.
    static constexpr const char* RequireTLSKey = "connection/requireTLS";
    // Set on the entries of rList known to be directories.
    static constexpr int RemoteDirectoryRole = TPaneModel::DirectoryRole;
    // The two lists (their models: Model()); the entry under the cursor of either is
    // its EntryAt, the chosen one ChosenEntry, indexes of the controller's entries.
    TPaneView* RemoteView() const { return rList; }
    TPaneView* LocalView() const { return lList; }
    TViewMenu* ViewMenu() const { return FViewMenu; }

    // The client area's own size, the one its controls' bounds are given for, and the
    // smallest it gets.
    static QSize BaseClientSize() { return QSize(539, 501); }
    static QSize MinimumClientSize() { return QSize(539, 400); }

signals:
    // The window has closed: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void BuildControls(QWidget* AClient);
    void BuildStatusBar();
    void BuildMenu();
    // The client area's controls grow with the window: each pane by half the extra
    // width, the lists by the extra height.
    void BuildLayout(QWidget* AClient);
    // Keys: Enter in the connection fields and the remote list, Alt with a menu's
    // letter, Ctrl+L.
    void BuildKeys();
    // At the remembered place and size, or the window's own ones.
    void PlaceAtStart();
    // Within the screen, at its first showing.
    // AFrameReported: the window manager has just reported the frame it drew.
    void FitToScreen(bool AFrameReported = false);
    QMargins FrameMargins() const;
    bool FFitted = false;
    // The fit took a guessed frame: fitted again once the window manager reports it.
    bool FFrameGuessed = false;
    // Looks for the frame the window manager reports after the first showing.
    QTimer FFrameWatch;
    int FFrameWatchTicks = 0;
    void RefitOnceFramed();
    // The size the window had before it was first fitted: a fit with the frame reported
    // may give back what a guessed frame took.
    QSize FSizeToFit;
    void Wire();
    void BuildQueue();
    // The dock's size and whether it shows, remembered.
    void RememberQueueDock();
    // The active pane's heading and list stand out.
    void MarkActivePane();
    static void ShowCaption(QToolButton* AButton, const std::string& ACaption);

    QToolBar* ToolBar1;
    QAction* ToolButton2;
    QAction* ToolButton4;
    QAction* ToolButton5;
    QAction* ToolButton7;
    QAction* ToolButton8;
    QFrame* Panel1;
    QLineEdit* eHost;
    QLineEdit* eLogin;
    QLineEdit* eHaslo;
    QPushButton* bConnect;
    QLabel* Panel2;
    QLabel* Panel3;
    QToolButton* aRemote;
    QToolButton* aLocal;
    TPaneView* rList;
    QComboBox* lDrives;
    QListWidget* lDirList;
    QFrame* Panel4;
    QPushButton* Button1;
    QPushButton* Button2;
    TPaneView* lList;
    QStatusBar* sBar;
    QAction* Wyjcie1;
    QAction* Pocz1;
    QAction* cPassive;
    QAction* Kopiuj1;
    QAction* Usu1;
    QAction* OPlovik1;
    QAction* Przerwijtransfer1;
    QAction* Dziennikkomunikatw1;
    QAction* Pytajserwer1;
    QAction* Odswiez1;
    QAction* Nowykatalog1;
    QAction* Zmiennazwe1;
    QAction* Przenies1;
    QAction* Wymagajszyfrowania1;
    QAction* Menedzerwitryn1 = nullptr;
    QAction* Zapiszjakowitryne1 = nullptr;
    // Where the sites used last go in the "Plik" menu: before this separator.
    QAction* FRecentSitesEnd = nullptr;
    std::vector<QAction*> FRecentSites;
    QLabel* FBatchText;
    QProgressBar* FBatchBar;
    QProgressBar* FProgressBar;
    QLabel* FProgressText;
    QLabel* FOutcome;
    TEncryptionLock* FLock = nullptr;
    std::string FOutcomeText;
    TLogWindow* FLogWindow = nullptr;
    TQtSettingsStore FSettingsStore;
    std::unique_ptr<TSiteBook> FSites;
    std::unique_ptr<TKeyringPasswordStore> FPasswords;
    QPointer<TSiteManagerDialog> FSiteManager;
    QAction* Serwerposredniczacy1 = nullptr;
    QPointer<TProxyDialog> FProxyDialog;
    QTimer* FKeepAliveTimer = nullptr;
    QDockWidget* FQueueDock = nullptr;
    TQueuePane* FQueuePane = nullptr;
    QLabel* FQueueTotals = nullptr;
    QAction* Kolejkatransferow1 = nullptr;
    // Shown once by itself when the first copy of the run is queued.
    bool FQueueShownOnce = false;
    QPointer<QSocketNotifier> FIdleNotifier;

    TLocalPane* FLocalPane = nullptr;
    TPaneTools* FPaneTools = nullptr;
    void BuildPaneTools();
    TViewMenu* FViewMenu = nullptr;
    QPointer<QWidget> FFocusBeforeCommand;
    std::string FRemoteCaption;
    std::string FLocalCaption;
    // Last: the controller and its FTP component go first, while the widgets still
    // exist; the anti-freeze, which calls the controller, before them.
    std::unique_ptr<TmForm> FController;
    std::unique_ptr<TIdAntiFreeze> FAntiFreeze;
};

} // namespace plovik::app
