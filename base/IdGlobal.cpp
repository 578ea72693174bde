/*
 * Searches and cuts byte strings using 1-based positions, which leaves 0 free to mean not found.
 * CutToken builds on TextPos, while ReversePos and FindInMemory run their own scans. The
 * main-thread test compares against an id captured during static initialisation.
 */
#include "base/IdGlobal.h"

#include <cstring>
#include <thread>

#include "platform/SysUtils.h"

namespace plovik {

namespace {

// Static initialisation runs on the thread that starts the process.
const std::thread::id MainThreadId = std::this_thread::get_id();

} // namespace

int32_t TextPos(const std::string& ASub, const std::string& AText)
{
    // find would report an empty text at the start; here it counts as absent, so CutToken then
    // takes the whole input.
    if (ASub.empty())
        return 0;
    size_t pos = AText.find(ASub);
    return pos == std::string::npos ? 0 : static_cast<int32_t>(pos + 1);
}

std::string CutToken(std::string& AInput, const std::string& ADelim, bool ARemove, bool ACaseSensitive)
{
    int32_t pos;
    if (ADelim.size() == 1 && ADelim[0] == '\0') {
        size_t p = AInput.find('\0');
        pos = p == std::string::npos ? 0 : static_cast<int32_t>(p + 1);
    } else if (ACaseSensitive) {
        pos = TextPos(ADelim, AInput);
    } else {
        // The position comes from upper-cased copies but is applied to AInput, so UpperCase must
        // keep the text's length.
        pos = TextPos(UpperCase(ADelim), UpperCase(AInput));
    }
    std::string result;
    if (pos == 0) {
        result = AInput;
        if (ARemove)
            AInput.clear();
    } else {
        // For "ab cd" cut at a space, pos is 3: the result is "ab", and removal erases 3 bytes,
        // leaving "cd".
        result = AInput.substr(0, static_cast<size_t>(pos - 1));
        if (ARemove)
            AInput.erase(0, static_cast<size_t>(pos - 1) + ADelim.size());
    }
    return result;
}

int32_t ReversePos(const std::string& ASub, const std::string& AText, int32_t AStart)
{
    const int64_t len = static_cast<int64_t>(ASub.size());
    const int64_t textLen = static_cast<int64_t>(AText.size());
    int64_t start = AStart == -1 ? textLen : AStart;
    // The last position where ASub still fits: 3 bytes in a text of 10 start at 8 at the latest.
    // If ASub is longer than the text, start falls below 1 and the loop does not run.
    if (start >= textLen - len + 1)
        start = textLen - len + 1;
    for (int64_t i = start; i >= 1; --i) {
        if (SameText(AText.substr(static_cast<size_t>(i - 1), static_cast<size_t>(len)), ASub))
            return static_cast<int32_t>(i);
    }
    return 0;
}

int32_t FindInMemory(const std::string& ASub, const void* AMemory, int32_t ASize)
{
    const int64_t len = static_cast<int64_t>(ASub.size());
    if (len == 0 || AMemory == nullptr || ASize < len)
        return 0;
    const auto* bytes = static_cast<const char*>(AMemory);
    for (int64_t offset = 0; offset <= ASize - len; ++offset) {
        // Looks for the first byte only where the whole of ASub still fits: with ASize 10, len 3
        // and offset 0 it scans 8 bytes, offsets 0 to 7.
        const void* hit = std::memchr(bytes + offset, ASub[0], static_cast<size_t>(ASize - len - offset + 1));
        if (hit == nullptr)
            return 0;
        // Jumps to the candidate; if the comparison fails, the loop's increment resumes one byte
        // after it.
        offset = static_cast<const char*>(hit) - bytes;
        if (std::memcmp(bytes + offset, ASub.data(), static_cast<size_t>(len)) == 0)
            return static_cast<int32_t>(offset + 1);
    }
    return 0;
}

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId; }

} // namespace plovik
