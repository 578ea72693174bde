// A received listing text split into lines, as ListDirectory replaces its lists.
//
// Invariants: no line holds CR, LF or NUL; a NUL ends the text; joining the lines and
// splitting the result again gives the same lines; the lines and their ends account
// for every byte before the first NUL.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/Classes.h"

using namespace plovik;
using namespace plovik::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    TStringList list;
    list.Add("previous content");
    list.SetText(text);

    const std::string beforeNul = text.substr(0, text.find('\0'));
    size_t lineBytes = 0;
    for (const std::string& line : list.Lines()) {
        FUZZ_CHECK(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        lineBytes += line.size();
    }
    size_t endBytes = 0;
    for (char c : beforeNul)
        if (c == '\r' || c == '\n')
            ++endBytes;
    FUZZ_CHECK(lineBytes + endBytes == beforeNul.size());
    FUZZ_CHECK(static_cast<size_t>(list.Count()) <= endBytes + 1);
    if (beforeNul.empty())
        FUZZ_CHECK(list.Count() == 0);

    TStringList again;
    again.SetText(list.Text());
    FUZZ_CHECK(again.Lines() == list.Lines());
    return 0;
}
