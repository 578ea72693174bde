// A scripted FTP server on loopback that takes AUTH TLS and serves the rest of the session
// over TLS (the test authority's good certificate): any login, PBSZ, PROT answered with
// the reply the test chooses, TYPE, SYST, PWD, CWD, NOOP and QUIT. Any other command is
// recorded and ends the session, so nothing of a data connection ever happens. It records
// every command line, those in the clear and those inside TLS.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/ScriptedPeer.h"

namespace plovik::test {

class ScriptedTlsFtpServer {
public:
    explicit ScriptedTlsFtpServer(std::string AProtReply = "200 PROT P ok");

    int Port() const { return FServer.Port(); }
    std::vector<std::string> Lines() const;
    bool WaitDone(int ATimeoutMs = 10000) { return FServer.WaitDone(ATimeoutMs); }
    std::string Errors() const { return FServer.Errors(); }

private:
    void Serve(PeerSocket& APeer);
    void Record(const std::string& ALine);

    std::string FProtReply;
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    // Last: its session uses everything above.
    ScriptedServer FServer;
};

} // namespace plovik::test
