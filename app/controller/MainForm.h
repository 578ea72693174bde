// The main window's controller: the connect toggle, the status, work and disconnect
// handlers, the remote and local panes and their commands. It owns the FTP component
// and reaches the widgets only through TmFormView, so that it runs with real widgets
// (app/qt) as well as with a fake view in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stack/IdComponent.h"
#include "ftp/IdFTP.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace plovik::app {

class TForm2;

// A remote entry that cannot serve as a plain local file name.
class EUnsafeLocalName : public Exception {
public:
    explicit EUnsafeLocalName(const std::string& AName);
};

// Raised inside a running command to end it when the user stopped it (connect toggle)
// or closed the window; the command's runner swallows it.
class ECommandStopped : public Exception {
public:
    ECommandStopped() : Exception("Command stopped") {}
};

enum TEditField { efHost, efLogin, efPassword };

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
};

class TmForm {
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
    void idFTPDisconnected(TObject* Sender);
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
    const std::vector<std::string>& RemoteItems() const { return FRemoteItems.Lines(); }

    // The full path of the file selected in lList; empty when none is selected.
    std::string SelectedLocalPath();
    // Refuses a remote entry that is not a plain file name.
    static void CheckLocalName(const std::string& AName);

private:
    void ConnectToggleClick();
    void CopyClick();
    void DeleteClick();
    // Runs one command; a command started while another runs is refused.
    void RunCommand(const std::function<void()>& ACommand);
    // Ends the running command when a stop was asked for.
    void CheckStop();
    void ConnectToggle();
    void Navigate();
    void Copy();
    void Delete();
    std::string SelectedRemoteEntry() const;
    std::string SelectedLocalEntry();

    TmFormView* FView;
    std::unique_ptr<TIdFTP> FidFTP;
    TForm2* FForm2 = nullptr;
    TStringList FRemoteItems;
    bool FBusy = false;
    bool FStopRequested = false;
    bool FCloseRequested = false;
    bool FStopThrown = false;
};

} // namespace plovik::app
