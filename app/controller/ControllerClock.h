// Where the window's controller reads the time. The window uses the steady clock; a
// test gives it a clock it sets by hand, so that what the window shows over time is
// checked exactly and without waiting.
#pragma once

#include <chrono>

namespace plovik::app {

class TControllerClock {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;

    virtual ~TControllerClock() = default;
    virtual TTimePoint Now() = 0;
};

class TSteadyClock final : public TControllerClock {
public:
    TTimePoint Now() override { return std::chrono::steady_clock::now(); }
};

// The clock of every controller that was not given another.
inline TControllerClock& SteadyClock()
{
    static TSteadyClock clock;
    return clock;
}

} // namespace plovik::app
