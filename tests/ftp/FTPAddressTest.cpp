// The FTP address forms a user types, and the refusal of addresses that cannot work.
#include <gtest/gtest.h>

#include "ftp/IdFTPAddress.h"
#include "tests/support/Raises.h"

using namespace plovik;

namespace {

// Runs the address parser over two tables, one of texts it must take apart and one of texts it
// must refuse, with no network involved. Each row becomes a test of its own: the fixture hands the
// row over, the text is parsed, and the result is compared part by part, or by fault and message.
// Two further tests check that a password stays out of the errors and that the text built from a
// host and port parses back to the same values.
struct GoodCase {
    const char* Name;
    std::string Text;
    TIdFTPAddressScheme Scheme;
    std::string Host;
    int32_t Port;
    std::string User;
    std::string Password;
    bool HasPassword;
    std::string Path;
};

class GoodAddress : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodAddress, GivesItsParts)
{
    const GoodCase& c = GetParam();
    TIdFTPAddress a = TIdFTPAddress::Parse(c.Text);
    EXPECT_EQ(a.Scheme(), c.Scheme);
    EXPECT_EQ(a.Host(), c.Host);
    EXPECT_EQ(a.Port(), c.Port);
    EXPECT_EQ(a.Username(), c.User);
    EXPECT_EQ(a.Password(), c.Password);
    EXPECT_EQ(a.HasPassword(), c.HasPassword);
    EXPECT_EQ(a.Path(), c.Path);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GoodAddress,
    ::testing::Values(
        GoodCase{"HostAlone", "ftp.example.org", fasNone, "ftp.example.org", 0, "", "", false, ""},
        // A host alone is not judged here: name resolution does.
        GoodCase{"HostAloneAsTyped", " odd name ", fasNone, " odd name ", 0, "", "", false, ""},
        GoodCase{"HostAndPort", "127.0.0.1:2121", fasNone, "127.0.0.1", 2121, "", "", false, ""},
        GoodCase{"LowestAndHighestPort", "h:1", fasNone, "h", 1, "", "", false, ""},
        GoodCase{"HighestPort", "h:65535", fasNone, "h", 65535, "", "", false, ""},
        GoodCase{"LeadingZeros", "h:00021", fasNone, "h", 21, "", "", false, ""},
        GoodCase{"BracketedIPv6WithPort", "[::1]:2121", fasNone, "::1", 2121, "", "", false, ""},
        GoodCase{"BracketedIPv6", "[fe80::1:2]", fasNone, "fe80::1:2", 0, "", "", false, ""},
        GoodCase{"BareIPv6", "2001:db8::7", fasNone, "2001:db8::7", 0, "", "", false, ""},
        GoodCase{"IPv6WithIPv4Tail", "[::ffff:127.0.0.1]:21", fasNone, "::ffff:127.0.0.1", 21, "", "", false, ""},
        GoodCase{"UrlHostOnly", "ftp://example.org", fasFTP, "example.org", 0, "", "", false, ""},
        GoodCase{"UrlFull", "ftp://anna@127.0.0.1:2121/pub/docs", fasFTP, "127.0.0.1", 2121, "anna", "", false,
                 "/pub/docs"},
        GoodCase{"UrlRootPath", "ftp://h/", fasFTP, "h", 0, "", "", false, "/"},
        GoodCase{"UrlSchemeInAnyCase", "FTP://h:21", fasFTP, "h", 21, "", "", false, ""},
        GoodCase{"UrlPassword", "ftp://u:p%40ss:w@h", fasFTP, "h", 0, "u", "p@ss:w", true, ""},
        GoodCase{"UrlEmptyPassword", "ftp://u:@h", fasFTP, "h", 0, "u", "", true, ""},
        // An e-mail address as the user: the last "@" ends the user part.
        GoodCase{"UrlUserWithAt", "ftp://me@example.org@h/x", fasFTP, "h", 0, "me@example.org", "", false, "/x"},
        GoodCase{"UrlPercentDecoded", "ftp://J%C3%B3zef%20K@h/Dokumenty%20%C5%BC%C3%B3%C5%82te/a%2Fb", fasFTP, "h",
                 0, "Józef K", "", false, "/Dokumenty żółte/a/b"},
        GoodCase{"UrlIPv6", "ftp://u@[::1]:2121/d", fasFTP, "::1", 2121, "u", "", false, "/d"},
        GoodCase{"Ftps", "ftps://h", fasFTPS, "h", 0, "", "", false, ""},
        GoodCase{"Ftpes", "ftpes://u@h:2121/", fasFTPES, "h", 2121, "u", "", false, "/"},
        GoodCase{"Sftp", "sftp://u@h/~/x", fasSFTP, "h", 0, "u", "", false, "/~/x"}),
    [](const ::testing::TestParamInfo<GoodCase>& AInfo) { return std::string(AInfo.param.Name); });

struct BadCase {
    const char* Name;
    std::string Text;
    TIdFTPAddressFault Fault;
    // Compared as a whole, so a change of wording in the parser has to be made here too.
    std::string Message;
};

class BadAddress : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadAddress, IsRefusedWithAClearMessage)
{
    const BadCase& c = GetParam();
    if (const auto e = RAISED(TIdFTPAddress::Parse(c.Text), EIdFTPAddressError)) {
        EXPECT_EQ(e->Fault(), c.Fault);
        EXPECT_EQ(std::string(e->what()), c.Message);
    }
}

// The port rows meet the good ones at the border: 65535 parses, 65536 does not. The huge port must
// come back with its digits intact, which a conversion to a fixed-width integer would not survive.
// "-21" counts as no number at all rather than as out of range. A bare IPv6 address is accepted
// alone but malformed inside a URL, and the message then quotes just the host part, "::1", not the
// whole address.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadAddress,
    ::testing::Values(
        BadCase{"Empty", "", fafNoHost, "The address names no host."},
        BadCase{"PortZero", "h:0", fafPortOutOfRange, "Port 0 is out of range: a port is a number from 1 to 65535."},
        BadCase{"PortTooHigh", "h:65536", fafPortOutOfRange,
                "Port 65536 is out of range: a port is a number from 1 to 65535."},
        BadCase{"PortHuge", "h:99999999999999999999999", fafPortOutOfRange,
                "Port 99999999999999999999999 is out of range: a port is a number from 1 to 65535."},
        BadCase{"PortNotANumber", "h:ftp", fafBadPort, "\"ftp\" is not a port number."},
        BadCase{"PortSigned", "h:-21", fafBadPort, "\"-21\" is not a port number."},
        BadCase{"PortMissing", "h:", fafMissingPort, "A port number must follow \":\" in the address."},
        BadCase{"HostMissing", ":2121", fafNoHost, "The address names no host."},
        BadCase{"UrlHostMissing", "ftp://u@:21/x", fafNoHost, "The address names no host."},
        BadCase{"UrlNothing", "ftp://", fafNoHost, "The address names no host."},
        BadCase{"UrlPortOutOfRange", "ftp://h:70000/", fafPortOutOfRange,
                "Port 70000 is out of range: a port is a number from 1 to 65535."},
        BadCase{"UnknownScheme", "gopher://h", fafUnknownScheme,
                "Unknown address scheme \"gopher\": use ftp://, ftps:// or ftpes://."},
        BadCase{"UnclosedBracket", "[::1:21", fafBadIPv6, "\"::1:21\" is not a valid IPv6 address."},
        BadCase{"NotIPv6InBrackets", "[example.org]:21", fafBadIPv6, "\"example.org\" is not a valid IPv6 address."},
        BadCase{"TwoGaps", "[1::2::3]", fafBadIPv6, "\"1::2::3\" is not a valid IPv6 address."},
        BadCase{"TextAfterBracket", "[::1]x", fafAfterBracket,
                "Only \":port\" may follow the \"]\" of an IPv6 address."},
        BadCase{"TwoPorts", "h:21:22", fafMalformed,
                "Malformed address \"h:21:22\": write host:port, or an IPv6 address in brackets: [address]:port."},
        BadCase{"UrlBareIPv6", "ftp://::1/", fafMalformed,
                "Malformed address \"::1\": write host:port, or an IPv6 address in brackets: [address]:port."},
        BadCase{"BlankInHostWithPort", "my host:21", fafBadHost, "\"my host\" is not a valid host name."},
        BadCase{"BadEscape", "ftp://u%zz@h", fafBadEscape, "The address holds an invalid percent escape."},
        BadCase{"ShortEscape", "ftp://h/a%2", fafBadEscape, "The address holds an invalid percent escape."},
        // A line end inside the user or path would start another command.
        BadCase{"EscapedLineEnd", "ftp://u%0D%0APASS%20x@h", fafControlCharacter,
                "The address holds a control character."},
        BadCase{"EscapedNul", "ftp://h/a%00b", fafControlCharacter, "The address holds a control character."},
        BadCase{"RawLineEnd", std::string("host\r\nUSER x"), fafControlCharacter,
                "The address holds a control character."}),
    [](const ::testing::TestParamInfo<BadCase>& AInfo) { return std::string(AInfo.param.Name); });

// Each text holds a password and fails for a different reason: port zero, a bad IPv6 address, a
// bad escape inside the password itself, a port that is no number, and one port too many. The last
// matters because the malformed message quotes part of the address, which must not include what
// stands before the "@".
TEST(FTPAddress, APasswordNeverAppearsInAMessage)
{
    for (const char* text : {"ftp://u:s3cret@h:0", "ftp://u:s3cret@[zz]", "ftp://u:s3cret%zz@h", "ftp://u:s3cret@h:x",
                             "ftp://u:s3cret@h:21:22"}) {
        if (const auto e = RAISED(TIdFTPAddress::Parse(text), EIdFTPAddressError)) {
            EXPECT_EQ(std::string(e->what()).find("s3cret"), std::string::npos) << e->what();
            // The argument is a second way for address text to reach the caller, so the same rule
            // holds for it.
            EXPECT_EQ(e->Argument().find("s3cret"), std::string::npos) << e->Argument();
        }
    }
}

// Port 0 leaves the port out, and an IPv6 host gets brackets even without one. They are needed:
// "::1" with port 21 written as "::1:21" would itself be a valid IPv6 address, and the port would
// be lost on reading back.
TEST(FTPAddress, HostAndPortIsTheFormTheParserReadsBack)
{
    struct Case {
        const char* Host;
        int32_t Port;
        const char* Text;
    };
    for (const Case& c : {Case{"h", 0, "h"}, Case{"h", 2121, "h:2121"}, Case{"::1", 0, "[::1]"},
                          Case{"::1", 21, "[::1]:21"}}) {
        TIdFTPAddress a;
        // The host is set without brackets and is expected back without them; they belong to the
        // text form alone.
        a.SetHost(c.Host);
        a.SetPort(c.Port);
        EXPECT_EQ(a.HostAndPort(), c.Text);
        TIdFTPAddress back = TIdFTPAddress::Parse(a.HostAndPort());
        EXPECT_EQ(back.Host(), c.Host);
        EXPECT_EQ(back.Port(), c.Port);
    }
    // Explicit TLS starts on the plain FTP port, so it shares 21, while implicit TLS has port 990.
    // A text without a scheme counts as plain FTP here.
    EXPECT_EQ(TIdFTPAddress::DefaultPort(fasFTP), 21);
    EXPECT_EQ(TIdFTPAddress::DefaultPort(fasFTPES), 21);
    EXPECT_EQ(TIdFTPAddress::DefaultPort(fasFTPS), 990);
    EXPECT_EQ(TIdFTPAddress::DefaultPort(fasNone), 21);
}

} // namespace
