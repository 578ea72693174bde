// TmForm's drops: entries dragged from one pane to the other are queued for copying,
// local files dropped from the desktop are uploaded, and entries dropped on a folder
// of their own pane move into it after a question. Everything dropped is checked
// before anything is queued or moved.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/controller/AppStrings.h"
#include "app/controller/LocalFileSystem.h"
#include "base/IdResourceStrings.h"
#include "transfer/FtpFileServer.h"
#include "transfer/PathRules.h"

namespace plovik::app {

namespace {

// Gives the value of a hexadecimal digit in either case, and -1 for anything else, which the URL
// decoder treats as a bad escape.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path of a file:// URL (file:///path or file://localhost/path, percent
// escapes decoded); false for any other URL, a remote host, a bad escape or a NUL.
bool LocalPathOfUrl(const std::string& AUrl, std::string& VPath)
{
    static const char scheme[] = "file://";
    // The array's size includes its closing NUL, hence the - 1: seven characters are compared, in
    // any letter case.
    if (AUrl.size() < sizeof scheme - 1 || ::strncasecmp(AUrl.c_str(), scheme, sizeof scheme - 1) != 0)
        return false;
    std::string rest = AUrl.substr(sizeof scheme - 1);
    // Any other host name stays in front of the path, so the test for a leading slash below
    // refuses it.
    if (rest.compare(0, 9, "localhost") == 0)
        rest.erase(0, 9);
    // This looks at the text before decoding: a raw ? or # starts a query or fragment and is
    // refused, while a file name holding one arrives as %3F or %23 and passes.
    if (rest.empty() || rest[0] != '/' || rest.find_first_of("?#") != std::string::npos)
        return false;
    VPath.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            VPath += rest[i];
            continue;
        }
        // Both digits must lie inside the string, so a trailing "%4" gives -1 and is refused.
        // "%20" gives 2 and 0, which make 32, a space; "%00" is refused because a NUL would cut
        // the path short in the system calls.
        const int high = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? HexDigit(rest[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        VPath += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // "/home/a/" becomes "/home/a", so that DropUpload finds the name after the last slash. The
    // root "/" is left as it is.
    while (VPath.size() > 1 && VPath.back() == '/')
        VPath.pop_back();
    return true;
}

// „a”, „b”: the names as a question lists them.
std::string QuotedNames(const std::vector<std::string>& ANames)
{
    std::string text;
    for (const std::string& name : ANames)
        text += (text.empty() ? "„" : ", „") + name + "”";
    return text;
}

} // namespace

// Turns the entry dropped on into a destination directory: empty AInto means the directory shown,
// the parent entry means the one above, and another name must be a folder in the pane. With
// AOrShown a name that turns out to be a file falls back to the directory shown; without it that
// raises.
std::string TmForm::DropTarget(bool ARemote, const std::string& AInto, bool AOrShown)
{
    const std::string directory = ARemote ? FRemoteDirectory : FView->LocalDirectory();
    if (AInto.empty())
        return directory;
    if (AInto == AppStrings::ParentEntry)
        return ParentDirectory(directory);
    CheckLocalName(AInto);
    const std::string path = JoinPath(directory, AInto);
    bool folder = false;
    if (ARemote) {
        bool listed = false;
        // A remote name has to be in the list as it stands now, or the drop is refused before the
        // server is asked about it.
        for (const std::string& item : FRemoteItems.Lines())
            listed = listed || item == AInto;
        if (!listed)
            throw Exception(Format(AppStrings::DropNoFolder, {AInto}));
        TEntryKind kind = FKinds.Kind(path);
        if (kind == ekUnknown) {
            // The listing did not say (NLST): the server's own word.
            TServerEntry entry;
            // A name the server cannot describe counts as a file here. The answer is remembered,
            // so a further drop on the same entry can be settled without another request.
            kind = StatRemoteEntry(path, entry) && entry.Kind == sekDirectory ? ekDirectory : ekFile;
            FKinds.Learn(path, kind);
        }
        folder = kind == ekDirectory;
    } else {
        struct stat info {};
        // stat follows links, so a link to a directory is accepted as a folder.
        folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (folder)
        return path;
    // A copy dropped on a file goes into the directory that shows it.
    if (AOrShown)
        return directory;
    throw Exception(Format(AppStrings::DropNoFolder, {AInto}));
}

void TmForm::DropCopy(bool AFromRemote, const std::string& ADirectory, const std::vector<std::string>& ANames,
                      const std::string& AInto)
{
    // The arguments are captured by copy because RunCommand may hold the command in FDeferred and
    // run it after this method has returned, when references to them would dangle.
    RunCommand([=, this] {
        if (AFromRemote) {
            // The names belong to the directory the drag came from. If the remote pane shows
            // another one by the time the command runs, the drop is refused.
            if (ADirectory != FRemoteDirectory)
                throw Exception(AppStrings::DropStale);
            QueueDownloads(ADirectory, ANames, DropTarget(false, AInto, true));
            return;
        }
        // The whole list is built before the queue is touched, so one missing file stops the drop
        // with nothing queued.
        std::vector<TLocalEntry> entries;
        for (const std::string& name : ANames) {
            CheckLocalName(name);
            struct stat info {};
            const std::string path = JoinPath(ADirectory, name);
            if (::stat(path.c_str(), &info) != 0)
                throw ELocalFileError(Format(AppStrings::DropMissing, {path, SysErrorMessage(errno)}));
            entries.push_back({name, S_ISDIR(info.st_mode)});
        }
        if (!SessionOpen())
            throw EIdException(RSNotConnected);
        QueueUploads(ADirectory, entries, DropTarget(true, AInto, true));
    });
}

void TmForm::DropUpload(const std::vector<std::string>& AUrls, const std::string& AInto)
{
    RunCommand([=, this] {
        struct TDropped {
            std::string Directory;
            TLocalEntry Entry;
        };
        // Items are collected here first and queued in a second loop, so a bad URL at the end of
        // the list does not leave the earlier ones queued.
        std::vector<TDropped> dropped;
        for (const std::string& url : AUrls) {
            std::string path;
            if (!LocalPathOfUrl(url, path))
                throw Exception(Format(AppStrings::DropNotLocal, {url}));
            // A decoded path begins with a slash, so one is found: "/home/u/a.txt" splits into
            // "/home/u" and "a.txt".
            const size_t slash = path.find_last_of('/');
            const std::string name = path.substr(slash + 1);
            // A plain name, and no control character, which a command line to the
            // server could not carry.
            bool plain = std::none_of(name.begin(), name.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
            try {
                CheckLocalName(name);
            } catch (const Exception&) {
                plain = false;
            }
            if (!plain)
                throw Exception(Format(AppStrings::DropBadName, {path}));
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0)
                throw ELocalFileError(Format(AppStrings::DropMissing, {path, SysErrorMessage(errno)}));
            // For "/a.txt" the last slash is at 0 and the part before it would be empty, so the
            // directory is given as "/".
            dropped.push_back({slash == 0 ? "/" : path.substr(0, slash), {name, S_ISDIR(info.st_mode)}});
        }
        if (!SessionOpen())
            throw EIdException(RSNotConnected);
        // The destination is resolved once, ahead of the first upload, so a failure here also
        // leaves the queue untouched.
        const std::string target = DropTarget(true, AInto, true);
        // Dropped files may come from different directories, so each goes to the queue with its
        // own source directory.
        for (const TDropped& item : dropped)
            QueueUploads(item.Directory, {item.Entry}, target);
    });
}

void TmForm::DropMove(bool ARemote, const std::string& ADirectory, const std::vector<std::string>& ANames,
                      const std::string& AInto)
{
    RunCommand([=, this] { MoveInto(ARemote, ADirectory, ANames, AInto, true); });
}

// Moves the selection of the active pane to a folder whose name the user types. It goes through
// the same checks as a dropped move, and an empty or dismissed answer ends it with nothing
// changed.
void TmForm::MoveToClick()
{
    RunCommand([this] {
        const bool remote = FView->RemoteDown();
        std::vector<std::string> names;
        if (remote) {
            names = SelectedRemoteEntries();
        } else {
            for (const TLocalEntry& entry : SelectedLocalEntries())
                names.push_back(entry.Name);
        }
        std::string into;
        if (!FView->AskName(AppStrings::MoveCaption, Format(AppStrings::MoveToPrompt, {QuotedNames(names)}), into) ||
            into.empty())
            return;
        // The parent is known to DropTarget by the window's own entry, so a typed ".." is
        // translated to it.
        if (into == "..")
            into = AppStrings::ParentEntry;
        // The last argument skips the question, since the user has just typed the destination.
        MoveInto(remote, remote ? FRemoteDirectory : FView->LocalDirectory(), names, into, false);
    });
}

// Works in three stages: validate the names and the destination, ask if AAsk is set, then rename
// one by one. A refusal in the first two stages leaves everything in place, while a failure during
// the renames leaves the earlier entries moved.
void TmForm::MoveInto(bool ARemote, const std::string& ADirectory, const std::vector<std::string>& ANames,
                      const std::string& AInto, bool AAsk)
{
    if (ADirectory != (ARemote ? FRemoteDirectory : FView->LocalDirectory()))
        throw Exception(AppStrings::DropStale);
    if (ARemote && !SessionOpen())
        throw EIdException(RSNotConnected);
    for (const std::string& name : ANames) {
        if (name == AppStrings::ParentEntry)
            throw EUnsafeRemoteName(name);
        CheckLocalName(name);
        // The folder dropped on is one of those dragged: it cannot hold itself.
        if (name == AInto)
            throw Exception(Format(AppStrings::MoveIntoItself, {name}));
    }
    if (ANames.empty())
        return;
    // With false, a target that is a file raises. Falling back to the directory shown would mean
    // moving the entries onto themselves.
    const std::string target = DropTarget(ARemote, AInto, false);
    // Nothing already there is replaced (RNTO and rename(2) would, without a word).
    for (const std::string& name : ANames) {
        const std::string to = JoinPath(target, name);
        bool taken = false;
        if (ARemote) {
            TServerEntry entry;
            taken = StatRemoteEntry(to, entry);
        } else {
            struct stat info {};
            // lstat sees the link itself, so even a link that points nowhere counts as a taken
            // name.
            taken = ::lstat(to.c_str(), &info) == 0;
        }
        if (taken)
            throw Exception(Format(AppStrings::NameTaken, {to}));
    }
    if (AAsk && !FView->AskMove(Format(AppStrings::MoveQuestion, {QuotedNames(ANames), target})))
        return;
    for (const std::string& name : ANames) {
        const std::string from = JoinPath(ADirectory, name);
        const std::string to = JoinPath(target, name);
        if (ARemote) {
            // The kind is read before the rename because it is filed under the old path, which is
            // forgotten below; the new path then inherits it without a question to the server.
            const TEntryKind kind = FKinds.Kind(from);
            if (FRemote != nullptr)
                RemoteRename(from, to);
            else
                FidFTP->Rename(from, to);
            FKinds.Forget(from);
            FKinds.Learn(to, kind);
        } else if (::rename(from.c_str(), to.c_str()) != 0) {
            throw ELocalFileError(Format(AppStrings::CannotRename, {from, SysErrorMessage(errno)}));
        }
        // Lets a stop or close take effect between two entries; those already renamed stay where
        // they went.
        CheckStop();
    }
    RefreshBothPanes();
}

} // namespace plovik::app
