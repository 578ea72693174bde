#include "stack/IdStack.h"

#include <algorithm>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace plovik {

// Set by the first TIdComponent and null again after the last one is destroyed, so code that uses
// it needs a live component. Both changes happen under StackLock.
TIdStack* TheStack = nullptr;
std::mutex StackLock;
int32_t NetComponentCount = 0;

namespace {

// One part of an IPv4 text: the whole part must convert, and lie in 0..AMax.
bool ParsePart(const std::string& APart, int64_t AMax, int64_t& VValue)
{
    if (APart.empty())
        return false;
    int64_t value = 0;
    // The range is checked on the 64-bit value, so "4294967296" is refused instead of wrapping to
    // 0.
    if (!TryStrToInt64(APart, value) || value < 0 || value > AMax)
        return false;
    VValue = value;
    return true;
}

} // namespace

TIdStack::TIdStack() = default;

TIdStack::~TIdStack() = default;

void TIdStack::FillLocalAddresses()
{
    // The concrete stack fills the cache; the base knows no addresses.
    LocalAddressCache()->Clear();
}

std::string TIdStack::FirstLocalAddress()
{
    return LocalAddressList()->Strings(0);
}

TStringList* TIdStack::LocalAddressList()
{
    // Callers get the cache itself, not a copy, and it is refilled on every call.
    TStringList* cache = LocalAddressCache();
    FillLocalAddresses();
    return cache;
}

std::string TIdStack::SocketErrorText(int32_t AErrorCode)
{
    return Format(RSStackError, {int64_t(AErrorCode), std::string(SocketErrorDescription(AErrorCode))});
}

std::string TIdStack::AddressToText(const TIdIPv4Address& AAddress)
{
    return IntToStr(AAddress[0]) + "." + IntToStr(AAddress[1]) + "." + IntToStr(AAddress[2]) + "." +
           IntToStr(AAddress[3]);
}

TIdIPv4Address TIdStack::TextToAddress(const std::string& AText)
{
    TIdIPv4Address address{};
    // Short IPv4 forms pass here as well, while IPv6 text and host names raise the exception.
    if (ParseIPText(AText, address) == 0)
        throw EIdInvalidIPAddress(Format(RSInvalidIPAddress, {AText}));
    return address;
}

bool TIdStack::CheckSocketResult(int32_t AResult, std::initializer_list<int32_t> AIgnore)
{
    int32_t code = 0;
    return CheckSocketResult(AResult, AIgnore, code);
}

bool TIdStack::CheckSocketResult(int32_t AResult, std::initializer_list<int32_t> AIgnore, int32_t& VErrorCode)
{
    VErrorCode = 0;
    if (AResult != Id_SOCKET_ERROR)
        return false;
    const int32_t code = SockLastError();
    SetLastErrorCode(code);
    if (std::find(AIgnore.begin(), AIgnore.end(), code) == AIgnore.end())
        RaiseSocketFailure(code);
    VErrorCode = code;
    return true;
}

void TIdStack::RaiseSocketFailure(int32_t AErrorCode)
{
    throw EIdSocketError(AErrorCode, SocketErrorText(AErrorCode));
}

TIdStackSocketHandle TIdStack::NewSocketDescriptor(int32_t ASocketType, int32_t AProtocol)
{
    return NewSocketDescriptor(ASocketType, AProtocol, Id_AF_INET);
}

TIdStackSocketHandle TIdStack::NewSocketDescriptor(int32_t ASocketType, int32_t AProtocol, int32_t AFamily)
{
    TIdStackSocketHandle result = SockCreate(AFamily, ASocketType, AProtocol);
    if (result == Id_INVALID_SOCKET)
        throw EIdInvalidSocket();
    return result;
}

std::string TIdStack::ResolveToAddress(const std::string& AHost)
{
    // Answered without a lookup, in any letter case, and always as IPv4.
    if (SameText(AHost, "LOCALHOST"))
        return "127.0.0.1";
    // The literal comes back as written, IPv6 included. A caller that passes it on to
    // TextToAddressValue, as the SOCKS 4 exchange does, then gets EIdInvalidIPAddress for an IPv6
    // host.
    if (IsIPLiteral(AHost))
        return AHost;
    return SockHostByName(AHost);
}

bool TIdStack::IsIPLiteral(const std::string& AText)
{
    return IPKind(AText) != 0;
}

int32_t TIdStack::ParseIPText(const std::string& AText, TIdIPv4Address& VAddress)
{
    // Cut at the first three dots; the fourth part keeps any further dots.
    std::string parts[4];
    int32_t count = 0;
    std::string rest = AText;
    for (; count < 3; ++count) {
        size_t dot = rest.find('.');
        if (dot == std::string::npos)
            break;
        parts[count] = rest.substr(0, dot);
        rest.erase(0, dot + 1);
    }
    parts[count++] = rest;
    // The address ends at the first empty part after the first one ("7." is the
    // one-number form); anything after that empty part makes the text invalid.
    int32_t present = 1;
    // The first part is not tested here; if it is empty, ParsePart refuses it below.
    while (present < count && !parts[present].empty())
        ++present;
    for (int32_t i = present; i < count; ++i)
        if (!parts[i].empty())
            return 0;

    int64_t v[4] = {0, 0, 0, 0};
    uint32_t value = 0;
    switch (present) {
    case 1:
        if (!ParsePart(parts[0], 4294967295LL, v[0]))
            return 0;
        value = static_cast<uint32_t>(v[0]);
        break;
    case 2:
        if (!ParsePart(parts[0], 255, v[0]) || !ParsePart(parts[1], 16777215, v[1]))
            return 0;
        value = static_cast<uint32_t>(v[0] << 24 | v[1]);
        break;
    case 3:
        if (!ParsePart(parts[0], 255, v[0]) || !ParsePart(parts[1], 255, v[1]) || !ParsePart(parts[2], 65535, v[2]))
            return 0;
        value = static_cast<uint32_t>(v[0] << 24 | v[1] << 16 | v[2]);
        break;
    default:
        // Extra dots end up in the fourth part, so "1.2.3.4.5" fails on "4.5".
        for (int32_t i = 0; i < 4; ++i)
            if (!ParsePart(parts[i], 255, v[i]))
                return 0;
        value = static_cast<uint32_t>(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
        break;
    }
    // Reached only by valid text; on failure the caller's address is left as it was.
    VAddress = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value)};
    return present == 1 ? 2 : 1;
}

int32_t TIdStack::IPKind(const std::string& AText)
{
    TIdIPv4Address address{};
    // IPv4 goes first and its result, 1 or 2, is passed on unchanged.
    if (int32_t kind = ParseIPText(AText, address))
        return kind;
    TIdIPv6Address address6{};
    return ParseIPv6Text(AText, address6) ? 3 : 0;
}

int32_t TIdStack::AddressFamily(const std::string& AText)
{
    // Text that is no address at all, such as a host name, also gives Id_AF_INET.
    return IPKind(AText) == 3 ? Id_AF_INET6 : Id_AF_INET;
}

bool TIdStack::IsIPKind(const std::string& AText, int32_t AKind)
{
    return IPKind(AText) == AKind;
}

uint32_t TIdStack::TextToAddressValue(const std::string& AText)
{
    TIdIPv4Address a = TextToAddress(AText);
    return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | uint32_t(a[3]);
}

TIdStack* TIdStack::NewStack()
{
    // The TIdComponent constructor stores the result in TheStack, and the last component's
    // destructor deletes it.
    return StackClass();
}

} // namespace plovik
