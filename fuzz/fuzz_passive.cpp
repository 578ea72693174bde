// The 227 reply of PASV, through TIdFTP's RequestPassive over an in-memory control
// connection (the reply's lines are read and parsed as the transfer engines do), and
// the reply-text parser alone.
//
// Invariants: only the conversion error, the invalid-port error and the reply-path
// errors leave the calls; a port that comes back lies in 0..65535; the conversion
// error names the piece it refused; the control connection carries exactly "PASV".

#include <string>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "ftp/IdFTP.h"
#include "ftp/IdFTPCommon.h"
#include "fuzz/FuzzSupport.h"
#include "platform/SysUtils.h"
#include "tests/support/MemoryIOHandler.h"

using namespace plovik;
using namespace plovik::fuzz;

using plovik::test::MemoryIOHandler;

namespace {

// Opens the passive request of the component to the fuzzer.
class PassiveProbe : public TIdFTP {
public:
    using TIdFTP::RequestPassive;
};

void CheckConvertError(const EConvertError& AError)
{
    const std::string& m = AError.Message();
    const std::string tail = "' is not a valid integer value";
    FUZZ_CHECK(m.size() >= tail.size() + 1);
    FUZZ_CHECK(m[0] == '\'');
    FUZZ_CHECK(m.compare(m.size() - tail.size(), tail.size(), tail) == 0);
}

void ParseText(const std::string& AText)
{
    std::string host = "unchanged";
    int32_t port = -7;
    try {
        ParsePassiveReplyText(AText, host, port);
    } catch (const EConvertError& e) {
        CheckConvertError(e);
        FUZZ_CHECK(host == "unchanged" && port == -7);
        return;
    } catch (const EIdFTPInvalidPassivePort&) {
        FUZZ_CHECK(host == "unchanged" && port == -7);
        return;
    }
    FUZZ_CHECK(port >= 0 && port <= 65535);
}

void RequestThroughComponent(const std::string& AReply, uint8_t AChunk)
{
    MemoryIOHandler handler;
    PassiveProbe ftp;
    handler.Feed(AReply);
    if (AChunk != 0)
        handler.SetChunkSizes({AChunk});
    ftp.SetIOHandler(&handler);
    handler.Open();
    std::string host;
    int32_t port = -1;
    try {
        ftp.RequestPassive(host, port);
        FUZZ_CHECK(ftp.LastReply()->NumericCode() == 227);
        FUZZ_CHECK(port >= 0 && port <= 65535);
    } catch (const EConvertError& e) {
        CheckConvertError(e);
    } catch (const EIdProtocolReplyError& e) {
        FUZZ_CHECK(e.ReplyCode() != 227);
    } catch (const EIdFTPInvalidPassivePort&) {
    } catch (const EIdConnClosedGracefully&) {
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
    }
    FUZZ_CHECK(handler.Written() == "PASV\r\n");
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
        // The bytes are the whole reply as the server sends it.
        RequestThroughComponent(rest, mode >> 2);
        break;
    default:
        // The bytes are the text after the code of a one-line 227 reply.
        RequestThroughComponent("227 " + rest + "\r\n", 0);
        break;
    }
    return 0;
}
