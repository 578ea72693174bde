// Deleting several entries one after another, directories with their whole tree, on the
// server (through the browsing connection's file server) or on the local disk. A tree is
// walked whole first (transfer/TreeWalk: links are removed, never followed; names that are
// not plain names, loops and depth are refused there), asked about when it is not empty,
// then removed entry by entry, each directory after what it held. One failed entry is
// reported and the user chooses to go on with the rest or to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/controller/RemoteKinds.h"
#include "platform/SysUtils.h"
#include "transfer/FileServer.h"
#include "transfer/TreeWalk.h"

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

// Refuses a remote entry that is not a plain file name (EUnsafeLocalName).
void CheckLocalName(const std::string& AName);

// Raised to end a batch at once without an error of its own (the user said stop, or
// cancelled); the batch ends as after its last entry.
class EBatchStopped : public Exception {
public:
    EBatchStopped() : Exception("Batch stopped") {}
};

// A local entry chosen for a command: a file, or a directory with its tree.
struct TLocalEntry {
    std::string Name;
    bool Directory = false;
};

struct TBatchProgress {
    // Files done and files known so far (a tree adds its files once walked).
    int FilesDone = 0;
    int FilesTotal = 0;
    // The entry being worked on (a path on its own side).
    std::string Current;
};

// What the deletes tell and ask their user.
class TTreeDeleteObserver {
public:
    virtual ~TTreeDeleteObserver() = default;
    virtual void BatchProgress(const TBatchProgress& AProgress) = 0;
    // AEntry failed with AMessage. AMore: entries remain; true goes on with them,
    // false stops the batch. Without AMore the answer is not used.
    virtual bool ContinueAfterFailure(const std::string& AEntry, const std::string& AMessage, bool AMore) = 0;
    // A directory to delete is not empty: delete it with everything in it?
    virtual bool ConfirmTreeDelete(const std::string& AEntry, int AFiles, int ADirectories) = 0;
    // Called between steps; raises to end the batch at once (EBatchStopped, or the
    // command's own stop).
    virtual void CheckStop() = 0;
};

class TTreeDeletes {
public:
    // AServer: the server of remote deletes (nullptr for local ones only).
    TTreeDeletes(TFileServer* AServer, TRemoteKinds* AKinds, TTreeDeleteObserver* AObserver);

    // Each takes the entries' names in a directory of their side and works through them
    // in order. With a single entry that is a file, a failure raises as any command's
    // error does; otherwise failures go to the observer. An error of the connection
    // itself always raises.
    void DeleteRemote(const std::string& ARemoteDirectory, const std::vector<std::string>& ANames);
    void DeleteLocal(const std::string& ALocalDirectory, const std::vector<TLocalEntry>& AEntries);

    const TBatchProgress& Progress() const { return FProgress; }

private:
    // Runs one step; a failure of the entry goes to the observer (or raises, see above).
    // False when the step failed and the batch goes on without it. A step that is not
    // counted leaves the count of steps to do alone.
    bool Step(const std::string& AEntry, const std::function<void()>& AStep, bool ACounted = true);
    void StartFile(const std::string& AEntry);
    void EndFile();
    void Start(int AEntries);
    // The walked tree AOrder: asked about (ATop names it) unless empty, then removed by
    // ARemove entry by entry. False when the user kept it.
    bool RemoveTree(const std::string& ATop, const std::vector<TTreeEntry>& AOrder,
                    const std::function<void(const TTreeEntry&)>& ARemove);
    // Whether a remote entry is a directory, from what is known or from the server.
    bool RemoteDirectory(const std::string& APath);

    TFileServer* FServer;
    TRemoteKinds* FKinds;
    TTreeDeleteObserver* FObserver;
    TBatchProgress FProgress;
    // The batch is one file: its failure raises.
    bool FSingleFile = false;
    // Steps known and not yet started (files and directories to remove).
    int FStepsLeft = 0;
};

} // namespace plovik::app
