/*
 * Lists a directory tree in the order a removal needs, contents before the directory that holds
 * them and the top last; nothing is removed here. One recursive Walk serves both the server and
 * the local disk, each public function giving it a TWalkSide that lists a directory and judges
 * failures. Below the top, an entry that is refused stays in the result with its Refusal and is
 * not descended into, while a refused or unlistable top throws.
 */
#include "transfer/TreeWalk.h"

#include <functional>

#include "base/IdException.h"
#include "transfer/LocalFiles.h"
#include "transfer/PathRules.h"

namespace plovik {

namespace {

// One side of the walk: the entries of a directory (links reported as links), and
// whether a listing's failure is one of that directory alone.
struct TWalkSide {
    std::function<std::vector<TServerEntry>(const std::string& APath)> List;
    // Asked only about directories below the top: true records the directory as trUnlisted and the
    // walk goes on, false lets the error end it.
    std::function<bool(const std::exception& AError)> RefusedForGood;
};

// AKey: the directory's key for the loop guard.
void Walk(const TWalkSide& ASide, const std::string& APath, const std::string& AName, const std::string& AKey,
          const TTreeGuard& AGuard, bool ATop, std::vector<TTreeEntry>& VOrder)
{
    // Prepared first but added last. For a directory a listing file f and then directory b, which
    // holds g, the order is a/f, a/b/g, a/b, a.
    TTreeEntry self;
    self.Path = APath;
    self.Name = AName;
    self.Directory = true;
    // The guard handed to the children. AGuard stays unchanged, so siblings share the same
    // ancestors and do not count as each other's.
    TTreeGuard below;
    try {
        below = AGuard.Below(AKey, APath);
    } catch (const ETreeLoop& e) {
        self.Refusal = trLoop;
        self.Reason = e.what();
    } catch (const ETreeTooDeep& e) {
        self.Refusal = trTooDeep;
        self.Reason = e.what();
    }
    if (self.Refusal != trNone) {
        if (ATop)
            throw Exception(self.Reason);
        VOrder.push_back(std::move(self));
        return;
    }
    std::vector<TServerEntry> entries;
    try {
        entries = ASide.List(APath);
    } catch (const std::exception& e) {
        // The plain throw keeps the error's own type for the caller.
        if (ATop || !ASide.RefusedForGood(e))
            throw;
        self.Refusal = trUnlisted;
        self.Reason = e.what();
        VOrder.push_back(std::move(self));
        return;
    }
    for (const TServerEntry& entry : entries) {
        TTreeEntry child;
        child.Path = JoinPath(APath, entry.Name);
        child.Name = entry.Name;
        // Tested before the kind, so a directory with such a name is recorded but never walked.
        if (!IsPlainName(entry.Name)) {
            child.Refusal = trUnsafeName;
            VOrder.push_back(std::move(child));
            continue;
        }
        if (entry.Kind == sekDirectory) {
            // The "path:" prefix keeps a path from matching a server id that happens to have the
            // same text.
            const std::string key = entry.UniqueId.empty() ? "path:" + NormalizePath(child.Path) : entry.UniqueId;
            Walk(ASide, child.Path, entry.Name, key, below, false, VOrder);
            continue;
        }
        // Links land here too: they are listed as entries and not followed.
        VOrder.push_back(std::move(child));
    }
    // A refused child does not mark its parent, so the caller has to look at the children's
    // Refusal as well.
    VOrder.push_back(std::move(self));
}

} // namespace

std::vector<TTreeEntry> RemoteTreeToRemove(TFileServer& AServer, const std::string& APath)
{
    TWalkSide side;
    side.List = [&](const std::string& APathOf) {
        std::vector<TServerEntry> entries = AServer.List(APathOf, true);
        // The server's own id keeps a directory that two paths reach from being walked
        // twice; the guard takes it with a prefix of its own.
        for (TServerEntry& entry : entries)
            if (!entry.UniqueId.empty())
                entry.UniqueId = "id:" + entry.UniqueId;
        return entries;
    };
    // Only the server's own refusal: anything else (a stop, the connection) ends the walk.
    side.RefusedForGood = [&](const std::exception& AError) {
        // The type is tested first, so Classify sees only protocol replies.
        return dynamic_cast<const EIdProtocolReplyError*>(&AError) != nullptr && AServer.Classify(AError) == sfPermanent;
    };
    std::vector<TTreeEntry> order;
    // The top comes from no listing and has no id at hand, so its key is its path.
    Walk(side, APath, BaseName(APath), "path:" + NormalizePath(APath), TTreeGuard(), true, order);
    return order;
}

std::vector<TTreeEntry> LocalTreeToRemove(const std::string& APath)
{
    TWalkSide side;
    side.List = [](const std::string& ADirectory) {
        std::vector<TServerEntry> entries;
        for (const std::string& name : LocalNames(ADirectory)) {
            const TLocalEntry st = LocalEntry(JoinPath(ADirectory, name), false);
            TServerEntry entry;
            entry.Name = name;
            entry.Kind = st.Directory ? sekDirectory : st.Link ? sekLink : st.Regular ? sekFile : sekOther;
            // Walk reads the id of directories only. Device and inode name the same directory
            // whatever path led to it.
            if (st.Directory)
                entry.UniqueId = TTreeGuard::LocalKey(st.Device, st.Inode);
            entries.push_back(std::move(entry));
        }
        return entries;
    };
    side.RefusedForGood = [](const std::exception& AError) {
        return dynamic_cast<const ETransferLocalError*>(&AError) != nullptr;
    };
    const TLocalEntry top = LocalEntry(APath, false);
    std::vector<TTreeEntry> order;
    Walk(side, APath, BaseName(APath), TTreeGuard::LocalKey(top.Device, top.Inode), TTreeGuard(), true, order);
    return order;
}

} // namespace plovik
