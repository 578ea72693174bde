/*
 * Reads are served from one growing string and writes appended to another, so a connection can be
 * driven without a socket. FServed is the read position in FInput: served bytes stay in the
 * string, and more can be fed at any time. Once the input is used up, the end action decides what
 * IsReadable and ReceiveInto report.
 */
#include "tests/support/MemoryIOHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/IdException.h"
#include "stack/IdStack.h"

namespace plovik::test {

MemoryIOHandler::MemoryIOHandler(TComponent* AOwner) : TIdIOHandler(AOwner) {}

MemoryIOHandler::~MemoryIOHandler() { Deactivate(); }

void MemoryIOHandler::Feed(const std::string& ABytes) { FInput += ABytes; }

void MemoryIOHandler::SetChunkSizes(std::vector<int32_t> ASizes)
{
    FChunkSizes = std::move(ASizes);
    FNextChunk = 0;
}

void MemoryIOHandler::SetEndAction(TEndAction AAction, int AErrno)
{
    FEndAction = AAction;
    FEndErrno = AErrno;
}

void MemoryIOHandler::ConnectTo(const std::string&, int32_t, const std::string&, int32_t, int32_t, int32_t, int32_t)
{
    // Nothing to connect: the bytes are already here.
}

bool MemoryIOHandler::IsReadable(int32_t)
{
    if (!IsOpen())
        throw EIdConnClosedGracefully();
    // With eaClose or eaError a used-up input still counts as readable, so that the reader goes on
    // to ReceiveInto and meets the close or the error there.
    return Pending() > 0 || FEndAction != eaTimeout;
}

int32_t MemoryIOHandler::ReceiveInto(void* ABuffer, int32_t ALength)
{
    if (!IsOpen())
        throw EIdClosedSocket();
    ++FReceives;
    if (Pending() == 0) {
        switch (FEndAction) {
        case eaClose:
            return 0;
        case eaTimeout:
            errno = ETIMEDOUT;
            return Id_SOCKET_ERROR;
        case eaError:
            errno = FEndErrno;
            return Id_SOCKET_ERROR;
        }
    }
    int64_t n = std::min<int64_t>(Pending(), std::max<int32_t>(0, ALength));
    if (!FChunkSizes.empty()) {
        // Sizes {3, 0} with 5 bytes pending and a large buffer give receives of 3, 1 and 1.
        const int32_t chunk = std::max<int32_t>(1, FChunkSizes[FNextChunk]);
        FNextChunk = (FNextChunk + 1) % FChunkSizes.size();
        n = std::min<int64_t>(n, chunk);
    }
    if (n > 0)
        std::memcpy(ABuffer, FInput.data() + FServed, static_cast<size_t>(n));
    FServed += static_cast<size_t>(n);
    return static_cast<int32_t>(n);
}

int32_t MemoryIOHandler::SendFrom(const void* ABuffer, int32_t ALength)
{
    if (!IsOpen())
        throw EIdClosedSocket();
    int64_t n = std::max<int32_t>(0, ALength);
    // The limit covers the total written: with a limit of 10 and 8 bytes stored, a send of 5 takes
    // 2 and the next returns 0.
    if (FSendLimit >= 0)
        n = std::min<int64_t>(n, FSendLimit - static_cast<int64_t>(FWritten.size()));
    if (n <= 0)
        return 0;
    FWritten.append(static_cast<const char*>(ABuffer), static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

} // namespace plovik::test
