// TmForm's comparison of the two panes' directories and the synchronised browsing that
// moves one side along with the other.
#include "app/controller/MainForm.h"

#include "app/controller/AppStrings.h"
#include "app/controller/LocalFileSystem.h"
#include "base/IdException.h"
#include "transfer/LocalFiles.h"
#include "transfer/PathRules.h"

namespace plovik::app {

namespace {

// The entries of a local directory, hidden ones too (a server lists those as well), with
// what the file system tells of them.
std::vector<TCompareEntry> LocalCompareEntries(const std::string& ADirectory)
{
    std::vector<TCompareEntry> entries;
    std::vector<std::string> names;
    try {
        names = LocalNames(ADirectory);
    } catch (const ETransferLocalError&) {
        return entries;
    }
    for (const std::string& name : names) {
        const plovik::TLocalEntry local = LocalEntry(JoinPath(ADirectory, name), true);
        if (!local.Directory && !local.Regular)
            continue;
        entries.push_back(TCompareEntry{name, local.Directory, local.Directory ? -1 : local.Size,
                                        local.ModifiedTime, 1});
    }
    return entries;
}

// One level between two paths: AAfter is a directory directly below ABefore (VName is its
// name) or directly above it (VName is ".."). False for any other move.
bool OneLevelMove(const std::string& ABefore, const std::string& AAfter, std::string& VName)
{
    const std::string before = NormalizePath(ABefore), after = NormalizePath(AAfter);
    if (before.empty() || after.empty() || before == after)
        return false;
    const auto parentOf = [](const std::string& APath) {
        const size_t slash = APath.find_last_of('/');
        return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : APath.substr(0, slash);
    };
    if (parentOf(after) == before) {
        VName = BaseName(after);
        return true;
    }
    if (parentOf(before) == after) {
        VName = "..";
        return true;
    }
    return false;
}

} // namespace

// ---- Comparison ----

void TmForm::SetCompareDirectories(bool AOn)
{
    if (!AOn) {
        EndComparison();
        return;
    }
    // Without a connection the remote side is not known: nothing to compare with.
    if (!SessionOpen()) {
        FView->SetCompareChecked(false);
        FView->SetOutcome(AppStrings::CompareNotConnected, true);
        return;
    }
    FCompareOn = true;
    FCompareRemoteDirectory.clear();
    FCompareLocalDirectory.clear();
    try {
        RunCommand([this] {
            // Over FTP sizes and times come with MLSD: FEAT tells whether the server has it
            // (asked once per connection); the listing then reads the details. An SFTP
            // listing always has them.
            if (FRemote == nullptr)
                FidFTP->RequestFeatures();
            RefreshList();
        });
    } catch (...) {
        EndComparison();
        throw;
    }
    // Asked for while another command runs: the listing after it compares.
}

void TmForm::EndComparison()
{
    if (!FCompareOn)
        return;
    FCompareOn = false;
    FView->ShowComparison({}, {});
    FView->SetCompareChecked(false);
}

// Called at the end of every listing of the remote pane.
void TmForm::CompareAfterRefresh()
{
    if (!FCompareOn)
        return;
    if (!FCompareRemoteDirectory.empty() &&
        (FCompareRemoteDirectory != FRemoteDirectory || FCompareLocalDirectory != FView->LocalDirectory())) {
        EndComparison();
        return;
    }
    ShowComparisonNow();
}

void TmForm::ShowComparisonNow()
{
    // The remote pane's entries as listed: MLSD and SFTP give sizes and times to the
    // second, a listing by names alone neither.
    std::vector<TCompareEntry> remote;
    remote.reserve(FRemoteEntries->size());
    for (const TPaneListing::TItem entry : *FRemoteEntries) {
        const bool directory = IsPaneDirectory(entry);
        remote.push_back(TCompareEntry{std::string(entry.Name), directory, directory ? -1 : entry.Size,
                                       directory ? -1 : entry.ModifiedTime, 1});
    }
    const std::string localDirectory = FView->LocalDirectory();
    const TCompareResult result = CompareDirectories(remote, LocalCompareEntries(localDirectory));
    FCompareRemoteDirectory = FRemoteDirectory.empty() ? std::string("/") : FRemoteDirectory;
    FCompareLocalDirectory = localDirectory;
    FView->ShowComparison(result.Left, result.Right);
    std::string text = result.Differences == 0 ? std::string(AppStrings::CompareNoDifferences)
                                               : Format(AppStrings::CompareDifferences, {int64_t(result.Differences)});
    if (result.NamesOnly)
        text += AppStrings::CompareNamesOnly;
    FView->SetOutcome(text, false);
}

// ---- Synchronised browsing ----

// The two sides move together only while they are in step: from the directories they
// showed when the browsing was turned on, or after the last move the other side followed.
// A move the other side cannot follow (no directory of that name there) leaves them out of
// step, and nothing is followed until both are back where they were in step.
void TmForm::SetSynchronizedBrowsing(bool AOn)
{
    FSyncBrowsing = AOn;
    FLocalSeen = FView->LocalDirectory();
    FSyncRemote = FRemoteDirectory;
    FSyncLocal = FLocalSeen;
}

bool TmForm::InStep(const std::string& ARemote, const std::string& ALocal)
{
    // Connected since the browsing was turned on (or anew): the sides as they stand
    // are in step.
    if (FSyncRemote.empty()) {
        FSyncRemote = ARemote;
        FSyncLocal = ALocal;
    }
    return FSyncRemote == ARemote && FSyncLocal == ALocal;
}

// After the remote pane entered AEntry (or left by "[..]") from ABefore.
void TmForm::FollowRemoteMove(const std::string& ABefore, const std::string& AEntry)
{
    const std::string local = FView->LocalDirectory();
    if (!FSyncBrowsing || FRemoteDirectory == ABefore || !InStep(ABefore, local))
        return;
    const bool up = AEntry == AppStrings::ParentEntry;
    const std::string name = up ? std::string("..") : AEntry;
    const std::string target = up ? ParentDirectory(local) : JoinPath(local, AEntry);
    const bool there = up ? NormalizePath(local) != "/" : IsPlainName(AEntry) && LocalEntry(target, true).Directory;
    if (!there) {
        FView->SetOutcome(Format(AppStrings::SyncNoLocalDirectory, {name}), false);
        return;
    }
    FSyncing = true;
    const bool opened = FView->OpenLocalDirectory(target);
    FSyncing = false;
    FLocalSeen = FView->LocalDirectory();
    if (!opened) {
        FView->SetOutcome(Format(AppStrings::SyncNoLocalDirectory, {name}), false);
        return;
    }
    FSyncRemote = FRemoteDirectory;
    FSyncLocal = FLocalSeen;
}

// Over SFTP: the remote pane goes into AName of ABefore (".." up), when it is a directory
// there; false when it is not.
bool TmForm::FollowIntoRemote(const std::string& ABefore, const std::string& AName)
{
    const std::string target = AName == ".." ? ParentDirectory(ABefore) : JoinPath(ABefore, AName);
    TServerEntry entry;
    try {
        if (!StatRemoteEntry(target, entry) || entry.Kind != sekDirectory)
            return false;
    } catch (const ESftpStatusError&) {
        // Refused (permission denied): not a directory this side can enter.
        return false;
    }
    FKinds.Learn(target, ekDirectory);
    CheckStop();
    RemoteList(target);
    CompareAfterRefresh();
    return true;
}

void TmForm::LocalDirectoryMoved()
{
    const std::string before = FLocalSeen;
    const std::string after = FView->LocalDirectory();
    FLocalSeen = after;
    if (FCompareOn && !FCompareLocalDirectory.empty() && FCompareLocalDirectory != after)
        EndComparison();
    std::string name;
    // Only a step into a subdirectory or up to the parent is followed; a jump elsewhere
    // (another root, a typed path) is not a move the other side can make.
    if (!FSyncBrowsing || FSyncing || !OneLevelMove(before, after, name) || !SessionOpen() ||
        !InStep(FRemoteDirectory, before))
        return;
    RunCommand([this, name, after] {
        const std::string before = FRemoteDirectory;
        if (name == ".." && NormalizePath(before) == "/") {
            FView->SetOutcome(Format(AppStrings::SyncNoRemoteDirectory, {name}), false);
            return;
        }
        if (FRemote != nullptr) {
            if (!FollowIntoRemote(before, name))
                FView->SetOutcome(Format(AppStrings::SyncNoRemoteDirectory, {name}), false);
            else {
                FSyncRemote = FRemoteDirectory;
                FSyncLocal = after;
            }
            return;
        }
        try {
            if (name == "..") {
                FidFTP->ChangeToParent();
            } else {
                const std::string path = FidFTP->CurrentDirectory() + "/" + name;
                FidFTP->ChangeDirectory(path);
                FKinds.Learn(path, ekDirectory);
            }
        } catch (const EIdProtocolReplyError& e) {
            // Refused for good: no directory of that name (a 4xx is a failure to report).
            if (e.ReplyCode() < 500)
                throw;
            FView->SetOutcome(Format(AppStrings::SyncNoRemoteDirectory, {name}), false);
            return;
        }
        CheckStop();
        RefreshList();
        FSyncRemote = FRemoteDirectory;
        FSyncLocal = after;
    });
}

} // namespace plovik::app
