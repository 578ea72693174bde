/*
 * Runs one scripted FTP session on the worker thread of a ScriptedServer, starting in plain text
 * and moving to TLS after AUTH TLS. Serve stores each command line before acting on it, and Lines
 * copies the list under the same lock, so a test can look while the session runs.
 */
#include "tests/support/ScriptedTlsFtp.h"

#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsPeer.h"

namespace plovik::test {

ScriptedTlsFtpServer::ScriptedTlsFtpServer(std::string AProtReply)
    : FProtReply(std::move(AProtReply)), FServer([this](PeerSocket& APeer, int) { Serve(APeer); })
{
}

std::vector<std::string> ScriptedTlsFtpServer::Lines() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
}

void ScriptedTlsFtpServer::Record(const std::string& ALine)
{
    std::lock_guard<std::mutex> guard(FLock);
    FLines.push_back(ALine);
}

void ScriptedTlsFtpServer::Serve(PeerSocket& APeer)
{
    APeer.SendLine("220 scripted TLS FTP ready");
    const std::string auth = APeer.ReadLine(15000);
    Record(auth);
    // The line is already recorded, so a client that skips TLS can still be identified from Lines.
    if (auth != "AUTH TLS")
        return;
    // Must go out in clear text before the handshake, since the client starts TLS only after
    // reading it.
    APeer.SendLine("234 AUTH TLS ok");
    TlsPeer tls(APeer, Certificates().Good.File, 15000);
    tls.Accept();
    for (;;) {
        std::string line;
        try {
            line = tls.ReadLine();
        } catch (const PeerError&) {
            // Ends the session normally, so a client that leaves without QUIT adds nothing to
            // Errors.
            return; // the client has gone
        }
        Record(line);
        const std::string word = CommandWord(line);
        if (word == "USER")
            tls.SendLine("331 password please");
        else if (word == "PASS")
            tls.SendLine("230 logged in");
        else if (word == "PBSZ")
            tls.SendLine("200 PBSZ=0");
        else if (word == "PROT")
            tls.SendLine(FProtReply);
        else if (word == "TYPE" || word == "NOOP")
            tls.SendLine("200 OK");
        else if (word == "SYST")
            tls.SendLine("215 UNIX Type: L8");
        else if (word == "PWD")
            tls.SendLine("257 \"/\" is the current directory");
        else if (word == "CWD")
            tls.SendLine("250 OK");
        else if (word == "QUIT") {
            tls.SendLine("221 Goodbye");
            // Tells the client that the TLS stream ended on purpose and was not cut short.
            tls.CloseNotify();
            return;
        } else
            return;
    }
}

} // namespace plovik::test
