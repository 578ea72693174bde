// SIZE and MDTM (RFC 3659) on the control connection: the replies they accept, the
// values they give, and the replies they refuse.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/IdException.h"
#include "tests/support/Raises.h"
#include "tests/support/ScriptedFtpServer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// A logged-in client whose server answers SIZE and MDTM with AReply.
struct InfoSession {
    // The responder returns true once it has sent Reply for SIZE or MDTM. Returning false leaves
    // login lines and PWD to the scripted server's own answers.
    explicit InfoSession(std::string AReply)
        : Reply(std::move(AReply)),
          Peer([this](PeerSocket& APeer, const std::string& ALine) {
              const std::string word = CommandWord(ALine);
              if (word != "SIZE" && word != "MDTM")
                  return false;
              // Reply goes out byte for byte, so a case carries its own CR LF and can hold a
              // multi-line reply.
              APeer.Send(Reply);
              return true;
          }),
          Ftp(NewClient(Peer.Port()))
    {
        Ftp->ConnectAndLogin(true, -1);
    }

    // Ends the session to get its result: the client closes, and WaitDone makes sure the server's
    // record is complete before Lines is read. Call it after the last command of a test.
    std::vector<std::string> CommandLines()
    {
        Ftp->CloseConnection();
        EXPECT_TRUE(Peer.WaitDone());
        std::vector<std::string> lines = Peer.Lines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(LoginLines().size()), lines.end());
    }

    // Members are built in this order: the responder reads Reply through this, and the client
    // needs the port of a running Peer.
    std::string Reply;
    ScriptedFtpServer Peer;
    std::unique_ptr<TIdFTP> Ftp;
};

std::string DateTimeText(TDateTime AValue)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return buffer;
}

struct SizeCase {
    const char* Name;
    std::string Reply;
    int64_t Expected;
};

class SizeReply : public ::testing::TestWithParam<SizeCase> {};

// The name holds a blank and a semicolon to show that it goes out unquoted. The exact list of
// lines also shows that Size sends no other command, such as TYPE.
TEST_P(SizeReply, GivesTheSizeInBytes)
{
    InfoSession s(GetParam().Reply);
    EXPECT_EQ(s.Ftp->Size("dir/a file;1.bin"), GetParam().Expected);
    EXPECT_EQ(s.CommandLines(), std::vector<std::string>{"SIZE dir/a file;1.bin"});
}

// 9007199254740993 is 2^53 + 1, so a parser that went through a double would give 9007199254740992
// and fail Beyond32Bits. TrailingBlank shows that a blank after the digits is accepted.
INSTANTIATE_TEST_SUITE_P(
    Replies, SizeReply,
    ::testing::Values(SizeCase{"Plain", "213 1234\r\n", 1234}, SizeCase{"Empty", "213 0\r\n", 0},
                      // Past 4 GiB and past what a double holds exactly.
                      SizeCase{"Beyond32Bits", "213 9007199254740993\r\n", 9007199254740993LL},
                      SizeCase{"TrailingBlank", "213 77 \r\n", 77}),
    [](const ::testing::TestParamInfo<SizeCase>& AInfo) { return std::string(AInfo.param.Name); });

struct RefusedCase {
    const char* Name;
    std::string Reply;
    std::string Message;
};

class MalformedSizeReply : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MalformedSizeReply, RaisesNamingTheText)
{
    InfoSession s(GetParam().Reply);
    EXPECT_RAISES(s.Ftp->Size("f"), EIdFTPMalformedReply, GetParam().Message);
    // The connection stays in step: the next command gets its own reply.
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
}

// TooLarge has 19 digits and would still fit in int64_t, whose maximum is 9223372036854775807, so
// the accepted range ends below that type's limit. The single-line cases quote the text after the
// code, but MultiLine quotes its first line with the code, "213-12". NoNumber leaves empty quotes.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedSizeReply,
    ::testing::Values(RefusedCase{"Letters", "213 12a\r\n", "Malformed SIZE reply from the server: \"12a\""},
                      RefusedCase{"Negative", "213 -1\r\n", "Malformed SIZE reply from the server: \"-1\""},
                      RefusedCase{"NoNumber", "213 \r\n", "Malformed SIZE reply from the server: \"\""},
                      RefusedCase{"TwoNumbers", "213 1 234\r\n", "Malformed SIZE reply from the server: \"1 234\""},
                      RefusedCase{"TooLarge", "213 1234567890123456789\r\n",
                                  "Malformed SIZE reply from the server: \"1234567890123456789\""},
                      RefusedCase{"MultiLine", "213-12\r\n213 34\r\n",
                                  "Malformed SIZE reply from the server: \"213-12\""}),
    [](const ::testing::TestParamInfo<RefusedCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(SizeAndTime, AServersRefusalRaisesItsCodeAndText)
{
    for (const std::string reply : {"550 SIZE not allowed in ASCII mode.\r\n", "502 Not implemented\r\n"}) {
        InfoSession s(reply);
        Raised<EIdProtocolReplyError> size = RAISED(s.Ftp->Size("f"), EIdProtocolReplyError);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->ReplyCode(), std::stoi(reply.substr(0, 3)));
        // The message keeps the reply's line end: substr(4) drops "550 " and leaves the CR LF in
        // place.
        EXPECT_EQ(size->Message(), reply.substr(4));
        // MDTM is refused on the same session, so the failed SIZE did not end the connection.
        EXPECT_TRUE(RAISED(s.Ftp->ModifiedTime("f"), EIdProtocolReplyError));
    }
}

TEST(SizeAndTime, CommandTextWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    InfoSession s("213 1\r\n");
    // Sent as it stands, this name would reach the server as two commands, SIZE a and DELE b.
    EXPECT_RAISES(s.Ftp->Size("a\r\nDELE b"), EIdInvalidCommandText,
                  "Command text must not contain CR, LF or NUL characters.");
    // The length 3 is needed because a plain literal would end at the NUL and pass just "a".
    EXPECT_RAISES(s.Ftp->ModifiedTime(std::string("a\0b", 3)), EIdInvalidCommandText,
                  "Command text must not contain CR, LF or NUL characters.");
    EXPECT_TRUE(s.CommandLines().empty());
}

struct TimeCase {
    const char* Name;
    std::string Reply;
    std::string Expected;
};

class TimeReply : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeReply, GivesTheTimeInUTC)
{
    InfoSession s(GetParam().Reply);
    EXPECT_EQ(DateTimeText(s.Ftp->ModifiedTime("f")), GetParam().Expected);
    EXPECT_EQ(s.CommandLines(), std::vector<std::string>{"MDTM f"});
}

// The fraction is read as decimal places: .5 gives 500 ms, and .123456 shows as .123. Second 60 is
// accepted and rolls over, so 2016-12-31 23:59:60 becomes midnight of 2017-01-01, while 2024-02-29
// is a real leap day.
INSTANTIATE_TEST_SUITE_P(
    Replies, TimeReply,
    ::testing::Values(TimeCase{"Seconds", "213 20261221020026\r\n", "2026-12-21 02:00:26.000"},
                      TimeCase{"Milliseconds", "213 19991231235959.5\r\n", "1999-12-31 23:59:59.500"},
                      TimeCase{"FinerThanMilliseconds", "213 20240229120000.123456\r\n", "2024-02-29 12:00:00.123"},
                      TimeCase{"LeapSecond", "213 20161231235960\r\n", "2017-01-01 00:00:00.000"},
                      TimeCase{"UnixEpoch", "213 19700101000000\r\n", "1970-01-01 00:00:00.000"}),
    [](const ::testing::TestParamInfo<TimeCase>& AInfo) { return std::string(AInfo.param.Name); });

class MalformedTimeReply : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MalformedTimeReply, RaisesNamingTheText)
{
    InfoSession s(GetParam().Reply);
    EXPECT_RAISES(s.Ftp->ModifiedTime("f"), EIdFTPMalformedReply, GetParam().Message);
    EXPECT_EQ(s.Ftp->CurrentDirectory(), "/home/user");
}

// The time needs 14 digits before any fraction: TooShort has 13 and YearAsNineteenHundred 15.
// MonthThirteen, ThirtiethOfFebruary and Hour24 have the right length and fail on a field's range.
// A dot without digits and a zone suffix are refused too, rather than ignored.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedTimeReply,
    ::testing::Values(
        RefusedCase{"TooShort", "213 2026122102002\r\n", "Malformed MDTM reply from the server: \"2026122102002\""},
        // Servers with the year-2000 fault write the year as 19 followed by 100.
        RefusedCase{"YearAsNineteenHundred", "213 191001221020026\r\n",
                    "Malformed MDTM reply from the server: \"191001221020026\""},
        RefusedCase{"MonthThirteen", "213 20261321020026\r\n",
                    "Malformed MDTM reply from the server: \"20261321020026\""},
        RefusedCase{"ThirtiethOfFebruary", "213 20260230020026\r\n",
                    "Malformed MDTM reply from the server: \"20260230020026\""},
        RefusedCase{"Hour24", "213 20261221240000\r\n", "Malformed MDTM reply from the server: \"20261221240000\""},
        RefusedCase{"EmptyFraction", "213 20261221020026.\r\n",
                    "Malformed MDTM reply from the server: \"20261221020026.\""},
        RefusedCase{"LocalTimeWithZone", "213 20261221020026+0100\r\n",
                    "Malformed MDTM reply from the server: \"20261221020026+0100\""}),
    [](const ::testing::TestParamInfo<RefusedCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
