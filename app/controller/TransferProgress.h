// The progress of one transfer as the status bar shows it: bytes done, the size when
// known, the rate over the last seconds and the time left; and how often it is shown.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/TransferRate.h"

namespace plovik::app {

// The rate and time-left model is the engine's; this adds the window's Polish texts.
class TTransferProgress : public TTransferRate {
public:
    // "1,5 MiB z 4,0 MiB · 512 KiB/s · zostało 0:05", or without the size and the
    // time left when the size is not known.
    std::string Text(TClock::time_point ANow) const;

    // "512 B", "1,5 KiB", "12,0 MiB", "2,3 GiB": Polish decimal comma.
    static std::string FormatBytes(int64_t ABytes);
    // "0:05", "12:34", "1:02:03".
    static std::string FormatDuration(int64_t ASeconds);
};

} // namespace plovik::app
