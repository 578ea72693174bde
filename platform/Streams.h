// Byte streams with a position and a size: the abstract stream, memory and file streams.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

namespace plovik {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// A stream failure. When the system reported why (a full disk, a failing device), its error
// number and text come with the error beside the message, so that a user can be told.
class EStreamError : public Exception {
public:
    explicit EStreamError(const std::string& AMessage, int32_t ASystemErrorCode = 0);
    // The system's error number, 0 when the failure has none (data that ended early).
    int32_t SystemErrorCode() const { return FSystemErrorCode; }
    // The system's text for SystemErrorCode; empty when that is 0.
    const std::string& SystemErrorText() const { return FSystemErrorText; }

private:
    int32_t FSystemErrorCode;
    std::string FSystemErrorText;
};
// "Stream read error".
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
// "Stream write error".
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
// "Cannot open file \"%s\". %s" with the system's reason.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
// "Cannot create file \"%s\". %s" with the system's reason.
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class TStream : public TObject {
public:
    // Reads up to ACount bytes at the position; returns the number read, 0 at the end.
    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    // Writes ACount bytes at the position; returns the number written.
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
    virtual void SetSize(int64_t ANewSize) = 0;
    virtual int64_t Size();

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t AValue) { Seek(AValue, soBeginning); }

    // Whole-buffer forms: raise EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* ABuffer, int64_t ACount);
    void WriteBuffer(const void* ABuffer, int64_t ACount);
    // Copies ACount bytes (0: the whole source from its start) from ASource; returns the count.
    int64_t CopyFrom(TStream* ASource, int64_t ACount);
};

// A growable block of bytes in memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    void SetSize(int64_t ANewSize) override;
    int64_t Size() override { return FSize; }

    // The stored bytes (valid until the next change of size).
    uint8_t* Memory() const { return FMemory; }
    // Releases the storage: size and position 0.
    void Clear();
    int64_t Capacity() const { return FCapacity; }

protected:
    // Grows the storage to at least ANewCapacity bytes.
    void Reserve(int64_t ANewCapacity);

private:
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;
};

// File open modes: one access mode, optionally combined with one share mode.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010, // others may neither read nor write
    fmShareDenyWrite = 0x0020, // others may read
    fmShareDenyNone = 0x0040,  // others may read and write
    fmCreate = 0xFF00,         // create anew (truncate), read and write
};

// A stream over a local file. Sharing is enforced between cooperating openers with
// advisory locks: exclusive and deny-write opens refuse a file that another opener holds.
// A read or write that the system refuses raises EReadError / EWriteError with its reason.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& AFileName, uint32_t AMode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    void SetSize(int64_t ANewSize) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }
    // A regular file open for reading (not a pipe, a device or a write-only handle):
    // its bytes can be handed to the system to send straight from the file.
    bool IsReadableRegularFile() const;

private:
    std::string FFileName;
    int FHandle = -1;
};

} // namespace plovik
