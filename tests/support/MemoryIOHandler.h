// An in-memory I/O handler for tests and fuzzers: it serves given bytes to the
// connection that reads through it and records every byte written to it. What the
// reader meets once the bytes are used up is chosen by EndAction: a close by the peer,
// a wait that runs out, or a failed receive with a native error number. Nothing here
// touches the network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "socket/IdIOHandler.h"

namespace plovik::test {

class MemoryIOHandler : public TIdIOHandler {
public:
    enum TEndAction {
        eaClose,   // a receive returns 0: the peer has closed
        eaTimeout, // IsReadable is false; a receive made anyway fails with ETIMEDOUT
        eaError    // a receive fails (-1) with EndErrno
    };

    explicit MemoryIOHandler(TComponent* AOwner = nullptr);
    ~MemoryIOHandler() override;

    // Appends bytes to those still to be served.
    void Feed(const std::string& ABytes);
    // Sizes of successive receives, used in turn and then from the start again (a size
    // of 0 or less counts as 1). Empty: each receive takes as much as it may.
    void SetChunkSizes(std::vector<int32_t> ASizes);
    void SetEndAction(TEndAction AAction, int AErrno = 0);
    // After this many bytes have been written, further sends return 0 (the peer has
    // gone); -1, the default, accepts everything.
    void SetSendLimit(int64_t ALimit) { FSendLimit = ALimit; }
    // Opens the handler, as a connect would.
    void Open() { Activate(); }

    // Bytes not yet served.
    int64_t Pending() const { return static_cast<int64_t>(FInput.size() - FServed); }
    int64_t Served() const { return static_cast<int64_t>(FServed); }
    const std::string& Written() const { return FWritten; }
    int32_t Receives() const { return FReceives; }

    void ConnectTo(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                   int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout) override;
    bool IsReadable(int32_t ATimeout) override;
    int32_t ReceiveInto(void* ABuffer, int32_t ALength) override;
    int32_t SendFrom(const void* ABuffer, int32_t ALength) override;

private:
    std::string FInput;
    size_t FServed = 0;
    std::vector<int32_t> FChunkSizes;
    size_t FNextChunk = 0;
    TEndAction FEndAction = eaClose;
    int FEndErrno = 0;
    int64_t FSendLimit = -1;
    std::string FWritten;
    int32_t FReceives = 0;
};

} // namespace plovik::test
