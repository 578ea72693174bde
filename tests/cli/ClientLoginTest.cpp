// Which password plovik-ftp sends to whom: the address, the anonymous login, a netrc entry
// for the host, PLOVIK_PASSWORD and the netrc default, checked against the exact USER and
// PASS lines a scripted server received.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/cli/CliRun.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedFtpServer.h"

namespace plovik::test {

namespace {

struct LoginCase {
    const char* Name;
    const char* User; // the address's "USER@" part, with its ":PASSWORD" when it has one
    const char* Environment; // PLOVIK_PASSWORD, or nullptr
    const char* Netrc;       // the netrc file, or nullptr for none
    const char* SentUser;
    const char* SentPass;
    int NetrcMode = 0600;
    const char* Warning = "";
};

const LoginCase kLogins[] = {
    {"AddressFirst", "anna:fromurl@", "fromenv", "machine 127.0.0.1 login anna password fromnetrc\n", "USER anna",
     "PASS fromurl"},
    {"AnonymousNeverGetsTheVariable", "", "fromenv", nullptr, "USER anonymous", "PASS anonymous@"},
    {"NamedAnonymousNeverGetsTheVariable", "anonymous@", "fromenv", nullptr, "USER anonymous", "PASS anonymous@"},
    {"FtpUserNeverGetsTheVariable", "ftp@", "fromenv", nullptr, "USER ftp", "PASS anonymous@"},
    {"NetrcEntryWinsOverTheVariable", "anna@", "fromenv", "machine 127.0.0.1 login anna password fromnetrc\n",
     "USER anna", "PASS fromnetrc"},
    {"NetrcEntryGivesTheUser", "", "fromenv", "machine 127.0.0.1 login anna password fromnetrc\n", "USER anna",
     "PASS fromnetrc"},
    {"VariableForANamedUser", "anna@", "fromenv", "machine 127.0.0.1 login bob password other\n", "USER anna",
     "PASS fromenv"},
    {"VariableWinsOverTheDefault", "anna@", "fromenv", "default login anna password fromdefault\n", "USER anna",
     "PASS fromenv"},
    {"DefaultWithoutTheVariable", "anna@", nullptr, "default login anna password fromdefault\n", "USER anna",
     "PASS fromdefault"},
    // A netrc file others can read or write keeps no secret: its passwords are not used.
    {"NetrcReadableByOthers", "anna@", "fromenv", "machine 127.0.0.1 login anna password fromnetrc\n", "USER anna",
     "PASS fromenv", 0644, "others can read or write it"},
    {"NetrcWritableByTheGroup", "anna@", "fromenv", "machine 127.0.0.1 login anna password fromnetrc\n",
     "USER anna", "PASS fromenv", 0620, "others can read or write it"},
};

class Logins : public ::testing::TestWithParam<LoginCase> {};

TEST_P(Logins, SendThePasswordOfTheirSource)
{
    const LoginCase& c = GetParam();
    ScriptedFtpServer server([](PeerSocket& APeer, const std::string& ALine) {
        if (CommandWord(ALine) != "MKD")
            return false;
        APeer.SendLine("257 \"d\" created");
        return true;
    });
    TempDir work;
    CliRun run;
    run.WorkingDirectory = work.Path();
    if (c.Netrc != nullptr) {
        WriteFileBytes(work.File(".netrc"), c.Netrc);
        ::chmod(work.File(".netrc").c_str(), static_cast<mode_t>(c.NetrcMode));
    }
    if (c.Environment != nullptr)
        run.Environment = {std::string("PLOVIK_PASSWORD=") + c.Environment};
    run.Arguments = {"mkdir", "ftp://" + std::string(c.User) + "127.0.0.1:" + std::to_string(server.Port()) + "/d"};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    server.WaitDone();
    std::vector<std::string> login;
    for (const std::string& line : server.Lines())
        if (CommandWord(line) == "USER" || CommandWord(line) == "PASS")
            login.push_back(line);
    EXPECT_EQ(login, (std::vector<std::string>{c.SentUser, c.SentPass}));
    if (*c.Warning != '\0')
        EXPECT_NE(r.Err.find(c.Warning), std::string::npos) << r.Err;
    else
        EXPECT_EQ(r.Err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Logins, ::testing::ValuesIn(kLogins),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A named user with no password anywhere and no terminal to ask on: it says so and
// sends nothing (no USER, no empty PASS).
TEST(PlovikFtpLogin, NoPasswordAndNoTerminalSendsNothing)
{
    ScriptedFtpServer server;
    TempDir work;
    CliRun run;
    run.WorkingDirectory = work.Path();
    run.Arguments = {"ls", "ftp://anna@127.0.0.1:" + std::to_string(server.Port()) + "/"};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 4) << r.Err;
    EXPECT_NE(r.Err.find("a password is needed for anna@127.0.0.1"), std::string::npos) << r.Err;
    EXPECT_EQ(server.Accepted(), 0) << server.Received();
}

} // namespace

} // namespace plovik::test
