// Scripted FTP servers for the window tests: one that goes silent at a chosen stage
// (before its greeting, in the middle of a reply, in the middle of a download or an
// upload) or drops the connection once it is idle, sends a download at a limited rate
// from a REST offset, and answers ABOR. UnansweredPort (RealServers.h) never answers a
// connect.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SlowNames.h"

namespace plovik::test {

// What the window sends to log in to a scripted server that does not speak TLS: it
// asks for TLS first (AUTH TLS, refused), then logs in in plain text.
inline std::vector<std::string> WindowLoginLines(const std::string& AUser = "tester",
                                                 const std::string& APassword = "secret")
{
    return Concat({"AUTH TLS"}, LoginLines(AUser, APassword));
}

// Whether a list of texts (statuses, log lines) holds this one.
inline bool Contains(const std::vector<std::string>& AList, const std::string& AText)
{
    return std::find(AList.begin(), AList.end(), AText) != AList.end();
}

// DropWhenIdle: after the first PWD the server waits until the test lets it go on
// (GoOn: the client is idle), says "421 Idle timeout." and closes; CloseWhenIdle closes
// without a word, ResetWhenIdle resets the connection. The next connection is served in
// full. DiesMidDownload: after the first piece of a download the server closes the data
// and the control connection at once.
enum class Stage {
    None, BeforeGreeting, MidReply, MidDownload, MidUpload, DropWhenIdle, CloseWhenIdle, ResetWhenIdle, DiesMidDownload
};

// The file a StallingFtp's RETR serves: Size bytes of 'd', sent in Chunk-byte pieces
// ChunkGapMs apart; in the MidDownload stage only the first piece, then nothing.
struct StallingDownload {
    int64_t Size = 256 * 1024;
    int64_t Chunk = 64 * 1024;
    int ChunkGapMs = 0;
    bool AnnounceSize = true;
    // The NOOP's reply waits until the test lets the server go on (GoOn).
    bool HoldNoop = false;
    // SIZE is answered (else refused with 500).
    bool AnswerSize = true;
};

class StallingFtp {
public:
    using Download = StallingDownload;

    // AConnections: the control connections it serves (the browsing one, the queue's and
    // their reconnects).
    explicit StallingFtp(Stage AStage, Download ADownload = Download{}, int AConnections = 2)
        : FStage(AStage), FDownload(ADownload), FSilent(AStage == Stage::BeforeGreeting),
          FServer([this](PeerSocket& AControl, const std::string& ALine) { return Answer(AControl, ALine); },
                  AStage == Stage::BeforeGreeting ? "" : "220 stalling server ready", AConnections)
    {
    }

    int Port() const { return FServer.Port(); }
    // The lines of control connection AIndex.
    std::vector<std::string> Lines(int AIndex = 0) const { return FServer.Lines(AIndex); }
    std::string Errors() const { return FServer.Errors(); }
    // What the server's data side received by STOR, once the upload has ended.
    int64_t Uploaded() const { return FUploaded.load(); }
    // The server has reached its silence.
    bool Silent() const { return FSilent.load(); }
    // Lets the server go on where it holds back: the drop of an idle stage, a held NOOP.
    void GoOn() { FGoOn.Raise(); }

private:
    static constexpr int Quiet = 20000;

    bool Answer(PeerSocket& AControl, const std::string& ALine)
    {
        const std::string word = CommandWord(ALine);
        if (word == "USER") {
            // Each session starts with USER; the stage is the first session's, a transfer's
            // stage the first transfer's, on whichever session it runs (the browsing
            // connection's or one of the transfer queue's).
            FSessionStage = FSessions++ == 0 && !TransferStage(FStage) ? FStage : Stage::None;
            if (FSessionStage == Stage::MidReply) {
                AControl.Send("331 Passw");
                FSilent = true;
                AControl.WaitClosed(Quiet);
                AControl.Close();
                return true;
            }
            AControl.SendLine("331 password please");
        } else if (word == "PASS") {
            AControl.SendLine("230 logged in");
        } else if (word == "TYPE") {
            AControl.SendLine("200 OK");
        } else if (word == "NOOP") {
            if (FDownload.HoldNoop)
                FGoOn.Wait(Quiet);
            AControl.SendLine("200 NOOP ok");
        } else if (word == "PWD") {
            AControl.SendLine("257 \"/\" is the current directory");
            if (FSessionStage == Stage::DropWhenIdle || FSessionStage == Stage::CloseWhenIdle ||
                FSessionStage == Stage::ResetWhenIdle) {
                FGoOn.Wait(Quiet);
                FSilent = true;
                if (FSessionStage == Stage::DropWhenIdle)
                    AControl.SendLine("421 Idle timeout.");
                if (FSessionStage == Stage::ResetWhenIdle)
                    AControl.Reset();
                else
                    AControl.Close();
            }
        } else if (word == "REST") {
            FRest = std::stoll(ALine.substr(5));
            AControl.SendLine("350 Restarting at " + std::to_string(FRest));
        } else if (word == "DELE") {
            AControl.SendLine("250 Deleted");
        } else if (word == "SIZE" && FDownload.AnswerSize) {
            // Its one file is big.bin; nothing else is there (an upload's name).
            if (ALine.size() >= 7 && ALine.compare(ALine.size() - 7, 7, "big.bin") == 0)
                AControl.SendLine("213 " + std::to_string(FDownload.Size));
            else
                AControl.SendLine("550 No such file");
        } else if (word == "CWD" && ALine != "CWD /") {
            // Its one directory is the root.
            AControl.SendLine("550 No such directory");
        } else if (word == "PASV") {
            FListener = std::make_unique<DataListener>();
            AControl.SendLine("227 Entering Passive Mode (" + FListener->PasvText() + ")");
        } else if (word == "NLST" && FListener) {
            AControl.SendLine("150 Here comes the listing");
            auto data = FListener->Accept();
            data->Send("big.bin\r\n");
            data->Close();
            FListener.reset();
            AControl.SendLine("226 Listing sent");
        } else if (word == "RETR" && FListener) {
            Retrieve(AControl, *FListener);
            FListener.reset();
            FRest = 0;
        } else if (word == "STOR" && FListener) {
            Store(AControl, *FListener);
            FListener.reset();
        } else if (word == "ABOR") {
            AControl.SendLine("225 No transfer to abort");
        } else {
            return false;
        }
        return true;
    }

    static bool TransferStage(Stage AStage)
    {
        return AStage == Stage::MidDownload || AStage == Stage::MidUpload || AStage == Stage::DiesMidDownload;
    }
    // The stage of this transfer: the peer's own for its first transfer of that kind.
    Stage TakeTransferStage(bool ADownload)
    {
        const bool kind = ADownload ? FStage == Stage::MidDownload || FStage == Stage::DiesMidDownload
                                    : FStage == Stage::MidUpload;
        return kind && !FTransferStageTaken.exchange(true) ? FStage : Stage::None;
    }

    void Retrieve(PeerSocket& AControl, DataListener& AListener)
    {
        const Stage stage = TakeTransferStage(true);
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
            if (stage == Stage::DiesMidDownload) {
                data->Close();
                AControl.Close();
                return;
            }
            if (stage == Stage::MidDownload) {
                FSilent = true;
                AwaitAbort(AControl, *data, true);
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

    void Store(PeerSocket& AControl, DataListener& AListener)
    {
        const Stage stage = TakeTransferStage(false);
        AControl.SendLine("150 Ok to send data");
        auto data = AListener.Accept();
        if (stage == Stage::MidUpload) {
            // Reads nothing: the client's sends fill the buffers and stop.
            FSilent = true;
            AwaitAbort(AControl, *data, false);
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

    // Stays silent until the client aborts (ABOR: 426 then 226) or goes. As real
    // servers do, a download's data connection that the client closes, or another
    // command, ends the transfer with 426 (and the command is answered).
    void AwaitAbort(PeerSocket& AControl, PeerSocket& AData, bool ADownload)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Quiet);
        std::string line;
        for (;;) {
            if (std::chrono::steady_clock::now() > until)
                return;
            try {
                line = AControl.ReadLine(50);
                break;
            } catch (const PeerError&) {
                if (AControl.WaitClosed(0))
                    return; // the client has gone
            }
            if (ADownload && AData.WaitClosed(1)) {
                AData.Close();
                try {
                    AControl.SendLine("426 Connection closed; transfer aborted.");
                } catch (const PeerError&) {
                }
                return;
            }
        }
        AData.Close();
        if (line == "ABOR") {
            AbortReplies(AControl);
            return;
        }
        AControl.SendLine("426 Connection closed; transfer aborted.");
        Answer(AControl, line);
    }

    // Both replies in one write, as a server answers at once: two writes would reach the
    // client a delayed acknowledgement apart, and the client catches up with a NOOP
    // rather than wait for the second.
    static void AbortReplies(PeerSocket& AControl)
    {
        AControl.Send("426 Connection closed; transfer aborted\r\n226 ABOR successful\r\n");
    }

    Stage FStage;
    Download FDownload;
    std::atomic<bool> FSilent;
    Signal FGoOn;
    std::atomic<int64_t> FUploaded{-1};
    // The session in progress (sessions run one after the other).
    std::atomic<int> FSessions{0};
    Stage FSessionStage = Stage::None;
    std::atomic<bool> FTransferStageTaken{false};
    int64_t FRest = 0;
    std::unique_ptr<DataListener> FListener;
    // Last: its sessions use everything above.
    ScriptedFtpServer FServer;
};

} // namespace plovik::test
