/*
 * Gives the rest of the program text formatting, strict integer parsing, ASCII-only text handling,
 * date encoding and a few thin system calls. The functions keep no state of their own, so they can
 * be called in any order. Parsing and encoding report bad input by returning false and leave the
 * output argument untouched; the throwing integer forms wrap the Try forms and build their message
 * with the formatter. Dates pass through a day count from 1970-01-01, which is then shifted to the
 * 1899-12-30 origin of TDateTime.
 */
#include "platform/SysUtils.h"

#include <cmath>
#include <cstring>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace plovik {

std::string Format(const std::string& AFormat, std::initializer_list<TFormatArg> AArgs)
{
    std::string result;
    result.reserve(AFormat.size() + 16);
    auto arg = AArgs.begin();
    for (size_t i = 0; i < AFormat.size(); ++i) {
        char c = AFormat[i];
        // A "%" as the last character has no conversion letter after it and is copied as it
        // stands.
        if (c != '%' || i + 1 >= AFormat.size()) {
            result += c;
            continue;
        }
        char conversion = AFormat[i + 1];
        if (conversion == '%') {
            result += '%';
            ++i;
            continue;
        }
        // For an unknown conversion only the "%" is written here; the next pass copies the letter,
        // so "%x" comes out unchanged.
        if (conversion != 's' && conversion != 'd') {
            result += c;
            continue;
        }
        ++i;
        if (arg == AArgs.end())
            continue;
        // The type held by the argument decides, not the letter. With text ruled out, int64_t is
        // the one alternative left, so std::get cannot throw.
        if (const auto* s = std::get_if<std::string>(&*arg))
            result += *s;
        else
            result += std::to_string(std::get<int64_t>(*arg));
        ++arg;
    }
    return result;
}

std::string IntToStr(int64_t AValue) { return std::to_string(AValue); }

bool TryStrToInt64(const std::string& AText, int64_t& VValue)
{
    size_t i = 0, n = AText.size();
    while (i < n && AText[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (AText[i] == '+' || AText[i] == '-')) {
        negative = AText[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && AText[i] == '$') {
        base = 16;
        ++i;
    } else if (i < n && (AText[i] == 'x' || AText[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Fails on empty text and on a bare sign or prefix such as "-" or "0x".
    if (i >= n)
        return false;
    uint64_t value = 0;
    // Decimal magnitudes stop at 2^63 - 1, or 2^63 after a minus. Hexadecimal may fill all 64
    // bits, so $FFFFFFFFFFFFFFFF gives -1.
    const uint64_t limit = base == 16 ? std::numeric_limits<uint64_t>::max()
                                      : static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    for (; i < n; ++i) {
        char c = AText[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Tests before multiplying, because the product could wrap unnoticed. For
        // 9223372036854775808 without a sign, the last step has value 922337203685477580 and digit
        // 8; (limit - 8) / 10 is 922337203685477579, so it fails.
        if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // The negation is done unsigned, since 2^63 has no positive int64_t form to negate.
    VValue = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
}

bool TryStrToInt(const std::string& AText, int32_t& VValue)
{
    int64_t v;
    if (!TryStrToInt64(AText, v))
        return false;
    // After a successful parse these characters can only have come from the prefix, so finding one
    // means the text was hexadecimal.
    bool hex = AText.find_first_of("$xX") != std::string::npos;
    // $FFFFFFFF becomes -1 here, while decimal 4294967295 goes on to the range check and fails.
    if (hex && v >= 0 && v <= 0xFFFFFFFFLL) {
        VValue = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    VValue = static_cast<int32_t>(v);
    return true;
}

static const char* const SInvalidInteger = "'%s' is not a valid integer value";

int32_t StrToInt(const std::string& AText)
{
    int32_t v;
    if (!TryStrToInt(AText, v))
        throw EConvertError(Format(SInvalidInteger, {AText}));
    return v;
}

int64_t StrToInt64(const std::string& AText)
{
    int64_t v;
    if (!TryStrToInt64(AText, v))
        throw EConvertError(Format(SInvalidInteger, {AText}));
    return v;
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
// and be trimmed as blanks.
static bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(const std::string& AText)
{
    size_t b = 0, e = AText.size();
    while (b < e && IsTrimmed(AText[b]))
        ++b;
    while (e > b && IsTrimmed(AText[e - 1]))
        --e;
    return AText.substr(b, e - b);
}

std::string TrimLeft(const std::string& AText)
{
    size_t b = 0;
    while (b < AText.size() && IsTrimmed(AText[b]))
        ++b;
    return AText.substr(b);
}

std::string TrimRight(const std::string& AText)
{
    size_t e = AText.size();
    while (e > 0 && IsTrimmed(AText[e - 1]))
        --e;
    return AText.substr(0, e);
}

std::string UpperCase(const std::string& AText)
{
    std::string r = AText;
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Letters are folded to upper case, which also sets the order against other characters: "_" (95)
// sorts after "a" (folded to 65). When one text is a prefix of the other, the shorter comes first.
int CompareText(std::string_view A, std::string_view B)
{
    size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
        if (a >= 'a' && a <= 'z')
            a = static_cast<unsigned char>(a - 32);
        if (b >= 'a' && b <= 'z')
            b = static_cast<unsigned char>(b - 32);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (A.size() == B.size())
        return 0;
    return A.size() < B.size() ? -1 : 1;
}

bool SameText(std::string_view A, std::string_view B) { return A.size() == B.size() && CompareText(A, B) == 0; }

bool FileExists(const std::string& AFileName)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory is not a file and a dangling link does
    // not exist. Devices and pipes do count as files.
    return !AFileName.empty() && ::stat(AFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& APath)
{
    struct stat st;
    return !APath.empty() && ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& AFileName) { return !AFileName.empty() && ::unlink(AFileName.c_str()) == 0; }

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t AYear, int64_t AMonth, int64_t ADay)
{
    // January and February count as the last months of the year before, which puts the leap day at
    // the year's end. 1970-01-01 becomes year 1969, day 306 of a year starting in March; the sum
    // is then 584388 + 135080 - 719468 = 0.
    AYear -= AMonth <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; that
    // keeps yoe within 0 to 399.
    const int64_t era = (AYear >= 0 ? AYear : AYear - 399) / 400;
    const int64_t yoe = AYear - era * 400;
    const int64_t doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t ADays, int& VYear, int& VMonth, int& VDay)
{
    ADays += 719468;
    const int64_t era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
    const int64_t doe = ADays - era * 146097;
    // Takes out the leap days passed so far in the 400-year era, so that dividing by 365 gives the
    // year. For 1970-01-01, doe is 135080 and (135080 - 92 + 3 - 0) / 365 is 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    VDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    VMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    VYear = static_cast<int>(yoe + era * 400 + (VMonth <= 2));
}

// 1899-12-30, day 0 of a TDateTime, counted from 1970-01-01.
constexpr int64_t DateTimeEpochDays = -25569;
constexpr int64_t MillisecondsPerDay = 86400000;

} // namespace

bool TryEncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMilliSecond,
                       TDateTime& VValue)
{
    static const int DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1)
        return false;
    const bool leap = (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0;
    if (ADay > DaysInMonth[AMonth - 1] + (AMonth == 2 && leap ? 1 : 0))
        return false;
    if (AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59 || AMilliSecond < 0 ||
        AMilliSecond > 999)
        return false;
    const int64_t days = DaysFromCivil(AYear, AMonth, ADay) - DateTimeEpochDays;
    const double fraction =
        static_cast<double>(((AHour * 60 + AMinute) * 60 + ASecond) * 1000 + AMilliSecond) / MillisecondsPerDay;
    // Before day 0 the fraction is subtracted, so its size still tells the time of day: 1899-12-28
    // 18:00 is day -2 and becomes -2.75.
    VValue = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

void DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMinute, int& VSecond,
                    int& VMilliSecond)
{
    // Whole days toward zero, the fraction always forward from the day's start.
    const double whole = AValue < 0 ? std::ceil(AValue) : std::floor(AValue);
    int64_t days = static_cast<int64_t>(whole);
    // Rounds to the nearest millisecond, because a stored fraction can lie just below the exact
    // value and truncation would lose one.
    int64_t ms = std::llround(std::fabs(AValue - whole) * MillisecondsPerDay);
    // Rounding can reach a full day, which would decode as hour 24. The carry goes forward for
    // negative values too: -1.9999999999 becomes day 0 at midnight.
    if (ms >= MillisecondsPerDay) {
        ms -= MillisecondsPerDay;
        days += 1;
    }
    CivilFromDays(days + DateTimeEpochDays, VYear, VMonth, VDay);
    VHour = static_cast<int>(ms / 3600000);
    VMinute = static_cast<int>(ms / 60000 % 60);
    VSecond = static_cast<int>(ms / 1000 % 60);
    VMilliSecond = static_cast<int>(ms % 1000);
}

std::string SysErrorMessage(int AErrorCode)
{
    char buf[256];
    // The GNU form of strerror_r may return a fixed string and leave buf unused, so the returned
    // pointer is what gets copied.
    return std::string(strerror_r(AErrorCode, buf, sizeof buf));
}

void ReleaseFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// The setting holds for the whole process. Setting the threshold by hand, here to 4 MiB, also
// turns off glibc's own adjustment of it.
void KeepBigBlocksApart()
{
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

} // namespace plovik
