// plovik-ftp against scripted servers that misbehave: a download that arrives short, one
// the server breaks off, a server that never greets. Nothing may look complete.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include "tests/cli/CliRun.h"
#include "tests/cli/TreeServer.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

namespace plovik::test {

namespace {

// lstat does not follow links, so a dangling link counts as present. Any failure, not just a
// missing name, reads as absent.
bool Exists(const std::string& APath)
{
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0;
}

// The transfer peer, with SIZE answered as ASize.
FtpResponder WithSize(TransferPeer& ATransfer, const std::string& ASize)
{
    auto transfer = ATransfer.AsResponder();
    // SIZE is answered here and never reaches the transfer peer, so the size announced can differ
    // from the bytes sent. Returning true marks the line as answered.
    return [transfer, ASize](PeerSocket& APeer, const std::string& ALine) {
        if (CommandWord(ALine) == "SIZE") {
            APeer.SendLine("213 " + ASize);
            return true;
        }
        return transfer(APeer, ALine);
    };
}

// AExtra goes in front of "get", as in "--timeout 1 get URL file.bin". The relative target lands
// in AWork, the program's working directory.
CliResult Get(int APort, const TempDir& AWork, std::vector<std::string> AExtra = {})
{
    CliRun run;
    run.Arguments = {"get", "ftp://user@127.0.0.1:" + std::to_string(APort) + "/file.bin", "file.bin"};
    run.Arguments.insert(run.Arguments.begin(), AExtra.begin(), AExtra.end());
    run.Environment = {"PLOVIK_PASSWORD=pass"};
    run.WorkingDirectory = AWork.Path();
    return RunCli(run);
}

TEST(PlovikFtpFaults, AShortDownloadTheServerCallsCompleteIsNotTakenAsComplete)
{
    TransferPeer transfer;
    transfer.Content = std::string(100, 'x');
    // The server announces 1000 bytes but has only 100 to send, so the gap shows only when the two
    // sizes are compared.
    ScriptedFtpServer server(WithSize(transfer, "1000"));
    TempDir work;
    CliResult r = Get(server.Port(), work);
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("100 bytes arrived of 1000"), std::string::npos) << r.Err;
    EXPECT_FALSE(Exists(work.File("file.bin")));
    EXPECT_EQ(ReadFileBytes(work.File("file.bin.part")), std::string(100, 'x')) << "kept for --resume";
}

TEST(PlovikFtpFaults, ABrokenOffDownloadKeepsOnlyThePart)
{
    TransferPeer transfer;
    transfer.Content = std::string(5000, 'y');
    transfer.Finals = {"426 Connection closed; transfer aborted."};
    ScriptedFtpServer server(WithSize(transfer, "10000"));
    TempDir work;
    // An older copy at the final name shows that a failed download does not replace or truncate
    // it.
    WriteFileBytes(work.File("file.bin"), "older");
    CliResult r = Get(server.Port(), work);
    EXPECT_EQ(r.ExitCode, 5) << r.Err;
    EXPECT_NE(r.Err.find("--resume continues it"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFileBytes(work.File("file.bin")), "older");
    EXPECT_EQ(ReadFileBytes(work.File("file.bin.part")), std::string(5000, 'y'));
}

TEST(PlovikFtpFaults, AServerThatNeverGreetsFailsAfterTheTimeout)
{
    // No responder and an empty greeting: the client connects and then waits for a 220 that does
    // not come.
    ScriptedFtpServer server(nullptr, "");
    TempDir work;
    const auto start = std::chrono::steady_clock::now();
    CliResult r = Get(server.Port(), work, {"--timeout", "1"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ExitCode, 3) << r.Err;
    EXPECT_NE(r.Err.find("Read Timeout"), std::string::npos) << r.Err;
    // Wide room for a slow machine over the 1 s asked for, yet far below the 60 s default, so an
    // ignored --timeout still fails here.
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_FALSE(Exists(work.File("file.bin.part")));
}

// A server that goes quiet in the middle of a download, in either mode: --timeout ends
// the wait on the data connection (the default would too, after 60 s).
// A server that dies in the middle of a transfer (it closes both connections): the
// message says so, and for an upload what is left on the server.
TEST(PlovikFtpMessages, AServerThatClosesMidTransferIsSaidInWords)
{
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "put" : "get");
        // Declared before the server because the responder refers to it: locals are destroyed in
        // reverse order, so the listener outlives the server.
        DataListener listener;
        ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
            const std::string word = CommandWord(ALine);
            if (word == "PASV") {
                APeer.SendLine("227 Entering Passive Mode (" + listener.PasvText() + ")");
                return true;
            }
            if (word == "SIZE") {
                // For put, 550 says that no such file is there yet. For get, 100000 bytes are
                // announced and 1000 sent, so the download cannot pass for whole.
                APeer.SendLine(upload ? "550 No such file" : "213 100000");
                return true;
            }
            if (word != "RETR" && word != "STOR")
                return false;
            APeer.SendLine("150 Opening data connection");
            std::unique_ptr<PeerSocket> data = listener.Accept();
            if (upload)
                data->ReadExact(1000);
            else
                data->Send(std::string(1000, 'z'));
            // No final reply such as 226 or 426 is sent. For get, the closed data connection looks
            // like a normal end of file, so the client has to notice the loss of the control
            // connection.
            data->Close();
            APeer.Close();
            return true;
        });
        TempDir work;
        WriteFileBytes(work.File("up.bin"), std::string(3 << 20, 'u'));
        CliRun run;
        const std::string url = "ftp://user@127.0.0.1:" + std::to_string(server.Port());
        run.Arguments = upload ? std::vector<std::string>{"put", work.File("up.bin"), url + "/up.bin"}
                               : std::vector<std::string>{"get", url + "/f.bin", "f.bin"};
        run.Environment = {"PLOVIK_PASSWORD=pass"};
        run.WorkingDirectory = work.Path();
        CliResult r = RunCli(run);
        EXPECT_EQ(r.ExitCode, 3) << r.Err;
        EXPECT_NE(r.Err.find("the server closed the connection during the transfer"), std::string::npos) << r.Err;
        if (upload) {
            EXPECT_NE(r.Err.find("what arrived is left on the server as up.bin"), std::string::npos) << r.Err;
        }
        EXPECT_EQ(r.Err.find("Gracefully"), std::string::npos) << r.Err;
    }
}

// An upload the server breaks off: with --temp the final name is never touched.
TEST(PlovikFtpTemp, AnInterruptedPutLeavesTheFinalNameAlone)
{
    TransferPeer transfer;
    transfer.Finals = {"426 Connection closed; transfer aborted."};
    auto inner = transfer.AsResponder();
    ScriptedFtpServer server([inner](PeerSocket& APeer, const std::string& ALine) {
        // Refusing CWD tells the client that up.bin is not a folder to put the file into.
        if (CommandWord(ALine) == "CWD") {
            APeer.SendLine("550 Not a directory");
            return true;
        }
        return inner(APeer, ALine);
    });
    TempDir work;
    WriteFileBytes(work.File("up.bin"), std::string(5000, 'u'));
    CliRun run;
    run.Arguments = {"put", "--temp", work.File("up.bin"), "ftp://user@127.0.0.1:" + std::to_string(server.Port()) + "/up.bin"};
    run.Environment = {"PLOVIK_PASSWORD=pass"};
    run.WorkingDirectory = work.Path();
    CliResult r = RunCli(run);
    EXPECT_NE(r.ExitCode, 0) << r.Err;
    // Waits for the session to end before the command log is read, so that late commands are in
    // it.
    server.WaitDone();
    bool stored = false;
    for (const std::string& line : server.Lines()) {
        // RNFR would start the rename of the part to the final name, and a plain STOR up.bin would
        // write to it directly.
        EXPECT_NE(CommandWord(line), "RNFR") << line;
        EXPECT_NE(line, "STOR up.bin");
        stored = stored || line == "STOR up.bin.part";
    }
    // Without this the loop would also pass for a client that failed before uploading at all.
    EXPECT_TRUE(stored);
}

TEST(PlovikFtpTimeout, BoundsAQuietDataConnection)
{
    // Passive: the client connects to the listener. Active: the server connects to the address the
    // client sent with PORT, so the client waits on a socket that was made another way.
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "passive");
        auto listener = std::make_shared<DataListener>();
        std::string activeHost;
        int activePort = 0;
        ScriptedFtpServer server([&](PeerSocket& APeer, const std::string& ALine) {
            const std::string word = CommandWord(ALine);
            if (word == "PASV") {
                APeer.SendLine("227 Entering Passive Mode (" + listener->PasvText() + ")");
                return true;
            }
            if (word == "PORT") {
                ParsePortArgument(ALine.substr(5), activeHost, activePort);
                APeer.SendLine("200 PORT ok");
                return true;
            }
            if (word == "SIZE") {
                APeer.SendLine("213 100000");
                return true;
            }
            if (word != "RETR")
                return false;
            APeer.SendLine("150 Opening data connection");
            // data stays in scope through the wait below. Were it closed early, the client would
            // see an end of data instead of silence, and the timeout would not be tested.
            std::unique_ptr<PeerSocket> data = active ? ConnectTo(activeHost, activePort) : listener->Accept();
            data->Send(std::string(1000, 'z'));
            // Quiet from here on, until the client gives up and closes the control connection.
            APeer.WaitClosed(20000);
            return true;
        });
        TempDir work;
        const auto start = std::chrono::steady_clock::now();
        CliRun run;
        run.Arguments = {"--timeout", "1", "get", "ftp://user@127.0.0.1:" + std::to_string(server.Port()) + "/f.bin",
                         "f.bin"};
        if (active)
            run.Arguments.insert(run.Arguments.begin(), "--active");
        run.Environment = {"PLOVIK_PASSWORD=pass"};
        run.WorkingDirectory = work.Path();
        // Longer than the 15 s bound and the server's 20 s wait, so a client that ignores
        // --timeout fails the time check rather than being stopped by the harness first.
        run.TimeoutMs = 30000;
        CliResult r = RunCli(run);
        EXPECT_EQ(r.ExitCode, 3) << r.Err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "a bound, not a measure";
        EXPECT_FALSE(Exists(work.File("f.bin")));
    }
}

// gtest builds the test name from Name, so it may hold only letters, digits and underscores.
struct UnsafeListing {
    const char* Name;
    const char* FeatReply; // empty: no FEAT, so NLST and CWD probes
    const char* Listing;
    // A name that is not a plain name is refused, from NLST and MLSD alike.
    int ExitCode;
};

class UnsafeNames : public ::testing::TestWithParam<UnsafeListing> {};

// A listing that names an entry outside the target directory: nothing is written.
TEST_P(UnsafeNames, AreRefusedInATree)
{
    TransferPeer transfer;
    transfer.Content = GetParam().Listing;
    transfer.FeatReply = GetParam().FeatReply;
    ScriptedFtpServer server(TreeResponder(transfer, "550 Not a directory"), "220 Scripted FTP ready", 2);
    TempDir work;
    CliResult r = GetTree(server, work.Path());
    EXPECT_EQ(r.ExitCode, GetParam().ExitCode) << r.Err;
    if (GetParam().ExitCode != 0) {
        EXPECT_NE(r.Err.find("refusing the remote name '../escape.txt'"), std::string::npos) << r.Err;
    }
    // A "../" followed from a folder inside the work directory would end here; the .part name is
    // checked too, since a download is written there first.
    EXPECT_FALSE(Exists(work.File("escape.txt")));
    EXPECT_FALSE(Exists(work.File("escape.txt.part")));
}

// In the MLSD line the name starts after the first space: "type=file;size=3; ../escape.txt" names
// "../escape.txt".
INSTANTIATE_TEST_SUITE_P(
    Listings, UnsafeNames,
    ::testing::Values(UnsafeListing{"NameList", "", "../escape.txt\r\n", 5},
                      UnsafeListing{"MachineList", "211-Features\r\n MLST type*;size*;\r\n211 End\r\n",
                                    "type=file;size=3; ../escape.txt\r\n", 5}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A name or a reply that carries escape sequences (retitle the terminal, clear it) is
// shown with its control characters escaped, on standard output and standard error alike.
TEST(PlovikFtpServerText, ReachesTheTerminalEscaped)
{
    const std::string evil = "\x1b]0;owned\x07\x1b[2J";
    // Each case brings the sequence in another way: the listing, the greeting and replies shown by
    // -v, the 550 text in an error. The command is the last argument, which the choices below read
    // through back().
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"ls names", {"ls"}}, {"-v replies", {"-v", "rm"}}, {"errors", {"rm"}}}) {
        SCOPED_TRACE(name);
        TransferPeer transfer;
        transfer.Content = "plain\r\nname" + evil + "\r\n";
        auto inner = transfer.AsResponder();
        ScriptedFtpServer server([inner, evil](PeerSocket& APeer, const std::string& ALine) {
            if (CommandWord(ALine) == "CWD") {
                APeer.SendLine("550 Not a directory");
                return true;
            }
            if (CommandWord(ALine) == "DELE") {
                APeer.SendLine("550 No such file " + evil);
                return true;
            }
            return inner(APeer, ALine);
        }, "220 Hello " + evil);
        TempDir work;
        CliRun run;
        run.Arguments = arguments;
        // The path takes "]0;o" from the sequence and leaves out the escape character, so a
        // control character in the output can only come from the server.
        run.Arguments.push_back("ftp://user@127.0.0.1:" + std::to_string(server.Port()) +
                                (arguments.back() == "ls" ? "/" : "/x" + evil.substr(1, 4)));
        run.Environment = {"PLOVIK_PASSWORD=pass"};
        run.WorkingDirectory = work.Path();
        CliResult r = RunCli(run);
        EXPECT_EQ(r.ExitCode, arguments.back() == "ls" ? 0 : 5) << r.Err;
        // Each of the three control characters becomes one "?": the escape before "]", then the
        // bell and the escape side by side before "[2J". The streams are joined because the case
        // decides which one carries the text.
        EXPECT_NE((r.Out + r.Err).find("?]0;owned??[2J"), std::string::npos) << r.Out << r.Err;
        EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << r.Out;
        EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find('\x07'), std::string::npos) << r.Err;
    }
}

} // namespace

} // namespace plovik::test
