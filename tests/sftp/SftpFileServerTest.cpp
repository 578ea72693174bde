// The SFTP file server under the transfer engine: trees both ways on two connections, a
// transfer cut mid-way that the engine resumes, how errors are sorted, and the engine's
// name rule for names an SFTP server could send.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>

#include "sftp/SftpExceptions.h"
#include "tests/support/SshServers.h"
#include "tests/support/StreamRelay.h"
#include "tests/transfer/TransferSupport.h"
#include "transfer/PathRules.h"
#include "transfer/SftpFileServer.h"

namespace plovik::test {
namespace {

namespace fs = std::filesystem;

// Runs engine transfers against one real SSH server that the whole suite shares, while each test
// gets its own temporary folder, Local, for its side of the copy. Settings writes the known-hosts
// file and fills in the login, Engine builds an engine that opens servers with those settings, and
// a test then adds items, runs them and compares the bytes on both sides. Files put under the
// server's root stay there for later tests, so each test uses names of its own in it.
class SftpEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Server = new SshServer(); }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    // With APort 0 the settings lead straight to the shared server; another port is that of a
    // relay in front of it. The server shows the same host key either way, but known hosts are
    // looked up by host and port, so each port gets its own file.
    TSftpServerSettings Settings(int APort = 0)
    {
        const int port = APort != 0 ? APort : Server->Port();
        WriteFileBytes(Local.File("known_hosts_" + std::to_string(port)),
                       "[127.0.0.1]:" + std::to_string(port) + " " + Server->HostKey() + "\n");
        TSftpServerSettings s;
        s.Port = port;
        s.User = Server->KeyUser();
        s.KnownHostsFile = Local.File("known_hosts_" + std::to_string(port));
        s.KeyFile = Server->KeyFile();
        s.UseAgent = false;
        s.ConnectTimeout = 5000;
        s.ReadTimeout = 5000;
        return s;
    }
    // The factory holds its own copy of the settings, because the engine calls it after this
    // function has returned and callers pass temporaries. The short retry delays keep a test that
    // needs a second try quick.
    static std::unique_ptr<TTransferEngine> Engine(const TSftpServerSettings& ASettings, int AConnections)
    {
        auto engine =
            std::make_unique<TTransferEngine>([ASettings] { return std::make_unique<TSftpFileServer>(ASettings); });
        engine->SetConnections(AConnections);
        engine->SetRetryDelay(10);
        engine->SetRetryDelayMax(200);
        return engine;
    }
    static SshServer* Server;
    TempDir Local;
};

SshServer* SftpEngineTest::Server = nullptr;

TEST_F(SftpEngineTest, ATreeGoesBothWaysByteExactOnTwoConnections)
{
    const TreeContents tree = MakeTree(Local.File("src"));
    auto up = Engine(Settings(), 2);
    // Atomic, so that the maximum comes out right whichever thread reports the totals.
    std::atomic<int> mostConnections{0};
    up->SetOnTotals([&](TObject*, const TTransferTotals& ATotals) {
        int seen = mostConnections.load();
        // Keeps the highest count. A failed exchange reloads seen with the stored value, so the
        // loop ends once that is high enough: if this call brings 1 while another has just stored
        // 2, seen becomes 2 and the 2 stays.
        while (ATotals.Connections > seen && !mostConnections.compare_exchange_weak(seen, ATotals.Connections)) {
        }
    });
    up->AddUpload(Local.File("src"), Server->Root() + "/up", true);
    RunToEnd(*up);
    EXPECT_EQ(Failures(*up), "");
    EXPECT_EQ(ReadTree(Server->Root() + "/up"), tree);
    // Exact on purpose: 1 would mean the second connection was not used, 3 that the limit was not
    // kept.
    EXPECT_EQ(mostConnections.load(), 2);
    for (const TTransferItem& item : up->Items())
        if (!item.Directory) {
            EXPECT_EQ(item.Verified, tvSize) << item.LocalPath;
        }

    // Into a tree that is there already: the copy goes into it.
    auto again = Engine(Settings(), 2);
    // Every file of this run meets one of the same name from the first, so the call says what to
    // do with it.
    again->AddUpload(Local.File("src"), Server->Root() + "/up", true, eaOverwrite);
    RunToEnd(*again);
    EXPECT_EQ(Failures(*again), "");

    auto down = Engine(Settings(), 2);
    down->AddDownload(Server->Root() + "/up", Local.File("dst"), true);
    RunToEnd(*down);
    EXPECT_EQ(Failures(*down), "");
    // Also checks the second upload: had it put a folder src inside /up, the downloaded tree would
    // have entries that the source lacks.
    EXPECT_EQ(ReadTree(Local.File("dst")), tree);
}

TEST_F(SftpEngineTest, ATransferCutMidWayIsResumedOnANewConnection)
{
    // 3,145,735 bytes: the cut after 1,048,576 falls well inside the file, and the odd 7 keeps its
    // end off a round block size. Random bytes show a piece written at the wrong offset, which a
    // repeated pattern could hide.
    const std::string data = RandomBytes(3 * 1024 * 1024 + 7, 11);
    struct Case {
        const char* Name;
        // The direction that carries the file's bytes. The other one carries little more than
        // requests and replies and might not reach the megabyte at which the relay cuts.
        StreamRelay::TSide Side;
        bool Upload;
    };
    for (const Case& c : {Case{"download", StreamRelay::fromServer, false}, Case{"upload", StreamRelay::fromClient, true}}) {
        SCOPED_TRACE(c.Name);
        // The first connection is cut after a megabyte; the next ones pass.
        StreamRelay relay(Server->Port(), StreamRelay::relayCut, c.Side, 1 << 20, 0);
        // The settings are made for the relay's port, so that the host key is found under the
        // address the engine really connects to.
        auto engine = Engine(Settings(relay.Port()), 1);
        if (c.Upload) {
            WriteFileBytes(Local.File("up.bin"), data);
            engine->AddUpload(Local.File("up.bin"), Server->Root() + "/resumed-up.bin", false);
        } else {
            WriteFileBytes(Server->Root() + "/resumed.bin", data);
            engine->AddDownload(Server->Root() + "/resumed.bin", Local.File("resumed.bin"), false);
        }
        RunToEnd(*engine);
        EXPECT_EQ(Failures(*engine), "");
        // Without this the test would also pass if the relay had let everything through.
        EXPECT_EQ(relay.Struck(), 1);
        const std::string arrived =
            ReadFileBytes(c.Upload ? Server->Root() + "/resumed-up.bin" : Local.File("resumed.bin"));
        // Compared as a bool, so that a failure prints the size that arrived and not megabytes of
        // random bytes.
        EXPECT_TRUE(arrived == data) << arrived.size();
        // One try that was cut and one that finished; the lost connection counts as a try but
        // leaves no failed item.
        EXPECT_EQ(engine->Items().front().Tries, 2);
    }
}

// The settings' SOCKS proxy holds on every connection of the engine: through microsocks
// with its login the file arrives; with a login it refuses, nothing goes around it.
TEST_F(SftpEngineTest, EveryConnectionGoesThroughTheProxyOfTheSettings)
{
    SocksProxy proxy("proxy-user", "proxy-pw");
    WriteFileBytes(Server->Root() + "/proxied.bin", RandomBytes(300000, 5));
    for (const char* password : {"proxy-pw", "wrong-pw"}) {
        SCOPED_TRACE(password);
        const bool accepted = std::string(password) == "proxy-pw";
        TSftpServerSettings settings = Settings();
        settings.Socks.Version = svSocks5;
        settings.Socks.Host = "127.0.0.1";
        settings.Socks.Port = proxy.Port();
        settings.Socks.Username = "proxy-user";
        settings.Socks.Password = password;
        auto engine = Engine(settings, 2);
        // A refused login ends the item after one try, so the second round does not spend time on
        // retries.
        engine->SetMaxTries(1);
        ::unlink(Local.File("proxied.bin").c_str());
        engine->AddDownload(Server->Root() + "/proxied.bin", Local.File("proxied.bin"), false);
        RunToEnd(*engine);
        if (accepted) {
            EXPECT_EQ(Failures(*engine), "");
            // The same size and seed give the same bytes again, so the source need not be kept.
            EXPECT_EQ(ReadFileBytes(Local.File("proxied.bin")), RandomBytes(300000, 5));
        } else {
            EXPECT_NE(Failures(*engine), "");
            // The reason for the failure may be shown to a user, so it must not hold the password.
            EXPECT_EQ(Failures(*engine).find(password), std::string::npos);
            // This means something only because the file from the accepted round was unlinked
            // before this download was added.
            EXPECT_FALSE(fs::exists(Local.File("proxied.bin")));
        }
    }
}

// A cancel from the caller's thread aborts the transfer running on the worker's.
TEST_F(SftpEngineTest, ACancelEndsARunningTransfer)
{
    // Large enough, with one request in flight at a time, that the copy is still running when the
    // cancel comes.
    WriteFileBytes(Server->Root() + "/long.bin", RandomBytes(256 * 1024 * 1024, 2));
    TSftpServerSettings settings = Settings();
    settings.RequestsInFlight = 1;
    auto engine = Engine(settings, 1);
    std::promise<void> running;
    // Progress is reported many times, but a promise may be set only once; a second set_value
    // would throw. The exchange lets just the first report with bytes through.
    std::atomic<bool> once{false};
    engine->SetOnItemProgress([&](TObject*, int64_t, int64_t ABytes, int64_t) {
        if (ABytes > 0 && !once.exchange(true))
            running.set_value();
    });
    const int64_t id = engine->AddDownload(Server->Root() + "/long.bin", Local.File("long.bin"), false);
    // Started without waiting for the end, since this thread has to stay free to cancel.
    engine->Start();
    ASSERT_EQ(running.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    engine->Cancel(id);
    EXPECT_TRUE(engine->WaitFinished(30000));
    engine->Stop();
    const TTransferItem item = engine->Item(id);
    EXPECT_EQ(item.State, tsFailed);
    EXPECT_EQ(item.Reason, RSTransferCancelled);
    // The cancel came before the last byte; a copy that had run to its end would show the full
    // size.
    EXPECT_LT(item.BytesDone, 256 * 1024 * 1024);
}

// The requests a small file costs, as the server took them: nothing asked again after the
// copy (the size and the time go with the upload's close), and a download's sizes come
// from the listing.
TEST(SftpRequests, ASmallFileCostsOnlyTheRequestsItNeeds)
{
    // A server of its own that records its requests, so that no other test adds to the list.
    SshServer server(true);
    TempDir local;
    WriteFileBytes(local.File("known_hosts"), "[127.0.0.1]:" + std::to_string(server.Port()) + " " +
                                                  server.HostKey() + "\n");
    TSftpServerSettings settings;
    settings.Port = server.Port();
    settings.User = server.KeyUser();
    settings.KnownHostsFile = local.File("known_hosts");
    settings.KeyFile = server.KeyFile();
    settings.UseAgent = false;
    fs::create_directories(local.File("up"));
    WriteFileBytes(local.File("up/small.bin"), std::string(5000, 'u'));
    fs::create_directories(server.Root() + "/down");
    WriteFileBytes(server.Root() + "/down/small.bin", std::string(7000, 'd'));
    struct Case {
        const char* Name;
        bool Upload;
        std::vector<std::string> Expected;
    };
    // The lists are compared in order, not only by count. The second readdir of the download is
    // the one that SFTP answers with the end of the listing.
    const Case cases[] = {
        {"upload of a folder of one file", true, {"mkdir", "open", "write", "fsetstat", "fstat", "close"}},
        // The top's own entry first (for the links below it), the listing, the file.
        {"download of a folder of one file",
         false,
         {"stat", "opendir", "readdir", "readdir", "close", "open", "read", "read", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The log grows across both cases, so each compares only what came after this mark: with
        // six requests logged before it, the comparison starts at index 6.
        const size_t before = server.Requests().size();
        TTransferEngine engine([settings] { return std::make_unique<TSftpFileServer>(settings); });
        // Two connections could mix their requests, and the order would differ from run to run.
        engine.SetConnections(1);
        if (c.Upload)
            engine.AddUpload(local.File("up"), server.Root() + "/up", true);
        else
            engine.AddDownload(server.Root() + "/down", local.File("down"), true);
        RunToEnd(engine);
        EXPECT_EQ(Failures(engine), "");
        // Stopped before the log is read, so that this engine adds nothing to it afterwards, nor
        // to the next case.
        engine.Stop();
        const std::vector<std::string> all = server.Requests();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.Expected);
    }
    EXPECT_EQ(ReadFileBytes(server.Root() + "/up/small.bin"), std::string(5000, 'u'));
    // The time kept, to the second (what SFTP carries).
    struct stat theirs{}, mine{};
    ASSERT_EQ(::stat((server.Root() + "/up/small.bin").c_str(), &theirs), 0);
    ASSERT_EQ(::stat(local.File("up/small.bin").c_str(), &mine), 0);
    EXPECT_EQ(theirs.st_mtime, mine.st_mtime);
    EXPECT_EQ(ReadFileBytes(local.File("down/small.bin")), std::string(7000, 'd'));
}

TEST(SftpFileServer, SortsErrorsIntoTransientAndPermanent)
{
    struct Case {
        const char* Name;
        // Holds errors of different types in one table. Rethrowing gives Classify the real type
        // behind the std::exception reference; a copy stored as the base class would have lost it.
        std::exception_ptr Error;
        TServerFailure Expected;
    };
    const Case cases[] = {
        {"connection lost", std::make_exception_ptr(ESftpConnectionLost("lost")), sfTransient},
        {"time-out", std::make_exception_ptr(ESftpTimeout("slow")), sfTransient},
        {"socket error", std::make_exception_ptr(EIdSocketError(10054, "reset")), sfTransient},
        {"connect time-out", std::make_exception_ptr(EIdConnectTimeout()), sfTransient},
        {"not SSH", std::make_exception_ptr(ESftpNotSsh("ftp")), sfPermanent},
        {"changed host key", std::make_exception_ptr(ESftpHostKeyChanged("changed")), sfPermanent},
        {"unknown host key", std::make_exception_ptr(ESftpHostKeyUnknown("unknown")), sfPermanent},
        {"login refused", std::make_exception_ptr(ESftpAuthFailed("refused")), sfPermanent},
        {"permission denied", std::make_exception_ptr(ESftpPermissionDenied(3, "denied")), sfPermanent},
        {"disk full", std::make_exception_ptr(ESftpDiskFull(4, "full")), sfPermanent},
        {"listing too large", std::make_exception_ptr(ESftpListingTooLarge("large")), sfPermanent},
    };
    // Never connected: sorting an error needs no session.
    TSftpFileServer server{TSftpServerSettings()};
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.Error);
        } catch (const std::exception& e) {
            EXPECT_EQ(server.Classify(e), c.Expected) << c.Name;
        }
    }
}

// An SFTP server sends names as it likes (an encrypted session cannot be forged by a
// relay): a server of this test lists names that try to leave the tree or cut a path.
class NamingServer : public TFileServer {
public:
    void Connect() override { FConnected = true; }
    void Disconnect() override { FConnected = false; }
    bool Connected() const override { return FConnected; }
    TServerAbilities Abilities() override { return {}; }
    std::vector<TServerEntry> List(const std::string& APath, bool) override
    {
        if (APath != "/tree")
            return {};
        std::vector<TServerEntry> entries;
        // Only the first of the five is a plain name. The last is given its length of 8 because a
        // string made from the bare literal would stop at the zero byte and become "nul", a plain
        // name.
        for (const std::string& name : {std::string("plain.txt"), std::string("../escape.txt"),
                                        std::string("sub/cut.txt"), std::string(".."), std::string("nul\0.txt", 8)}) {
            entries.emplace_back();
            entries.back().Name = name;
            // Agrees with the four bytes that Download writes, so the size check finds no
            // difference.
            entries.back().Size = 4;
        }
        return entries;
    }
    // Every path exists here, but only /tree is a directory, which is what makes the engine list
    // it.
    bool Stat(const std::string& APath, TServerEntry& VEntry) override
    {
        VEntry = TServerEntry();
        VEntry.Name = BaseName(APath);
        VEntry.Kind = APath == "/tree" ? sekDirectory : sekFile;
        VEntry.Size = 4;
        return true;
    }
    void Download(const std::string& APath, TStream* ASink, int64_t, const TServerProgress&, int64_t) override
    {
        Downloaded.push_back(APath);
        ASink->WriteBuffer("data", 4);
    }
    // The test only downloads, so the calls that change the server do nothing.
    void Upload(TStream*, const std::string&, int64_t, const TServerProgress&) override {}
    void MakeDirectory(const std::string&) override {}
    void RemoveDirectory(const std::string&) override {}
    void DeleteFile(const std::string&) override {}
    void Rename(const std::string&, const std::string&) override {}
    int64_t Size(const std::string&) override { return 4; }
    int64_t ModifiedTime(const std::string&) override { return -1; }
    bool SetModifiedTime(const std::string&, int64_t) override { return false; }
    bool ChangePermissions(const std::string&, int32_t) override { return false; }
    std::string Hash(const std::string&, THashKind) override { return {}; }
    void Abort() override {}
    TServerFailure Classify(const std::exception&) const override { return sfPermanent; }

    // Static because the engine makes the server objects itself and the test has no hold on them.
    // It outlives them, so a test has to clear it before it starts.
    static inline std::vector<std::string> Downloaded;

private:
    bool FConnected = false;
};

TEST(SftpNames, NamesThatAreNotPlainAreRefusedAndNothingLeavesTheTarget)
{
    TempDir local;
    NamingServer::Downloaded.clear();
    TTransferEngine engine([] { return std::make_unique<NamingServer>(); });
    // Downloaded has no lock; one connection keeps two servers from adding to it at once.
    engine.SetConnections(1);
    fs::create_directories(local.File("target"));
    engine.AddDownload("/tree", local.File("target/tree"), true);
    RunToEnd(engine);
    // The refused names are stopped before the server is asked for them, not just before something
    // is written.
    EXPECT_EQ(NamingServer::Downloaded, std::vector<std::string>{"/tree/plain.txt"});
    // Read from above the target, so that a file that got out would show: "../escape.txt" joined
    // to target/tree would land as target/escape.txt.
    EXPECT_EQ(ReadTree(local.Path()), (TreeContents{{"target", "<dir>"}, {"target/tree", "<dir>"},
                                                    {"target/tree/plain.txt", "data"}}));
    int refused = 0;
    for (const TTransferItem& item : engine.Items())
        if (item.State == tsFailed) {
            ++refused;
            EXPECT_NE(item.Reason.find("not a plain file name"), std::string::npos) << item.Source() << ": " << item.Reason;
        }
    // The five listed names less plain.txt. Each refused one stays visible as a failed item and is
    // not silently dropped.
    EXPECT_EQ(refused, 4);
}

} // namespace
} // namespace plovik::test
