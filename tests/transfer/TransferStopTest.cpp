// A stop that does not wait for a server gone quiet: the engine's Stop ends promptly
// although a connection's login, a command or the abort of a transfer is never answered
// and the server's own time-outs are a minute long; what ran waits again.
#include <future>

#include <gtest/gtest.h>

#include "tests/support/ScriptedFtpServer.h"
#include "tests/transfer/TransferSupport.h"

namespace plovik::test {

// A server that answers as DefaultReply does except at one point, where it raises Reached
// and goes quiet until the client closes: the second connection's USER, a RETR after its
// first bytes (ABOR and NOOP then go unanswered too), or a DELE.
class QuietServer {
public:
    enum TQuiet { qtSecondLogin, qtTransfer, qtCommand };

    explicit QuietServer(TQuiet AQuiet)
        : FQuiet(AQuiet),
          FServer([this](PeerSocket& APeer, const std::string& ALine) { return Answer(APeer, ALine); },
                  "220 Scripted FTP ready", 2)
    {
    }

    int Port() const { return FServer.Port(); }
    std::vector<std::string> Lines() const { return FServer.Lines(0); }
    Signal Reached;

private:
    bool Answer(PeerSocket& APeer, const std::string& ALine)
    {
        const std::string word = CommandWord(ALine);
        if (word == "USER" && FQuiet == qtSecondLogin && ++FLogins == 2)
            return Quiet(APeer);
        if (word == "PASV") {
            APeer.SendLine("227 Entering Passive Mode (" + FData.PasvText() + ")");
            return true;
        }
        if (word == "RETR") {
            APeer.SendLine("150 Opening data connection");
            FHeld = FData.Accept();
            FHeld->Send(std::string(64 * 1024, 'x'));
            if (FQuiet == qtTransfer)
                return Quiet(APeer);
            FHeld->Close();
            APeer.SendLine("226 Transfer complete");
            return true;
        }
        if (word == "DELE" && FQuiet == qtCommand)
            return Quiet(APeer);
        return false;
    }

    bool Quiet(PeerSocket& APeer)
    {
        Reached.Raise();
        APeer.WaitClosed(90000);
        return true;
    }

    TQuiet FQuiet;
    std::atomic<int> FLogins{0};
    DataListener FData;
    std::unique_ptr<PeerSocket> FHeld;
    ScriptedFtpServer FServer;
};

TEST(TransferStop, ConnectionsWhoseServerGoesQuietAreCutAtTheStop)
{
    const struct {
        const char* Name;
        QuietServer::TQuiet Quiet;
        int Connections;
    } cases[] = {
        {"a second connection's login never answered", QuietServer::qtSecondLogin, 2},
        {"a transfer whose abort is never answered", QuietServer::qtTransfer, 1},
        {"a command never answered", QuietServer::qtCommand, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QuietServer server(c.Quiet);
        TempDir local;
        TFtpServerSettings settings = SettingsFor(server.Port(), "user", "pass");
        settings.ConnectTimeout = settings.ReadTimeout = settings.DataIdleTimeout = 60000;
        settings.OnPrepare = [](TIdFTP& AFTP) { AFTP.SetPendingReplyTimeout(60000); };
        auto engine = NewEngine(settings, c.Connections);
        const int64_t id = c.Quiet == QuietServer::qtCommand
                               ? engine->AddRemoteDelete("/f", false)
                               : engine->AddDownload("/f", local.File("f"), false, 64 * 1024);
        engine->Start();
        ASSERT_TRUE(server.Reached.Wait(10000)) << ::testing::PrintToString(server.Lines());
        if (c.Quiet == QuietServer::qtSecondLogin) {
            ASSERT_TRUE(engine->WaitFinished(10000));
        }
        // The bound only catches the wait for the server's time-outs.
        auto stopped = std::async(std::launch::async, [&] { engine->Stop(); });
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        stopped.get();
        // What ran was stopped, not failed: it waits for the next start.
        EXPECT_EQ(engine->Item(id).State, c.Quiet == QuietServer::qtSecondLogin ? tsDone : tsWaiting);
    }
}

} // namespace plovik::test
