// The local side of transfers, written so that a download never leaves its target: part
// files are created exclusively and never through a link, only a regular file is resumed
// or overwritten in place, and a directory in the way is entered only when it is a real
// directory (never a link to one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace plovik {

// A local file operation that failed: the path and the system's reason.
class ETransferLocalError : public Exception {
public:
    using Exception::Exception;
    // "<path>: <the system's text for AError>".
    static ETransferLocalError FromErrno(const std::string& APath, int AError);
};

struct TLocalEntry {
    bool Exists = false;
    bool Directory = false;
    bool Regular = false;
    bool Link = false;
    int64_t Size = -1;
    // Seconds since 1970 UTC.
    int64_t ModifiedTime = -1;
    uint64_t Device = 0;
    uint64_t Inode = 0;
};

// lstat (AFollowLinks off) or stat of the path; Exists is false when there is nothing.
TLocalEntry LocalEntry(const std::string& APath, bool AFollowLinks);
// Every name in a local directory but "." and "..", in byte order.
std::vector<std::string> LocalNames(const std::string& ADirectory);
// Makes the directory; one that is there already is taken as it is, unless it is a link
// or not a directory (ETransferLocalError).
void MakeLocalDirectory(const std::string& APath);
// Sets the modification time of the path itself (a link is never followed).
void SetLocalModifiedTime(const std::string& APath, int64_t ATime);

// A local file over a descriptor, opened in one of the safe ways below.
class TLocalFile : public TStream {
public:
    // A new file that must not exist (O_CREAT|O_EXCL|O_NOFOLLOW): a part file, or a link
    // planted under its name, is refused (EEXIST) rather than written through.
    static TLocalFile* CreateNew(const std::string& APath);
    // An existing regular file for writing at its end; a link or anything but a regular
    // file is refused.
    static TLocalFile* OpenForResume(const std::string& APath);
    // A file to read (links followed: the upload of a tree sends what its links show).
    static TLocalFile* OpenForReading(const std::string& APath);
    ~TLocalFile() override;
    TLocalFile(const TLocalFile&) = delete;
    TLocalFile& operator=(const TLocalFile&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    void SetSize(int64_t ANewSize) override;
    int64_t Size() override;
    const std::string& Path() const { return FPath; }
    // Flushes and closes, raising when the system reports a write failure.
    void Close();

private:
    TLocalFile(std::string APath, int AHandle) : FPath(std::move(APath)), FHandle(AHandle) {}

    std::string FPath;
    int FHandle = -1;
};

} // namespace plovik
