// The copies of remote files opened for editing: each in a private folder of its own
// (mkdtemp, mode 0700) inside one folder of this run under the runtime directory, and the
// changes saved to them, noticed by looking at each file's status now and then. An editor
// that saves by writing a new file and renaming it over the old one is noticed as well,
// since the path is looked at, not the file first written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plovik::app {

// What a look at a file finds; equal stamps: no change seen.
struct TFileStamp {
    bool Exists = false;
    int64_t Size = -1;
    int64_t ModifiedNs = -1;
    int64_t ChangedNs = -1;
    uint64_t Inode = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& APath);

struct TEditCopy {
    // The copy's full path, the remote file's path and name, and the server it came from.
    std::string Local;
    std::string Remote;
    std::string Name;
    std::string Server;
    // What was last taken as the copy's content (downloaded, uploaded, or a change the
    // user chose not to send): the file's status and a hash of its bytes. A file whose
    // status changed but whose bytes did not (saved unchanged, its mode changed) has no
    // change to send.
    TFileStamp Taken;
    uint64_t Content = 0;
    // A change seen at the last look; it is reported once it has stayed so for a look,
    // so that a save in progress is not taken for the saved file.
    TFileStamp Seen;
};

class TEditCopies {
public:
    // The run's folder goes in ABase (created on the first copy).
    explicit TEditCopies(std::string ABase);
    // Removes the run's folder with every copy in it.
    ~TEditCopies();
    TEditCopies(const TEditCopies&) = delete;
    TEditCopies& operator=(const TEditCopies&) = delete;

    // The folder the runtime files go in: $XDG_RUNTIME_DIR when it is a directory, else
    // the temporary directory.
    static std::string DefaultBase();
    // Removes, in ABase, the folders of runs whose process has ended (a crash leaves its
    // folder behind); the folders of running processes and of other users stay. Returns
    // how many went.
    static int RemoveStale(const std::string& ABase);

    // A new private folder for a copy of AName (a plain name; anything else raises
    // ETransferUnsafeName and makes nothing) and the path of the copy in it.
    std::string NewCopyPath(const std::string& AName);
    // Removes the folder made for APath (a download that failed).
    void Discard(const std::string& APath);
    // Watches ACopy from now on; its content is the file as it stands.
    TEditCopy& Add(TEditCopy ACopy);
    // The copies whose bytes have changed, the change settled, since the last look.
    std::vector<TEditCopy*> Changed();
    // Takes the copy as it stands now for its content.
    static void Take(TEditCopy& ACopy);
    const std::vector<std::unique_ptr<TEditCopy>>& Copies() const { return FCopies; }
    // The run's folder; empty before the first copy.
    const std::string& Folder() const { return FFolder; }

private:
    std::string FBase;
    std::string FFolder;
    std::vector<std::unique_ptr<TEditCopy>> FCopies;
};

} // namespace plovik::app
