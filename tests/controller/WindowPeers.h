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
#include <map>
#include <mutex>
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
// and the control connection at once. The stages of a transfer (MidDownload, MidUpload,
// DiesMidDownload) hold for the session of the server's first transfer, the browsing
// connection's or a transfer queue's; the others for the first session.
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

    explicit StallingFtp(Stage AStage, Download ADownload = Download{})
        : FStage(AStage), FDownload(ADownload), FSilent(AStage == Stage::BeforeGreeting),
          FServer([this](PeerSocket& AControl, const std::string& ALine) { return Answer(AControl, ALine); },
                  AStage == Stage::BeforeGreeting ? "" : "220 stalling server ready", MaxSessions)
    {
    }

    int Port() const { return FServer.Port(); }
    // The lines of control connection AIndex.
    std::vector<std::string> Lines(int AIndex = 0) const { return FServer.Lines(AIndex); }
    // The lines of the control connection that sent the first transfer command (RETR or
    // STOR); empty when none did.
    std::vector<std::string> TransferLines() const
    {
        for (int i = 0; i < std::min(FServer.Accepted(), MaxSessions); ++i)
            for (const std::string& line : Lines(i))
                if (line.rfind("RETR ", 0) == 0 || line.rfind("STOR ", 0) == 0)
                    return Lines(i);
        return {};
    }
    std::string Errors() const { return FServer.Errors(); }
    // What the server's data side received by STOR, once the upload has ended.
    int64_t Uploaded() const { return FUploaded.load(); }
    // The server has reached its silence.
    bool Silent() const { return FSilent.load(); }
    // Lets the server go on where it holds back: the drop of an idle stage, a held NOOP.
    void GoOn() { FGoOn.Raise(); }

private:
    static constexpr int Quiet = 20000;
    // The browsing connection, a queue's connections and their reconnects.
    static constexpr int MaxSessions = 8;

    // What one control connection holds: the sessions run side by side (the browsing
    // connection and the connections of a transfer queue).
    struct Session {
        Stage Staged = Stage::None;
        int64_t Rest = 0;
        std::unique_ptr<DataListener> Listener;
    };
    static bool TransferStage(Stage AStage)
    {
        return AStage == Stage::MidDownload || AStage == Stage::MidUpload || AStage == Stage::DiesMidDownload;
    }
    Session& SessionOf(PeerSocket& AControl)
    {
        std::lock_guard<std::mutex> lock(FSessionsLock);
        std::unique_ptr<Session>& session = FSessionMap[&AControl];
        if (!session)
            session = std::make_unique<Session>();
        return *session;
    }

    bool Answer(PeerSocket& AControl, const std::string& ALine)
    {
        const std::string word = CommandWord(ALine);
        Session& session = SessionOf(AControl);
        const bool staged = FStage == Stage::MidUpload ? word == "STOR" : word == "RETR";
        if (staged && TransferStage(FStage) && !FTransferStaged.exchange(true))
            session.Staged = FStage;
        if (word == "USER") {
            // Each session starts with USER; a stage other than a transfer's is the first
            // session's.
            session.Staged = FSessions++ == 0 && !TransferStage(FStage) ? FStage : Stage::None;
            session.Rest = 0;
            session.Listener.reset();
            if (session.Staged == Stage::MidReply) {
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
            if (session.Staged == Stage::DropWhenIdle || session.Staged == Stage::CloseWhenIdle ||
                session.Staged == Stage::ResetWhenIdle) {
                FGoOn.Wait(Quiet);
                FSilent = true;
                if (session.Staged == Stage::DropWhenIdle)
                    AControl.SendLine("421 Idle timeout.");
                if (session.Staged == Stage::ResetWhenIdle)
                    AControl.Reset();
                else
                    AControl.Close();
            }
        } else if (word == "REST") {
            session.Rest = std::stoll(ALine.substr(5));
            AControl.SendLine("350 Restarting at " + std::to_string(session.Rest));
        } else if (word == "CWD") {
            // Its one directory is the root; big.bin and what is uploaded are files.
            const std::string path = ALine.size() > 4 ? ALine.substr(4) : std::string();
            AControl.SendLine(path == "/" || path == "//" ? "250 Directory changed" : "550 Not a directory");
        } else if (word == "DELE") {
            AControl.SendLine("250 Deleted");
        } else if (word == "SIZE" && FDownload.AnswerSize) {
            AControl.SendLine("213 " + std::to_string(FDownload.Size));
        } else if (word == "PASV") {
            session.Listener = std::make_unique<DataListener>();
            AControl.SendLine("227 Entering Passive Mode (" + session.Listener->PasvText() + ")");
        } else if (word == "NLST" && session.Listener) {
            AControl.SendLine("150 Here comes the listing");
            auto data = session.Listener->Accept();
            data->Send("big.bin\r\n");
            data->Close();
            session.Listener.reset();
            AControl.SendLine("226 Listing sent");
        } else if (word == "RETR" && session.Listener) {
            Retrieve(AControl, *session.Listener, session);
            session.Listener.reset();
            session.Rest = 0;
        } else if (word == "STOR" && session.Listener) {
            Store(AControl, *session.Listener, session);
            session.Listener.reset();
        } else if (word == "ABOR") {
            AControl.SendLine("225 No transfer to abort");
        } else {
            return false;
        }
        return true;
    }

    void Retrieve(PeerSocket& AControl, DataListener& AListener, const Session& ASession)
    {
        AControl.SendLine(FDownload.AnnounceSize ? "150 Opening BINARY mode data connection for big.bin (" +
                                                       std::to_string(FDownload.Size) + " bytes)."
                                                 : "150 Opening data connection");
        auto data = AListener.Accept();
        const std::string chunk(static_cast<size_t>(FDownload.Chunk), 'd');
        int64_t sent = ASession.Rest > 0 && ASession.Rest < FDownload.Size ? ASession.Rest : 0;
        while (sent < FDownload.Size) {
            const int64_t n = std::min<int64_t>(FDownload.Chunk, FDownload.Size - sent);
            try {
                data->Send(chunk.substr(0, static_cast<size_t>(n)));
            } catch (const PeerError&) {
                break; // the client closed the data connection
            }
            sent += n;
            if (ASession.Staged == Stage::DiesMidDownload) {
                data->Close();
                AControl.Close();
                return;
            }
            if (ASession.Staged == Stage::MidDownload) {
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

    void Store(PeerSocket& AControl, DataListener& AListener, const Session& ASession)
    {
        AControl.SendLine("150 Ok to send data");
        auto data = AListener.Accept();
        if (ASession.Staged == Stage::MidUpload) {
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
    // Sessions begun (USER), and whether the first transfer has taken the stage.
    std::atomic<int> FSessions{0};
    std::atomic<bool> FTransferStaged{false};
    std::mutex FSessionsLock;
    std::map<const PeerSocket*, std::unique_ptr<Session>> FSessionMap;
    // Last: its sessions use everything above.
    ScriptedFtpServer FServer;
};

} // namespace plovik::test
