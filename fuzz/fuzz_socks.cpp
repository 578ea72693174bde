// Proxy replies through TIdSocksInfo::NegotiateProxy for SOCKS 4, 4A and 5 (with and
// without user name and password), over an in-memory handler that delivers the
// fuzzer's bytes in chunks of its choosing.
//
// Invariants: a SOCKS 5 exchange fails only with a SOCKS error (a reply that cannot
// be read is "Socks server did not respond."); a SOCKS 4 exchange fails with a SOCKS
// error or the error of the read; a successful exchange has consumed exactly the
// reply's bytes, no more, so that the next byte read belongs to the target; the
// requests sent have the sizes their fields give.

#include <cerrno>
#include <string>

#include "base/IdException.h"
#include "fuzz/FuzzSupport.h"
#include "socket/IdSocks.h"
#include "tests/support/MemoryIOHandler.h"

using namespace plovik;
using namespace plovik::fuzz;

using plovik::test::MemoryIOHandler;

namespace {

const TSocksVersion Versions[] = {svSocks4, svSocks4A, svSocks5, svSocks5};

// The bytes a successful SOCKS 5 exchange reads, from the reply bytes given.
int64_t Socks5ReplyLength(const std::string& AReply, bool AWithPassword)
{
    size_t at = 2 + (AWithPassword ? 2 : 0);
    if (AReply.size() < at + 5)
        return -1;
    switch (static_cast<uint8_t>(AReply[at + 3])) {
    case 1: return static_cast<int64_t>(at + 5 + 5);
    case 3: return static_cast<int64_t>(at + 5 + static_cast<uint8_t>(AReply[at + 4]) + 2);
    case 4: return static_cast<int64_t>(at + 5 + 17);
    default: return -1;
    }
}

} // namespace

PLOVIK_FUZZ_KEEP_STACK()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t setup = in.Byte();
    const uint8_t chunk = in.Byte();
    const TSocksVersion version = Versions[setup & 3];
    const bool withPassword = (setup & 3) == 3;
    const std::string user = std::string(static_cast<size_t>((setup >> 2) & 3), 'u');
    const std::string password = std::string(static_cast<size_t>((setup >> 4) & 3), 'p');
    const std::string host = version == svSocks4 ? "127.0.0.1" : "files.example";
    const std::string reply = in.Rest();

    MemoryIOHandler handler;
    handler.Feed(reply);
    if (chunk != 0)
        handler.SetChunkSizes({1 + chunk % 9, 1 + chunk / 9 % 5});
    handler.SetEndAction((setup & 0x40) ? MemoryIOHandler::eaError : MemoryIOHandler::eaClose, ECONNRESET);
    handler.Open();
    TIdSocksInfo socks;
    socks.SetVersion(version);
    socks.SetAuthentication(withPassword ? saUsernamePassword : saNoAuthentication);
    socks.SetUsername(user);
    socks.SetPassword(password);
    socks.SetOwnerHandler(&handler);

    bool ok = false;
    try {
        socks.NegotiateProxy(host, 21);
        ok = true;
    } catch (const EIdSocksError&) {
    } catch (const EIdException&) {
        // Only the SOCKS 4 reply read lets the read's own error through.
        FUZZ_CHECK(version != svSocks5);
    }
    FUZZ_CHECK(handler.Served() <= static_cast<int64_t>(reply.size()));
    if (!ok)
        return 0;

    const int64_t written = static_cast<int64_t>(handler.Written().size());
    if (version == svSocks5) {
        FUZZ_CHECK(handler.Served() == Socks5ReplyLength(reply, withPassword));
        const int64_t auth = withPassword ? 3 + static_cast<int64_t>(user.size() + password.size()) : 0;
        FUZZ_CHECK(written == 3 + auth + 7 + static_cast<int64_t>(host.size()));
    } else {
        FUZZ_CHECK(handler.Served() == 8);
        FUZZ_CHECK(static_cast<uint8_t>(reply[1]) == 90);
        const int64_t hostPart = version == svSocks4A ? static_cast<int64_t>(host.size()) + 1 : 0;
        FUZZ_CHECK(written == 9 + static_cast<int64_t>(user.size()) + hostPart);
    }
    return 0;
}
