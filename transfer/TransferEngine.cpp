#include "transfer/TransferEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <unistd.h>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "transfer/FtpFileServer.h"
#include "transfer/HashStream.h"
#include "transfer/LocalFiles.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik {

namespace {

// The tail of a partial file that a resumed download fetches again and compares: a
// partial copy of another file (or one the server changed since) is caught here.
constexpr int64_t ResumeOverlap = 64 * 1024;

// Directories are walked ahead of the copy while fewer files than this wait.
constexpr int64_t WalkAheadFiles = 1024;

// A file that arrived shorter than the server says it is: it is resumed on a retry.
class ETransferIncomplete : public Exception {
public:
    using Exception::Exception;
};

// The partial copy does not match the server's bytes: the download starts over.
class ETransferPartMismatch : public Exception {
public:
    ETransferPartMismatch() : Exception("partial copy differs") {}
};

// A check that failed for good: the item fails with this text.
class ETransferCheckFailed : public Exception {
public:
    using Exception::Exception;
};

// A failure's reason on one line: a reply with its code, control characters shown as "?".
std::string ReasonOf(const std::exception& AError)
{
    const std::string text = ErrorOnOneLine(AError);
    return PrintableText(text.empty() ? std::string("error") : text, 500);
}

// Errors of this side: no retry helps.
bool IsLocalFailure(const std::exception& AError)
{
    return dynamic_cast<const ETransferLocalError*>(&AError) || dynamic_cast<const EStreamError*>(&AError) ||
           dynamic_cast<const EIdInvalidCommandText*>(&AError);
}

// Errors of the item itself, found by the checks: no retry helps either.
bool IsItemFailure(const std::exception& AError)
{
    return dynamic_cast<const ETransferUnsafeName*>(&AError) || dynamic_cast<const ETreeTooDeep*>(&AError) ||
           dynamic_cast<const ETransferCheckFailed*>(&AError);
}

void RemoveLocalFile(const std::string& APath)
{
    // unlink removes a link itself, never what it leads to.
    ::unlink(APath.c_str());
}

// The sink of a download: the part file (created on the first byte, so a refused
// transfer leaves nothing), after the overlap of a resumed one is compared.
class TDownloadSink : public TStream {
public:
    TDownloadSink(std::string APath, TLocalFile* AFile, THasher* AHasher, std::string AOverlap, int64_t AStart)
        : FPath(std::move(APath)), FFile(AFile), FHasher(AHasher), FOverlap(std::move(AOverlap)), FPosition(AStart)
    {
    }
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* ABuffer, int64_t ACount) override
    {
        const char* data = static_cast<const char*>(ABuffer);
        int64_t count = ACount;
        if (FCompared < static_cast<int64_t>(FOverlap.size())) {
            const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FOverlap.size()) - FCompared);
            if (std::memcmp(data, FOverlap.data() + FCompared, static_cast<size_t>(n)) != 0)
                throw ETransferPartMismatch();
            FCompared += n;
            data += n;
            count -= n;
        }
        if (count > 0) {
            Open()->WriteBuffer(data, count);
            if (FHasher != nullptr)
                FHasher->Update(data, static_cast<size_t>(count));
        }
        FPosition += ACount;
        return ACount;
    }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
    {
        if (AOrigin == soBeginning)
            FPosition = AOffset;
        return FPosition;
    }
    void SetSize(int64_t) override {}
    int64_t Size() override { return FPosition; }

    bool OverlapComplete() const { return FCompared == static_cast<int64_t>(FOverlap.size()); }
    // Makes the file also when no byte came (an empty remote file).
    void Finish() { Open(); }
    TLocalFile* File() const { return FFile; }

private:
    TLocalFile* Open()
    {
        if (FFile == nullptr) {
            FOwned.reset(TLocalFile::CreateNew(FPath));
            FFile = FOwned.get();
        }
        return FFile;
    }

    std::string FPath;
    TLocalFile* FFile;
    std::unique_ptr<TLocalFile> FOwned;
    THasher* FHasher;
    std::string FOverlap;
    int64_t FCompared = 0;
    int64_t FPosition;

public:
    void Close()
    {
        if (FOwned)
            FOwned->Close();
    }
};

// Reads [AFrom, ATo) of a file into the hasher and returns the last AKeep bytes of it.
std::string ReadPrefix(TLocalFile* AFile, int64_t ATo, THasher* AHasher, int64_t AKeep)
{
    std::string kept;
    const int64_t from = AHasher != nullptr ? 0 : ATo - AKeep;
    AFile->SetPosition(from);
    std::string buffer(256 * 1024, '\0');
    int64_t at = from;
    while (at < ATo) {
        const int64_t n = AFile->Read(buffer.data(), std::min<int64_t>(ATo - at, static_cast<int64_t>(buffer.size())));
        if (n <= 0)
            throw ETransferLocalError(Format(RSTransferLocalError, {PrintableText(AFile->Path()), std::string("short read")}));
        if (AHasher != nullptr)
            AHasher->Update(buffer.data(), static_cast<size_t>(n));
        const int64_t keepFrom = std::max(at, ATo - AKeep);
        if (keepFrom < at + n)
            kept.append(buffer.data() + (keepFrom - at), static_cast<size_t>(at + n - keepFrom));
        at += n;
    }
    AFile->SetPosition(ATo);
    return kept;
}

} // namespace

// ---------------------------------------------------------------------------------
// Workers

struct TTransferEngine::TWorker {
    int Index = 0;
    std::thread Thread;
    // Replaced and reset under the engine's lock, so Abort from another thread never
    // meets a freed server.
    std::unique_ptr<TFileServer> Server;
    bool LoggedIn = false;
    TServerAbilities Abilities;
    int64_t ItemId = 0;
    // Set under the lock for the running item: cancelled, or back to waiting (pause, stop).
    bool CancelRequested = false;
    bool Requeue = false;
    // The server refused this connection while others stand: the worker ends.
    bool Ended = false;
    // Its connection opens at the start (ConnectAtStart), with no item yet.
    bool Opening = false;
    // WorkerLoop has ended (set under the lock).
    bool Exited = false;
    int64_t ItemBytes = 0;
    TTransferRate ItemRate;
    // A progress report of the running item held back by ItemRate (ItemBytes of
    // HeldSize), for ReportHeldLoop.
    bool ProgressHeld = false;
    int64_t HeldSize = -1;
};

// One item on one worker's connection: what is done with each kind of entry.
class TTransferEngine::TItemRun {
public:
    TItemRun(TTransferEngine& AEngine, TWorker& AWorker, TTransferItem& AItem)
        : FEngine(AEngine), FWorker(AWorker), FServer(*AWorker.Server), FItem(AItem)
    {
    }

    void Run()
    {
        switch (FItem.Direction) {
        case tdDownload:
            if (FItem.Directory)
                WalkDownload();
            else
                Download();
            break;
        case tdUpload:
            if (FItem.Directory)
                WalkUpload();
            else
                Upload();
            break;
        case tdRemoteDelete:
            if (!FItem.Directory)
                FServer.DeleteFile(FItem.RemotePath);
            else if (FItem.Expanded)
                FServer.RemoveDirectory(FItem.RemotePath);
            else
                WalkDelete();
            if (FItem.State == tsRunning)
                FItem.State = tsDone;
            break;
        }
    }

private:
    TServerProgress ProgressFrom(int64_t AOffset)
    {
        FMovedBefore = 0;
        return [this, AOffset](int64_t ABytes) {
            const int64_t moved = ABytes - FMovedBefore;
            FMovedBefore = ABytes;
            FEngine.Progress(FItem.Id, AOffset + ABytes, FItem.Size, moved);
        };
    }

    void Skip(const std::string& AReason)
    {
        FItem.State = tsSkipped;
        FItem.Reason = AReason;
    }

    // The existing destination's fate; true when the transfer goes on.
    bool Existing(const TExistingFile& AExisting, TExistingAction& VAction)
    {
        if (FItem.Existing == eaOverwrite || FItem.Existing == eaResume) {
            VAction = FItem.Existing;
            return true;
        }
        VAction = FEngine.DecideExisting(FItem, AExisting);
        switch (VAction) {
        case eaSkip: Skip(RSTransferSkippedExisting); return false;
        case eaNewer:
            if (AExisting.SourceTime >= 0 && AExisting.DestinationTime >= AExisting.SourceTime) {
                Skip(RSTransferSkippedExisting);
                return false;
            }
            VAction = eaOverwrite;
            break;
        case eaDifferentSize:
            if (AExisting.SourceSize >= 0 && AExisting.DestinationSize == AExisting.SourceSize) {
                Skip(RSTransferSkippedExisting);
                return false;
            }
            VAction = eaOverwrite;
            break;
        case eaResume: break;
        default: VAction = eaOverwrite; break;
        }
        // Kept for the retries: the question is asked once.
        FItem.Existing = VAction;
        return true;
    }

    THashKind HashKind() const
    {
        return FEngine.FVerifyHash ? FWorker.Abilities.Hash : hkNone;
    }

    // ---- Files ----

    void Download()
    {
        const std::string& local = FItem.LocalPath;
        const std::string part = local + ".part";
        bool inPlace = false;
        const TLocalEntry there = LocalEntry(local, false);
        if (there.Exists) {
            if (there.Directory)
                throw ETransferLocalError(Format(RSTransferLocalDirectoryInTheWay, {PrintableText(local)}));
            // What to do with the file there depends on the source's size (a resume only of
            // a shorter one; the question names both): asked now when the listing did not
            // give it, and the check after the transfer uses it too. Size decides whether
            // the server is worth asking (one that announces no features may answer SIZE).
            if (FItem.Size < 0 && FItem.Existing != eaOverwrite)
                FItem.Size = FServer.Size(FItem.RemotePath);
            TExistingAction action = eaOverwrite;
            if (!Existing({FItem.Size, FItem.ModifiedTime, there.Size, there.ModifiedTime}, action))
                return;
            // Only a regular file is resumed where it is; a link is replaced, never
            // written through.
            inPlace = action == eaResume && there.Regular;
        }
        bool restarted = false;
        // The part file goes (a file resumed where it is stays as it is).
        const auto dropPart = [&] {
            if (!inPlace)
                RemoveLocalFile(part);
        };
        // Once more from the start, into a new part file.
        const auto startOver = [&] {
            dropPart();
            inPlace = false;
            restarted = true;
        };
        for (;;) {
            const std::string target = inPlace ? local : part;
            int64_t offset = 0;
            if (!inPlace) {
                const TLocalEntry partEntry = LocalEntry(part, false);
                // A part of our own (an earlier try, a saved queue) or one the user chose to resume.
                const bool ours = FItem.Started || FItem.Existing == eaResume;
                if (partEntry.Exists) {
                    if (partEntry.Directory)
                        throw ETransferLocalError(Format(RSTransferLocalDirectoryInTheWay, {PrintableText(part)}));
                    if (partEntry.Regular && ours && !restarted)
                        offset = partEntry.Size;
                    else
                        RemoveLocalFile(part);
                }
            } else {
                offset = there.Size;
            }
            // A partial copy longer than the file cannot be part of it.
            if (offset > 0 && FItem.Size >= 0 && offset > FItem.Size)
                offset = -1;
            if (offset > 0 && FNoResume)
                offset = -1;
            if (offset < 0) {
                startOver();
                continue;
            }
            const THashKind kind = HashKind();
            std::unique_ptr<THasher> hasher(kind != hkNone ? new THasher(kind) : nullptr);
            std::unique_ptr<TLocalFile> file;
            std::string overlap;
            if (offset > 0) {
                file.reset(TLocalFile::OpenForResume(target));
                overlap = ReadPrefix(file.get(), offset, hasher.get(), std::min(offset, ResumeOverlap));
            }
            const int64_t start = offset - static_cast<int64_t>(overlap.size());
            TDownloadSink sink(target, file.get(), hasher.get(), overlap, start);
            bool mismatch = false;
            FItem.Started = true;
            try {
                FServer.Download(FItem.RemotePath, &sink, start, ProgressFrom(start), FItem.Size);
                mismatch = !sink.OverlapComplete();
            } catch (const ETransferPartMismatch&) {
                mismatch = true;
            } catch (const ETransferNoResume&) {
                // The server takes no REST: from the start.
                FNoResume = true;
                mismatch = true;
            }
            if (mismatch) {
                file.reset();
                startOver();
                continue;
            }
            sink.Finish();
            sink.Close();
            if (file)
                file->Close();
            const int64_t got = LocalEntry(target, false).Size;
            FItem.BytesDone = got;
            int64_t expected = FItem.Size;
            // Asked unless the server's features leave SIZE out: one that announces none
            // may still answer it (Size decides), and the check is never skipped unasked.
            if (expected < 0)
                expected = FServer.Size(FItem.RemotePath);
            if (expected >= 0 && got != expected) {
                const std::string text = Format(RSTransferSizeMismatch, {PrintableText(FItem.RemotePath), got, expected});
                if (got < expected)
                    throw ETransferIncomplete(text);
                if (offset > 0 && !restarted) {
                    // Longer than the file after a resume: the part was not its own.
                    startOver();
                    continue;
                }
                // Never kept as if it were the file.
                dropPart();
                throw ETransferCheckFailed(text);
            }
            FItem.Verified = expected >= 0 ? tvSize : tvNone;
            if (hasher) {
                const std::string mine = hasher->HexDigest();
                const std::string theirs = FServer.Hash(FItem.RemotePath, kind);
                if (!theirs.empty()) {
                    if (mine != theirs) {
                        if (offset > 0 && !restarted) {
                            // The partial copy was not a part of this file.
                            startOver();
                            continue;
                        }
                        dropPart();
                        throw ETransferCheckFailed(Format(RSTransferHashMismatch, {PrintableText(FItem.RemotePath),
                                                                                   THasher::Name(kind), mine, theirs}));
                    }
                    FItem.Verified = tvHash;
                    FItem.HashName = THasher::Name(kind);
                    FItem.Hash = mine;
                }
            }
            if (FEngine.FKeepTimes) {
                int64_t time = FItem.ModifiedTime;
                if (time < 0 && FWorker.Abilities.FileModifiedTime)
                    time = FServer.ModifiedTime(FItem.RemotePath);
                if (time >= 0)
                    SetLocalModifiedTime(target, time);
            }
            // rename replaces a link in the way itself, never what it leads to.
            if (!inPlace && ::rename(part.c_str(), local.c_str()) != 0)
                throw ETransferLocalError::FromErrno(local, errno);
            FItem.State = tsDone;
            return;
        }
    }

    void Upload()
    {
        const std::string& remote = FItem.RemotePath;
        TFileStream file(FItem.LocalPath, fmOpenRead | fmShareDenyNone);
        const int64_t size = file.Size();
        const TLocalEntry self = LocalEntry(FItem.LocalPath, true);
        if (!self.Regular)
            throw ETransferLocalError(Format(RSTransferNotRegular, {PrintableText(FItem.LocalPath)}));
        FItem.Size = size;
        bool exists = false;
        int64_t remoteSize = -1, remoteTime = -1;
        const TExistingAction chosen = FItem.Existing != eaDefault ? FItem.Existing : FEngine.FExistingAction.load();
        if (FItem.DestinationChecked && FItem.Tries == 1) {
            exists = FItem.DestinationSize >= 0;
            remoteSize = FItem.DestinationSize;
            remoteTime = FItem.DestinationTime;
        } else if (chosen == eaOverwrite && FItem.Tries == 1) {
            // Replaced whatever is there: nothing to ask the server first (a directory
            // in the way refuses the STOR). A retry asks, to go on from what it holds.
        } else {
            TServerEntry entry;
            exists = FServer.Stat(remote, entry);
            if (exists && entry.Kind == sekDirectory)
                throw ETransferCheckFailed(Format(RSTransferLocalDirectoryInTheWay, {PrintableText(remote)}));
            remoteSize = entry.Size;
            remoteTime = entry.ModifiedTime;
        }
        TExistingAction action = eaOverwrite;
        if (exists && FItem.Tries == 1 && FItem.Existing != eaResume && FItem.Existing != eaOverwrite) {
            if (!Existing({size, self.ModifiedTime, remoteSize, remoteTime}, action))
                return;
        } else if (FItem.Existing == eaResume) {
            action = eaResume;
        }
        // A retry goes on from what the server holds of our own upload (never from a file
        // that was there before it began).
        const bool resume = exists && (action == eaResume || FItem.Started);
        bool restarted = false;
        for (;;) {
            int64_t offset = resume && !restarted && remoteSize > 0 && remoteSize <= size ? remoteSize : 0;
            const THashKind kind = HashKind();
            std::unique_ptr<THasher> hasher(kind != hkNone ? new THasher(kind) : nullptr);
            if (hasher && offset > 0) {
                std::string buffer(256 * 1024, '\0');
                file.SetPosition(0);
                for (int64_t at = 0; at < offset;) {
                    const int64_t n = file.Read(buffer.data(), std::min<int64_t>(offset - at, static_cast<int64_t>(buffer.size())));
                    if (n <= 0)
                        throw ETransferLocalError(Format(RSTransferLocalError, {PrintableText(FItem.LocalPath), std::string("short read")}));
                    hasher->Update(buffer.data(), static_cast<size_t>(n));
                    at += n;
                }
            }
            file.SetPosition(offset);
            // Without a hash to compare first, the time is set with the size check (one
            // round trip where the server takes both at once, none of its own where it
            // takes them with the upload); a file that then fails the check is not done,
            // whatever its time.
            const bool setTime = FEngine.FKeepTimes && FWorker.Abilities.SetModifiedTime && self.ModifiedTime >= 0;
            const int64_t time = !hasher && setTime ? self.ModifiedTime : -1;
            bool timeSet = false;
            int64_t stored;
            if (offset < size || offset == 0) {
                FItem.Started = true;
                THashingStream hashing(&file, hasher.get());
                // Without a hash the file itself goes to the connection (sent from the file).
                TStream* source = hasher ? static_cast<TStream*>(&hashing) : &file;
                stored = FServer.UploadStored(source, remote, offset, ProgressFrom(offset), time, timeSet);
            } else {
                stored = FServer.StoredSize(remote, time, timeSet);
            }
            FItem.BytesDone = stored >= 0 ? stored : size;
            if (stored >= 0 && stored != size) {
                const std::string text = Format(RSTransferSizeMismatch, {PrintableText(remote), stored, size});
                if (stored < size)
                    throw ETransferIncomplete(text);
                if (offset > 0 && !restarted) {
                    // Longer than the file after an append: the whole file once more.
                    restarted = true;
                    continue;
                }
                throw ETransferCheckFailed(text);
            }
            FItem.Verified = stored >= 0 ? tvSize : tvNone;
            if (hasher) {
                const std::string mine = hasher->HexDigest();
                const std::string theirs = FServer.Hash(remote, kind);
                if (!theirs.empty()) {
                    if (mine != theirs) {
                        if (offset > 0 && !restarted) {
                            restarted = true;
                            continue;
                        }
                        throw ETransferCheckFailed(Format(RSTransferHashMismatch,
                                                          {PrintableText(remote), THasher::Name(kind), mine, theirs}));
                    }
                    FItem.Verified = tvHash;
                    FItem.HashName = THasher::Name(kind);
                    FItem.Hash = mine;
                }
            }
            if (setTime && hasher)
                FServer.SetModifiedTime(remote, self.ModifiedTime);
            FItem.State = tsDone;
            return;
        }
    }

    // ---- Trees ----

    TTreeGuard RemoteGuard()
    {
        // The id of a tree's top, for the links below it that lead back to it.
        TServerEntry self;
        if (FItem.Parent == 0 && FItem.RemoteId.empty() && FServer.Stat(FItem.RemotePath, self))
            FItem.RemoteId = self.UniqueId;
        TTreeGuard guard;
        guard.SetAncestors(FItem.Ancestors);
        const std::string key =
            !FItem.RemoteId.empty() ? "id:" + FItem.RemoteId : "path:" + NormalizePath(FItem.RemotePath);
        return guard.Below(key, FItem.RemotePath);
    }

    TTransferItem Child(const std::string& AName)
    {
        TTransferItem child;
        child.Direction = FItem.Direction;
        child.Parent = FItem.Id;
        // The tree's choice for existing destinations holds for each of its files.
        child.Existing = FItem.Existing;
        child.RemotePath = JoinPath(FItem.RemotePath, AName);
        child.LocalPath = JoinPath(FItem.LocalPath, AName);
        return child;
    }

    static void Refuse(TTransferItem& AChild, const std::string& AReason, TTransferProblem AProblem)
    {
        AChild.State = tsFailed;
        AChild.Reason = AReason;
        AChild.Problem = AProblem;
    }

    // A child of a remote listing, its name checked; false for one that is not a plain name.
    bool RemoteChild(const TServerEntry& AEntry, TTransferItem& VChild)
    {
        VChild = Child(AEntry.Name);
        if (IsPlainName(AEntry.Name))
            return true;
        // Nothing is made of it: its paths stay the directory's own.
        VChild.LocalPath = FItem.LocalPath;
        VChild.RemotePath = FItem.RemotePath;
        Refuse(VChild, ETransferUnsafeName(AEntry.Name).what(), tpRemote);
        return false;
    }

    void WalkDownload()
    {
        const TTreeGuard below = RemoteGuard();
        MakeLocalDirectory(FItem.LocalPath);
        std::vector<TTransferItem> children;
        for (const TServerEntry& listed : FServer.List(FItem.RemotePath)) {
            TTransferItem child;
            if (!RemoteChild(listed, child)) {
                children.push_back(std::move(child));
                continue;
            }
            TServerEntry entry = listed;
            if (entry.Kind == sekLink || entry.Kind == sekOther) {
                // What a link leads to, as the server sees it.
                TServerEntry target;
                if (FServer.Stat(child.RemotePath, target))
                    entry.Kind = target.Kind, entry.Size = target.Size, entry.ModifiedTime = target.ModifiedTime,
                    entry.UniqueId = target.UniqueId;
            }
            if (entry.Kind == sekDirectory) {
                child.Directory = true;
                child.Ancestors = below.Ancestors();
                child.RemoteId = entry.UniqueId;
            } else if (entry.Kind == sekFile) {
                child.Size = entry.Size;
                child.ModifiedTime = entry.ModifiedTime;
            } else {
                Refuse(child, Format(RSTransferNotRegular, {PrintableText(child.RemotePath)}), tpRemote);
            }
            children.push_back(std::move(child));
        }
        FEngine.AddChildren(FItem, std::move(children));
        FItem.State = tsDone;
    }

    void WalkUpload()
    {
        const TLocalEntry self = LocalEntry(FItem.LocalPath, true);
        if (!self.Directory)
            throw ETransferLocalError(Format(RSTransferLocalNotDirectory, {PrintableText(FItem.LocalPath)}));
        TTreeGuard guard;
        guard.SetAncestors(FItem.Ancestors);
        const TTreeGuard below = guard.Below(TTreeGuard::LocalKey(self.Device, self.Inode), FItem.LocalPath);
        bool fresh = true;
        try {
            FServer.MakeDirectory(FItem.RemotePath);
        } catch (const EIdProtocolReplyError& e) {
            // There already: the copy goes into it.
            TServerEntry entry;
            if (e.ReplyCode() < 500 || !FServer.Stat(FItem.RemotePath, entry) || entry.Kind != sekDirectory)
                throw;
            fresh = false;
        }
        std::unordered_map<std::string, TServerEntry> existing;
        if (!fresh)
            for (TServerEntry& entry : FServer.List(FItem.RemotePath))
                existing.emplace(entry.Name, std::move(entry));
        std::vector<TTransferItem> children;
        for (const std::string& name : LocalNames(FItem.LocalPath)) {
            TTransferItem child = Child(name);
            const TLocalEntry st = LocalEntry(child.LocalPath, true);
            if (st.Directory) {
                child.Directory = true;
                child.Ancestors = below.Ancestors();
            } else if (st.Regular) {
                child.Size = st.Size;
                child.ModifiedTime = st.ModifiedTime;
                const auto found = existing.find(name);
                if (fresh || found == existing.end()) {
                    child.DestinationChecked = true;
                } else if (found->second.Kind == sekFile && found->second.Size >= 0) {
                    child.DestinationChecked = true;
                    child.DestinationSize = found->second.Size;
                    child.DestinationTime = found->second.ModifiedTime;
                }
            } else {
                Refuse(child, Format(RSTransferNotRegular, {PrintableText(child.LocalPath)}), tpLocal);
            }
            children.push_back(std::move(child));
        }
        FEngine.AddChildren(FItem, std::move(children));
        FItem.State = tsDone;
    }

    void WalkDelete()
    {
        const TTreeGuard below = RemoteGuard();
        std::vector<TTransferItem> children;
        for (const TServerEntry& entry : FServer.List(FItem.RemotePath, true)) {
            TTransferItem child;
            if (!RemoteChild(entry, child)) {
                children.push_back(std::move(child));
                continue;
            }
            // A link is removed itself, never what it leads to.
            if (entry.Kind == sekDirectory) {
                child.Directory = true;
                child.Ancestors = below.Ancestors();
                child.RemoteId = entry.UniqueId;
            }
            children.push_back(std::move(child));
        }
        if (children.empty()) {
            FServer.RemoveDirectory(FItem.RemotePath);
            FItem.State = tsDone;
            return;
        }
        // Removed once its entries are gone.
        FItem.Expanded = true;
        FEngine.AddChildren(FItem, std::move(children));
        FItem.State = tsWaiting;
    }

    TTransferEngine& FEngine;
    TWorker& FWorker;
    TFileServer& FServer;
    TTransferItem& FItem;
    int64_t FMovedBefore = 0;
    bool FNoResume = false;
};

// ---------------------------------------------------------------------------------
// The engine

TTransferEngine::TTransferEngine(TFileServerFactory AFactory, TComponent* AOwner)
    : TComponent(AOwner), FFactory(std::move(AFactory))
{
}

TTransferEngine::~TTransferEngine()
{
    Stop();
}

void TTransferEngine::SetConnections(int32_t AValue)
{
    FConnections = std::clamp<int32_t>(AValue, 1, 10);
}

void TTransferEngine::SetFirstId(int64_t AId)
{
    std::lock_guard<std::mutex> lock(FLock);
    FNextId = std::max(FNextId, AId);
}

int64_t TTransferEngine::Add(TTransferItem AItem)
{
    int64_t id;
    TTransferItem added;
    {
        std::lock_guard<std::mutex> lock(FLock);
        id = AItem.Id = FNextId++;
        if (!AItem.Directory) {
            ++FFilesTotal;
            if (AItem.Size > 0)
                FBytesTotal += AItem.Size;
        }
        auto& stored = FItems.emplace(id, std::move(AItem)).first->second;
        StampLocked(stored);
        FOrder.push_back(id);
        if (stored.State == tsWaiting)
            Enqueue(stored);
        else
            CountFinished(stored, 1);
        if (FOnItemsAdded)
            added = stored;
    }
    FWake.notify_all();
    if (FOnItemsAdded)
        FOnItemsAdded(this, {added});
    AfterChange(false);
    return id;
}

int64_t TTransferEngine::AddDownload(const std::string& ARemotePath, const std::string& ALocalPath, bool ADirectory,
                                     int64_t ASize, int64_t AModifiedTime, TExistingAction AExisting)
{
    TTransferItem item;
    item.Direction = tdDownload;
    item.Directory = ADirectory;
    item.RemotePath = ARemotePath;
    item.LocalPath = ALocalPath;
    item.Size = ASize;
    item.ModifiedTime = AModifiedTime;
    item.Existing = AExisting;
    return Add(std::move(item));
}

int64_t TTransferEngine::AddUpload(const std::string& ALocalPath, const std::string& ARemotePath, bool ADirectory,
                                   TExistingAction AExisting)
{
    TTransferItem item;
    item.Direction = tdUpload;
    item.Directory = ADirectory;
    item.RemotePath = ARemotePath;
    item.LocalPath = ALocalPath;
    item.Existing = AExisting;
    if (!ADirectory) {
        const TLocalEntry st = LocalEntry(ALocalPath, true);
        item.Size = st.Regular ? st.Size : -1;
        item.ModifiedTime = st.ModifiedTime;
    }
    return Add(std::move(item));
}

int64_t TTransferEngine::AddRemoteDelete(const std::string& ARemotePath, bool ADirectory)
{
    TTransferItem item;
    item.Direction = tdRemoteDelete;
    item.Directory = ADirectory;
    item.RemotePath = ARemotePath;
    return Add(std::move(item));
}

void TTransferEngine::Push(std::deque<int64_t>& AList, TTransferItem& AItem, bool AFront)
{
    if (AFront)
        AList.push_front(AItem.Id);
    else
        AList.push_back(AItem.Id);
    if (!AItem.Queued) {
        AItem.Queued = true;
        ++FQueued;
    }
}

void TTransferEngine::Unqueue(TTransferItem& AItem)
{
    if (AItem.Queued) {
        AItem.Queued = false;
        --FQueued;
    }
}

void TTransferEngine::Enqueue(TTransferItem& AItem, bool AFront)
{
    if (AItem.Direction == tdRemoteDelete && AItem.Directory && AItem.Expanded) {
        Push(FReadyRemovals, AItem, false);
        return;
    }
    Push(AItem.Directory ? FWaitingDirectories : FWaitingFiles, AItem, AFront || AItem.Directory);
}

void TTransferEngine::AddChildren(TTransferItem& ADirectory, std::vector<TTransferItem> AChildren)
{
    if (FOnFilterEntry)
        AChildren.erase(std::remove_if(AChildren.begin(), AChildren.end(),
                                       [this](const TTransferItem& AChild) {
                                           bool take = true;
                                           if (AChild.State == tsWaiting)
                                               FOnFilterEntry(this, AChild, take);
                                           return !take;
                                       }),
                        AChildren.end());
    std::vector<TTransferItem> refused;
    std::vector<TTransferItem> added;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // A tree removed while it was walked takes none of its entries.
        if (FRemoveWhenDone.count(ADirectory.Id))
            return;
        if (ADirectory.Expanded) {
            ADirectory.ChildrenLeft = static_cast<int64_t>(AChildren.size());
            FItems[ADirectory.Id].Expanded = true;
            FItems[ADirectory.Id].ChildrenLeft = ADirectory.ChildrenLeft;
        }
        // Directories go to the front in reverse, so the walk goes depth first in the
        // listing's order.
        std::vector<TTransferItem*> directories;
        for (TTransferItem& child : AChildren) {
            const int64_t id = child.Id = FNextId++;
            if (!child.Directory) {
                ++FFilesTotal;
                if (child.Size > 0)
                    FBytesTotal += child.Size;
            }
            FOrder.push_back(id);
            auto& stored = FItems.emplace(id, std::move(child)).first->second;
            StampLocked(stored);
            if (stored.State != tsWaiting) {
                CountFinished(stored, 1);
                refused.push_back(stored);
                if (ADirectory.Expanded)
                    ChildFinishedLocked(ADirectory.Id);
            } else if (stored.Directory) {
                directories.push_back(&stored);
            } else {
                Push(FWaitingFiles, stored, false);
            }
        }
        for (auto it = directories.rbegin(); it != directories.rend(); ++it)
            Push(FWaitingDirectories, **it, true);
        if (FOnItemsAdded) {
            added.reserve(AChildren.size());
            for (const TTransferItem& child : AChildren)
                if (auto found = FItems.find(child.Id); found != FItems.end())
                    added.push_back(found->second);
        }
    }
    FWake.notify_all();
    if (FOnItemsAdded && !added.empty())
        FOnItemsAdded(this, added);
    for (const TTransferItem& item : refused)
        Changed(item);
}

void TTransferEngine::ChildFinishedLocked(int64_t AParent)
{
    auto it = FItems.find(AParent);
    if (it == FItems.end() || !it->second.Expanded)
        return;
    // The directory is removed once its last entry is gone (it still runs when the walk
    // that queued them has not ended: its end queues it then).
    if (--it->second.ChildrenLeft <= 0 && it->second.State == tsWaiting)
        Push(FReadyRemovals, it->second, false);
}

void TTransferEngine::CountFinished(const TTransferItem& AItem, int ASign)
{
    if (AItem.Directory && AItem.State != tsFailed)
        return;
    switch (AItem.State) {
    case tsDone:
        FFilesDone += ASign;
        FBytesDone += ASign * std::max<int64_t>(0, AItem.Size >= 0 ? AItem.Size : AItem.BytesDone);
        break;
    case tsFailed: FFilesFailed += ASign; break;
    case tsSkipped: FFilesSkipped += ASign; break;
    default: break;
    }
}

void TTransferEngine::Start()
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FStarted)
        return;
    FStarted = true;
    FStopping = false;
    FLoginRefused.clear();
    FRate.Begin(-1, 0, TTransferRate::TClock::now());
    for (int i = 0; i < FConnections; ++i) {
        auto worker = std::make_unique<TWorker>();
        worker->Index = i;
        TWorker* w = worker.get();
        FWorkers.push_back(std::move(worker));
        w->Thread = std::thread([this, w] { WorkerLoop(w); });
    }
    FReporterEnd = false;
    FReporter = std::thread([this] { ReportHeldLoop(); });
}

void TTransferEngine::Stop()
{
    std::vector<std::unique_ptr<TWorker>> workers;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        for (auto& w : FWorkers)
            if (w->ItemId != 0) {
                w->Requeue = true;
                if (w->Server)
                    w->Server->Abort();
            } else if (w->Opening && w->Server) {
                w->Server->Abort();
            }
        workers.swap(FWorkers);
    }
    FWake.notify_all();
    {
        // A worker whose server does not answer the abort (or a login, or a command that
        // cannot be aborted) is not waited for beyond StopGrace: its connection is cut.
        // All of them at once, so the stop costs one grace, not one per connection.
        std::unique_lock<std::mutex> lock(FLock);
        const auto allExited = [&workers] {
            return std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->Exited; });
        };
        if (!FExited.wait_for(lock, StopGrace, allExited))
            for (auto& w : workers)
                if (!w->Exited && w->Server)
                    w->Server->Interrupt();
    }
    for (auto& w : workers)
        if (w->Thread.joinable())
            w->Thread.join();
    if (FReporter.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FReporterEnd = true;
        }
        FReportWake.notify_all();
        FReporter.join();
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStarted = false;
        FLoggedIn = 0;
        FConnecting = 0;
    }
    if (!QueueFile().empty() && FSaveDue)
        AfterChange(true);
}

bool TTransferEngine::Stopping() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FStopping;
}

void TTransferEngine::Pause()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPaused = true;
        for (auto& w : FWorkers)
            if (w->ItemId != 0) {
                w->Requeue = true;
                if (w->Server)
                    w->Server->Abort();
            }
    }
    FWake.notify_all();
}

void TTransferEngine::Resume()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPaused = false;
    }
    FWake.notify_all();
}

void TTransferEngine::Cancel(int64_t AId)
{
    Cancel(std::vector<int64_t>{AId});
}

void TTransferEngine::Cancel(const std::vector<int64_t>& AIds)
{
    std::vector<TTransferItem> cancelled;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The items and, for a tree, everything of it that waits or runs (an entry comes
        // after its directory in the order); with id 0, every item (0 is the parent of
        // the caller's items). One pass for all of them.
        std::unordered_set<int64_t> tree(AIds.begin(), AIds.end());
        for (int64_t id : FOrder) {
            auto found = FItems.find(id);
            if (found == FItems.end())
                continue;
            TTransferItem& item = found->second;
            if (!tree.count(id) && !tree.count(item.Parent))
                continue;
            tree.insert(id);
            if (item.State == tsRunning) {
                for (auto& w : FWorkers)
                    if (w->ItemId == id) {
                        w->CancelRequested = true;
                        if (w->Server)
                            w->Server->Abort();
                    }
            } else if (item.State == tsWaiting) {
                Unqueue(item);
                item.State = tsFailed;
                item.Reason = RSTransferCancelled;
                CountFinished(item, 1);
                StampLocked(item);
                cancelled.push_back(item);
                if (item.Parent != 0 && item.Direction == tdRemoteDelete)
                    ChildFinishedLocked(item.Parent);
            }
        }
        if (FinishedLocked())
            FIdle.notify_all();
    }
    FWake.notify_all();
    for (const TTransferItem& item : cancelled)
        Changed(item);
    AfterChange(true);
}

void TTransferEngine::CancelAll()
{
    // Cancel(0) takes every item: 0 is the parent of the items of the caller's.
    Cancel(0);
}

void TTransferEngine::Retry(int64_t AId)
{
    TTransferItem copy;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FItems.find(AId);
        if (it == FItems.end() || (it->second.State != tsFailed && it->second.State != tsSkipped))
            return;
        CountFinished(it->second, -1);
        FLoginRefused.clear();
        it->second.State = tsWaiting;
        it->second.Reason.clear();
        it->second.Tries = 0;
        it->second.Existing = it->second.Existing == eaOverwrite || it->second.Existing == eaResume
                                  ? it->second.Existing
                                  : eaDefault;
        Enqueue(it->second);
        StampLocked(it->second);
        copy = it->second;
    }
    FWake.notify_all();
    Changed(copy);
}

std::vector<int64_t> TTransferEngine::TreeLocked(const std::vector<int64_t>& AIds) const
{
    // An entry comes after its directory in the order.
    std::vector<int64_t> ids;
    std::unordered_set<int64_t> tree(AIds.begin(), AIds.end());
    tree.erase(0);
    for (int64_t id : FOrder) {
        auto found = FItems.find(id);
        if (found == FItems.end())
            continue;
        if (!tree.count(id) && !tree.count(found->second.Parent))
            continue;
        tree.insert(id);
        ids.push_back(id);
    }
    return ids;
}

void TTransferEngine::DropLocked(TTransferItem& AItem)
{
    Unqueue(AItem);
    if (AItem.Finished())
        CountFinished(AItem, -1);
    if (!AItem.Directory) {
        --FFilesTotal;
        FBytesTotal -= std::max<int64_t>(0, AItem.Size);
    }
    // A removed tree's directory no longer waits for this entry.
    if (AItem.State == tsWaiting && AItem.Parent != 0 && AItem.Direction == tdRemoteDelete)
        ChildFinishedLocked(AItem.Parent);
    FItems.erase(AItem.Id);
}

void TTransferEngine::Remove(int64_t AId)
{
    Remove(std::vector<int64_t>{AId});
}

void TTransferEngine::Remove(const std::vector<int64_t>& AIds)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::unordered_set<int64_t> dropped;
        for (int64_t id : TreeLocked(AIds)) {
            TTransferItem& item = FItems[id];
            if (item.State == tsRunning) {
                FRemoveWhenDone.insert(id);
                for (auto& w : FWorkers)
                    if (w->ItemId == id) {
                        w->CancelRequested = true;
                        if (w->Server)
                            w->Server->Abort();
                    }
            } else {
                DropLocked(item);
                dropped.insert(id);
            }
        }
        FOrder.erase(std::remove_if(FOrder.begin(), FOrder.end(), [&](int64_t AItemId) { return dropped.count(AItemId) > 0; }),
                     FOrder.end());
        if (FinishedLocked())
            FIdle.notify_all();
    }
    FWake.notify_all();
    AfterChange(true);
}

void TTransferEngine::MoveToTop(int64_t AId)
{
    MoveToTop(std::vector<int64_t>{AId});
}

void TTransferEngine::MoveToTop(const std::vector<int64_t>& AIds)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::vector<TTransferItem*> waiting;
        for (int64_t id : TreeLocked(AIds)) {
            TTransferItem& item = FItems[id];
            if (item.State == tsWaiting && item.Queued)
                waiting.push_back(&item);
        }
        // To the front in reverse, so they keep their order there. The entries they leave
        // behind in the lists are passed over when reached (the lists drop them lazily).
        for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
            TTransferItem& item = **it;
            if (item.Direction == tdRemoteDelete && item.Directory && item.Expanded)
                FReadyRemovals.push_front(item.Id);
            else
                (item.Directory ? FWaitingDirectories : FWaitingFiles).push_front(item.Id);
        }
    }
    AfterChange(true);
}

bool TTransferEngine::FinishedLocked() const
{
    return FRunning == 0 && FQueued == 0;
}

bool TTransferEngine::WaitFinished(int32_t ATimeoutMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    return FIdle.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [this] { return FinishedLocked(); });
}

std::vector<TTransferItem> TTransferEngine::Items() const
{
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TTransferItem> items;
    items.reserve(FItems.size());
    for (int64_t id : FOrder)
        if (auto found = FItems.find(id); found != FItems.end())
            items.push_back(found->second);
    return items;
}

TTransferItem TTransferEngine::Item(int64_t AId) const
{
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FItems.find(AId);
    return it == FItems.end() ? TTransferItem() : it->second;
}

TTransferTotals TTransferEngine::TotalsLocked() const
{
    TTransferTotals t;
    t.FilesTotal = FFilesTotal;
    t.FilesDone = FFilesDone;
    t.FilesFailed = FFilesFailed;
    t.FilesSkipped = FFilesSkipped;
    t.BytesTotal = FBytesTotal;
    t.BytesDone = FBytesDone + FBytesRunning;
    const auto now = TTransferRate::TClock::now();
    t.Rate = FRate.Rate(now);
    t.SecondsLeft = t.Rate > 0 ? static_cast<int64_t>(static_cast<double>(std::max<int64_t>(0, t.BytesTotal - t.BytesDone)) / t.Rate) : -1;
    t.Connections = FLoggedIn;
    t.Paused = FPaused;
    t.Finished = FinishedLocked();
    return t;
}

TTransferTotals TTransferEngine::Totals() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return TotalsLocked();
}

std::string TTransferEngine::QueueFile() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FQueueFile;
}

void TTransferEngine::SetQueueFile(const std::string& AValue)
{
    std::lock_guard<std::mutex> lock(FLock);
    FQueueFile = AValue;
}

void TTransferEngine::SaveQueue(const std::string& APath) const
{
    std::lock_guard<std::mutex> save(FSaveLock);
    SaveTransferQueue(APath, Items());
}

void TTransferEngine::LoadQueue(const std::string& APath)
{
    std::vector<TTransferItem> items = LoadTransferQueue(APath);
    // Ids are the engine's own: a parent is found again by its id in the file.
    std::unordered_map<int64_t, int64_t> ids;
    for (TTransferItem& item : items) {
        const int64_t old = item.Id;
        item.Parent = item.Parent != 0 && ids.count(item.Parent) ? ids[item.Parent] : 0;
        // A removal of a tree walks it again.
        item.Expanded = false;
        item.ChildrenLeft = 0;
        ids[old] = Add(std::move(item));
    }
}

void TTransferEngine::AfterChange(bool AForceSave)
{
    std::string file;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSaveDue = true;
        const auto now = TTransferRate::TClock::now();
        if (FQueueFile.empty() || (!AForceSave && now - FLastSave < std::chrono::seconds(1) && !FinishedLocked()))
            return;
        FLastSave = now;
        FSaveDue = false;
        file = FQueueFile;
    }
    try {
        SaveQueue(file);
    } catch (const ETransferQueueFileError&) {
        // The queue goes on; the next change tries again.
        std::lock_guard<std::mutex> lock(FLock);
        FSaveDue = true;
    }
}

void TTransferEngine::Changed(const TTransferItem& AItem)
{
    if (FOnItemChanged)
        FOnItemChanged(this, AItem);
}

void TTransferEngine::Progress(int64_t AId, int64_t ADone, int64_t ASize, int64_t AMoved)
{
    bool due = false;
    bool totalsDue = false;
    bool newlyHeld = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        const auto now = TTransferRate::TClock::now();
        FBytesMoved += AMoved;
        FRate.Advance(FBytesMoved, now);
        for (auto& w : FWorkers)
            if (w->ItemId == AId) {
                FBytesRunning += ADone - w->ItemBytes;
                w->ItemBytes = ADone;
                due = w->ItemRate.Due(now);
                newlyHeld |= !due && !w->ProgressHeld;
                w->ProgressHeld = !due;
                w->HeldSize = ASize;
            }
        if (now - FLastTotals >= TTransferRate::ShowInterval) {
            FLastTotals = now;
            totalsDue = true;
            FTotalsHeld = false;
        } else {
            newlyHeld |= !FTotalsHeld;
            FTotalsHeld = true;
        }
    }
    // What is held back is reported by ReportHeldLoop once its interval has passed,
    // should nothing come before then (a stall after a burst).
    if (newlyHeld)
        FReportWake.notify_all();
    if (!due && !totalsDue)
        return;
    std::lock_guard<std::mutex> order(FReportLock);
    if (due && FOnItemProgress)
        FOnItemProgress(this, AId, ADone, ASize);
    if (totalsDue && FOnTotals)
        FOnTotals(this, Totals());
}

void TTransferEngine::ReportHeldLoop()
{
    using TClock = TTransferRate::TClock;
    std::unique_lock<std::mutex> lock(FLock);
    while (!FReporterEnd) {
        TClock::time_point next = TClock::time_point::max();
        for (auto& w : FWorkers)
            if (w->ProgressHeld && w->ItemId != 0)
                next = std::min(next, w->ItemRate.DueAt());
        if (FTotalsHeld)
            next = std::min(next, FLastTotals + TTransferRate::ShowInterval);
        if (next == TClock::time_point::max()) {
            FReportWake.wait(lock);
            continue;
        }
        if (FReportWake.wait_until(lock, next) == std::cv_status::no_timeout)
            continue;
        // Reported in order with the workers' own reports: the latest bytes, taken under
        // FReportLock.
        lock.unlock();
        {
            std::lock_guard<std::mutex> order(FReportLock);
            struct THeld {
                int64_t Id, Done, Size;
            };
            std::vector<THeld> held;
            bool totalsDue = false;
            TTransferTotals totals;
            {
                std::lock_guard<std::mutex> relock(FLock);
                const auto now = TClock::now();
                for (auto& w : FWorkers)
                    if (w->ProgressHeld && w->ItemId != 0 && w->ItemRate.Due(now)) {
                        w->ProgressHeld = false;
                        held.push_back({w->ItemId, w->ItemBytes, w->HeldSize});
                    }
                if (FTotalsHeld && now - FLastTotals >= TTransferRate::ShowInterval) {
                    FLastTotals = now;
                    FTotalsHeld = false;
                    totalsDue = true;
                    totals = TotalsLocked();
                }
            }
            if (FOnItemProgress)
                for (const THeld& h : held)
                    FOnItemProgress(this, h.Id, h.Done, h.Size);
            if (totalsDue && FOnTotals)
                FOnTotals(this, totals);
        }
        lock.lock();
    }
}

void TTransferEngine::Finish(TTransferItem& AItem)
{
    bool finished = false;
    TTransferTotals totals;
    {
        std::lock_guard<std::mutex> lock(FLock);
        TTransferItem& stored = FItems[AItem.Id];
        const bool expandedNow = AItem.Expanded && !stored.Expanded;
        const int64_t childrenLeft = stored.ChildrenLeft;
        const int64_t oldSize = stored.Size;
        const bool queued = stored.Queued;
        StampLocked(AItem);
        stored = AItem;
        stored.Queued = queued;
        if (expandedNow || AItem.Expanded)
            stored.ChildrenLeft = childrenLeft;
        if (!stored.Directory && oldSize != stored.Size) {
            FBytesTotal += std::max<int64_t>(0, stored.Size) - std::max<int64_t>(0, oldSize);
        }
        --FRunning;
        if (AItem.Directory)
            --FRunningWalks;
        for (auto& w : FWorkers)
            if (w->ItemId == AItem.Id) {
                FBytesRunning -= w->ItemBytes;
                w->ItemBytes = 0;
                w->ItemId = 0;
                w->CancelRequested = false;
                w->Requeue = false;
            }
        if (stored.State == tsWaiting) {
            // Back in the queue (a pause, a stop), or a removal whose entries are queued.
            if (stored.Expanded) {
                if (stored.ChildrenLeft <= 0)
                    Push(FReadyRemovals, stored, false);
            } else {
                Enqueue(stored, true);
            }
        } else {
            CountFinished(stored, 1);
            if (stored.Parent != 0 && stored.Direction == tdRemoteDelete)
                ChildFinishedLocked(stored.Parent);
            // Done items need not stay (a large tree is never all in memory): only what
            // failed, or was passed over for a reason, is kept to be reported.
            if (!FKeepDone && (stored.State == tsDone || (stored.State == tsSkipped && stored.Problem == tpNone)) &&
                !(stored.Expanded && stored.State != tsDone))
                FItems.erase(AItem.Id);
        }
        if (FRemoveWhenDone.erase(AItem.Id) > 0 && FItems.count(AItem.Id)) {
            // Requeued (a pause came first) or ended: it leaves the queue either way.
            DropLocked(stored);
            FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), AItem.Id), FOrder.end());
        }
        finished = FinishedLocked();
        totals = TotalsLocked();
    }
    FWake.notify_all();
    Changed(AItem);
    if (FOnTotals)
        FOnTotals(this, totals);
    {
        std::lock_guard<std::mutex> lock(FLock);
        finished = FinishedLocked();
    }
    AfterChange(finished);
    if (finished) {
        FIdle.notify_all();
        if (FOnFinished)
            FOnFinished(this);
    }
}

void TTransferEngine::FailWaiting(const std::string& AReason)
{
    std::vector<TTransferItem> failed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto* list : {&FWaitingFiles, &FWaitingDirectories, &FReadyRemovals}) {
            for (int64_t id : *list) {
                auto found = FItems.find(id);
                if (found == FItems.end())
                    continue;
                TTransferItem& item = found->second;
                if (item.State != tsWaiting || !item.Queued)
                    continue;
                Unqueue(item);
                item.State = tsFailed;
                item.Reason = AReason;
                item.Problem = tpConnection;
                CountFinished(item, 1);
                StampLocked(item);
                failed.push_back(item);
            }
            list->clear();
        }
    }
    FIdle.notify_all();
    for (const TTransferItem& item : failed)
        Changed(item);
}

TExistingAction TTransferEngine::DecideExisting(const TTransferItem& AItem, const TExistingFile& AExisting)
{
    // One question at a time: an answer "for all" holds for the questions after it.
    std::lock_guard<std::mutex> ask(FAskLock);
    TExistingAction action = AItem.Existing != eaDefault ? AItem.Existing : FExistingAction.load();
    if (action != eaAsk)
        return action;
    if (!FOnAskExisting)
        return eaSkip;
    {
        // Cancelled, paused or stopped while it waited for another question: it asks
        // nothing and ends as an abort does (failed as cancelled, or waiting again).
        std::lock_guard<std::mutex> lock(FLock);
        bool aborted = FStopping;
        for (auto& w : FWorkers)
            if (w->ItemId == AItem.Id && (w->CancelRequested || w->Requeue))
                aborted = true;
        if (aborted)
            throw ETransferAborted();
    }
    TExistingAnswer answer;
    FOnAskExisting(this, AItem, AExisting, answer);
    if (answer.ForAll)
        SetExistingAction(answer.Action);
    return answer.Action == eaAsk || answer.Action == eaDefault ? eaSkip : answer.Action;
}

bool TTransferEngine::Take(TWorker* AWorker, TTransferItem& VItem)
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        if (FStopping || AWorker->Ended)
            return false;
        if (!FPaused) {
            std::deque<int64_t>* from = nullptr;
            const auto waiting = [this](std::deque<int64_t>& AList) {
                while (!AList.empty()) {
                    auto front = FItems.find(AList.front());
                    if (front != FItems.end() && front->second.State == tsWaiting && front->second.Queued)
                        break;
                    AList.pop_front();
                }
                return !AList.empty();
            };
            // With several connections, up to half of them walk directories while the
            // others copy files, so that no directory waits to be listed until the files
            // run out (the end of the copy would wait for its listing); past a bound of
            // waiting files only files are taken, so a large tree is not all queued.
            const bool walkFirst = FRunningWalks < FConnections / 2 &&
                                   static_cast<int64_t>(FWaitingFiles.size()) < WalkAheadFiles &&
                                   waiting(FWaitingDirectories);
            if (waiting(FReadyRemovals))
                from = &FReadyRemovals;
            else if (walkFirst)
                from = &FWaitingDirectories;
            else if (waiting(FWaitingFiles) &&
                     (static_cast<int32_t>(FWaitingFiles.size()) >= FConnections || !waiting(FWaitingDirectories)))
                from = &FWaitingFiles;
            else if (waiting(FWaitingDirectories))
                from = &FWaitingDirectories;
            else if (waiting(FWaitingFiles))
                from = &FWaitingFiles;
            if (from != nullptr) {
                const int64_t id = from->front();
                from->pop_front();
                TTransferItem& item = FItems[id];
                Unqueue(item);
                item.State = tsRunning;
                ++FRunning;
                if (item.Directory)
                    ++FRunningWalks;
                AWorker->ItemId = id;
                AWorker->ItemBytes = 0;
                // Each item's first progress is reported at once.
                AWorker->ItemRate = TTransferRate();
                AWorker->ProgressHeld = false;
                AWorker->CancelRequested = false;
                AWorker->Requeue = false;
                StampLocked(item);
                VItem = item;
                return true;
            }
        }
        FWake.wait(lock);
    }
}

void TTransferEngine::EnsureConnected(TWorker* AWorker)
{
    if (AWorker->Server && AWorker->LoggedIn && AWorker->Server->Connected())
        return;
    {
        std::unique_lock<std::mutex> lock(FLock);
        // The first connection logs in alone: a server that takes fewer connections
        // than asked for refuses the others, never the first.
        FWake.wait(lock, [this, AWorker] {
            return FStopping || AWorker->CancelRequested || AWorker->Requeue || FLoggedIn > 0 || FConnecting == 0;
        });
        if (FStopping || AWorker->CancelRequested || AWorker->Requeue)
            throw ETransferAborted();
        // The server refused the login: every other connection would be refused too.
        if (!FLoginRefused.empty())
            throw ETransferCheckFailed(FLoginRefused);
        if (AWorker->LoggedIn) {
            AWorker->LoggedIn = false;
            --FLoggedIn;
        }
        ++FConnecting;
    }
    std::unique_ptr<TFileServer> old;
    {
        std::lock_guard<std::mutex> lock(FLock);
        old = std::move(AWorker->Server);
        AWorker->Server = FFactory();
    }
    old.reset();
    try {
        AWorker->Server->Connect();
        AWorker->Abilities = AWorker->Server->Abilities();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            --FConnecting;
        }
        FWake.notify_all();
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        --FConnecting;
        ++FLoggedIn;
        AWorker->LoggedIn = true;
    }
    FWake.notify_all();
}

void TTransferEngine::WaitBeforeRetry(TWorker* AWorker, int32_t ADelayMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait_for(lock, std::chrono::milliseconds(ADelayMs),
                   [this, AWorker] { return FStopping || FPaused || AWorker->CancelRequested || AWorker->Requeue; });
}

void TTransferEngine::RunItem(TWorker* AWorker, TTransferItem& AItem)
{
    Changed(AItem);
    int32_t delay = FRetryDelay;
    for (;;) {
        ++AItem.Tries;
        bool connecting = true;
        std::string reason;
        TServerFailure failure = sfPermanent;
        TTransferProblem problem = tpRemote;
        try {
            EnsureConnected(AWorker);
            connecting = false;
            TItemRun run(*this, *AWorker, AItem);
            run.Run();
            Finish(AItem);
            return;
        } catch (const ETransferAborted& e) {
            reason = ReasonOf(e);
            failure = sfTransient;
        } catch (const ETransferIncomplete& e) {
            reason = ReasonOf(e);
            failure = sfTransient;
        } catch (const ETreeLoop& e) {
            // The tree is being copied already: this way into it is passed over.
            AItem.State = tsSkipped;
            AItem.Reason = ReasonOf(e);
            AItem.Problem = tpLoop;
            Finish(AItem);
            return;
        } catch (const std::exception& e) {
            reason = ReasonOf(e);
            if (IsLocalFailure(e)) {
                failure = sfPermanent;
                problem = tpLocal;
            } else if (IsItemFailure(e))
                failure = sfPermanent;
            else if (AWorker->Server)
                failure = AWorker->Server->Classify(e);
            else
                failure = sfTransient;
        }
        bool cancelled = false, requeue = false, others = false;
        {
            std::lock_guard<std::mutex> lock(FLock);
            cancelled = AWorker->CancelRequested;
            requeue = AWorker->Requeue || FStopping;
            others = FLoggedIn - (AWorker->LoggedIn ? 1 : 0) > 0;
        }
        if (cancelled) {
            AItem.State = tsFailed;
            AItem.Reason = RSTransferCancelled;
            AItem.Problem = tpNone;
            Finish(AItem);
            return;
        }
        if (requeue) {
            // Paused or stopped: it waits again, and this try does not count.
            --AItem.Tries;
            AItem.State = tsWaiting;
            Finish(AItem);
            return;
        }
        if (failure == sfTransient || connecting) {
            // The connection is not to be trusted after a failure of its own.
            std::unique_ptr<TFileServer> old;
            {
                std::lock_guard<std::mutex> lock(FLock);
                old = std::move(AWorker->Server);
                if (AWorker->LoggedIn) {
                    AWorker->LoggedIn = false;
                    --FLoggedIn;
                }
            }
            old.reset();
        }
        if (connecting && failure == sfTransient && others) {
            // The server takes no more connections: the others go on without this one.
            --AItem.Tries;
            AItem.State = tsWaiting;
            {
                std::lock_guard<std::mutex> lock(FLock);
                AWorker->Ended = true;
            }
            Finish(AItem);
            return;
        }
        if (failure == sfPermanent || AItem.Tries >= FMaxTries) {
            AItem.State = tsFailed;
            AItem.Reason = failure == sfPermanent ? reason : Format(RSTransferTooManyTries, {reason, int64_t(AItem.Tries)});
            AItem.Problem = connecting || failure == sfTransient ? tpConnection : problem;
            if (connecting && !others) {
                // No connection at all: nothing else can run either.
                if (failure == sfPermanent) {
                    std::lock_guard<std::mutex> lock(FLock);
                    FLoginRefused = reason;
                }
                Finish(AItem);
                FailWaiting(Format(RSTransferNoConnection, {reason}));
                return;
            }
            Finish(AItem);
            return;
        }
        WaitBeforeRetry(AWorker, delay);
        delay = std::min(FRetryDelayMax.load(), delay * 2 + 1);
    }
}

void TTransferEngine::ConnectAtStart(TWorker* AWorker)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopping || !FLoginRefused.empty())
            return;
        ++FConnecting;
        AWorker->Server = FFactory();
        AWorker->Opening = true;
    }
    bool failed = false;
    TServerFailure failure = sfTransient;
    std::string reason;
    try {
        AWorker->Server->Connect();
        AWorker->Abilities = AWorker->Server->Abilities();
    } catch (const std::exception& e) {
        failed = true;
        reason = ReasonOf(e);
        failure = AWorker->Server->Classify(e);
    }
    std::unique_ptr<TFileServer> old;
    {
        std::unique_lock<std::mutex> lock(FLock);
        AWorker->Opening = false;
        --FConnecting;
        if (!failed) {
            ++FLoggedIn;
            AWorker->LoggedIn = true;
        } else {
            old = std::move(AWorker->Server);
        }
    }
    FWake.notify_all();
    if (!failed)
        return;
    old.reset();
    std::unique_lock<std::mutex> lock(FLock);
    // Refused while the others open: once one of them stands, the server takes no more
    // and the engine goes on with those it has. When none stands, the first item's own
    // connect (with its retries) decides, and a login refused for good fails the queue
    // without another try.
    FWake.wait(lock, [this] { return FStopping || FLoggedIn > 0 || FConnecting == 0; });
    if (FLoggedIn > 0)
        AWorker->Ended = true;
    else if (failure == sfPermanent && FLoginRefused.empty())
        FLoginRefused = reason;
}

void TTransferEngine::WorkerLoop(TWorker* AWorker)
{
    // Every connection logs in at the start, beside the others, so that each is ready
    // when the first listing brings work for it.
    ConnectAtStart(AWorker);
    TTransferItem item;
    while (Take(AWorker, item))
        RunItem(AWorker, item);
    // Closed while Stop can still reach it.
    if (AWorker->Server)
        AWorker->Server->Disconnect();
    std::unique_ptr<TFileServer> server;
    {
        std::lock_guard<std::mutex> lock(FLock);
        server = std::move(AWorker->Server);
        if (AWorker->LoggedIn) {
            AWorker->LoggedIn = false;
            --FLoggedIn;
        }
        AWorker->Exited = true;
    }
    FExited.notify_all();
}

} // namespace plovik
