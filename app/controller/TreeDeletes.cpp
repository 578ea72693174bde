/*
 * Deletes the chosen entries one after another, on the server or on the local disk, and lets the
 * observer decide whether to go on after a failure. Both entry points reset the counters with
 * Start and send the deletions through Step, which tells a failure of one entry from an error that
 * ends the batch. A directory is first listed into a removal order, which RemoveTree has confirmed
 * and then works through. The counters are shared by all these methods, so one object can run one
 * batch at a time. EBatchStopped ends a batch quietly, while other errors that Step lets through
 * reach the caller.
 */
#include "app/controller/TreeDeletes.h"

#include <cerrno>
#include <unistd.h>

#include "app/controller/AppStrings.h"
#include "base/IdException.h"
#include "platform/Streams.h"
#include "transfer/LocalFiles.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik::app {

namespace {

// An error of one entry, after which the batch can go on; anything else (the
// connection lost or out of step, the user's stop) ends the batch.
bool IsEntryFailure(const std::exception& AError)
{
    // dynamic_cast matches derived classes too. A new exception type that concerns a single entry
    // has to be listed here, or its first occurrence ends the batch.
    return dynamic_cast<const EIdProtocolReplyError*>(&AError) != nullptr ||
           dynamic_cast<const EIdInvalidCommandText*>(&AError) != nullptr ||
           dynamic_cast<const EUnsafeRemoteName*>(&AError) != nullptr ||
           dynamic_cast<const ELocalFileError*>(&AError) != nullptr ||
           dynamic_cast<const ETransferLocalError*>(&AError) != nullptr ||
           dynamic_cast<const EStreamError*>(&AError) != nullptr;
}

std::string MessageText(const std::string& AText)
{
    // Server replies can end in CR LF, which would break the line in the window's message.
    std::string text = AText;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// What the walk refused of an entry, in the window's words.
void RaiseRefusal(const TTreeEntry& AEntry)
{
    // Throws types that IsEntryFailure accepts. Called inside a Step before the removal, so a
    // refused entry is reported like a failed one and is not touched.
    switch (AEntry.Refusal) {
    case trNone: return;
    case trUnsafeName: throw EUnsafeRemoteName(AEntry.Name);
    case trLoop: throw ELocalFileError(Format(AppStrings::TreeLoop, {PrintableText(AEntry.Path)}));
    case trTooDeep:
        throw ELocalFileError(Format(AppStrings::TreeTooDeep, {int64_t(MaxTreeDepth), PrintableText(AEntry.Path)}));
    case trUnlisted: throw ELocalFileError(MessageText(AEntry.Reason));
    }
}

void DeleteLocalEntry(const std::string& APath, bool ADirectory)
{
    // rmdir takes an empty directory only, so the contents must have gone before. unlink on a
    // symbolic link removes the link and leaves its target.
    if ((ADirectory ? ::rmdir(APath.c_str()) : ::unlink(APath.c_str())) != 0)
        throw ELocalFileError(Format(AppStrings::CannotDeleteLocal, {APath, SysErrorMessage(errno)}));
}

} // namespace

EUnsafeLocalName::EUnsafeLocalName(const std::string& AName)
    : Exception(Format(AppStrings::UnsafeLocalName, {PrintableText(AName)}))
{
}

EUnsafeRemoteName::EUnsafeRemoteName(const std::string& AName)
    : Exception(Format(AppStrings::UnsafeRemoteName, {PrintableText(AName)}))
{
}

void CheckLocalName(const std::string& AName)
{
    if (!IsPlainName(AName) || AName == AppStrings::ParentEntry)
        throw EUnsafeLocalName(AName);
}

TTreeDeletes::TTreeDeletes(TFileServer* AServer, TRemoteKinds* AKinds, TTreeDeleteObserver* AObserver)
    : FServer(AServer), FKinds(AKinds), FObserver(AObserver)
{
}

void TTreeDeletes::Start(int AEntries)
{
    // Clears FSingleFile as well, so DeleteRemote must set it after this call.
    FProgress = TBatchProgress();
    FStepsLeft = AEntries;
    FSingleFile = false;
}

bool TTreeDeletes::Step(const std::string& AEntry, const std::function<void()>& AStep, bool ACounted)
{
    // Outside the try, so a stop raised here is not offered to the user as a failure of the entry.
    FObserver->CheckStop();
    // Listing a tree passes ACounted as false, because its entry was already taken off the count.
    if (ACounted && FStepsLeft > 0)
        --FStepsLeft;
    std::string message;
    try {
        AStep();
        return true;
    } catch (const std::exception& e) {
        // With a single file there is nothing to go on with: the error goes to the caller
        // unchanged, without a question.
        if (FSingleFile || !IsEntryFailure(e))
            throw;
        message = MessageText(e.what());
    }
    if (!FObserver->ContinueAfterFailure(AEntry, message, FStepsLeft > 0))
        throw EBatchStopped();
    return false;
}

void TTreeDeletes::StartFile(const std::string& AEntry)
{
    FProgress.Current = AEntry;
    FObserver->BatchProgress(FProgress);
}

void TTreeDeletes::EndFile()
{
    // Runs after a failed Step too, so FilesDone counts the files dealt with, not those deleted.
    ++FProgress.FilesDone;
    FObserver->BatchProgress(FProgress);
}

bool TTreeDeletes::RemoveTree(const std::string& ATop, const std::vector<TTreeEntry>& AOrder,
                              const std::function<void(const TTreeEntry&)>& ARemove)
{
    // The top directory is itself in AOrder: with 3 files and 1 subdirectory, directories is 2 and
    // the question names 3 and 1.
    int files = 0, directories = 0;
    for (const TTreeEntry& entry : AOrder) {
        if (!entry.Directory)
            ++files;
        else if (entry.Refusal == trNone)
            ++directories;
    }
    // An empty directory goes without a question.
    if (AOrder.size() > 1 && !FObserver->ConfirmTreeDelete(ATop, files, directories - 1))
        return false;
    // Added after the question, so a declined tree leaves the totals as they were.
    FProgress.FilesTotal += files;
    FStepsLeft += static_cast<int>(AOrder.size());
    // AOrder must hold a directory after its contents, or its removal would fail as not empty.
    for (const TTreeEntry& entry : AOrder) {
        if (entry.Directory) {
            Step(entry.Path, [&] {
                RaiseRefusal(entry);
                ARemove(entry);
            });
            continue;
        }
        StartFile(entry.Path);
        Step(entry.Path, [&] {
            RaiseRefusal(entry);
            ARemove(entry);
        });
        EndFile();
    }
    return true;
}

bool TTreeDeletes::RemoteDirectory(const std::string& APath)
{
    const TEntryKind known = FKinds->Kind(APath);
    if (known != ekUnknown)
        return known == ekDirectory;
    TServerEntry entry;
    bool directory = false;
    try {
        directory = FServer->Stat(APath, entry) && entry.Kind == sekDirectory;
    } catch (const EIdProtocolReplyError&) {
        // The server would not say: taken for what the refusal said, no directory.
    }
    // Reached after a refused Stat as well, but not when the connection fails: that error passes
    // through and nothing is learnt.
    FKinds->Learn(APath, directory ? ekDirectory : ekFile);
    return directory;
}

void TTreeDeletes::DeleteRemote(const std::string& ARemoteDirectory, const std::vector<std::string>& ANames)
{
    Start(static_cast<int>(ANames.size()));
    // Each name counts as a file until it proves to be a directory. Three names, one of them a
    // directory with 5 files, end at 3 - 1 + 5 = 7.
    FProgress.FilesTotal = static_cast<int>(ANames.size());
    FSingleFile = ANames.size() == 1;
    try {
        for (const std::string& name : ANames) {
            // The parent entry stands for no file; among several it is passed over.
            if (ANames.size() > 1 && name == AppStrings::ParentEntry) {
                --FStepsLeft;
                --FProgress.FilesTotal;
                continue;
            }
            // The entry's path as the window has always built it: directory, "/", name.
            const std::string remotePath = ARemoteDirectory + "/" + name;
            const TEntryKind known = FKinds->Kind(remotePath);
            bool directory = known == ekDirectory;
            // An entry of unknown kind is tried as a file first, so a plain file costs no extra
            // request. Its kind is looked up after a 5xx refusal.
            if (!directory) {
                StartFile(remotePath);
                Step(remotePath, [&] {
                    try {
                        FServer->DeleteFile(remotePath);
                        FKinds->Forget(remotePath);
                    } catch (const EIdProtocolReplyError& e) {
                        // Refused for good: a directory, perhaps, which DELE does not take.
                        if (known == ekUnknown && name != AppStrings::ParentEntry && e.ReplyCode() >= 500 &&
                            e.ReplyCode() <= 599 && RemoteDirectory(remotePath)) {
                            // Returning normally makes Step succeed without a question; the flag
                            // then leads on to the tree removal below.
                            directory = true;
                            return;
                        }
                        throw;
                    }
                });
                if (!directory) {
                    EndFile();
                    continue;
                }
            } else {
                // No Step ran for a known directory, so its entry is taken off here.
                --FStepsLeft;
            }
            // A directory is no file of the count: its files are, once walked.
            --FProgress.FilesTotal;
            // A tree can hold many entries, so their failures are asked about even when one name
            // was chosen.
            FSingleFile = false;
            const std::string treePath = TRemoteKinds::Normalize(remotePath);
            std::vector<TTreeEntry> order;
            // A bad name or a failed listing is handled as a failure of this entry, and the loop
            // can go on with the next name.
            if (!Step(treePath,
                      [&] {
                          if (!IsPlainName(name))
                              throw EUnsafeRemoteName(name);
                          order = RemoteTreeToRemove(*FServer, treePath);
                      },
                      false))
                continue;
            RemoveTree(treePath, order, [&](const TTreeEntry& AEntry) {
                if (AEntry.Directory)
                    FServer->RemoveDirectory(AEntry.Path);
                else
                    FServer->DeleteFile(AEntry.Path);
                // Comes after the removal, so an entry that could not be deleted keeps its known
                // kind.
                FKinds->Forget(AEntry.Path);
            });
        }
    } catch (const EBatchStopped&) {
    }
}

void TTreeDeletes::DeleteLocal(const std::string& ALocalDirectory, const std::vector<TLocalEntry>& AEntries)
{
    // FSingleFile stays false for local entries: even a lone file that fails is put to the
    // observer.
    Start(static_cast<int>(AEntries.size()));
    for (const TLocalEntry& entry : AEntries)
        if (!entry.Directory)
            ++FProgress.FilesTotal;
    try {
        for (const TLocalEntry& entry : AEntries) {
            const std::string path = JoinPath(ALocalDirectory, entry.Name);
            if (!entry.Directory) {
                StartFile(path);
                Step(path, [&] { DeleteLocalEntry(path, false); });
                EndFile();
                continue;
            }
            --FStepsLeft;
            // Links inside are removed, never followed.
            std::vector<TTreeEntry> order;
            // Uncounted, since the line above already took the directory off; RemoveTree adds the
            // steps of its entries.
            if (!Step(path, [&] { order = LocalTreeToRemove(path); }, false))
                continue;
            RemoveTree(path, order, [](const TTreeEntry& AEntry) { DeleteLocalEntry(AEntry.Path, AEntry.Directory); });
        }
    } catch (const EBatchStopped&) {
    }
}

} // namespace plovik::app
