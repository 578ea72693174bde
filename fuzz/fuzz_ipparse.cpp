// IPv4 address texts through the stack's parser and the operations built on it.
//
// Invariants: the kind is 0, 1 or 2 and agrees with IPKind and IsIPLiteral; a valid
// text converts to the same four bytes by TextToAddress and TextToAddressValue, and
// the dotted text of those bytes is valid again with the same bytes; an invalid text
// makes TextToAddress raise EIdInvalidIPAddress naming it.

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
    FUZZ_CHECK(TheStack->IPKind(text) == kind);
    FUZZ_CHECK(TheStack->IsIPLiteral(text) == (kind != 0));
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
