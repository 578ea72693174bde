/*
 * Wraps the POSIX file calls and turns their failures into exceptions that carry the path, made
 * printable, and the system's text. The free functions work on paths: they look up entries, list
 * names, make directories and set times. TLocalFile works on a descriptor instead: a factory opens
 * it, checks the file's type where an existing file is opened, and hands the caller a new object
 * that owns the descriptor until Close or the destructor gives it up.
 */
#include "transfer/LocalFiles.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "transfer/ServerText.h"

namespace plovik {

ETransferLocalError ETransferLocalError::FromErrno(const std::string& APath, int AError)
{
    return ETransferLocalError(Format(RSTransferLocalError, {PrintableText(APath), SysErrorMessage(AError)}));
}

TLocalEntry LocalEntry(const std::string& APath, bool AFollowLinks)
{
    TLocalEntry r;
    struct stat st {};
    // Any failure, not just a missing file, returns the defaults: Exists false, Size -1. Link can
    // be true only through lstat, as stat reports the link's target.
    if ((AFollowLinks ? ::stat(APath.c_str(), &st) : ::lstat(APath.c_str(), &st)) != 0)
        return r;
    r.Exists = true;
    r.Directory = S_ISDIR(st.st_mode);
    r.Regular = S_ISREG(st.st_mode);
    r.Link = S_ISLNK(st.st_mode);
    r.Size = static_cast<int64_t>(st.st_size);
    r.ModifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    r.Device = static_cast<uint64_t>(st.st_dev);
    r.Inode = static_cast<uint64_t>(st.st_ino);
    return r;
}

std::vector<std::string> LocalNames(const std::string& ADirectory)
{
    // The deleter closes the directory on every way out, also when adding a name throws; it is not
    // called for a null pointer.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ADirectory.c_str()), ::closedir);
    if (!dir)
        throw ETransferLocalError::FromErrno(ADirectory, errno);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

void MakeLocalDirectory(const std::string& APath)
{
    if (::mkdir(APath.c_str(), 0777) == 0)
        return;
    const int error = errno;
    if (error != EEXIST)
        throw ETransferLocalError::FromErrno(APath, error);
    // Not following links matters here: a link to a directory would otherwise pass as a directory.
    const TLocalEntry there = LocalEntry(APath, false);
    if (there.Link)
        throw ETransferLocalError(Format(RSTransferLocalLink, {PrintableText(APath)}));
    if (!there.Directory)
        throw ETransferLocalError(Format(RSTransferLocalNotDirectory, {PrintableText(APath)}));
}

void SetLocalModifiedTime(const std::string& APath, int64_t ATime)
{
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only times[1], the modification time, is written.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ATime);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, APath.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw ETransferLocalError::FromErrno(APath, errno);
}

TLocalFile* TLocalFile::CreateNew(const std::string& APath)
{
    // O_EXCL makes the existence check and the creation a single step, so nothing can slip in
    // between. The process's umask still narrows 0666.
    const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ETransferLocalError::FromErrno(APath, errno);
    return new TLocalFile(APath, fd);
}

TLocalFile* TLocalFile::OpenForResume(const std::string& APath)
{
    const int fd = ::open(APath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW, open reports a link in the last part of the path as ELOOP; links among
        // the parent directories are still followed.
        if (error == ELOOP)
            throw ETransferLocalError(Format(RSTransferLocalLink, {PrintableText(APath)}));
        throw ETransferLocalError::FromErrno(APath, error);
    }
    struct stat st {};
    // Asking the descriptor rather than the path checks the very file that was opened, even if the
    // name has since come to mean another.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ETransferLocalError(Format(RSTransferNotRegular, {PrintableText(APath)}));
    }
    auto* file = new TLocalFile(APath, fd);
    // Starts at the end, so the next Write appends; a caller that wants another offset has to
    // seek.
    file->Seek(0, soEnd);
    return file;
}

TLocalFile* TLocalFile::OpenForReading(const std::string& APath)
{
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ETransferLocalError::FromErrno(APath, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ETransferLocalError(Format(RSTransferNotRegular, {PrintableText(APath)}));
    }
    return new TLocalFile(APath, fd);
}

TLocalFile::~TLocalFile()
{
    // The result of close is dropped here; a caller that must learn of a late write failure calls
    // Close first.
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TLocalFile::Read(void* ABuffer, int64_t ACount)
{
    for (;;) {
        const ssize_t n = ::read(FHandle, ABuffer, static_cast<size_t>(ACount));
        if (n >= 0)
            return n;
        // A signal that interrupts the read before any data arrives just repeats it; a return of 0
        // means the end of the file.
        if (errno != EINTR)
            throw EReadError(Format(RSTransferLocalError, {PrintableText(FPath), SysErrorMessage(errno)}), errno);
    }
}

int64_t TLocalFile::Write(const void* ABuffer, int64_t ACount)
{
    const char* data = static_cast<const char*>(ABuffer);
    int64_t done = 0;
    // write may take less than it was given: of 100 bytes it may accept 60, and the next round
    // sends the 40 from data + 60. So a normal return means all of ACount was written.
    while (done < ACount) {
        const ssize_t n = ::write(FHandle, data + done, static_cast<size_t>(ACount - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError(Format(RSTransferLocalError, {PrintableText(FPath), SysErrorMessage(errno)}), errno);
        done += n;
    }
    return done;
}

int64_t TLocalFile::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    const int whence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
    if (r < 0)
        throw EStreamError(Format(RSTransferLocalError, {PrintableText(FPath), SysErrorMessage(errno)}), errno);
    return static_cast<int64_t>(r);
}

void TLocalFile::SetSize(int64_t ANewSize)
{
    if (::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0)
        throw EWriteError(Format(RSTransferLocalError, {PrintableText(FPath), SysErrorMessage(errno)}), errno);
}

int64_t TLocalFile::Size()
{
    struct stat st {};
    // Reports failure as -1, where the other operations raise.
    if (::fstat(FHandle, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

void TLocalFile::Close()
{
    if (FHandle < 0)
        return;
    const int fd = FHandle;
    // Cleared before the close, so that neither a second Close nor the destructor closes the
    // number again, even when the error below is raised; by then it could belong to another file.
    FHandle = -1;
    if (::close(fd) != 0)
        throw EWriteError(Format(RSTransferLocalError, {PrintableText(FPath), SysErrorMessage(errno)}), errno);
}

} // namespace plovik
