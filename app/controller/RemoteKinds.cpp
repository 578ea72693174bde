/*
 * Remembers what kind of entry a remote path is, from two sources: single findings in FKinds, by
 * directory and name, and whole listings in FListed. A lookup takes the single finding first, so a
 * later one overrides the list. FLast keeps the names of the directory last found and has to be
 * reset when directories leave FKinds.
 */
#include "app/controller/RemoteKinds.h"

#include "transfer/PathRules.h"

namespace plovik::app {

std::string TRemoteKinds::Normalize(const std::string& APath) { return NormalizePath(APath); }

// "/a/b" gives "/a" and "b", "/a" gives "/" and "a". The path has to be normalized first, as a
// trailing slash would leave the name empty.
std::pair<std::string, std::string> TRemoteKinds::Split(const std::string& APath)
{
    const size_t slash = APath.find_last_of('/');
    if (slash == std::string::npos || APath == "/")
        return {std::string(), APath};
    return {slash == 0 ? std::string("/") : APath.substr(0, slash), APath.substr(slash + 1)};
}

TRemoteKinds::TNames* TRemoteKinds::Names(const std::string& ADirectory, bool ACreate) const
{
    // The spelling as given is compared, so a run of calls for one directory skips the normalizing
    // and the search.
    if (FLast == nullptr || ADirectory != FLastDirectory) {
        const std::string directory = Normalize(ADirectory);
        auto it = FKinds.find(directory);
        if (it == FKinds.end()) {
            if (!ACreate)
                return nullptr;
            it = FKinds.emplace(directory, TNames()).first;
        }
        FLastDirectory = ADirectory;
        FLast = &it->second;
    }
    return FLast;
}

void TRemoteKinds::Learn(const std::string& APath, TEntryKind AKind)
{
    const auto [directory, name] = Split(Normalize(APath));
    Learn(directory, name, AKind);
}

TEntryKind TRemoteKinds::Kind(const std::string& APath) const
{
    const auto [directory, name] = Split(Normalize(APath));
    return Kind(directory, name);
}

void TRemoteKinds::Learn(const std::string& ADirectory, const std::string& AName, TEntryKind AKind)
{
    // A name with a slash lies further down: the whole path says where.
    if (AName.find('/') != std::string::npos)
        return Learn(JoinPath(ADirectory, AName), AKind);
    // With a listing, unknown is stored instead of erased, since it has to hide the kind listed.
    if (AKind == ekUnknown && !FListed.Has(Normalize(ADirectory))) {
        if (TNames* names = Names(ADirectory, false))
            names->erase(AName);
        return;
    }
    (*Names(ADirectory, true))[AName] = AKind;
}

void TRemoteKinds::LearnListing(const std::string& ADirectory, std::shared_ptr<const TPaneListing> AListing,
                                std::vector<uint8_t> ASettled)
{
    const std::string directory = Normalize(ADirectory);
    // Set first, as the loop below asks the new listing: a single finding stays only where that
    // gives ekUnknown.
    FListed.Set(directory, std::move(AListing), std::move(ASettled));
    if (TNames* names = Names(ADirectory, false))
        for (auto it = names->begin(); it != names->end();)
            it = FListed.Kind(directory, it->first) != ekUnknown ? names->erase(it) : std::next(it);
}

TEntryKind TRemoteKinds::Kind(const std::string& ADirectory, const std::string& AName) const
{
    if (AName.find('/') != std::string::npos)
        return Kind(JoinPath(ADirectory, AName));
    if (const TNames* names = Names(ADirectory, false)) {
        const auto it = names->find(AName);
        // An ekUnknown found here is an answer too, and keeps the listing from being asked.
        if (it != names->end())
            return it->second;
    }
    return FListed.Kind(Normalize(ADirectory), AName);
}

void TRemoteKinds::Forget(const std::string& APath)
{
    const std::string path = Normalize(APath);
    const auto [directory, name] = Split(path);
    if (TNames* names = Names(directory, false))
        names->erase(name);
    FListed.Forget(path);
    if (FListed.Has(directory))
        (*Names(directory, true))[name] = ekUnknown;
    // The directories below it: their paths sort together after its own.
    const std::string below = path == "/" ? path : path + "/";
    // "/a-b" sorts between "/a" and "/a/", so the path goes by itself and the loop starts at
    // "/a/".
    FKinds.erase(path);
    for (auto it = FKinds.lower_bound(below); it != FKinds.end() && it->first.compare(0, below.size(), below) == 0;)
        it = FKinds.erase(it);
    // It may point at names just erased.
    FLast = nullptr;
}

} // namespace plovik::app
