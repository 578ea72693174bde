// A whole FTP control session from a hostile server: the greeting, the login with
// TYPE and SYST, then directory commands, PASV, the restart probe and type changes,
// all answered by the fuzzer's bytes over an in-memory control connection.
//
// Invariants: only the library's own network errors and the integer conversion error
// leave the component; a failed login leaves it closed; every line it writes is one
// command ended by CR LF; no status text shows the password.

#include <string>
#include <vector>

#include "base/IdException.h"
#include "ftp/IdFTP.h"
#include "fuzz/FuzzSupport.h"
#include "platform/SysUtils.h"
#include "tests/support/MemoryIOHandler.h"

using namespace plovik;
using namespace plovik::fuzz;

using plovik::test::MemoryIOHandler;

namespace {

const char* const Password = "pw-7f3a9c";

class SessionProbe : public TIdFTP {
public:
    using TIdFTP::RequestPassive;
};

void CheckWrittenLines(const std::string& AWritten)
{
    size_t start = 0;
    while (start < AWritten.size()) {
        const size_t end = AWritten.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        const std::string line = AWritten.substr(start, end - start);
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        start = end + 2;
    }
}

void RunCommands(SessionProbe& AFtp, const std::string& AOps)
{
    for (char op : AOps) {
        switch (static_cast<uint8_t>(op) % 8) {
        case 0: (void)AFtp.CurrentDirectory(); break;
        case 1: AFtp.ChangeDirectory("pub"); break;
        case 2: AFtp.ChangeToParent(); break;
        case 3: AFtp.DeleteRemoteFile("old.txt"); break;
        case 4: (void)AFtp.SendQuote("NOOP"); break;
        case 5: {
            std::string host;
            int32_t port = -1;
            AFtp.RequestPassive(host, port);
            FUZZ_CHECK(port >= 0 && port <= 65535);
            break;
        }
        case 6: AFtp.SetTransferType(AFtp.TransferType() == ftBinary ? ftASCII : ftBinary); break;
        default: (void)AFtp.ProbeRestart(); break;
        }
    }
}

} // namespace

PLOVIK_FUZZ_KEEP_STACK()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    Input in(AData, ASize);
    const uint8_t setup = in.Byte();
    const std::string ops = in.Take(in.Byte() % 16);
    MemoryIOHandler handler;
    handler.Feed(in.Rest());
    if (setup & 0x70)
        handler.SetChunkSizes({(setup >> 4) & 7, 3});
    handler.SetEndAction((setup & 0x80) ? MemoryIOHandler::eaTimeout : MemoryIOHandler::eaClose);

    std::vector<std::string> statuses;
    SessionProbe ftp;
    ftp.SetOnStatus([&](TObject*, TIdStatus, const std::string& AText) { statuses.push_back(AText); });
    ftp.SetHost("127.0.0.1");
    ftp.SetUsername("user");
    ftp.SetPassword(Password);
    ftp.SetReadTimeout(1);
    ftp.SetMaxLineLength((setup & 1) ? 64 : 16384);
    ftp.SetIOHandler(&handler);

    bool loggedIn = false;
    try {
        ftp.ConnectAndLogin((setup & 2) == 0, -1);
        loggedIn = true;
        RunCommands(ftp, ops);
    } catch (const EIdException&) {
    } catch (const EConvertError&) {
        FUZZ_CHECK(loggedIn); // only the 227 port pieces are converted
    }
    if (!loggedIn)
        FUZZ_CHECK(!ftp.IsConnected());
    CheckWrittenLines(handler.Written());
    for (const std::string& s : statuses)
        FUZZ_CHECK(s.find(Password) == std::string::npos);
    ftp.SetIOHandler(nullptr);
    return 0;
}
