// SOCKS 4, 4A and 5 exchanges, byte for byte against a scripted proxy, and end to end
// through a real SOCKS 5 proxy; the settings object and its ownership rules.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/IdException.h"
#include "socket/IdIOHandlerSocket.h"
#include "tests/socket/SocketTestKit.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;

using namespace plovik::test;

namespace {

// The result carries its own length, so zero bytes inside a packet survive. Values from 128 to 255
// keep their bit pattern whether or not char is signed: 255 becomes the byte 0xFF.
std::string Bytes(std::initializer_list<int> AValues)
{
    std::string result;
    for (int v : AValues)
        result.push_back(static_cast<char>(v));
    return result;
}

// High byte first, as SOCKS sends ports: 2121 is 0x0849 and gives the bytes 8, 73. Bits above the
// low sixteen are masked off.
std::string PortBytes(int APort)
{
    return Bytes({(APort >> 8) & 0xFF, APort & 0xFF});
}

// The byte that a target sends first, after the proxy's reply.
const std::string TargetByte = "T";

// Gives a test its own activated handler. The usual order is a scripted server first, because its
// port is needed, then UseProxy, the remaining settings, Connect, ReadOne and Deactivate. After
// that the bytes the server recorded are compared.
class SocksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FHandler = std::make_unique<TIdIOHandlerSocket>(nullptr);
        // The recorder is attached before Activate, so status events from activation onwards can
        // reach it.
        FEvents.AttachStatus(*FHandler);
        FHandler->Activate();
    }
    // Frees the handler while FEvents, which was attached to it, still exists.
    void TearDown() override { FHandler.reset(); }

    TIdSocksInfo& Socks() { return *FHandler->SocksInfo(); }

    // Sets version, host and port, leaving authentication, user name and password as they stand.
    // It has to run before Connect, which negotiates with whatever the settings hold at that
    // moment.
    void UseProxy(TSocksVersion AVersion, int AProxyPort)
    {
        Socks().SetVersion(AVersion);
        Socks().SetHost("127.0.0.1");
        Socks().SetPort(AProxyPort);
    }

    // AHost and APort name the final target; the proxy's own address comes from the settings. With
    // svNoSocks the same call goes straight to the target.
    void Connect(const std::string& AHost, int APort) { FHandler->ConnectTo(AHost, APort, "", 0, 0, 0, -1); }

    // The next byte from the connection, which must belong to the target.
    std::string ReadOne()
    {
        char c = 0;
        // A proxy reply read one byte too far would have swallowed the target's byte, and this
        // wait would run out. One read too short would leave a reply byte in front, and the
        // caller's comparison with TargetByte would fail. EXPECT is used because ASSERT cannot
        // stand in a function that returns a value.
        EXPECT_TRUE(FHandler->IsReadable(5000));
        EXPECT_EQ(FHandler->ReceiveInto(&c, 1), 1);
        return std::string(1, c);
    }

    // Declared before FHandler, so it is also destroyed after it.
    EventRecorder FEvents;
    std::unique_ptr<TIdIOHandlerSocket> FHandler;
};

// A SOCKS 4 proxy that reads a request of ARequestSize bytes and answers AReply.
ScriptedServer::Handler Socks4Proxy(size_t ARequestSize, std::string AReply)
{
    // Both values are captured by copy, because the script runs after this function's arguments
    // are gone.
    return [ARequestSize, AReply](PeerSocket& APeer, int) {
        // The size must match the request exactly. It is 8 fixed bytes (version, command, two of
        // port, four of address), the user id and its closing zero: 9 for an empty id, 12 for
        // "bob".
        APeer.ReadExact(ARequestSize);
        APeer.Send(AReply);
        // Holds the connection open until the client leaves, so the client does not meet a close
        // while it is still reading.
        APeer.WaitClosed(5000);
    };
}

// A SOCKS 5 proxy without authentication: greeting, then a request for AHostLength
// bytes of host, answered with AReply.
ScriptedServer::Handler Socks5Proxy(size_t AHostLength, std::string AReply)
{
    return [AHostLength, AReply](PeerSocket& APeer, int) {
        // The greeting is three bytes: version, a method count of 1, and the one method offered.
        APeer.ReadExact(3);
        APeer.Send(Bytes({5, 0}));
        // Seven bytes surround the host: version, command, reserved, address type and length
        // before it, two port bytes after it.
        APeer.ReadExact(7 + AHostLength);
        APeer.Send(AReply);
        APeer.WaitClosed(5000);
    };
}

} // namespace

// UseProxy is not called, so the version stays svNoSocks and the connection goes directly to the
// target. The empty record shows that no negotiation bytes leaked into the stream.
TEST_F(SocksTest, NoSocksExchangesNothing)
{
    ScriptedServer target([](PeerSocket& APeer, int) {
        APeer.Send(TargetByte);
        APeer.WaitClosed(5000);
    });
    Connect("127.0.0.1", target.Port());
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    // The script must have ended before its record is compared, otherwise bytes could still be on
    // their way.
    ASSERT_TRUE(target.WaitDone(5000));
    EXPECT_EQ(target.Received(), "");
}

TEST_F(SocksTest, Socks4WithEmptyUserIdSendsNineBytes)
{
    // The target's byte goes out in the same send as the 8-byte reply, so the client has to stop
    // reading at exactly the eighth byte. Status 90 means granted.
    ScriptedServer proxy(Socks4Proxy(9, Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + TargetByte));
    UseProxy(svSocks4, proxy.Port());
    // localhost becomes 127.0.0.1 without a name server.
    Connect("localhost", 2121);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // Version 4, command 1 (connect), port, address, then the single zero that ends the empty user
    // id. The port comes before the address, unlike in SOCKS 5.
    EXPECT_EQ(proxy.Received(), Bytes({4, 1}) + PortBytes(2121) + Bytes({127, 0, 0, 1, 0}));
    EXPECT_EQ(proxy.Errors(), "");
}

TEST_F(SocksTest, Socks4SendsTheUserIdAndTheLiteralAddress)
{
    ScriptedServer proxy(Socks4Proxy(12, Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + TargetByte));
    UseProxy(svSocks4, proxy.Port());
    Socks().SetUsername("bob");
    // The last part of a short literal fills the remaining bytes, so "10.1" must reach the proxy
    // as 10, 0, 0, 1.
    Connect("10.1", 21);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(proxy.Received(), Bytes({4, 1, 0, 21, 10, 0, 0, 1}) + "bob" + Bytes({0}));
}

TEST_F(SocksTest, Socks4ALeavesTheHostToTheProxy)
{
    const std::string host = "ftp.example.invalid";
    // Eight fixed bytes and two closing zeros make 10, then 1 for "u" and 19 for the host: 30
    // bytes in all.
    ScriptedServer proxy(Socks4Proxy(10 + 1 + host.size(), Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + TargetByte));
    UseProxy(svSocks4A, proxy.Port());
    Socks().SetUsername("u");
    // Port 258 is 1 * 256 + 2. Its two bytes differ, so swapped bytes would show.
    Connect(host, 258);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(proxy.Received(), Bytes({4, 1, 1, 2, 0, 0, 0, 1}) + "u" + Bytes({0}) + host + Bytes({0}));
    // The name must not be looked up locally; passing it on unresolved is what sets 4A apart from
    // 4.
    EXPECT_FALSE(FEvents.HasStatus(hsResolving));
}

namespace {

// One refusal: the status byte of the proxy's reply and the exact message the client must raise
// for it.
struct Socks4ReplyCase {
    int Status;
    const char* Message;
};

// Statuses 91 to 93 have their own errors; other refusals share the unknown one. Status 0 checks
// that zero is not taken for success, and 255 that a byte above 127 is still handled as a plain
// status.
const Socks4ReplyCase Socks4ReplyCases[] = {
    {91, "Request rejected or failed."},
    {92, "Request rejected because SOCKS server cannot connect."},
    {93, "Request rejected because the client program and identd report different user-ids."},
    {0, "Unknown socks error."},
    {94, "Unknown socks error."},
    {255, "Unknown socks error."},
};

class Socks4ReplyTest : public SocksTest, public ::testing::WithParamInterface<Socks4ReplyCase> {};

// GoogleTest finds PrintTo by argument-dependent look-up, so it must stay in the namespace of the
// case type. Without it a failing case would be shown as raw bytes.
void PrintTo(const Socks4ReplyCase& ACase, std::ostream* AOut)
{
    *AOut << "status " << ACase.Status;
}

} // namespace

TEST_P(Socks4ReplyTest, RefusalRaisesItsError)
{
    const Socks4ReplyCase& c = GetParam();
    // No target byte follows a refusal, because the exchange ends with these eight bytes.
    ScriptedServer proxy(Socks4Proxy(9, Bytes({0, c.Status, 0, 0, 0, 0, 0, 0})));
    UseProxy(svSocks4, proxy.Port());
    // Catches the common base class, so that a wrong subclass is reported by the casts below and
    // not as an unexpected exception. The body is skipped when nothing was raised, since there is
    // then no error to inspect.
    if (const auto e = RAISED(Connect("127.0.0.1", 21), EIdSocksError)) {
        EXPECT_EQ(e->Message(), c.Message);
        switch (c.Status) {
        case 91: EXPECT_NE(dynamic_cast<const EIdSocksRequestFailed*>(&*e), nullptr); break;
        case 92: EXPECT_NE(dynamic_cast<const EIdSocksRequestServerFailed*>(&*e), nullptr); break;
        case 93: EXPECT_NE(dynamic_cast<const EIdSocksRequestIdentFailed*>(&*e), nullptr); break;
        default: EXPECT_NE(dynamic_cast<const EIdSocksUnknownError*>(&*e), nullptr); break;
        }
    }
    // The connection to the proxy is left open for the caller to close.
    EXPECT_TRUE(FHandler->IsOpen());
    FHandler->Deactivate();
}

INSTANTIATE_TEST_SUITE_P(Table, Socks4ReplyTest, ::testing::ValuesIn(Socks4ReplyCases));

// The proxy sends three of the eight reply bytes and closes. SOCKS 4 lets the connection's own
// error through here, whereas SOCKS 5 turns the same break into EIdSocksServerRespondError.
TEST_F(SocksTest, Socks4CloseBeforeTheWholeReplyIsTheConnectionsOwnError)
{
    ScriptedServer proxy([](PeerSocket& APeer, int) {
        APeer.ReadExact(9);
        APeer.Send(Bytes({0, 90, 0}));
        APeer.Close();
    });
    UseProxy(svSocks4, proxy.Port());
    EXPECT_RAISES(Connect("127.0.0.1", 21), EIdConnClosedGracefully, "Connection Closed Gracefully.");
}

TEST_F(SocksTest, Socks5WithoutAuthentication)
{
    const std::string host = "ftp.example.invalid";
    // A complete reply is ten bytes: version, code 0 for success, reserved, type 1 for IPv4, four
    // address bytes and two port bytes. The target's byte is the eleventh.
    ScriptedServer proxy(Socks5Proxy(host.size(), Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 21}) + TargetByte));
    UseProxy(svSocks5, proxy.Port());
    Connect(host, 21);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // The first three bytes are the greeting, offering method 0. In the request, type 3 announces
    // a domain name, preceded by its length in one byte and with no closing zero.
    EXPECT_EQ(proxy.Received(), Bytes({5, 1, 0}) + Bytes({5, 1, 0, 3, static_cast<int>(host.size())}) + host +
                                    PortBytes(21));
}

// Even a dotted address travels as type 3 with its text length, here 9, and not as type 1 with
// four bytes. Port 65535 is the largest that fits, giving 255, 255.
TEST_F(SocksTest, Socks5SendsAnIPLiteralAsADomainName)
{
    ScriptedServer proxy(Socks5Proxy(9, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 21}) + TargetByte));
    UseProxy(svSocks5, proxy.Port());
    Connect("127.0.0.1", 65535);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // Skips the three greeting bytes, so the comparison starts at the request.
    EXPECT_EQ(proxy.Received().substr(3), Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + Bytes({255, 255}));
}

TEST_F(SocksTest, Socks5WithUserNameAndPassword)
{
    ScriptedServer proxy([](PeerSocket& APeer, int) {
        APeer.ReadExact(3);
        APeer.Send(Bytes({5, 2}));
        // The credentials packet has a version byte and two length bytes, then "alice" (5) and
        // "s3cret" (6): 14 bytes.
        APeer.ReadExact(3 + 5 + 6);
        // The credentials exchange has its own version number, 1 and not 5. A second byte of 0
        // means accepted, and the client may then send its request.
        APeer.Send(Bytes({1, 0}));
        APeer.ReadExact(7 + 4);
        APeer.Send(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 21}) + TargetByte);
        APeer.WaitClosed(5000);
    });
    UseProxy(svSocks5, proxy.Port());
    Socks().SetAuthentication(saUsernamePassword);
    Socks().SetUsername("alice");
    Socks().SetPassword("s3cret");
    Connect("host", 21);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // Three packets in a fixed order: greeting with method 2, credentials with a length before
    // each string, then the connect request. A request sent before the credentials were accepted
    // would change this order.
    EXPECT_EQ(proxy.Received(), Bytes({5, 1, 2}) + Bytes({1, 5}) + "alice" + Bytes({6}) + "s3cret" +
                                    Bytes({5, 1, 0, 3, 4}) + "host" + PortBytes(21));
}

TEST_F(SocksTest, Socks5RejectedCredentials)
{
    ScriptedServer proxy([](PeerSocket& APeer, int) {
        APeer.ReadExact(3);
        APeer.Send(Bytes({5, 2}));
        APeer.ReadExact(3 + 1 + 1);
        // A non-zero second byte rejects the credentials. The client has to raise at this point
        // and not go on to the connect request.
        APeer.Send(Bytes({1, 1}));
        APeer.WaitClosed(5000);
    });
    UseProxy(svSocks5, proxy.Port());
    Socks().SetAuthentication(saUsernamePassword);
    Socks().SetUsername("a");
    Socks().SetPassword("b");
    EXPECT_RAISES(Connect("host", 21), EIdSocksAuthError, "Authentication error to socks server.");
    FHandler->Deactivate();
}

namespace {

// Offered is the client's setting; Answered is the method number the proxy puts on the wire.
struct MethodCase {
    TSocksAuthentication Offered;
    int Answered;
};

// On the wire 0 is no authentication, 2 is user name and password, and 255 means that no offered
// method is acceptable. The cases pair an offer with the other known method and with 255.
const MethodCase MethodCases[] = {
    {saNoAuthentication, 2},
    {saNoAuthentication, 255},
    {saUsernamePassword, 0},
    {saUsernamePassword, 255},
};

class Socks5MethodTest : public SocksTest, public ::testing::WithParamInterface<MethodCase> {};

void PrintTo(const MethodCase& ACase, std::ostream* AOut)
{
    *AOut << "offered " << (ACase.Offered == saNoAuthentication ? 0 : 2) << " answered " << ACase.Answered;
}

} // namespace

// A proxy may not pick a method the client did not offer. If the client followed such an answer,
// it could send credentials that were not asked for in the settings, or skip them when they were.
TEST_P(Socks5MethodTest, OnlyTheOfferedMethodIsAccepted)
{
    const int answered = GetParam().Answered;
    ScriptedServer proxy([answered](PeerSocket& APeer, int) {
        APeer.ReadExact(3);
        APeer.Send(Bytes({5, answered}));
        APeer.WaitClosed(5000);
    });
    UseProxy(svSocks5, proxy.Port());
    Socks().SetAuthentication(GetParam().Offered);
    Socks().SetUsername("a");
    EXPECT_RAISES(Connect("host", 21), EIdSocksAuthMethodError, "Invalid socks authentication method.");
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // The record must stop at the greeting: nothing more goes out after an unacceptable answer.
    EXPECT_EQ(proxy.Received(), Bytes({5, 1, GetParam().Offered == saNoAuthentication ? 0 : 2}));
}

INSTANTIATE_TEST_SUITE_P(Table, Socks5MethodTest, ::testing::ValuesIn(MethodCases));

namespace {

struct Socks5ReplyCase {
    int Code;
    const char* Message;
};

// Codes 1 to 8 are the failures SOCKS 5 defines. 9 is the first one past them and 255 the largest
// a byte holds; both fall back to the unknown error.
const Socks5ReplyCase Socks5ReplyCases[] = {
    {1, "General SOCKS server failure."},
    {2, "Connection not allowed by ruleset."},
    {3, "Network unreachable."},
    {4, "Host unreachable."},
    {5, "Connection refused."},
    {6, "TTL expired."},
    {7, "Command not supported."},
    {8, "Address type not supported."},
    {9, "Unknown socks error."},
    {255, "Unknown socks error."},
};

class Socks5ReplyTest : public SocksTest, public ::testing::WithParamInterface<Socks5ReplyCase> {};

void PrintTo(const Socks5ReplyCase& ACase, std::ostream* AOut)
{
    *AOut << "reply " << ACase.Code;
}

// Tells whether the error has the class that belongs to the code, with the unknown error for codes
// outside 1 to 8. The message is compared separately, since the right text could come from the
// wrong class.
bool IsClassForCode(const EIdSocksError& E, int ACode)
{
    switch (ACode) {
    case 1: return dynamic_cast<const EIdSocksServerGeneralError*>(&E) != nullptr;
    case 2: return dynamic_cast<const EIdSocksServerPermissionError*>(&E) != nullptr;
    case 3: return dynamic_cast<const EIdSocksServerNetUnreachableError*>(&E) != nullptr;
    case 4: return dynamic_cast<const EIdSocksServerHostUnreachableError*>(&E) != nullptr;
    case 5: return dynamic_cast<const EIdSocksServerConnectionRefusedError*>(&E) != nullptr;
    case 6: return dynamic_cast<const EIdSocksServerTTLExpiredError*>(&E) != nullptr;
    case 7: return dynamic_cast<const EIdSocksServerCommandError*>(&E) != nullptr;
    case 8: return dynamic_cast<const EIdSocksServerAddressError*>(&E) != nullptr;
    default: return dynamic_cast<const EIdSocksUnknownError*>(&E) != nullptr;
    }
}

} // namespace

TEST_P(Socks5ReplyTest, ReplyCodeRaisesItsError)
{
    const Socks5ReplyCase& c = GetParam();
    // The host length of 4 belongs to "host", which the test connects to. The refusal still
    // carries a full all-zero IPv4 address and port, making ten bytes.
    ScriptedServer proxy(Socks5Proxy(4, Bytes({5, c.Code, 0, 1, 0, 0, 0, 0, 0, 0})));
    UseProxy(svSocks5, proxy.Port());
    if (const auto e = RAISED(Connect("host", 21), EIdSocksError)) {
        EXPECT_EQ(e->Message(), c.Message);
        EXPECT_TRUE(IsClassForCode(*e, c.Code)) << "code " << c.Code;
    }
    // A refusal does not close the connection to the proxy; that stays with the caller, as in
    // SOCKS 4.
    EXPECT_TRUE(FHandler->IsOpen());
    FHandler->Deactivate();
}

INSTANTIATE_TEST_SUITE_P(Table, Socks5ReplyTest, ::testing::ValuesIn(Socks5ReplyCases));

namespace {

struct BoundAddressCase {
    const char* Name;
    // A std::string and not a char pointer, because the zero bytes in these replies would end a C
    // string early.
    std::string Reply; // after the first four bytes 5, 0, 0, type
};

class Socks5BoundAddressTest : public SocksTest, public ::testing::WithParamInterface<BoundAddressCase> {};

void PrintTo(const BoundAddressCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

} // namespace

// The client has no use for the bound address here but must read all of it, since its length
// varies with the type. Too few or too many bytes consumed would make ReadOne return something
// other than the target's byte.
TEST_P(Socks5BoundAddressTest, ReplyIsConsumedExactly)
{
    // The test supplies 5, 0, 0 and the case continues from the address type. Full replies are
    // therefore 10 bytes for IPv4, 18 for "proxy.local", 7 for the empty name and 22 for IPv6.
    ScriptedServer proxy(Socks5Proxy(4, Bytes({5, 0, 0}) + GetParam().Reply + TargetByte));
    UseProxy(svSocks5, proxy.Port());
    Connect("host", 21);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
}

// In the empty-name case the length byte is 0 and the port follows at once, so a zero-length read
// has to work. The last argument turns Name into the test's name, which must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, Socks5BoundAddressTest,
    ::testing::Values(BoundAddressCase{"IPv4", Bytes({1, 10, 0, 0, 1, 4, 0})},
                      BoundAddressCase{"DomainName", Bytes({3, 11}) + "proxy.local" + Bytes({0, 21})},
                      BoundAddressCase{"EmptyDomainName", Bytes({3, 0, 0, 21})},
                      BoundAddressCase{"IPv6", Bytes({4}) + std::string(16, '\1') + Bytes({0, 21})}),
    [](const ::testing::TestParamInfo<BoundAddressCase>& AInfo) { return std::string(AInfo.param.Name); });

// Type 7 is none of 1, 3 and 4, so the length of the address cannot be known and the stream cannot
// be followed further. The error is the same class that reply code 8 gives.
TEST_F(SocksTest, Socks5UnknownAddressTypeIsRefused)
{
    ScriptedServer proxy(Socks5Proxy(4, Bytes({5, 0, 0, 7, 1, 2, 3, 4, 5, 6})));
    UseProxy(svSocks5, proxy.Port());
    EXPECT_RAISES(Connect("host", 21), EIdSocksServerAddressError, "Address type not supported.");
    FHandler->Deactivate();
}

// The client's thread id is captured while the server is built on the test's thread, which is also
// the one that later runs Connect.
TEST_F(SocksTest, Socks5ReplyArrivingInPiecesIsAssembled)
{
    // Each piece goes once the client waits for the next.
    ScriptedServer proxy([client = CurrentThreadId()](PeerSocket& APeer, int) {
        APeer.ReadExact(3);
        APeer.Send(Bytes({5}));
        // Waiting until the client blocks again proves it has taken the first byte. Without the
        // wait TCP could deliver both bytes together and the split would go untested.
        WaitUntilBlocked(client, 5000);
        APeer.Send(Bytes({0}));
        APeer.ReadExact(11);
        // Sent one at a time: 5, 0, 0, type 3, length 2, "a", "b", and the high port byte 0. Each
        // boundary inside the reply is therefore crossed by a separate read.
        for (char c : Bytes({5, 0, 0, 3, 2}) + "ab" + Bytes({0}))
        {
            APeer.Send(std::string(1, c));
            WaitUntilBlocked(client, 5000);
        }
        // The low port byte arrives together with the target's byte, so the reader must also stop
        // correctly when more data than it needs is waiting.
        APeer.Send(Bytes({21}) + TargetByte);
        APeer.WaitClosed(5000);
    });
    UseProxy(svSocks5, proxy.Port());
    Connect("host", 21);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
}

// A connection that ends at any of these five points of the exchange must give one and the same
// error, whether by an orderly close or by a reset.
TEST_F(SocksTest, Socks5SilentOrShortServerDidNotRespond)
{
    const std::vector<ScriptedServer::Handler> handlers = {
        // closes after the greeting
        [](PeerSocket& APeer, int) { APeer.ReadExact(3); APeer.Close(); },
        // half an answer to the greeting
        [](PeerSocket& APeer, int) { APeer.ReadExact(3); APeer.Send(Bytes({5})); APeer.Close(); },
        // a short reply to the request
        [](PeerSocket& APeer, int) {
            APeer.ReadExact(3);
            APeer.Send(Bytes({5, 0}));
            APeer.ReadExact(11);
            // Three bytes, one short of the address type that tells how much follows.
            APeer.Send(Bytes({5, 0, 0}));
            APeer.Close();
        },
        // the bound address cut short
        [](PeerSocket& APeer, int) {
            APeer.ReadExact(3);
            APeer.Send(Bytes({5, 0}));
            APeer.ReadExact(11);
            // Six of the ten bytes that an IPv4 reply needs.
            APeer.Send(Bytes({5, 0, 0, 1, 127, 0}));
            APeer.Close();
        },
        // a reset instead of an answer
        [](PeerSocket& APeer, int) { APeer.ReadExact(3); APeer.Reset(); },
    };
    for (size_t i = 0; i < handlers.size(); ++i) {
        ScriptedServer proxy(handlers[i]);
        // On the first pass the handler is already active from SetUp. Later passes need this call,
        // because each one ends with Deactivate.
        FHandler->Activate();
        UseProxy(svSocks5, proxy.Port());
        EXPECT_RAISES(Connect("host", 21), EIdSocksServerRespondError, "Socks server did not respond.")
            << "case " << i;
        FHandler->Deactivate();
    }
}

namespace {

// Lengths of the fields to build, and the message naming the first field that is too long.
struct LongFieldCase {
    TSocksVersion Version;
    TSocksAuthentication Authentication;
    size_t UserLength, PasswordLength, HostLength;
    const char* Message;
};

// SOCKS 5 puts each length in one byte, so 256 would wrap to 0 and garble the packet. SOCKS 4 and
// 4A use closing zeros and have no such byte, yet the client applies the same limit of 255 to
// them.
const LongFieldCase LongFieldCases[] = {
    {svSocks5, saUsernamePassword, 256, 1, 4, "Socks user name is longer than 255 bytes."},
    {svSocks5, saUsernamePassword, 1, 256, 4, "Socks password is longer than 255 bytes."},
    {svSocks5, saNoAuthentication, 0, 0, 256, "Socks host is longer than 255 bytes."},
    {svSocks4, saNoAuthentication, 256, 0, 4, "Socks user name is longer than 255 bytes."},
    {svSocks4A, saNoAuthentication, 256, 0, 4, "Socks user name is longer than 255 bytes."},
    {svSocks4A, saNoAuthentication, 1, 0, 256, "Socks host is longer than 255 bytes."},
};

class SocksLongFieldTest : public SocksTest, public ::testing::WithParamInterface<LongFieldCase> {};

void PrintTo(const LongFieldCase& ACase, std::ostream* AOut)
{
    *AOut << "version " << ACase.Version << " user " << ACase.UserLength << " password " << ACase.PasswordLength
          << " host " << ACase.HostLength;
}

} // namespace

TEST_P(SocksLongFieldTest, RefusedBeforeAnythingIsSent)
{
    const LongFieldCase& c = GetParam();
    ScriptedServer proxy([](PeerSocket& APeer, int) { APeer.WaitClosed(5000); });
    UseProxy(c.Version, proxy.Port());
    Socks().SetAuthentication(c.Authentication);
    Socks().SetUsername(std::string(c.UserLength, 'u'));
    Socks().SetPassword(std::string(c.PasswordLength, 'p'));
    const std::string host = c.HostLength == 4 ? "1.2.3.4" : std::string(c.HostLength, 'h');
    EXPECT_RAISES(Connect(host, 21), EIdSocksFieldTooLong, c.Message);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // The connection to the proxy is made, but the fields are checked before the first byte. Even
    // the SOCKS 5 greeting is held back when the password is too long.
    EXPECT_EQ(proxy.Received(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, SocksLongFieldTest, ::testing::ValuesIn(LongFieldCases));

// 65536 + 21 cut to sixteen bits is 21, a valid port, so silent truncation would connect to the
// wrong service. The check has to come before the port is split into bytes.
TEST_F(SocksTest, TargetPortOutsideTwoBytesIsRefusedBeforeAnythingIsSent)
{
    // The script serves two connections, one per version in the loop; Received(0) and Received(1)
    // below are their separate records.
    ScriptedServer proxy([](PeerSocket& APeer, int) { APeer.WaitClosed(5000); }, 2);
    for (TSocksVersion version : {svSocks4, svSocks5}) {
        FHandler->Activate();
        UseProxy(version, proxy.Port());
        if (const auto e = RAISED(Connect("127.0.0.1", 65536 + 21), EIdSocketError)) {
            EXPECT_EQ(e->SocketErrorCode(), Id_WSAEINVAL);
        }
        FHandler->Deactivate();
    }
    ASSERT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(proxy.Received(0), "");
    EXPECT_EQ(proxy.Received(1), "");
}

// The accepted side of the limit: 255 is the largest length one byte can hold, and it must go out
// as an unsigned byte.
TEST_F(SocksTest, Socks5FieldsOf255BytesAreSent)
{
    const std::string user(255, 'u'), password(255, 'p'), host(255, 'h');
    ScriptedServer proxy([](PeerSocket& APeer, int) {
        APeer.ReadExact(3);
        APeer.Send(Bytes({5, 2}));
        APeer.ReadExact(3 + 255 + 255);
        APeer.Send(Bytes({1, 0}));
        APeer.ReadExact(7 + 255);
        APeer.Send(Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + TargetByte);
        APeer.WaitClosed(5000);
    });
    UseProxy(svSocks5, proxy.Port());
    Socks().SetAuthentication(saUsernamePassword);
    Socks().SetUsername(user);
    Socks().SetPassword(password);
    Connect(host, 21);
    EXPECT_EQ(ReadOne(), TargetByte);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    // Skips the greeting; 257 bytes cover the credentials version, the length and the whole user
    // name.
    EXPECT_EQ(proxy.Received().substr(3, 2 + 255), Bytes({1, 255}) + user);
    // The request starts after 3 greeting bytes and 3 + 255 + 255 credentials bytes, at offset
    // 516.
    EXPECT_EQ(proxy.Received().substr(3 + 3 + 255 + 255, 5), Bytes({5, 1, 0, 3, 255}));
}

// SOCKS 4 and 4A fields end at a zero byte, so one inside a field would shift the rest. Sent as it
// is, the user "u", zero, "x" would be read by a 4A proxy as user "u" and host "x".
TEST_F(SocksTest, Socks4FieldWithNulIsRefused)
{
    ScriptedServer proxy([](PeerSocket& APeer, int) { APeer.WaitClosed(5000); }, 2);
    UseProxy(svSocks4A, proxy.Port());
    // The explicit length 3 keeps the embedded zero; built from the literal alone, the string
    // would end after "u".
    Socks().SetUsername(std::string("u\0x", 3));
    EXPECT_THROW(Connect("host", 21), EIdInvalidCommandText);
    FHandler->Deactivate();
    // With a valid user name, the second error can come from the host alone.
    Socks().SetUsername("u");
    FHandler->Activate();
    EXPECT_THROW(Connect(std::string("ho\0st", 5), 21), EIdInvalidCommandText);
    FHandler->Deactivate();
    ASSERT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(proxy.Received(0), "");
    EXPECT_EQ(proxy.Received(1), "");
}

// The version is looked at before the handler, so svNoSocks returns quietly even without one. With
// a real version there is no connection to talk over, and the call raises.
TEST_F(SocksTest, SettingsWithoutAHandlerRefuseToNegotiate)
{
    TIdSocksInfo info;
    info.NegotiateProxy("host", 21); // svNoSocks: nothing to do
    info.SetVersion(svSocks5);
    EXPECT_THROW(info.NegotiateProxy("host", 21), EIdClosedSocket);
}

// Through a real SOCKS 5 proxy to a scripted target.
class RealSocksTest : public SocksTest,
                      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(RealSocksTest, RelaysToTheTarget)
{
    const std::string user = GetParam().first, password = GetParam().second;
    SocksProxy proxy(user, password);
    ScriptedServer target([](PeerSocket& APeer, int) {
        // The target speaks first, so its greeting may arrive directly behind the proxy's reply
        // and must not be lost in the negotiation.
        APeer.Send("220 target\r\n");
        if (APeer.ReadExact(4) == "ping")
            APeer.Send("pong");
        APeer.WaitClosed(5000);
    });
    UseProxy(svSocks5, proxy.Port());
    // An empty user means an open proxy. The settings then keep their default, saNoAuthentication,
    // and no credentials are offered.
    if (!user.empty()) {
        Socks().SetAuthentication(saUsernamePassword);
        Socks().SetUsername(user);
        Socks().SetPassword(password);
    }
    Connect("127.0.0.1", target.Port());
    std::string got;
    // TCP may deliver the 12 bytes of the greeting in several pieces, so they are collected in a
    // loop. Asking for just the remainder keeps each read within the 64-byte buffer and leaves
    // later bytes alone.
    while (got.size() < 12 && FHandler->IsReadable(5000)) {
        char buffer[64];
        int32_t n = FHandler->ReceiveInto(buffer, static_cast<int32_t>(12 - got.size()));
        // A result of 0 or below must stop the test here: 0 would keep the loop going, and a
        // negative value would turn into a huge length in append.
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "220 target\r\n");
    ASSERT_EQ(FHandler->SendFrom("ping", 4), 4);
    got.clear();
    while (got.size() < 4 && FHandler->IsReadable(5000)) {
        char buffer[4];
        int32_t n = FHandler->ReceiveInto(buffer, static_cast<int32_t>(4 - got.size()));
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "pong");
    FHandler->Deactivate();
    ASSERT_TRUE(target.WaitDone(5000));
    EXPECT_EQ(target.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Proxy, RealSocksTest,
                         ::testing::Values(std::make_pair("", ""), std::make_pair("proxyuser", "proxypass")),
                         [](const auto& AInfo) { return std::string(*AInfo.param.first ? "WithPassword" : "Open"); });

TEST_F(SocksTest, RealProxyRefusesWrongCredentials)
{
    SocksProxy proxy("proxyuser", "proxypass");
    UseProxy(svSocks5, proxy.Port());
    Socks().SetAuthentication(saUsernamePassword);
    Socks().SetUsername("proxyuser");
    Socks().SetPassword("wrong");
    // Any SOCKS error is accepted, because how the refusal is expressed depends on the proxy.
    // Credentials come before the connect request, so nothing has to listen on port 21.
    EXPECT_THROW(Connect("127.0.0.1", 21), EIdSocksError);
}

// The settings object of a handler: created on first read, referred to when owned by a
// component, copied when not.
TEST(SocksInfoOwnershipTest, FirstReadCreatesEmptySettings)
{
    TIdIOHandlerSocket handler;
    TIdSocksInfo* info = handler.SocksInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Version(), svNoSocks);
    EXPECT_EQ(info->Port(), 1080);
    EXPECT_EQ(info->Authentication(), saNoAuthentication);
    // The handler holds these settings without a component owner; OwnerHandler is the separate
    // link that negotiation uses.
    EXPECT_EQ(info->Owner(), nullptr);
    EXPECT_EQ(info->OwnerHandler(), &handler);
    // The object is created once; later reads return the same one, so settings made through it are
    // kept.
    EXPECT_EQ(handler.SocksInfo(), info);
}

TEST(SocksInfoOwnershipTest, OwnedSettingsAreReferredToUntilTheyGo)
{
    TIdIOHandlerSocket handler;
    auto owner = std::make_unique<TComponent>(nullptr);
    // Owned by the component, which frees it; the handler merely refers to it.
    auto* shared = new TIdSocksInfo(owner.get());
    shared->SetVersion(svSocks4);
    handler.SetSocksInfo(shared);
    EXPECT_EQ(handler.SocksInfo(), shared);
    EXPECT_EQ(shared->OwnerHandler(), &handler);
    owner.reset(); // frees the settings; the handler forgets them
    // Had the handler kept its old pointer, this would read freed memory. The new pointer is not
    // compared with the old one, because an allocator may reuse the address.
    TIdSocksInfo* fresh = handler.SocksInfo();
    EXPECT_EQ(fresh->Version(), svNoSocks);
    EXPECT_EQ(fresh->OwnerHandler(), &handler);
}

// The source has no owner to announce its end, so the handler takes the values into its own object
// and does not depend on the source's lifetime.
TEST(SocksInfoOwnershipTest, UnownedSettingsAreCopied)
{
    TIdIOHandlerSocket handler;
    TIdSocksInfo source;
    source.SetVersion(svSocks5);
    source.SetHost("proxy");
    source.SetPort(1081);
    source.SetAuthentication(saUsernamePassword);
    source.SetUsername("u");
    source.SetPassword("p");
    handler.SetSocksInfo(&source);
    TIdSocksInfo* info = handler.SocksInfo();
    EXPECT_NE(info, &source);
    EXPECT_EQ(info->Version(), svSocks5);
    EXPECT_EQ(info->Host(), "proxy");
    EXPECT_EQ(info->Port(), 1081);
    EXPECT_EQ(info->Authentication(), saUsernamePassword);
    EXPECT_EQ(info->Username(), "u");
    EXPECT_EQ(info->Password(), "p");
    EXPECT_EQ(info->OwnerHandler(), &handler);
    // Copying does not bind the source to the handler.
    EXPECT_EQ(source.OwnerHandler(), nullptr);
}

TEST(SocksInfoOwnershipTest, SwitchingFromReferredToCopiedAndToNone)
{
    TIdIOHandlerSocket handler;
    TComponent owner(nullptr);
    auto* shared = new TIdSocksInfo(&owner);
    handler.SetSocksInfo(shared);
    TIdSocksInfo loose;
    loose.SetHost("other");
    handler.SetSocksInfo(&loose);
    // The copy must go into a new object. Written into the settings referred to until now, it
    // would change an object that belongs to another owner.
    EXPECT_NE(handler.SocksInfo(), shared);
    EXPECT_EQ(handler.SocksInfo()->Host(), "other");
    // The settings left behind lose their link to the handler, so they no longer point at
    // something that may be freed before them.
    EXPECT_EQ(shared->OwnerHandler(), nullptr);
    // Null drops the current settings; the next read creates empty ones again.
    handler.SetSocksInfo(nullptr);
    EXPECT_EQ(handler.SocksInfo()->Host(), "");
}

TEST(SocksInfoOwnershipTest, AssignCopiesOnlyBetweenSettings)
{
    TIdIOHandlerSocket handler;
    TIdSocksInfo a, b;
    a.SetHost("h");
    a.SetOwnerHandler(&handler);
    b.Assign(&a);
    EXPECT_EQ(b.Host(), "h");
    // The link to a handler is not a setting: Assign copies the values but leaves the receiver
    // unbound.
    EXPECT_EQ(b.OwnerHandler(), nullptr);
    TStringList list;
    // An unrelated class is refused in both directions, so a mistaken Assign raises and does not
    // silently copy nothing.
    EXPECT_THROW(b.Assign(&list), EConvertError);
    EXPECT_THROW(list.Assign(&a), EConvertError);
}
