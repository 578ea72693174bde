// The quoted path of a PWD reply: ExtractQuoted alone, and CurrentDirectory over an
// in-memory control connection whose 257 reply carries the fuzzer's text.
//
// Invariants: the result holds no double quote; with two or more double quotes in
// the text it is exactly what lies between the first two, otherwise it is empty;
// CurrentDirectory returns what ExtractQuoted gives for the reply's first text line.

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

void CheckExtract(const std::string& AText)
{
    const std::string result = ExtractQuoted(AText);
    FUZZ_CHECK(result.find('"') == std::string::npos);
    const size_t first = AText.find('"');
    const size_t second = first == std::string::npos ? std::string::npos : AText.find('"', first + 1);
    if (second == std::string::npos)
        FUZZ_CHECK(result.empty());
    else
        FUZZ_CHECK(result == AText.substr(first + 1, second - first - 1));
}

void CheckCurrentDirectory(const std::string& AText)
{
    MemoryIOHandler handler;
    TIdFTP ftp;
    handler.Feed("257 " + AText + "\r\n");
    ftp.SetIOHandler(&handler);
    handler.Open();
    try {
        const std::string path = ftp.CurrentDirectory();
        FUZZ_CHECK(ftp.LastReply()->NumericCode() == 257);
        FUZZ_CHECK(path == ExtractQuoted(ftp.LastReply()->Text()[0]));
        FUZZ_CHECK(path.find('"') == std::string::npos);
    } catch (const EIdProtocolReplyError&) {
        // The text began a multi-line reply or a second reply line came first.
    } catch (const EIdConnClosedGracefully&) {
        // A multi-line reply that never ended.
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
    }
    FUZZ_CHECK(handler.Written() == "PWD\r\n");
    ftp.SetIOHandler(nullptr);
}

} // namespace

PLOVIK_FUZZ_KEEP_STACK()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t mode = in.Byte();
    const std::string text = in.Rest();
    if (mode & 1)
        CheckCurrentDirectory(text);
    else
        CheckExtract(text);
    return 0;
}
