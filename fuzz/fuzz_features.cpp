// The FEAT reply (RFC 2389): through TIdFTP's RequestFeatures over an in-memory control
// connection, as the login reads it, and the feature-line parser alone.
//
// Invariants: only the malformed-reply error, the reply error and the reply-path errors
// leave the calls; every feature comes out with a name of printable ASCII without
// lower-case letters, and parameters without control characters; Has() finds each;
// the control connection carries "FEAT", then "OPTS UTF8 ON" exactly when UTF8 is
// announced; a second request sends nothing.

#include <string>

#include "base/IdException.h"
#include "connection/IdRFCReply.h"
#include "ftp/IdFTP.h"
#include "ftp/IdFTPFeatures.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/MemoryIOHandler.h"

using namespace plovik;
using namespace plovik::fuzz;

using plovik::test::MemoryIOHandler;

namespace {

void CheckFeatures(const TIdFTPFeatures& AFeatures)
{
    FUZZ_CHECK(AFeatures.Known());
    for (const TIdFTPFeature& f : AFeatures.Items()) {
        FUZZ_CHECK(!f.Name.empty());
        for (char c : f.Name)
            FUZZ_CHECK(c >= 33 && c <= 126 && !(c >= 'a' && c <= 'z'));
        for (char c : f.Params)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
        FUZZ_CHECK(AFeatures.Has(f.Name));
    }
}

void ThroughComponent(const std::string& AReply, uint8_t AChunk)
{
    MemoryIOHandler handler;
    TIdFTP ftp;
    handler.Feed(AReply);
    // The answer to OPTS UTF8 ON, when it is sent.
    handler.Feed("200 OK\r\n");
    if (AChunk != 0)
        handler.SetChunkSizes({AChunk});
    ftp.SetIOHandler(&handler);
    handler.Open();
    try {
        const TIdFTPFeatures& features = ftp.RequestFeatures();
        CheckFeatures(features);
        const int code = ftp.LastReply()->NumericCode();
        if (!features.Has("UTF8"))
            FUZZ_CHECK(code == 211 || code == 500 || code == 502);
        const std::string expected = features.Has("UTF8") ? "FEAT\r\nOPTS UTF8 ON\r\n" : "FEAT\r\n";
        FUZZ_CHECK(handler.Written() == expected);
        ftp.RequestFeatures();
        FUZZ_CHECK(handler.Written() == expected);
    } catch (const EIdFTPMalformedReply&) {
        FUZZ_CHECK(!ftp.Features().Known());
    } catch (const EIdProtocolReplyError& e) {
        FUZZ_CHECK(e.ReplyCode() != 211 && e.ReplyCode() != 500 && e.ReplyCode() != 502);
    } catch (const EIdConnClosedGracefully&) {
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
    }
    FUZZ_CHECK(handler.Written().rfind("FEAT\r\n", 0) == 0);
    ftp.SetIOHandler(nullptr);
}

void ParseLines(const std::string& AText)
{
    // One reply line per input line, as the connection would hand them over.
    TStrings lines;
    size_t start = 0;
    while (start <= AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string::npos)
            end = AText.size();
        lines.Add(AText.substr(start, end - start));
        start = end + 1;
    }
    TIdRFCReply reply;
    reply.ParseReplyLines(lines);
    try {
        TIdFTPFeatures features;
        features.Assign(ParseFeatureReply(reply));
        CheckFeatures(features);
        FUZZ_CHECK(reply.NumericCode() == 211);
    } catch (const EIdFTPMalformedReply&) {
    }
}

} // namespace

PLOVIK_FUZZ_KEEP_STACK()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t mode = in.Byte();
    const std::string rest = in.Rest();
    if (mode % 2 == 0)
        ThroughComponent(rest, mode >> 2);
    else
        ParseLines(rest);
    return 0;
}
