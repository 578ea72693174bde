/*
 * Tests replies made of a three-digit code and text lines, from parsing ready-made lines up to
 * whole command exchanges with a scripted peer. ReadReply gathers the lines of one reply from the
 * connection and leaves the parsed result in LastReply. SendCommand writes a line, reads the reply
 * and compares its code with the accepted ones, raising an error built from the reply text if it
 * does not match. Limits on the reply size and the number of sends per command are checked here
 * too.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/IdException.h"
#include "connection/IdRFCReply.h"
#include "connection/IdTCPClient.h"
#include "tests/connection/ConnectionTestKit.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

namespace {

using namespace plovik::test;
using conn_test::FaultyHandler;
using conn_test::Open;

TStrings Lines(const std::vector<std::string>& ALines)
{
    TStrings s;
    for (const auto& l : ALines)
        s.Add(l);
    return s;
}

// One parse and its expected result; numericCode is 0 where the text code is not exactly three
// digits.
struct ParseCase {
    std::vector<std::string> lines;
    int32_t numericCode;
    std::string textCode;
    std::vector<std::string> text;
};

TEST(ReplyParsing, SplitsCodeAndTextLines)
{
    // The first line is cut after four characters: the code comes from those, without dash or
    // blanks, and the text is the rest. So "  331 padded" gives "33" and "1 padded", and "2201
    // four digits" gives "2201" and " four digits". Later lines lose their prefix only if it is
    // the code followed by a dash or a blank, so "250x" stays whole. Lines without the prefix are
    // trimmed, as "  indented" shows.
    const ParseCase cases[] = {
        {{"220-Hello", "220-more", "220 done"}, 220, "220", {"Hello", "more", "done"}},
        {{"230-Welcome", "second line", "230 ok"}, 230, "230", {"Welcome", "second line", "ok"}},
        {{"230-Welcome", "  indented", "230 ok"}, 230, "230", {"Welcome", "indented", "ok"}},
        {{"211-a", "xy"}, 211, "211", {"a", "xy"}},
        {{"220"}, 220, "220", {""}},
        {{"abc def"}, 0, "abc", {"def"}},
        {{"550 No such file"}, 550, "550", {"No such file"}},
        {{"250-first", "250-second", "250 last"}, 250, "250", {"first", "second", "last"}},
        // RFC 959: a code is exactly three ASCII digits, whatever an integer conversion
        // would make of the text.
        {{"  331 padded"}, 0, "33", {"1 padded"}},
        {{"+220 signed"}, 0, "+220", {" signed"}},
        {{"$DC hex"}, 0, "$DC", {"hex"}},
        {{"2201 four digits"}, 0, "2201", {" four digits"}},
        {{"250-a", "250x", "250 b"}, 250, "250", {"a", "250x", "b"}},
        {{}, 0, "", {}},
    };
    for (const auto& c : cases) {
        TIdRFCReply reply;
        reply.ParseReplyLines(Lines(c.lines));
        // Label for failure messages; the last case has no lines, so lines[0] cannot be read
        // unchecked.
        std::string where = c.lines.empty() ? "(none)" : c.lines[0];
        EXPECT_EQ(reply.NumericCode(), c.numericCode) << where;
        EXPECT_EQ(reply.TextCode(), c.textCode) << where;
        EXPECT_EQ(reply.Text().Lines(), c.text) << where;
    }
}

TEST(ReplyParsing, ParsingAgainReplacesTheOldReply)
{
    TIdRFCReply reply;
    reply.ParseReplyLines(Lines({"220-a", "220 b"}));
    reply.ParseReplyLines(Lines({"200 ok"}));
    EXPECT_EQ(reply.NumericCode(), 200);
    // The first parse left two text lines, so a parse that only added to them would give three
    // here.
    EXPECT_EQ(reply.Text().Lines(), (std::vector<std::string>{"ok"}));
}

TEST(RFCReply, CodeSettersKeepTheOtherFormInStep)
{
    TIdRFCReply reply;
    reply.SetNumericCode(331);
    EXPECT_EQ(reply.TextCode(), "331");
    reply.SetNumericCode(0);
    EXPECT_EQ(reply.TextCode(), "331"); // 0 leaves the text code alone
    reply.SetTextCode("425");
    EXPECT_EQ(reply.NumericCode(), 425);
    reply.SetTextCode("abc");
    EXPECT_EQ(reply.NumericCode(), 0);
    // "$DC", "+42", " 42" and "0x1" are three characters long, so a length check is not enough:
    // each character must be a digit. "42" is all digits but too short.
    for (const char* notACode : {"+42", "$DC", " 42", "42", "0x1"}) {
        reply.SetTextCode(notACode);
        EXPECT_EQ(reply.NumericCode(), 0) << notACode;
    }
    reply.SetTextCode("");
    EXPECT_EQ(reply.NumericCode(), 0);
    EXPECT_EQ(reply.TextCode(), "");
}

TEST(RFCReply, DisplayTextIsCodeAndFirstLine)
{
    TIdRFCReply reply;
    reply.SetTextCode("200");
    EXPECT_EQ(reply.DisplayText(), "200");
    reply.ParseReplyLines(Lines({"226-Transfer", "226 complete"}));
    // Only the first of the two text lines is shown, joined to the code by a blank in place of the
    // dash.
    EXPECT_EQ(reply.DisplayText(), "226 Transfer");
}

TEST(RFCReply, CopyToCopiesFieldsAndRefusesOtherClasses)
{
    TIdRFCReply source;
    source.ParseReplyLines(Lines({"220-Hello", "220 there"}));
    TIdRFCReply target;
    // The target starts with a reply of its own, so a code or line that Assign failed to replace
    // would show up below.
    target.ParseReplyLines(Lines({"500 old", "500 lines"}));
    target.Assign(&source);
    EXPECT_EQ(target.NumericCode(), 220);
    EXPECT_EQ(target.TextCode(), "220");
    EXPECT_EQ(target.Text().Lines(), (std::vector<std::string>{"Hello", "there"}));

    TStrings other;
    // The body runs only if the expected exception came, so e can be dereferenced inside it.
    if (const auto e = RAISED(other.Assign(&source), EConvertError)) {
        EXPECT_NE(std::string(e->what()).find("Cannot assign a "), std::string::npos) << e->what();
    }
}

struct WireCase {
    std::string bytes;
    int16_t code;
    std::vector<std::string> text;
};

TEST(ReadReply, CollectsTheLinesOfOneReplyFromTheWire)
{
    // Blank lines are dropped both before the reply and inside it. While a "200-" reply is open,
    // "201 other code" is plain text, because only the opening code can end it. A bare "230" does
    // end its reply and adds an empty last line. Ends of line may be CRLF or LF alone.
    const WireCase cases[] = {
        {"220-Hello\r\n220-more\r\n220 done\r\n", 220, {"Hello", "more", "done"}},
        {"230-Welcome\r\n  second line\r\n230 ok\r\n", 230, {"Welcome", "second line", "ok"}},
        {"\r\n   \r\n220 after blanks\r\n", 220, {"after blanks"}},
        {"220-a\r\n\r\n220-b\r\n\r\n220 c\r\n", 220, {"a", "b", "c"}},
        // RFC 959 4.2: only "211 " (or the code alone) ends the reply; short lines and
        // padded lines that start with digits are text.
        {"211-a\r\nxy\r\n211 end\r\n", 211, {"a", "xy", "end"}},
        {"220-Welcome\r\n  220 users online\r\n220 ok\r\n", 220, {"Welcome", "220 users online", "ok"}},
        {"230-a\r\n1\r\n230\r\n", 230, {"a", "1", ""}},
        {"250-a\r\n250-b\r\n250x\r\n250 end\r\n", 250, {"a", "b", "250x", "end"}},
        {"214-x\r\n214-y\r\n214 end\r\n", 214, {"x", "y", "end"}},
        {"200-x\r\n201 other code\r\n200 end\r\n", 200, {"x", "201 other code", "end"}},
        {"250-x\n250 lf only\n", 250, {"x", "lf only"}},
        {"220-a\r\n220 B\r\n", 220, {"a", "B"}},
    };
    for (const auto& c : cases) {
        ScriptedServer server(SendAndWait(c.bytes));
        TIdTCPClient client;
        Open(client, server.Port());
        EXPECT_EQ(client.ReadReply(), c.code) << c.bytes;
        EXPECT_EQ(client.LastReply()->Text().Lines(), c.text) << c.bytes;
        client.CloseConnection();
    }
}

TEST(ReadReply, ShortAndPaddedLinesStayInTheReplyAndTheNextReplyFollows)
{
    ScriptedServer server(SendAndWait("211-a\r\nxy\r\n  211 padded\r\n211 end\r\n200 next\r\n"));
    TIdTCPClient client;
    client.SetReadTimeout(5000);
    Open(client, server.Port());
    EXPECT_EQ(client.ReadReply(), 211);
    EXPECT_EQ(client.LastReply()->Text().Lines(), (std::vector<std::string>{"a", "xy", "211 padded", "end"}));
    // Stopping early at "xy" or at the padded line would leave "211 end" in the buffer, and this
    // call would return 211 instead of 200.
    EXPECT_EQ(client.ReadReply(), 200);
    EXPECT_EQ(client.LastReply()->Text().Lines(), (std::vector<std::string>{"next"}));
}

struct OverLimitCase {
    const char* Name;
    std::string Line; // repeated for ever after "211-start"
    // 0 turns the line limit off, which leaves the reply limit as the only bound on a line that
    // never ends.
    int32_t MaxLineLength;
    // The case's name in test listings, not its bytes.
    friend void PrintTo(const OverLimitCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class ReplyPastTheLimit : public ::testing::TestWithParam<OverLimitCase> {};

// Going over the limit must close the connection and not just raise: the rest of the reply is
// still arriving, and later reads would take it for new replies.
TEST_P(ReplyPastTheLimit, RaisesAndClosesTheConnection)
{
    // An endless reply: a multi-line reply that never ends, of short lines, of blank
    // lines, or one line without an end while lines have no limit of their own.
    const OverLimitCase& c = GetParam();
    ScriptedServer server([&](PeerSocket& APeer, int) {
        APeer.Send("211-start\r\n");
        try {
            // The loop is finite but long enough: even the two-byte blank line adds up to 200000
            // bytes, well over the limit of 65536. Blank lines must count although they never
            // reach the reply text.
            for (int i = 0; i < 100000; ++i)
                APeer.Send(c.Line);
        } catch (const PeerError&) {
            // the client closed
        }
    });
    TIdTCPClient client;
    client.SetReadTimeout(5000);
    client.SetMaxReplySize(64 * 1024);
    client.SetMaxLineLength(c.MaxLineLength);
    EventRecorder log;
    // The recorder is attached after this call, so the status list checked below holds the close
    // events alone.
    Open(client, server.Port());
    log.Attach(client);
    EXPECT_RAISES(client.ReadReply(), EIdReplyTooLarge, "Reply exceeds 65536 bytes; the connection was closed.");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(log.Only("status"), (std::vector<std::string>{"status:Disconnecting.", "status:Disconnected."}));
    EXPECT_EQ(log.Only("disconnected").size(), 1u);
    // Bounds what may pile up in memory: at most 131072 bytes plus one receive, however much the
    // peer sends.
    EXPECT_LE(client.InboundBuffer()->Size(), 2 * 65536 + client.RecvBufferSize());
}

// The first two cases keep the line limit at 16384, which their short lines never reach. The third
// sends pieces of 4096 bytes without a line end, so 16 of them already make 65536. The last
// argument turns each Name into a test name suffix, so names must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Limits, ReplyPastTheLimit,
                         ::testing::Values(OverLimitCase{"ShortLines", "1\r\n", 16384},
                                           OverLimitCase{"BlankLines", "\r\n", 16384},
                                           OverLimitCase{"OneEndlessLine", std::string(4096, 'x'), 0}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(ReadReply, FiresNoWorkEvents)
{
    ScriptedServer server(SendAndWait("220-a\r\n220 b\r\n"));
    TIdTCPClient client;
    EventRecorder log;
    // Attached before Open, so work events fired while connecting would be caught as well.
    log.Attach(client);
    Open(client, server.Port());
    client.ReadReply();
    EXPECT_TRUE(log.Only("work").empty());
    EXPECT_TRUE(log.Only("begin").empty());
}

TEST(SendCommand, RaisesForACodeNotAllowedAndReturnsAnyCodeWithMinusOne)
{
    // The greeting is followed by one reply per command, used in order, so adding or moving a
    // SendCommand below means changing this list too.
    ScriptedServer server(ReplyScript("220 hi", {"550 No such file", "550 No such file", "250-ok\r\n250 end", "226 done"}));
    TIdTCPClient client;
    Open(client, server.Port());
    EXPECT_EQ(client.ReadReply({220}), 220);
    if (const auto e = RAISED(client.SendCommand("CWD /missing", 250), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 550);
        // The message is the reply text with CRLF after each line and without the code, which is
        // carried by ReplyCode.
        EXPECT_STREQ(e->what(), "No such file\r\n");
    }
    EXPECT_TRUE(client.IsConnected());
    // The reply is stored before the code is judged, so a caller that catches the error can still
    // inspect it.
    EXPECT_EQ(client.LastReply()->NumericCode(), 550);
    EXPECT_EQ(client.SendCommand("CWD /missing", -1), 550);
    // Any code in the list is accepted. In the next call -1 inside a list accepts every code, just
    // as the plain -1 does above.
    EXPECT_EQ(client.SendCommand("NOOP", TIdReplyCodes{200, 250}), 250);
    EXPECT_EQ(client.SendCommand("STAT", TIdReplyCodes{-1}), 226);
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "CWD /missing\r\nCWD /missing\r\nNOOP\r\nSTAT\r\n");
}

TEST(SendCommand, RaiseReplyErrorCarriesEveryLine)
{
    ScriptedServer server(ReplyScript("", {"530-Login\r\n530 incorrect"}));
    TIdTCPClient client;
    Open(client, server.Port());
    if (const auto e = RAISED(client.SendCommand("PASS x", 230), EIdProtocolReplyError)) {
        EXPECT_EQ(e->ReplyCode(), 530);
        EXPECT_STREQ(e->what(), "Login\r\nincorrect\r\n");
    }
    // Inherits the constructors of EIdException, so the callback can build it straight from the
    // message.
    struct Custom : EIdException {
        using EIdException::EIdException;
    };
    // Works from the last reply, which still holds the 530 after the error above. The callback
    // gets the joined text and picks the exception type to throw.
    EXPECT_RAISES(client.RaiseReplyErrorAs([](const std::string& AMessage) { throw Custom(AMessage); }), Custom,
                  "Login\r\nincorrect\r\n");
}

TEST(WriteLine, ACommandAndItsLineEndLeaveInOneSend)
{
    ScriptedServer server([](PeerSocket& APeer, int) {
        APeer.ReadLine();
        APeer.WaitClosed(5000);
    });
    TIdTCPClient client;
    // Created with the client as owner, so the test does not delete it; the pointer is kept only
    // to read Sends. It has to be installed before Open for the connection to run through it.
    auto* handler = new FaultyHandler(&client);
    client.SetIOHandler(handler);
    Open(client, server.Port());
    client.WriteLine("RETR file.bin");
    // "RETR file.bin" is 13 bytes and CRLF adds 2. Writing the line end separately would give two
    // entries, 13 and 2.
    EXPECT_EQ(handler->Sends, (std::vector<int32_t>{15}));
    client.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "RETR file.bin\r\n");
}

} // namespace
