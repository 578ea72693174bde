// Scripted FTP servers for the window tests: one that goes silent at a chosen stage
// (before its greeting, in the middle of a reply, in the middle of a download or an
// upload) or drops the connection once it is idle, sends a download at a limited rate
// from a REST offset, and answers ABOR; and a listener that never answers a connect.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FaultPeers.h"
#include "tests/support/ScriptedPeer.h"

namespace plovik::test {

// DropWhenIdle: after the first PWD the server waits a moment, says "421 Idle
// timeout." and closes; the next connection is served in full.
enum class Stage { None, BeforeGreeting, MidReply, MidDownload, MidUpload, DropWhenIdle };

// The file a StallingFtp's RETR serves: Size bytes of 'd', sent in Chunk-byte pieces
// ChunkGapMs apart; in the MidDownload stage only the first piece, then nothing.
struct StallingDownload {
    int64_t Size = 256 * 1024;
    int64_t Chunk = 64 * 1024;
    int ChunkGapMs = 0;
    bool AnnounceSize = true;
    // The NOOP's reply comes this late.
    int NoopDelayMs = 0;
    // SIZE is answered (else refused with 500).
    bool AnswerSize = true;
};

class StallingFtp {
public:
    using Download = StallingDownload;

    explicit StallingFtp(Stage AStage, Download ADownload = Download{})
        : FStage(AStage), FDownload(ADownload),
          FServer([this](PeerSocket& APeer, int AIndex) { Serve(APeer, AIndex); }, 2)
    {
    }

    int Port() const { return FServer.Port(); }
    // The lines of control connection AIndex.
    std::vector<std::string> Lines(int AIndex = 0) const { return FServer.ReceivedLines(AIndex); }
    std::string Errors() const { return FServer.Errors(); }
    // What the server's data side received by STOR, once the upload has ended.
    int64_t Uploaded() const { return FUploaded.load(); }
    // The server has reached its silence (or, with none, served its first transfer).
    bool Silent() const { return FSilent.load(); }

private:
    static constexpr int Quiet = 20000;

    void Serve(PeerSocket& AControl, int AIndex)
    {
        const Stage stage = AIndex == 0 ? FStage : Stage::None;
        if (stage == Stage::BeforeGreeting) {
            FSilent = true;
            AControl.WaitClosed(Quiet);
            return;
        }
        AControl.SendLine("220 stalling server ready");
        std::unique_ptr<faults::DataListener> listener;
        for (;;) {
            std::string line;
            try {
                line = AControl.ReadLine(Quiet);
            } catch (const PeerError&) {
                return; // the client closed
            }
            const std::string word = line.substr(0, line.find(' '));
            if (word == "USER") {
                if (stage == Stage::MidReply) {
                    AControl.Send("331 Passw");
                    FSilent = true;
                    AControl.WaitClosed(Quiet);
                    return;
                }
                AControl.SendLine("331 password please");
            } else if (word == "PASS") {
                AControl.SendLine("230 logged in");
            } else if (word == "TYPE") {
                AControl.SendLine("200 OK");
            } else if (word == "NOOP") {
                if (FDownload.NoopDelayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(FDownload.NoopDelayMs));
                AControl.SendLine("200 NOOP ok");
            } else if (word == "SYST") {
                AControl.SendLine("215 UNIX Type: L8");
            } else if (word == "PWD") {
                AControl.SendLine("257 \"/\" is the current directory");
                if (stage == Stage::DropWhenIdle) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    FSilent = true;
                    AControl.SendLine("421 Idle timeout.");
                    return;
                }
            } else if (word == "REST") {
                FRest = std::stoll(line.substr(5));
                AControl.SendLine("350 Restarting at " + std::to_string(FRest));
            } else if (word == "DELE") {
                AControl.SendLine("250 Deleted");
            } else if (word == "SIZE" && FDownload.AnswerSize) {
                AControl.SendLine("213 " + std::to_string(FDownload.Size));
            } else if (word == "PASV") {
                listener = std::make_unique<faults::DataListener>();
                AControl.SendLine("227 Entering Passive Mode (" + listener->PasvText() + ")");
            } else if (word == "NLST" && listener) {
                AControl.SendLine("150 Here comes the listing");
                auto data = listener->Accept();
                data->Send("big.bin\r\n");
                data->Close();
                listener.reset();
                AControl.SendLine("226 Listing sent");
            } else if (word == "RETR" && listener) {
                Retrieve(AControl, *listener, stage);
                listener.reset();
                FRest = 0;
            } else if (word == "STOR" && listener) {
                Store(AControl, *listener, stage);
                listener.reset();
            } else if (word == "ABOR") {
                AControl.SendLine("225 No transfer to abort");
            } else {
                AControl.SendLine("500 Unknown command");
            }
        }
    }

    void Retrieve(PeerSocket& AControl, faults::DataListener& AListener, Stage AStage)
    {
        AControl.SendLine(FDownload.AnnounceSize ? "150 Opening BINARY mode data connection for big.bin (" +
                                                       std::to_string(FDownload.Size) + " bytes)."
                                                 : "150 Opening data connection");
        auto data = AListener.Accept();
        const std::string chunk(static_cast<size_t>(FDownload.Chunk), 'd');
        int64_t sent = FRest > 0 && FRest < FDownload.Size ? FRest : 0;
        while (sent < FDownload.Size) {
            const int64_t n = std::min<int64_t>(FDownload.Chunk, FDownload.Size - sent);
            try {
                data->Send(chunk.substr(0, static_cast<size_t>(n)));
            } catch (const PeerError&) {
                break; // the client closed the data connection
            }
            sent += n;
            if (AStage == Stage::MidDownload) {
                FSilent = true;
                AwaitAbort(AControl, *data);
                return;
            }
            if (FDownload.ChunkGapMs > 0 && sent < FDownload.Size && WaitAbort(AControl, FDownload.ChunkGapMs)) {
                data->Close();
                AbortReplies(AControl);
                return;
            }
        }
        data->Close();
        AControl.SendLine("226 Transfer complete");
    }

    void Store(PeerSocket& AControl, faults::DataListener& AListener, Stage AStage)
    {
        AControl.SendLine("150 Ok to send data");
        auto data = AListener.Accept();
        if (AStage == Stage::MidUpload) {
            // Reads nothing: the client's sends fill the buffers and stop.
            FSilent = true;
            AwaitAbort(AControl, *data);
            return;
        }
        const std::string got = data->ReadUntilClose(Quiet);
        FUploaded = static_cast<int64_t>(got.size());
        AControl.SendLine("226 Transfer complete");
    }

    // True when ABOR arrived on the control connection within AMs.
    static bool WaitAbort(PeerSocket& AControl, int AMs)
    {
        try {
            return AControl.ReadLine(AMs) == "ABOR";
        } catch (const PeerError&) {
            return false;
        }
    }

    // Stays silent until the client aborts (ABOR: 426 then 226) or goes.
    static void AwaitAbort(PeerSocket& AControl, PeerSocket& AData)
    {
        std::string line;
        try {
            line = AControl.ReadLine(Quiet);
        } catch (const PeerError&) {
            return;
        }
        AData.Close();
        if (line == "ABOR")
            AbortReplies(AControl);
    }

    static void AbortReplies(PeerSocket& AControl)
    {
        AControl.SendLine("426 Connection closed; transfer aborted");
        AControl.SendLine("226 ABOR successful");
    }

    Stage FStage;
    Download FDownload;
    std::atomic<bool> FSilent{false};
    std::atomic<int64_t> FUploaded{-1};
    int64_t FRest = 0;
    ScriptedServer FServer;
};

// A port on 127.0.0.1 where a connect is never answered: the listener's queue is
// full (one connection waits in it, never accepted), so further SYNs are dropped.
class UnansweredPort {
public:
    UnansweredPort()
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(FListener, 0) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw PeerError("no listener for the unanswered port");
        FPort = ntohs(a.sin_port);
        FFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FFiller < 0 || ::connect(FFiller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw PeerError("cannot fill the listener's queue");
    }
    ~UnansweredPort()
    {
        ::close(FFiller);
        ::close(FListener);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int Port() const { return FPort; }

private:
    int FListener = -1;
    int FFiller = -1;
    int FPort = 0;
};

} // namespace plovik::test
