/*
 * Runs the server side of an FTP control connection as a loop: read a line, offer it to the test's
 * responder, and send DefaultReply when the responder returns false. The loop runs on a worker
 * thread of ScriptedServer, so responders run there and not on the test's thread.
 * RepliesAfterLogin builds a responder that keeps its place in a script from line to line and
 * starts a further ScriptedServer for each passive data connection it announces. DataListener
 * leaves the accept to its caller instead.
 */
#include "tests/support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace plovik::test {

std::string CommandWord(const std::string& ALine)
{
    // Without a space, find gives npos and substr takes the whole line, so "SYST" stays "SYST".
    return ALine.substr(0, ALine.find(' '));
}

std::string DefaultReply(const std::string& ALine)
{
    const std::string word = CommandWord(ALine);
    if (word == "USER")
        return "331 Password required";
    if (word == "PASS")
        return "230 Logged in";
    if (word == "TYPE")
        return "200 Type set";
    if (word == "SYST")
        return "215 UNIX Type: L8";
    if (word == "REST")
        return "350 Restarting";
    if (word == "PWD")
        return "257 \"/home/user\" is the current directory";
    if (word == "CWD" || word == "CDUP" || word == "DELE")
        return "250 OK";
    if (word == "SITE" || word == "OPEN")
        return "200 OK";
    // PASV, PORT, RETR and STOR end up here too, so a test that transfers data must answer them in
    // its responder.
    return "500 Unknown command";
}

ScriptedFtpServer::ScriptedFtpServer(FtpResponder AResponder, std::string AGreeting, int AConnections,
                                     const std::string& ABindIP)
    : FServer(
          [AResponder, AGreeting](PeerSocket& APeer, int) {
              if (!AGreeting.empty())
                  APeer.SendLine(AGreeting);
              for (;;) {
                  std::string line;
                  try {
                      // Silence and a close both arrive as PeerError, caught here so that an
                      // ordinary end of session does not appear in Errors().
                      line = APeer.ReadLine(15000);
                  } catch (const PeerError&) {
                      return; // the client closed or went quiet
                  }
                  const bool answered = AResponder && AResponder(APeer, line);
                  // Checked before the default reply, because a send on the closed socket would
                  // throw and be recorded as an error.
                  if (APeer.Fd() < 0)
                      return; // the responder ended the session
                  if (!answered)
                      APeer.SendLine(DefaultReply(line));
              }
          },
          AConnections, ABindIP)
{
}

FtpResponder RepliesAfterLogin(std::vector<std::string> AReplies, std::vector<std::string> AData)
{
    struct Script {
        std::vector<std::string> Replies, Data;
        bool LoggedIn = false;
        size_t Next = 0, NextData = 0;
        // The data peers of the "{PASV}" replies, kept until the server goes.
        std::vector<std::unique_ptr<ScriptedServer>> Peers;
    };
    // Shared, because copies of the std::function must advance the same counters. Nothing resets
    // them, so each scripted session needs a new responder.
    auto script = std::make_shared<Script>();
    script->Replies = std::move(AReplies);
    script->Data = std::move(AData);
    return [script](PeerSocket& APeer, const std::string& ALine) {
        if (!script->LoggedIn) {
            // SYST itself still gets its default 215; the script starts with the line after it.
            script->LoggedIn = CommandWord(ALine) == "SYST";
            return false;
        }
        if (script->Next < script->Replies.size()) {
            const std::string& reply = script->Replies[script->Next++];
            if (reply == "{PASV}") {
                const std::string data =
                    script->NextData < script->Data.size() ? script->Data[script->NextData++] : std::string();
                // The constructor binds and listens, so the port is known and open before the 227
                // names it.
                script->Peers.push_back(std::make_unique<ScriptedServer>(SendAndClose(data)));
                APeer.SendLine("227 Entering Passive Mode (" + PasvAddress(script->Peers.back()->Port()) + ")");
            } else if (!reply.empty()) {
                APeer.SendLine(reply);
            }
        }
        if (script->Next >= script->Replies.size()) {
            // A line sent during this wait, such as QUIT, is recorded but not answered.
            APeer.WaitClosed(1000);
            APeer.Close();
        }
        return true;
    };
}

std::vector<std::string> ListingReplies(const std::string& ADirectory)
{
    // One entry per client line: PASV, the listing command, PWD. The 150 and 226 go out together,
    // without waiting for the data connection.
    return {"{PASV}", "150 Here comes the listing\r\n226 Listing done",
            "257 \"" + ADirectory + "\" is the current directory"};
}

DataListener::DataListener()
{
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        throw PeerError("no socket for the data listener");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the system choose, and getsockname writes the choice back into a. A constructor
    // that throws runs no destructor, hence the close on failure.
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FFd, 1) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(FFd);
        throw PeerError("data listener cannot listen");
    }
    FPort = ntohs(a.sin_port);
}

DataListener::~DataListener() { ::close(FFd); }

std::unique_ptr<PeerSocket> DataListener::Accept(int ATimeoutMs)
{
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, ATimeoutMs) <= 0)
        throw PeerError("no data connection came");
    int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        throw PeerError("accept of the data connection failed");
    // With no record passed in, the socket keeps its own, so these bytes appear in no server's
    // record.
    return std::make_unique<PeerSocket>(fd, nullptr, nullptr);
}

std::unique_ptr<TIdFTP> NewClient(int APort, const std::string& AHost)
{
    auto ftp = std::make_unique<TIdFTP>(nullptr);
    ftp->SetHost(AHost);
    ftp->SetPort(APort);
    ftp->SetUsername("user");
    ftp->SetPassword("pass");
    ftp->SetReadTimeout(10000);
    return ftp;
}

std::vector<std::string> LoginLines(const std::string& AUser, const std::string& APassword)
{
    // SYST must stay last: RepliesAfterLogin takes it as the end of the login.
    return {"USER " + AUser, "PASS " + APassword, "TYPE I", "SYST"};
}

std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

} // namespace plovik::test
