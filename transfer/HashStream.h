// Hashes computed while the bytes stream: SHA-256, SHA-1 and MD5 through OpenSSL, CRC-32
// (the zlib polynomial) of our own; and a stream that hashes what passes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Streams.h"
#include "transfer/FileServer.h"

namespace plovik {

class THasher {
public:
    explicit THasher(THashKind AKind);
    ~THasher();
    THasher(const THasher&) = delete;
    THasher& operator=(const THasher&) = delete;

    THashKind Kind() const { return FKind; }
    void Update(const void* AData, size_t ACount);
    // The digest in lower-case hex; the hasher starts over afterwards.
    std::string HexDigest();
    // "SHA-256", "SHA-1", "MD5", "CRC32".
    static const char* Name(THashKind AKind);
    // The length of the hex digest (64, 40, 32, 8).
    static size_t HexLength(THashKind AKind);

private:
    void Reset();

    THashKind FKind;
    struct TState;
    std::unique_ptr<TState> FState;
};

// Passes reads and writes through to AInner and hashes the bytes of both (a stream is
// read or written, not both). Seek, size and position are the inner stream's.
class THashingStream : public TStream {
public:
    THashingStream(TStream* AInner, THasher* AHasher) : FInner(AInner), FHasher(AHasher) {}
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FInner->Seek(AOffset, AOrigin); }
    void SetSize(int64_t ANewSize) override { FInner->SetSize(ANewSize); }
    int64_t Size() override { return FInner->Size(); }

private:
    TStream* FInner;
    THasher* FHasher;
};

} // namespace plovik
