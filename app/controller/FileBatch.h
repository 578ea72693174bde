// Copying and deleting several entries one after another, directories with their
// whole tree, in either direction. One failed entry is reported and the user chooses
// to go on with the rest or to stop.
//
// Remote files are told from directories by the server's own word, never by guessing
// at a LIST line's layout (which no standard fixes): MLSD (RFC 3659) where the server
// announces it, which names every entry's type and size; else NLST for the names and
// a CWD on each entry: one that works says the entry is a directory the server lets us
// enter, a permanent refusal (5xx) that it is a file, anything else is an error of that
// entry. A link in an MLSD listing is tried with CWD as well. The walk costs nothing
// unless a directory is copied or deleted; a refresh of the list never pays it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/controller/ListedKinds.h"
#include "ftp/IdFTP.h"
#include "platform/SysUtils.h"
#include "transfer/PathRules.h"

namespace plovik::app {

// A local file or directory that cannot be read, made or removed.
class ELocalFileError : public Exception {
public:
    using Exception::Exception;
};

// A name from the server in a tree that is not a plain name ("..", "a/b"): a walk
// that took it would reach outside the tree.
class EUnsafeRemoteName : public Exception {
public:
    explicit EUnsafeRemoteName(const std::string& AName);
};

// A remote entry that cannot serve as a plain local file name.
class EUnsafeLocalName : public Exception {
public:
    explicit EUnsafeLocalName(const std::string& AName);
};

// Raised to end a batch at once without an error of its own (the user said stop, or
// cancelled); the batch ends as after its last entry.
class EBatchStopped : public Exception {
public:
    EBatchStopped() : Exception("Batch stopped") {}
};

// How a download writes its local file.
enum TDownloadWrite {
    // A new file; an existing one fails with "Destination file already exists.".
    dwNew,
    dwOverwrite,
    dwResume,
    // Not downloaded: done without it.
    dwSkip,
    // Nothing more: the batch stops, the local file as it was.
    dwCancel
};

// A local entry chosen for a batch: a file, or a directory with its tree.
struct TLocalEntry {
    std::string Name;
    bool Directory = false;
};

// What the window has learned about remote entries: a CWD that worked or was
// refused, a tree that was walked. Paths are kept as the server takes them, with
// repeated and trailing slashes dropped ("//a/b/" is "/a/b").
// Kept by directory, so that a listing of a million names is learned and looked up
// in about as many steps, and forgetting a tree touches only what lies in it.
class TRemoteKinds {
public:
    static std::string Normalize(const std::string& APath);
    void Learn(const std::string& APath, TEntryKind AKind);
    TEntryKind Kind(const std::string& APath) const;
    // The same for the entry AName of ADirectory (JoinPath of the two): one look-up of
    // the directory for all its names when called for them in a row.
    void Learn(const std::string& ADirectory, const std::string& AName, TEntryKind AKind);
    TEntryKind Kind(const std::string& ADirectory, const std::string& AName) const;
    // Forgets APath and everything below it.
    void Forget(const std::string& APath);
    void Clear()
    {
        FKinds.clear();
        FLast = nullptr;
        FListed.Clear();
    }
    // The kinds of ADirectory's entries that AListing settles (ASettled[i] != 0), read
    // from the listing when asked for; they replace what was learned of those names.
    void LearnListing(const std::string& ADirectory, std::shared_ptr<const TPaneListing> AListing,
                      std::vector<uint8_t> ASettled);

private:
    using TNames = std::unordered_map<std::string, TEntryKind>;
    // A normalized path as its directory and its name.
    static std::pair<std::string, std::string> Split(const std::string& APath);
    // The names of ADirectory as it was given (nullptr: none known, unless ACreate).
    TNames* Names(const std::string& ADirectory, bool ACreate) const;
    // Normalized directory -> its entries' names -> kind.
    mutable std::map<std::string, TNames> FKinds;
    // The directory asked for last, as it was given, and its names.
    mutable std::string FLastDirectory;
    mutable TNames* FLast = nullptr;
    // The listings' kinds; a name in FKinds says instead (ekUnknown there: forgotten).
    TListedKinds FListed;
};

struct TBatchProgress {
    // Files done and files known so far (a remote tree adds its files once walked).
    int FilesDone = 0;
    int FilesTotal = 0;
    // Bytes of the files done, and of all known files; -1 while a size is unknown.
    int64_t BytesDone = 0;
    int64_t BytesTotal = 0;
    // The entry being worked on (a path on its own side).
    std::string Current;
};

// What the batch tells and asks its user.
class TFileBatchObserver {
public:
    virtual ~TFileBatchObserver() = default;
    virtual void BatchProgress(const TBatchProgress& AProgress) = 0;
    // AEntry failed with AMessage. AMore: entries remain; true goes on with them,
    // false stops the batch. Without AMore the answer is not used.
    virtual bool ContinueAfterFailure(const std::string& AEntry, const std::string& AMessage, bool AMore) = 0;
    // A directory to delete is not empty: delete it with everything in it?
    virtual bool ConfirmTreeDelete(const std::string& AEntry, int AFiles, int ADirectories) = 0;
    // Called between steps; raises to end the batch at once (EBatchStopped, or the
    // command's own stop).
    virtual void CheckStop() = 0;
    // A file is about to be downloaded from ARemotePath (ASize bytes, -1 when not
    // known) to ALocalPath, which may exist: how to write it.
    virtual TDownloadWrite BeforeDownload(const std::string& ARemotePath, const std::string& ALocalPath,
                                          const std::string& AName, int64_t ASize)
    {
        (void)ARemotePath, (void)ALocalPath, (void)AName, (void)ASize;
        return dwNew;
    }
    // The download announced by BeforeDownload has ended: whole (AComplete), or cut
    // short by a failure or a stop.
    virtual void DownloadEnded(bool AComplete) { (void)AComplete; }
};

class TFileBatch {
public:
    // Deeper trees are refused: a link that leads back up would never end.
    static constexpr int MaxDepth = MaxTreeDepth;

    TFileBatch(TIdFTP* AFTP, TRemoteKinds* AKinds, TFileBatchObserver* AObserver);

    // Refuses a remote entry that is not a plain file name.
    static void CheckLocalName(const std::string& AName);

    // Each operation takes the entries' names in a directory of their side and works
    // through them in order. With a single entry that is a file, a failure raises as
    // any command's error does; otherwise failures go to the observer. An error of the
    // connection itself always raises. The server's working directory is ARemote...
    // again when the operation ends.
    void Download(const std::string& ARemoteDirectory, const std::vector<std::string>& ANames,
                  const std::string& ALocalDirectory);
    void Upload(const std::string& ALocalDirectory, const std::vector<TLocalEntry>& AEntries,
                const std::string& ARemoteDirectory);
    void DeleteRemote(const std::string& ARemoteDirectory, const std::vector<std::string>& ANames);
    void DeleteLocal(const std::string& ALocalDirectory, const std::vector<TLocalEntry>& AEntries);

    const TBatchProgress& Progress() const { return FProgress; }

private:
    struct TNode {
        std::string Name;
        bool Directory = false;
        // A name from the server that is not a plain name: refused when reached.
        bool Unsafe = false;
        // Its listing failed and the user went on: skipped.
        bool Skipped = false;
        // A local entry that is neither a regular file nor a directory.
        bool Special = false;
        int64_t Size = -1;
        std::vector<TNode> Children;
    };

    // Runs one step of the batch; a failure of the entry goes to the observer (or
    // raises, see above). False when the step failed and the batch goes on without it.
    // A step that is not counted (a listing) leaves the count of steps to do alone.
    bool Step(const std::string& AEntry, const std::function<void()>& AStep, bool ACounted = true);
    void StartFile(const std::string& AEntry);
    void EndFile(int64_t ASize);
    void AddFiles(const TNode& ANode);
    static void CountTree(const TNode& ANode, int& VFiles, int& VDirectories, int64_t& VBytes);
    // The steps of a tree: every node that is not skipped, the root included.
    static int CountSteps(const TNode& ANode);

    struct TRemoteEntry {
        std::string Name;
        TEntryKind Kind = ekUnknown;
        int64_t Size = -1;
        // MLSD's "unique" fact: the same for every path that leads to one directory.
        std::string Unique;
    };
    // The entries of a remote directory: by MLSD where the server has it, with their
    // kinds and sizes; else by NLST, names only.
    std::vector<TRemoteEntry> ListRemote(const std::string& APath);
    bool MachineListing();
    // The kind of a remote entry, from what is known or from a CWD.
    TEntryKind ProbeRemote(const std::string& APath);
    // AAncestors: the unique ids of the directories above (MLSD), to find a link back up.
    void ScanRemote(const std::string& APath, TNode& VNode, int ADepth, std::vector<std::string>& VAncestors);
    void ScanLocal(const std::string& APath, TNode& VNode, int ADepth, std::vector<std::pair<uint64_t, uint64_t>>& VAncestors,
                   bool AFollowLinks);

    // False when the observer chose to skip it.
    bool DownloadFile(const std::string& ARemotePath, const std::string& ALocalPath, const std::string& AName,
                      int64_t ASize);
    void DownloadTree(const TNode& ANode, const std::string& ARemotePath, const std::string& ALocalPath);
    void UploadTree(const TNode& ANode, const std::string& ALocalPath, const std::string& ARemotePath);
    void DeleteRemoteTree(const TNode& ANode, const std::string& ARemotePath);
    void DeleteLocalTree(const TNode& ANode, const std::string& ALocalPath);
    // Ends with the server in ARemoteDirectory again when a CWD moved it.
    void RunRemote(const std::string& ARemoteDirectory, const std::function<void()>& ABatch);
    void RunLocal(const std::function<void()>& ABatch);
    void Start(int AEntries);
    void MakeRemoteDirectory(const std::string& APath);

    TIdFTP* FFTP;
    TRemoteKinds* FKinds;
    TFileBatchObserver* FObserver;
    TBatchProgress FProgress;
    // The batch is one file: its failure raises.
    bool FSingleFile = false;
    // Steps known and not yet started (files and directories to make or remove).
    int FStepsLeft = 0;
    // A CWD moved the server away from the batch's directory.
    bool FMovedRemote = false;
};

} // namespace plovik::app
