// One item of the transfer queue, and the queue file that keeps the items between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace plovik {

enum TTransferDirection : uint8_t { tdDownload, tdUpload, tdRemoteDelete };

enum TTransferState : uint8_t { tsWaiting, tsRunning, tsDone, tsFailed, tsSkipped };

// What to do when the destination of a file exists already. eaDefault: the engine's
// ExistingAction.
enum TExistingAction : uint8_t { eaDefault, eaAsk, eaOverwrite, eaResume, eaSkip, eaNewer, eaDifferentSize };

// What kind of trouble an item met (for an exit code or an icon): this side, the server
// refusing it, the connection; or a link back up the tree (skipped).
enum TTransferProblem : uint8_t { tpNone, tpLocal, tpRemote, tpConnection, tpLoop };

// How a done file was checked: its size against the server's, and its hash too.
enum TVerification : uint8_t { tvNone, tvSize, tvHash };

struct TTransferItem {
    int64_t Id = 0;
    TTransferDirection Direction = tdDownload;
    // A whole tree: it is walked when a worker takes it, its entries becoming items.
    bool Directory = false;
    std::string LocalPath;
    std::string RemotePath;
    // The source's size and modification time (seconds since 1970 UTC) as the listing
    // that found it gave them; -1: unknown.
    int64_t Size = -1;
    int64_t ModifiedTime = -1;
    TTransferState State = tsWaiting;
    // Why it failed or was skipped: the server's reply or the local error, printable.
    std::string Reason;
    TTransferProblem Problem = tpNone;
    int32_t Tries = 0;
    // Bytes of the file that are at the destination (the part of a resumable download).
    int64_t BytesDone = 0;
    // Its transfer began: what it left at the destination is its own, to be resumed.
    bool Started = false;
    TVerification Verified = tvNone;
    // The hash compared (tvHash): its name ("SHA-256") and value.
    std::string HashName;
    std::string Hash;
    TExistingAction Existing = eaDefault;
    // The directory item it came from; 0 for an item of the caller's.
    int64_t Parent = 0;

    // The walk's own: the loop guard's keys of the directories above, the server's
    // unique id of this directory, and what the walk learnt of the destination.
    std::vector<std::string> Ancestors;
    std::string RemoteId;
    // A remote delete's directory whose entries are in the queue: removed once they are.
    bool Expanded = false;
    int64_t ChildrenLeft = 0;
    // The destination was looked at by the walk (DestinationSize -1: nothing is there).
    bool DestinationChecked = false;
    int64_t DestinationSize = -1;
    int64_t DestinationTime = -1;
    // In one of the engine's waiting lists.
    bool Queued = false;
    // Raised by the engine at every change it reports: reports come from several threads
    // and can arrive out of order, and one older than a report already taken is stale.
    uint64_t Revision = 0;

    const std::string& Source() const { return Direction == tdUpload ? LocalPath : RemotePath; }
    const std::string& Destination() const { return Direction == tdUpload ? RemotePath : LocalPath; }
    bool Finished() const { return State == tsDone || State == tsFailed || State == tsSkipped; }
};

// "download", "upload", "delete"; "waiting", "running", ... as the queue file writes them.
const char* DirectionName(TTransferDirection ADirection);
const char* StateName(TTransferState AState);

// The queue file: a versioned JSON document of the items. Written to a temporary file
// beside APath and renamed over it, so a crash leaves the old file or the new one. Paths
// that are not UTF-8 are kept as hex. Raises ETransferQueueFileError.
class ETransferQueueFileError : public Exception {
public:
    using Exception::Exception;
};
void SaveTransferQueue(const std::string& APath, const std::vector<TTransferItem>& AItems);
// The file's text for the items.
std::string FormatTransferQueue(const std::vector<TTransferItem>& AItems);
// Items that were running come back waiting.
std::vector<TTransferItem> LoadTransferQueue(const std::string& APath);
// The same from the file's text; ETransferQueueFileError names what is wrong.
std::vector<TTransferItem> ParseTransferQueue(const std::string& AText);

} // namespace plovik
