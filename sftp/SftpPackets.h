// The SFTP packets the client writes itself (uploads with many writes in flight, small
// downloads with their close in the same round trip, the check-file request) and the
// replies it reads back: built and parsed here, bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plovik {

// Longer replies are refused: the replies read here (status, handle, attributes, hash, the
// data of one read) are short.
inline constexpr uint32_t MaxSftpReplyLength = 256 * 1024;

// One request: the type, the request id (none for INIT), the fields in order.
class TSftpPacket {
public:
    explicit TSftpPacket(uint8_t AType);
    TSftpPacket(uint8_t AType, uint32_t AId);
    void AddUInt32(uint32_t AValue);
    void AddUInt64(uint64_t AValue);
    // A length and the bytes.
    void AddString(std::string_view AValue);
    // The packet with its length in front, as it goes out.
    const std::string& Bytes();
    // Room for a body of ABytes.
    void Reserve(size_t ABytes);

private:
    std::string FBody;
};

// A reply; the fields its type does not carry stay empty. Parse raises
// ESftpProtocolError for a reply cut short.
struct TSftpReply {
    uint8_t Type = 0;
    uint32_t Id = 0;
    // STATUS: the code and the message.
    uint32_t Status = 0;
    std::string Message;
    // HANDLE.
    std::string Handle;
    // DATA: the bytes read; what follows the id of any other reply (EXTENDED_REPLY's data).
    std::string Data;

    static TSftpReply Parse(const std::string& ABody);
    // The hash of a check-file reply's data (the algorithm's name, then the hash bytes)
    // in lower-case hex.
    static std::string CheckFileDigest(const std::string& AData);
    // The size in an ATTRS reply's data; -1 when the attributes do not hold one.
    static int64_t AttributesSize(const std::string& AData);
};

} // namespace plovik
