// A scripted FTP server for the FTP component's tests: a control connection that
// answers each command line, with passive and active data peers, all on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "tests/support/ScriptedPeer.h"

namespace plovik::test {

namespace ftptest {

using plovik::test::PeerError;
using plovik::test::PeerSocket;
using plovik::test::ScriptedServer;

// Answers one command line itself (true) or leaves it to the default replies (false).
using Responder = std::function<bool(PeerSocket& APeer, const std::string& ALine)>;

inline std::string CommandWord(const std::string& ALine)
{
    return ALine.substr(0, ALine.find(' '));
}

// Replies of a server that accepts every login and every simple command.
inline std::string DefaultReply(const std::string& ALine)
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
    return "500 Unknown command";
}

// A control server: the greeting, then one reply per line until the client closes.
class FtpPeer {
public:
    explicit FtpPeer(Responder AResponder = nullptr, std::string AGreeting = "220 Scripted FTP ready",
                     const std::string& ABindIP = "127.0.0.1")
        : FServer(
              [AResponder, AGreeting](PeerSocket& APeer, int) {
                  if (!AGreeting.empty())
                      APeer.SendLine(AGreeting);
                  for (;;) {
                      std::string line;
                      try {
                          line = APeer.ReadLine(15000);
                      } catch (const PeerError&) {
                          return; // the client closed
                      }
                      if (AResponder && AResponder(APeer, line))
                          continue;
                      APeer.SendLine(DefaultReply(line));
                  }
              },
              1, ABindIP)
    {
    }

    int Port() const { return FServer.Port(); }
    std::vector<std::string> Lines() const { return FServer.ReceivedLines(0); }
    std::string Received() const { return FServer.Received(0); }
    bool WaitDone(int ATimeoutMs = 10000) { return FServer.WaitDone(ATimeoutMs); }
    std::string Errors() const { return FServer.Errors(); }

private:
    ScriptedServer FServer;
};

// A client for a scripted server on 127.0.0.1, with bounded reply waits.
inline std::unique_ptr<TIdFTP> NewClient(int APort, const std::string& AHost = "127.0.0.1")
{
    auto ftp = std::make_unique<TIdFTP>(nullptr);
    ftp->SetHost(AHost);
    ftp->SetPort(APort);
    ftp->SetUsername("user");
    ftp->SetPassword("pass");
    ftp->SetReadTimeout(10000);
    return ftp;
}

// The lines of a default login with AutoLogin.
inline std::vector<std::string> LoginLines()
{
    return {"USER user", "PASS pass", "TYPE I", "SYST"};
}

inline std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Connects from a given local loopback address (for a peer that is not the server).
inline std::unique_ptr<PeerSocket> ConnectFrom(const std::string& ASourceIP, const std::string& AHost, int APort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw PeerError("socket failed");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, ASourceIP.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(APort));
    ::inet_pton(AF_INET, AHost.c_str(), &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        throw PeerError("connect from " + ASourceIP + " failed");
    }
    return std::make_unique<PeerSocket>(fd, std::make_shared<std::string>(), std::make_shared<std::mutex>());
}

// Serves the data side of transfers in both modes: PASV opens a data listener on
// DataBindIP, PORT remembers the client's listener. RETR, LIST and NLST send Content;
// STOR, APPE and STOU record what arrives. Preliminary and Finals are the replies to
// the transfer command; with AbortReplies set, the server waits for ABOR after the
// preliminary reply and answers with those lines instead of Finals.
class TransferPeer {
public:
    std::string Content;
    std::string Preliminary = "150 Opening data connection";
    std::vector<std::string> Finals = {"226 Transfer complete"};
    std::vector<std::string> AbortReplies;
    std::string DataBindIP = "127.0.0.1";
    // The host named in the 227 reply.
    std::string PasvHost = "127.0.0.1";
    // Replaces the whole 227 line when set.
    std::string PasvLine;
    // Before the right peer connects in active mode, connect from this address first
    // and record whether that connection was closed without data.
    std::string ForeignSourceIP;
    std::atomic<bool> ForeignWasClosed{false};
    std::string RestReply = "350 Restarting";

    std::string Uploaded() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FUploaded;
    }

    Responder AsResponder()
    {
        return [this](PeerSocket& APeer, const std::string& ALine) { return Handle(APeer, ALine); };
    }

private:
    bool Handle(PeerSocket& APeer, const std::string& ALine)
    {
        const std::string word = CommandWord(ALine);
        if (word == "PASV") {
            FDirection = std::make_shared<std::promise<char>>();
            auto direction = FDirection->get_future().share();
            FData = std::make_unique<ScriptedServer>(
                [this, direction](PeerSocket& AData, int) {
                    if (direction.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                        return;
                    Serve(AData, direction.get());
                },
                1, DataBindIP);
            APeer.SendLine(PasvLine.empty() ? "227 Entering Passive Mode (" +
                                                  plovik::test::PasvAddress(FData->Port(), PasvHost) + ")"
                                            : PasvLine);
            FPassive = true;
            return true;
        }
        if (word == "PORT") {
            plovik::test::ParsePortArgument(ALine.substr(5), FActiveHost, FActivePort);
            APeer.SendLine("200 PORT ok");
            FPassive = false;
            return true;
        }
        if (word == "REST") {
            APeer.SendLine(RestReply);
            return true;
        }
        char direction = 0;
        if (word == "RETR" || word == "LIST" || word == "NLST")
            direction = AbortReplies.empty() ? 'R' : 'B';
        else if (word == "STOR" || word == "APPE" || word == "STOU")
            direction = 'W';
        if (direction == 0)
            return false;

        APeer.SendLine(Preliminary);
        const bool opened = !Preliminary.empty() && Preliminary[0] == '1';
        if (FPassive) {
            FDirection->set_value(opened ? direction : 'N');
            if (opened && direction == 'B')
                AwaitAbort(APeer);
            else if (opened)
                FData->WaitDone(10000);
        } else if (opened) {
            if (!ForeignSourceIP.empty()) {
                auto foreign = ConnectFrom(ForeignSourceIP, FActiveHost, FActivePort);
                ForeignWasClosed = foreign->ReadUntilClose(5000).empty();
            }
            auto data = plovik::test::ConnectTo(FActiveHost, FActivePort);
            if (direction == 'B') {
                std::thread sender([&] { Serve(*data, 'B'); });
                try {
                    AwaitAbort(APeer);
                } catch (...) {
                    data->Reset();
                    sender.join();
                    throw;
                }
                sender.join();
            } else {
                Serve(*data, direction);
            }
        }
        if (!opened)
            return true;
        if (direction != 'B')
            for (const auto& reply : Finals)
                APeer.SendLine(reply);
        FData.reset();
        return true;
    }

    void AwaitAbort(PeerSocket& APeer)
    {
        std::string line = APeer.ReadLine(10000);
        if (line != "ABOR")
            throw PeerError("expected ABOR, got " + line);
        for (const auto& reply : AbortReplies)
            APeer.SendLine(reply);
    }

    void Serve(PeerSocket& AData, char ADirection)
    {
        if (ADirection == 'R') {
            AData.Send(Content);
        } else if (ADirection == 'W') {
            std::string got = AData.ReadUntilClose(10000);
            std::lock_guard<std::mutex> guard(FLock);
            FUploaded = got;
        } else if (ADirection == 'B') {
            // Keep sending until the client closes its end.
            const std::string chunk(65536, 'x');
            try {
                for (int i = 0; i < 2000; ++i)
                    AData.Send(chunk);
            } catch (const PeerError&) {
            }
        }
    }

    mutable std::mutex FLock;
    std::string FUploaded;
    std::shared_ptr<std::promise<char>> FDirection;
    std::unique_ptr<ScriptedServer> FData;
    bool FPassive = false;
    std::string FActiveHost;
    int FActivePort = 0;
};

// Collects the status texts of a component.
struct StatusLog {
    std::vector<std::string> Texts;
    void Attach(TIdComponent& AComponent)
    {
        AComponent.SetOnStatus([this](TObject*, TIdStatus, const std::string& AText) { Texts.push_back(AText); });
    }
    bool Contains(const std::string& AText) const
    {
        for (const auto& t : Texts)
            if (t == AText)
                return true;
        return false;
    }
};

} // namespace ftptest

} // namespace plovik::test
