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

#include "ftp/IdFTP.h"
#include "platform/SysUtils.h"
#include "app/controller/TreeDeletes.h"
#include "transfer/PathRules.h"

namespace plovik::app {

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

// What a copy tells and asks its user, beside what a delete does.
class TFileBatchObserver : public TTreeDeleteObserver {
public:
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
    static void CheckLocalName(const std::string& AName) { app::CheckLocalName(AName); }

    // Each operation takes the entries' names in a directory of their side and works
    // through them in order. With a single entry that is a file, a failure raises as
    // any command's error does; otherwise failures go to the observer. An error of the
    // connection itself always raises. The server's working directory is ARemote...
    // again when the operation ends.
    void Download(const std::string& ARemoteDirectory, const std::vector<std::string>& ANames,
                  const std::string& ALocalDirectory);
    void Upload(const std::string& ALocalDirectory, const std::vector<TLocalEntry>& AEntries,
                const std::string& ARemoteDirectory);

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
