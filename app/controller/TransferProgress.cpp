/*
 * Turns a running byte count into the rate, the time left and the text of one transfer. Begin
 * opens a deque of timed samples, Advance appends to it and trims it, and Rate reads it;
 * SecondsLeft builds on Rate, and Text on both. No clock is read here: the times come in as ANow,
 * and both the trimming and the search in Rate count on samples in time order. Due keeps a state
 * of its own that only limits how often the progress is shown.
 */
#include "app/controller/TransferProgress.h"

#include <cmath>
#include <cstdio>

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"

namespace plovik::app {

namespace {

double Seconds(TTransferProgress::TClock::duration ADuration)
{
    return std::chrono::duration<double>(ADuration).count();
}

} // namespace

void TTransferProgress::Begin(int64_t ATotal, int64_t ABase, TClock::time_point ANow)
{
    FRunning = true;
    FTotal = ATotal;
    FBase = ABase < 0 ? 0 : ABase;
    FReceived = 0;
    FSamples.clear();
    // A zero sample at the start gives Rate a point to measure from when the first Advance comes.
    FSamples.push_back({ANow, 0});
    // Makes the next Due answer true, even if the previous transfer was shown a moment ago.
    FShown = false;
}

void TTransferProgress::Advance(int64_t AReceived, TClock::time_point ANow)
{
    if (!FRunning)
        return;
    FReceived = AReceived;
    // With samples at 0, 1, 2 and 5 s and ANow at 5 s, the window starts at 2 s: the samples at 0
    // and 1 go, the one at 2 stays in front.
    FSamples.push_back({ANow, AReceived});
    // Keep one sample older than the window: the rate is measured from it.
    while (FSamples.size() > 2 && FSamples[1].At <= ANow - RateWindow)
        FSamples.pop_front();
}

void TTransferProgress::End()
{
    FRunning = false;
    // Rate gives 0 from here on, while Done and Total keep their last values.
    FSamples.clear();
}

double TTransferProgress::Rate(TClock::time_point ANow) const
{
    if (FSamples.empty())
        return 0;
    const TClock::time_point start = ANow - RateWindow;
    if (FSamples.front().At >= start) {
        // Younger than the window: since the beginning, once there is enough of it.
        const double elapsed = Seconds(ANow - FSamples.front().At);
        // Under 0.2 s the quotient means little: 64 KiB after 1 ms would read as 62,5 MiB/s.
        return elapsed < 0.2 ? 0 : static_cast<double>(FReceived - FSamples.front().Received) / elapsed;
    }
    // The count at the window's start, between the samples on either side of it; a
    // transfer that moved nothing within the window has the rate 0.
    double atStart = static_cast<double>(FSamples.back().Received);
    // When no pair spans the start, the newest sample is older than the window and atStart keeps
    // its count, which equals FReceived.
    for (size_t i = 0; i + 1 < FSamples.size(); ++i) {
        const TSample& before = FSamples[i];
        const TSample& after = FSamples[i + 1];
        if (before.At <= start && after.At > start) {
            // A start at 10 s between 100 bytes at 9 s and 500 bytes at 13 s gives share 0.25 and
            // atStart 200. The test above makes the divisor greater than zero.
            const double share = Seconds(start - before.At) / Seconds(after.At - before.At);
            atStart = static_cast<double>(before.Received) +
                      share * static_cast<double>(after.Received - before.Received);
            break;
        }
    }
    return (static_cast<double>(FReceived) - atStart) / Seconds(RateWindow);
}

int64_t TTransferProgress::SecondsLeft(TClock::time_point ANow) const
{
    const double rate = Rate(ANow);
    // Also keeps a zero rate out of the division below.
    if (FTotal < 0 || rate <= 0)
        return -1;
    const int64_t left = FTotal - Done();
    if (left <= 0)
        return 0;
    // Rounded up, so that 0 means nothing is left: 1000 bytes at 300 B/s give 4.
    return static_cast<int64_t>(std::ceil(static_cast<double>(left) / rate));
}

std::string TTransferProgress::Text(TClock::time_point ANow) const
{
    const std::string rate = Format(AppStrings::ProgressRate, {FormatBytes(static_cast<int64_t>(Rate(ANow)))});
    if (FTotal < 0)
        return Format(AppStrings::ProgressUnknownSize, {FormatBytes(Done()), rate});
    const int64_t left = SecondsLeft(ANow);
    const std::string remaining = left < 0 ? std::string(AppStrings::ProgressTimeUnknown) : FormatDuration(left);
    return Format(AppStrings::ProgressKnownSize, {FormatBytes(Done()), FormatBytes(FTotal), rate, remaining});
}

bool TTransferProgress::Due(TClock::time_point ANow)
{
    // FLastShown is read only once FShown is set, so its initial value does not matter.
    if (FShown && ANow - FLastShown < ShowInterval)
        return false;
    FShown = true;
    FLastShown = ANow;
    return true;
}

std::string TTransferProgress::FormatBytes(int64_t ABytes)
{
    if (ABytes < 1024)
        return IntToStr(ABytes < 0 ? 0 : ABytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(ABytes) / 1024.0;
    int unit = 0;
    // Stops at the last unit, so larger values stay in TiB and the index stays inside the table.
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
    // 3723 s is 62 whole minutes, of which 2 remain beside the hour: "1:02:03".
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
