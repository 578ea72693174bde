/*
 * Computes digests piece by piece and renders them as lower-case hex. A hasher takes one of two
 * paths: where Digest maps its kind to an OpenSSL algorithm it owns an EVP context, otherwise
 * Update and HexDigest work on a running CRC value. Construction and HexDigest both end in Reset,
 * so one hasher can serve one run of bytes after another. THashingStream feeds a hasher just the
 * bytes its inner stream reports as moved.
 */
#include "transfer/HashStream.h"

#include <array>
#include <openssl/evp.h>

#include "platform/SysUtils.h"

namespace plovik {

namespace {

// CRC-32 as zlib and the XCRC command compute it (reflected polynomial 0xEDB88320).
const std::array<uint32_t, 256>& CrcTable()
{
    // Built once, on first use; C++ guards the initialisation of a local static, so hashers on
    // several threads can share it. Entry 128, for example, shifts down to 1 in seven rounds and
    // becomes 0xEDB88320 in the eighth.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

const EVP_MD* Digest(THashKind AKind)
{
    switch (AKind) {
    case hkSHA256: return EVP_sha256();
    case hkSHA1: return EVP_sha1();
    case hkMD5: return EVP_md5();
    // Null sends hkCRC32 and hkNone down the path without a context; Update and HexDigest then
    // tell those two apart.
    default: return nullptr;
    }
}

std::string Hex(const unsigned char* AData, size_t ACount)
{
    static const char digits[] = "0123456789abcdef";
    std::string r;
    r.reserve(ACount * 2);
    for (size_t i = 0; i < ACount; ++i) {
        r += digits[AData[i] >> 4];
        r += digits[AData[i] & 15];
    }
    return r;
}

} // namespace

struct THasher::TState {
    EVP_MD_CTX* Context = nullptr;
    uint32_t Crc = 0xFFFFFFFFu;
};

THasher::THasher(THashKind AKind) : FKind(AKind), FState(std::make_unique<TState>())
{
    if (Digest(FKind) != nullptr) {
        FState->Context = EVP_MD_CTX_new();
        if (FState->Context == nullptr)
            throw Exception("EVP_MD_CTX_new failed");
    }
    Reset();
}

THasher::~THasher()
{
    if (FState->Context != nullptr)
        EVP_MD_CTX_free(FState->Context);
}

void THasher::Reset()
{
    FState->Crc = 0xFFFFFFFFu;
    if (FState->Context != nullptr && EVP_DigestInit_ex(FState->Context, Digest(FKind), nullptr) != 1)
        throw Exception("EVP_DigestInit_ex failed");
}

void THasher::Update(const void* AData, size_t ACount)
{
    if (FState->Context != nullptr) {
        EVP_DigestUpdate(FState->Context, AData, ACount);
        return;
    }
    if (FKind != hkCRC32)
        return;
    const auto& table = CrcTable();
    uint32_t crc = FState->Crc;
    const auto* p = static_cast<const unsigned char*>(AData);
    for (size_t i = 0; i < ACount; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    FState->Crc = crc;
}

std::string THasher::HexDigest()
{
    std::string r;
    if (FState->Context != nullptr) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(FState->Context, digest, &length);
        r = Hex(digest, length);
    } else if (FKind == hkCRC32) {
        // The final inversion undoes the all-ones start, so no input at all gives "00000000".
        const uint32_t crc = FState->Crc ^ 0xFFFFFFFFu;
        // Shifts put the highest byte first, so the text does not depend on the machine's byte
        // order.
        const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        r = Hex(bytes, 4);
    }
    // A finalised context takes no more data until it is initialised again.
    Reset();
    return r;
}

const char* THasher::Name(THashKind AKind)
{
    switch (AKind) {
    case hkSHA256: return "SHA-256";
    case hkSHA1: return "SHA-1";
    case hkMD5: return "MD5";
    case hkCRC32: return "CRC32";
    default: return "";
    }
}

size_t THasher::HexLength(THashKind AKind)
{
    switch (AKind) {
    case hkSHA256: return 64;
    case hkSHA1: return 40;
    case hkMD5: return 32;
    case hkCRC32: return 8;
    default: return 0;
    }
}

int64_t THashingStream::Read(void* ABuffer, int64_t ACount)
{
    const int64_t n = FInner->Read(ABuffer, ACount);
    // Only n bytes count, since a read may fall short of ACount; a negative n would turn into a
    // huge size_t.
    if (n > 0)
        FHasher->Update(ABuffer, static_cast<size_t>(n));
    return n;
}

int64_t THashingStream::Write(const void* ABuffer, int64_t ACount)
{
    const int64_t n = FInner->Write(ABuffer, ACount);
    if (n > 0)
        FHasher->Update(ABuffer, static_cast<size_t>(n));
    return n;
}

} // namespace plovik
