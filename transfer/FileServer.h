// What the transfer engine needs of a file server, whatever protocol it speaks: FTP
// (TFtpFileServer) or another behind the same interface. One instance is one logged-in
// session, used by one thread at a time; only Abort may be called from another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace plovik {

enum TServerEntryKind : uint8_t { sekFile, sekDirectory, sekLink, sekOther };

// One entry of a directory listing; what the server does not say stays unknown.
struct TServerEntry {
    // One plain name as the server sent it (the engine checks it: IsPlainName).
    std::string Name;
    TServerEntryKind Kind = sekFile;
    // -1: unknown.
    int64_t Size = -1;
    // Seconds since 1970-01-01 UTC; -1: unknown.
    int64_t ModifiedTime = -1;
    // The server's permission text ("rwxr-xr-x", MLSD's "perm" facts), owner and group,
    // when it gives them.
    std::string Permissions;
    std::string Owner;
    std::string Group;
    // An identity of the entry that stays the same under every path that leads to it
    // (MLSD's "unique" fact); empty when the server has none.
    std::string UniqueId;
};

// The hashes a server may compute of a file, strongest first.
enum THashKind : uint8_t { hkNone, hkSHA256, hkSHA1, hkMD5, hkCRC32 };

// What a logged-in server offers beyond the basic commands.
struct TServerAbilities {
    // Transfers can start at an offset (download and upload).
    bool Resume = false;
    // The modification time can be set (MFMT).
    bool SetModifiedTime = false;
    // Sizes and times of single files (SIZE, MDTM).
    bool FileSize = false;
    bool FileModifiedTime = false;
    // The strongest hash the server computes; hkNone when none.
    THashKind Hash = hkNone;
};

// The failures a server reports, sorted by what the engine does about them.
enum TServerFailure : uint8_t {
    // The connection is lost, timed out or refused (421), or the server says try again
    // (425, 426 and the other 4xx): reconnect and go on.
    sfTransient,
    // The server refuses this entry for good (530, 550, 553 and the other 5xx).
    sfPermanent,
};

// Called with the running count of bytes moved by the transfer under way.
using TServerProgress = std::function<void(int64_t ABytes)>;

class TFileServer {
public:
    virtual ~TFileServer() = default;

    // Connects and logs in with the settings it was made with.
    virtual void Connect() = 0;
    // Ends the session (quietly when the connection is gone already).
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    virtual TServerAbilities Abilities() = 0;

    // The entries of a directory, without "." and "..". A server that lists no kinds
    // (no MLSD) has each name probed; an entry it cannot tell stays sekOther. With
    // AFindLinks, links are reported as sekLink also where the listing shows them as what
    // they lead to (for a deletion, which must never follow one).
    virtual std::vector<TServerEntry> List(const std::string& APath, bool AFindLinks = false) = 0;
    // The entry of one path, or false when there is none.
    virtual bool Stat(const std::string& APath, TServerEntry& VEntry) = 0;

    // Writes the file's bytes from AOffset on into ASink (at ASink's position). ASize is
    // the file's size when the caller knows it (from a listing), else -1: a server that
    // would ask for the size first can skip that round trip; the copy still runs to the end.
    virtual void Download(const std::string& APath, TStream* ASink, int64_t AOffset,
                          const TServerProgress& AProgress, int64_t ASize = -1) = 0;
    // Stores ASource's bytes from its position on: as the whole file when AOffset is 0,
    // else appended to the AOffset bytes the server holds.
    virtual void Upload(TStream* ASource, const std::string& APath, int64_t AOffset,
                        const TServerProgress& AProgress) = 0;

    virtual void MakeDirectory(const std::string& APath) = 0;
    virtual void RemoveDirectory(const std::string& APath) = 0;
    virtual void DeleteFile(const std::string& APath) = 0;
    virtual void Rename(const std::string& AFrom, const std::string& ATo) = 0;
    // -1 when the server does not say.
    virtual int64_t Size(const std::string& APath) = 0;
    // Seconds since 1970 UTC; -1 when the server does not say.
    virtual int64_t ModifiedTime(const std::string& APath) = 0;
    // False when the server cannot set it.
    virtual bool SetModifiedTime(const std::string& APath, int64_t ATime) = 0;
    // Sets the permission bits of APath to AMode (07777 at most). False when the server
    // cannot change permissions at all (it does not know the command); raises when it
    // refuses this change.
    virtual bool ChangePermissions(const std::string& APath, int32_t AMode) = 0;
    // After an upload: the stored file's size (-1 when the server does not say), and its
    // modification time set to ATime where the server can (VTimeSet says so). A server
    // that can may ask both in one round trip.
    virtual int64_t StoredSize(const std::string& APath, int64_t ATime, bool& VTimeSet)
    {
        const int64_t size = Size(APath);
        VTimeSet = ATime >= 0 && SetModifiedTime(APath, ATime);
        return size;
    }
    // Upload, then StoredSize. A server that can ask for the size (and set the time)
    // with the upload's last requests spares the round trips after it.
    virtual int64_t UploadStored(TStream* ASource, const std::string& APath, int64_t AOffset,
                                 const TServerProgress& AProgress, int64_t ATime, bool& VTimeSet)
    {
        Upload(ASource, APath, AOffset, AProgress);
        return StoredSize(APath, ATime, VTimeSet);
    }
    // The file's hash in lower-case hex, computed by the server with AKind; empty when
    // it cannot.
    virtual std::string Hash(const std::string& APath, THashKind AKind) = 0;

    // Wakes the transfer or command under way from any thread; it ends soon after with
    // an error or (a transfer) cut short. The session may be lost afterwards.
    virtual void Abort() = 0;
    // Ends every wait of the session at once, from any thread, whatever it waits for
    // (a login, a reply, a transfer): the connection is cut without another word, and
    // the session cannot connect again. For a stop that must not wait for a server that
    // has gone quiet.
    virtual void Interrupt() { Abort(); }

    // How the engine treats an error this server raised.
    virtual TServerFailure Classify(const std::exception& AError) const = 0;
};

// Makes a new, unconnected session with the same settings each time: the engine calls
// it once per connection it opens.
using TFileServerFactory = std::function<std::unique_ptr<TFileServer>()>;

} // namespace plovik
