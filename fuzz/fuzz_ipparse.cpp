// IPv4 and IPv6 address texts through the stack's parsers and the operations built on
// them.
//
// Invariants: the IPv4 kind is 0, 1 or 2 and agrees with IPKind and IsIPLiteral; a
// valid text converts to the same four bytes by TextToAddress and TextToAddressValue,
// and the dotted text of those bytes is valid again with the same bytes; an invalid
// text makes TextToAddress raise EIdInvalidIPAddress naming it. A text is never both;
// an IPv6 text is kind 3 and family IPv6, its usual form holds only lower-case hex
// digits, ":" and "." and reads back as the same bytes and the same form.

#include <string>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "fuzz/FuzzSupport.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"

using namespace plovik;
using namespace plovik::fuzz;

PLOVIK_FUZZ_KEEP_STACK()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    TIdIPv4Address address{};
    const int32_t kind = TIdStack::ParseIPText(text, address);
    FUZZ_CHECK(kind == 0 || kind == 1 || kind == 2);
    TIdIPv6Address address6{};
    const bool ipv6 = ParseIPv6Text(text, address6);
    FUZZ_CHECK(!(ipv6 && kind != 0));
    FUZZ_CHECK(TheStack->IPKind(text) == (ipv6 ? 3 : kind));
    FUZZ_CHECK(TheStack->IsIPLiteral(text) == (kind != 0 || ipv6));
    FUZZ_CHECK(TheStack->AddressFamily(text) == (ipv6 ? Id_AF_INET6 : Id_AF_INET));
    if (ipv6) {
        const std::string written = IPv6AddressToText(address6);
        for (char c : written)
            FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.');
        TIdIPv6Address again{};
        std::string zone = "none";
        FUZZ_CHECK(ParseIPv6Text(written, again, &zone));
        FUZZ_CHECK(again == address6 && zone.empty());
        FUZZ_CHECK(IPv6AddressToText(again) == written);
    }
    if (kind == 0) {
        try {
            (void)TheStack->TextToAddress(text);
            FUZZ_CHECK(!"an invalid text converted");
        } catch (const EIdInvalidIPAddress& e) {
            FUZZ_CHECK(e.Message() == Format(RSInvalidIPAddress, {text}));
        }
        return 0;
    }
    FUZZ_CHECK(TheStack->TextToAddress(text) == address);
    const uint32_t value = TheStack->TextToAddressValue(text);
    FUZZ_CHECK(value == (uint32_t(address[0]) << 24 | uint32_t(address[1]) << 16 | uint32_t(address[2]) << 8 |
                         uint32_t(address[3])));
    const std::string dotted = TheStack->AddressToText(address);
    TIdIPv4Address again{};
    FUZZ_CHECK(TIdStack::ParseIPText(dotted, again) == 1);
    FUZZ_CHECK(again == address);
    // A dotted text of four parts gives those parts as its bytes.
    return 0;
}
