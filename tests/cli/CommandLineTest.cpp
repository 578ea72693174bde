// The parts of plovik-ftp that need no server: addresses, options, netrc, remote names
// and the masking of the -v log.
#include <gtest/gtest.h>

#include "cli/Client.h"
#include "cli/Netrc.h"
#include "cli/Options.h"
#include "cli/Terminal.h"
#include "tests/support/Raises.h"

using namespace plovik;
using namespace plovik::cli;
using plovik::test::Raised;

namespace {

// One address with the parts ParseAddress must split it into. Every row fills every field, so a
// part the address leaves out is still checked, as empty, false or 0.
struct AddressCase {
    const char* Name;
    const char* Text;
    TIdFTPAddressScheme Scheme;
    const char* User;
    const char* Password;
    // Kept apart from Password, whose empty string alone cannot tell a missing password from one
    // that is present but empty.
    bool HasPassword;
    const char* Host;
    int Port;
    const char* Path;
};

// The last @ ends the login, so anna@corp@h:21 gives the user anna@corp and the host h. An IPv6
// host loses its brackets, which only keep its colons apart from the port's. The slash after the
// host is a separator and not part of the path: h/x gives x, and an absolute path needs a second
// slash, raw as in h//etc/motd or escaped as in h/%2Fetc.
const AddressCase kAddresses[] = {
    // Port 0: the address names none (21, or 990 with implicit TLS).
    {"HostOnly", "ftp://example.test", fasFTP, "", "", false, "example.test", 0, ""},
    {"HostPortPath", "ftp://h:2121/dir/file.txt", fasFTP, "", "", false, "h", 2121, "dir/file.txt"},
    {"User", "ftp://anna@h/x", fasFTP, "anna", "", false, "h", 0, "x"},
    {"UserWithAt", "ftp://anna@corp@h:21/", fasFTP, "anna@corp", "", false, "h", 21, ""},
    {"UserAndPassword", "ftp://anna:p%40ss@h/", fasFTP, "anna", "p@ss", true, "h", 0, ""},
    {"Ipv6", "ftp://[::1]:2121/a", fasFTP, "", "", false, "::1", 2121, "a"},
    {"AbsolutePath", "ftp://h//etc/motd", fasFTP, "", "", false, "h", 0, "/etc/motd"},
    {"EscapedSlash", "ftp://h/%2Fetc", fasFTP, "", "", false, "h", 0, "/etc"},
    {"BlankInName", "ftp://h/my%20file", fasFTP, "", "", false, "h", 0, "my file"},
    {"ImplicitTls", "ftps://anna@h/x", fasFTPS, "anna", "", false, "h", 0, "x"},
    {"ExplicitTls", "ftpes://h:2121/", fasFTPES, "", "", false, "h", 2121, ""},
};

class AddressParsing : public ::testing::TestWithParam<AddressCase> {};

// The checks are EXPECTs, so one part that is split wrongly does not hide the state of the others.
TEST_P(AddressParsing, TakesEachPart)
{
    const AddressCase& c = GetParam();
    const TFtpAddress a = ParseAddress(c.Text);
    EXPECT_EQ(a.Scheme, c.Scheme);
    EXPECT_EQ(a.User, c.User);
    EXPECT_EQ(a.Password, c.Password);
    EXPECT_EQ(a.HasPassword, c.HasPassword);
    EXPECT_EQ(a.Host, c.Host);
    EXPECT_EQ(a.Port, c.Port);
    EXPECT_EQ(a.Path, c.Path);
}

// The generator turns Name into the end of the test's name, so a new row needs a unique one made
// of letters, digits and underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Cases, AddressParsing, ::testing::ValuesIn(kAddresses),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Why is a fragment that the error message must contain, not the whole message, so the wording
// around it can change without touching the table.
struct BadAddressCase {
    const char* Name;
    const char* Text;
    const char* Why;
};

// Ports 0 and 65536 are the nearest values outside 1 to 65535. The masking rows each carry a bad
// port or scheme beside the password, because the address is shown back only in an error's
// message; a valid address there would raise nothing.
const BadAddressCase kBadAddresses[] = {
    {"OtherScheme", "http://h/", "Unknown address scheme"},
    {"NoScheme", "h:21", "does not start with ftp://"},
    {"NoHost", "ftp:///x", "names no host"},
    {"PortZero", "ftp://h:0/", "out of range"},
    {"PortTooLarge", "ftp://h:65536/", "out of range"},
    {"PortNotNumber", "ftp://h:ftp/", "not a port number"},
    {"UnclosedBracket", "ftp://[::1/", "IPv6"},
    {"BadEscape", "ftp://h/a%zz", "percent escape"},
    // A decoded line end would start a second command on the control connection.
    {"EscapedLineEnd", "ftp://h/a%0d%0aDELE%20b", "control character"},
    {"EscapedNul", "ftp://h/a%00", "control character"},
    {"RawLineEnd", "ftp://h/a\r\nDELE b", "control character"},
    // The message shows the address, but never its password.
    {"PasswordMasked", "ftp://anna:s3cret@h:99999/", "'ftp://anna:****@h:99999/'"},
    {"PasswordMaskedFtps", "ftps://anna:s3cret@h:99999/", "'ftps://anna:****@h:99999/'"},
    {"PasswordMaskedFtpes", "ftpes://anna:s3cret@h:0/", "'ftpes://anna:****@h:0/'"},
    {"PasswordMaskedCapitals", "FTP://anna:s3cret@h:x/", "'FTP://anna:****@h:x/'"},
    {"PasswordMaskedOtherScheme", "http://anna:s3cret@h/", "'http://anna:****@h/'"},
    // The parser reads a raw "/" as the start of the path: the rest of the password.
    {"RawSlashInPassword", "ftp://anna:s3/cret@h/x", "must be written %2F"},
};

class BadAddresses : public ::testing::TestWithParam<BadAddressCase> {};

TEST_P(BadAddresses, AreUsageErrorsThatSayWhy)
{
    if (const auto error = RAISED(ParseAddress(GetParam().Text), TCliError)) {
        EXPECT_EQ(error->Code(), ecUsage);
        EXPECT_NE(std::string(error->what()).find(GetParam().Why), std::string::npos) << error->what();
        // Looks for the tail "cret" and not for "s3cret": in the RawSlashInPassword row the slash
        // splits the password, so a message showing only the part after it would slip past a
        // search for the whole word. A new row's password should end the same way.
        EXPECT_EQ(std::string(error->what()).find("cret"), std::string::npos) << error->what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadAddresses, ::testing::ValuesIn(kBadAddresses),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct PasswordSpanCase {
    const char* Name;
    const char* Text;
    const char* Password; // what the span covers; empty: no span
};

// The password starts after the first colon of the login and runs to the @ before the host,
// further colons and raw slashes included: anna:s3:cret@h gives s3:cret. A colon and an @ are not
// enough by themselves. In h:21/a@b the colon introduces a port, in h/a:b@c both stand in the
// path, and without a scheme nothing is covered.
const PasswordSpanCase kPasswordSpans[] = {
    {"Plain", "ftp://anna:s3cret@h:21/x", "s3cret"},
    {"Ftps", "ftps://anna:s3cret@h/x", "s3cret"},
    {"Ftpes", "ftpes://anna:s3cret@h/x", "s3cret"},
    {"Capitals", "FTP://anna:s3cret@h/x", "s3cret"},
    {"MixedCase", "FtPeS://anna:s3cret@h", "s3cret"},
    {"AtInUser", "ftp://a@b.c:s3cret@h/", "s3cret"},
    {"ColonInPassword", "ftp://anna:s3:cret@h/", "s3:cret"},
    {"RawSlash", "ftp://anna:s3/cret@h/x", "s3/cret"},
    {"RawSlashes", "ftps://anna:s/3/c@h", "s/3/c"},
    {"EmptyPassword", "ftp://anna:@h/", ""},
    {"NoPassword", "ftp://anna@h/x:y", ""},
    {"AtInPath", "ftp://h:21/a@b", ""},
    {"ColonAndAtInPath", "ftp://h/a:b@c", ""},
    {"NoScheme", "anna:s3cret@h", ""},
};

class PasswordSpans : public ::testing::TestWithParam<PasswordSpanCase> {};

TEST_P(PasswordSpans, CoverThePasswordOnly)
{
    const std::string text = GetParam().Text;
    const auto [offset, length] = PasswordSpan(text);
    // Offset and length index the text as it was passed in. substr throws when the offset lies
    // past the end, so even an answer of "no span" must keep its offset inside the text. An empty
    // password and no span both compare as empty here.
    EXPECT_EQ(text.substr(offset, length), GetParam().Password);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordSpans, ::testing::ValuesIn(kPasswordSpans),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Options, ReadsFlagsValuesAndTheCommand)
{
    // Values are given in both forms, joined by "=" as in --timeout=5 and as the next argument as
    // in --netrc-file n. The "n" must be consumed as a value, or it would be taken for the command
    // in place of "get".
    const TCliOptions o = ParseOptions({"--active", "-r", "--resume", "-v", "-q", "--timeout=5", "--netrc-file",
                                        "n", "get", "ftp://h/d", "local"});
    EXPECT_TRUE(o.Active);
    EXPECT_TRUE(o.Recursive);
    EXPECT_TRUE(o.Resume);
    EXPECT_TRUE(o.Verbose);
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ(o.TimeoutSeconds, 5);
    EXPECT_EQ(o.NetrcFile, "n");
    EXPECT_EQ(o.Command, "get");
    EXPECT_EQ(o.Arguments, (std::vector<std::string>{"ftp://h/d", "local"}));

    // Here the command comes before an option, so parsing cannot stop at the first plain word. The
    // proxy's brackets are removed as in an address.
    const TCliOptions s = ParseOptions({"ls", "--socks5", "[::1]:1080", "ftp://h/"});
    EXPECT_EQ(s.Socks, svSocks5);
    EXPECT_EQ(s.SocksHost, "::1");
    EXPECT_EQ(s.SocksPort, 1080);
    EXPECT_EQ(ParseOptions({"--socks4=p:9", "ls", "ftp://h/"}).Socks, svSocks4);
    EXPECT_EQ(ParseOptions({"--socks4a=p:9", "ls", "ftp://h/"}).Socks, svSocks4A);
    // The user ends at the first colon and the password at the @, so a colon inside the password
    // survives: anna, then pa:ss, then proxy and 1080.
    const TCliOptions login = ParseOptions({"--socks5", "anna:pa:ss@proxy:1080", "ls", "ftp://h/"});
    EXPECT_EQ(login.SocksUser, "anna");
    EXPECT_EQ(login.SocksPassword, "pa:ss");
    EXPECT_EQ(login.SocksHost, "proxy");
    EXPECT_EQ(login.SocksPort, 1080);
    // The "--" is dropped and does not itself become the command.
    EXPECT_EQ(ParseOptions({"--", "ls", "ftp://h/"}).Command, "ls");
    // --version is accepted with no command, although an empty argument list is a usage error.
    EXPECT_TRUE(ParseOptions({"--version"}).Version);
    EXPECT_EQ(ParseOptions({"--tls=try", "ls", "ftp://h/"}).Tls, tcTry);
    EXPECT_EQ(ParseOptions({"--tls", "implicit", "ls", "ftp://h/"}).Tls, tcImplicit);
    EXPECT_EQ(ParseOptions({"--cacert", "ca.pem", "ls", "ftp://h/"}).CACertFile, "ca.pem");
    // Help wins over the check of the command's name: "whatever" is no command, and without -h an
    // unknown word such as "fetch" is refused.
    EXPECT_TRUE(ParseOptions({"-h", "whatever"}).Help);
}

// Arguments holds what follows the program's name, as ParseOptions takes it; Says is a fragment of
// the expected message.
struct UsageCase {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* Says;
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, AreRefusedWithAReason)
{
    if (const auto error = RAISED(ParseOptions(GetParam().Arguments), TCliError)) {
        EXPECT_EQ(error->Code(), ecUsage);
        EXPECT_NE(std::string(error->what()).find(GetParam().Says), std::string::npos) << error->what();
        // Matters for ProxyPasswordMasked, whose message quotes the proxy text; the other rows
        // hold no such password and pass this check trivially.
        EXPECT_EQ(std::string(error->what()).find("s3cret"), std::string::npos) << error->what();
    }
}

// Some rows fail only by combination: --active and --socks5 are each accepted alone, and so are -r
// and --resume with "get". The proxy with a password lacks a port, which is what brings its text
// into a message. "1e3" shows that a time-out must be plain digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(UsageCase{"Nothing", {}, "no command"}, UsageCase{"UnknownCommand", {"fetch", "x"}, "fetch"},
                      UsageCase{"UnknownOption", {"--fast", "ls", "ftp://h/"}, "--fast"},
                      UsageCase{"FlagWithValue", {"--active=yes", "ls", "ftp://h/"}, "--active=yes"},
                      UsageCase{"MissingValue", {"ls", "ftp://h/", "--socks5"}, "needs a value"},
                      UsageCase{"ProxyWithoutPort", {"--socks5", "proxy", "ls", "ftp://h/"}, "HOST:PORT"},
                      UsageCase{"ProxyPasswordMasked", {"--socks5", "u:s3cret@proxy", "ls", "ftp://h/"}, "'u:****@proxy'"},
                      UsageCase{"ProxyLoginOnSocks4", {"--socks4", "u:p@proxy:1", "ls", "ftp://h/"}, "SOCKS 5"},
                      UsageCase{"UnknownTlsMode", {"--tls=maybe", "ls", "ftp://h/"}, "--tls takes"},
                      UsageCase{"TimeoutZero", {"--timeout", "0", "ls", "ftp://h/"}, "--timeout"},
                      UsageCase{"TimeoutWords", {"--timeout", "1e3", "ls", "ftp://h/"}, "--timeout"},
                      UsageCase{"TooFewArguments", {"put", "ftp://h/"}, "'put' takes"},
                      UsageCase{"TooManyArguments", {"ls", "ftp://h/", "extra"}, "'ls' takes"},
                      UsageCase{"ActiveThroughProxy", {"--active", "--socks5", "p:1", "ls", "ftp://h/"}, "SOCKS"},
                      UsageCase{"RecursiveMkdir", {"-r", "mkdir", "ftp://h/d"}, "-r does not apply"},
                      UsageCase{"ResumeLs", {"--resume", "ls", "ftp://h/"}, "--resume does not apply"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Netrc, FindsTheMachineThenTheDefault)
{
    // The lines after "macdef init" are a macro's body, which lasts until the blank line. Bob's
    // entry stands behind it, so finding him shows that the macro was skipped and that reading
    // went on. The default comes last because it matches any machine.
    const std::string text = "machine other login x password y\n"
                             "machine h login anna password \"two words\"\n"
                             "macdef init\ncd /pub\n\n"
                             "machine h login bob password b0b\n"
                             "default login anonymous password guest@\n";
    // An empty user accepts any login, so the first entry for h wins and bob's later one is not
    // reached. The quotes around "two words" keep the blank in one token and are not part of the
    // password.
    auto anna = FindNetrcLogin(text, "h", "");
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->Login, "anna");
    EXPECT_EQ(anna->Password, "two words");
    // With a user given, the machine alone is not enough: anna's entry for h is passed over.
    auto bob = FindNetrcLogin(text, "h", "bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->Password, "b0b");
    auto fallback = FindNetrcLogin(text, "elsewhere", "");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->Login, "anonymous");
    // The machine matches but the login does not, and this text has no default to fall back on, so
    // the result is empty.
    EXPECT_FALSE(FindNetrcLogin("machine h login a password b\n", "h", "carol"));
    EXPECT_FALSE(FindNetrcLogin("", "h", ""));
}

TEST(ProtocolLog, MasksThePasswordInAnyCase)
{
    // The mask has eight stars whatever the password's length, here six characters, so the log
    // does not give the length away. The line end is dropped and the command word keeps its case.
    EXPECT_EQ(TProtocolLog::Shown("PASS s3cret\r\n"), "PASS ********");
    EXPECT_EQ(TProtocolLog::Shown("pass s3cret\r\n"), "pass ********");
    EXPECT_EQ(TProtocolLog::Shown("ACCT billing\r\n"), "ACCT ********");
    // A command without an argument gets the mask too, so the log does not show that nothing was
    // sent.
    EXPECT_EQ(TProtocolLog::Shown("PASS\r\n"), "PASS ********");
    EXPECT_EQ(TProtocolLog::Shown("USER anna\r\n"), "USER anna");
    // The whole command word must match; beginning with PASS is not enough.
    EXPECT_EQ(TProtocolLog::Shown("PASSIVE\r\n"), "PASSIVE");
    // A reply's escape sequence never reaches the terminal.
    EXPECT_EQ(TProtocolLog::Shown("550 \x1b]0;owned\x07\x1b[2J\r\n"), "550 ?]0;owned??[2J");
}

} // namespace
