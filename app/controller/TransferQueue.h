// The window's transfer queue: a TTransferEngine on connections of its own, and the rows
// the queue pane shows of it. The engine's events come on its worker threads; they are
// gathered under a lock and handed to the window's thread in one task at a time
// (TTransferQueueHost::PostToWindow), so the rows change on the window's thread only and
// a burst of progress costs the window one task. A question a worker asks (an existing
// destination) blocks that worker alone until the window answers, or until Shutdown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "transfer/TransferEngine.h"

namespace plovik::app {

// The pane's tabs: waiting and running ("Kolejka"), failed ("Nieudane"), done and
// skipped ("Zakończone").
enum TQueueTab { qtQueue, qtFailed, qtDone };

struct TQueueRow {
    // As the engine reported it last.
    TTransferItem Item;
    // Bytes at the destination while it runs.
    int64_t Done = 0;
};

// What the queue needs of the window; called on the window's thread unless said.
class TTransferQueueHost {
public:
    virtual ~TTransferQueueHost() = default;
    // Runs ATask later on the window's thread. Called from any thread.
    virtual void PostToWindow(std::function<void()> ATask) = 0;
    // Rows or totals changed (the view repaints a few times a second at most).
    virtual void QueueRowsChanged() = 0;
    // A worker asks about AItem's existing destination; the host answers (now or later,
    // once the browsing connection is free) by calling AAnswer on the window's thread.
    virtual void QueueAsk(const TTransferItem& AItem, const TExistingFile& AExisting,
                          std::function<void(TExistingAnswer, bool ACancelAll)> AAnswer) = 0;
    // An item ended (done, failed, skipped): its destination's directory may show it.
    virtual void QueueItemEnded(const TTransferItem& AItem) = 0;
    // Nothing waits or runs any more.
    virtual void QueueFinished() = 0;
};

class TTransferQueue {
public:
    explicit TTransferQueue(TTransferQueueHost* AHost);
    // Shutdown(true): what waits stays in the queue file.
    ~TTransferQueue();
    TTransferQueue(const TTransferQueue&) = delete;
    TTransferQueue& operator=(const TTransferQueue&) = delete;

    // The server the items go to: AKey names it (user, host, port), AFactory makes each
    // connection. A queue with work for another server refuses it (false); an idle one
    // starts over on the new server (its rows stay shown).
    bool UseServer(const std::string& AKey, TFileServerFactory AFactory);
    const std::string& ServerKey() const { return FServerKey; }
    // An idle queue lets its engine go, with the connections it keeps open: the next
    // UseServer logs in anew, as the browsing connection did last (another proxy, TLS,
    // password). A queue with work keeps going as it is.
    void StartOverWhenIdle();
    bool HasEngine() const { return FEngine != nullptr; }
    TTransferEngine* Engine() const { return FEngine.get(); }

    // The queue file, kept up to date as the queue changes (empty: none). Set before
    // UseServer.
    void SetQueueFile(const std::string& APath) { FQueueFile = APath; }
    const std::string& QueueFile() const { return FQueueFile; }
    // Adds the items of a saved queue file to the engine (UseServer first).
    void LoadSaved(const std::string& APath);

    // The connections the queue opens, 1 to 10.
    void SetConnections(int32_t AValue);
    int32_t Connections() const { return FConnections; }

    int64_t AddDownload(const std::string& ARemote, const std::string& ALocal, bool ADirectory, int64_t ASize = -1,
                        int64_t ATime = -1);
    // AExisting: what is done with a file of that name on the server (eaDefault: asked).
    int64_t AddUpload(const std::string& ALocal, const std::string& ARemote, bool ADirectory,
                      TExistingAction AExisting = eaDefault);

    // Per item (the pane's selection).
    void Cancel(const std::vector<int64_t>& AIds);
    void Retry(const std::vector<int64_t>& AIds);
    void Remove(const std::vector<int64_t>& AIds);
    void MoveToTop(const std::vector<int64_t>& AIds);
    // The whole queue.
    void Pause();
    void Resume();
    bool Paused() const { return FPaused; }
    void CancelAll();
    // What runs now (Esc); false when nothing ran.
    bool CancelRunning();

    // The rows of a tab, in the queue's order.
    const std::vector<int64_t>& Tab(TQueueTab ATab);
    // The row of an item; nullptr when it is not shown.
    const TQueueRow* Row(int64_t AId) const;
    static TQueueTab TabOf(const TTransferItem& AItem);
    const TTransferTotals& Totals() const { return FTotals; }
    // Something waits or runs.
    bool HasWork() const;
    bool Running() const;
    // Files that wait or run, as the engine counts them now.
    int64_t FilesLeft() const;
    // Questions of workers that wait for the window's answer.
    int32_t QuestionsWaiting() const;
    // "1 plik", "2 pliki", "5 plików".
    static std::string FilesText(int64_t ACount);
    // "3 pliki, 1,2 MiB do przesłania · 512 KiB/s · 0:05" (empty when nothing is left).
    std::string TotalsText() const;

    // Closing: the questions asked are released, the workers stop. ASave: what is left
    // waits in the queue file for the next run; else the file goes.
    void Shutdown(bool ASave);

    // Takes what the workers reported (on the window's thread; the posted task does it).
    void Flush();

private:
    struct TPending;
    void MakeEngine(TFileServerFactory AFactory);
    void Post();
    void Apply(const TTransferItem& AItem);
    void Answered(int64_t AAsk, TExistingAnswer AAnswer);

    TTransferQueueHost* FHost;
    std::unique_ptr<TTransferEngine> FEngine;
    std::string FServerKey;
    std::string FQueueFile;
    int32_t FConnections = 2;
    bool FPaused = false;
    bool FShutDown = false;

    // Rows in the queue's order (ids of the engine).
    std::unordered_map<int64_t, TQueueRow> FRows;
    std::vector<int64_t> FOrder;
    std::unordered_set<int64_t> FRemoved;
    // The greatest id of a row so far: the items of a new engine take ids above it.
    int64_t FLastId = 0;
    std::vector<int64_t> FTabs[3];
    bool FTabsDue = false;
    TTransferTotals FTotals;

    // Gathered on the workers' threads, taken by Flush. Shared with the posted tasks, so a
    // task that runs after the queue has gone finds nothing to do.
    std::shared_ptr<TPending> FPending;
};

} // namespace plovik::app
