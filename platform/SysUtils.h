// Run-time basics: the base exception, "%s"/"%d" formatting, integer conversion, trimming.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace plovik {

// The base exception of every error in the system; carries its message.
class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const { return FMessage; }
    void SetMessage(const std::string& AValue) { FMessage = AValue; }

private:
    std::string FMessage;
};

// The run-time's conversion errors ("'%s' is not a valid integer value", "Cannot assign ...").
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Index errors of lists ("List index out of bounds (%d)").
class EListError : public Exception {
public:
    using Exception::Exception;
};

// One argument of Format: text or an integer.
using TFormatArg = std::variant<std::string, int64_t>;

// printf-like substitution of "%s" and "%d" (and "%%"). Arguments beyond the
// placeholders are ignored; a placeholder without an argument gives empty text.
// A "%s" given an integer prints it in decimal; a "%d" given text prints the text.
std::string Format(const std::string& AFormat, std::initializer_list<TFormatArg> AArgs);

std::string IntToStr(int64_t AValue);

// The run-time's integer conversion: optional leading blanks, an optional sign, then
// decimal digits, or hexadecimal digits after "$", "x" or "0x" (either case). Any
// other character, or nothing to convert, fails.
bool TryStrToInt64(const std::string& AText, int64_t& VValue);
// 32-bit form; hexadecimal forms up to $FFFFFFFF wrap as in the run-time.
bool TryStrToInt(const std::string& AText, int32_t& VValue);
// As above, raising EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(const std::string& AText);
int64_t StrToInt64(const std::string& AText);

// Removes characters with codes 0 to 32 at both ends (or one end).
std::string Trim(const std::string& AText);
std::string TrimLeft(const std::string& AText);
std::string TrimRight(const std::string& AText);

// Upper case of the letters a to z only.
std::string UpperCase(const std::string& AText);
// Comparison without regard to the case of a to z.
bool SameText(std::string_view A, std::string_view B);
int CompareText(std::string_view A, std::string_view B);

// A date and time as days since 1899-12-30 with the time of day as fraction; before
// that day the whole days count down while the fraction still counts forward
// (-1.25 is 1899-12-29 06:00).
using TDateTime = double;
// False for a date or time that does not exist (month 13, 30 February, hour 24).
bool TryEncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMilliSecond,
                       TDateTime& VValue);
// The parts of a date-time; the inverse of TryEncodeDateTime to the millisecond.
void DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMinute, int& VSecond,
                    int& VMilliSecond);

bool FileExists(const std::string& AFileName);
bool DirectoryExists(const std::string& APath);
// Deletes a local file; true on success.
bool DeleteFile(const std::string& AFileName);
// The operating system's text for a native error number.
std::string SysErrorMessage(int AErrorCode);

// Gives the pages the heap holds free back to the system (after the transient buffers
// of a big piece of work: the allocator keeps them otherwise, and on each thread's heap).
void ReleaseFreedMemory();
// Blocks of a few megabytes and more get pages of their own: they grow in place and go
// back to the system when freed. Without it the allocator raises its threshold after the
// first such block is freed, and a listing received later grows on the heap by copies
// that stay resident.
void KeepBigBlocksApart();

} // namespace plovik
