#include "app/controller/MainForm.h"

#include <exception>

#include "app/controller/AppStrings.h"
#include "app/controller/AboutForm.h"

namespace plovik::app {

namespace {

// The name with control characters shown as '?', for a message.
std::string Printable(const std::string& AText)
{
    std::string r;
    for (char c : AText)
        r += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
    return r;
}

std::string JoinPath(const std::string& ADirectory, const std::string& AName)
{
    if (!ADirectory.empty() && ADirectory.back() == '/')
        return ADirectory + AName;
    return ADirectory + "/" + AName;
}

} // namespace

EUnsafeLocalName::EUnsafeLocalName(const std::string& AName)
    : Exception(Format(AppStrings::UnsafeLocalName, {Printable(AName)}))
{
}

TmForm::TmForm(TmFormView* AView) : FView(AView), FidFTP(std::make_unique<TIdFTP>(nullptr))
{
    FidFTP->SetOnStatus([this](TObject* ASender, TIdStatus AStatus, const std::string& AText) {
        idFTPStatus(ASender, AStatus, AText);
    });
    FidFTP->SetOnWork([this](TObject* Sender, TWorkMode AMode, int64_t ACount) { idFTPWork(Sender, AMode, ACount); });
    FidFTP->SetOnDisconnected([this](TObject* Sender) { idFTPDisconnected(Sender); });
    FidFTP->SetMaxLineAction(maException);
    FidFTP->ProxySettings()->SetProxyType(fpcmNone);
    FidFTP->ProxySettings()->SetPort(0);

    FView->SetStatusText(AppStrings::Disconnected);
    FView->SetConnectCaption(AppStrings::ConnectCaption);
    FView->SetRemoteDown(false);
}

TmForm::~TmForm()
{
    // The component closes an open socket without events; make sure none reach a
    // window that is going away.
    FidFTP->SetOnStatus(nullptr);
    FidFTP->SetOnWork(nullptr);
    FidFTP->SetOnDisconnected(nullptr);
    FidFTP.reset();
}

// ---- Running one command at a time ----

void TmForm::RunCommand(const std::function<void()>& ACommand)
{
    if (FBusy)
        return;
    FBusy = true;
    FStopRequested = false;
    FStopThrown = false;
    FView->SetCommandsEnabled(false);
    std::exception_ptr error;
    try {
        ACommand();
    } catch (const ECommandStopped&) {
    } catch (...) {
        error = std::current_exception();
    }
    if (FStopRequested || FCloseRequested) {
        // Stopped by the user: the command's own end (an aborted transfer) is not an
        // error to show, and whatever it left on the control connection (replies to
        // the transfer and to ABOR) goes with the connection.
        error = nullptr;
        try {
            if (FidFTP->IsConnected())
                FidFTP->CloseConnection();
        } catch (...) {
            error = std::current_exception();
        }
    }
    FStopRequested = false;
    FBusy = false;
    FView->SetCommandsEnabled(true);
    if (FCloseRequested) {
        // The window was closed during the command: close it now that the command has
        // unwound. Errors no longer matter, the program ends.
        FCloseRequested = false;
        FView->CloseWindow();
        return;
    }
    if (error)
        std::rethrow_exception(error);
}

void TmForm::CheckStop()
{
    if (FStopRequested || FCloseRequested) {
        FStopThrown = true;
        throw ECommandStopped();
    }
}

bool TmForm::CloseQuery()
{
    if (!FBusy)
        return true;
    FCloseRequested = true;
    return false;
}

// ---- Connect toggle ----

void TmForm::bConnectClick() { ConnectToggleClick(); }
void TmForm::Pocz1Click() { ConnectToggleClick(); }
void TmForm::ToolButton2Click() { ConnectToggleClick(); }

void TmForm::ConnectToggleClick()
{
    if (FBusy) {
        // Pressed while a command runs: stop it and close the connection.
        FStopRequested = true;
        return;
    }
    RunCommand([this] { ConnectToggle(); });
}

void TmForm::ConnectToggle()
{
    if (FidFTP->IsConnected()) {
        FidFTP->CloseConnection();
        return;
    }
    FidFTP->SetHost(FView->EditText(efHost));
    FidFTP->SetUsername(FView->EditText(efLogin));
    FidFTP->SetPassword(FView->EditText(efPassword));
    FidFTP->SetPassive(FView->PassiveChecked());
    FidFTP->ConnectAndLogin(true, -1);
    CheckStop();
    RefreshList();
}

// ---- Events of idFTP ----

void TmForm::idFTPStatus(TObject*, TIdStatus, const std::string& AStatusText)
{
    FView->ProcessMessages();
    FView->SetStatusText(AStatusText);
}

void TmForm::idFTPWork(TObject*, TWorkMode, int64_t)
{
    FView->ProcessMessages();
    if (FBusy && (FStopRequested || FCloseRequested) && !FStopThrown) {
        // Inside a transfer: abort it (ABOR, data connection closed) and unwind.
        FStopThrown = true;
        if (FidFTP->DataConnection() != nullptr)
            FidFTP->AbortTransfer();
        throw ECommandStopped();
    }
}

void TmForm::idFTPDisconnected(TObject*)
{
    FView->SetStatusText(AppStrings::Disconnected);
    FView->SetConnectCaption(AppStrings::ConnectCaption);
}

// ---- Exit and about ----

void TmForm::Wyjcie1Click() { FView->CloseWindow(); }

void TmForm::OPlovik1Click()
{
    if (FForm2 != nullptr)
        FForm2->Show();
}

void TmForm::ToolButton7Click() { OPlovik1Click(); }

// ---- Remote pane ----

void TmForm::RefreshList()
{
    if (FidFTP->IsConnected()) {
        TStringList names;
        names.SetSorted(true);
        FidFTP->ListDirectory(&names, std::string(), false);
        std::vector<std::string> items = names.Lines();
        if (items.empty() || items.front() != AppStrings::ParentEntry)
            items.insert(items.begin(), AppStrings::ParentEntry);
        FRemoteItems.Clear();
        for (const auto& item : items)
            FRemoteItems.Add(item);
        FView->SetRemoteItems(items);
        CheckStop();
        FView->SetRemoteCaption(FidFTP->CurrentDirectory());
    }
    FView->RefreshLocalList();
}

std::string TmForm::SelectedRemoteEntry() const { return FRemoteItems.Strings(FView->RemoteItemIndex()); }

std::string TmForm::SelectedLocalEntry()
{
    TStringList items;
    for (const auto& item : FView->LocalItems())
        items.Add(item);
    return items.Strings(FView->LocalItemIndex());
}

std::string TmForm::SelectedLocalPath()
{
    std::vector<std::string> items = FView->LocalItems();
    int index = FView->LocalItemIndex();
    if (index < 0 || index >= static_cast<int>(items.size()))
        return std::string();
    return JoinPath(FView->LocalDirectory(), items[static_cast<size_t>(index)]);
}

void TmForm::CheckLocalName(const std::string& AName)
{
    if (AName.empty() || AName == "." || AName == ".." || AName == AppStrings::ParentEntry ||
        AName.find('/') != std::string::npos || AName.find('\0') != std::string::npos)
        throw EUnsafeLocalName(AName);
}

void TmForm::rListDblClick()
{
    RunCommand([this] { Navigate(); });
}

// Remote paths are the working directory, "/" and the name, joined as they stand: at
// the root that gives "//name", which servers take as "/name".
void TmForm::Navigate()
{
    try {
        std::string entry = SelectedRemoteEntry();
        if (entry == AppStrings::ParentEntry) {
            FidFTP->ChangeToParent();
        } else {
            std::string directory = FidFTP->CurrentDirectory();
            FidFTP->ChangeDirectory(directory + "/" + entry);
        }
        CheckStop();
        RefreshList();
    } catch (const ECommandStopped&) {
        throw;
    } catch (...) {
        // Navigation fails silently (a file name, a refused directory, no connection).
    }
}

void TmForm::Button1Click() { CopyClick(); }
void TmForm::Kopiuj1Click() { CopyClick(); }
void TmForm::ToolButton4Click() { CopyClick(); }

void TmForm::CopyClick()
{
    RunCommand([this] { Copy(); });
}

void TmForm::Copy()
{
    if (FView->RemoteDown()) {
        std::string directory = FidFTP->CurrentDirectory();
        std::string entry = SelectedRemoteEntry();
        // The name comes from the server: it must stay a plain name in the local directory.
        CheckLocalName(entry);
        FidFTP->Download(directory + "/" + entry, JoinPath(FView->LocalDirectory(), entry), false, false);
    } else {
        std::string directory = FidFTP->CurrentDirectory();
        std::string entry = SelectedLocalEntry();
        FidFTP->Upload(SelectedLocalPath(), directory + "/" + entry, false);
    }
    CheckStop();
    RefreshList();
}

void TmForm::Button2Click() { DeleteClick(); }
void TmForm::Usu1Click() { DeleteClick(); }
void TmForm::ToolButton5Click() { DeleteClick(); }

void TmForm::DeleteClick()
{
    RunCommand([this] { Delete(); });
}

void TmForm::Delete()
{
    if (FView->RemoteDown()) {
        std::string directory = FidFTP->CurrentDirectory();
        FidFTP->DeleteRemoteFile(directory + "/" + SelectedRemoteEntry());
    } else {
        std::string path = SelectedLocalPath();
        // A local delete reports no failure.
        if (!path.empty())
            DeleteFile(path);
    }
    CheckStop();
    RefreshList();
}

// ---- Active pane and captions ----

void TmForm::rListClick() { FView->SetRemoteDown(true); }

void TmForm::lDrivesClick() { FView->SetRemoteDown(false); }

void TmForm::lDrivesChange() { FView->SetLocalCaption(FView->LocalDrive()); }

void TmForm::lDirListChange() { FView->SetLocalCaption(FView->LocalDirectory()); }

void TmForm::lListChange() { FView->SetLocalCaption(SelectedLocalPath()); }

} // namespace plovik::app
