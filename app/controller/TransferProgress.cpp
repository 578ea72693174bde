/*
 * Builds the status text of a transfer from the figures the TTransferRate base keeps. Text takes
 * the rate and the time left at one moment and passes them, with the byte counts, through the two
 * static formatters, which need no object and can serve other texts too.
 */
#include "app/controller/TransferProgress.h"

#include <cstdio>

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"

namespace plovik::app {

std::string TTransferProgress::Text(TClock::time_point ANow) const
{
    const std::string rate = Format(AppStrings::ProgressRate, {FormatBytes(static_cast<int64_t>(Rate(ANow)))});
    // A negative total stands for an unknown size, and the text then leaves out both size and time
    // left.
    if (Total() < 0)
        return Format(AppStrings::ProgressUnknownSize, {FormatBytes(Done()), rate});
    const int64_t left = SecondsLeft(ANow);
    const std::string remaining = left < 0 ? std::string(AppStrings::ProgressTimeUnknown) : FormatDuration(left);
    return Format(AppStrings::ProgressKnownSize, {FormatBytes(Done()), FormatBytes(Total()), rate, remaining});
}

std::string TTransferProgress::FormatBytes(int64_t ABytes)
{
    if (ABytes < 1024)
        return IntToStr(ABytes < 0 ? 0 : ABytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(ABytes) / 1024.0;
    int unit = 0;
    // 1536 bytes give 1.5 with unit 0, "1,5 KiB". The limit of 3 keeps the index inside units, so
    // larger values stay in TiB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string result = text;
    // Polish writes a decimal comma.
    for (char& c : result)
        if (c == '.')
            c = ',';
    return result + " " + units[unit];
}

std::string TTransferProgress::FormatDuration(int64_t ASeconds)
{
    if (ASeconds < 0)
        ASeconds = 0;
    const int64_t hours = ASeconds / 3600;
    // 3723 seconds are 62 whole minutes, of which % 60 leaves 2: "1:02:03".
    const int64_t minutes = ASeconds / 60 % 60;
    const int64_t seconds = ASeconds % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
    return text;
}

} // namespace plovik::app
