// TmForm's file commands: copy of the chosen entries (through the transfer queue), their
// delete (a batch, with its questions and progress), a new directory and a new name, on
// the active side.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "app/controller/AppStrings.h"
#include "base/IdException.h"
#include "transfer/FtpFileServer.h"
#include "transfer/PathRules.h"

namespace plovik::app {

namespace {

// A name typed for a new directory or a new name: one plain name in its directory.
void CheckNewName(const std::string& AName)
{
    // A slash would let the joined path lead out of the directory, and the empty name, one dot or
    // two dots stand for the directory itself or its parent, so none of them can name a new entry.
    if (AName.empty() || AName == "." || AName == ".." || AName.find('/') != std::string::npos)
        throw Exception(Format(AppStrings::BadNewName, {AName}));
    // The cast matters where char is signed: a UTF-8 byte such as 0xC5 would be negative there and
    // wrongly fall below 32. The message carries a question mark in place of the name, so a line
    // break or escape in it never reaches the display.
    for (char c : AName)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            throw Exception(Format(AppStrings::BadNewName, {std::string("?")}));
}

} // namespace

// ---- Copy ----

void TmForm::Button1Click() { CopyClick(); }
void TmForm::Kopiuj1Click() { CopyClick(); }
void TmForm::ToolButton4Click() { CopyClick(); }

void TmForm::CopyClick()
{
    RunCommand([this] { QueueCopy(); });
}

// Marks the form as busy with a batch until End undoes it. Delete opens the scope only after its
// last question, so an answer of No leaves the form's state as it was.
TmForm::TBatchScope::TBatchScope(TmForm* AForm) : FForm(AForm)
{
    FForm->FInBatch = true;
    // Esc stops the batch at any point, not only while data moves.
    FForm->FView->SetCancelEnabled(true);
}

void TmForm::TBatchScope::End()
{
    // A cleared FForm means the scope has already ended, so a second End does nothing and can't
    // switch off a batch begun since.
    if (FForm == nullptr)
        return;
    FForm->FInBatch = false;
    FForm->FView->ShowBatchProgress(0, 0, std::string());
    FForm->FView->SetCancelEnabled(false);
    FForm = nullptr;
}

void TmForm::ShowBatchFailures(const TBatchProgress& AProgress)
{
    // Failures are counted per call of ContinueAfterFailure, not per file, so they can exceed
    // FilesTotal. The larger number is shown as the total: 3 failures with a total of 2 read as 3
    // of 3, not 3 of 2.
    if (FBatchFailures > 0)
        FView->SetOutcome(Format(AppStrings::OutcomeBatchFailures,
                                 {int64_t(FBatchFailures), int64_t(std::max(AProgress.FilesTotal, FBatchFailures))}),
                          true);
}

// ---- The deletes' questions and progress ----

void TmForm::BatchProgress(const TBatchProgress& AProgress)
{
    // A batch of one file, or of none, shows no count.
    if (AProgress.FilesTotal < 2)
        return;
    // FilesDone counts finished files, so the one being worked on is the next: 2 done of 5 shows
    // 3. After the last file the minimum holds it at 5 instead of 6.
    const int current = std::min(AProgress.FilesDone + 1, AProgress.FilesTotal);
    FView->ShowBatchProgress(AProgress.FilesDone, AProgress.FilesTotal,
                             Format(AppStrings::BatchProgress, {int64_t(current), int64_t(AProgress.FilesTotal)}));
}

bool TmForm::ContinueAfterFailure(const std::string& AEntry, const std::string& AMessage, bool AMore)
{
    // Counted and logged before the question, so the failure is on record whatever the answer.
    // Delete sets the count to zero at its start and ShowBatchFailures reads it at the end.
    ++FBatchFailures;
    FLog.Failure(AEntry + ": " + AMessage);
    const bool goOn = FView->AskContinue(Format(AppStrings::BatchFailure, {AEntry, AMessage}), AMore);
    // The question may have stood open for a while, so a stop asked for meanwhile is looked at
    // before the answer goes back to the batch.
    CheckStop();
    return goOn;
}

bool TmForm::ConfirmTreeDelete(const std::string& AEntry, int AFiles, int ADirectories)
{
    const bool yes =
        FView->ConfirmDelete(Format(AppStrings::ConfirmTreeDelete, {AEntry, int64_t(AFiles), int64_t(ADirectories)}),
                             AppStrings::DeleteDirectoryCaption);
    // As after a failure, a stop is looked at before the batch gets its answer and can start on
    // the tree.
    CheckStop();
    return yes;
}

// ---- Delete ----

void TmForm::Button2Click() { DeleteClick(); }
void TmForm::Usu1Click() { DeleteClick(); }
void TmForm::ToolButton5Click() { DeleteClick(); }

void TmForm::DeleteClick()
{
    RunCommand([this] { Delete(); });
}

// Takes one of four ways: RemoteDelete when FRemote is set, a batch over FidFTP, a direct removal
// of one local file, or a local batch. Each asks before it removes anything, and a No returns at
// once without a refresh. All but the FRemote way meet again at the common end.
void TmForm::Delete()
{
    // The browsing connection's own server: its listings and removals for the trees.
    TFtpFileServer server(FidFTP.get());
    // The batch keeps to the server declared just above it, which therefore outlives it. The form
    // is passed as the one to ask and tell: failures, tree questions and progress come back to the
    // methods above.
    TTreeDeletes batch(&server, &FKinds, this);
    FBatchFailures = 0;
    if (FView->RemoteDown()) {
        // Asked first, naming what goes; with nothing selected or no connection the
        // command fails below as it always did.
        const std::vector<int> indexes = FView->RemoteItemIndexes();
        std::vector<std::string> names;
        // An index outside the list is passed over, not read. If no name is left, no question is
        // asked.
        for (int index : indexes)
            if (index >= 0 && index < FRemoteItems.Count())
                names.push_back(FRemoteItems[index]);
        // The parent entry is no entry of this directory: refused before any question.
        if (std::find(names.begin(), names.end(), AppStrings::ParentEntry) != names.end())
            throw Exception(AppStrings::CannotDeleteParent);
        if (!names.empty() && SessionOpen()) {
            std::string question;
            std::string caption = AppStrings::DeleteCaption;
            // Only an entry that FKinds holds as a directory gets the directory's wording. One
            // whose kind is not known is asked about like a file.
            if (names.size() > 1) {
                question = Format(AppStrings::ConfirmRemoteDeleteMany, {int64_t(names.size()), FRemoteDirectory});
                caption = AppStrings::DeleteManyCaption;
            } else if (FKinds.Kind(JoinPath(FRemoteDirectory, names.front())) == ekDirectory) {
                question = Format(AppStrings::ConfirmRemoteDeleteDirectory, {names.front(), FRemoteDirectory});
                caption = AppStrings::DeleteDirectoryCaption;
            } else {
                question = Format(AppStrings::ConfirmRemoteDelete, {names.front(), FRemoteDirectory});
            }
            if (!FView->ConfirmDelete(question, caption))
                return;
        }
        // This way never runs the batch, so batch.Progress() would have nothing to report. A
        // progress made here, with the number of chosen entries as its total, stands in for it,
        // and the closing steps are repeated before the return.
        if (FRemote != nullptr) {
            const std::vector<std::string> chosen = SelectedRemoteEntries();
            RemoteDelete(chosen);
            TBatchProgress progress;
            progress.FilesTotal = static_cast<int>(chosen.size());
            ShowBatchFailures(progress);
            CheckStop();
            RefreshBothPanes();
            return;
        }
        std::string directory = FidFTP->CurrentDirectory();
        TBatchScope scope(this);
        batch.DeleteRemote(directory, SelectedRemoteEntries());
    } else {
        const std::vector<TLocalEntry> entries = FView->LocalSelection();
        // A single file needs no batch scope and no progress, while a single directory goes to the
        // batch because its whole tree has to be removed. With nothing selected neither branch
        // runs and the panes are just refreshed.
        if (entries.size() == 1 && !entries.front().Directory) {
            // One file, as ever: its failure is not reported.
            std::string path = SelectedLocalPath();
            if (!path.empty()) {
                if (!FView->ConfirmDelete(
                        Format(AppStrings::ConfirmLocalDelete, {SelectedLocalEntry(), FView->LocalDirectory()}),
                        AppStrings::DeleteCaption))
                    return;
                DeleteFile(path);
            }
        } else if (!entries.empty()) {
            std::string question;
            const bool many = entries.size() > 1;
            if (many)
                question = Format(AppStrings::ConfirmLocalDeleteMany, {int64_t(entries.size()), FView->LocalDirectory()});
            else
                question = Format(AppStrings::ConfirmLocalDeleteDirectory, {entries.front().Name, FView->LocalDirectory()});
            if (!FView->ConfirmDelete(question, many ? AppStrings::DeleteManyCaption : AppStrings::DeleteDirectoryCaption))
                return;
            TBatchScope scope(this);
            batch.DeleteLocal(FView->LocalDirectory(), entries);
        }
    }
    // After the single local file the failure count is still zero, so this shows nothing.
    ShowBatchFailures(batch.Progress());
    CheckStop();
    RefreshBothPanes();
}

// ---- Directories and names ----

void TmForm::Nowykatalog1Click()
{
    RunCommand([this] { MakeDirectory(); });
}

void TmForm::Zmiennazwe1Click()
{
    RunCommand([this] { RenameEntry(); });
}

void TmForm::MakeDirectory()
{
    const bool remote = FView->RemoteDown();
    std::string name;
    if (!FView->AskName(AppStrings::NewDirectoryCaption,
                        Format(AppStrings::NewDirectoryPrompt, {remote ? FRemoteDirectory : FView->LocalDirectory()}),
                        name))
        return;
    CheckNewName(name);
    if (remote) {
        const std::string path = JoinPath(WorkingDirectory(), name);
        if (FRemote != nullptr)
            RemoteMakeDirectory(path);
        else
            FidFTP->MakeDir(path);
        // Reached only when the command above did not raise. From now on a delete of this entry is
        // worded as that of a directory.
        FKinds.Learn(path, ekDirectory);
    } else {
        const std::string path = JoinPath(FView->LocalDirectory(), name);
        // The process's umask takes bits away from 0777: with 022 the directory gets 0755. An
        // entry already there makes mkdir fail, so nothing is replaced.
        if (::mkdir(path.c_str(), 0777) != 0)
            throw ELocalFileError(Format(AppStrings::CannotMakeLocalDirectory, {path, SysErrorMessage(errno)}));
    }
    CheckStop();
    RefreshBothPanes();
}

void TmForm::RenameEntry()
{
    const bool remote = FView->RemoteDown();
    std::string old;
    if (remote) {
        old = SelectedRemoteEntry();
        if (old == AppStrings::ParentEntry)
            throw EUnsafeRemoteName(old);
    } else {
        const std::vector<TLocalEntry> entries = SelectedLocalEntries();
        old = entries.front().Name;
    }
    std::string name = old;
    // An unchanged name ends the command quietly. This has to come before the checks for a taken
    // name, which would find the entry itself and refuse it.
    if (!FView->AskName(AppStrings::RenameCaption, Format(AppStrings::RenamePrompt, {old}), name) || name == old)
        return;
    CheckNewName(name);
    if (remote) {
        // RNTO onto an existing name replaces it on many servers: refused here first.
        for (const std::string& item : FRemoteItems.Lines())
            if (item == name)
                throw Exception(Format(AppStrings::NameTaken, {name}));
        const std::string directory = WorkingDirectory();
        const std::string from = JoinPath(directory, old);
        const std::string to = JoinPath(directory, name);
        // Read before the rename and before Forget drops the old path, so that the new path can
        // take the kind over: an entry does not change its kind with its name.
        const TEntryKind kind = FKinds.Kind(from);
        if (FRemote != nullptr)
            RemoteRename(from, to);
        else
            FidFTP->Rename(from, to);
        // Done after the rename, so a failure that raises leaves what is known of the old path in
        // place.
        FKinds.Forget(from);
        FKinds.Learn(to, kind);
    } else {
        const std::string from = JoinPath(FView->LocalDirectory(), old);
        const std::string to = JoinPath(FView->LocalDirectory(), name);
        // rename(2) replaces an existing file without a word.
        struct stat st {};
        // lstat does not follow links, so a symbolic link whose target is gone still counts as a
        // taken name; stat would report nothing there and the link would be replaced.
        if (::lstat(to.c_str(), &st) == 0)
            throw Exception(Format(AppStrings::NameTaken, {name}));
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw ELocalFileError(Format(AppStrings::CannotRename, {from, SysErrorMessage(errno)}));
    }
    CheckStop();
    RefreshBothPanes();
}

} // namespace plovik::app
