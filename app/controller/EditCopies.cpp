/*
 * Keeps temporary copies of remote files on disk and finds out when their contents change.
 * NewCopyPath makes the folder, the caller fills the file and then calls Add, or Discard if that
 * failed. Changed is meant to be polled: it compares cheap status stamps first and hashes a file
 * only when its stamp has moved and then held still. Take accepts the present state as the new
 * baseline. The destructor removes the run's folder, and RemoveStale clears those left by ended
 * processes, which it recognises by the process number in the folder name.
 */
#include "app/controller/EditCopies.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SysUtils.h"
#include "transfer/PathRules.h"

namespace plovik::app {

namespace {

constexpr const char* FolderPrefix = "plovik-edit-";

int64_t Nanoseconds(const timespec& ATime) { return static_cast<int64_t>(ATime.tv_sec) * 1000000000 + ATime.tv_nsec; }

// A folder made by mkdtemp from ATemplate; raises with the system's reason.
std::string MakePrivateFolder(std::string ATemplate)
{
    // mkdtemp writes the name it chose over the X characters in ATemplate, so the same string is
    // the result. That is why the parameter is taken by value.
    if (::mkdtemp(ATemplate.data()) == nullptr)
        throw Exception("Cannot create the folder " + ATemplate + ": " + SysErrorMessage(errno));
    return ATemplate;
}

void RemoveTree(const std::string& APath)
{
    // Failures are swallowed: the destructor calls this too, and an exception there would end the
    // program.
    std::error_code ignored;
    // remove_all does not follow links: a link put into the folder removes only itself.
    std::filesystem::remove_all(APath, ignored);
}

// FNV-1a over the file's bytes; 0 when it cannot be read.
uint64_t ContentHash(const std::string& APath)
{
    std::FILE* file = std::fopen(APath.c_str(), "rb");
    if (file == nullptr)
        return 0;
    uint64_t hash = 1469598103934665603ull;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        for (size_t i = 0; i < count; ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    std::fclose(file);
    return hash;
}

} // namespace

TFileStamp StampOf(const std::string& APath)
{
    struct stat st {};
    TFileStamp stamp;
    // A file that cannot be examined gives the default stamp with Exists false.
    if (::stat(APath.c_str(), &st) != 0)
        return stamp;
    stamp.Exists = true;
    stamp.Size = static_cast<int64_t>(st.st_size);
    stamp.ModifiedNs = Nanoseconds(st.st_mtim);
    // The change time still moves when a program sets the modification time back after saving.
    stamp.ChangedNs = Nanoseconds(st.st_ctim);
    stamp.Inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

TEditCopies::TEditCopies(std::string ABase) : FBase(std::move(ABase)) {}

TEditCopies::~TEditCopies()
{
    if (!FFolder.empty())
        RemoveTree(FFolder);
}

std::string TEditCopies::DefaultBase()
{
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        struct stat st {};
        // A relative value is passed over as if unset, and the first variable naming an existing
        // directory wins.
        if (value != nullptr && value[0] == '/' && ::stat(value, &st) == 0 && S_ISDIR(st.st_mode))
            return value;
    }
    return "/tmp";
}

int TEditCopies::RemoveStale(const std::string& ABase)
{
    int removed = 0;
    std::error_code error;
    const std::string prefix = FolderPrefix;
    // If ABase cannot be opened, the error overload yields an empty range and nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(ABase, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const size_t dash = name.find('-', prefix.size());
        if (dash == std::string::npos || dash == prefix.size())
            continue;
        // In "plovik-edit-4321-aB3dE9" the digits are the "4321" between the prefix and the next
        // dash.
        const std::string digits = name.substr(prefix.size(), dash - prefix.size());
        // At most nine digits means at most 999999999, which fits a 32-bit number, so the
        // conversion below cannot overflow or throw.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        // A process of that number still runs (or is another user's): its folder stays.
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        const std::string path = entry.path().string();
        // lstat keeps a link with a matching name from passing as a folder.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        RemoveTree(path);
        ++removed;
    }
    return removed;
}

std::string TEditCopies::NewCopyPath(const std::string& AName)
{
    CheckPlainName(AName);
    // The process number goes into the name so that a later run's RemoveStale can tell whether the
    // owner still lives.
    if (FFolder.empty())
        FFolder = MakePrivateFolder(JoinPath(FBase, FolderPrefix + std::to_string(::getpid()) + "-XXXXXX"));
    // A subfolder per copy lets two remote files of the same name be open together.
    return JoinPath(MakePrivateFolder(JoinPath(FFolder, "XXXXXX")), AName);
}

void TEditCopies::Discard(const std::string& APath)
{
    const size_t slash = APath.find_last_of('/');
    // Only a folder of this run's own.
    if (FFolder.empty() || slash == std::string::npos || APath.compare(0, FFolder.size() + 1, FFolder + "/") != 0)
        return;
    RemoveTree(APath.substr(0, slash));
}

void TEditCopies::Take(TEditCopy& ACopy)
{
    ACopy.Taken = StampOf(ACopy.Local);
    ACopy.Content = ContentHash(ACopy.Local);
}

TEditCopy& TEditCopies::Add(TEditCopy ACopy)
{
    Take(ACopy);
    ACopy.Seen = ACopy.Taken;
    // Copies are held by pointer so that the addresses returned here and by Changed stay valid as
    // the vector grows.
    FCopies.push_back(std::make_unique<TEditCopy>(std::move(ACopy)));
    return *FCopies.back();
}

std::vector<TEditCopy*> TEditCopies::Changed()
{
    std::vector<TEditCopy*> changed;
    for (const auto& copy : FCopies) {
        const TFileStamp now = StampOf(copy->Local);
        // Gone: an editor between writing its new file and renaming it; looked at again later.
        if (!now.Exists || now == copy->Taken) {
            copy->Seen = now;
            continue;
        }
        // Say the accepted size is 100. A look that finds 140 just records it in Seen; if the next
        // finds the same stamp the bytes are hashed, but if it finds 180 the wait starts again.
        if (now == copy->Seen) {
            // Equal bytes move the baseline stamp, so the file is not hashed again at the next
            // look. A real change is reported at further looks until the caller passes the copy to
            // Take.
            if (ContentHash(copy->Local) == copy->Content)
                copy->Taken = now;
            else
                changed.push_back(copy.get());
        }
        copy->Seen = now;
    }
    return changed;
}

} // namespace plovik::app
