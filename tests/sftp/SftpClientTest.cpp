// The SFTP session against OpenSSH's sshd: logins by each method, host keys, listings,
// transfers both ways with resume, and the faults a server or the path to it produces.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <utime.h>

#include "sftp/SftpClient.h"
#include "sftp/SftpPackets.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SshServers.h"
#include "tests/support/StreamRelay.h"

namespace plovik::test {
namespace {

namespace fs = std::filesystem;

// The fixture for every session test. One server, held in a static pointer, serves a whole suite,
// so its files and its log outlast a single test; the temporary folder, the known_hosts file in it
// and the client's log text are new for each test. Tests reach a file in two ways: on disk through
// Remote(), and through the client by a name relative to the same folder, where a login starts.
class SftpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Server = new SshServer(); }
    static void TearDownTestSuite()
    {
        delete Server;
        // SftpLogin derives from this class and is a suite of its own, so the pair of functions
        // runs again for it and sets the same pointer anew.
        Server = nullptr;
    }

    // A client that knows the server's key and logs in by the plain key file.
    std::unique_ptr<TSftpClient> NewClient(int APort = 0)
    {
        auto client = std::make_unique<TSftpClient>();
        client->SetHost("127.0.0.1");
        // Zero stands for the server's own port; the tests with a relay or a scripted peer pass
        // that one's port instead.
        client->SetPort(APort != 0 ? APort : Server->Port());
        client->SetUsername(Server->KeyUser());
        client->SetKnownHostsFile(KnownHosts());
        client->SetKeyFile(Server->KeyFile());
        // With no agent in play, a login rests on the key file alone unless a test says otherwise.
        client->SetUseAgent(false);
        client->SetConnectTimeout(5000);
        client->SetReadTimeout(10000);
        client->SetOnLog([this](TObject*, const std::string& ALine) {
            // The handler locks the mutex for each line, so a test must not hold LogLock while it
            // calls the client.
            std::lock_guard<std::mutex> lock(LogLock);
            LogText += ALine + "\n";
        });
        return client;
    }
    std::string KnownHosts()
    {
        // An existing file is left alone, even an empty one. A test that needs other records
        // therefore writes them before it calls NewClient(). The record made here names the
        // server's own port, so a client that goes through a relay needs one for the relay's port.
        if (!fs::exists(Local.File("known_hosts")))
            WriteFileBytes(Local.File("known_hosts"),
                           "[127.0.0.1]:" + std::to_string(Server->Port()) + " " + Server->HostKey() + "\n");
        return Local.File("known_hosts");
    }
    // The path on disk of a file the server shows: Remote("up.bin") and the client's "up.bin" are
    // the same file.
    std::string Remote(const std::string& AName) const { return Server->Root() + "/" + AName; }

    static SshServer* Server;
    TempDir Local;
    std::mutex LogLock;
    std::string LogText;
};

SshServer* SftpTest::Server = nullptr;

// --- Logins ------------------------------------------------------------------------

struct LoginCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* Name;
    enum { byAgent, byKey, byEncryptedKey, byKeyboard, byPassword } How;
    // What AuthMethod() must return after the login; it tells apart logins that would all succeed.
    const char* Method;
    // The key was offered without its signature first (the server logs "Postponed
    // publickey"): only where a passphrase would be asked for a key it may not take.
    bool Queried = false;
};

class SftpLogin : public SftpTest, public ::testing::WithParamInterface<LoginCase> {};

// Each case changes the client from NewClient() just enough that one method alone can succeed,
// logs in, and checks the method reported, the folder reached and the log.
TEST_P(SftpLogin, LogsInAndNeverLogsTheSecret)
{
    const LoginCase& c = GetParam();
    const bool withPassword = c.How == LoginCase::byKeyboard || c.How == LoginCase::byPassword;
    if (withPassword && Server->PasswordUser().empty())
        GTEST_SKIP() << "password logins need users of the server's own (run as root)";
    // Declared outside the switch, or the agent would be gone before Connect() asks it for a key.
    // Standing before the client, it is also destroyed after it.
    std::unique_ptr<SshAgent> agent;
    auto client = NewClient();
    int passphraseAsked = 0;
    switch (c.How) {
    case LoginCase::byAgent:
        agent = std::make_unique<SshAgent>(Server->AgentKeyFile());
        client->SetUseAgent(true);
        client->SetAgentSocket(agent->Socket());
        // A key the server does not take, so only the agent's can log in.
        client->SetKeyFile(Server->ForeignKeyFile());
        break;
    // NewClient() has already set the plain key file, so there is nothing to change.
    case LoginCase::byKey: break;
    case LoginCase::byEncryptedKey:
        client->SetKeyFile(Server->EncryptedKeyFile());
        client->SetOnPassphrase([&](TObject*, const std::string& AFile, std::string& VPassphrase, bool& VGiven) {
            // The handler is told which file the passphrase is for.
            EXPECT_EQ(AFile, Server->EncryptedKeyFile());
            // Wrong first, then right: asked again.
            VPassphrase = ++passphraseAsked == 1 ? "wrong" : SshServer::KeyPassphrase;
            VGiven = true;
        });
        break;
    case LoginCase::byKeyboard:
    case LoginCase::byPassword:
        client->SetUsername(Server->PasswordUser());
        // Both password cases give the same password and a key the server refuses, so the key
        // cannot log in first. What differs is only whether a prompt handler is set.
        client->SetPassword(SshServer::Password);
        client->SetKeyFile(Server->ForeignKeyFile());
        if (c.How == LoginCase::byPassword)
            client->SetOnPrompt([](TObject*, const std::string&, const std::string&, bool, std::string&, bool& VGiven) {
                // The handler declines to answer, so keyboard-interactive cannot succeed and the
                // login must go on to the plain password method. Without a handler, the password
                // set above must answer the server's prompt.
                VGiven = false;
            });
        break;
    }
    // The server's log also holds earlier logins. Searching from its present size on looks only at
    // what this login adds.
    const size_t logged = Server->Log().size();
    client->Connect();
    EXPECT_TRUE(client->Connected());
    EXPECT_EQ(client->AuthMethod(), c.Method);
    if (c.How == LoginCase::byKey || c.How == LoginCase::byEncryptedKey) {
        // The comparison works both ways: the encrypted key must have been queried first, and the
        // plain key must not have been, since a needless query costs a round trip.
        EXPECT_EQ(Server->Log().find("Postponed publickey", logged) != std::string::npos, c.Queried);
    }
    EXPECT_EQ(client->RealPath("."), Server->Root());
    if (c.How == LoginCase::byEncryptedKey) {
        // Once for "wrong" and once for the right passphrase. One call would mean no second
        // chance, and three that the right one was not taken.
        EXPECT_EQ(passphraseAsked, 2);
    }
    client->Disconnect();
    EXPECT_FALSE(client->Connected());
    // Checked after Disconnect(), so that the lines of the whole session are covered. Both secrets
    // are looked for in each case, whichever of them was used.
    EXPECT_EQ(LogText.find(SshServer::Password), std::string::npos) << LogText;
    EXPECT_EQ(LogText.find(SshServer::KeyPassphrase), std::string::npos) << LogText;
}

// The fourth value is Queried and defaults to false; it is compared in the two key file cases
// only.
INSTANTIATE_TEST_SUITE_P(
    Methods, SftpLogin,
    ::testing::Values(LoginCase{"Agent", LoginCase::byAgent, "publickey (agent)"},
                      LoginCase{"KeyFile", LoginCase::byKey, "publickey"},
                      LoginCase{"EncryptedKeyFile", LoginCase::byEncryptedKey, "publickey", true},
                      LoginCase{"KeyboardInteractive", LoginCase::byKeyboard, "keyboard-interactive"},
                      LoginCase{"Password", LoginCase::byPassword, "password"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SftpTest, ARefusedLoginSaysWhichMethodsTheServerOffers)
{
    auto client = NewClient();
    // Neither the key nor the password is one the server takes, so every method the client tries
    // must fail.
    client->SetKeyFile(Server->ForeignKeyFile());
    client->SetPassword("not the password");
    try {
        client->Connect();
        FAIL() << "logged in";
    } catch (const ESftpAuthFailed& e) {
        EXPECT_NE(std::string(e.what()).find("publickey"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(client->Connected());
}

// The TCP connection is the socket layer's: IPv6 and the SOCKS proxy hold for SFTP too.
TEST_F(SftpTest, ConnectsOverIpv6AndThroughASocksProxy)
{
    SocksProxy proxy;
    WriteFileBytes(Remote("reached.txt"), "reached");
    struct Case {
        const char* Name;
        const char* Host;
        bool Socks;
    };
    for (const Case& c : {Case{"IPv6", "::1", false}, Case{"SOCKS 5", "127.0.0.1", true},
                          Case{"SOCKS 5 to IPv6", "::1", true}}) {
        SCOPED_TRACE(c.Name);
        const std::string host = c.Host;
        // known_hosts puts the host in brackets when the port is not 22, for a name as well as for
        // an address: "[::1]:" and the port. Each case rewrites the file before NewClient(), which
        // would keep the record of the case before.
        const std::string name = host == "::1" ? "[::1]" : "[127.0.0.1]";
        WriteFileBytes(Local.File("known_hosts"), name + ":" + std::to_string(Server->Port()) + " " + Server->HostKey() + "\n");
        auto client = NewClient();
        client->SetHost(host);
        if (c.Socks) {
            client->SocksInfo()->SetVersion(svSocks5);
            client->SocksInfo()->SetHost("127.0.0.1");
            client->SocksInfo()->SetPort(proxy.Port());
        }
        client->Connect();
        TMemoryStream sink;
        client->Download("reached.txt", &sink, 0);
        // The file was written on the server's disk directly, so its text in the sink shows that
        // data came through the chosen route and not only that the login worked.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink.Memory()), size_t(sink.Size())), "reached");
        client->Disconnect();
        if (c.Socks) {
            // The connection goes where the proxy setting says: with the proxy gone, nowhere.
            ClosedPort down;
            client->SocksInfo()->SetPort(down.Port());
            // The server itself still runs, so a client that passed over the proxy setting and
            // connected directly would succeed here and fail the test.
            EXPECT_THROW(client->Connect(), EIdException);
            EXPECT_FALSE(client->Connected());
        }
    }
}

// --- Host keys ---------------------------------------------------------------------

TEST_F(SftpTest, AnUnknownHostKeyIsShownAndRefusedUnlessAccepted)
{
    // The file must exist, though empty, or KnownHosts() would fill in the server's key and no
    // question would be asked.
    WriteFileBytes(Local.File("known_hosts"), "");
    int asked = 0;
    TSftpHostKey shown;
    // Captured by reference: the steps below change this variable and the handler gives the new
    // answer, on the same client.
    TSftpHostKeyAnswer answer = hkaRefuse;
    auto client = NewClient();
    client->SetOnHostKey([&](TObject*, const TSftpHostKey& AKey, TSftpHostKeyAnswer& VAnswer) {
        ++asked;
        shown = AKey;
        VAnswer = answer;
    });
    // Refused: no login goes out (sshd logs every login request's user name).
    client->SetUsername("plovik-refused-key");
    {
        // The refused user name differs from the real one, so that the last check of the test can
        // look for it in the server's log.
        Raised<ESftpHostKeyUnknown> e = RAISED(client->Connect(), ESftpHostKeyUnknown);
        if (e) {
            EXPECT_NE(std::string(e->what()).find(Server->HostKeyFingerprint()), std::string::npos) << e->what();
        }
    }
    // The running count of questions is what shows when the client asks: 1 after the refusal, 3
    // after two logins accepted once, 4 after the one accepted for good, and no more from then on.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(shown.KeyType, "ssh-ed25519");
    EXPECT_EQ(shown.Fingerprint, Server->HostKeyFingerprint());
    EXPECT_EQ(shown.Host, "[127.0.0.1]:" + std::to_string(Server->Port()));
    EXPECT_EQ(shown.State, hksUnknown);
    client->SetUsername(Server->KeyUser());

    // Once: logged in, nothing recorded, asked again next time.
    answer = hkaAcceptOnce;
    client->Connect();
    client->Disconnect();
    // An answer for one time must leave the file untouched, which is why the second login has to
    // ask again.
    EXPECT_EQ(ReadFileBytes(Local.File("known_hosts")), "");
    client->Connect();
    client->Disconnect();
    EXPECT_EQ(asked, 3);

    // Always: recorded in OpenSSH's form, then taken without a question.
    answer = hkaAcceptAlways;
    client->Connect();
    client->Disconnect();
    EXPECT_EQ(asked, 4);
    const std::string recorded = ReadFileBytes(Local.File("known_hosts"));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix;
    // what follows the key on the line is left open.
    EXPECT_EQ(recorded.rfind("[127.0.0.1]:" + std::to_string(Server->Port()) + " " + Server->HostKey(), 0), 0u)
        << recorded;
    // OpenSSH's own lookup must find the host in the recorded file, so the line is good for its
    // tools as well as for this client.
    EXPECT_NO_THROW(RunCommand("ssh-keygen -F '[127.0.0.1]:" + std::to_string(Server->Port()) + "' -f '" +
                               Local.File("known_hosts") + "'"));
    // Set to refuse, so that a question asked in spite of the record would fail the login and not
    // just raise the count.
    answer = hkaRefuse;
    client->Connect();
    EXPECT_TRUE(client->Connected());
    client->Disconnect();
    EXPECT_EQ(asked, 4);

    // The same record hashed by OpenSSH is found too.
    RunCommand("ssh-keygen -q -H -f '" + Local.File("known_hosts") + "'");
    // The mark of a hashed host name. It makes sure that the next login meets a hashed record and
    // not the plain one that was found before.
    EXPECT_EQ(ReadFileBytes(Local.File("known_hosts")).rfind("|1|", 0), 0u);
    client->Connect();
    client->Disconnect();
    EXPECT_EQ(asked, 4);
    // The name was used for the refused connection only, so one occurrence anywhere in the log
    // would mean that a login request went out before the key was accepted.
    EXPECT_EQ(Server->Log().find("plovik-refused-key"), std::string::npos);
}

TEST_F(SftpTest, AChangedHostKeyIsRefusedNamingBothFingerprints)
{
    // A record for the same host but with another key, which is a different case from a host with
    // no record.
    WriteFileBytes(Local.File("known_hosts"), Server->ForeignHostKeyLine());
    bool asked = false;
    auto client = NewClient();
    client->SetOnHostKey([&](TObject*, const TSftpHostKey&, TSftpHostKeyAnswer& VAnswer) {
        asked = true;
        // The handler would accept for good if it were asked. The refusal below therefore shows
        // that a changed key is not put to the user at all.
        VAnswer = hkaAcceptAlways;
    });
    try {
        client->Connect();
        FAIL() << "connected";
    } catch (const ESftpHostKeyChanged& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("HAS CHANGED"), std::string::npos) << text;
        EXPECT_NE(text.find(Server->HostKeyFingerprint()), std::string::npos) << text;
        EXPECT_NE(text.find(Server->ForeignHostKeyFingerprint()), std::string::npos) << text;
        // The same pieces apart, for a caller's own words.
        EXPECT_EQ(e.Fingerprint, Server->HostKeyFingerprint());
        EXPECT_EQ(e.KnownFingerprint, Server->ForeignHostKeyFingerprint());
        EXPECT_EQ(e.KeyType, "ssh-ed25519");
        EXPECT_EQ(e.Host, "[127.0.0.1]:" + std::to_string(Server->Port()));
    }
    EXPECT_FALSE(asked);
    // The old record stays as it was: nothing may replace a known key as a side effect of the
    // failed connection.
    EXPECT_EQ(ReadFileBytes(Local.File("known_hosts")), Server->ForeignHostKeyLine());
}

// --- Listings and operations ---------------------------------------------------------

TEST_F(SftpTest, ListsKindsSizesTimesPermissionsAndOwners)
{
    const std::string dir = Remote("listing");
    fs::create_directories(dir + "/sub");
    WriteFileBytes(dir + "/five.txt", "12345");
    ::chmod((dir + "/five.txt").c_str(), 0640);
    // Access time first, then modification time. The two differ, so that a listing which took the
    // wrong one would show 1600000000.
    const utimbuf times{1600000000, 1500000000};
    ::utime((dir + "/five.txt").c_str(), &times);
    // The target is relative to the link's own folder and is stored as written, so ReadLink() must
    // return "five.txt" and no full path.
    fs::create_symlink("five.txt", dir + "/link");
    auto client = NewClient();
    client->Connect();

    std::map<std::string, TSftpEntry> entries;
    for (const TSftpEntry& entry : client->List("listing"))
        entries[entry.Name] = entry;
    // Three are five.txt, sub and link; the folder's own "." and ".." must not be among them. The
    // test stops here on a mismatch, because looking up a missing name in the map below would add
    // an empty entry.
    ASSERT_EQ(entries.size(), 3u);
    // The reference stays valid while other names are looked up, as a std::map does not move its
    // entries.
    const TSftpEntry& file = entries["five.txt"];
    EXPECT_EQ(file.Kind, skFile);
    EXPECT_EQ(file.Size, 5);
    EXPECT_EQ(file.ModifiedTime, 1500000000);
    // 0640 in threes of bits: 6 is rw-, 4 is r-- and 0 is ---.
    EXPECT_EQ(PermissionText(file.Permissions), "rw-r-----");
    EXPECT_EQ(file.Owner, Server->KeyUser());
    // The group's name depends on the system the server runs on, so only its presence is checked.
    EXPECT_FALSE(file.Group.empty());
    EXPECT_EQ(entries["sub"].Kind, skDirectory);
    EXPECT_EQ(entries["link"].Kind, skLink);
    EXPECT_EQ(client->ReadLink("listing/link"), "five.txt");
    TSftpEntry followed;
    // The listing shows the link itself; with the last argument true, Stat() goes on to the target
    // and gives its kind and its 5 bytes.
    ASSERT_TRUE(client->Stat("listing/link", followed, true));
    EXPECT_EQ(followed.Kind, skFile);
    EXPECT_EQ(followed.Size, 5);
    // A missing path is an answer, false, and not an exception.
    EXPECT_FALSE(client->Stat("listing/none", followed));

    client->MakeDirectory("listing/made");
    EXPECT_TRUE(fs::is_directory(dir + "/made"));
    client->Rename("listing/five.txt", "listing/made/renamed");
    EXPECT_EQ(ReadFileBytes(dir + "/made/renamed"), "12345");
    client->Chmod("listing/made/renamed", 0604);
    client->SetModifiedTime("listing/made/renamed", 1234567890);
    struct stat st{};
    ASSERT_EQ(::stat((dir + "/made/renamed").c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits. 0604 is an unlikely
    // default, so finding it shows that Chmod() took effect.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtime, 1234567890);
    // The file goes first, since a directory must be empty to be removed.
    client->DeleteFile("listing/made/renamed");
    client->RemoveDirectory("listing/made");
    EXPECT_FALSE(fs::exists(dir + "/made"));
    EXPECT_TRUE(client->HashAlgorithms().empty()) << "OpenSSH offers no check-file";
    EXPECT_RAISES(client->Hash("listing/sub", "sha256"), ESftpError, RSSftpHashNotOffered);
}

TEST_F(SftpTest, AListingPastItsBoundFailsAndTheSessionGoesOn)
{
    fs::create_directories(Remote("many"));
    for (int i = 0; i < 200; ++i)
        WriteFileBytes(Remote("many/file-" + std::to_string(i)), "");
    auto client = NewClient();
    // 4000 bytes leave 20 for each of the 200 entries, too few for a name with its attributes, so
    // the bound is passed well before the end.
    client->SetMaxListingSize(4000);
    client->Connect();
    EXPECT_RAISES(client->List("many"), ESftpListingTooLarge, "The listing of many exceeds 4000 bytes.");
    client->SetMaxListingSize(1 << 20);
    // The same client, without a new login: all 200 names must come, so nothing of the listing
    // broken off may be left over to mix with this one.
    EXPECT_EQ(client->List("many").size(), 200u);
}

// --- Transfers -------------------------------------------------------------------------

std::string Bytes(TMemoryStream& AStream)
{
    // The length is given, so zero bytes within the data are kept.
    return std::string(reinterpret_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

TEST_F(SftpTest, TransfersAreByteExactBothWaysAndResume)
{
    // More than the requests in flight hold at once, and not a multiple of a request.
    const std::string data = RandomBytes(3 * 1024 * 1024 + 12345, 5);
    WriteFileBytes(Remote("down.bin"), data);
    WriteFileBytes(Remote("empty"), "");
    auto client = NewClient();
    client->Connect();

    struct Case {
        const char* Name;
        int64_t Offset;
    };
    // The last case starts where the file ends: nothing is left to move, and both directions must
    // return 0 without an error.
    for (const Case& c : {Case{"whole", 0}, Case{"resumed", 1000001}, Case{"at the end", int64_t(data.size())}}) {
        SCOPED_TRACE(c.Name);
        TMemoryStream sink;
        // Holds the last value the progress callback gave. It must equal the bytes moved in this
        // call, without the offset: resumed at 1000001 of 3158073 bytes, that is 2158072.
        int64_t reported = 0;
        EXPECT_EQ(client->Download("down.bin", &sink, c.Offset, [&](int64_t ABytes) { reported = ABytes; }),
                  int64_t(data.size()) - c.Offset);
        // Compared as a truth value, so that a mismatch does not print megabytes.
        EXPECT_TRUE(Bytes(sink) == data.substr(static_cast<size_t>(c.Offset)));
        EXPECT_EQ(reported, int64_t(data.size()) - c.Offset);

        // Up: the server holds the first Offset bytes and bytes past them that must go.
        WriteFileBytes(Remote("up.bin"), data.substr(0, static_cast<size_t>(c.Offset)) + "stale tail");
        TMemoryStream source;
        // The source holds only what is still to be sent, not the whole file, so Upload() reads it
        // from its start while writing at the offset.
        source.WriteBuffer(data.data() + c.Offset, int64_t(data.size()) - c.Offset);
        // Writing leaves the position at the end, where the upload would find nothing to read.
        source.SetPosition(0);
        // At the end of the file there are 0 bytes to send, and yet the stale tail has to go:
        // cutting the file cannot depend on a write.
        EXPECT_EQ(client->Upload(&source, "up.bin", c.Offset), int64_t(data.size()) - c.Offset);
        EXPECT_TRUE(ReadFileBytes(Remote("up.bin")) == data);
    }
    // A resume after more bytes than the server holds would leave a hole of zeros.
    WriteFileBytes(Remote("short.bin"), "0123456789");
    TMemoryStream rest;
    rest.WriteBuffer("abc", 3);
    rest.SetPosition(0);
    EXPECT_RAISES(client->Upload(&rest, "short.bin", 100), ESftpResumeMismatch,
                  "Cannot resume the upload of short.bin: the server holds 10 bytes, fewer than the 100 to go on after.");
    // The refusal must come before anything is written or cut, so the 10 bytes are still there.
    EXPECT_EQ(ReadFileBytes(Remote("short.bin")), "0123456789");
    TMemoryStream sink;
    EXPECT_EQ(client->Download("empty", &sink, 0), 0);
    // A size known from a listing spares the status request; one that no longer holds
    // (the file grew or shrank since) still gives the whole file as it is now.
    // A small file (its reads and close in one round trip) as well as a large one.
    const std::string small = data.substr(0, 100000);
    WriteFileBytes(Remote("small.bin"), small);
    struct Known {
        const char* Name;
        const char* File;
        int64_t Offset;
        // The size handed to Download() as known, right or not. The expected count comes from the
        // real content.
        int64_t Size;
    };
    const int64_t whole = int64_t(data.size());
    const int64_t part = int64_t(small.size());
    // "grew since" claims 20000 bytes of a file of 3158073 and must still fetch them all; "shrank
    // since" asks for 300000 more than there are and must stop at the end without an error.
    // "small, resumed" has 100000 - 65537 = 34463 bytes left.
    for (const Known& k : {Known{"right", "down.bin", 0, whole}, Known{"grew since", "down.bin", 0, 20000},
                           Known{"shrank since", "down.bin", 0, whole + 300000}, Known{"resumed", "down.bin", 1000001, whole},
                           Known{"none yet", "down.bin", 0, 0}, Known{"small, right", "small.bin", 0, part},
                           Known{"small, grew since", "small.bin", 0, 40000},
                           Known{"small, shrank since", "small.bin", 0, part + 5000},
                           Known{"small, resumed", "small.bin", 65537, part}, Known{"small, none yet", "small.bin", 0, 0},
                           Known{"empty", "empty", 0, 0}}) {
        SCOPED_TRACE(k.Name);
        // The mixed conditional yields a temporary copy, which the const reference keeps alive
        // until the end of the round.
        const std::string& bytes = std::string(k.File) == "small.bin" ? small : std::string(k.File) == "empty" ? std::string() : data;
        TMemoryStream known;
        int64_t reported = 0;
        EXPECT_EQ(client->Download(k.File, &known, k.Offset, [&](int64_t ABytes) { reported = ABytes; }, k.Size),
                  int64_t(bytes.size()) - k.Offset);
        EXPECT_TRUE(Bytes(known) == bytes.substr(static_cast<size_t>(k.Offset)));
        EXPECT_EQ(reported, int64_t(bytes.size()) - k.Offset);
    }
    // A file gone since its listing: its error, and the session goes on.
    TMemoryStream gone;
    // A known size spares the status request, so it is a later step that must notice the missing
    // file and still give the same error class.
    EXPECT_THROW(client->Download("gone.bin", &gone, 0, {}, 100), ESftpNoSuchFile);
    EXPECT_TRUE(client->Connected());
    TMemoryStream none;
    // With no data there is no write, but the file must be created all the same.
    EXPECT_EQ(client->Upload(&none, "made-empty", 0), 0);
    EXPECT_TRUE(fs::exists(Remote("made-empty")));
    EXPECT_EQ(fs::file_size(Remote("made-empty")), 0u);
}

// A large file moves over several channels of the session at once (each with a flow
// window of its own); the bytes are the same whatever the count, resumed too, and a cut
// connection ends the transfer with its error and leaves nothing behind for the next.
TEST_F(SftpTest, LargeTransfersOnSeveralChannelsAreByteExact)
{
    // The whole file lies above the threshold by more than 3 MiB. A resume near its end leaves far
    // less, which is how the last case comes to run on one channel.
    const std::string data = RandomBytes(TSftpClient::kLaneThreshold + 3 * 1024 * 1024 + 4321, 11);
    WriteFileBytes(Remote("large.bin"), data);
    struct Case {
        const char* Name;
        int32_t Channels;
        int64_t Offset;
        const char* Logged; // the log line that says how many channels ran, or nullptr
    };
    // "three channels, too little left for more than one" starts 1000000 bytes before the end:
    // what counts is the part still to move and not the size of the file.
    const Case cases[] = {
        {"one channel", 1, 0, nullptr},
        {"eight channels", 8, 0, "on 8 channels"},
        {"eight channels, resumed", 8, 777777, "on 8 channels"},
        {"three channels, too little left for more than one", 3, int64_t(data.size()) - 1000000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A session of its own for each direction: each starts with the server's room for
        // channels (OpenSSH: MaxSessions, 10) free.
        for (const bool down : {true, false}) {
            auto client = NewClient();
            client->SetTransferChannels(c.Channels);
            client->Connect();
            {
                // Drops the lines of the login and of earlier clients, so the search below sees
                // this transfer only. The block ends the lock before the transfer starts, because
                // the log handler takes the same mutex.
                std::lock_guard<std::mutex> lock(LogLock);
                LogText.clear();
            }
            if (down) {
                TMemoryStream sink;
                EXPECT_EQ(client->Download("large.bin", &sink, c.Offset), int64_t(data.size()) - c.Offset);
                EXPECT_TRUE(Bytes(sink) == data.substr(static_cast<size_t>(c.Offset)));
            } else {
                WriteFileBytes(Remote("large-up.bin"), data.substr(0, static_cast<size_t>(c.Offset)) + "stale tail");
                TMemoryStream source;
                source.WriteBuffer(data.data() + c.Offset, int64_t(data.size()) - c.Offset);
                source.SetPosition(0);
                EXPECT_EQ(client->Upload(&source, "large-up.bin", c.Offset), int64_t(data.size()) - c.Offset);
                EXPECT_TRUE(ReadFileBytes(Remote("large-up.bin")) == data);
            }
            std::lock_guard<std::mutex> lock(LogLock);
            // For example "Download large.bin on 8 channels". Without a count the text is not
            // used: the word "channels" must then be missing from the log altogether.
            const std::string line = std::string(down ? "Download large.bin " : "Upload large-up.bin ") +
                                     (c.Logged != nullptr ? c.Logged : "");
            if (c.Logged != nullptr)
                EXPECT_NE(LogText.find(line), std::string::npos) << LogText;
            else
                EXPECT_EQ(LogText.find("channels"), std::string::npos) << LogText;
        }
    }
    // Both directions on one session: the server refuses channels past its limit, and the
    // idle channels of the other direction are given back; the bytes stay exact.
    {
        auto client = NewClient();
        client->Connect();
        // In the first round only the upload meets channels left from the other direction; the
        // second makes the download meet them too.
        for (int round = 0; round < 2; ++round) {
            TMemoryStream sink;
            EXPECT_EQ(client->Download("large.bin", &sink, 0), int64_t(data.size()));
            EXPECT_TRUE(Bytes(sink) == data);
            TMemoryStream source;
            source.WriteBuffer(data.data(), int64_t(data.size()));
            source.SetPosition(0);
            EXPECT_EQ(client->Upload(&source, "large-up.bin", 0), int64_t(data.size()));
            EXPECT_TRUE(ReadFileBytes(Remote("large-up.bin")) == data);
        }
        EXPECT_TRUE(client->Connected());
    }
    // A cut in the middle of either direction on several channels: the error, and the
    // next session moves the file whole.
    for (const auto side : {StreamRelay::fromServer, StreamRelay::fromClient}) {
        // The relay lets 3 MiB through on the chosen side before it cuts. The file is larger than
        // that, so the cut falls before its end.
        StreamRelay relay(Server->Port(), StreamRelay::relayCut, side, 3 << 20);
        // The client sees the relay's port, so the server's key has to be recorded under that port
        // for the login to pass.
        WriteFileBytes(Local.File("known_hosts"),
                       "[127.0.0.1]:" + std::to_string(relay.Port()) + " " + Server->HostKey() + "\n");
        auto client = NewClient(relay.Port());
        client->SetReadTimeout(5000);
        client->Connect();
        TMemoryStream stream;
        if (side == StreamRelay::fromServer) {
            RAISED(client->Download("large.bin", &stream, 0), ESftpConnectionLost);
        } else {
            stream.WriteBuffer(data.data(), int64_t(data.size()));
            stream.SetPosition(0);
            RAISED(client->Upload(&stream, "cut-up.bin", 0), ESftpConnectionLost);
        }
        EXPECT_FALSE(client->Connected());
        // Removed so that the next NewClient() writes a fresh record for the server's own port,
        // which the last session below needs.
        fs::remove(Local.File("known_hosts"));
    }
    auto again = NewClient();
    again->Connect();
    TMemoryStream sink;
    // A new client gets the whole file, so the server is not left hindered by the sessions that
    // were cut.
    EXPECT_EQ(again->Download("large.bin", &sink, 0), int64_t(data.size()));
    EXPECT_TRUE(Bytes(sink) == data);
}

TEST_F(SftpTest, AnAbortFromAnotherThreadEndsADownload)
{
    WriteFileBytes(Remote("abort.bin"), RandomBytes(64 * 1024 * 1024, 9));
    auto client = NewClient();
    // With two requests in flight 64 MiB take many round trips, which leaves time for the abort to
    // arrive before the end.
    client->SetRequestsInFlight(2);
    client->Connect();
    std::promise<void> started;
    // A promise can be fulfilled once only; a second set_value() throws. The flag lets the first
    // progress call alone do it.
    bool once = false;
    std::thread aborter([&] {
        // Waits until data is moving, so the abort hits a running download and not the time before
        // it.
        started.get_future().wait();
        client->Abort();
    });
    TMemoryStream sink;
    EXPECT_RAISES(client->Download("abort.bin", &sink, 0,
                                   [&](int64_t) {
                                       if (!once)
                                           once = true, started.set_value();
                                   }),
                  ESftpAborted, RSSftpAborted);
    // The thread uses the client and the promise by reference and must be over before they go; a
    // std::thread destroyed without a join ends the program.
    aborter.join();
    // Fewer bytes than the file has: the abort cut the transfer short and did not just report an
    // error after it.
    EXPECT_LT(sink.Size(), 64 * 1024 * 1024);
    EXPECT_FALSE(client->Connected());
    // A new session after the abort.
    client->Connect();
    EXPECT_TRUE(client->Connected());
}

// --- Faults ------------------------------------------------------------------------------

// Peers that are not a working SSH server, each with the error it must give.
TEST_F(SftpTest, APeerThatIsNotAWorkingSshServerGivesItsError)
{
    struct Case {
        const char* Name;
        ScriptedServer::Handler Peer;
        // A part of the error text. All three peers must raise an ESftpError, so the text is what
        // tells one fault from another.
        const char* Says;
    };
    const Case cases[] = {
        {"an FTP server", [](PeerSocket& APeer, int) {
             APeer.SendLine("220 Plovik test FTP ready");
             // The socket is held open, so the client must judge by the line it received and not
             // by a closed connection.
             APeer.WaitClosed(10000);
         }, "does not speak SSH; it sent \"220 Plovik test FTP ready\""},
        {"closed in the handshake", [](PeerSocket& APeer, int) {
             // A proper version line first, so that the peer passes for an SSH server; it then
             // reads the client's line and closes before any key exchange.
             APeer.SendLine("SSH-2.0-OpenSSH_9.2");
             APeer.ReadLine();
             APeer.Close();
         }, "closed during the handshake"},
        {"silent", [](PeerSocket& APeer, int) { APeer.WaitClosed(10000); }, "did not answer within 1500 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedServer peer(c.Peer);
        auto client = NewClient(peer.Port());
        // The silent peer's message quotes this time-out, "1500 ms", so the two must change
        // together.
        client->SetReadTimeout(1500);
        try {
            client->Connect();
            ADD_FAILURE() << "connected";
        } catch (const ESftpError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
        EXPECT_FALSE(client->Connected());
    }
}

// A relay cuts or stalls the connection at a chosen point, in the handshake or in a
// transfer either way: each ends within the time-out with its error, never as a success.
TEST_F(SftpTest, ACutOrStalledConnectionEndsTheOperationWithItsError)
{
    const std::string data = RandomBytes(4 * 1024 * 1024, 3);
    WriteFileBytes(Remote("fault.bin"), data);
    enum TOperation { opConnect, opDownload, opUpload };
    struct Case {
        const char* Name;
        StreamRelay::TWhat What;
        // The direction whose bytes the relay counts: fromServer for a download and fromClient for
        // an upload, since that is the way the data flows.
        StreamRelay::TSide Side;
        // 100 bytes end within the opening of the key exchange; 1 << 20 is 1 MiB of a 4 MiB file,
        // so the transfer is well under way.
        int64_t After;
        TOperation Operation;
        const char* Says;
    };
    const Case cases[] = {
        {"cut in the key exchange", StreamRelay::relayCut, StreamRelay::fromServer, 100, opConnect, "handshake"},
        {"stalled in the key exchange", StreamRelay::relayStall, StreamRelay::fromServer, 100, opConnect,
         "did not answer"},
        {"cut in a download", StreamRelay::relayCut, StreamRelay::fromServer, 1 << 20, opDownload, "was lost"},
        {"stalled in a download", StreamRelay::relayStall, StreamRelay::fromServer, 1 << 20, opDownload,
         "did not answer"},
        {"cut in an upload", StreamRelay::relayCut, StreamRelay::fromClient, 1 << 20, opUpload, "was lost"},
        {"stalled in an upload", StreamRelay::relayStall, StreamRelay::fromClient, 1 << 20, opUpload,
         "did not answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StreamRelay relay(Server->Port(), c.What, c.Side, c.After);
        WriteFileBytes(Local.File("known_hosts"),
                       "[127.0.0.1]:" + std::to_string(relay.Port()) + " " + Server->HostKey() + "\n");
        auto client = NewClient(relay.Port());
        // A stall closes nothing, so this time-out is the only thing that ends the wait.
        client->SetReadTimeout(1500);
        TMemoryStream stream;
        try {
            if (c.Operation == opConnect) {
                client->Connect();
            } else {
                client->Connect();
                if (c.Operation == opDownload) {
                    client->Download("fault.bin", &stream, 0);
                } else {
                    stream.WriteBuffer(data.data(), int64_t(data.size()));
                    stream.SetPosition(0);
                    client->Upload(&stream, "fault-up.bin", 0);
                }
            }
            ADD_FAILURE() << "no error";
        } catch (const ESftpError& e) {
            // A cut and a stall differ in the text: "was lost" or "handshake" for the one, "did
            // not answer" for the other.
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
        // The relay did strike, once, so the error above comes from the planned fault and not from
        // some earlier failure.
        EXPECT_EQ(relay.Struck(), 1);
        EXPECT_FALSE(client->Connected());
        if (c.Operation == opDownload) {
            // For a download the stream is the sink and must be incomplete. For an upload it is
            // the source, whose size says nothing.
            EXPECT_LT(stream.Size(), int64_t(data.size()));
        }
        fs::remove(Local.File("known_hosts"));
    }
}

TEST_F(SftpTest, RefusalsOfTheServerAreTheirOwnErrors)
{
    if (Server->PlainUser().empty())
        GTEST_SKIP() << "a user without rights needs users of the server's own (run as root)";
    // Made on the server's disk by the user who runs the test, so the plain user has no right to
    // write here.
    fs::create_directories(Remote("locked"));
    WriteFileBytes(Remote("secret.bin"), "secret");
    ::chmod(Remote("secret.bin").c_str(), 0600);
    auto plain = NewClient();
    plain->SetUsername(Server->PlainUser());
    try {
        plain->Connect();
    } catch (const std::exception& e) {
        // The server's log is added because the client's message alone does not say why sshd
        // turned the user away.
        FAIL() << e.what() << "\n" << Server->Log();
    }
    auto owner = NewClient();
    owner->Connect();
    const std::string big = RandomBytes(1024 * 1024, 4);

    struct Case {
        const char* Name;
        // Not owned: plain and owner above hold the clients and outlive the cases.
        TSftpClient* Client;
        std::function<void(TSftpClient&)> Run;
        const char* Error;
    };
    // Catches every std::exception and leaves the class to ACheck, so an error of the wrong kind
    // fails its own case and the remaining ones still run.
    const auto expectRaise = [](const Case& c, const std::function<void(const std::exception&)>& ACheck) {
        try {
            c.Run(*c.Client);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const std::exception& e) {
            ACheck(e);
        }
    };
    const Case cases[] = {
        {"upload into a directory of another user", plain.get(),
         [&](TSftpClient& AClient) {
             TMemoryStream source;
             source.WriteBuffer("x", 1);
             source.SetPosition(0);
             AClient.Upload(&source, "locked/new", 0);
         }, "permission denied"},
        {"download of a file of another user", plain.get(),
         [](TSftpClient& AClient) {
             TMemoryStream sink;
             AClient.Download("secret.bin", &sink, 0);
         }, "permission denied"},
        {"mkdir in a directory of another user", plain.get(),
         [](TSftpClient& AClient) { AClient.MakeDirectory("locked/sub"); }, "permission denied"},
        {"download of nothing", owner.get(),
         [](TSftpClient& AClient) {
             TMemoryStream sink;
             AClient.Download("no such file", &sink, 0);
         }, "no such file"},
        {"upload onto a full disk", owner.get(),
         [&](TSftpClient& AClient) {
             TMemoryStream source;
             source.WriteBuffer(big.data(), int64_t(big.size()));
             source.SetPosition(0);
             // The 1 MiB must be more than small/ under the server's root can take.
             AClient.Upload(&source, "small/big.bin", 0);
         }, "disk is full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        expectRaise(c, [&](const std::exception& e) {
            // The pointer form gives null for another class and does not throw, so the check can
            // report the message.
            EXPECT_NE(dynamic_cast<const ESftpStatusError*>(&e), nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
        });
        // The session goes on after a refusal.
        EXPECT_TRUE(c.Client->Connected());
        // A full request and reply after the refusal: a late answer to the failed operation would
        // show up here as a wrong result.
        EXPECT_EQ(c.Client->RealPath("."), Server->Root());
    }
    // The refused upload must not leave an empty file.
    EXPECT_FALSE(fs::exists(Remote("locked/new")));
}

// --- Packets -----------------------------------------------------------------------------

TEST(SftpPackets, RepliesAreParsedAndACutReplyIsRefused)
{
    TSftpPacket status(101, 7);
    status.AddUInt32(4);
    status.AddString("Failure");
    status.AddString("");
    const std::string bytes = status.Bytes();
    // The length field counts what follows it: 1 for the type, 4 for the id, 4 for the status, 4 +
    // 7 for "Failure" and 4 + 0 for the empty text make 24, or 0x18. The literal needs its length
    // given, as it starts with zero bytes.
    ASSERT_EQ(bytes.substr(0, 4), std::string("\0\0\0\x18", 4));
    // Parse() takes the reply without its length field, hence the 4 bytes skipped.
    const TSftpReply reply = TSftpReply::Parse(bytes.substr(4));
    EXPECT_EQ(reply.Type, 101);
    EXPECT_EQ(reply.Id, 7u);
    EXPECT_EQ(reply.Status, 4u);
    EXPECT_EQ(reply.Message, "Failure");
    // Each cut ends in another field: 1 leaves the type alone, 3 stops within the id, 10 is one
    // byte into the length of the message (1 + 4 + 4 = 9 come before it), and 14 leaves one letter
    // of the 7 announced.
    for (size_t cut : {size_t(1), size_t(3), size_t(10), size_t(14)})
        EXPECT_THROW(TSftpReply::Parse(bytes.substr(4, cut)), ESftpProtocolError) << cut;
    TSftpPacket digest(0);
    digest.AddString("sha256");
    // The 5 bytes dropped are the length and the type, so the data starts with the algorithm's
    // name. The digest follows raw, with no length of its own, and becomes two hex digits a byte:
    // 01 keeps its zero.
    EXPECT_EQ(TSftpReply::CheckFileDigest(digest.Bytes().substr(5) + "\x01\xab\xff"), "01abff");
}

} // namespace
} // namespace plovik::test
