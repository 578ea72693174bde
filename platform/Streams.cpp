/*
 * Moves bytes between callers and either a growable memory block or a Unix file descriptor,
 * through one shared position per stream. The base class builds its whole-buffer and copy
 * operations on the virtual Read, Write and Seek, so those may return short counts and the loops
 * here make up the rest. A count of zero or less from them becomes an exception in the
 * whole-buffer forms. File streams settle access, lock and truncation in the constructor, in that
 * order, and hold the descriptor and its lock until destruction.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plovik {

namespace {

constexpr const char* SReadError = "Stream read error";
constexpr const char* SWriteError = "Stream write error";
constexpr const char* SFOpenError = "Cannot open file \"%s\". %s";
constexpr const char* SFCreateError = "Cannot create file \"%s\". %s";

} // namespace

// The system text is fetched at construction. Code 0 gets an empty text, because the system's own
// text for 0 would describe success.
EStreamError::EStreamError(const std::string& AMessage, int32_t ASystemErrorCode)
    : Exception(AMessage), FSystemErrorCode(ASystemErrorCode),
      FSystemErrorText(ASystemErrorCode == 0 ? std::string() : SysErrorMessage(ASystemErrorCode))
{
}

// Finds the size by seeking to the end and back, so the position is saved first and restored
// before returning.
int64_t TStream::Size()
{
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* ABuffer, int64_t ACount)
{
    auto* p = static_cast<uint8_t*>(ABuffer);
    while (ACount > 0) {
        int64_t n = Read(p, ACount);
        // Data that ends early raises without a system code. The bytes read so far stay in the
        // buffer and the position stays after them.
        if (n <= 0)
            throw EReadError(SReadError);
        p += n;
        ACount -= n;
    }
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount)
{
    const auto* p = static_cast<const uint8_t*>(ABuffer);
    while (ACount > 0) {
        int64_t n = Write(p, ACount);
        if (n <= 0)
            throw EWriteError(SWriteError);
        p += n;
        ACount -= n;
    }
}

int64_t TStream::CopyFrom(TStream* ASource, int64_t ACount)
{
    // A count of 0 means the whole source, rewound first, so a caller whose computed length is 0
    // gets a full copy. Other counts start at the source's current position.
    if (ACount == 0) {
        ASource->SetPosition(0);
        ACount = ASource->Size();
    }
    int64_t total = ACount;
    uint8_t buffer[65536];
    while (ACount > 0) {
        // 150000 bytes go as 65536, 65536 and 18928. If the source ends early, ReadBuffer raises
        // after the earlier chunks have already been written.
        int64_t n = std::min<int64_t>(ACount, sizeof buffer);
        ASource->ReadBuffer(buffer, n);
        WriteBuffer(buffer, n);
        ACount -= n;
    }
    return total;
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::Reserve(int64_t ANewCapacity)
{
    if (ANewCapacity <= FCapacity)
        return;
    // Grows by at least half so that many small writes do not reallocate each time, then rounds up
    // to a multiple of 8192. With capacity 8192 and 8193 bytes needed, half more gives 12288,
    // which rounds to 16384.
    int64_t capacity = std::max<int64_t>(ANewCapacity, FCapacity + FCapacity / 2);
    capacity = (capacity + 8191) & ~int64_t{8191};
    void* p = std::realloc(FMemory, static_cast<size_t>(capacity));
    // A failed realloc leaves the old block valid, so FMemory and FCapacity are changed only after
    // this check.
    if (p == nullptr)
        throw std::bad_alloc();
    FMemory = static_cast<uint8_t*>(p);
    FCapacity = capacity;
}

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount)
{
    if (ACount <= 0 || FPosition >= FSize)
        return 0;
    int64_t n = std::min(ACount, FSize - FPosition);
    std::memcpy(ABuffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount)
{
    // A negative position accepts nothing, which WriteBuffer reports as a write error.
    if (ACount <= 0 || FPosition < 0)
        return 0;
    int64_t end = FPosition + ACount;
    if (end > FSize) {
        Reserve(end);
        // A write beyond the end zeroes the gap: with size 10 and position 15, bytes 10 to 14
        // become zero before the new data lands at 15.
        if (FPosition > FSize)
            std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FMemory + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = end;
    return ACount;
}

// The position is not limited to the size. Past the end, Read returns 0 and the block grows only
// when something is written.
int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    switch (AOrigin) {
    case soBeginning: FPosition = AOffset; break;
    case soCurrent: FPosition += AOffset; break;
    case soEnd: FPosition = FSize + AOffset; break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t ANewSize)
{
    if (ANewSize < 0)
        ANewSize = 0;
    if (ANewSize > FSize) {
        Reserve(ANewSize);
        // Bytes above FSize may be left from before an earlier shrink, which keeps the storage, so
        // growing must clear them.
        std::memset(FMemory + FSize, 0, static_cast<size_t>(ANewSize - FSize));
    }
    FSize = ANewSize;
    if (FPosition > FSize)
        FPosition = FSize;
}

void TMemoryStream::Clear()
{
    std::free(FMemory);
    FMemory = nullptr;
    FSize = FPosition = FCapacity = 0;
}

TFileStream::TFileStream(const std::string& AFileName, uint32_t AMode) : FFileName(AFileName)
{
    // Creation is tested first, because the low bits of fmCreate are 0 and would otherwise read as
    // fmOpenRead.
    bool create = (AMode & 0xFF00) == fmCreate;
    int flags = O_CLOEXEC;
    if (create)
        flags |= O_RDWR | O_CREAT;
    else if ((AMode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((AMode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    FHandle = ::open(AFileName.c_str(), flags, 0666);
    if (FHandle < 0) {
        int err = errno;
        if (create)
            throw EFCreateError(Format(SFCreateError, {AFileName, SysErrorMessage(err)}), err);
        throw EFOpenError(Format(SFOpenError, {AFileName, SysErrorMessage(err)}), err);
    }
    uint32_t share = AMode & 0xF0;
    // Creating takes the exclusive lock whatever the share mode. Deny-write openers share their
    // lock and can coexist, while deny-none or no share mode takes no lock at all. LOCK_NB makes a
    // conflict fail at once instead of waiting.
    int lock = create || share == fmShareExclusive ? LOCK_EX : share == fmShareDenyWrite ? LOCK_SH : 0;
    if (lock != 0 && ::flock(FHandle, lock | LOCK_NB) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here,
        // after errno is saved because close may change it.
        int err = errno;
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError(Format(SFOpenError, {AFileName, SysErrorMessage(err)}), err);
    }
    // Truncate only once the lock is held, so a file in use is never emptied; and only a
    // file that holds bytes. On ext4 a truncation to nothing, even of an empty file, marks
    // the file as being replaced: its close then pushes the whole new content to the disk
    // (about a third of a second for a GiB), holding the caller and a window's events.
    struct stat info = {};
    if (create && !(::fstat(FHandle, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) &&
        ::ftruncate(FHandle, 0) != 0) {
        int err = errno;
        ::close(FHandle);
        FHandle = -1;
        throw EFCreateError(Format(SFCreateError, {AFileName, SysErrorMessage(err)}), err);
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    for (;;) {
        ssize_t n = ::read(FHandle, ABuffer, static_cast<size_t>(ACount));
        if (n >= 0)
            return n;
        // A call interrupted by a signal before moving data is simply repeated; other errors raise
        // with the system's code.
        if (errno != EINTR)
            throw EReadError(SReadError, errno);
    }
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    for (;;) {
        ssize_t n = ::write(FHandle, ABuffer, static_cast<size_t>(ACount));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            throw EWriteError(SWriteError, errno);
    }
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    int whence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TFileStream::IsReadableRegularFile() const
{
    struct stat info;
    if (FHandle < 0 || ::fstat(FHandle, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Read-only access is the value 0, not a bit, so the access mode is masked out and compared
    // with write-only.
    const int flags = ::fcntl(FHandle, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

void TFileStream::SetSize(int64_t ANewSize)
{
    int64_t pos = Position();
    if (::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0)
        throw EWriteError(SWriteError, errno);
    // ftruncate leaves the file position alone, so it is pulled back here, as the memory stream
    // does when it shrinks.
    if (pos > ANewSize)
        Seek(ANewSize, soBeginning);
}

} // namespace plovik
