#include "ftp/IdFTPCommon.h"

#include "base/IdException.h"
#include "base/IdGlobal.h"
#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace plovik {

std::string ExtractQuoted(const std::string& AText)
{
    std::string::size_type first = AText.find('"');
    std::string rest = first == std::string::npos ? AText : AText.substr(first + 1);
    std::string::size_type second = rest.find('"');
    if (second == std::string::npos)
        return std::string();
    return rest.substr(0, second);
}

void ParsePassiveReplyText(const std::string& AText, std::string& VHost, int32_t& VPort)
{
    std::string line = Trim(AText);
    std::string::size_type open = line.find('(');
    std::string::size_type close = line.find(')');
    std::string address;
    if (open != std::string::npos && close != std::string::npos) {
        if (close > open)
            address = line.substr(open + 1, close - open - 1);
    } else {
        int32_t blank = ReversePos(" ", line);
        address = blank > 0 ? line.substr(static_cast<size_t>(blank)) : line;
    }

    std::string host = CutToken(address, ",");
    for (int i = 0; i < 3; ++i) {
        host += '.';
        host += CutToken(address, ",");
    }
    // Computed in 64 bits so that large pieces are refused rather than wrapped.
    int64_t high = StrToInt(CutToken(address, ","));
    int64_t low = StrToInt(Trim(CutToken(address, ",")));
    int64_t port = high * 256 + low;
    if (port < 0 || port > 65535)
        throw EIdFTPInvalidPassivePort(Format(RSFTPInvalidPassivePort, {port}));
    VHost = host;
    VPort = static_cast<int32_t>(port);
}

namespace {

// The port of "<d><d><d><port><d>" at APos, or 0 when the text there has another form.
int32_t ExtendedPassivePortAt(const std::string& AText, size_t APos)
{
    if (APos + 5 > AText.size())
        return 0;
    const char d = AText[APos];
    if (d < 33 || d > 126 || (d >= '0' && d <= '9') || AText[APos + 1] != d || AText[APos + 2] != d)
        return 0;
    size_t p = APos + 3;
    int32_t port = 0;
    size_t digits = 0;
    while (p < AText.size() && AText[p] >= '0' && AText[p] <= '9' && digits < 6) {
        port = port * 10 + (AText[p] - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || digits > 5 || port < 1 || port > 65535)
        return 0;
    if (p + 1 >= AText.size() || AText[p] != d || AText[p + 1] != ')')
        return 0;
    return port;
}

} // namespace

int32_t ParseExtendedPassiveReplyText(const std::string& AText)
{
    for (size_t open = AText.find('('); open != std::string::npos; open = AText.find('(', open + 1))
        if (int32_t port = ExtendedPassivePortAt(AText, open + 1))
            return port;
    throw EIdFTPMalformedReply(Format(RSFTPMalformedReply, {std::string("EPSV"), ReplyExcerpt(AText)}));
}

std::string ExtendedPortArgument(const std::string& AIP, int32_t APort)
{
    const bool ipv6 = AIP.find(':') != std::string::npos;
    return std::string(ipv6 ? "|2|" : "|1|") + AIP + "|" + IntToStr(APort) + "|";
}

int64_t ParseSizeReplyText(const std::string& AText)
{
    const std::string text = TrimRight(AText);
    int64_t size = 0;
    // Up to 18 digits: every such size fits 64 bits.
    bool valid = !text.empty() && text.size() <= 18;
    for (size_t i = 0; valid && i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            valid = false;
        else
            size = size * 10 + (text[i] - '0');
    }
    if (!valid)
        throw EIdFTPMalformedReply(Format(RSFTPMalformedReply, {std::string("SIZE"), ReplyExcerpt(AText)}));
    return size;
}

std::string ReplyExcerpt(const std::string& AText)
{
    std::string result = AText.substr(0, 100);
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    if (AText.size() > 100)
        result += "...";
    return result;
}

bool HasLineBreak(const std::string& AText)
{
    return AText.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void CheckCommandText(const std::string& AText)
{
    if (HasLineBreak(AText))
        throw EIdInvalidCommandText();
}

} // namespace plovik
