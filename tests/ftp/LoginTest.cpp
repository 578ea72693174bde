// Connecting and logging in: the command sequence of each login variant, the replies
// that fail the connect, and what closing sends.
#include <gtest/gtest.h>

#include <atomic>

#include "base/IdException.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Logs a real client in to a scripted server on the local machine and compares the command lines
// the server received with the expected ones. The usual path is to start the server, make a client
// for its port, connect, close, wait for the server to finish, and only then read its lines. A
// test can give the server a handler that sees each command first: returning true means it has
// replied itself, false leaves the reply to the server's standard script. Event recorders watch
// the client's side, and the last tests check proxy settings and defaults without a server.
struct ProxyLoginCase {
    const char* Name;
    TIdFtpProxyType Type;
    std::string ProxyUser;
    std::string ProxyPassword;
    // The whole conversation in order. The comparison is exact, so an extra command fails the row
    // just as a missing one does.
    std::vector<std::string> Expected;
};

class ProxyLogin : public ::testing::TestWithParam<ProxyLoginCase> {};

TEST_P(ProxyLogin, SendsTheVariantsCommandsThenTypeAndSyst)
{
    const ProxyLoginCase& c = GetParam();
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->SetHost("127.0.0.1");
    TIdFtpProxySettings settings;
    settings.SetProxyType(c.Type);
    settings.SetUserName(c.ProxyUser);
    settings.SetPassword(c.ProxyPassword);
    // No proxy host: the connection goes to Host, the login still follows the type.
    ftp->SetProxySettings(&settings);
    ftp->ConnectAndLogin(true, -1);
    ftp->CloseConnection();
    // The lines are collected on the server's thread, so they are read only after it has finished.
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), c.Expected);
}

// What follows the login in each row below. "TYPE I" comes from the client's default transfer
// type, binary.
const std::vector<std::string> kTail = {"TYPE I", "SYST"};

INSTANTIATE_TEST_SUITE_P(
    EachProxyType, ProxyLogin,
    ::testing::Values(
        ProxyLoginCase{"None", fpcmNone, "", "", Concat({"USER user", "PASS pass"}, kTail)},
        ProxyLoginCase{"UserSiteNoProxyUser", fpcmUserSite, "", "",
                       Concat({"USER user@127.0.0.1", "PASS pass"}, kTail)},
        ProxyLoginCase{"UserSite", fpcmUserSite, "puser", "ppass",
                       Concat({"USER puser", "PASS ppass", "USER user@127.0.0.1", "PASS pass"}, kTail)},
        ProxyLoginCase{"Site", fpcmSite, "puser", "ppass",
                       Concat({"USER puser", "PASS ppass", "SITE 127.0.0.1", "USER user", "PASS pass"}, kTail)},
        ProxyLoginCase{"Open", fpcmOpen, "", "", Concat({"OPEN 127.0.0.1", "USER user", "PASS pass"}, kTail)},
        ProxyLoginCase{"UserPass", fpcmUserPass, "puser", "ppass",
                       Concat({"USER user@puser@127.0.0.1", "PASS pass@ppass"}, kTail)},
        ProxyLoginCase{"UserPassNoProxyPassword", fpcmUserPass, "puser", "",
                       Concat({"USER user@puser@127.0.0.1", "PASS pass"}, kTail)},
        ProxyLoginCase{"Transparent", fpcmTransparent, "puser", "ppass",
                       Concat({"USER puser", "PASS ppass", "USER user", "PASS pass"}, kTail)}),
    [](const ::testing::TestParamInfo<ProxyLoginCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(FtpLogin, ProxyHostIsConnectedToAndHostIsPutBack)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(1); // the target itself is never contacted
    // Names under .invalid are reserved never to resolve, so an attempt to look up the target
    // instead of passing its name to the proxy would fail the connect.
    ftp->SetHost("ftp.example.invalid");
    TIdFtpProxySettings settings;
    settings.SetProxyType(fpcmUserSite);
    settings.SetHost("127.0.0.1");
    settings.SetPort(peer.Port());
    ftp->SetProxySettings(&settings);
    ftp->ConnectAndLogin(true, -1);
    // The proxy's address serves for the connection only. Afterwards the client must show its own
    // target again, or a later connect would start from the wrong host and port.
    EXPECT_EQ(ftp->Host(), "ftp.example.invalid");
    EXPECT_EQ(ftp->Port(), 1);
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), Concat({"USER user@ftp.example.invalid", "PASS pass"}, kTail));
}

// Reply 230 to USER means the user is already logged in, so PASS must be left out while TYPE and
// SYST still follow.
TEST(FtpLogin, UserAnsweredWith230SendsNoPassAndKeepsTheReply)
{
    ScriptedFtpServer peer([](PeerSocket& APeer, const std::string& ALine) {
        if (CommandWord(ALine) != "USER")
            return false;
        APeer.SendLine("230 No password needed");
        return true;
    });
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(true, -1);
    // TYPE and SYST have been answered by now, so this holds only if the login reply is kept apart
    // from the latest reply.
    EXPECT_EQ(ftp->LoginReply()->NumericCode(), 230);
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"USER user", "TYPE I", "SYST"}));
}

TEST(FtpLogin, RefusedPasswordClosesFirstThenRaisesWithTheServersText)
{
    ScriptedFtpServer peer([](PeerSocket& APeer, const std::string& ALine) {
        if (CommandWord(ALine) != "PASS")
            return false;
        APeer.SendLine("530 Login incorrect");
        return true;
    });
    auto ftp = NewClient(peer.Port());
    ftp->SetPassword("wrong-secret");
    EventRecorder events;
    events.Attach(*ftp);
    if (const auto e = RAISED(ftp->ConnectAndLogin(true, -1), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 530);
        // The message is the server's text without the code, and it keeps a line end.
        EXPECT_EQ(e->Message(), "Login incorrect\r\n");
        EXPECT_EQ(e->Message().find("wrong-secret"), std::string::npos);
        const std::vector<std::string> lines = events.Lines();
        // Guards the step back of three from the end below, which would be undefined on a shorter
        // list.
        ASSERT_GE(lines.size(), 3u);
        // Only the tail is compared, since the events of connecting come before it. Finding the
        // closing events here shows that the connection was closed before the exception reached
        // the caller.
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"status:Disconnecting.", "disconnected", "status:Disconnected."}));
    }
    EXPECT_FALSE(ftp->IsConnected());
    for (const auto& text : events.StatusTexts())
        EXPECT_EQ(text.find("wrong-secret"), std::string::npos) << text;
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"USER user", "PASS wrong-secret"}));
}

struct SystCase {
    const char* Name;
    std::string Reply;
    // Chooses the branch of the test. When false, Description is not looked at and reply code 502
    // is expected.
    bool Succeeds;
    std::string Description;
};

class SystReply : public ::testing::TestWithParam<SystCase> {};

TEST_P(SystReply, GivesTheDescriptionOrFailsTheConnect)
{
    const SystCase& c = GetParam();
    // The row is captured by value, so the handler on the server's side has its own copy of the
    // reply.
    ScriptedFtpServer peer([c](PeerSocket& APeer, const std::string& ALine) {
        if (ALine != "SYST")
            return false;
        APeer.SendLine(c.Reply);
        return true;
    });
    auto ftp = NewClient(peer.Port());
    EventRecorder log;
    log.AttachStatus(*ftp);
    if (c.Succeeds) {
        ftp->ConnectAndLogin(true, -1);
        EXPECT_EQ(ftp->SystemDescription(), c.Description);
        // This status must come last, after SYST has been answered. The failing branch relies on
        // that order when it checks that the text never appeared.
        EXPECT_EQ(log.StatusTexts().back(), "Connection established");
        ftp->CloseConnection();
    } else {
        if (const auto e = RAISED(ftp->ConnectAndLogin(true, -1), EIdProtocolReplyError)) {
            EXPECT_EQ(e->ReplyCode(), 502);
        }
        EXPECT_FALSE(ftp->IsConnected());
        EXPECT_FALSE(log.HasStatusText("Connection established"));
    }
}

// Replies 215 and 200 give their text as the description. Code 500 still lets the connect succeed,
// with "Unknown" in its place, but 502 fails it.
INSTANTIATE_TEST_SUITE_P(Codes, SystReply,
                         ::testing::Values(SystCase{"Code215", "215 UNIX Type: L8", true, "UNIX Type: L8"},
                                           SystCase{"Code200", "200 Windows_NT", true, "Windows_NT"},
                                           SystCase{"Code500", "500 What?", true, "Unknown"},
                                           SystCase{"Code502", "502 Not implemented", false, ""}),
                         [](const ::testing::TestParamInfo<SystCase>& AInfo) { return std::string(AInfo.param.Name); });

// 120 is a preliminary reply that announces a wait, yet it fails the connect like 421 does: the
// client does not stay for a later 220.
TEST(FtpLogin, GreetingOtherThan220FailsTheConnect)
{
    for (const std::string& greeting : std::vector<std::string>{"421 Service not available", "120 Ready in a minute"}) {
        ScriptedFtpServer peer(nullptr, greeting);
        auto ftp = NewClient(peer.Port());
        if (const auto e = RAISED(ftp->ConnectAndLogin(true, -1), EIdProtocolReplyError)) {
            // The expected values are cut from the greeting: "421 Service not available" gives
            // code 421 from its first three characters and the text from the fifth on.
            EXPECT_EQ(e->ReplyCode(), std::stoi(greeting.substr(0, 3))) << greeting;
            EXPECT_EQ(e->Message(), greeting.substr(4) + "\r\n");
        }
        EXPECT_FALSE(ftp->IsConnected());
        ASSERT_TRUE(peer.WaitDone());
        EXPECT_EQ(peer.Received(), "");
    }
}

TEST(FtpLogin, WithoutAutoLoginNothingIsSentAfterTheGreeting)
{
    ScriptedFtpServer peer(nullptr, "220 Hello there");
    auto ftp = NewClient(peer.Port());
    EventRecorder log;
    log.AttachStatus(*ftp);
    ftp->ConnectAndLogin(false, -1);
    EXPECT_TRUE(ftp->IsConnected());
    EXPECT_EQ(ftp->WelcomeReply()->NumericCode(), 220);
    // Empty because SYST has not been sent, unlike the "Unknown" that a 500 reply leaves.
    EXPECT_EQ(ftp->SystemDescription(), "");
    EXPECT_FALSE(log.HasStatusText("Connection established"));
    // The caller may log in later.
    ftp->SendLogin();
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    // SendLogin ends with TYPE. SYST is missing here, so it belongs to ConnectAndLogin and not to
    // the login itself.
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"USER user", "PASS pass", "TYPE I"}));
}

TEST(FtpLogin, HttpProxyTypeIsNotSupportedAndClosesTheGreetedConnection)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    TIdFtpProxySettings settings;
    settings.SetProxyType(fpcmHttpProxyWithFtp);
    ftp->SetProxySettings(&settings);
    // The type is refused with an exception, which must leave the client disconnected and the
    // server without a single byte of a command.
    ASSERT_RAISES(ftp->ConnectAndLogin(true, -1), EIdException, "Command not supported.");
    EXPECT_FALSE(ftp->IsConnected());
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(), "");
}

TEST(FtpLogin, AfterClientLoginFiresBetweenTypeAndSyst)
{
    // Counted on the server's thread, read on the client's.
    std::atomic<size_t> seen{0};
    ScriptedFtpServer peer([&seen](PeerSocket&, const std::string&) {
        // Counted before the reply goes out, so once the client has its answer to TYPE the count
        // is already 3. It cannot be higher in the event, because SYST is sent only after the
        // event returns.
        ++seen;
        return false;
    });
    auto ftp = NewClient(peer.Port());
    size_t linesAtEvent = 0;
    TObject* sender = nullptr;
    ftp->SetOnAfterClientLogin([&](TObject* ASender) {
        sender = ASender;
        linesAtEvent = seen.load();
    });
    ftp->ConnectAndLogin(true, -1);
    EXPECT_EQ(sender, ftp.get());
    EXPECT_EQ(linesAtEvent, 3u); // USER, PASS, TYPE
    ftp->CloseConnection();
}

TEST(FtpLogin, ConnectionCanBeOpenedAgainAfterClosing)
{
    ScriptedFtpServer first;
    auto ftp = NewClient(first.Port());
    ftp->ConnectAndLogin(true, -1);
    ftp->CloseConnection();
    ScriptedFtpServer second;
    // The second server has a port of its own, so the same client is pointed at it between closing
    // and connecting.
    ftp->SetPort(second.Port());
    ftp->ConnectAndLogin(true, -1);
    EXPECT_TRUE(ftp->IsConnected());
    ftp->CloseConnection();
    ASSERT_TRUE(second.WaitDone());
    EXPECT_EQ(second.Lines(), LoginLines());
}

// ---------------------------------------------------------------------------------

TEST(TransferTypeSetter, SendsTypeOnceWhileConnectedAndNothingForTheSameValue)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(true, -1);
    // While connected, the change goes to the server at once. The second call finds the value
    // already set, so one "TYPE A" follows the "TYPE I" of the login.
    ftp->SetTransferType(ftASCII);
    ftp->SetTransferType(ftASCII);
    EXPECT_EQ(ftp->TransferType(), ftASCII);
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), Concat(LoginLines(), {"TYPE A"}));
}

// Without a connection there is no one to tell, so the value waits and the login sends "TYPE A" in
// place of "TYPE I".
TEST(TransferTypeSetter, NotConnectedStoresOnlyAndTheLoginUsesIt)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->SetTransferType(ftASCII);
    ftp->ConnectAndLogin(true, -1);
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"USER user", "PASS pass", "TYPE A", "SYST"}));
}

TEST(FtpClosing, SendsNothingToTheServer)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(true, -1);
    EventRecorder events;
    // Attached after the login, so the recorder holds the events of closing and nothing else.
    events.Attach(*ftp);
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), LoginLines());
    EXPECT_EQ(events.Lines(), (std::vector<std::string>{"status:Disconnecting.", "disconnected", "status:Disconnected."}));
}

TEST(FtpClosing, DestroyingAConnectedComponentSendsNothing)
{
    ScriptedFtpServer peer;
    {
        // The inner block destroys the client while it is still connected. This has to happen
        // before the wait below, as nothing else ends the connection.
        auto ftp = NewClient(peer.Port());
        ftp->ConnectAndLogin(true, -1);
    }
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), LoginLines());
}

// ---------------------------------------------------------------------------------

struct LineBreakCase {
    const char* Name;
    // Puts the bad text into one field of the client. It runs after the proxy settings were handed
    // over, so the proxy rows change the client's own copy.
    std::function<void(TIdFTP&, const std::string&)> Set;
};

class LoginFieldWithLineBreak : public ::testing::TestWithParam<LineBreakCase> {};

TEST_P(LoginFieldWithLineBreak, IsRefusedBeforeAnythingIsSent)
{
    // The third text needs its explicit length: built from the literal alone, the string would end
    // at the NUL and be a harmless "x".
    for (const std::string& bad : {std::string("x\r\nDELE y"), std::string("x\ny"), std::string("x\0y", 3)}) {
        ScriptedFtpServer peer;
        auto ftp = NewClient(peer.Port());
        TIdFtpProxySettings settings;
        // This type sends the user, password, proxy user and proxy password, so one setup covers
        // each of the four fields in the table.
        settings.SetProxyType(fpcmUserPass);
        settings.SetUserName("puser");
        settings.SetPassword("ppass");
        ftp->SetProxySettings(&settings);
        GetParam().Set(*ftp, bad);
        EventRecorder log;
        log.AttachStatus(*ftp);
        EXPECT_THROW(ftp->ConnectAndLogin(true, -1), EIdInvalidCommandText);
        EXPECT_FALSE(ftp->IsConnected());
        for (const auto& text : log.StatusTexts())
            EXPECT_EQ(text.find(bad), std::string::npos);
        // Destroying the client first ends anything it could still send before the received bytes
        // are read.
        ftp.reset();
        EXPECT_EQ(peer.Received(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LoginFieldWithLineBreak,
    ::testing::Values(
        LineBreakCase{"Username", [](TIdFTP& F, const std::string& V) { F.SetUsername(V); }},
        LineBreakCase{"Password", [](TIdFTP& F, const std::string& V) { F.SetPassword(V); }},
        LineBreakCase{"ProxyUser", [](TIdFTP& F, const std::string& V) { F.ProxySettings()->SetUserName(V); }},
        LineBreakCase{"ProxyPassword", [](TIdFTP& F, const std::string& V) { F.ProxySettings()->SetPassword(V); }}),
    [](const ::testing::TestParamInfo<LineBreakCase>& AInfo) { return std::string(AInfo.param.Name); });

// The bad text sits in the password, which would go out second, yet not even USER may be sent. The
// fields must therefore be checked before the first command, not one by one as they are used.
TEST(LoginFieldWithLineBreakLater, SendLoginAfterTheGreetingSendsNothing)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(false, -1);
    ftp->SetPassword("pw\r\nDELE important");
    EXPECT_THROW(ftp->SendLogin(), EIdInvalidCommandText);
    // Unlike a failed ConnectAndLogin, a refused SendLogin leaves the connection open, and closing
    // it is up to the caller.
    EXPECT_TRUE(ftp->IsConnected());
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(), "");
}

TEST(LoginFieldWithLineBreakLater, HostInAProxyLoginIsRefused)
{
    ScriptedFtpServer peer;
    auto ftp = NewClient(peer.Port());
    ftp->ConnectAndLogin(false, -1);
    ftp->ProxySettings()->SetProxyType(fpcmSite);
    // Changed after the connection is up, so the text can matter only as part of the login, where
    // fpcmSite would send it in its SITE command.
    ftp->SetHost("target\r\nDELE x");
    EXPECT_THROW(ftp->SendLogin(), EIdInvalidCommandText);
    ftp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(), "");
}

// ---------------------------------------------------------------------------------

TEST(FtpProxySettings, NewSettingsAreEmptyAndAssignCopiesAllFive)
{
    TIdFtpProxySettings fresh;
    EXPECT_EQ(fresh.ProxyType(), fpcmNone);
    EXPECT_EQ(fresh.Host(), "");
    EXPECT_EQ(fresh.UserName(), "");
    EXPECT_EQ(fresh.Password(), "");
    EXPECT_EQ(fresh.Port(), 0);

    TIdFtpProxySettings source;
    source.SetProxyType(fpcmOpen);
    source.SetHost("proxy");
    source.SetUserName("u");
    source.SetPassword("p");
    source.SetPort(2121);
    TIdFTP ftp(nullptr);
    ftp.SetProxySettings(&source);
    // Changing the source afterwards shows that the client holds a copy: its host must still read
    // "proxy".
    source.SetHost("changed later");
    EXPECT_NE(ftp.ProxySettings(), &source);
    EXPECT_EQ(ftp.ProxySettings()->ProxyType(), fpcmOpen);
    EXPECT_EQ(ftp.ProxySettings()->Host(), "proxy");
    EXPECT_EQ(ftp.ProxySettings()->UserName(), "u");
    EXPECT_EQ(ftp.ProxySettings()->Password(), "p");
    EXPECT_EQ(ftp.ProxySettings()->Port(), 2121);
}

// A string list has no proxy settings to copy, so Assign must raise rather than leave the target
// quietly unchanged.
TEST(FtpProxySettings, AssigningFromAnotherClassFails)
{
    TIdFtpProxySettings settings;
    TStringList other;
    EXPECT_THROW(settings.Assign(&other), EConvertError);
}

TEST(FtpConstruction, Defaults)
{
    TIdFTP ftp(nullptr);
    EXPECT_EQ(ftp.Port(), 21);
    EXPECT_FALSE(ftp.Passive());
    EXPECT_EQ(ftp.TransferType(), ftBinary);
    EXPECT_EQ(ftp.DataPort(), 0);
    EXPECT_EQ(ftp.DataPortMin(), 0);
    EXPECT_EQ(ftp.DataPortMax(), 0);
    EXPECT_FALSE(ftp.UsePassiveReplyHost());
    // On a new client the data connection and the parsed listing are null and need a check before
    // use, while the listing lines and the login reply exist from the start.
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    EXPECT_EQ(ftp.ParsedListing(), nullptr);
    EXPECT_NE(ftp.ListingLines(), nullptr);
    EXPECT_NE(ftp.LoginReply(), nullptr);
    EXPECT_FALSE(ftp.ResumeProbed());
    EXPECT_FALSE(ftp.IsConnected());
}

} // namespace
