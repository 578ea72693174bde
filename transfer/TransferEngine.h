// The transfer engine: a queue of downloads, uploads and remote deletions, files and
// whole trees, run by up to ten workers, each on a connection of its own that stays
// logged in from item to item. Trees are walked as they are copied: a directory item
// becomes its entries when a worker takes it, so the first file moves before the tree is
// listed and a large tree is never all in memory. Lost connections and transient replies
// are retried with a growing pause and resumed; permanent replies fail the item alone.
// Every file is checked after its transfer (size, and hash where the server offers one
// and VerifyHash is on); a file that does not check out never counts as done.
//
// Threads: the events are called on the engine's worker threads (and on the thread that
// calls Cancel, Pause and the like), never with the engine's lock held, so a handler may
// call the engine; a window hands them to its own thread. Every other member may be
// called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Classes.h"
#include "stack/IdComponent.h"
#include "transfer/FileServer.h"
#include "transfer/TransferItem.h"
#include "transfer/TransferRate.h"

namespace plovik {

struct TTransferTotals {
    int64_t FilesTotal = 0;
    int64_t FilesDone = 0;
    int64_t FilesFailed = 0;
    int64_t FilesSkipped = 0;
    // Of the files whose size is known.
    int64_t BytesTotal = 0;
    int64_t BytesDone = 0;
    // Bytes per second over the last seconds, and the seconds left at that rate (-1:
    // unknown).
    double Rate = 0;
    int64_t SecondsLeft = -1;
    // Connections logged in now.
    int32_t Connections = 0;
    bool Paused = false;
    // Nothing waits or runs.
    bool Finished = true;
};

// The destination that exists, as the ask handler sees it (-1: unknown).
struct TExistingFile {
    int64_t SourceSize = -1;
    int64_t SourceTime = -1;
    int64_t DestinationSize = -1;
    int64_t DestinationTime = -1;
};

// The answer to the question: eaOverwrite, eaResume or eaSkip (eaNewer and
// eaDifferentSize are taken too); ForAll makes it the engine's ExistingAction.
struct TExistingAnswer {
    TExistingAction Action = eaSkip;
    bool ForAll = false;
};

using TTransferItemEvent = std::function<void(TObject* ASender, const TTransferItem& AItem)>;
using TTransferItemsEvent = std::function<void(TObject* ASender, const std::vector<TTransferItem>& AItems)>;
using TTransferProgressEvent =
    std::function<void(TObject* ASender, int64_t AItemId, int64_t ABytesDone, int64_t ASize)>;
using TTransferTotalsEvent = std::function<void(TObject* ASender, const TTransferTotals& ATotals)>;
// A tree walk found AEntry (its paths, kind, and the size and time its listing gave):
// VTake false leaves it out of the queue, uncounted (a directory with all it holds).
using TTransferFilterEvent = std::function<void(TObject* ASender, const TTransferItem& AEntry, bool& VTake)>;
// Blocks the asking worker (only it) until it returns.
using TTransferAskEvent = std::function<void(TObject* ASender, const TTransferItem& AItem,
                                             const TExistingFile& AExisting, TExistingAnswer& VAnswer)>;

class TTransferEngine : public TComponent {
public:
    explicit TTransferEngine(TFileServerFactory AFactory, TComponent* AOwner = nullptr);
    // Stops the workers (Stop) and closes their connections.
    ~TTransferEngine() override;

    // Queue building: returns the item's id. A directory is walked when its turn comes.
    // ASize and AModifiedTime: what a listing said of the source (-1: unknown).
    int64_t AddDownload(const std::string& ARemotePath, const std::string& ALocalPath, bool ADirectory,
                        int64_t ASize = -1, int64_t AModifiedTime = -1, TExistingAction AExisting = eaDefault);
    int64_t AddUpload(const std::string& ALocalPath, const std::string& ARemotePath, bool ADirectory,
                      TExistingAction AExisting = eaDefault);
    // A remote file, or a whole remote tree (its links are removed, never followed).
    int64_t AddRemoteDelete(const std::string& ARemotePath, bool ADirectory);

    // Starts the workers; items added later run too. Idle workers keep their
    // connections until Stop.
    void Start();
    // Ends the workers: what runs is aborted and waits again (a part file stays for the
    // resume), the connections are closed, the queue file is written. A connection whose
    // server has not let its worker go within StopGrace (an abort, a login or a reply it
    // does not answer) is cut; all connections end side by side.
    void Stop();
    static constexpr std::chrono::milliseconds StopGrace{1000};
    // Pause aborts what runs (it waits again, to be resumed) and takes nothing new until
    // Resume.
    void Pause();
    void Resume();
    // A waiting or running item (a tree: with what of it waits) fails as "Cancelled.";
    // Cancel(0) is CancelAll.
    void Cancel(int64_t AId);
    // Several at once, in one pass over the queue.
    void Cancel(const std::vector<int64_t>& AIds);
    void CancelAll();
    // A failed or skipped item waits again.
    void Retry(int64_t AId);
    // The item (a tree: with every entry of it the queue holds) leaves the queue and its
    // totals; a running one is cancelled first and goes once its worker lets it go.
    void Remove(int64_t AId);
    void Remove(const std::vector<int64_t>& AIds);
    // A waiting item (a tree: its entries that wait too) is the next to run.
    void MoveToTop(int64_t AId);
    // Several, in the queue's order.
    void MoveToTop(const std::vector<int64_t>& AIds);
    // Waits until nothing waits or runs; false when ATimeoutMs passed first.
    bool WaitFinished(int32_t ATimeoutMs);

    std::vector<TTransferItem> Items() const;
    // The item; one with Id 0 when there is none.
    TTransferItem Item(int64_t AId) const;
    TTransferTotals Totals() const;

    // The queue file: written (atomically) as the queue changes, at most about once a
    // second and when it ends or stops. Empty (the default): none.
    std::string QueueFile() const;
    void SetQueueFile(const std::string& AValue);
    void SaveQueue(const std::string& APath) const;
    // Adds the items of a queue file; done ones are kept as done, the rest wait.
    void LoadQueue(const std::string& APath);

    // Properties, read when a worker needs them.
    // The most connections to open at once, 1 to 10 (default 2). A server that refuses
    // more leaves the engine with those it has.
    int32_t Connections() const { return FConnections; }
    void SetConnections(int32_t AValue);
    // The least id the next item takes (ids only grow): a caller that shows the items of
    // an earlier engine beside this one's keeps their ids apart.
    void SetFirstId(int64_t AId);
    // Tries of an item before it fails, at least 1 (default 5).
    int32_t MaxTries() const { return FMaxTries; }
    void SetMaxTries(int32_t AValue) { FMaxTries = AValue < 1 ? 1 : AValue; }
    // The pause before the first retry, in ms, doubled on each next one up to
    // RetryDelayMax (defaults 1000 and 30000).
    int32_t RetryDelay() const { return FRetryDelay; }
    void SetRetryDelay(int32_t AValue) { FRetryDelay = AValue < 0 ? 0 : AValue; }
    int32_t RetryDelayMax() const { return FRetryDelayMax; }
    void SetRetryDelayMax(int32_t AValue) { FRetryDelayMax = AValue < 0 ? 0 : AValue; }
    // What to do with a destination that exists (default eaAsk; without an ask handler,
    // asking skips).
    TExistingAction ExistingAction() const { return FExistingAction; }
    void SetExistingAction(TExistingAction AValue) { FExistingAction = AValue == eaDefault ? eaAsk : AValue; }
    // Downloads take the source's modification time; uploads set it where the server
    // can (MFMT). On by default.
    bool KeepTimes() const { return FKeepTimes; }
    void SetKeepTimes(bool AValue) { FKeepTimes = AValue; }
    // Done items (and those skipped as their destination asked) stay in Items() (the
    // default), or are dropped once reported, so that a queue of a large tree holds only
    // what waits, runs or failed; the totals count them either way.
    bool KeepDone() const { return FKeepDone; }
    void SetKeepDone(bool AValue) { FKeepDone = AValue; }
    // Compare hashes as well as sizes where the server computes one (off by default).
    bool VerifyHash() const { return FVerifyHash; }
    void SetVerifyHash(bool AValue) { FVerifyHash = AValue; }

    // Events (see the top of this file for their threads).
    const TTransferItemEvent& OnItemChanged() const { return FOnItemChanged; }
    void SetOnItemChanged(TTransferItemEvent AValue) { FOnItemChanged = std::move(AValue); }
    // Items that joined the queue: the caller's own, those of a loaded queue file and the
    // entries a walk found.
    const TTransferItemsEvent& OnItemsAdded() const { return FOnItemsAdded; }
    void SetOnItemsAdded(TTransferItemsEvent AValue) { FOnItemsAdded = std::move(AValue); }
    const TTransferProgressEvent& OnItemProgress() const { return FOnItemProgress; }
    void SetOnItemProgress(TTransferProgressEvent AValue) { FOnItemProgress = std::move(AValue); }
    const TTransferTotalsEvent& OnTotals() const { return FOnTotals; }
    void SetOnTotals(TTransferTotalsEvent AValue) { FOnTotals = std::move(AValue); }
    const TTransferAskEvent& OnAskExisting() const { return FOnAskExisting; }
    void SetOnAskExisting(TTransferAskEvent AValue) { FOnAskExisting = std::move(AValue); }
    const TTransferFilterEvent& OnFilterEntry() const { return FOnFilterEntry; }
    void SetOnFilterEntry(TTransferFilterEvent AValue) { FOnFilterEntry = std::move(AValue); }
    const TNotifyEvent& OnFinished() const { return FOnFinished; }
    void SetOnFinished(TNotifyEvent AValue) { FOnFinished = std::move(AValue); }

private:
    struct TWorker;
    class TItemRun;
    friend class TItemRun;

    int64_t Add(TTransferItem AItem);
    // Under the lock: the item's entry in the waiting lists.
    void Enqueue(TTransferItem& AItem, bool AFront = false);
    void Push(std::deque<int64_t>& AList, TTransferItem& AItem, bool AFront);
    // Under the lock: a queued item leaves the waiting lists' count.
    void Unqueue(TTransferItem& AItem);
    void WorkerLoop(TWorker* AWorker);
    // The next item for a worker (running from now), or none when the worker is to end.
    bool Take(TWorker* AWorker, TTransferItem& VItem);
    // Runs one item with its retries on the worker's connection.
    void RunItem(TWorker* AWorker, TTransferItem& AItem);
    // Connects the worker when it has no connection; false when it is to end instead.
    void EnsureConnected(TWorker* AWorker);
    // Opens the worker's connection before it takes an item, beside the other workers.
    void ConnectAtStart(TWorker* AWorker);
    // The engine's record of the item takes AItem's outcome; the events follow.
    void Finish(TTransferItem& AItem);
    // Items found by a walk, queued under their directory.
    void AddChildren(TTransferItem& ADirectory, std::vector<TTransferItem> AChildren);
    // Under the lock: one entry of a removed tree is gone.
    void ChildFinishedLocked(int64_t AParent);
    // Under the lock: AId and the ids of every entry of its tree the queue holds, in order.
    std::vector<int64_t> TreeLocked(const std::vector<int64_t>& AIds) const;
    // Under the lock: a finished or waiting item leaves the queue and its totals.
    void DropLocked(TTransferItem& AItem);
    // Under the lock.
    void CountFinished(const TTransferItem& AItem, int ASign);
    bool FinishedLocked() const;
    TTransferTotals TotalsLocked() const;
    void FailWaiting(const std::string& AReason);
    void Changed(const TTransferItem& AItem);
    void Progress(int64_t AId, int64_t ADone, int64_t ASize, int64_t AMoved);
    // Reports what Progress held back once its interval has passed (runs from Start to
    // Stop on a thread of its own).
    void ReportHeldLoop();
    void AfterChange(bool AForceSave);
    bool Stopping() const;
    // Waits ADelayMs unless the item is cancelled or the engine stops or pauses first.
    void WaitBeforeRetry(TWorker* AWorker, int32_t ADelayMs);
    TExistingAction DecideExisting(const TTransferItem& AItem, const TExistingFile& AExisting);

    TFileServerFactory FFactory;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    // A worker has ended (Stop waits for it).
    std::condition_variable FExited;
    std::unordered_map<int64_t, TTransferItem> FItems;
    std::vector<int64_t> FOrder;
    // Running items that are to leave the queue once their worker ends them (Remove).
    std::unordered_set<int64_t> FRemoveWhenDone;
    // Waiting items: files (in order), directories to walk (depth first), and remote
    // directories whose entries are all gone (to remove).
    std::deque<int64_t> FWaitingFiles;
    std::deque<int64_t> FWaitingDirectories;
    std::deque<int64_t> FReadyRemovals;
    int64_t FNextId = 1;
    // Each reported change gets the next revision (under FLock), so that a receiver can
    // tell a stale report from a newer one: reports leave different threads unordered.
    uint64_t FRevision = 0;
    void StampLocked(TTransferItem& AItem) { AItem.Revision = ++FRevision; }
    int64_t FRunning = 0;
    // Of them, directories being walked.
    int64_t FRunningWalks = 0;
    // Items in the waiting lists that still wait (the lists drop the others lazily).
    int64_t FQueued = 0;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    bool FStarted = false;
    bool FStopping = false;
    bool FPaused = false;
    bool FFirstLogin = false;
    int32_t FLoggedIn = 0;
    // The reason a login was refused for good; the queue's items fail with it.
    std::string FLoginRefused;
    int32_t FConnecting = 0;
    // Totals.
    int64_t FFilesTotal = 0, FFilesDone = 0, FFilesFailed = 0, FFilesSkipped = 0;
    int64_t FBytesTotal = 0, FBytesDone = 0, FBytesRunning = 0, FBytesMoved = 0;
    TTransferRate FRate;
    TTransferRate::TClock::time_point FLastTotals;
    // The totals changed since they were last reported.
    bool FTotalsHeld = false;
    std::thread FReporter;
    bool FReporterEnd = false;
    std::condition_variable FReportWake;
    // Held while progress and totals are reported, so that they arrive in order.
    std::mutex FReportLock;
    std::string FQueueFile;
    TTransferRate::TClock::time_point FLastSave;
    bool FSaveDue = false;
    mutable std::mutex FSaveLock;
    std::mutex FAskLock;

    // Set from any thread, read by the workers.
    std::atomic<int32_t> FConnections{2};
    std::atomic<int32_t> FMaxTries{5};
    std::atomic<int32_t> FRetryDelay{1000};
    std::atomic<int32_t> FRetryDelayMax{30000};
    std::atomic<TExistingAction> FExistingAction{eaAsk};
    std::atomic<bool> FKeepTimes{true};
    std::atomic<bool> FVerifyHash{false};
    std::atomic<bool> FKeepDone{true};

    TTransferItemEvent FOnItemChanged;
    TTransferItemsEvent FOnItemsAdded;
    TTransferProgressEvent FOnItemProgress;
    TTransferTotalsEvent FOnTotals;
    TTransferAskEvent FOnAskExisting;
    TTransferFilterEvent FOnFilterEntry;
    TNotifyEvent FOnFinished;
};

} // namespace plovik
