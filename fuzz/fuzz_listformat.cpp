// Listing lines through DetectListFormat and IsUnixModeText.
//
// Invariants: DetectListFormat never fails and never gives flfNone or flfCustom;
// without details it is flfNoDetails; it does not depend on the letter case of a to z;
// a Unix mode text has at least ten characters and makes the line flfUnix; a line
// shorter than six characters is never flfDos.

#include <string>

#include "ftp/IdFTPList.h"
#include "fuzz/FuzzSupport.h"
#include "platform/SysUtils.h"

using namespace plovik;
using namespace plovik::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string line(reinterpret_cast<const char*>(AData), ASize);
    TIdFTPListItems items;
    const TIdFTPListFormat format = items.DetectListFormat(line, true);
    FUZZ_CHECK(format != flfNone && format != flfCustom && format != flfNoDetails);
    FUZZ_CHECK(items.DetectListFormat(line, false) == flfNoDetails);

    std::string lower = line;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    FUZZ_CHECK(items.DetectListFormat(lower, true) == format);
    FUZZ_CHECK(items.DetectListFormat(UpperCase(line), true) == format);

    const bool unixMode = IsUnixModeText(UpperCase(line));
    if (unixMode) {
        FUZZ_CHECK(line.size() >= 10);
        FUZZ_CHECK(format == flfUnix);
    }
    if (line.size() < 6)
        FUZZ_CHECK(format != flfDos);
    (void)IsUnixModeText(line);
    return 0;
}
