// plovik-ftp over sftp:// against OpenSSH's sshd (internal-sftp): every command byte-exact,
// trees both ways and mirror on several connections, the host key options, the logins
// (key file, encrypted key, password) and addresses and options that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"
#include "tests/support/SshServers.h"

namespace fs = std::filesystem;

namespace plovik::test {

namespace {

class PlovikFtpSftp : public ::testing::Test {
protected:
    // Runs before any fixture object exists, which is why the server hangs on a static pointer and
    // not on a member.
    static void SetUpTestSuite() { Server = new SshServer(); }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        // The server outlives each test, so what an earlier test left, even one that stopped at a
        // failed ASSERT, must go before the next starts; the exact listings below depend on it.
        fs::remove_all(Server->Root() + "/t");
        fs::create_directories(Server->Root() + "/t");
        WriteFileBytes(KnownHosts(), KnownLine());
    }
    void TearDown() override { fs::remove_all(Server->Root() + "/t"); }

    // The known hosts format puts the host in brackets with its port when the port is not the
    // standard 22; a bare address would not match this server.
    std::string KnownLine() const { return "[127.0.0.1]:" + std::to_string(Server->Port()) + " " + Server->HostKey() + "\n"; }
    std::string KnownHosts() const { return Work.File("known_hosts"); }
    // Gives the address of the file that Remote gives as a path on disk: Url("dir/a") and
    // Remote("dir/a") both end in /t/dir/a. An empty user means the one who logs in by key.
    std::string Url(const std::string& APath, const std::string& AUser = std::string()) const
    {
        return "sftp://" + (AUser.empty() ? Server->KeyUser() : AUser) + "@127.0.0.1:" + std::to_string(Server->Port()) +
               "/t/" + APath;
    }
    std::string Remote(const std::string& APath) const { return Server->Root() + "/t/" + APath; }
    std::string Local(const std::string& APath) const { return Work.File(APath); }
    // With the plain key and the known hosts file that holds the server's key.
    CliResult Run(std::vector<std::string> AArguments, bool AKey = true)
    {
        CliRun run;
        // The common options come first and the caller's command last, so a test's arguments start
        // with the command word or its own options.
        run.Arguments = {"-q", "--known-hosts", KnownHosts()};
        if (AKey)
            run.Arguments.insert(run.Arguments.end(), {"-i", Server->KeyFile()});
        run.Arguments.insert(run.Arguments.end(), AArguments.begin(), AArguments.end());
        run.WorkingDirectory = Work.Path();
        return RunCli(run);
    }
    // Expects one complete JSON object per line. A line that is not JSON, an empty one included,
    // makes parse throw, which fails the test.
    static std::vector<nlohmann::json> JsonLines(const std::string& AOut)
    {
        std::vector<nlohmann::json> objects;
        std::istringstream in(AOut);
        for (std::string line; std::getline(in, line);)
            objects.push_back(nlohmann::json::parse(line));
        return objects;
    }

    static SshServer* Server;
    TempDir Work;
};

SshServer* PlovikFtpSftp::Server = nullptr;

// One long sequence in which later steps use what earlier ones left: the listings name exactly the
// files sent so far, and mv, rm and the wildcard work on them. A step added or moved changes the
// expected listings.
TEST_F(PlovikFtpSftp, EachCommandIsByteExact)
{
    // 3 * 1024 * 1024 + 17 is 3145745 bytes, the number looked for in the long listing below. The
    // odd 17 leaves a short last block whatever power of two the transfer uses.
    const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 5);
    WriteFileBytes(Remote("big.bin"), big);
    WriteFileBytes(Remote("empty"), "");
    fs::create_directories(Remote("dir"));

    CliResult get = Run({"get", Url("big.bin"), Local("got.bin")});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFileBytes(Local("got.bin")), big);
    // The download must end under its final name, with no partial file beside it.
    EXPECT_FALSE(fs::exists(Local("got.bin.part")));
    ASSERT_EQ(Run({"get", Url("empty"), Local("empty")}).ExitCode, 0);
    // A file of no bytes still has to be created; reading it back as empty might not show that it
    // is missing.
    EXPECT_TRUE(fs::exists(Local("empty")));

    CliResult cat = Run({"cat", Url("big.bin")});
    ASSERT_EQ(cat.ExitCode, 0) << cat.Err;
    EXPECT_EQ(cat.Out, big);

    const std::string up = RandomBytes(1024 * 1024 + 3, 6);
    WriteFileBytes(Local("up.bin"), up);
    // The trailing slash makes the target a directory, so the file keeps its local name and
    // becomes dir/up.bin.
    CliResult put = Run({"put", Local("up.bin"), Url("dir/")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    EXPECT_EQ(ReadFileBytes(Remote("dir/up.bin")), up);
    ASSERT_EQ(Run({"put", "--temp", Local("up.bin"), Url("dir/temp.bin")}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(Remote("dir/temp.bin")), up);
    EXPECT_FALSE(fs::exists(Remote("dir/temp.bin.part")));

    // Resumed both ways: a part on either side goes on where it stopped.
    WriteFileBytes(Local("resumed.bin.part"), big.substr(0, 1000000));
    // The part holds the first 1000000 of 3145745 bytes, so 2145745 are left to fetch. The result
    // must equal the whole file, which a restart at a wrong offset would break.
    ASSERT_EQ(Run({"get", "--resume", Url("big.bin"), Local("resumed.bin")}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(Local("resumed.bin")), big);
    // An upload resumes on the target's own name, without a ".part" ending: 500000 of 1048579
    // bytes are there and 548579 follow.
    WriteFileBytes(Remote("half.bin"), up.substr(0, 500000));
    ASSERT_EQ(Run({"put", "--resume", Local("up.bin"), Url("half.bin")}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(Remote("half.bin")), up);

    CliResult ls = Run({"ls", Url("")});
    ASSERT_EQ(ls.ExitCode, 0) << ls.Err;
    // Names come sorted, and a directory looks like a file here; only the recursive listing below
    // marks it with a slash and puts it before its contents.
    EXPECT_EQ(ls.Out, "big.bin\ndir\nempty\nhalf.bin\n");
    CliResult longLs = Run({"ls", "-l", Url("")});
    ASSERT_EQ(longLs.ExitCode, 0) << longLs.Err;
    EXPECT_NE(longLs.Out.find("drwx"), std::string::npos) << longLs.Out;
    EXPECT_NE(longLs.Out.find(" 3145745 "), std::string::npos) << longLs.Out;
    CliResult tree = Run({"ls", "-R", Url("")});
    ASSERT_EQ(tree.ExitCode, 0) << tree.Err;
    EXPECT_EQ(tree.Out, "big.bin\ndir/\ndir/temp.bin\ndir/up.bin\nempty\nhalf.bin\n");
    CliResult json = Run({"ls", "--json", Url("dir")});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    const auto entries = JsonLines(json.Out);
    ASSERT_EQ(entries.size(), 2u);
    // Sorted order puts temp.bin before up.bin, so the first entry can be checked by index.
    EXPECT_EQ(entries[0]["name"], "temp.bin");
    EXPECT_EQ(entries[0]["type"], "file");
    EXPECT_EQ(entries[0]["size"], up.size());

    ASSERT_EQ(Run({"chmod", "640", Url("big.bin")}).ExitCode, 0);
    struct stat info {};
    ASSERT_EQ(::stat(Remote("big.bin").c_str(), &info), 0);
    // st_mode also carries the file type, so the mask keeps the permission bits alone. The stat
    // command below must show the same 0640 as "rw-r-----".
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    CliResult stat = Run({"stat", Url("big.bin")});
    ASSERT_EQ(stat.ExitCode, 0) << stat.Err;
    const auto facts = JsonLines(stat.Out);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0]["type"], "file");
    EXPECT_EQ(facts[0]["size"], big.size());
    EXPECT_EQ(facts[0]["permissions"], "rw-r-----");
    // Only the length is checked, as the time itself varies: 20 characters is an ISO 8601 time to
    // the second with a closing Z.
    EXPECT_EQ(facts[0]["modified"].get<std::string>().size(), 20u) << facts[0];

    ASSERT_EQ(Run({"mkdir", Url("made")}).ExitCode, 0);
    EXPECT_TRUE(fs::is_directory(Remote("made")));
    // The new name is given without a directory and is taken beside the old one, so the file
    // becomes dir/moved.bin and not a file at the top.
    ASSERT_EQ(Run({"mv", Url("dir/up.bin"), "moved.bin"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(Remote("dir/moved.bin")), up);
    ASSERT_EQ(Run({"rm", Url("dir/moved.bin")}).ExitCode, 0);
    EXPECT_FALSE(fs::exists(Remote("dir/moved.bin")));
    ASSERT_EQ(Run({"rmdir", Url("made")}).ExitCode, 0);
    EXPECT_FALSE(fs::exists(Remote("made")));

    // A wildcard, matched on the listing: the files it names, into a directory.
    fs::create_directories(Local("matched"));
    // At this point big.bin and half.bin match at the top level. The file "empty" does not, and
    // dir/temp.bin lies one level down.
    CliResult matched = Run({"get", Url("*.bin"), Local("matched/")});
    ASSERT_EQ(matched.ExitCode, 0) << matched.Err;
    EXPECT_EQ(ReadFileBytes(Local("matched/big.bin")), big);
    EXPECT_EQ(ReadFileBytes(Local("matched/half.bin")), up);
    EXPECT_FALSE(fs::exists(Local("matched/empty")));

    // An absolute path ("//"): the same file by the root's own path.
    CliResult absolute = Run({"cat", "sftp://" + Server->KeyUser() + "@127.0.0.1:" + std::to_string(Server->Port()) + "/" +
                                         Remote("half.bin")});
    ASSERT_EQ(absolute.ExitCode, 0) << absolute.Err;
    EXPECT_EQ(absolute.Out, up);
}

// What the server refuses exits 5 and names the path; nothing local is left behind.
TEST_F(PlovikFtpSftp, RefusalsExitWithTheirCodes)
{
    fs::create_directories(Remote("dir"));
    WriteFileBytes(Remote("dir/a"), "a");
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Shown;
    };
    // Exit 5 stands for what fails on the server and 6 for a local file that cannot be read, as in
    // the last row. The rows share one tree, which holds because each of them must fail without
    // changing it.
    const std::vector<Case> cases = {
        {"get of a missing file", {"get", Url("missing"), Local("x")}, 5, "missing"},
        {"get of a directory", {"get", Url("dir"), Local("x")}, 5, "add -r"},
        {"cat of a missing file", {"cat", Url("missing")}, 5, "missing"},
        {"ls of a missing path", {"ls", Url("missing")}, 5, "missing"},
        {"stat of a missing path", {"stat", Url("missing")}, 5, "missing"},
        {"rm of a directory", {"rm", Url("dir")}, 5, "add -r"},
        {"rmdir of a full directory", {"rmdir", Url("dir")}, 5, "dir"},
        {"mkdir of one that exists", {"mkdir", Url("dir")}, 5, "dir"},
        {"mv of a missing file", {"mv", Url("missing"), "other"}, 5, "missing"},
        {"put of a missing local file", {"put", Local("missing"), Url("")}, 6, "missing"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.Arguments);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Name << ": " << r.Err;
        EXPECT_NE(r.Err.find(c.Shown), std::string::npos) << c.Name << ": " << r.Err;
    }
    // Both get rows above aim at this name, so neither the file nor its partial may exist.
    EXPECT_FALSE(fs::exists(Local("x")));
    EXPECT_FALSE(fs::exists(Local("x.part")));
    // The refused rm and rmdir must not have touched the directory's contents.
    EXPECT_EQ(ReadFileBytes(Remote("dir/a")), "a");
}

TEST_F(PlovikFtpSftp, TreesBothWaysAndMirrorOnSeveralConnections)
{
    // Holds 4 * 6 small files and one large, 25 in all, keyed by relative path. Sizes and seeds
    // differ from file to file, so contents swapped between connections would show: d2/f3 has 1000
    // * 4 + 2 = 4002 bytes from seed 23.
    std::map<std::string, std::string> files;
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 6; ++f)
            files["d" + std::to_string(d) + "/f" + std::to_string(f)] = RandomBytes(1000 * (f + 1) + d, d * 10 + f);
    files["top.bin"] = RandomBytes(2 * 1024 * 1024, 77);
    fs::create_directories(Local("src"));
    for (const auto& [path, data] : files) {
        fs::create_directories(fs::path(Local("src/" + path)).parent_path());
        WriteFileBytes(Local("src/" + path), data);
    }
    // The count catches files that should not be there and the loop those that are missing or
    // altered. It reads the map by reference, so a change to the map later in the test changes
    // what is expected. Directories are not counted.
    const auto sameTree = [&](const std::string& ARoot) {
        size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(ARoot))
            count += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(count, files.size()) << ARoot;
        for (const auto& [path, data] : files)
            EXPECT_EQ(ReadFileBytes(ARoot + "/" + path), data) << ARoot << "/" << path;
    };

    // The target does not exist yet, so the contents of src land directly in up and not in up/src.
    CliResult put = Run({"put", "-r", "--parallel", "4", Local("src"), Url("up")});
    ASSERT_EQ(put.ExitCode, 0) << put.Err;
    sameTree(Remote("up"));
    CliResult get = Run({"get", "-r", "--parallel", "4", Url("up"), Local("down")});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    sameTree(Local("down"));

    // mirror into an empty directory, then again: nothing to send.
    CliResult mirror = Run({"mirror", "--parallel", "8", Url("up"), Local("mirror")});
    ASSERT_EQ(mirror.ExitCode, 0) << mirror.Err;
    sameTree(Local("mirror"));
    // The same command once more: the copy made above has to be recognised as up to date.
    CliResult again = Run({"mirror", "--parallel", "8", Url("up"), Local("mirror")});
    ASSERT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_NE(again.Out.find("nothing to do"), std::string::npos) << again.Out;

    // mirror -R with --delete: a changed file is sent, one the source lacks removed.
    WriteFileBytes(Local("src/d1/f2"), "changed");
    // The map follows the edit so that sameTree expects it. The file shrinks from 1000 * 3 + 1 =
    // 3001 bytes to 7, a difference that shows in the size alone.
    files["d1/f2"] = "changed";
    // Exists on the server only. Without --delete it would stay and sameTree would count 26 files
    // instead of 25.
    WriteFileBytes(Remote("up/extra"), "x");
    CliResult reverse = Run({"mirror", "-R", "--delete", "--parallel", "8", Local("src"), Url("up")});
    ASSERT_EQ(reverse.ExitCode, 0) << reverse.Err;
    sameTree(Remote("up"));
    EXPECT_FALSE(fs::exists(Remote("up/extra")));

    CliResult rm = Run({"rm", "-r", "--parallel", "4", Url("up")});
    ASSERT_EQ(rm.ExitCode, 0) << rm.Err;
    EXPECT_FALSE(fs::exists(Remote("up")));
}

// On one connection a tree command logs in once: the command's own session is the
// engine's, and its work starts without a second login.
TEST_F(PlovikFtpSftp, ATreeOnOneConnectionLogsInOnce)
{
    fs::create_directories(Local("src/sub"));
    WriteFileBytes(Local("src/a.bin"), RandomBytes(3000, 1));
    WriteFileBytes(Local("src/sub/b.bin"), RandomBytes(5000, 2));
    // Counts the line sshd logs for each login by key. The lambda needs no capture because Server
    // is a static member.
    const auto logins = [] {
        size_t count = 0;
        const std::string log = Server->Log();
        for (size_t at = log.find("Accepted publickey for"); at != std::string::npos;
             at = log.find("Accepted publickey for", at + 1))
            ++count;
        return count;
    };
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        // Root of the tree the command writes, on the server's disk for put and in the local
        // directory for get.
        std::string Copy;
    };
    // The order matters: get fetches the tree that put has just sent.
    const Case cases[] = {
        {"put -r", {"put", "-r", "--parallel", "1", Local("src"), Url("up")}, Remote("up")},
        {"get -r", {"get", "-r", "--parallel", "1", Url("up"), Local("down")}, Local("down")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The log covers the whole life of the shared server, earlier tests included, so only the
        // growth during this run counts.
        const size_t before = logins();
        CliResult r = Run(c.Arguments);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(logins() - before, 1u);
        EXPECT_EQ(ReadFileBytes(c.Copy + "/sub/b.bin"), ReadFileBytes(Local("src/sub/b.bin")));
    }
}

// Unknown, accepted and recorded, changed: the known hosts file is written only when a
// new key is accepted, and a changed one is refused loudly with both fingerprints.
TEST_F(PlovikFtpSftp, HostKeyUnknownAcceptedOrChanged)
{
    // A known hosts line that gives this server's address another key, so the client sees a
    // changed key and not an unknown one.
    const std::string foreign = Server->ForeignHostKeyLine();
    struct Case {
        const char* Name;
        std::string KnownHosts; // what the file holds before
        bool AcceptNew;
        const char* TerminalAnswer; // nullptr: no terminal
        int ExitCode;
        std::vector<std::string> Shown;
        bool Recorded; // the server's key is in the file afterwards
    };
    const std::string fingerprint = Server->HostKeyFingerprint();
    // "once" lets the run go on but leaves the file without the key, while "yes" records it.
    // --accept-new-host-key covers unknown keys only: with a changed key the run still exits 3.
    // The "known" row counts as recorded because the key was there from the start.
    const std::vector<Case> cases = {
        {"unknown, no terminal", "", false, nullptr, 3, {"not known", "ssh-ed25519", fingerprint}, false},
        {"unknown, --accept-new-host-key", "", true, nullptr, 0, {"recorded", fingerprint}, true},
        {"unknown, answered yes", "", false, "yes\n", 0, {fingerprint}, true},
        {"unknown, answered once", "", false, "once\n", 0, {fingerprint}, false},
        {"unknown, answered no", "", false, "no\n", 3, {fingerprint}, false},
        {"changed, --accept-new-host-key", foreign, true, nullptr, 3,
         {"HAS CHANGED", fingerprint, Server->ForeignHostKeyFingerprint()}, false},
        {"known", KnownLine(), false, nullptr, 0, {}, true},
    };
    WriteFileBytes(Remote("f"), "contents");
    for (const Case& c : cases) {
        // Written anew for every row, or a key recorded by one row would make the next one start
        // with a known host.
        WriteFileBytes(KnownHosts(), c.KnownHosts);
        CliRun run;
        run.Arguments = {"-q", "--known-hosts", KnownHosts(), "-i", Server->KeyFile()};
        if (c.AcceptNew)
            run.Arguments.push_back("--accept-new-host-key");
        run.Arguments.insert(run.Arguments.end(), {"get", Url("f"), Local("f")});
        run.WorkingDirectory = Work.Path();
        // Only these rows get a terminal. WaitFor is the end of the client's question, and
        // WhileRunning hands back the line to type, newline included.
        if (c.TerminalAnswer != nullptr) {
            run.Terminal = true;
            run.WaitFor = "(no)? ";
            const std::string answer = c.TerminalAnswer;
            run.WhileRunning = [answer](pid_t, const std::string&) { return answer; };
        }
        // Without this a copy fetched by an earlier row would pass for a download made by a
        // refused one. Removing a file that does not exist is no error.
        fs::remove(Local("f"));
        CliResult r = RunCli(run);
        // A row may have a terminal or not, so the texts are looked for in both streams together.
        const std::string shown = r.Out + r.Err;
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Name << ": " << shown;
        for (const std::string& text : c.Shown)
            EXPECT_NE(shown.find(text), std::string::npos) << c.Name << ": " << text << " in " << shown;
        const std::string after = ReadFileBytes(KnownHosts());
        EXPECT_EQ(after.find(Server->HostKey()) != std::string::npos, c.Recorded) << c.Name << ": " << after;
        // Checking that the real key is absent is not enough here: the old line must survive byte
        // for byte.
        if (c.KnownHosts == foreign) {
            EXPECT_EQ(after, foreign) << c.Name;
        }
        // A refused key must stop the run before anything is fetched.
        EXPECT_EQ(fs::exists(Local("f")), c.ExitCode == 0) << c.Name;
    }
}

// The logins: a key file (-i), an encrypted one with its passphrase typed, a password
// from the environment or typed, and what fails.
TEST_F(PlovikFtpSftp, LoginsByKeyPassphraseAndPassword)
{
    WriteFileBytes(Remote("f"), "contents");
    // The password login may be another account than the one that wrote the file, so the file is
    // made readable and its directory open to everyone.
    chmod(Remote("f").c_str(), 0644);
    chmod(Remote("").c_str(), 0777);
    struct Case {
        const char* Name;
        std::string User;
        std::vector<std::string> Options;
        std::vector<std::string> Environment;
        const char* WaitFor; // the terminal's prompt, answered with Typed; nullptr: no terminal
        const char* Typed;
        int ExitCode;
    };
    // Exit 4 is a failed login, which includes an encrypted key with no terminal to ask for its
    // passphrase. A key file that cannot be opened is a local file error, 6, as for a missing file
    // to upload.
    const std::vector<Case> cases = {
        {"key file", Server->KeyUser(), {"-i", Server->KeyFile()}, {}, nullptr, nullptr, 0},
        {"encrypted key, passphrase typed", Server->KeyUser(), {"-i", Server->EncryptedKeyFile()}, {},
         "Passphrase for the key ", "open sesame\n", 0},
        {"encrypted key, no terminal", Server->KeyUser(), {"-i", Server->EncryptedKeyFile()}, {}, nullptr, nullptr, 4},
        {"a key the server does not take", Server->KeyUser(), {"-i", Server->ForeignKeyFile()}, {}, nullptr, nullptr, 4},
        {"a key file that cannot be read", Server->KeyUser(), {"-i", Local("no-such-key")}, {}, nullptr, nullptr, 6},
        {"password from the environment, -v", Server->PasswordUser(), {"-v"},
         {std::string("PLOVIK_PASSWORD=") + SshServer::Password}, nullptr, nullptr, 0},
        {"password typed", Server->PasswordUser(), {}, {}, "assword: ", "secret word\n", 0},
        {"wrong password", Server->PasswordUser(), {}, {"PLOVIK_PASSWORD=wrong"}, nullptr, nullptr, 4},
    };
    for (const Case& c : cases) {
        if (c.User.empty())
            continue; // no users of its own for this server (not root)
        CliRun run;
        // Built without Run's key, as each row names its own or logs in by password; a working key
        // added here would let the failing rows in.
        run.Arguments = {"-q", "--known-hosts", KnownHosts()};
        run.Arguments.insert(run.Arguments.end(), c.Options.begin(), c.Options.end());
        // cat writes to the output and leaves no local file, so the rows need no cleaning up
        // between them.
        run.Arguments.insert(run.Arguments.end(), {"cat", Url("f", c.User)});
        run.Environment = c.Environment;
        run.WorkingDirectory = Work.Path();
        if (c.WaitFor != nullptr) {
            run.Terminal = true;
            run.WaitFor = c.WaitFor;
            const std::string typed = c.Typed;
            run.WhileRunning = [typed](pid_t, const std::string&) { return typed; };
        }
        CliResult r = RunCli(run);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Name << ": " << r.Out << r.Err;
        if (c.ExitCode == 0) {
            EXPECT_NE(r.Out.find("contents"), std::string::npos) << c.Name;
        }
        // No password in what it shows (-v included), nor what was typed.
        EXPECT_EQ((r.Out + r.Err).find(SshServer::Password), std::string::npos) << c.Name << ": " << r.Err;
        // A terminal that echoed the typed line would show it here. The first six characters are
        // enough to find it, and the cut drops the newline, which a terminal may turn into another
        // line ending.
        if (c.Typed != nullptr) {
            EXPECT_EQ(r.Out.find(std::string(c.Typed).substr(0, 6)), std::string::npos) << c.Name << ": " << r.Out;
        }
    }
}

TEST_F(PlovikFtpSftp, BadAddressesAndOptionsAreRefused)
{
    FtpServer ftp; // a server that is not SSH
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Shown;
    };
    const std::string port = std::to_string(Server->Port());
    // Exit 2 is a command line that makes no sense, such as port 70000, above the limit of 65535,
    // or an option of the other protocol; exit 3 is a connection that could not be set up. In the
    // last row %00 decodes to a NUL, and its empty Shown matches any text, so that row checks the
    // exit code alone.
    const std::vector<Case> cases = {
        {"no host", {"ls", "sftp:///t/"}, 2, "sftp:///t/"},
        {"port out of range", {"ls", "sftp://127.0.0.1:70000/"}, 2, "70000"},
        {"a server that is not SSH", {"ls", "sftp://a@127.0.0.1:" + std::to_string(ftp.Port()) + "/"}, 3, "SSH"},
        {"nothing listening", {"ls", "sftp://a@127.0.0.1:1/"}, 3, "cannot connect to 127.0.0.1 port 1"},
        {"--active", {"--active", "ls", "sftp://a@127.0.0.1:" + port + "/"}, 2, "ftp:// addresses only"},
        {"--tls", {"--tls=explicit", "ls", "sftp://a@127.0.0.1:" + port + "/"}, 2, "ftp:// addresses only"},
        {"-i with ftp://", {"-i", Server->KeyFile(), "ls", "ftp://a@127.0.0.1:" + std::to_string(ftp.Port()) + "/"}, 2,
         "sftp:// addresses only"},
        {"--accept-new-host-key with ftp://",
         {"--accept-new-host-key", "ls", "ftp://a@127.0.0.1:" + std::to_string(ftp.Port()) + "/"}, 2,
         "sftp:// addresses only"},
        {"a NUL in the path", {"ls", "sftp://a@127.0.0.1:" + port + "/a%00b"}, 2, ""},
    };
    for (const Case& c : cases) {
        CliRun run;
        run.Arguments = {"--known-hosts", KnownHosts(), "--timeout", "10"};
        run.Arguments.insert(run.Arguments.end(), c.Arguments.begin(), c.Arguments.end());
        run.WorkingDirectory = Work.Path();
        CliResult r = RunCli(run);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Name << ": " << r.Err;
        EXPECT_NE(r.Err.find(c.Shown), std::string::npos) << c.Name << ": " << r.Err;
    }
}

} // namespace

} // namespace plovik::test
