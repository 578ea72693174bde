// Text helpers of the stack: cutting tokens, searching backwards, in memory, and the
// main-thread test.
#pragma once

#include <cstdint>
#include <string>

namespace plovik {

// Cuts the text before ADelim off AInput (1-based search with TextPos; a delimiter of
// the single character 0 is searched byte by byte). Without the delimiter the whole
// input is the result and, with ARemove, the input becomes empty.
std::string CutToken(std::string& AInput, const std::string& ADelim = " ", bool ARemove = true,
                     bool ACaseSensitive = true);
// 1-based position of ASub in AText searching backwards from AStart (-1: the end),
// without regard to case; 0 when not found.
int32_t ReversePos(const std::string& ASub, const std::string& AText, int32_t AStart = -1);
// 1-based offset of ASub in the block; 0 when not found.
int32_t FindInMemory(const std::string& ASub, const void* AMemory, int32_t ASize);
// 1-based position of the first ASub in AText; 0 when not found. Byte-wise: the
// system's text is bytes without a multi-byte code page.
int32_t TextPos(const std::string& ASub, const std::string& AText);
// True on the thread that started the process.
bool IsMainThread();

} // namespace plovik
