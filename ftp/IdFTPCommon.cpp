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
