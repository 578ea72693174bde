// The message log: the control connection's lines, time-stamped and bounded, the
// password masked.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/controller/MessageLog.h"
#include "tests/controller/FakeView.h"
#include "tests/controller/WindowPeers.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// Feeds TMessageLog through a callback that collects its lines and a clock fixed at 12:34:56, then
// checks the log once more inside a window that talks to a local FTP test server. Bytes enter
// through Sent and Received in pieces of any size, texts through Status, StatusAfterReply and
// Failure, and finished lines come out marked > for sent, < for received, * for a status and ! for
// a failure. The callback writes to the Lines of the object it was built in, so a Recorded must
// not be copied or moved.
struct Recorded {
    std::vector<std::string> Lines;
    TMessageLog Log{[this](const std::string& ALine) { Lines.push_back(ALine); }, [] { return std::string("12:34:56"); }};
};

} // namespace

TEST(MessageLog, LinesComeWholeFromAnyPiecesWithTheTimeAndTheirDirection)
{
    Recorded r;
    r.Log.Sent("US", 2);
    EXPECT_TRUE(r.Lines.empty());
    // Ends the "US" held since the first call, giving "USER a", and leaves "NO" waiting. The
    // replies logged next must not mix with that half, so each direction needs its own unfinished
    // line; "OP" then completes NOOP.
    r.Log.Sent("ER a\r\nNO", 8);
    // The last line ends in a bare LF, which closes a line just as CRLF does.
    r.Log.Received("331 Password required\r\n230-Welcome\r\n230 In\n", 43);
    r.Log.Sent("OP\r\n", 4);
    r.Log.Status("Connected.");
    // A failure stays one line: the CRLF inside becomes a space and the one at the end is dropped.
    r.Log.Failure("Socket Error # 10061\r\nConnection refused.\r\n");
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"12:34:56 > USER a", "12:34:56 < 331 Password required",
                                                  "12:34:56 < 230-Welcome", "12:34:56 < 230 In", "12:34:56 > NOOP",
                                                  "12:34:56 * Connected.",
                                                  "12:34:56 ! Socket Error # 10061 Connection refused."}));
}

TEST(MessageLog, AStatusHeldForItsReplyComesAfterTheReplysLastLineOrBeforeAnythingElse)
{
    struct Case {
        const char* Name;
        std::function<void(TMessageLog&)> Then;
        std::vector<std::string> Lines;
    };
    // Each case starts with a held status and does one thing that lets it out. In the first,
    // "226-Done" has a hyphen and so continues the reply; only "226 Bye", with a space after the
    // code, is its last line, and the status follows that.
    const std::vector<Case> cases{
        {"AfterTheFinalLine",
         [](TMessageLog& ALog) { ALog.Received("226-Done\r\n226 Bye\r\n", 19); },
         {"12:34:56 < 226-Done", "12:34:56 < 226 Bye", "12:34:56 * Transfer complete"}},
        {"BeforeTheNextCommand",
         [](TMessageLog& ALog) { ALog.Sent("PWD\r\n", 5); },
         {"12:34:56 * Transfer complete", "12:34:56 > PWD"}},
        {"BeforeAFailure",
         [](TMessageLog& ALog) { ALog.Failure("Read timed out."); },
         {"12:34:56 * Transfer complete", "12:34:56 ! Read timed out."}},
        {"AtTheClose", [](TMessageLog& ALog) { ALog.Flush(); }, {"12:34:56 * Transfer complete"}},
    };
    for (const Case& c : cases) {
        Recorded r;
        r.Log.StatusAfterReply("Transfer complete");
        EXPECT_TRUE(r.Lines.empty()) << c.Name;
        c.Then(r.Log);
        EXPECT_EQ(r.Lines, c.Lines) << c.Name;
    }
}

TEST(MessageLog, APasswordNeverReachesIt)
{
    struct Case {
        std::string Sent, Logged;
    };
    // The mask is eight asterisks whatever was typed, even nothing, so it does not tell the
    // length. The command is matched as a whole word in either case: PASSWORD is left alone, and
    // so is "pass" as an argument of USER.
    for (const Case& c : {Case{"PASS secret", "PASS ********"}, Case{"pass secret", "pass ********"},
                          Case{"PASS ", "PASS ********"}, Case{"PASS", "PASS ********"},
                          Case{"ACCT billing", "ACCT ********"}, Case{"PASSWORD x", "PASSWORD x"},
                          Case{"USER pass", "USER pass"}}) {
        Recorded r;
        // In pieces that split the password.
        const std::string line = c.Sent + "\r\n";
        // One byte per call, so the command word has to be recognised from the collected line and
        // not from a single piece.
        for (char ch : line)
            r.Log.Sent(&ch, 1);
        ASSERT_EQ(r.Lines.size(), 1u) << c.Sent;
        EXPECT_EQ(r.Lines[0], "12:34:56 > " + c.Logged);
    }
    // Nor a PASS line that never ended before the connection closed.
    Recorded r;
    r.Log.Sent("PASS hidden", 11);
    // Flush writes out a line still waiting for its end, and the mask has to apply on that path
    // too.
    r.Log.Flush();
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"12:34:56 > PASS ********"}));
}

TEST(MessageLog, AnEndlessLineIsCutAndControlCharactersShownPlainly)
{
    Recorded r;
    const std::string endless(1024 * 1024, 'x');
    r.Log.Received(endless.data(), endless.size());
    // Still the same endless line: its tail is dropped, and the CRLF ends it, so the next text
    // starts a line of its own.
    r.Log.Received("yyy\r\n", 5);
    // The literal is split because "\x01c" would be read as one hexadecimal escape. The tab and
    // the 0x01 byte each come out as "?".
    r.Log.Received("a\tb\x01" "c\r\n", 7);
    ASSERT_EQ(r.Lines.size(), 2u);
    EXPECT_EQ(r.Lines[0], "12:34:56 < " + std::string(TMessageLog::MaxLineLength, 'x') + "…");
    EXPECT_EQ(r.Lines[1], "12:34:56 < a?b?c");
    // A UTF-8 letter is not cut in half.
    std::string letters;
    // "ż" takes two bytes in UTF-8; the loop runs at least ten bytes past the limit, so Printable
    // has to cut.
    while (letters.size() < TMessageLog::MaxLineLength + 10)
        letters += "ż";
    EXPECT_EQ(TMessageLog::Printable(letters), letters.substr(0, TMessageLog::MaxLineLength) + "…");
}

TEST(MessageLog, TheWindowLogsTheLoginAndTheListingWithoutThePassword)
{
    StallingFtp server(Stage::None);
    FakeView view;
    TmForm form(&view);
    view.Form = &form;
    view.Password = "very-secret";
    form.idFTP()->SetPort(server.Port());
    form.bConnectClick();
    std::vector<std::string> texts;
    // The window's log runs on its own clock, so only the shape of the time is checked here.
    const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d ");
    for (const std::string& line : view.Log) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
        // Drops "HH:MM:SS " (eight characters and a space), leaving the direction mark and the
        // text.
        texts.push_back(line.substr(9));
    }
    // The reply to PASV names a port that differs between runs, so entry 17 stands here as its own
    // expected value and only its fixed beginning is checked below. A line added before it moves
    // that index in all three places.
    EXPECT_EQ(texts, (std::vector<std::string>{"* Connecting to 127.0.0.1.",
                                                "* Connected.",
                                                "< 220 stalling server ready",
                                                "> AUTH TLS",
                                                "< 500 Unknown command",
                                                "* The connection is not encrypted.",
                                                "> USER tester",
                                                "< 331 password please",
                                                "> PASS ********",
                                                "< 230 logged in",
                                                "> TYPE I",
                                                "< 200 OK",
                                                "> SYST",
                                                "< 215 UNIX Type: L8",
                                                "* Connection established",
                                                "* Starting FTP transfer",
                                                "> PASV",
                                                texts[17],
                                                "> NLST",
                                                "< 150 Here comes the listing",
                                                "< 226 Listing sent",
                                                "* Transfer complete",
                                                "> PWD",
                                                "< 257 \"/\" is the current directory"}));
    EXPECT_EQ(texts[17].rfind("< 227 Entering Passive Mode (127,0,0,1,", 0), 0u) << texts[17];
}
