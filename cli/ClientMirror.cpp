// mirror [-R] SOURCE DEST: makes DEST like SOURCE. A plain mirror is one tree walk of the
// engine's, which compares each file with what DEST holds as it finds it, so the first
// files move while the tree is still being listed. With --delete, --dry-run or
// --checksum both trees are listed first (the remote one over one session of the
// engine's kind, entering each directory), compared entry by entry, and what differs is
// sent by the engine; --delete removes what SOURCE lacks, only ever below DEST.
#include <algorithm>
#include <cstdio>
#include <fnmatch.h>
#include <map>
#include <unistd.h>

#include "cli/CliText.h"
#include "cli/Client.h"
#include "transfer/HashStream.h"
#include "transfer/LocalFiles.h"
#include "transfer/PathRules.h"
#include "transfer/ServerText.h"

namespace plovik::cli {

namespace {

// One file or directory as the comparison sees it, in the same form for the remote and the local
// side, so that either tree can be source or target. A size or time of -1 means unknown: an
// unknown size equals only another unknown size, and an unknown time switches the time test in
// Differs off.
struct TMirrorEntry {
    bool Directory = false;
    int64_t Size = -1;
    int64_t Time = -1;
};

// Relative path ("a/b") -> entry; directories before what they hold (map order).
using TMirrorTree = std::map<std::string, TMirrorEntry>;

// Marked noreturn, so callers use it as the last branch of an if chain and go on below as if the
// condition held.
[[noreturn]] void Fail(TExitCode ACode, const std::string& AMessage)
{
    throw TCliError(ACode, AMessage);
}

// Fills VTree depth first with paths relative to ARoot, one List per directory. ARoot stays the
// same through the recursion while ARelative grows, which gives both sides the same keys for the
// same entry.
void WalkRemote(TFileServer& AServer, const std::string& ARoot, const std::string& ARelative, const TTreeGuard& AGuard,
                TMirrorTree& VTree)
{
    const std::string directory = ARelative.empty() ? ARoot : JoinPath(ARoot, ARelative);
    for (const TServerEntry& listed : AServer.List(directory)) {
        // The name comes from the server and later becomes part of local paths that are written or
        // removed, so it is checked before it is joined to anything. Mirror turns
        // ETransferUnsafeName into ecRemoteFile.
        CheckPlainName(listed.Name);
        const std::string relative = ARelative.empty() ? listed.Name : ARelative + "/" + listed.Name;
        TServerEntry entry = listed;
        // The listing describes the link and not what it points to, so Stat supplies the target's
        // kind, size, time and id. The entry keeps the link's own name. When Stat finds nothing,
        // the entry is left out of the tree.
        if (entry.Kind == sekLink || entry.Kind == sekOther) {
            TServerEntry target;
            if (!AServer.Stat(JoinPath(directory, listed.Name), target))
                continue;
            entry.Kind = target.Kind, entry.Size = target.Size, entry.ModifiedTime = target.ModifiedTime;
            entry.UniqueId = target.UniqueId;
        }
        if (entry.Kind == sekFile) {
            VTree[relative] = {false, entry.Size, entry.ModifiedTime};
        } else if (entry.Kind == sekDirectory) {
            const std::string path = JoinPath(directory, listed.Name);
            // The server's unique id recognises a directory reached by another path; without one
            // the normalised path has to do. The prefixes "id:" and "path:" keep an id from being
            // taken for a path of the same text.
            const std::string key = entry.UniqueId.empty() ? "path:" + NormalizePath(path) : "id:" + entry.UniqueId;
            if (AGuard.Contains(key)) {
                std::fprintf(stderr, text::SkippedLoop, PrintableText(path).c_str());
                continue;
            }
            // Recorded before the descent, so an empty directory is in the tree as well. Size and
            // time stay unknown because directories are compared by presence only.
            VTree[relative] = {true, -1, -1};
            WalkRemote(AServer, ARoot, relative, AGuard.Below(key, path), VTree);
        }
    }
}

// AFollowLinks: the source side (what its links show is sent); the destination side
// never follows one (a link there is an entry of its own, replaced or removed).
void WalkLocal(const std::string& ARoot, const std::string& ARelative, bool AFollowLinks, const TTreeGuard& AGuard,
               TMirrorTree& VTree)
{
    const std::string directory = ARelative.empty() ? ARoot : JoinPath(ARoot, ARelative);
    for (const std::string& name : LocalNames(directory)) {
        const std::string relative = ARelative.empty() ? name : ARelative + "/" + name;
        const std::string path = JoinPath(directory, name);
        // With AFollowLinks a link to a directory is walked as that directory; without it the link
        // is one entry, and nothing behind it gets into the tree or is deleted through it.
        const TLocalEntry entry = LocalEntry(path, AFollowLinks);
        if (entry.Directory) {
            // Device and inode name the directory itself, so a link back to one that is being
            // walked is recognised whatever path leads there.
            const std::string key = TTreeGuard::LocalKey(entry.Device, entry.Inode);
            if (AGuard.Contains(key)) {
                std::fprintf(stderr, text::SkippedLoop, PrintableText(path).c_str());
                continue;
            }
            VTree[relative] = {true, -1, -1};
            WalkLocal(ARoot, relative, AFollowLinks, AGuard.Below(key, path), VTree);
        } else if (entry.Exists) {
            // Anything but a regular file gets size -1, which differs from every known size: a
            // link in DEST against a 10 byte source file compares 10 with -1, and the file is
            // sent.
            VTree[relative] = {false, entry.Regular ? entry.Size : -1, entry.ModifiedTime};
        }
    }
}

// Reads the whole file in 64 KiB pieces, so memory use does not grow with the file. The hex digest
// is compared as text with the server's answer, so both must be spelt alike. An empty file gives
// the digest of no data.
std::string LocalHash(const std::string& APath, THashKind AKind)
{
    std::unique_ptr<TLocalFile> file(TLocalFile::OpenForReading(APath));
    THasher hasher(AKind);
    std::vector<char> buffer(1 << 16);
    for (int64_t n; (n = file->Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0;)
        hasher.Update(buffer.data(), static_cast<size_t>(n));
    return hasher.HexDigest();
}

// Removes a local file or tree, never following a link (a link is removed itself).
void RemoveLocal(const std::string& APath)
{
    // The false makes a link show as itself, so it falls to the unlink below and its target's
    // contents are left alone. A path that no longer exists is no error.
    const TLocalEntry entry = LocalEntry(APath, false);
    if (entry.Directory) {
        for (const std::string& name : LocalNames(APath))
            RemoveLocal(JoinPath(APath, name));
        // rmdir takes only an empty directory, hence the children first. An error in one of them
        // raises out of the recursion and leaves the remaining entries in place.
        if (::rmdir(APath.c_str()) != 0)
            throw ETransferLocalError::FromErrno(APath, errno);
    } else if (entry.Exists && ::unlink(APath.c_str()) != 0) {
        throw ETransferLocalError::FromErrno(APath, errno);
    }
}

// A file of SOURCE differs from DEST's by its size, or (unless --size-only) by being newer
// by more than the listing's second: a copy keeps its source's time (or, on a server
// that cannot set it, is newer), so a second run sends nothing.
bool Differs(int64_t ASourceSize, int64_t ASourceTime, int64_t ATargetSize, int64_t ATargetTime, bool ASizeOnly)
{
    // Any size difference counts, a smaller source included. With equal sizes and a target time of
    // 99, a source time of 100 is still the same file (100 > 100 fails), while 101 is newer and is
    // sent.
    if (ASourceSize != ATargetSize)
        return true;
    return !ASizeOnly && ASourceTime >= 0 && ATargetTime >= 0 && ASourceTime > ATargetTime + 1;
}

bool Matches(const std::vector<std::string>& APatterns, const std::string& ARelative)
{
    const std::string name = BaseName(ARelative);
    for (const std::string& pattern : APatterns)
        if (::fnmatch(pattern.c_str(), ARelative.c_str(), 0) == 0 || ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            return true;
    return false;
}

} // namespace

// Leaves the listing to the engine and steers it through two callbacks, one choosing entries and
// one deciding about files that exist already. Failures are collected, so the summary is printed
// before the error is raised.
void TClient::MirrorWalking(bool AUpload, const std::string& ARemoteRoot, const std::string& ALocalRoot,
                            const std::function<bool(const std::string&, bool)>& AExcluded)
{
    // DEST's root may be made; SOURCE's must be a directory.
    const TLocalEntry localTop = LocalEntry(ALocalRoot, AUpload);
    // An upload needs an existing local directory, with a link to one followed. A download accepts
    // a missing DEST but refuses anything there that is not a directory.
    if (AUpload ? !localTop.Directory : localTop.Exists && !localTop.Directory)
        Fail(ecLocalFile, Format(text::LocalNotDirectory, {ALocalRoot}));
    if (!AUpload && !IsRemoteDirectory(ARemoteRoot))
        Fail(ecRemoteFile, Format(text::RemoteNotDirectory, {ARemoteRoot}));
    // An entry's path below the local root names it for --exclude and --include.
    const std::string prefix = JoinPath(ALocalRoot, "");
    const bool sizeOnly = FOptions.SizeOnly;
    // Makes RunEngine keep the exit code in FFailureCode where it would otherwise raise, so
    // control returns here for the summary.
    FCollectFailures = true;
    const TTransferTotals totals = RunEngine(BaseName(ARemoteRoot), AUpload ? tdUpload : tdDownload, [&](TTransferEngine& AEngine) {
        // Both directions are filtered by the local path: with the prefix "/d/", the entry
        // "/d/a/b.txt" is tested as "a/b.txt", the form of path the patterns get in the listed
        // mirror too. An entry outside the prefix keeps the VTake it came with.
        AEngine.SetOnFilterEntry([&prefix, &AExcluded](TObject*, const TTransferItem& AEntry, bool& VTake) {
            if (AEntry.LocalPath.compare(0, prefix.size(), prefix) == 0)
                VTake = !AExcluded(AEntry.LocalPath.substr(prefix.size()), AEntry.Directory);
        });
        // A file that DEST holds already is sent only when it differs.
        AEngine.SetOnAskExisting([sizeOnly](TObject*, const TTransferItem&, const TExistingFile& AExisting,
                                            TExistingAnswer& VAnswer) {
            // The same test as in the listed mirror, so both ways agree on what is up to date.
            VAnswer.Action = Differs(AExisting.SourceSize, AExisting.SourceTime, AExisting.DestinationSize,
                                     AExisting.DestinationTime, sizeOnly)
                                 ? eaOverwrite
                                 : eaSkip;
        });
        if (AUpload)
            AEngine.AddUpload(ALocalRoot, ARemoteRoot, true);
        else
            AEngine.AddDownload(ARemoteRoot, ALocalRoot, true);
    });
    FCollectFailures = false;
    if (totals.FilesDone == 0 && totals.FilesFailed == 0)
        std::printf(text::MirrorNothing, IntToStr(totals.FilesSkipped).c_str());
    else
        std::printf(text::MirrorSummary, IntToStr(totals.FilesDone).c_str(), IntToStr(totals.BytesDone).c_str(),
                    IntToStr(totals.FilesSkipped).c_str(), "0", IntToStr(totals.FilesFailed).c_str());
    // The summary leaves the buffer before Fail raises, so it comes ahead of the error's message.
    std::fflush(stdout);
    if (FFailureCode != ecSuccess)
        Fail(FFailureCode, text::MirrorFailed);
}

void TClient::Mirror(const std::string& ASource, const std::string& ADestination)
{
    // With -R the local tree is SOURCE and the remote address is DEST; everything below depends on
    // this one flag for its direction.
    const bool upload = FOptions.Reverse;
    const std::string remoteRoot = ParseAddress(upload ? ADestination : ASource).Path;
    const std::string localRoot = upload ? ASource : ADestination;
    // Excluded: what matches --exclude and no --include; with only --include, what
    // matches none. An excluded entry is neither sent nor deleted.
    const auto excluded = [this](const std::string& ARelative, bool ADirectory) {
        // With --exclude "*.o" and --include "keep.o", "a/x.o" is excluded and "a/keep.o" is not.
        if (!FOptions.Excludes.empty())
            return Matches(FOptions.Excludes, ARelative) && !Matches(FOptions.Includes, ARelative);
        // Directories are kept when there is only --include: with "*.txt" the directory "docs"
        // matches nothing, yet "docs/a.txt" has to be reached through it.
        return !ADirectory && !FOptions.Includes.empty() && !Matches(FOptions.Includes, ARelative);
    };

    if (!FOptions.DryRun && !FOptions.Delete && !FOptions.Checksum) {
        MirrorWalking(upload, remoteRoot, localRoot, excluded);
        return;
    }

    std::unique_ptr<TFileServer> server = ServerFactory(0)();
    server->Connect();
    TMirrorTree remote, local;
    TServerEntry top;
    // Stat comes first because top is only meaningful when it succeeds. For an upload, false
    // leaves the remote tree empty, so every entry of SOURCE that is not excluded counts as
    // lacking in DEST.
    const bool remoteThere = server->Stat(remoteRoot, top) && top.Kind == sekDirectory;
    // Nothing has been changed up to here, so a failed walk ends the mirror before a partial tree
    // could be compared; a partial SOURCE would make --delete remove files that still exist there.
    try {
        if (remoteThere)
            WalkRemote(*server, remoteRoot, "", TTreeGuard(), remote);
        else if (!upload)
            Fail(ecRemoteFile, Format(text::RemoteNotDirectory, {remoteRoot}));
        // Links are followed for the local root only when it is SOURCE, as in the walk below it.
        const TLocalEntry localTop = LocalEntry(localRoot, !upload ? false : true);
        if (localTop.Directory)
            WalkLocal(localRoot, "", upload, TTreeGuard(), local);
        else if (upload)
            Fail(ecLocalFile, Format(text::LocalNotDirectory, {localRoot}));
        else if (localTop.Exists)
            Fail(ecLocalFile, Format(text::LocalNotDirectory, {localRoot}));
    } catch (const ETransferUnsafeName& error) {
        Fail(ecRemoteFile, error.what());
    } catch (const ETreeLoop& error) {
        Fail(ecRemoteFile, error.what());
    } catch (const ETransferLocalError& error) {
        Fail(ecLocalFile, error.what());
    }
    const TMirrorTree& source = upload ? local : remote;
    const TMirrorTree& target = upload ? remote : local;
    // With hkNone, --checksum falls back to the comparison by size and time after the message.
    const THashKind hash = FOptions.Checksum ? server->Abilities().Hash : hkNone;
    if (FOptions.Checksum && hash == hkNone)
        std::fprintf(stderr, "%s", text::MirrorNoHash);
    const auto sourcePath = [&](const std::string& ARelative) {
        return JoinPath(upload ? localRoot : remoteRoot, ARelative);
    };
    const auto targetPath = [&](const std::string& ARelative) {
        return JoinPath(upload ? remoteRoot : localRoot, ARelative);
    };

    std::vector<std::string> directories, files, deletions;
    int64_t skipped = 0, bytes = 0;
    // Map order puts "a" before "a/b", so directories collects parents before their children and
    // can be created front to back.
    for (const auto& [relative, entry] : source) {
        if (excluded(relative, entry.Directory))
            continue;
        const auto there = target.find(relative);
        if (entry.Directory) {
            if (there == target.end() || !there->second.Directory)
                directories.push_back(relative);
            continue;
        }
        // The order matters: there may be read only once it is known not to be end(). With a hash
        // the source time is passed as -1, which leaves the size alone to decide here, so a file
        // that is merely newer is not sent without its contents being compared.
        bool differs = there == target.end() || there->second.Directory ||
                       Differs(entry.Size, hash != hkNone ? -1 : entry.Time, there->second.Size, there->second.Time,
                               FOptions.SizeOnly);
        // Hashing reads the whole file on both sides, so it is kept for pairs of equal size; a
        // different size has already settled the matter.
        if (!differs && hash != hkNone) {
            const std::string remoteFile = JoinPath(remoteRoot, relative);
            const std::string localFile = JoinPath(localRoot, relative);
            differs = server->Hash(remoteFile, hash) != LocalHash(localFile, hash);
        }
        if (!differs) {
            ++skipped;
            continue;
        }
        files.push_back(relative);
        // An unknown size of -1 must not lower the total, so such a file adds nothing to the bytes
        // shown by --dry-run.
        if (entry.Size > 0)
            bytes += entry.Size;
    }
    if (FOptions.Delete) {
        std::string under; // a directory being deleted whole: its entries go with it
        for (const auto& [relative, entry] : target) {
            // The added "/" ends the name: with "old" being deleted, "old/x" is passed over as
            // part of it, while "old2" is judged on its own.
            if (!under.empty() && relative.rfind(under + "/", 0) == 0)
                continue;
            if (excluded(relative, entry.Directory) || source.count(relative) != 0)
                continue;
            deletions.push_back(relative);
            under = entry.Directory ? relative : std::string();
        }
    }

    const char* verb = upload ? "put" : "get";
    // Prints the plan in the order the real run follows for directories, and returns before the
    // first change to either side.
    if (FOptions.DryRun) {
        if (upload ? !remoteThere : !LocalEntry(localRoot, false).Exists)
            std::printf("mkdir %s\n", PrintableText(upload ? remoteRoot : localRoot).c_str());
        for (const std::string& relative : directories)
            std::printf("mkdir %s\n", PrintableText(targetPath(relative)).c_str());
        for (const std::string& relative : files)
            std::printf("%s %s\n", verb, PrintableText(sourcePath(relative)).c_str());
        for (const std::string& relative : deletions)
            std::printf("delete %s\n", PrintableText(targetPath(relative)).c_str());
        std::printf(text::MirrorWouldDo, IntToStr(static_cast<int64_t>(files.size())).c_str(), IntToStr(bytes).c_str(),
                    IntToStr(skipped).c_str(), IntToStr(static_cast<int64_t>(deletions.size())).c_str());
        server->Disconnect();
        return;
    }

    // From here on DEST is changed: its root, then the missing directories, then for a download
    // the local deletions, and last the engine's transfers, which thus find their parent
    // directories in place.
    int64_t failed = 0;
    try {
        // DEST itself first, when it is not there yet.
        if (upload && !remoteThere)
            server->MakeDirectory(remoteRoot);
        else if (!upload)
            MakeLocalDirectory(localRoot);
        for (const std::string& relative : directories) {
            if (upload)
                server->MakeDirectory(targetPath(relative));
            else
                MakeLocalDirectory(targetPath(relative));
        }
    } catch (const ETransferLocalError& error) {
        Fail(ecLocalFile, error.what());
    }
    int64_t deleted = 0;
    for (const std::string& relative : deletions) {
        if (upload)
            continue; // by the engine, below
        // Caught for each entry, so one that cannot be removed does not stop the rest.
        // FFailureCode remembers it and makes the command fail after the summary.
        try {
            RemoveLocal(targetPath(relative));
            ++deleted;
        } catch (const ETransferLocalError& error) {
            std::fprintf(stderr, text::Failure, error.what());
            ++failed;
            FFailureCode = ecLocalFile;
        }
    }
    // The listing session has done its work; the engine logs in with connections of its own.
    server->Disconnect();
    TTransferTotals totals;
    // An upload with nothing to send still needs the engine when there are remote deletions.
    if (!files.empty() || (upload && !deletions.empty())) {
        FCollectFailures = true;
        totals = RunEngine(BaseName(remoteRoot), upload ? tdUpload : tdDownload, [&](TTransferEngine& AEngine) {
            for (const std::string& relative : files) {
                const TMirrorEntry& entry = source.at(relative);
                // Files are queued one by one and with eaOverwrite, because the comparison above
                // has already decided that each is to be replaced. A download also gets the size
                // and time from the listing.
                if (upload)
                    AEngine.AddUpload(JoinPath(localRoot, relative), JoinPath(remoteRoot, relative), false, eaOverwrite);
                else
                    AEngine.AddDownload(JoinPath(remoteRoot, relative), JoinPath(localRoot, relative), false,
                                        entry.Size, entry.Time, eaOverwrite);
            }
            if (upload)
                for (const std::string& relative : deletions)
                    AEngine.AddRemoteDelete(JoinPath(remoteRoot, relative), target.at(relative).Directory);
        });
        FCollectFailures = false;
        failed += totals.FilesFailed;
        if (upload)
            deleted += static_cast<int64_t>(deletions.size());
    }
    const int64_t sent = static_cast<int64_t>(files.size()) - (totals.FilesFailed > 0 ? totals.FilesFailed : 0);
    // The short message is for a run with no file to send and nothing to delete; directories that
    // were created do not count here.
    if (files.empty() && deletions.empty())
        std::printf(text::MirrorNothing, IntToStr(skipped).c_str());
    else
        std::printf(text::MirrorSummary, IntToStr(std::max<int64_t>(0, sent)).c_str(), IntToStr(totals.BytesDone).c_str(),
                    IntToStr(skipped).c_str(), IntToStr(deleted).c_str(), IntToStr(failed).c_str());
    std::fflush(stdout);
    // Set by a failed local deletion or by RunEngine while failures were being collected; either
    // way the command ends with that exit code although the rest was carried out.
    if (FFailureCode != ecSuccess)
        Fail(FFailureCode, text::MirrorFailed);
}

} // namespace plovik::cli
