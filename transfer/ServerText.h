// Text from a server as it may be shown, and command lines as they may be logged.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace plovik {

// AText with every control character (below 32, and 127) shown as "?", so that a name or
// a reply cannot move the cursor, retitle a terminal or break a log line. Longer than
// AMaxLength bytes, it is cut there (never inside a UTF-8 letter) and ends with "…".
std::string PrintableText(const std::string& AText, size_t AMaxLength = std::string::npos);

// A failure's message on one line: a server's reply with its code first, line ends as
// single blanks, trimmed; empty when the error says nothing. Not yet made printable.
std::string ErrorOnOneLine(const std::exception& AError);

// The text that stands for a masked secret in a log.
inline constexpr const char* MaskedSecret = "********";

// A command line as a log may show it: the argument of PASS and ACCT (any case) replaced
// by MaskedSecret, the word kept as sent; every other line unchanged.
std::string MaskSecret(const std::string& ALine);

} // namespace plovik
