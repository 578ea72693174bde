// A machine listing parsed while it is received: the stream the listing is written into
// hands each few megabytes of whole lines to a thread of its own, which reads them into
// compact entries, so that most of the parse is done when the last byte arrives. The
// received bytes are held only until their part is parsed.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/controller/PaneListing.h"
#include "platform/Streams.h"

namespace plovik::app {

// The entries of one part of a machine listing (whole lines), read in place. VState
// says what became of each line: 0 left out, 1 an entry, 2 one whose kind a CWD may
// know better.
TPaneListing ListingPart(std::string_view AText, std::vector<uint8_t>& VState);

class TListingParts : public TStream {
public:
    TListingParts() = default;
    ~TListingParts() override;
    TListingParts(const TListingParts&) = delete;
    TListingParts& operator=(const TListingParts&) = delete;

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    void SetSize(int64_t) override {}
    int64_t Size() override { return FReceived; }

    // Once the whole listing is written: the rest parsed, every part awaited. The first
    // malformed line in the listing's order fails it. VStates: each line's state, in order.
    TPaneListing Finish(std::vector<uint8_t>& VStates);

private:
    struct TPart {
        std::string Text;
        TPaneListing Listing;
        std::vector<uint8_t> State;
        std::exception_ptr Failure;
        std::thread Worker;
    };
    void Start(std::string AText);
    void JoinAll();

    // Parts are handed off once this many bytes have come (up to the last line's end).
    static constexpr size_t KPartBytes = size_t(4) << 20;
    // At most this many parts parsed at a time: the receiving thread waits for the oldest.
    static constexpr size_t KWorkers = 3;
    std::string FTail;
    int64_t FReceived = 0;
    std::deque<TPart> FParts;
    size_t FJoined = 0;
};

} // namespace plovik::app
