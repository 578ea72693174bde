// TmForm's transfer queue: copies queued on connections of their own, the existing-
// destination question from a worker, the panes refreshed after what the queue changed,
// the close with work left and the queue saved for the next run.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <sys/stat.h>

#include "app/controller/AppStrings.h"
#include "base/IdResourceStrings.h"
#include "transfer/FtpFileServer.h"
#include "transfer/PathRules.h"

namespace plovik::app {

namespace {

// The server the saved queue is for: "user@host:port", and " (socks5://user@host:port)"
// when a proxy leads to it.
constexpr const char* SavedServerKey = "queue/server";

std::string ParentOf(const std::string& APath)
{
    const size_t slash = APath.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

// The exact count beside a rounded size only; "1000 B" says it already.
std::string SizeText(int64_t ASize)
{
    if (ASize < 0)
        return AppStrings::ExistsSizeUnknown;
    const std::string bytes = IntToStr(ASize) + " B";
    const std::string shown = TTransferProgress::FormatBytes(ASize);
    return shown == bytes ? shown : shown + " (" + bytes + ")";
}

bool SameDirectory(const std::string& A, const std::string& B)
{
    return TRemoteKinds::Normalize(A) == TRemoteKinds::Normalize(B);
}

} // namespace

// ---- Queueing ----

std::string TmForm::QueueServerKey() const
{
    // The way in belongs to the key: a server reached through another proxy (or none)
    // gets connections of its own. The proxy's password never does.
    const auto through = [](const TSocksSettings& ASocks) {
        return ASocks.Used() ? " (" + ASocks.Address() + ")" : std::string();
    };
    if (FRemote != nullptr)
        return "sftp://" + FRemoteSettings.User + "@" + FRemoteSettings.Host + ":" + IntToStr(FRemoteSettings.Port) +
               through(FRemoteSettings.Socks);
    return FidFTP->Username() + "@" + FidFTP->Host() + ":" + IntToStr(FidFTP->Port()) +
           through(TSocksSettings::Of(*FidFTP));
}

TFileServerFactory TmForm::QueueServer()
{
    // Over SFTP: the session's own way in (its host key, its login).
    if (FRemote != nullptr)
        return RemoteServerFactory();
    if (FQueueServerFactory)
        return FQueueServerFactory(*FidFTP);
    TFtpServerSettings settings = TFtpServerSettings::FromComponent(*FidFTP);
    settings.ConnectTimeout = FConnectTimeout;
    // The queue's connections speak as the browsing one ended up speaking: TLS when it
    // logged in over TLS (then required, so none falls back to clear text), in clear text
    // only where the user let this one go on so.
    if (FidFTP->ControlEncrypted()) {
        if (settings.UseTLS == utExplicitOptional)
            settings.UseTLS = utExplicitRequired;
    } else {
        settings.UseTLS = utNone;
    }
    // A certificate is taken when it verifies, or when it is the very one the user
    // accepted for the browsing connection; a worker never asks (another certificate
    // fails its item with the handshake's reason).
    const std::string host = FAcceptedHost, fingerprint = FAcceptedFingerprint;
    settings.OnVerifyCertificate = [host, fingerprint](TObject*, const TIdTLSCertificateInfo& ACertificate,
                                                       bool& VAccept) {
        if (!VAccept)
            VAccept = !fingerprint.empty() && ACertificate.HostName == host && ACertificate.Fingerprint == fingerprint;
    };
    return [settings] { return std::make_unique<TFtpFileServer>(settings); };
}

void TmForm::PrepareQueue()
{
    if (!SessionOpen())
        throw EIdException(RSNotConnected);
    const std::string key = QueueServerKey();
    FQueue->SetConnections(ParallelTransfers());
    // The queue file, unless it still holds a saved queue for another server.
    const bool savedForOther = !FSavedQueueFile.empty() && FSavedQueueKey != key;
    FQueue->SetQueueFile(savedForOther ? std::string() : FView->QueueFilePath());
    const bool fresh = !FQueue->HasEngine() || FQueue->ServerKey() != key;
    if (!FQueue->UseServer(key, QueueServer()))
        throw Exception(Format(AppStrings::QueueOtherServer, {FQueue->ServerKey()}));
    // The server a saved queue is for (its password is never kept).
    if (fresh && !savedForOther && FSettingsStore != nullptr)
        FSettingsStore->WriteValue(SavedServerKey, key);
}

int64_t TmForm::QueueUpload(const std::string& ALocal, const std::string& ARemote, bool ADirectory,
                            TExistingAction AExisting)
{
    PrepareQueue();
    const int64_t id = FQueue->AddUpload(ALocal, ARemote, ADirectory, AExisting);
    UpdateQueueCancel();
    return id;
}

int64_t TmForm::QueueDownload(const std::string& ARemote, const std::string& ALocal, bool ADirectory, int64_t ASize)
{
    PrepareQueue();
    const int64_t id = FQueue->AddDownload(ARemote, ALocal, ADirectory, ASize);
    UpdateQueueCancel();
    return id;
}

void TmForm::QueueCopy()
{
    // Without a connection nothing can be queued, whatever is chosen.
    if (!SessionOpen())
        throw EIdException(RSNotConnected);
    if (FView->RemoteDown()) {
        const std::vector<std::string> names = SelectedRemoteEntries();
        QueueDownloads(FRemoteDirectory, names, FView->LocalDirectory());
    } else {
        const std::vector<TLocalEntry> entries = SelectedLocalEntries();
        QueueUploads(FView->LocalDirectory(), entries, FRemoteDirectory);
    }
}

void TmForm::QueueDownloads(const std::string& ADirectory, const std::vector<std::string>& ANames,
                            const std::string& ALocal)
{
    if (!SessionOpen())
        throw EIdException(RSNotConnected);
    // The parent entry stands for no file: alone it is refused, among several passed over.
    std::vector<std::string> names;
    for (const std::string& name : ANames) {
        if (name == AppStrings::ParentEntry && ANames.size() > 1)
            continue;
        if (name == AppStrings::ParentEntry)
            throw EUnsafeRemoteName(name);
        // A name from the server is one plain name, or nothing is written.
        CheckLocalName(name);
        names.push_back(name);
    }
    std::vector<std::string> probedDirectories;
    for (const std::string& name : names) {
        const std::string remote = JoinPath(ADirectory, name);
        TEntryKind kind = FKinds.Kind(remote);
        // The file's size as the browsing connection knows it: the row shows its share
        // and the totals count it from the start (-1: unknown).
        int64_t size = -1;
        // Over SFTP the listing said what each entry is; one it could not tell (a link
        // that leads nowhere) goes as a file.
        if (kind == ekUnknown && FRemote == nullptr) {
            // The listing did not say (NLST): the server's own word, by a CWD.
            TServerEntry entry;
            kind = StatRemoteEntry(remote, entry) && entry.Kind == sekDirectory ? ekDirectory : ekFile;
            FKinds.Learn(remote, kind);
            size = entry.Size;
            if (kind == ekDirectory)
                probedDirectories.push_back(name);
        } else if (FRemoteEntries && SameDirectory(ADirectory, FRemoteDirectory)) {
            for (const TPaneListing::TItem entry : *FRemoteEntries)
                if (entry.Name == name) {
                    size = entry.Size;
                    break;
                }
        }
        // Not listed with its size (NLST): the server is asked, where the user lets it be
        // ("Pytaj serwer o rozmiar").
        if (size < 0 && kind == ekFile && FUseServerSizes && FRemote == nullptr)
            size = RemoteFileSize(remote);
        QueueDownload(remote, JoinPath(ALocal, name), kind == ekDirectory, kind == ekDirectory ? -1 : size);
    }
    // A directory the list showed as a file (NLST) gets its mark.
    if (!probedDirectories.empty() && FRemoteEntries && SameDirectory(ADirectory, FRemoteDirectory)) {
        auto marked = std::make_shared<TPaneListing>(*FRemoteEntries);
        for (size_t i = 0; i < marked->size(); ++i)
            if (std::find(probedDirectories.begin(), probedDirectories.end(), (*marked)[i].Name) != probedDirectories.end())
                marked->SetKind(i, sekDirectory);
        FRemoteEntries = marked;
        FView->SetRemoteEntries(FRemoteEntries);
    }
}

int64_t TmForm::RemoteFileSize(const std::string& APath)
{
    const TIdFTPFeatures& features = FidFTP->Features();
    if (features.Known() && !features.Has("SIZE"))
        return -1;
    try {
        return FidFTP->Size(APath);
    } catch (const EIdProtocolReplyError&) {
        // Refused (no such command, or not a plain file): the size stays unknown.
    } catch (const EIdFTPMalformedReply&) {
    }
    return -1;
}

void TmForm::QueueUploads(const std::string& ADirectory, const std::vector<TLocalEntry>& AEntries,
                          const std::string& ARemote)
{
    if (!SessionOpen())
        throw EIdException(RSNotConnected);
    for (const TLocalEntry& entry : AEntries)
        QueueUpload(JoinPath(ADirectory, entry.Name), JoinPath(ARemote, entry.Name), entry.Directory);
}

int32_t TmForm::ParallelTransfers() const
{
    return FSiteParallel > 0 ? FSiteParallel : FParallel;
}

void TmForm::SetParallelTransfers(int32_t AValue)
{
    FParallel = std::clamp<int32_t>(AValue, 1, 10);
    if (FSettings.Available() && FSettingsStore != nullptr)
        FSettingsStore->WriteValue(ParallelKey, IntToStr(FParallel));
    FQueue->SetConnections(ParallelTransfers());
}

void TmForm::QueueCancel(const std::vector<int64_t>& AIds)
{
    FQueue->Cancel(AIds);
    FQueue->Flush();
}

void TmForm::QueueRetry(const std::vector<int64_t>& AIds)
{
    FQueue->Retry(AIds);
    FQueue->Flush();
}

void TmForm::QueueRemove(const std::vector<int64_t>& AIds)
{
    FQueue->Remove(AIds);
    FQueue->Flush();
}

void TmForm::QueueMoveToTop(const std::vector<int64_t>& AIds)
{
    FQueue->MoveToTop(AIds);
    FQueue->Flush();
}

void TmForm::QueueCancelAll()
{
    FQueue->CancelAll();
    FQueue->Flush();
}

void TmForm::QueuePauseToggle()
{
    if (FQueue->Paused())
        FQueue->Resume();
    else
        FQueue->Pause();
    FQueue->Flush();
    UpdateQueueCancel();
}

void TmForm::UpdateQueueCancel()
{
    // Esc cancels what the queue runs too; a command of the browsing connection sets it
    // itself while it runs.
    if (!FBusy)
        FView->SetCancelEnabled(FQueue->Running());
}

// ---- What the workers report, on the window's thread ----

void TmForm::QueueRowsChanged()
{
    FView->QueueChanged(FQueue->TotalsText());
    UpdateQueueCancel();
}

void TmForm::QueueAsk(const TTransferItem& AItem, const TExistingFile& AExisting,
                      std::function<void(TExistingAnswer, bool)> AAnswer)
{
    // Asked once the browsing connection is free: never inside a command of its own.
    WhenIdle([this, AItem, AExisting, AAnswer] {
        const bool upload = AItem.Direction == tdUpload;
        const std::string& destination = AItem.Destination();
        const std::string name = destination.substr(destination.find_last_of('/') + 1);
        const std::string question =
            upload ? Format(AppStrings::ExistsUploadQuestion, {name, SizeText(AExisting.DestinationSize), SizeText(AExisting.SourceSize)})
                   : Format(AppStrings::ExistsQuestion, {name, SizeText(AExisting.DestinationSize), SizeText(AExisting.SourceSize)});
        // Resuming needs a destination shorter than the source (when both are known).
        const bool canResume = AExisting.DestinationSize >= 0 &&
                               (AExisting.SourceSize < 0 || AExisting.DestinationSize < AExisting.SourceSize);
        bool forAll = false;
        TExistingChoice choice = FView->AskQueueExisting(question, canResume, forAll);
        if (choice == ecResume && !canResume)
            choice = ecSkip;
        TExistingAnswer answer;
        answer.ForAll = forAll;
        switch (choice) {
        case ecOverwrite: answer.Action = eaOverwrite; break;
        case ecResume: answer.Action = eaResume; break;
        case ecSkip: answer.Action = eaSkip; break;
        case ecCancel:
            // Cancel ends the queue's work, the destination as it was; said as a note,
            // no error.
            answer.Action = eaSkip;
            answer.ForAll = false;
            AAnswer(answer, true);
            FView->SetOutcome(Format(AppStrings::OutcomeKeptExisting, {name}), false);
            return;
        }
        AAnswer(answer, false);
    });
}

void TmForm::QueueItemEnded(const TTransferItem& AItem)
{
    // A failure goes to the log and to the note line, in place of what the browsing
    // connection said last ("Transfer complete" of a listing would read as the copy's
    // end); a cancel is the user's own doing (and cancelling a large queue must not fill
    // the log).
    if (AItem.State == tsFailed && AItem.Reason != RSTransferCancelled) {
        FLog.Failure(AItem.Source() + ": " + AItem.Reason);
        const std::string& source = AItem.Source();
        FView->SetOutcome(Format(AppStrings::OutcomeFailed, {source.substr(source.find_last_of('/') + 1) + ": " +
                                                             AItem.Reason.substr(0, AItem.Reason.find('\n'))}),
                          true);
    }
    // A copy that ended whole changed its destination's directory, and so did one that
    // failed or was cancelled once it had begun to write (a download's part file kept
    // for a retry, the part of an upload the server keeps).
    if (AItem.State != tsDone && !(AItem.State == tsFailed && AItem.Started))
        return;
    // Only an entry of the directory a pane shows changes what it shows; a tree's deeper
    // files show once their directory does.
    const std::string parent = ParentOf(AItem.Destination());
    if (AItem.Direction == tdDownload && SameDirectory(parent, FView->LocalDirectory())) {
        FRefreshLocalDue = true;
        FRefreshLocalDirectoriesDue |= AItem.Directory;
    }
    else if (AItem.Direction == tdUpload && SessionOpen() && SameDirectory(parent, FRemoteDirectory))
        FRefreshRemoteDue = true;
    else
        return;
    if (AItem.Direction == tdUpload)
        FKinds.Learn(AItem.RemotePath, AItem.Directory ? ekDirectory : ekFile);
    RefreshAfterQueue();
}

void TmForm::RefreshAfterQueue()
{
    if (FRefreshScheduled)
        return;
    FRefreshScheduled = true;
    // Half a second gathers the files of a tree into one refresh.
    FView->RunAfter(500, [this] {
        WhenIdle([this] {
            FRefreshScheduled = false;
            const bool remote = FRefreshRemoteDue, local = FRefreshLocalDue, directories = FRefreshLocalDirectoriesDue;
            FRefreshRemoteDue = FRefreshLocalDue = FRefreshLocalDirectoriesDue = false;
            // Both panes may have changed (a download and an upload in one batch).
            if (local)
                FView->RefreshLocalList();
            if (directories)
                FView->RefreshLocalDirectories();
            if (remote && SessionOpen())
                RunCommand([this] { RefreshList(); }, true);
        });
    });
}

void TmForm::QueueFinished()
{
    UpdateQueueCancel();
    if (FCloseWhenQueueDone) {
        FCloseWhenQueueDone = false;
        FCloseDecided = true;
        FQueue->Shutdown(false);
        FView->CloseWindow();
    }
}

void TmForm::WhenIdle(std::function<void()> ATask)
{
    if (FBusy)
        FIdleTasks.push_back(std::move(ATask));
    else
        ATask();
}

void TmForm::RunIdleTasks()
{
    while (!FBusy && !FIdleTasks.empty()) {
        std::function<void()> task = std::move(FIdleTasks.front());
        FIdleTasks.erase(FIdleTasks.begin());
        task();
    }
}

// ---- Saved queues ----

void TmForm::QueueLoggedIn()
{
    // The next copies log in as this login did.
    FQueue->StartOverWhenIdle();
    FSiteParallel = FSiteConnect ? FSiteConnect->ParallelTransfers : 0;
    FQueue->SetConnections(ParallelTransfers());
    if (FSavedQueueFile.empty() || FSavedQueueKey != QueueServerKey())
        return;
    // The saved queue for this server: loaded and run.
    const std::string file = FSavedQueueFile;
    FSavedQueueFile.clear();
    PrepareQueue();
    try {
        FQueue->LoadSaved(file);
    } catch (const ETransferQueueFileError& e) {
        FLog.Failure(e.what());
    }
}

void TmForm::OfferSavedQueue()
{
    const std::string path = FView->QueueFilePath();
    if (path.empty() || FSettingsStore == nullptr || !FileExists(path))
        return;
    std::vector<TTransferItem> items;
    try {
        items = LoadTransferQueue(path);
    } catch (const ETransferQueueFileError& e) {
        // A damaged file is said so and left as it is.
        FLog.Failure(e.what());
        return;
    }
    int64_t left = 0;
    for (const TTransferItem& item : items)
        if (!item.Finished() && !item.Directory)
            ++left;
    const std::string server = FSettingsStore->ReadValue(SavedServerKey);
    if (left == 0 || server.empty()) {
        std::remove(path.c_str());
        return;
    }
    const std::string files = TTransferQueue::FilesText(left);
    if (!FView->AskSavedQueue(Format(AppStrings::SavedQueueQuestion, {files, server}))) {
        std::remove(path.c_str());
        return;
    }
    FSavedQueueFile = path;
    FSavedQueueKey = server;
    FView->SetOutcome(Format(AppStrings::SavedQueueWaits, {server}), false);
}

} // namespace plovik::app
