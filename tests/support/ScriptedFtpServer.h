// A scripted FTP server on loopback for byte-exact tests of the FTP client. Its control
// connection greets, answers each command line through the test's responder or, when the
// responder leaves a line alone, as a server that accepts every login and simple command
// would, and records every byte it received. Its data peers serve passive and active mode:
// DataListener is a passive listener the test drives itself; TransferPeer answers PASV,
// PORT and the transfer commands on its own. Everything binds 127.0.0.1 and a port the
// system chooses unless asked otherwise, and every wait has a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/IdFTP.h"
#include "tests/support/ScriptedPeer.h"

namespace plovik::test {

// The command word of a line: "RETR" for "RETR a.txt".
std::string CommandWord(const std::string& ALine);

// The reply of a server that accepts every login and every simple command; "500 Unknown
// command" for the rest.
std::string DefaultReply(const std::string& ALine);

// Answers one command line itself (true) or leaves it to DefaultReply (false). A responder
// that closes or resets the control connection ends the session.
using FtpResponder = std::function<bool(PeerSocket& AControl, const std::string& ALine)>;

class ScriptedFtpServer {
public:
    // Serves AConnections control connections one after the other, each greeted with
    // AGreeting (none when empty) and ended when the client closes or goes quiet for 15 s.
    // Listens on APort, or on a port the system chooses when 0.
    explicit ScriptedFtpServer(FtpResponder AResponder = nullptr, std::string AGreeting = "220 Scripted FTP ready",
                               int AConnections = 1, const std::string& ABindIP = "127.0.0.1", int APort = 0);

    int Port() const { return FServer.Port(); }
    // The lines received on control connection AIndex, without their CR LF.
    std::vector<std::string> Lines(int AIndex = 0) const { return FServer.ReceivedLines(AIndex); }
    std::string Received(int AIndex = 0) const { return FServer.Received(AIndex); }
    int Accepted() const { return FServer.Accepted(); }
    // Waits until every control connection has ended.
    bool WaitDone(int ATimeoutMs = 10000) { return FServer.WaitDone(ATimeoutMs); }
    std::string Errors() const { return FServer.Errors(); }

private:
    ScriptedServer FServer;
};

// A responder that leaves the login to DefaultReply (the lines up to the first SYST), then
// answers the lines in order with AReplies, whatever they say. An entry may hold several
// CR LF-separated lines; "" answers nothing; "{PASV}" stands for a 227 reply that points
// at a data peer which sends the next entry of AData and closes. After the last reply the
// server gives the client a second to close, then closes.
FtpResponder RepliesAfterLogin(std::vector<std::string> AReplies, std::vector<std::string> AData = {});

// The replies to a passive name listing and the PWD after it, for RepliesAfterLogin.
std::vector<std::string> ListingReplies(const std::string& ADirectory);

// A listening socket on 127.0.0.1 for one passive data connection, accepted by the test.
class DataListener {
public:
    DataListener();
    ~DataListener();
    DataListener(const DataListener&) = delete;
    DataListener& operator=(const DataListener&) = delete;

    int Port() const { return FPort; }
    // The "h1,h2,h3,h4,p1,p2" text of a 227 reply for this listener.
    std::string PasvText() const { return PasvAddress(FPort); }
    std::unique_ptr<PeerSocket> Accept(int ATimeoutMs = 5000);

private:
    int FFd = -1;
    int FPort = 0;
};

// Serves the data side of transfers in both modes, as the responder of a
// ScriptedFtpServer (AsResponder): PASV and EPSV open a data listener
// on DataBindIP, PORT and EPRT remember the client's listener; FEAT answers FeatReply
// when one is set. RETR, LIST and NLST send Content;
// STOR, APPE and STOU record what arrives. Preliminary and Finals are the replies to
// the transfer command; with AbortReplies set, the server waits for ABOR after the
// preliminary reply and answers with those lines (in one write) instead of Finals.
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
    // Written on the server's thread.
    std::atomic<bool> ForeignWasClosed{false};
    std::string RestReply = "350 Restarting";
    // The whole FEAT reply (with its CR LFs); empty: FEAT is left to the default 500.
    std::string FeatReply;
    // Replaces the whole 229 line when set; a line that does not start with 2 refuses
    // EPSV without opening a listener.
    std::string EpsvLine;
    // A reply that does not start with 2 refuses EPRT.
    std::string EprtReply = "200 EPRT ok";

    std::string Uploaded() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FUploaded;
    }

    FtpResponder AsResponder()
    {
        return [this](PeerSocket& APeer, const std::string& ALine) { return Handle(APeer, ALine); };
    }

private:
    bool Handle(PeerSocket& APeer, const std::string& ALine)
    {
        const std::string word = CommandWord(ALine);
        if (word == "FEAT" && !FeatReply.empty()) {
            APeer.Send(FeatReply);
            return true;
        }
        if (word == "PASV") {
            OpenDataListener();
            APeer.SendLine(PasvLine.empty() ? "227 Entering Passive Mode (" +
                                                  PasvAddress(FData->Port(), PasvHost) + ")"
                                            : PasvLine);
            FPassive = true;
            return true;
        }
        if (word == "EPSV") {
            if (!EpsvLine.empty() && EpsvLine[0] != '2') {
                APeer.SendLine(EpsvLine);
                return true;
            }
            OpenDataListener();
            APeer.SendLine(EpsvLine.empty()
                               ? "229 Entering Extended Passive Mode (|||" + std::to_string(FData->Port()) + "|)"
                               : EpsvLine);
            FPassive = true;
            return true;
        }
        if (word == "PORT") {
            ParsePortArgument(ALine.substr(5), FActiveHost, FActivePort);
            APeer.SendLine("200 PORT ok");
            FPassive = false;
            return true;
        }
        if (word == "EPRT") {
            if (EprtReply.empty() || EprtReply[0] != '2') {
                APeer.SendLine(EprtReply);
                return true;
            }
            // "EPRT |family|address|port|" (RFC 2428).
            const std::string argument = ALine.substr(5);
            const char d = argument.empty() ? '|' : argument[0];
            const size_t a = argument.find(d, 1), b = argument.find(d, a + 1), c = argument.find(d, b + 1);
            if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
                throw PeerError("malformed EPRT: " + ALine);
            FActiveHost = argument.substr(a + 1, b - a - 1);
            FActivePort = std::stoi(argument.substr(b + 1, c - b - 1));
            APeer.SendLine(EprtReply);
            FPassive = false;
            return true;
        }
        if (word == "REST") {
            APeer.SendLine(RestReply);
            return true;
        }
        char direction = 0;
        if (word == "RETR" || word == "LIST" || word == "NLST" || word == "MLSD")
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
            auto data = ConnectTo(FActiveHost, FActivePort);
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

    // A data listener for one passive connection, which waits for the transfer command
    // to say what to do.
    void OpenDataListener()
    {
        FDirection = std::make_shared<std::promise<char>>();
        auto direction = FDirection->get_future().share();
        FData = std::make_unique<ScriptedServer>(
            [this, direction](PeerSocket& AData, int) {
                if (direction.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                    return;
                Serve(AData, direction.get());
            },
            1, DataBindIP);
    }

    void AwaitAbort(PeerSocket& APeer)
    {
        std::string line = APeer.ReadLine(10000);
        if (line != "ABOR")
            throw PeerError("expected ABOR, got " + line);
        // In one piece, as servers that send two replies here mostly do.
        std::string replies;
        for (const auto& reply : AbortReplies)
            replies += reply + "\r\n";
        APeer.Send(replies);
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

// A client for a scripted server on AHost, user "user" with password "pass", with bounded
// reply waits.
std::unique_ptr<TIdFTP> NewClient(int APort, const std::string& AHost = "127.0.0.1");

// The lines of a login with AutoLogin.
std::vector<std::string> LoginLines(const std::string& AUser = "user", const std::string& APassword = "pass");

// A followed by B.
std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B);

} // namespace plovik::test
