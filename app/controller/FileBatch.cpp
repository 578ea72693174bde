/*
 * Copies picked entries, files or whole directory trees, between an FTP server and the local disk
 * as one batch. A directory is first scanned into a tree of nodes, whose files and steps are added
 * to the totals, and the tree is then walked to make directories and move files. Work on each
 * entry goes through Step, which decides whether a failure ends the batch or is put to the
 * observer. Download and Upload call Start first and run inside RunRemote, which takes the server
 * back to its directory if a probe or a listing moved it.
 */
#include "app/controller/FileBatch.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "app/controller/AppStrings.h"
#include "base/IdException.h"
#include "platform/Streams.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik::app {

namespace {

// Turns the exception of CheckLocalName into a yes or no, so that a scan can mark a bad name and
// go on. Any other exception still passes through.
bool IsPlainName(const std::string& AName)
{
    try {
        TFileBatch::CheckLocalName(AName);
        return true;
    } catch (const EUnsafeLocalName&) {
        return false;
    }
}

// An entry of a listing that is the directory itself or its parent, as some servers
// list them.
bool IsSelfOrParent(const std::string& AName) { return AName == "." || AName == ".."; }

// The default values describe an entry that could not be read. Device and Inode together identify
// a directory whatever path led to it, which is how ScanLocal recognises a loop.
struct TLocalStat {
    bool Exists = false;
    bool Directory = false;
    bool Regular = false;
    int64_t Size = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
};

// Any failure of the call, not just a missing entry, gives Exists false and Size 0. With
// AFollowLinks false a link is described itself, so it comes out as existing but neither Directory
// nor Regular; the callers use that to tell a link or a device from a plain file.
TLocalStat StatLocal(const std::string& APath, bool AFollowLinks)
{
    TLocalStat r;
    struct stat st;
    if ((AFollowLinks ? ::stat(APath.c_str(), &st) : ::lstat(APath.c_str(), &st)) != 0)
        return r;
    r.Exists = true;
    r.Directory = S_ISDIR(st.st_mode);
    r.Regular = S_ISREG(st.st_mode);
    r.Size = static_cast<int64_t>(st.st_size);
    r.Device = static_cast<uint64_t>(st.st_dev);
    r.Inode = static_cast<uint64_t>(st.st_ino);
    return r;
}

// Every name in a local directory, hidden ones too, in the lists' order.
std::vector<std::string> LocalNames(const std::string& ADirectory)
{
    // The pointer owns the open directory and closes it on every way out, an exception from
    // building the list included.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ADirectory.c_str()), ::closedir);
    if (!dir)
        throw ELocalFileError(Format(AppStrings::CannotReadLocalDirectory, {ADirectory, SysErrorMessage(errno)}));
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (!IsSelfOrParent(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; });
    return names;
}

// A directory that is there already is taken as it is: a copy goes into it. A link
// there is never entered, whatever it leads to: the copy would land outside the target.
void MakeLocalDirectory(const std::string& APath)
{
    if (::mkdir(APath.c_str(), 0777) == 0)
        return;
    // Kept at once, because the StatLocal call below may set errno again before the message is
    // made.
    const int error = errno;
    if (error == EEXIST) {
        // Read without following links: a link to a directory must show up as a link here, or it
        // would be taken for the directory and entered.
        const TLocalStat there = StatLocal(APath, false);
        if (there.Exists && !there.Directory && !there.Regular)
            throw ELocalFileError(Format(AppStrings::LocalLinkInTheWay, {APath}));
        if (there.Directory)
            return;
        // Reached for a regular file under the name, and also when the entry vanished between
        // mkdir and the check.
        throw ELocalFileError(Format(AppStrings::LocalFileInTheWay, {APath}));
    }
    throw ELocalFileError(Format(AppStrings::CannotMakeLocalDirectory, {APath, SysErrorMessage(error)}));
}

// A refused download of a new name may leave the empty file it opened: it is not a
// copy of anything.
void RemoveEmptyLeftover(const std::string& APath, bool AExistedBefore)
{
    // A file that was there before belongs to the user and stays, even when it is empty.
    if (AExistedBefore)
        return;
    TLocalStat st = StatLocal(APath, false);
    // Only a regular file of no bytes is removed; one that has received data stays.
    if (st.Exists && st.Regular && st.Size == 0)
        ::unlink(APath.c_str());
}

// True for 500 to 599: a 550 says the request will not succeed as it stands, while a 450 may pass
// later and so proves nothing about the entry.
bool IsPermanentRefusal(const EIdProtocolReplyError& AError)
{
    return AError.ReplyCode() >= 500 && AError.ReplyCode() <= 599;
}

// An error of one entry, after which the batch can go on; anything else (the
// connection lost or out of step, the user's stop) ends the batch.
bool IsEntryFailure(const std::exception& AError)
{
    // The casts match derived classes too. A new kind of error has to be added here before a batch
    // can go on past it; until then Step passes it on and the batch ends.
    return dynamic_cast<const EIdProtocolReplyError*>(&AError) != nullptr ||
           dynamic_cast<const EIdFTPFileAlreadyExists*>(&AError) != nullptr ||
           dynamic_cast<const EIdInvalidCommandText*>(&AError) != nullptr ||
           dynamic_cast<const EUnsafeLocalName*>(&AError) != nullptr ||
           dynamic_cast<const EUnsafeRemoteName*>(&AError) != nullptr ||
           dynamic_cast<const ELocalFileError*>(&AError) != nullptr ||
           dynamic_cast<const EStreamError*>(&AError) != nullptr;
}

// The message without its line ends at the back, so "No such file\r\n" becomes "No such file";
// line breaks inside the text stay.
std::string MessageText(const std::exception& AError)
{
    std::string text = AError.what();
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

} // namespace

// ---- TFileBatch ----

TFileBatch::TFileBatch(TIdFTP* AFTP, TRemoteKinds* AKinds, TFileBatchObserver* AObserver)
    : FFTP(AFTP), FKinds(AKinds), FObserver(AObserver)
{
}

// Resets what an earlier batch left behind. FStepsLeft begins as the number of picked entries;
// each directory among them later gives up its one step for the steps of its tree.
void TFileBatch::Start(int AEntries)
{
    FProgress = TBatchProgress();
    FStepsLeft = AEntries;
    FSingleFile = false;
    FMovedRemote = false;
}

// Runs one piece of work and returns true when it ended without an exception. An entry's failure
// goes to the observer: if it agrees to go on, the result is false, otherwise EBatchStopped
// unwinds the batch up to RunRemote or RunLocal. ACounted is false for scans and probes, which are
// not part of the steps the totals announce.
bool TFileBatch::Step(const std::string& AEntry, const std::function<void()>& AStep, bool ACounted)
{
    FObserver->CheckStop();
    // Taken off before the work runs, so that a failure can say whether anything follows: with
    // three files picked, the third one failing leaves 0 and the observer is told that nothing
    // remains.
    if (ACounted && FStepsLeft > 0)
        --FStepsLeft;
    std::string message;
    try {
        AStep();
        return true;
    } catch (const std::exception& e) {
        // With a single file there is nothing to go on with, so its error goes to the caller as it
        // is instead of becoming a question.
        if (FSingleFile || !IsEntryFailure(e))
            throw;
        message = MessageText(e);
    }
    if (!FObserver->ContinueAfterFailure(AEntry, message, FStepsLeft > 0))
        throw EBatchStopped();
    return false;
}

// Announces the file before its transfer; the counts move only in EndFile.
void TFileBatch::StartFile(const std::string& AEntry)
{
    FProgress.Current = AEntry;
    FObserver->BatchProgress(FProgress);
}

// Counts the file as dealt with, whether or not it was copied. A size of 0 or below leaves
// BytesDone alone, so an unknown size of -1 cannot lower it.
void TFileBatch::EndFile(int64_t ASize)
{
    ++FProgress.FilesDone;
    if (ASize > 0)
        FProgress.BytesDone += ASize;
    FObserver->BatchProgress(FProgress);
}

// Adds the node and everything below it to the three counts; a skipped node adds nothing. One
// unknown size makes the byte sum unknown for good: sizes 100, -1 and 50 take VBytes from 0 to
// 100, then -1, and it stays -1.
void TFileBatch::CountTree(const TNode& ANode, int& VFiles, int& VDirectories, int64_t& VBytes)
{
    if (ANode.Skipped)
        return;
    if (!ANode.Directory) {
        ++VFiles;
        VBytes = ANode.Size < 0 || VBytes < 0 ? -1 : VBytes + ANode.Size;
        return;
    }
    ++VDirectories;
    for (const TNode& child : ANode.Children)
        CountTree(child, VFiles, VDirectories, VBytes);
}

// The counted Step calls that walking the tree will make: one for each directory made and one for
// each file. A directory holding two files gives 3.
int TFileBatch::CountSteps(const TNode& ANode)
{
    int files = 0, directories = 0;
    int64_t bytes = 0;
    CountTree(ANode, files, directories, bytes);
    return files + directories;
}

// The totals grow as each tree is scanned. Once BytesTotal is -1 it stays so, since a sum with an
// unknown part is unknown.
void TFileBatch::AddFiles(const TNode& ANode)
{
    int files = 0, directories = 0;
    int64_t bytes = 0;
    CountTree(ANode, files, directories, bytes);
    FProgress.FilesTotal += files;
    FProgress.BytesTotal = bytes < 0 || FProgress.BytesTotal < 0 ? -1 : FProgress.BytesTotal + bytes;
}

// Wraps a batch that may change the server's working directory. The caller's relative commands
// depend on that directory, so it is restored after a normal end and after the user's stop.
void TFileBatch::RunRemote(const std::string& ARemoteDirectory, const std::function<void()>& ABatch)
{
    try {
        ABatch();
    } catch (const EBatchStopped&) {
    } catch (const std::exception& e) {
        // An entry's error that ends a one-file batch leaves the connection in step:
        // the server goes back to where it was. Any other error is left as it is.
        if (FMovedRemote && IsEntryFailure(e)) {
            // A failure to go back is swallowed here, so that the error that ended the batch is
            // the one the caller sees.
            try {
                FFTP->ChangeDirectory(ARemoteDirectory);
            } catch (...) {
            }
        }
        throw;
    }
    // Outside the try block on purpose of order: a refusal to go back after a finished or stopped
    // batch reaches the caller.
    if (FMovedRemote) {
        FMovedRemote = false;
        FFTP->ChangeDirectory(ARemoteDirectory);
    }
}

// Only the stop ends quietly; any other exception goes to the caller. No working directory is
// restored, as in RunRemote.
void TFileBatch::RunLocal(const std::function<void()>& ABatch)
{
    try {
        ABatch();
    } catch (const EBatchStopped&) {
    }
}

// ---- Remote trees ----

TEntryKind TFileBatch::ProbeRemote(const std::string& APath)
{
    // A kind learned earlier answers without a command to the server.
    const TEntryKind known = FKinds->Kind(APath);
    if (known != ekUnknown)
        return known;
    try {
        FFTP->ChangeDirectory(APath);
    } catch (const EIdProtocolReplyError& e) {
        // Only a permanent refusal says "not a directory"; a transient one says nothing.
        if (!IsPermanentRefusal(e))
            throw;
        FKinds->Learn(APath, ekFile);
        return ekFile;
    }
    // Set only when the CWD succeeded, as a refused one leaves the server where it was. RunRemote
    // reads it to know that it must go back.
    FMovedRemote = true;
    FKinds->Learn(APath, ekDirectory);
    return ekDirectory;
}

std::vector<TFileBatch::TRemoteEntry> TFileBatch::ListRemote(const std::string& APath)
{
    // With a machine listing the path goes along with the command and the working directory stays.
    // Otherwise the directory is entered first and listed without a path, which marks the server
    // as moved.
    std::vector<TRemoteEntry> entries;
    if (MachineListing()) {
        TIdFTPListItems items;
        FFTP->MachineListDirectory(&items, APath);
        for (int i = 0; i < items.Count(); ++i) {
            const TIdFTPListItem* item = items.Items(i);
            TRemoteEntry entry;
            entry.Name = item->EntryName();
            entry.Unique = item->UniqueID();
            switch (item->EntryKind()) {
            case fekCurrentDirectory:
            case fekParentDirectory:
                // Continues the loop over the items, not just the switch, so the directory itself
                // and its parent never reach the result.
                continue;
            case fekDirectory:
                entry.Kind = ekDirectory;
                break;
            case fekSymbolicLink:
            case fekUnknown:
                // A link may lead to a directory or a file: CWD tells.
                entry.Kind = ekUnknown;
                break;
            default:
                entry.Kind = ekFile;
                // A file listed without a size fact gets -1, which later makes the byte total
                // unknown instead of too small.
                entry.Size = item->HasFact("size") ? item->EntrySize() : -1;
                break;
            }
            entries.push_back(entry);
        }
        return entries;
    }
    FFTP->ChangeDirectory(APath);
    FMovedRemote = true;
    TStringList names;
    try {
        FFTP->ListDirectory(&names, std::string(), false);
    } catch (const EIdProtocolReplyError& e) {
        // Some servers refuse NLST in an empty directory with 450 or 550 ("No files
        // found"); the directory was just entered, so it is empty.
        if (e.ReplyCode() != 450 && e.ReplyCode() != 550)
            throw;
    }
    // Only the name is known from this listing. The other fields keep their defaults, and
    // ScanRemote finds out the kind with ProbeRemote.
    for (const std::string& name : names.Lines()) {
        TRemoteEntry entry;
        entry.Name = name;
        entries.push_back(entry);
    }
    return entries;
}

bool TFileBatch::MachineListing()
{
    // MLSD gives every entry's type and size at once; a server that does not announce
    // it is walked with NLST and a CWD per entry.
    return FFTP->RequestFeatures().Has("MLST");
}

// Fills VNode with the tree below APath, depth first. VAncestors holds the unique ids of the
// directories on the way down to here, not of all those seen, so only a directory inside itself
// counts as a loop. Where the server gives no ids, the depth limit is what ends a loop.
void TFileBatch::ScanRemote(const std::string& APath, TNode& VNode, int ADepth, std::vector<std::string>& VAncestors)
{
    std::vector<TRemoteEntry> entries;
    const bool listed = Step(
        APath,
        [&] {
            // Thrown inside the step, so a tree that is too deep is reported like any other
            // entry's failure and only this branch is left out. A directory at depth MaxDepth is
            // still listed; its subdirectories are not.
            if (ADepth > MaxDepth)
                throw ELocalFileError(Format(AppStrings::TreeTooDeep, {int64_t(MaxDepth), APath}));
            // The tree's own id, for the links below that lead back to it.
            if (ADepth == 0 && MachineListing()) {
                TIdFTPListItem self;
                FFTP->MachineListEntry(APath, &self);
                if (!self.UniqueID().empty())
                    VAncestors.push_back(self.UniqueID());
            }
            entries = ListRemote(APath);
        },
        false);
    if (!listed) {
        // The failure has been reported already. The mark makes the counts and the later walk pass
        // over the node.
        VNode.Skipped = true;
        return;
    }
    for (const TRemoteEntry& entry : entries) {
        if (entry.Name.empty() || IsSelfOrParent(entry.Name))
            continue;
        TNode child;
        child.Name = entry.Name;
        child.Size = entry.Size;
        if (!IsPlainName(entry.Name)) {
            // The node is kept, as a non-directory whatever its real kind, so nothing below it is
            // scanned. DownloadTree checks the name again inside its step, and the user hears of
            // the entry there.
            child.Unsafe = true;
            VNode.Children.push_back(child);
            continue;
        }
        const std::string path = JoinPath(APath, entry.Name);
        TEntryKind kind = entry.Kind;
        if (kind == ekUnknown) {
            // When the probe fails and the batch goes on, the entry is left out of the tree, so it
            // is neither counted nor copied.
            if (!Step(path, [&] { kind = ProbeRemote(path); }, false))
                continue;
        } else {
            // Saves a CWD if the same path is asked about later.
            FKinds->Learn(path, kind);
        }
        if (kind == ekDirectory) {
            if (!entry.Unique.empty() &&
                std::find(VAncestors.begin(), VAncestors.end(), entry.Unique) != VAncestors.end()) {
                // A step that does nothing but throw: it sends the loop through the usual question
                // of whether to go on.
                Step(path, [&] { throw ELocalFileError(Format(AppStrings::TreeLoop, {path})); }, false);
                continue;
            }
            child.Directory = true;
            if (!entry.Unique.empty())
                VAncestors.push_back(entry.Unique);
            // The id pushed just before is taken off again after the call, so two siblings leading
            // to the same directory are both walked.
            ScanRemote(path, child, ADepth + 1, VAncestors);
            if (!entry.Unique.empty())
                VAncestors.pop_back();
        }
        VNode.Children.push_back(child);
    }
}

// ---- Local trees ----

void TFileBatch::ScanLocal(const std::string& APath, TNode& VNode, int ADepth,
                           std::vector<std::pair<uint64_t, uint64_t>>& VAncestors, bool AFollowLinks)
{
    std::vector<std::string> names;
    // With AFollowLinks this is the identity of the directory a link leads to, so a link back to a
    // parent has that parent's device and inode.
    const TLocalStat self = StatLocal(APath, AFollowLinks);
    const std::pair<uint64_t, uint64_t> id(self.Device, self.Inode);
    const bool listed = Step(
        APath,
        [&] {
            if (ADepth > MaxDepth)
                throw ELocalFileError(Format(AppStrings::TreeTooDeep, {int64_t(MaxDepth), APath}));
            // Tested before this directory's own id is pushed below; the other way round, every
            // directory would find itself and count as a loop.
            if (std::find(VAncestors.begin(), VAncestors.end(), id) != VAncestors.end())
                throw ELocalFileError(Format(AppStrings::TreeLoop, {APath}));
            names = LocalNames(APath);
        },
        false);
    if (!listed) {
        VNode.Skipped = true;
        return;
    }
    VAncestors.push_back(id);
    for (const std::string& name : names) {
        TNode child;
        child.Name = name;
        const std::string path = JoinPath(APath, name);
        const TLocalStat st = StatLocal(path, AFollowLinks);
        if (st.Directory) {
            child.Directory = true;
            ScanLocal(path, child, ADepth + 1, VAncestors, AFollowLinks);
        } else {
            // Without following links, a link is an entry of its own, removed as such.
            child.Special = AFollowLinks && !st.Regular;
            // Anything but a regular file counts as 0 bytes, not -1, so it does not make the whole
            // total unknown.
            child.Size = st.Regular ? st.Size : 0;
        }
        VNode.Children.push_back(child);
    }
    VAncestors.pop_back();
}

// ---- Download ----

bool TFileBatch::DownloadFile(const std::string& ARemotePath, const std::string& ALocalPath, const std::string& AName,
                              int64_t ASize)
{
    // The observer decides first. A skip returns false with no file touched, and a cancel ends the
    // batch. DownloadEnded is called only when the transfer itself was begun.
    const TDownloadWrite how = FObserver->BeforeDownload(ARemotePath, ALocalPath, AName, ASize);
    if (how == dwSkip)
        return false;
    if (how == dwCancel)
        throw EBatchStopped();
    const TLocalStat there = StatLocal(ALocalPath, false);
    if (there.Exists && !there.Regular && !there.Directory) {
        // A link (or a device) under the name is never written through: an overwrite
        // replaces the link itself, anything else leaves it alone.
        if (how != dwOverwrite || ::unlink(ALocalPath.c_str()) != 0)
            throw ELocalFileError(Format(AppStrings::LocalLinkInTheWay, {ALocalPath}));
    }
    // Looked up again after a link may have been removed: the name is then new, and an empty file
    // left by a refusal can be cleared away.
    const bool existed = StatLocal(ALocalPath, false).Exists;
    try {
        FFTP->Download(ARemotePath, ALocalPath, how == dwOverwrite, how == dwResume);
    } catch (const EIdProtocolReplyError&) {
        FObserver->DownloadEnded(false);
        // Done only after a reply from the server. On other errors, such as a lost connection, the
        // local file stays as it is.
        RemoveEmptyLeftover(ALocalPath, existed);
        throw;
    } catch (...) {
        FObserver->DownloadEnded(false);
        throw;
    }
    FObserver->DownloadEnded(true);
    // The server has sent it as a file, so later calls need no probe to know its kind.
    FKinds->Learn(ARemotePath, ekFile);
    return true;
}

void TFileBatch::DownloadTree(const TNode& ANode, const std::string& ARemotePath, const std::string& ALocalPath)
{
    // The directory must exist before its children are written. If it could not be made, the whole
    // branch is dropped.
    if (!Step(ALocalPath, [&] { MakeLocalDirectory(ALocalPath); })) {
        // Step has already taken one for the directory itself, so only the rest goes: with three
        // files inside, CountSteps gives 4 and 3 are taken off here.
        FStepsLeft -= CountSteps(ANode) - 1;
        return;
    }
    for (const TNode& child : ANode.Children) {
        if (child.Skipped)
            continue;
        const std::string remote = JoinPath(ARemotePath, child.Name);
        const std::string local = JoinPath(ALocalPath, child.Name);
        if (child.Directory) {
            DownloadTree(child, remote, local);
            continue;
        }
        StartFile(remote);
        Step(remote, [&] {
            if (child.Unsafe)
                TFileBatch::CheckLocalName(child.Name);
            // A local directory under a file's name is refused before the server is asked for
            // anything.
            if (DirectoryExists(local))
                throw ELocalFileError(Format(AppStrings::LocalDirectoryInTheWay, {local}));
            DownloadFile(remote, local, child.Name, child.Size);
        });
        EndFile(child.Size >= 0 ? child.Size : StatLocal(local, false).Size);
    }
}

// Each name is tried as a file unless it is known to be a directory. One that turns out to be a
// directory is scanned, added to the totals and then copied as a tree.
void TFileBatch::Download(const std::string& ARemoteDirectory, const std::vector<std::string>& ANames,
                          const std::string& ALocalDirectory)
{
    Start(static_cast<int>(ANames.size()));
    FProgress.FilesTotal = static_cast<int>(ANames.size());
    // The picked names come without sizes, so the byte total is unknown, and AddFiles keeps it so.
    FProgress.BytesTotal = -1;
    RunRemote(ARemoteDirectory, [&] {
        FSingleFile = ANames.size() == 1;
        for (const std::string& name : ANames) {
            // The parent entry stands for no file; among several it is passed over.
            if (ANames.size() > 1 && name == AppStrings::ParentEntry) {
                // Taken out of both counts, as no step and no file will follow for it.
                --FStepsLeft;
                --FProgress.FilesTotal;
                continue;
            }
            // The entry's path as the window has always built it: directory, "/", name.
            const std::string remotePath = ARemoteDirectory + "/" + name;
            const std::string localPath = JoinPath(ALocalDirectory, name);
            const TEntryKind known = FKinds->Kind(remotePath);
            bool directory = known == ekDirectory;
            if (!directory) {
                // Tried as a file first; a refusal from the server is then checked with
                // a CWD, so a file costs nothing more than its RETR.
                StartFile(remotePath);
                const bool done = Step(remotePath, [&] {
                    TFileBatch::CheckLocalName(name);
                    // A local directory has the name already, so the kind is settled by a probe
                    // before any transfer is tried.
                    if (known == ekUnknown && DirectoryExists(localPath)) {
                        // Only a directory can go into a local directory.
                        if (ProbeRemote(remotePath) == ekDirectory) {
                            directory = true;
                            return;
                        }
                        throw ELocalFileError(Format(AppStrings::LocalDirectoryInTheWay, {localPath}));
                    }
                    try {
                        DownloadFile(remotePath, localPath, name, -1);
                    } catch (const EIdProtocolReplyError& e) {
                        // The probe is made only for a permanent refusal of an entry of unknown
                        // kind. Returning normally lets the step succeed, and the directory flag
                        // sends the entry on to the tree code below; otherwise the refusal stands
                        // as the entry's error.
                        if (known == ekUnknown && IsPermanentRefusal(e) && ProbeRemote(remotePath) == ekDirectory) {
                            directory = true;
                            return;
                        }
                        throw;
                    }
                });
                if (!directory) {
                    // The size is read from the disk, since the listing gave none. A file the
                    // observer chose to skip also ends its step normally and counts with the size
                    // it has there.
                    EndFile(done ? StatLocal(localPath, false).Size : 0);
                    continue;
                }
                --FProgress.FilesTotal;
            } else {
                --FStepsLeft;
            }
            // From here several entries may be involved, so a failure is put to the observer even
            // when only this directory was picked.
            FSingleFile = false;
            TNode root;
            root.Name = name;
            root.Directory = true;
            const std::string treePath = TRemoteKinds::Normalize(remotePath);
            std::vector<std::string> ancestors;
            ScanRemote(treePath, root, 0, ancestors);
            if (root.Skipped)
                continue;
            AddFiles(root);
            // The entry's own step is gone by now and the tree's steps take its place. With two
            // entries picked, the first a directory of two files, the count goes 2, 1, then 4: the
            // directory, its two files and the second entry.
            FStepsLeft += CountSteps(root);
            DownloadTree(root, treePath, localPath);
        }
    });
}

// ---- Upload ----

void TFileBatch::MakeRemoteDirectory(const std::string& APath)
{
    // Tries to create first and asks questions only on a refusal, so a new directory costs one
    // command. A transient refusal is thrown without a probe.
    try {
        FFTP->MakeDir(APath);
    } catch (const EIdProtocolReplyError& e) {
        // There already: a copy goes into it.
        if (IsPermanentRefusal(e) && ProbeRemote(APath) == ekDirectory)
            return;
        throw;
    }
    FKinds->Learn(APath, ekDirectory);
}

void TFileBatch::UploadTree(const TNode& ANode, const std::string& ALocalPath, const std::string& ARemotePath)
{
    // Works as in DownloadTree: without the remote directory its children have nowhere to go, and
    // their steps are taken off the count.
    if (!Step(ALocalPath, [&] { MakeRemoteDirectory(ARemotePath); })) {
        FStepsLeft -= CountSteps(ANode) - 1;
        return;
    }
    for (const TNode& child : ANode.Children) {
        if (child.Skipped)
            continue;
        const std::string local = JoinPath(ALocalPath, child.Name);
        const std::string remote = JoinPath(ARemotePath, child.Name);
        if (child.Directory) {
            UploadTree(child, local, remote);
            continue;
        }
        StartFile(local);
        const bool done = Step(local, [&] {
            // A device or a link that leads nowhere is refused here, inside the step, so it shows
            // up as this entry's failure instead of being passed over silently.
            if (child.Special)
                throw ELocalFileError(Format(AppStrings::NotARegularFile, {local}));
            FFTP->Upload(local, remote, false);
            FKinds->Learn(remote, ekFile);
        });
        EndFile(done ? child.Size : 0);
    }
}

void TFileBatch::Upload(const std::string& ALocalDirectory, const std::vector<TLocalEntry>& AEntries,
                        const std::string& ARemoteDirectory)
{
    Start(static_cast<int>(AEntries.size()));
    // Only the picked files are counted beforehand; a directory's files join the totals once it
    // has been scanned. Links are followed, so the size is that of the file that will be sent.
    for (const TLocalEntry& entry : AEntries) {
        if (entry.Directory)
            continue;
        ++FProgress.FilesTotal;
        const TLocalStat st = StatLocal(JoinPath(ALocalDirectory, entry.Name), true);
        FProgress.BytesTotal += st.Regular ? st.Size : 0;
    }
    RunRemote(ARemoteDirectory, [&] {
        // A single picked directory does not count as a single file: its failures are asked about
        // one by one.
        FSingleFile = AEntries.size() == 1 && !AEntries.front().Directory;
        for (const TLocalEntry& entry : AEntries) {
            const std::string localPath = JoinPath(ALocalDirectory, entry.Name);
            const std::string remotePath = ARemoteDirectory + "/" + entry.Name;
            if (!entry.Directory) {
                StartFile(localPath);
                // Measured before the transfer; a file that fails adds no bytes, though it still
                // counts as dealt with.
                const int64_t size = StatLocal(localPath, true).Size;
                const bool done = Step(localPath, [&] {
                    FFTP->Upload(localPath, remotePath, false);
                    FKinds->Learn(remotePath, ekFile);
                });
                EndFile(done ? size : 0);
                continue;
            }
            FSingleFile = false;
            // Gives up the entry's own step; the scanned tree brings its own, the top directory's
            // included.
            --FStepsLeft;
            TNode root;
            root.Name = entry.Name;
            root.Directory = true;
            std::vector<std::pair<uint64_t, uint64_t>> ancestors;
            // Links are followed, so the content they lead to is uploaded; the list of ancestors
            // keeps a link to a parent from being walked without end.
            ScanLocal(localPath, root, 0, ancestors, true);
            if (root.Skipped)
                continue;
            AddFiles(root);
            FStepsLeft += CountSteps(root);
            UploadTree(root, localPath, TRemoteKinds::Normalize(remotePath));
        }
    });
}

} // namespace plovik::app
