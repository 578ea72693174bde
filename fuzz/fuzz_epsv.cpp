// The 229 reply of EPSV (RFC 2428): through TIdFTP's RequestExtendedPassive over an
// in-memory control connection, and the reply-text parser alone.
//
// Invariants: only the malformed-reply error and the reply-path errors leave the
// calls; a port that comes back lies in 1..65535 and stands in the text, in at most
// five digits, between three equal delimiters and a fourth followed by ")"; the control connection carries
// exactly "EPSV".

#include <string>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "ftp/IdFTPCommon.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/MemoryIOHandler.h"

using namespace plovik;
using namespace plovik::fuzz;

using plovik::test::MemoryIOHandler;

namespace {

class ExtendedPassiveProbe : public TIdFTP {
public:
    using TIdFTP::RequestExtendedPassive;
};

void CheckPortInText(const std::string& AText, int32_t APort)
{
    FUZZ_CHECK(APort >= 1 && APort <= 65535);
    bool found = false;
    for (size_t open = AText.find('('); open != std::string::npos && !found; open = AText.find('(', open + 1)) {
        if (open + 4 >= AText.size())
            continue;
        const char d = AText[open + 1];
        if (AText[open + 2] != d || AText[open + 3] != d)
            continue;
        size_t p = open + 4;
        int64_t value = 0;
        while (p < AText.size() && p < open + 9 && AText[p] >= '0' && AText[p] <= '9')
            value = value * 10 + (AText[p++] - '0');
        found = p > open + 4 && value == APort && p + 1 < AText.size() && AText[p] == d && AText[p + 1] == ')';
    }
    FUZZ_CHECK(found);
}

void ParseText(const std::string& AText)
{
    try {
        CheckPortInText(AText, ParseExtendedPassiveReplyText(AText));
    } catch (const EIdFTPMalformedReply&) {
    }
}

void ThroughComponent(const std::string& AReply, uint8_t AChunk)
{
    MemoryIOHandler handler;
    ExtendedPassiveProbe ftp;
    handler.Feed(AReply);
    if (AChunk != 0)
        handler.SetChunkSizes({AChunk});
    ftp.SetIOHandler(&handler);
    handler.Open();
    int32_t port = -7;
    try {
        const int16_t code = ftp.RequestExtendedPassive(port);
        if (code == 229)
            CheckPortInText(ftp.LastReply()->Text()[0], port);
        else
            FUZZ_CHECK(port == -7);
    } catch (const EIdFTPMalformedReply&) {
        FUZZ_CHECK(ftp.LastReply()->NumericCode() == 229 && port == -7);
    } catch (const EIdConnClosedGracefully&) {
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
    }
    FUZZ_CHECK(handler.Written() == "EPSV\r\n");
    ftp.SetIOHandler(nullptr);
}

} // namespace

PLOVIK_FUZZ_KEEP_STACK()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t mode = in.Byte();
    const std::string rest = in.Rest();
    switch (mode % 3) {
    case 0:
        ParseText(rest);
        break;
    case 1:
        ThroughComponent(rest, mode >> 2);
        break;
    default:
        ThroughComponent("229 " + rest + "\r\n", 0);
        break;
    }
    return 0;
}
