#include "app/controller/TransferQueue.h"

#include <algorithm>
#include <cstdio>

#include "app/controller/AppStrings.h"
#include "app/controller/TransferProgress.h"
#include "platform/SysUtils.h"

namespace plovik::app {

struct TTransferQueue::TPending {
    struct TAsk {
        TTransferItem Item;
        TExistingFile Existing;
        bool Done = false;
        TExistingAnswer Answer;
    };

    std::mutex Lock;
    std::condition_variable AnswerGiven;
    // The queue, while it stands (the window's thread alone reads it, in the posted task).
    TTransferQueue* Queue = nullptr;
    TTransferQueueHost* Host = nullptr;
    bool Posted = false;
    bool Closing = false;
    std::vector<TTransferItem> Changed;
    // Items that joined the queue: their report may come after one of a change (another
    // worker took the entry of a walk before the walk reported it), so it only adds.
    std::vector<TTransferItem> Added;
    std::unordered_map<int64_t, int64_t> Progress;
    bool TotalsDue = false;
    TTransferTotals Totals;
    bool Finished = false;
    int64_t NextAsk = 1;
    std::unordered_map<int64_t, std::shared_ptr<TAsk>> Asks;
    std::vector<int64_t> NewAsks;
    // Items whose question the close cut short: they were skipped, and wait again.
    std::vector<int64_t> SkippedAtClose;

    // Under Lock: a task is posted unless one is on its way; returns whether to post.
    bool Due()
    {
        if (Posted || Queue == nullptr)
            return false;
        Posted = true;
        return true;
    }
    static void PostFlush(const std::shared_ptr<TPending>& APending)
    {
        std::weak_ptr<TPending> weak = APending;
        APending->Host->PostToWindow([weak] {
            std::shared_ptr<TPending> pending = weak.lock();
            if (!pending)
                return;
            TTransferQueue* queue;
            {
                std::lock_guard<std::mutex> lock(pending->Lock);
                queue = pending->Queue;
            }
            if (queue != nullptr)
                queue->Flush();
        });
    }
};

std::string TTransferQueue::FilesText(int64_t ACount)
{
    const int64_t tens = ACount % 100, ones = ACount % 10;
    const char* form = ACount == 1                                          ? AppStrings::QueueFilesOne
                       : (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) ? AppStrings::QueueFilesFew
                                                                              : AppStrings::QueueFilesMany;
    return Format(form, {ACount});
}

TTransferQueue::TTransferQueue(TTransferQueueHost* AHost) : FHost(AHost), FPending(std::make_shared<TPending>())
{
    FPending->Queue = this;
    FPending->Host = AHost;
}

TTransferQueue::~TTransferQueue()
{
    Shutdown(true);
}

bool TTransferQueue::UseServer(const std::string& AKey, TFileServerFactory AFactory)
{
    if (FEngine && AKey == FServerKey)
        return true;
    if (FEngine && HasWork())
        return false;
    if (FEngine) {
        FEngine->Stop();
        FEngine.reset();
    }
    FServerKey = AKey;
    MakeEngine(std::move(AFactory));
    return true;
}

void TTransferQueue::StartOverWhenIdle()
{
    if (!FEngine || HasWork())
        return;
    FEngine->Stop();
    FEngine.reset();
}

void TTransferQueue::MakeEngine(TFileServerFactory AFactory)
{
    FEngine = std::make_unique<TTransferEngine>(std::move(AFactory));
    // The rows of an earlier engine stay shown: the ids of this one's items differ, so
    // that a row's cancel or retry never reaches another item.
    FEngine->SetFirstId(FLastId + 1);
    FEngine->SetConnections(FConnections);
    FEngine->SetVerifyHash(true);
    std::shared_ptr<TPending> pending = FPending;
    // Each handler gathers what it reports and posts one task when none is on its way.
    const auto gather = [pending](const std::function<void(TPending&)>& AWhat) {
        bool post;
        {
            std::lock_guard<std::mutex> lock(pending->Lock);
            AWhat(*pending);
            post = pending->Due();
        }
        if (post)
            TPending::PostFlush(pending);
    };
    FEngine->SetOnItemsAdded([gather](TObject*, const std::vector<TTransferItem>& AItems) {
        gather([&](TPending& P) { P.Added.insert(P.Added.end(), AItems.begin(), AItems.end()); });
    });
    FEngine->SetOnItemChanged([gather](TObject*, const TTransferItem& AItem) {
        gather([&](TPending& P) { P.Changed.push_back(AItem); });
    });
    FEngine->SetOnItemProgress([gather](TObject*, int64_t AId, int64_t ADone, int64_t) {
        gather([&](TPending& P) { P.Progress[AId] = ADone; });
    });
    FEngine->SetOnTotals([gather](TObject*, const TTransferTotals& ATotals) {
        gather([&](TPending& P) {
            P.Totals = ATotals;
            P.TotalsDue = true;
        });
    });
    FEngine->SetOnFinished([gather](TObject*) { gather([](TPending& P) { P.Finished = true; }); });
    // The asking worker waits here (only it); the close releases it.
    FEngine->SetOnAskExisting([pending](TObject*, const TTransferItem& AItem, const TExistingFile& AExisting,
                                        TExistingAnswer& VAnswer) {
        auto ask = std::make_shared<TPending::TAsk>();
        ask->Item = AItem;
        ask->Existing = AExisting;
        std::unique_lock<std::mutex> lock(pending->Lock);
        if (pending->Closing) {
            VAnswer = TExistingAnswer{eaSkip, false};
            pending->SkippedAtClose.push_back(AItem.Id);
            return;
        }
        const int64_t id = pending->NextAsk++;
        pending->Asks[id] = ask;
        pending->NewAsks.push_back(id);
        const bool post = pending->Due();
        lock.unlock();
        if (post)
            TPending::PostFlush(pending);
        lock.lock();
        pending->AnswerGiven.wait(lock, [&] { return ask->Done || pending->Closing; });
        if (ask->Done) {
            VAnswer = ask->Answer;
        } else {
            VAnswer = TExistingAnswer{eaSkip, false};
            pending->SkippedAtClose.push_back(AItem.Id);
        }
        pending->Asks.erase(id);
    });
    if (!FQueueFile.empty())
        FEngine->SetQueueFile(FQueueFile);
    if (FPaused)
        FEngine->Pause();
}

void TTransferQueue::LoadSaved(const std::string& APath)
{
    if (!FEngine)
        return;
    FEngine->LoadQueue(APath);
    FEngine->Start();
}

void TTransferQueue::SetConnections(int32_t AValue)
{
    FConnections = std::clamp<int32_t>(AValue, 1, 10);
    // Read by the engine when it starts its workers.
    if (FEngine)
        FEngine->SetConnections(FConnections);
}

int64_t TTransferQueue::AddDownload(const std::string& ARemote, const std::string& ALocal, bool ADirectory,
                                    int64_t ASize, int64_t ATime)
{
    const int64_t id = FEngine->AddDownload(ARemote, ALocal, ADirectory, ASize, ATime);
    Apply(FEngine->Item(id));
    FEngine->Start();
    return id;
}

int64_t TTransferQueue::AddUpload(const std::string& ALocal, const std::string& ARemote, bool ADirectory,
                                  TExistingAction AExisting)
{
    const int64_t id = FEngine->AddUpload(ALocal, ARemote, ADirectory, AExisting);
    Apply(FEngine->Item(id));
    FEngine->Start();
    return id;
}

void TTransferQueue::Cancel(const std::vector<int64_t>& AIds)
{
    if (FEngine && !AIds.empty())
        FEngine->Cancel(AIds);
}

void TTransferQueue::Retry(const std::vector<int64_t>& AIds)
{
    if (!FEngine)
        return;
    for (int64_t id : AIds)
        FEngine->Retry(id);
    FEngine->Start();
}

void TTransferQueue::Remove(const std::vector<int64_t>& AIds)
{
    if (AIds.empty())
        return;
    if (FEngine)
        FEngine->Remove(AIds);
    // The entries of a removed tree go with it (an entry comes after its directory).
    std::unordered_set<int64_t> tree(AIds.begin(), AIds.end());
    for (int64_t id : FOrder) {
        auto row = FRows.find(id);
        if (row != FRows.end() && (tree.count(id) || tree.count(row->second.Item.Parent))) {
            tree.insert(id);
            FRemoved.insert(id);
            FRows.erase(row);
        }
    }
    FOrder.erase(std::remove_if(FOrder.begin(), FOrder.end(), [this](int64_t AId) { return !FRows.count(AId); }),
                 FOrder.end());
    if (FEngine)
        FTotals = FEngine->Totals();
    FTabsDue = true;
    FHost->QueueRowsChanged();
}

void TTransferQueue::MoveToTop(const std::vector<int64_t>& AIds)
{
    if (!FEngine)
        return;
    FEngine->MoveToTop(AIds);
    // Shown first, in the order they were chosen.
    std::vector<int64_t> front;
    for (int64_t id : AIds)
        if (auto row = FRows.find(id); row != FRows.end() && row->second.Item.State == tsWaiting)
            front.push_back(id);
    std::unordered_set<int64_t> moved(front.begin(), front.end());
    for (int64_t id : FOrder)
        if (!moved.count(id))
            front.push_back(id);
    FOrder.swap(front);
    FTabsDue = true;
    FHost->QueueRowsChanged();
}

void TTransferQueue::Pause()
{
    FPaused = true;
    if (FEngine)
        FEngine->Pause();
    FTotals.Paused = true;
    FHost->QueueRowsChanged();
}

void TTransferQueue::Resume()
{
    FPaused = false;
    if (FEngine)
        FEngine->Resume();
    FTotals.Paused = false;
    FHost->QueueRowsChanged();
}

void TTransferQueue::CancelAll()
{
    if (FEngine)
        FEngine->CancelAll();
}

bool TTransferQueue::CancelRunning()
{
    bool any = false;
    if (FEngine)
        for (const auto& [id, row] : FRows)
            if (row.Item.State == tsRunning && !row.Item.Directory) {
                FEngine->Cancel(id);
                any = true;
            }
    return any;
}

TQueueTab TTransferQueue::TabOf(const TTransferItem& AItem)
{
    switch (AItem.State) {
    case tsFailed: return qtFailed;
    case tsDone:
    case tsSkipped: return qtDone;
    default: return qtQueue;
    }
}

const std::vector<int64_t>& TTransferQueue::Tab(TQueueTab ATab)
{
    if (FTabsDue) {
        for (auto& tab : FTabs)
            tab.clear();
        for (int64_t id : FOrder) {
            const TTransferItem& item = FRows[id].Item;
            // A directory shows while it waits to be walked, when its walk failed, or when
            // it was passed over (a link back up its own tree, with the reason); its
            // entries show on their own.
            if (item.Directory && item.State != tsWaiting && item.State != tsFailed && item.State != tsSkipped)
                continue;
            FTabs[TabOf(item)].push_back(id);
        }
        FTabsDue = false;
    }
    return FTabs[ATab];
}

const TQueueRow* TTransferQueue::Row(int64_t AId) const
{
    auto it = FRows.find(AId);
    return it == FRows.end() ? nullptr : &it->second;
}

int32_t TTransferQueue::QuestionsWaiting() const
{
    std::lock_guard<std::mutex> lock(FPending->Lock);
    return static_cast<int32_t>(FPending->Asks.size());
}

bool TTransferQueue::HasWork() const
{
    // The engine can end before its workers' last reports have reached the rows: the
    // rows that still wait or run count too.
    return FEngine && (!FEngine->Totals().Finished || !const_cast<TTransferQueue*>(this)->Tab(qtQueue).empty());
}

int64_t TTransferQueue::FilesLeft() const
{
    if (!FEngine)
        return 0;
    const TTransferTotals t = FEngine->Totals();
    return std::max<int64_t>(0, t.FilesTotal - t.FilesDone - t.FilesFailed - t.FilesSkipped);
}

bool TTransferQueue::Running() const
{
    return HasWork() && !FPaused;
}

std::string TTransferQueue::TotalsText() const
{
    const TTransferTotals& t = FTotals;
    const int64_t filesLeft = t.FilesTotal - t.FilesDone - t.FilesFailed - t.FilesSkipped;
    if (filesLeft <= 0)
        return std::string();
    // The bytes count the files whose size is known only: with none left to count (the
    // sizes of the files left are not known), the text says the files alone, never "0 B".
    const int64_t bytesLeft = t.BytesTotal - t.BytesDone;
    std::string text = bytesLeft > 0 ? Format(AppStrings::QueueLeft, {FilesText(filesLeft), TTransferProgress::FormatBytes(bytesLeft)})
                                     : Format(AppStrings::QueueLeftFiles, {FilesText(filesLeft)});
    if (t.Paused)
        return text + " · " + AppStrings::QueuePausedNote;
    if (t.Rate > 0)
        text += " · " + TTransferProgress::FormatBytes(static_cast<int64_t>(t.Rate)) + "/s";
    // The time left only where the bytes left are known.
    if (t.SecondsLeft >= 0 && bytesLeft > 0)
        text += " · " + TTransferProgress::FormatDuration(t.SecondsLeft);
    return text;
}

void TTransferQueue::Apply(const TTransferItem& AItem)
{
    if (AItem.Id == 0 || FRemoved.count(AItem.Id))
        return;
    FLastId = std::max(FLastId, AItem.Id);
    auto [it, added] = FRows.try_emplace(AItem.Id);
    if (added)
        FOrder.push_back(AItem.Id);
    // A report that left its thread before one already taken (a retry's "waiting" after
    // the worker's "done") would turn the row back.
    else if (AItem.Revision < it->second.Item.Revision)
        return;
    it->second.Item = AItem;
    if (!AItem.Finished())
        it->second.EndTold = false;
    if (AItem.State != tsRunning)
        it->second.Done = AItem.State == tsDone ? std::max<int64_t>(0, AItem.Size >= 0 ? AItem.Size : AItem.BytesDone)
                                                : AItem.BytesDone;
    FTabsDue = true;
}

void TTransferQueue::Flush()
{
    std::vector<TTransferItem> changed, added;
    std::unordered_map<int64_t, int64_t> progress;
    std::vector<std::pair<int64_t, std::shared_ptr<TPending::TAsk>>> asks;
    bool totalsDue, finished;
    TTransferTotals totals;
    {
        std::lock_guard<std::mutex> lock(FPending->Lock);
        FPending->Posted = false;
        changed.swap(FPending->Changed);
        added.swap(FPending->Added);
        progress.swap(FPending->Progress);
        totalsDue = FPending->TotalsDue;
        totals = FPending->Totals;
        FPending->TotalsDue = false;
        finished = FPending->Finished;
        FPending->Finished = false;
        for (int64_t id : FPending->NewAsks)
            if (auto ask = FPending->Asks.find(id); ask != FPending->Asks.end())
                asks.emplace_back(id, ask->second);
        FPending->NewAsks.clear();
    }
    for (const TTransferItem& item : added)
        if (!FRows.count(item.Id))
            Apply(item);
    std::vector<TTransferItem> ended;
    for (const TTransferItem& item : changed) {
        Apply(item);
        // Told once per end, whichever report brought it: the row may have taken the end
        // already from a look at the engine (an item that ended as soon as it was added).
        auto row = FRows.find(item.Id);
        if (row != FRows.end() && row->second.Item.Finished() && !row->second.EndTold && !FRemoved.count(item.Id)) {
            row->second.EndTold = true;
            ended.push_back(row->second.Item);
        }
    }
    for (const auto& [id, done] : progress)
        if (auto row = FRows.find(id); row != FRows.end() && row->second.Item.State == tsRunning)
            row->second.Done = done;
    if (totalsDue)
        FTotals = totals;
    else if (FEngine && (!changed.empty() || !added.empty() || finished))
        FTotals = FEngine->Totals();
    FTotals.Paused = FPaused;
    FHost->QueueRowsChanged();
    for (const TTransferItem& item : ended)
        FHost->QueueItemEnded(item);
    std::weak_ptr<TPending> weak = FPending;
    for (auto& [id, ask] : asks) {
        const int64_t askId = id;
        FHost->QueueAsk(ask->Item, ask->Existing, [weak, askId](TExistingAnswer AAnswer, bool ACancelAll) {
            std::shared_ptr<TPending> pending = weak.lock();
            if (!pending)
                return;
            TTransferQueue* queue;
            {
                std::lock_guard<std::mutex> lock(pending->Lock);
                queue = pending->Queue;
            }
            // Before the worker goes on: it must not start the next item first.
            if (ACancelAll && queue != nullptr)
                queue->CancelAll();
            {
                std::lock_guard<std::mutex> lock(pending->Lock);
                auto found = pending->Asks.find(askId);
                if (found != pending->Asks.end()) {
                    found->second->Answer = AAnswer;
                    found->second->Done = true;
                }
            }
            pending->AnswerGiven.notify_all();
        });
    }
    if (finished && FEngine && FEngine->Totals().Finished) {
        // An answer "for all" holds for the run it was given in.
        FEngine->SetExistingAction(eaAsk);
        FHost->QueueFinished();
    }
}

void TTransferQueue::Shutdown(bool ASave)
{
    if (FShutDown)
        return;
    FShutDown = true;
    {
        std::lock_guard<std::mutex> lock(FPending->Lock);
        FPending->Closing = true;
    }
    FPending->AnswerGiven.notify_all();
    if (FEngine) {
        if (!ASave)
            FEngine->SetQueueFile(std::string());
        // What runs is aborted and waits again (its part file kept for the resume).
        FEngine->Stop();
        std::vector<int64_t> skipped;
        {
            std::lock_guard<std::mutex> lock(FPending->Lock);
            skipped.swap(FPending->SkippedAtClose);
        }
        for (int64_t id : skipped)
            FEngine->Retry(id);
        if (ASave && !FQueueFile.empty()) {
            try {
                FEngine->SaveQueue(FQueueFile);
            } catch (const std::exception&) {
                // The file the engine kept as it went stays.
            }
        }
        FEngine.reset();
    }
    if (!ASave && !FQueueFile.empty())
        std::remove(FQueueFile.c_str());
    std::lock_guard<std::mutex> lock(FPending->Lock);
    FPending->Queue = nullptr;
}

} // namespace plovik::app
