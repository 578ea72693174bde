#include "ftp/IdFTPAddress.h"

#include <vector>

#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace plovik {

namespace {

const char* FaultText(TIdFTPAddressFault AFault)
{
    switch (AFault) {
    case fafNoHost: return RSFTPAddressNoHost;
    case fafMissingPort: return RSFTPAddressMissingPort;
    case fafBadPort: return RSFTPAddressBadPort;
    case fafPortOutOfRange: return RSFTPAddressPortOutOfRange;
    case fafUnknownScheme: return RSFTPAddressUnknownScheme;
    case fafBadIPv6: return RSFTPAddressBadIPv6;
    case fafAfterBracket: return RSFTPAddressAfterBracket;
    case fafBadEscape: return RSFTPAddressBadEscape;
    case fafControlCharacter: return RSFTPAddressControlCharacter;
    case fafBadHost: return RSFTPAddressBadHost;
    case fafMalformed: return RSFTPAddressMalformed;
    }
    return RSFTPAddressMalformed;
}

[[noreturn]] void Fail(TIdFTPAddressFault AFault, const std::string& AArgument = std::string())
{
    throw EIdFTPAddressError(AFault, AArgument);
}

bool IsControl(char AChar)
{
    const auto c = static_cast<unsigned char>(AChar);
    return c < 32 || c == 127;
}

bool IsHexDigit(char AChar)
{
    return (AChar >= '0' && AChar <= '9') || (AChar >= 'a' && AChar <= 'f') || (AChar >= 'A' && AChar <= 'F');
}

int HexValue(char AChar)
{
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    return AChar - 'A' + 10;
}

// "%41" -> "A"; a "%" without two hexadecimal digits, or a decoded control
// character (it would end or break a command line), is refused.
std::string PercentDecode(const std::string& AText)
{
    std::string r;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] != '%') {
            r += AText[i];
            continue;
        }
        if (i + 2 >= AText.size() || !IsHexDigit(AText[i + 1]) || !IsHexDigit(AText[i + 2]))
            Fail(fafBadEscape);
        const char c = static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2]));
        if (IsControl(c))
            Fail(fafControlCharacter);
        r += c;
        i += 2;
    }
    return r;
}

bool IsDottedIPv4(const std::string& AText)
{
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t start = i;
        int value = 0;
        while (i < AText.size() && AText[i] >= '0' && AText[i] <= '9' && i - start < 3)
            value = value * 10 + (AText[i++] - '0');
        if (i == start || value > 255)
            return false;
        ++parts;
        if (i == AText.size())
            return parts == 4;
        if (AText[i] != '.' || parts == 4)
            return false;
        ++i;
    }
}

// RFC 4291 text form: up to eight groups of one to four hexadecimal digits separated
// by ":", at most one "::" standing for one or more zero groups, and optionally a
// dotted IPv4 address in place of the last two groups.
bool IsIPv6Address(const std::string& AText)
{
    const size_t gap = AText.find("::");
    if (gap != std::string::npos && AText.find("::", gap + 1) != std::string::npos)
        return false;
    auto groups = [](const std::string& APart, std::vector<std::string>& VGroups) {
        if (APart.empty())
            return true;
        size_t start = 0;
        while (true) {
            size_t colon = APart.find(':', start);
            VGroups.push_back(APart.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos)
                return true;
            start = colon + 1;
        }
    };
    std::vector<std::string> parts;
    if (gap == std::string::npos) {
        groups(AText, parts);
    } else {
        groups(AText.substr(0, gap), parts);
        groups(AText.substr(gap + 2), parts);
    }
    int count = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (i + 1 == parts.size() && p.find('.') != std::string::npos) {
            if (!IsDottedIPv4(p))
                return false;
            count += 2;
            continue;
        }
        if (p.empty() || p.size() > 4)
            return false;
        for (char c : p)
            if (!IsHexDigit(c))
                return false;
        ++count;
    }
    return gap == std::string::npos ? count == 8 : count <= 7;
}

int32_t ParsePort(const std::string& AText)
{
    if (AText.empty())
        Fail(fafMissingPort);
    int64_t value = 0;
    for (char c : AText) {
        if (c < '0' || c > '9')
            Fail(fafBadPort, AText);
        // Stop counting once out of range; the digits only need checking.
        if (value <= 65535)
            value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        Fail(fafPortOutOfRange, AText);
    return static_cast<int32_t>(value);
}

// A host name or IPv4 address outside brackets: none of the characters that delimit
// the parts of an address, and no blank.
void CheckHostName(const std::string& AHost)
{
    if (AHost.empty())
        Fail(fafNoHost);
    if (AHost.find_first_of(" /?#@[]%\\") != std::string::npos)
        Fail(fafBadHost, AHost);
}

// "host", "host:port", "[v6]", "[v6]:port"; with ABareIPv6 also "v6" without brackets.
void ParseHostAndPort(const std::string& AText, bool ABareIPv6, TIdFTPAddress& VAddress)
{
    if (!AText.empty() && AText[0] == '[') {
        const size_t close = AText.find(']');
        if (close == std::string::npos)
            Fail(fafBadIPv6, AText.substr(1));
        const std::string host = AText.substr(1, close - 1);
        if (host.empty())
            Fail(fafNoHost);
        if (!IsIPv6Address(host))
            Fail(fafBadIPv6, host);
        VAddress.SetHost(host);
        const std::string rest = AText.substr(close + 1);
        if (rest.empty())
            return;
        if (rest[0] != ':')
            Fail(fafAfterBracket);
        VAddress.SetPort(ParsePort(rest.substr(1)));
        return;
    }
    const size_t colon = AText.find(':');
    if (colon == std::string::npos) {
        CheckHostName(AText);
        VAddress.SetHost(AText);
        return;
    }
    if (AText.find(':', colon + 1) != std::string::npos) {
        if (ABareIPv6 && IsIPv6Address(AText)) {
            VAddress.SetHost(AText);
            return;
        }
        Fail(fafMalformed, AText);
    }
    const std::string host = AText.substr(0, colon);
    CheckHostName(host);
    VAddress.SetHost(host);
    VAddress.SetPort(ParsePort(AText.substr(colon + 1)));
}

} // namespace

EIdFTPAddressError::EIdFTPAddressError(TIdFTPAddressFault AFault, const std::string& AArgument)
    : EIdException(Format(FaultText(AFault), {AArgument})), FFault(AFault), FArgument(AArgument)
{
}

int32_t TIdFTPAddress::DefaultPort(TIdFTPAddressScheme AScheme)
{
    return AScheme == fasFTPS ? 990 : AScheme == fasSFTP ? 22 : 21;
}

TIdFTPAddress TIdFTPAddress::Parse(const std::string& AText)
{
    for (char c : AText)
        if (IsControl(c))
            Fail(fafControlCharacter);
    TIdFTPAddress address;
    const size_t separator = AText.find("://");
    if (separator == std::string::npos) {
        // No scheme: a host alone goes on as typed, so that a name the parser does not
        // know is judged by name resolution, as it always was.
        if (AText.find(':') == std::string::npos && (AText.empty() || AText[0] != '[')) {
            if (AText.empty())
                Fail(fafNoHost);
            address.SetHost(AText);
            return address;
        }
        ParseHostAndPort(AText, true, address);
        return address;
    }

    const std::string scheme = AText.substr(0, separator);
    if (SameText(scheme, "ftp"))
        address.SetScheme(fasFTP);
    else if (SameText(scheme, "ftps"))
        address.SetScheme(fasFTPS);
    else if (SameText(scheme, "ftpes"))
        address.SetScheme(fasFTPES);
    else if (SameText(scheme, "sftp"))
        address.SetScheme(fasSFTP);
    else
        Fail(fafUnknownScheme, scheme);

    const std::string rest = AText.substr(separator + 3);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        address.SetPath(PercentDecode(rest.substr(slash)));
    // The last "@" ends the user part: a user name may itself hold an unescaped "@"
    // (an e-mail address as the anonymous login), a host never does.
    const size_t at = authority.rfind('@');
    std::string hostPart = authority;
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        hostPart = authority.substr(at + 1);
        const size_t colon = userInfo.find(':');
        address.SetUsername(PercentDecode(userInfo.substr(0, colon)));
        if (colon != std::string::npos) {
            address.SetPassword(PercentDecode(userInfo.substr(colon + 1)));
            address.SetHasPassword(true);
        }
    }
    ParseHostAndPort(hostPart, false, address);
    return address;
}

std::pair<size_t, size_t> TIdFTPAddress::PasswordSpan(const std::string& AText)
{
    const size_t separator = AText.find("://");
    if (separator == std::string::npos)
        return {0, 0};
    const size_t start = separator + 3;
    const size_t slash = AText.find('/', start);
    const size_t end = slash == std::string::npos ? AText.size() : slash;
    // As Parse: the last "@" of the host part ends the user part, its first ":" the user.
    const size_t at = AText.rfind('@', end == start ? start : end - 1);
    if (at != std::string::npos && at >= start && at < end) {
        const size_t colon = AText.find(':', start);
        if (colon == std::string::npos || colon > at)
            return {0, 0};
        return {colon + 1, at - colon - 1};
    }
    // No "@" before the first "/": a raw "/" in the password, when what stands before
    // it is "user:something" that is no host and port, and an "@" comes later.
    const size_t colon = AText.find(':', start);
    const size_t lastAt = AText.rfind('@');
    if (slash == std::string::npos || colon == std::string::npos || colon > slash || lastAt == std::string::npos ||
        lastAt < slash)
        return {0, 0};
    try {
        TIdFTPAddress probe;
        ParseHostAndPort(AText.substr(start, slash - start), false, probe);
        return {0, 0}; // "host:port/path@..." : an "@" in the path
    } catch (const EIdFTPAddressError&) {
    }
    return {colon + 1, lastAt - colon - 1};
}

std::string TIdFTPAddress::HostAndPort() const
{
    std::string host = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
    if (FPort != 0)
        host += ":" + IntToStr(FPort);
    return host;
}

} // namespace plovik
