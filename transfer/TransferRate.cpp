#include "transfer/TransferRate.h"

#include <cmath>

namespace plovik {

namespace {

double Seconds(TTransferRate::TClock::duration ADuration)
{
    return std::chrono::duration<double>(ADuration).count();
}

} // namespace

void TTransferRate::Begin(int64_t ATotal, int64_t ABase, TClock::time_point ANow)
{
    FRunning = true;
    FTotal = ATotal;
    FBase = ABase < 0 ? 0 : ABase;
    FReceived = 0;
    FSamples.clear();
    FSamples.push_back({ANow, 0});
    FShown = false;
}

void TTransferRate::Advance(int64_t AReceived, TClock::time_point ANow)
{
    if (!FRunning)
        return;
    FReceived = AReceived;
    FSamples.push_back({ANow, AReceived});
    // Keep one sample older than the window: the rate is measured from it.
    while (FSamples.size() > 2 && FSamples[1].At <= ANow - RateWindow)
        FSamples.pop_front();
}

void TTransferRate::End()
{
    FRunning = false;
    FSamples.clear();
}

double TTransferRate::Rate(TClock::time_point ANow) const
{
    if (FSamples.empty())
        return 0;
    const TClock::time_point start = ANow - RateWindow;
    if (FSamples.front().At >= start) {
        // Younger than the window: since the beginning, once there is enough of it.
        const double elapsed = Seconds(ANow - FSamples.front().At);
        return elapsed < 0.2 ? 0 : static_cast<double>(FReceived - FSamples.front().Received) / elapsed;
    }
    // The count at the window's start, between the samples on either side of it; a
    // transfer that moved nothing within the window has the rate 0.
    double atStart = static_cast<double>(FSamples.back().Received);
    for (size_t i = 0; i + 1 < FSamples.size(); ++i) {
        const TSample& before = FSamples[i];
        const TSample& after = FSamples[i + 1];
        if (before.At <= start && after.At > start) {
            const double share = Seconds(start - before.At) / Seconds(after.At - before.At);
            atStart = static_cast<double>(before.Received) +
                      share * static_cast<double>(after.Received - before.Received);
            break;
        }
    }
    return (static_cast<double>(FReceived) - atStart) / Seconds(RateWindow);
}

int64_t TTransferRate::SecondsLeft(TClock::time_point ANow) const
{
    const double rate = Rate(ANow);
    if (FTotal < 0 || rate <= 0)
        return -1;
    const int64_t left = FTotal - Done();
    if (left <= 0)
        return 0;
    return static_cast<int64_t>(std::ceil(static_cast<double>(left) / rate));
}

bool TTransferRate::Due(TClock::time_point ANow)
{
    if (FShown && ANow - FLastShown < ShowInterval)
        return false;
    FShown = true;
    FLastShown = ANow;
    return true;
}

} // namespace plovik
