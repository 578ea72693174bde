// The rate and time-left model of a transfer (or of a whole queue): bytes done, the
// size when known, the rate over the last seconds and the time left; and how often it
// is worth showing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace plovik {

class TTransferRate {
public:
    using TClock = std::chrono::steady_clock;

    // Shown at most this often: a few times a second, whatever the chunk size.
    static constexpr std::chrono::milliseconds ShowInterval{250};
    // The rate is measured over this much of the recent past.
    static constexpr std::chrono::milliseconds RateWindow{3000};

    // A transfer starts: ATotal bytes expected, -1 when not known; ABase bytes were
    // already there (a resumed download), counted as done but not in the rate.
    void Begin(int64_t ATotal, int64_t ABase, TClock::time_point ANow);
    // AReceived bytes have moved since Begin (a running total).
    void Advance(int64_t AReceived, TClock::time_point ANow);
    void End();
    // The size became known (or changed: a tree grew while it was walked).
    void SetTotal(int64_t ATotal) { FTotal = ATotal; }

    bool Running() const { return FRunning; }
    int64_t Done() const { return FBase + FReceived; }
    // -1 when not known.
    int64_t Total() const { return FTotal; }
    // Bytes per second over the recent past; 0 before there is anything to measure.
    double Rate(TClock::time_point ANow) const;
    // Seconds left at the current rate; -1 when not known.
    int64_t SecondsLeft(TClock::time_point ANow) const;

    // True when the progress should be shown now (the first time, then once per
    // ShowInterval); marks it shown.
    bool Due(TClock::time_point ANow);
    // When Due is next true.
    TClock::time_point DueAt() const { return FShown ? FLastShown + ShowInterval : TClock::time_point(); }

private:
    struct TSample {
        TClock::time_point At;
        int64_t Received;
    };

    bool FRunning = false;
    int64_t FTotal = -1;
    int64_t FBase = 0;
    int64_t FReceived = 0;
    std::deque<TSample> FSamples;
    bool FShown = false;
    TClock::time_point FLastShown;
};

} // namespace plovik
