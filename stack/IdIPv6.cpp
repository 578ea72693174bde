/*
 * Converts IPv6 addresses between text and their sixteen bytes. Parsing takes off the zone, cuts
 * the rest at "::", turns each side into bytes and lays them at the two ends of a zeroed address,
 * so the gap needs no length of its own. Writing regroups the bytes into eight 16-bit values and
 * picks the run of zeros to shorten. A zone is not part of the bytes, so a caller that wants to
 * keep it must hold it separately.
 */
#include "stack/IdIPv6.h"

#include <vector>

namespace plovik {

namespace {

// Accepts either letter case; -1 makes ParseGroups refuse the text.
int HexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// A dotted IPv4 address of four decimal parts 0..255, without leading zeros (which
// some systems read as octal).
bool ParseDottedQuad(const std::string& AText, uint8_t* VBytes)
{
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part runs to the end of the text, so "1.2.3.4.5" yields "4.5" here, which the
        // digit check refuses.
        const size_t end = part < 3 ? AText.find('.', start) : AText.size();
        // At most three digits also bounds the value at 999, so the sum below cannot overflow.
        if (end == std::string::npos || end == start || end - start > 3)
            return false;
        if (end - start > 1 && AText[start] == '0')
            return false;
        int value = 0;
        for (size_t i = start; i < end; ++i) {
            if (AText[i] < '0' || AText[i] > '9')
                return false;
            value = value * 10 + (AText[i] - '0');
        }
        if (value > 255)
            return false;
        VBytes[part] = static_cast<uint8_t>(value);
        start = end + 1;
    }
    return true;
}

// The groups of one side of "::" (or of the whole address), each as two bytes; a
// dotted IPv4 address is allowed as the last piece when AAllowDotted.
bool ParseGroups(const std::string& AText, bool AAllowDotted, std::vector<uint8_t>& VBytes)
{
    // An empty side adds no bytes: "::1" has an empty left side, and "::" has two.
    if (AText.empty())
        return true;
    size_t start = 0;
    for (;;) {
        size_t end = AText.find(':', start);
        const bool last = end == std::string::npos;
        if (last)
            end = AText.size();
        const std::string group = AText.substr(start, end - start);
        // The dotted piece adds four bytes, the room of two groups, and ends the side.
        if (last && AAllowDotted && group.find('.') != std::string::npos) {
            uint8_t quad[4];
            if (!ParseDottedQuad(group, quad))
                return false;
            VBytes.insert(VBytes.end(), quad, quad + 4);
            return true;
        }
        // A stray colon at the start or end, as in "1:", shows up as an empty group. Four digits
        // at most keep the value within 16 bits.
        if (group.empty() || group.size() > 4)
            return false;
        int value = 0;
        for (char c : group) {
            const int digit = HexValue(c);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        // High byte first: "20a1" appends 0x20, then 0xa1.
        VBytes.push_back(static_cast<uint8_t>(value >> 8));
        VBytes.push_back(static_cast<uint8_t>(value));
        if (last)
            return true;
        start = end + 1;
    }
}

bool IsZoneCharacter(char C)
{
    // A second "%" is not in this set, so it makes the whole text invalid.
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_' ||
           C == '.';
}

} // namespace

bool ParseIPv6Text(const std::string& AText, TIdIPv6Address& VAddress, std::string* VZone)
{
    std::string text = AText;
    std::string zone;
    const size_t percent = text.find('%');
    if (percent != std::string::npos) {
        zone = text.substr(percent + 1);
        text.resize(percent);
        if (zone.empty())
            return false;
        for (char c : zone)
            if (!IsZoneCharacter(c))
                return false;
    }
    if (text.find(':') == std::string::npos)
        return false;
    std::vector<uint8_t> head, tail;
    const size_t gap = text.find("::");
    if (gap != std::string::npos) {
        // With two gaps the length of each would be unknown. Searching from gap + 1 also catches
        // overlapping colons.
        if (text.find("::", gap + 1) != std::string::npos)
            return false;
        const std::string before = text.substr(0, gap);
        const std::string after = text.substr(gap + 2);
        // ":::" and a single colon at either end of a side are not groups.
        if ((!after.empty() && after[0] == ':') || (!before.empty() && before.back() == ':'))
            return false;
        // A dotted address may stand only at the very end, hence not on the left side.
        if (!ParseGroups(before, false, head) || !ParseGroups(after, true, tail))
            return false;
        // "::" stands for at least one zero group.
        if (head.size() + tail.size() > 14)
            return false;
    } else {
        // Without a gap nothing can be filled in, so all eight groups must be there.
        if (!ParseGroups(text, true, head) || head.size() != 16)
            return false;
    }
    TIdIPv6Address address{};
    for (size_t i = 0; i < head.size(); ++i)
        address[i] = head[i];
    // The right side is aligned to the end: "2001:db8::1" fills bytes 0 to 3 from the left side
    // and 14 to 15 from the right, leaving zeros between.
    for (size_t i = 0; i < tail.size(); ++i)
        address[16 - tail.size() + i] = tail[i];
    VAddress = address;
    // A text without a zone sets this to an empty string, so no older value survives.
    if (VZone != nullptr)
        *VZone = zone;
    return true;
}

std::string IPv6AddressToText(const TIdIPv6Address& AAddress)
{
    static const char* const Hex = "0123456789abcdef";
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<uint16_t>(AAddress[2 * i] << 8 | AAddress[2 * i + 1]);

    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                        groups[5] == 0xffff;
    // Returned before the zero-run search, which would give "::ffff:102:304" for 1.2.3.4.
    if (mapped)
        return "::ffff:" + std::to_string(AAddress[12]) + "." + std::to_string(AAddress[13]) + "." +
               std::to_string(AAddress[14]) + "." + std::to_string(AAddress[15]);

    // RFC 5952, 4.2: the longest run of at least two zero groups, the first of equals.
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // The starting length of 1 keeps a lone zero group from being shortened, and the strict
        // comparison keeps the first of equal runs. Groups 1:0:0:2:0:0:0:3 end with start 4 and
        // length 3, written "1:0:0:2::3".
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // One less than the run, because the loop adds the last step itself.
            i += bestLength - 1;
            continue;
        }
        // After "::" the separator is already there.
        if (!text.empty() && text.back() != ':')
            text += ':';
        const uint16_t g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = g >> shift & 0xf;
            // Leading zeros are skipped, but the last digit is always written: 0x0db0 gives "db0"
            // and 0 gives "0".
            if (digit != 0 || started || shift == 0) {
                text += Hex[digit];
                started = true;
            }
        }
    }
    return text;
}

} // namespace plovik
