// TmForm's "Otwórz": a remote file opened with the desktop's application from a private
// temporary copy, and the changes saved to that copy sent back after a question.
#include "app/controller/MainForm.h"

#include "app/controller/AppStrings.h"
#include "platform/Streams.h"
#include "transfer/PathRules.h"

namespace plovik::app {

namespace {

// How often the open copies are looked at, in milliseconds.
constexpr int32_t EditWatchInterval = 1000;

} // namespace

// The server the connection is logged in to, as a key: a copy goes back only there.
std::string TmForm::ServerKey() const
{
    if (FRemote != nullptr)
        return "sftp:" + FRemoteSettings.User + "@" + FRemoteSettings.Host + ":" + std::to_string(FRemoteSettings.Port);
    return FidFTP->Username() + "@" + FidFTP->Host() + ":" + std::to_string(FidFTP->Port());
}

void TmForm::RemoveStaleEditCopies()
{
    TEditCopies::RemoveStale(FEditBase.empty() ? TEditCopies::DefaultBase() : FEditBase);
}

void TmForm::Otworz1Click()
{
    if (FView->RemoteDown()) {
        const int index = FView->RemoteItemIndex();
        const std::string entry = index >= 0 && index < FRemoteItems.Count() ? FRemoteItems.Strings(index) : "";
        // A directory is entered, as a double click does.
        if (entry == AppStrings::ParentEntry || FKinds.Kind(JoinPath(FRemoteDirectory, entry)) == ekDirectory) {
            rListDblClick();
            return;
        }
        RunCommand([this] { OpenRemoteFile(); });
        return;
    }
    const std::vector<TLocalEntry> chosen = SelectedLocalEntries();
    const TLocalEntry& entry = chosen.front();
    const std::string path = JoinPath(FView->LocalDirectory(), entry.Name);
    if (entry.Directory) {
        FView->OpenLocalDirectory(path);
        return;
    }
    FView->SetOutcome(std::string(), false);
    if (FOpener == nullptr || !FOpener->OpenFile(path))
        FView->SetOutcome(Format(AppStrings::EditNoOpener, {entry.Name}), true);
}

void TmForm::OpenRemoteFile()
{
    const std::string name = SelectedRemoteEntry();
    // The copy's name is the remote name, and only a plain one: it cannot leave its folder.
    CheckLocalName(name);
    if (!FEdits)
        FEdits = std::make_unique<TEditCopies>(FEditBase.empty() ? TEditCopies::DefaultBase() : FEditBase);
    const std::string remote = JoinPath(FRemoteDirectory, name);
    const std::string local = FEdits->NewCopyPath(name);
    try {
        if (FRemote != nullptr)
            RemoteRun(Format(AppStrings::LogSftpDownload, {remote}), [&](TFileServer& AServer) {
                TFileStream sink(local, fmCreate);
                AServer.Download(remote, &sink, 0, nullptr);
            });
        else
            FidFTP->Download(remote, local, true);
        CheckStop();
    } catch (...) {
        FEdits->Discard(local);
        throw;
    }
    TEditCopy copy;
    copy.Local = local;
    copy.Remote = remote;
    copy.Name = name;
    copy.Server = ServerKey();
    FEdits->Add(std::move(copy));
    FView->SetEditWatchTimer(EditWatchInterval);
    if (FOpener == nullptr || !FOpener->OpenFile(local)) {
        FView->SetOutcome(Format(AppStrings::EditNoOpener, {name}), true);
        return;
    }
    FView->SetOutcome(Format(AppStrings::EditOpened, {name}), false);
}

void TmForm::EditWatchTimer()
{
    // A question open, or a command running: looked at again at the next tick.
    if (!FEdits || FEditAsking || FBusy)
        return;
    for (TEditCopy* copy : FEdits->Changed()) {
        if (!SessionOpen() || copy->Server != ServerKey()) {
            // Said once per change; the copy keeps it.
            TEditCopies::Take(*copy);
            FView->SetOutcome(Format(AppStrings::EditNotConnected, {copy->Name}), true);
            continue;
        }
        FEditAsking = true;
        bool send = false;
        try {
            send = FView->AskUploadChanged(Format(AppStrings::EditAskUpload, {copy->Name, copy->Remote}));
        } catch (...) {
            FEditAsking = false;
            throw;
        }
        FEditAsking = false;
        if (send)
            UploadChanged(*copy);
        else
            // The user keeps this change to the copy: asked again at the next one.
            TEditCopies::Take(*copy);
    }
}

void TmForm::UploadChanged(TEditCopy& ACopy)
{
    // What is sent is what the file holds as the upload starts; a save during the upload
    // differs from it and is asked about again.
    TEditCopies::Take(ACopy);
    // Through the transfer queue, on its own connections: the browsing goes on meanwhile.
    // The user has just said to send it, so the file on the server is overwritten.
    QueueUpload(ACopy.Local, ACopy.Remote, false, eaOverwrite);
    FView->SetOutcome(Format(AppStrings::EditQueued, {ACopy.Name}), false);
}

} // namespace plovik::app
