// IPv6 in the stack: address texts read and written, the kind and family of a text,
// and name look-up for both families.
#include <gtest/gtest.h>

#include "base/IdException.h"
#include "stack/IdIPv6.h"
#include "stack/IdStack.h"
#include "tests/support/Raises.h"
#include "tests/support/StackFixture.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// Each row is checked both ways: Text is parsed, then the parsed bytes are written back and
// compared with Written. Zone counts only for accepted rows, and holds the part after the percent
// sign without the sign itself.
struct TextCase {
    const char* Name;
    std::string Text;
    std::string Written; // the usual form; empty: not an IPv6 address
    std::string Zone;
};

class IPv6Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(IPv6Text, IsReadStrictlyAndWrittenInTheUsualForm)
{
    const TextCase& c = GetParam();
    TIdIPv6Address address{};
    // This byte and the zone below are marks for the else branch: a refused text must leave both
    // outputs as they were. A parser that stored groups while reading would fail on
    // "1:2:3:4:5:6:7:", because its first group would already have put 0 into address[0].
    address[0] = 0xAB;
    std::string zone = "unchanged";
    const bool parsed = ParseIPv6Text(c.Text, address, &zone);
    EXPECT_EQ(parsed, !c.Written.empty());
    if (parsed) {
        EXPECT_EQ(IPv6AddressToText(address), c.Written);
        // A text without a zone must clear the old value, so "unchanged" has to become an empty
        // string here.
        EXPECT_EQ(zone, c.Zone);
    } else {
        EXPECT_EQ(address[0], 0xAB);
        EXPECT_EQ(zone, "unchanged");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4291AndRfc5952, IPv6Text,
    ::testing::Values(
        TextCase{"Loopback", "::1", "::1", ""}, TextCase{"Unspecified", "::", "::", ""},
        TextCase{"FullForm", "2001:0DB8:0000:0000:0008:0800:200C:417A", "2001:db8::8:800:200c:417a", ""},
        TextCase{"LongestZeroRunCompressed", "2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::", ""},
        TextCase{"FirstOfEqualRunsCompressed", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", ""},
        TextCase{"SingleZeroGroupNotCompressed", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", ""},
        TextCase{"DoubleColonForOneGroupRead", "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", ""},
        TextCase{"TrailingRun", "fe80::", "fe80::", ""},
        TextCase{"IPv4Mapped", "::FFFF:192.0.2.1", "::ffff:192.0.2.1", ""},
        TextCase{"DottedTailWithoutCompression", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", ""},
        TextCase{"ZoneName", "fe80::1%eth0", "fe80::1", "eth0"},
        TextCase{"ZoneNumber", "fe80::1%2", "fe80::1", "2"},
        TextCase{"IPv4Text", "127.0.0.1", "", ""}, TextCase{"HostName", "ftp.example.org", "", ""},
        TextCase{"Empty", "", "", ""}, TextCase{"TripleColon", ":::1", "", ""},
        TextCase{"TwoDoubleColons", "1::2::3", "", ""}, TextCase{"SingleLeadingColon", ":1:2:3:4:5:6:7", "", ""},
        TextCase{"SingleTrailingColon", "1:2:3:4:5:6:7:", "", ""}, TextCase{"SevenGroups", "1:2:3:4:5:6:7", "", ""},
        TextCase{"NineGroups", "1:2:3:4:5:6:7:8:9", "", ""},
        TextCase{"DoubleColonWithNoRoom", "1::2:3:4:5:6:7:8", "", ""},
        TextCase{"FiveDigitGroup", "12345::1", "", ""}, TextCase{"NotHex", "12g::1", "", ""},
        TextCase{"Brackets", "[::1]", "", ""}, TextCase{"EmptyZone", "fe80::1%", "", ""},
        TextCase{"ZoneWithBlank", "fe80::1%eth 0", "", ""}, TextCase{"DottedNotLast", "::1.2.3.4:5", "", ""},
        TextCase{"DottedOutOfRange", "::ffff:1.2.3.256", "", ""},
        TextCase{"DottedLeadingZero", "::ffff:1.2.3.04", "", ""}, TextCase{"BlankInside", ":: 1", "", ""}),
    [](const ::testing::TestParamInfo<TextCase>& AInfo) { return std::string(AInfo.param.Name); });

class IPv6Stack : public StackTest {};

TEST_F(IPv6Stack, AnIPv6TextIsALiteralOfItsOwnKindAndFamily)
{
    EXPECT_EQ(TheStack->IPKind("::1"), 3);
    EXPECT_EQ(TheStack->IPKind("fe80::1%eth0"), 3);
    EXPECT_TRUE(TheStack->IsIPLiteral("2001:db8::1"));
    EXPECT_EQ(TheStack->AddressFamily("::1"), Id_AF_INET6);
    EXPECT_EQ(TheStack->AddressFamily("127.0.0.1"), Id_AF_INET);
    // A host name reports the same family as an IPv4 text, so the family alone does not show
    // whether a text is a literal.
    EXPECT_EQ(TheStack->AddressFamily("ftp.example.org"), Id_AF_INET);
    // An IPv6 literal is used as written; where only IPv4 serves, it is refused.
    EXPECT_EQ(TheStack->ResolveToAddress("::1"), "::1");
    EXPECT_RAISES(TheStack->TextToAddress("::1"), EIdInvalidIPAddress, "::1 is not a valid IP address.");
}

TEST_F(IPv6Stack, NameLookUpGivesBothFamiliesInTheUsualForm)
{
    // Address texts look up without a name server.
    EXPECT_EQ(TheStack->SockHostAddresses("::1"), std::vector<std::string>{"::1"});
    // The long form comes back as ::1, so the look-up writes its answer from the address and does
    // not echo the query. ResolveToAddress differs: it hands a literal back as given.
    EXPECT_EQ(TheStack->SockHostAddresses("0:0:0:0:0:0:0:1"), std::vector<std::string>{"::1"});
    EXPECT_EQ(TheStack->SockHostAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    // The top-level name "invalid" is reserved and belongs to no real host, so the look-up is
    // expected to fail.
    EXPECT_RAISES(TheStack->SockHostAddresses("host.invalid"), EIdSocketError, "Socket Error # 11001\r\nHost not found.");
}

} // namespace
