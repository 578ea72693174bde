// Directory and file commands on the control connection, the quoted-path helper, and
// the refusal of command text that holds a line break.
#include <gtest/gtest.h>

#include <map>

#include "base/IdException.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

using ReplyMap = std::map<std::string, std::string>;

// A logged-in client whose server answers the commands after the login from AReplies
// (command word -> reply line).
struct CommandSession {
    // With the default empty map no command is answered from here, so every line goes to the
    // server's own replies. The callback captures this, so a session has to stay where it was
    // built and must not be copied or moved.
    explicit CommandSession(std::map<std::string, std::string> AReplies = {})
        : Replies(std::move(AReplies)),
          Peer([this](PeerSocket& APeer, const std::string& ALine) {
              auto it = Replies.find(CommandWord(ALine));
              // False hands the line back to ScriptedFtpServer. The login runs that way, and so
              // does a command without an entry: "XYZZY plugh" ends in a 500 in the SendQuote test
              // below.
              if (it == Replies.end())
                  return false;
              APeer.SendLine(it->second);
              return true;
          }),
          Ftp(NewClient(Peer.Port()))
    {
        // Logging in here means a test body starts with the login replies already read, and
        // whatever it sends comes after the login lines that CommandLines cuts off.
        Ftp->ConnectAndLogin(true, -1);
    }

    // The lines sent after the login, once the client has closed.
    std::vector<std::string> CommandLines()
    {
        // Closing comes first because the server's session has to end before its list of lines is
        // complete. It also means a session gives its lines once, at the end: checks of
        // IsConnected must come before this call. The expected lists hold no QUIT, so they also
        // pin down that closing sends no command.
        Ftp->CloseConnection();
        // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        // Skips as many lines as LoginLines() holds with its default arguments. The session must
        // have logged in completely, or the start would lie beyond the end of the list.
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }

    // The order of these three matters. The server's callback reads Replies, so the map is built
    // before Peer and destroyed after it; Ftp needs Peer's port, so it comes last and is the first
    // to go.
    std::map<std::string, std::string> Replies;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
};

struct PwdCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    const char* Name;
    std::string Reply;
    // Empty when the reply has no complete pair of quotes; that case is a result and not an error.
    std::string Expected;
};

class CurrentDirectory : public ::testing::TestWithParam<PwdCase> {};

TEST_P(CurrentDirectory, ReturnsTheTextBetweenTheFirstTwoQuotes)
{
    CommandSession s(ReplyMap{{"PWD", GetParam().Reply}});
    EXPECT_EQ(s.Ftp->CurrentDirectory(), GetParam().Expected);
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"PWD"}));
}

// The path ends at the second quote, whatever follows: in 257 "/a""b" created the result is /a, as
// a doubled quote is not read as an escaped one. A lone opening quote, as in 257 "/pub, gives an
// empty text and not the rest of the line.
INSTANTIATE_TEST_SUITE_P(
    Replies, CurrentDirectory,
    ::testing::Values(PwdCase{"QuotedWithRemark", "257 \"/pub/files\" is current directory.", "/pub/files"},
                      PwdCase{"NoQuotes", "257 /pub/files", ""}, PwdCase{"OneQuote", "257 \"/pub", ""},
                      PwdCase{"DoubledQuoteEndsAtTheFirst", "257 \"/a\"\"b\" created", "/a"},
                      PwdCase{"EmptyPath", "257 \"\"", ""}),
    [](const ::testing::TestParamInfo<PwdCase>& AInfo) { return std::string(AInfo.param.Name); });

// The message is the reply's text without its code but with the line end, and a refused command
// leaves the connection open.
TEST(CurrentDirectoryErrors, ACodeOtherThan257Raises)
{
    CommandSession s(ReplyMap{{"PWD", "550 No directory"}});
    if (const auto e = RAISED(s.Ftp->CurrentDirectory(), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 550);
        EXPECT_EQ(e->Message(), "No directory\r\n");
    }
    EXPECT_TRUE(s.Ftp->IsConnected());
}

struct ReplyCase {
    const char* Name;
    std::string Reply;
    // Serves both as the switch between the two branches of a test and as the reply code the
    // exception has to carry.
    int Raises; // 0: no error
};

class ChangeDirectory : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ChangeDirectory, AcceptsOnly200And250)
{
    CommandSession s(ReplyMap{{"CWD", GetParam().Reply}});
    if (GetParam().Raises == 0) {
        s.Ftp->ChangeDirectory("/pub/dir with blanks");
    } else {
        // The body runs only if RAISED hands back an exception, which keeps the dereference of e
        // valid when the call raised nothing.
        if (const auto e = RAISED(s.Ftp->ChangeDirectory("/pub/dir with blanks"), EIdProtocolReplyError)) {
            EXPECT_EQ(e->ReplyCode(), GetParam().Raises);
        }
        EXPECT_TRUE(s.Ftp->IsConnected());
    }
    // The blanks in the path go out as they are, with no quotes around it.
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"CWD /pub/dir with blanks"}));
}

INSTANTIATE_TEST_SUITE_P(Replies, ChangeDirectory,
                         ::testing::Values(ReplyCase{"Code250", "250 OK", 0}, ReplyCase{"Code200", "200 OK", 0},
                                           ReplyCase{"Code550", "550 No such directory", 550}),
                         [](const ::testing::TestParamInfo<ReplyCase>& AInfo) { return std::string(AInfo.param.Name); });

class DeleteRemoteFile : public ::testing::TestWithParam<ReplyCase> {};

// Stricter than CWD: a 200 counts as success there, but here it raises with 200 as its code,
// although it is a positive reply.
TEST_P(DeleteRemoteFile, AcceptsOnly250)
{
    CommandSession s(ReplyMap{{"DELE", GetParam().Reply}});
    if (GetParam().Raises == 0) {
        s.Ftp->DeleteRemoteFile("old.txt");
    } else {
        if (const auto e = RAISED(s.Ftp->DeleteRemoteFile("old.txt"), EIdProtocolReplyError)) {
            EXPECT_EQ(e->ReplyCode(), GetParam().Raises);
        }
    }
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"DELE old.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Replies, DeleteRemoteFile,
                         ::testing::Values(ReplyCase{"Code250", "250 Deleted", 0},
                                           ReplyCase{"Code200IsAnError", "200 OK", 200},
                                           ReplyCase{"Code550", "550 Not found", 550}),
                         [](const ::testing::TestParamInfo<ReplyCase>& AInfo) { return std::string(AInfo.param.Name); });

// Directory commands: each case one operation, the server's reply, the code it raises
// with (0: none) and the exact lines sent.
struct DirectoryCase {
    const char* Name;
    // Takes the client as a parameter because the cases are built before any session exists.
    std::function<void(TIdFTP&)> Call;
    // One entry for each command word, so an operation of two commands, such as Rename, can have
    // its first step accepted and its second refused.
    ReplyMap Replies;
    int Raises;
    // The whole list in order, so a command too many fails the case just as a missing one does.
    std::vector<std::string> Sent;
};

class DirectoryCommand : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryCommand, SendsItsLineAndChecksTheReply)
{
    const DirectoryCase& c = GetParam();
    CommandSession s(c.Replies);
    if (c.Raises == 0) {
        c.Call(*s.Ftp);
    } else {
        if (const auto e = RAISED(c.Call(*s.Ftp), EIdProtocolReplyError)) {
            EXPECT_EQ(e->ReplyCode(), c.Raises);
        }
        EXPECT_TRUE(s.Ftp->IsConnected());
    }
    EXPECT_EQ(s.CommandLines(), c.Sent);
}

// MKD succeeds with 257 or 250, while RMD treats 200 as an error. Rename sends RNTO only after
// RNFR was accepted: a 550 to RNFR leaves a single line sent, while a 553 to RNTO leaves both and
// raises with the second code.
INSTANTIATE_TEST_SUITE_P(
    Replies, DirectoryCommand,
    ::testing::Values(
        DirectoryCase{"MakeDir257", [](TIdFTP& F) { F.MakeDir("/pub/new dir"); },
                      ReplyMap{{"MKD", "257 \"/pub/new dir\" created"}}, 0, {"MKD /pub/new dir"}},
        DirectoryCase{"MakeDir250", [](TIdFTP& F) { F.MakeDir("x"); }, ReplyMap{{"MKD", "250 Done"}}, 0, {"MKD x"}},
        DirectoryCase{"MakeDirRefused", [](TIdFTP& F) { F.MakeDir("x"); }, ReplyMap{{"MKD", "550 Exists"}}, 550,
                      {"MKD x"}},
        DirectoryCase{"MakeDirEmptyKeepsTheBlank", [](TIdFTP& F) { F.MakeDir(""); }, ReplyMap{{"MKD", "257 \"\""}}, 0,
                      {"MKD "}},
        DirectoryCase{"RemoveDir250", [](TIdFTP& F) { F.RemoveDir("/pub/old"); }, ReplyMap{{"RMD", "250 Removed"}}, 0,
                      {"RMD /pub/old"}},
        DirectoryCase{"RemoveDirNotEmpty", [](TIdFTP& F) { F.RemoveDir("d"); },
                      ReplyMap{{"RMD", "550 Directory not empty"}}, 550, {"RMD d"}},
        DirectoryCase{"RemoveDir200IsAnError", [](TIdFTP& F) { F.RemoveDir("d"); }, ReplyMap{{"RMD", "200 OK"}}, 200,
                      {"RMD d"}},
        DirectoryCase{"Rename", [](TIdFTP& F) { F.Rename("/a b.txt", "/c d.txt"); },
                      ReplyMap{{"RNFR", "350 Ready for RNTO"}, {"RNTO", "250 Renamed"}}, 0,
                      {"RNFR /a b.txt", "RNTO /c d.txt"}},
        DirectoryCase{"RenameSourceRefused", [](TIdFTP& F) { F.Rename("gone", "new"); },
                      ReplyMap{{"RNFR", "550 No such file"}}, 550, {"RNFR gone"}},
        DirectoryCase{"RenameTargetRefused", [](TIdFTP& F) { F.Rename("a", "b"); },
                      ReplyMap{{"RNFR", "350 Ready"}, {"RNTO", "553 Not allowed"}}, 553, {"RNFR a", "RNTO b"}}),
    [](const ::testing::TestParamInfo<DirectoryCase>& AInfo) { return std::string(AInfo.param.Name); });

// No replies are scripted, so the server's own answers let these commands pass. The blank after
// the command word is always sent: "CWD" plus a path with two leading blanks gives three in a row,
// the trailing blank stays, and an empty argument leaves "CWD ". CDUP takes no argument and gets
// no blank.
TEST(FtpCommands, ArgumentsGoOutUnchangedAndEmptyOnesKeepTheBlank)
{
    CommandSession s;
    s.Ftp->ChangeDirectory("");
    s.Ftp->ChangeDirectory("  C:\\odd path\\ ");
    s.Ftp->ChangeToParent();
    s.Ftp->DeleteRemoteFile("");
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"CWD ", "CWD   C:\\odd path\\ ", "CDUP", "DELE "}));
}

// Unlike the directory commands, a 500 comes back as the return value here, and LastReply keeps
// the same code. The connection then serves the next command.
TEST(FtpCommands, SendQuoteReturnsTheCodeWithoutRaising)
{
    CommandSession s(ReplyMap{{"NOOP", "200 Fine"}});
    EXPECT_EQ(s.Ftp->SendQuote("XYZZY plugh"), 500);
    EXPECT_EQ(s.Ftp->LastReply()->NumericCode(), 500);
    EXPECT_EQ(s.Ftp->SendQuote("NOOP"), 200);
    EXPECT_EQ(s.CommandLines(), (std::vector<std::string>{"XYZZY plugh", "NOOP"}));
}

TEST(FtpCommands, NotConnectedRaisesNotConnected)
{
    TIdFTP ftp(nullptr);
    EXPECT_THROW(ftp.ChangeDirectory("/"), EIdNotConnected);
    EXPECT_THROW(ftp.CurrentDirectory(), EIdNotConnected);
}

// ---------------------------------------------------------------------------------

struct BreakCase {
    const char* Name;
    // The second parameter is the bad text, which each case puts in the argument it is about.
    std::function<void(TIdFTP&, const std::string&)> Call;
};

class CommandTextWithLineBreak : public ::testing::TestWithParam<BreakCase> {};

// The check has to come before anything is sent. Otherwise "a\r\nDELE b" would reach the server as
// two commands, the second one deleting a file.
TEST_P(CommandTextWithLineBreak, IsRefusedAndNothingIsSent)
{
    // The last text needs its explicit length of 3: built from the literal alone it would stop at
    // the NUL and be a plain "a", which is valid.
    for (const std::string& bad : {std::string("a\r\nDELE b"), std::string("a\rb"), std::string("a\nb"),
                                  std::string("a\0b", 3)}) {
        // A new session for each text, because CommandLines closes the connection at the end of
        // the round.
        CommandSession s;
        EXPECT_THROW(GetParam().Call(*s.Ftp, bad), EIdInvalidCommandText);
        EXPECT_TRUE(s.Ftp->IsConnected());
        // Matters for the listing and the transfers: they must refuse the name before they set up
        // a data connection, and the empty list below shows that no preparing command went out
        // either.
        EXPECT_EQ(s.Ftp->DataConnection(), nullptr);
        EXPECT_EQ(s.CommandLines(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTextWithLineBreak,
    ::testing::Values(
        BreakCase{"ChangeDirectory", [](TIdFTP& F, const std::string& V) { F.ChangeDirectory(V); }},
        BreakCase{"DeleteRemoteFile", [](TIdFTP& F, const std::string& V) { F.DeleteRemoteFile(V); }},
        BreakCase{"SendQuote", [](TIdFTP& F, const std::string& V) { F.SendQuote(V); }},
        BreakCase{"MakeDir", [](TIdFTP& F, const std::string& V) { F.MakeDir(V); }},
        BreakCase{"RemoveDir", [](TIdFTP& F, const std::string& V) { F.RemoveDir(V); }},
        BreakCase{"RenameFrom", [](TIdFTP& F, const std::string& V) { F.Rename(V, "new"); }},
        // RNFR would already have gone out for a check made only at RNTO.
        BreakCase{"RenameTo", [](TIdFTP& F, const std::string& V) { F.Rename("old", V); }},
        BreakCase{"ListDirectory", [](TIdFTP& F, const std::string& V) { F.ListDirectory(nullptr, V, true); }},
        BreakCase{"DownloadToStream",
                  [](TIdFTP& F, const std::string& V) {
                      TMemoryStream m;
                      F.DownloadToStream(V, &m, true);
                  }},
        BreakCase{"UploadStream",
                  [](TIdFTP& F, const std::string& V) {
                      TMemoryStream m;
                      F.UploadStream(&m, V, false);
                  }},
        BreakCase{"AppendStream",
                  [](TIdFTP& F, const std::string& V) {
                      TMemoryStream m;
                      // Differs from the case before only in the last argument, so both ways of
                      // uploading are covered by the refusal.
                      F.UploadStream(&m, V, true);
                  }}),
    [](const ::testing::TestParamInfo<BreakCase>& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------------

struct QuotedCase {
    std::string Text;
    std::string Expected;
};

// The same rule as for the PWD reply, tested without a server. Text before the first quote is
// skipped and a second quoted part is ignored: pre "mid" post "x" gives mid.
TEST(ExtractQuoted, TakesTheTextBetweenTheFirstTwoDoubleQuotes)
{
    const std::vector<QuotedCase> cases = {
        {"\"/home\" is current", "/home"}, {"no quotes", ""},      {"\"unterminated", ""}, {"", ""},
        {"x\"a\"\"b\"", "a"},              {"\"\"", ""},           {"pre \"mid\" post \"x\"", "mid"},
    };
    // The text is added to the message because the cases share one test; a failure does not stop
    // the loop, and the message tells which one it was.
    for (const auto& c : cases)
        EXPECT_EQ(ExtractQuoted(c.Text), c.Expected) << c.Text;
}

} // namespace
