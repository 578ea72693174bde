/*
 * Builds SFTP requests and decodes replies, with integers in network byte order. A request grows
 * in one buffer as fields are appended, and its length is written in front only when the finished
 * bytes are asked for. A reply goes the other way: a cursor walks over it, checking what is left
 * before each read, and the type byte decides which fields follow. Replies with no layout of their
 * own here keep their raw data, which the two static helpers decode later.
 */
#include "sftp/SftpPackets.h"

#include <libssh/sftp.h>

#include "platform/SysUtils.h"
#include "sftp/SftpExceptions.h"

namespace plovik {

namespace {

// Reads the fields of a reply in order; running past its end raises.
class TReader {
public:
    // Only a reference is kept, so the string must outlive the reader.
    explicit TReader(const std::string& ABytes) : FBytes(ABytes) {}
    uint8_t Byte()
    {
        Need(1);
        return static_cast<uint8_t>(FBytes[FAt++]);
    }
    uint32_t UInt32()
    {
        Need(4);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<uint8_t>(FBytes[FAt++]);
        return value;
    }
    std::string String()
    {
        const uint32_t length = UInt32();
        // Checked before the copy because substr would quietly return fewer bytes than the length
        // promises.
        Need(length);
        std::string value = FBytes.substr(FAt, length);
        FAt += length;
        return value;
    }
    bool AtEnd() const { return FAt >= FBytes.size(); }
    std::string Rest()
    {
        std::string value = FBytes.substr(FAt);
        FAt = FBytes.size();
        return value;
    }

private:
    // FAt never passes the end, so the subtraction cannot wrap, while adding a large ACount to FAt
    // could where size_t has 32 bits.
    void Need(size_t ACount) const
    {
        if (FBytes.size() - FAt < ACount)
            throw ESftpProtocolError(Format(RSSftpProtocol, {"a reply cut short"}));
    }
    const std::string& FBytes;
    size_t FAt = 0;
};

// Highest byte first: 258 is appended as 00 00 01 02.
void PutUInt32(std::string& VBytes, uint32_t AValue)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        VBytes += static_cast<char>((AValue >> shift) & 0xff);
}

} // namespace

// The body starts after four bytes kept for its length, filled in by Bytes: the packet
// is built once, without a copy.
TSftpPacket::TSftpPacket(uint8_t AType) : FBody(4, '\0') { FBody += static_cast<char>(AType); }

TSftpPacket::TSftpPacket(uint8_t AType, uint32_t AId) : TSftpPacket(AType) { AddUInt32(AId); }

void TSftpPacket::AddUInt32(uint32_t AValue) { PutUInt32(FBody, AValue); }

void TSftpPacket::AddUInt64(uint64_t AValue)
{
    AddUInt32(static_cast<uint32_t>(AValue >> 32));
    AddUInt32(static_cast<uint32_t>(AValue));
}

void TSftpPacket::AddString(std::string_view AValue)
{
    AddUInt32(static_cast<uint32_t>(AValue.size()));
    FBody.append(AValue);
}

const std::string& TSftpPacket::Bytes()
{
    // The length leaves out its own four bytes: a type and an id make nine bytes in FBody and a
    // length of 5. It is worked out anew on each call, so fields may still be added after one.
    const uint32_t length = static_cast<uint32_t>(FBody.size() - 4);
    for (int i = 0; i < 4; ++i)
        FBody[static_cast<size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    return FBody;
}

void TSftpPacket::Reserve(size_t ABytes) { FBody.reserve(ABytes + 4); }

TSftpReply TSftpReply::Parse(const std::string& ABody)
{
    TReader reader(ABody);
    TSftpReply reply;
    reply.Type = reader.Byte();
    // VERSION carries no request id; the number after its type is the protocol version, kept in
    // Status.
    if (reply.Type == SSH_FXP_VERSION) {
        reply.Status = reader.UInt32();
        reply.Data = reader.Rest();
        return reply;
    }
    reply.Id = reader.UInt32();
    switch (reply.Type) {
    case SSH_FXP_STATUS:
        reply.Status = reader.UInt32();
        // Servers of protocol 1 and 2 end the status with its code.
        if (!reader.AtEnd())
            reply.Message = reader.String();
        break;
    case SSH_FXP_HANDLE:
        reply.Handle = reader.String();
        break;
    case SSH_FXP_DATA:
        reply.Data = reader.String();
        break;
    default:
        reply.Data = reader.Rest();
        break;
    }
    return reply;
}

int64_t TSftpReply::AttributesSize(const std::string& AData)
{
    TReader reader(AData);
    // The flags, then the size first when its flag is set.
    if ((reader.UInt32() & SSH_FILEXFER_ATTR_SIZE) == 0)
        return -1;
    // Read in a statement of its own, since the operands of | have no fixed order of evaluation.
    // High 1 and low 0 give 4294967296.
    const uint64_t high = reader.UInt32();
    return static_cast<int64_t>((high << 32) | reader.UInt32());
}

std::string TSftpReply::CheckFileDigest(const std::string& AData)
{
    TReader reader(AData);
    reader.String();
    const std::string hash = reader.Rest();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that the shift yields an index from 0 to 15: byte 0xAF becomes "af".
    for (unsigned char c : hash) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

} // namespace plovik
