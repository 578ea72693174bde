// The stack's own services: IPv4 text, error texts, the native error map, the result
// check, name and service look-up, socket sets.
#include <cerrno>
#include <initializer_list>
#include <netdb.h>
#include <thread>

#include <gtest/gtest.h>

#include "base/IdException.h"
#include "stack/IdStackWindows.h"
#include "tests/support/Raises.h"
#include "tests/support/StackFixture.h"

using namespace plovik;
using namespace plovik::test;


namespace {

struct IPTextCase {
    const char* Text;
    // 0 is text that is no address, 1 a dotted form with two to four parts, 2 a single number,
    // which may have trailing dots.
    int32_t Kind;
    const char* Address; // dotted form of the four bytes when valid
};

// The last part fills the bytes left over: 10.1.2 becomes 10.1.0.2. Its limit therefore grows as
// parts are left out, from 255 with four parts to 65535 with three, 16777215 with two and
// 4294967295 with one. A part may be hexadecimal with $, 0x or X in front. A leading blank or plus
// sign is accepted, a trailing blank is not.
const IPTextCase IPTextCases[] = {
    {"10.0.0.1", 1, "10.0.0.1"},
    {"10.1", 1, "10.0.0.1"},
    {"10.1.2", 1, "10.1.0.2"},
    {"167772161", 2, "10.0.0.1"},
    {"4294967295", 2, "255.255.255.255"},
    {"4294967296", 0, nullptr},
    {"10.0.0.256", 0, nullptr},
    {"10.16777215", 1, "10.255.255.255"},
    {"10.16777216", 0, nullptr},
    {"1.2.65535", 1, "1.2.255.255"},
    {"1.2.65536", 0, nullptr},
    {"256.1", 0, nullptr},
    {"7.", 2, "0.0.0.7"},
    {"7..", 2, "0.0.0.7"},
    {"1..3", 0, nullptr},
    {"1.2.3.4.5", 0, nullptr},
    {"$0A.0x0.X0.1", 1, "10.0.0.1"},
    {" 127.0.0.1", 1, "127.0.0.1"},
    {"127.0.0.1 ", 0, nullptr},
    {"+1.2.3.4", 1, "1.2.3.4"},
    {"-1.2.3.4", 0, nullptr},
    {"", 0, nullptr},
    {".1.2.3", 0, nullptr},
    {"ftp.example.org", 0, nullptr},
    {"localhost", 0, nullptr},
    {"1.2.3.4a", 0, nullptr},
};

class IPTextTest : public StackTest, public ::testing::WithParamInterface<IPTextCase> {};

void PrintTo(const IPTextCase& ACase, std::ostream* AOut)
{
    *AOut << "[" << ACase.Text << "] kind " << ACase.Kind;
}

} // namespace

// The parser, the kind query and the literal test must agree on one text. The bytes are checked by
// two routes, once from the parser and once through TextToAddress, which raises where the parser
// returns 0.
TEST_P(IPTextTest, KindAndAddressBytes)
{
    const IPTextCase& c = GetParam();
    TIdIPv4Address address{};
    EXPECT_EQ(TIdStack::ParseIPText(c.Text, address), c.Kind) << c.Text;
    EXPECT_EQ(TheStack->IPKind(c.Text), c.Kind);
    EXPECT_EQ(TheStack->IsIPLiteral(c.Text), c.Kind != 0);
    if (c.Address != nullptr) {
        EXPECT_EQ(TheStack->AddressToText(address), c.Address);
        EXPECT_EQ(TheStack->AddressToText(TheStack->TextToAddress(c.Text)), c.Address);
    } else {
        // The message begins with the text as given, so for empty text it starts directly with a
        // blank.
        EXPECT_RAISES(TheStack->TextToAddress(c.Text), EIdInvalidIPAddress,
                      std::string(c.Text) + " is not a valid IP address.") << "no error for " << c.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IPTextTest, ::testing::ValuesIn(IPTextCases));

TEST_F(StackTest, AddressValueIsMostSignificantByteFirst)
{
    EXPECT_EQ(TheStack->TextToAddressValue("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(TheStack->TextToAddressValue("0.0.0.1"), 1u);
    EXPECT_TRUE(TheStack->IsIPKind("167772161", 2));
    // The kinds exclude each other; a single number is not also of the dotted kind.
    EXPECT_FALSE(TheStack->IsIPKind("167772161", 1));
}

namespace {

struct ErrorTextCase {
    int32_t Code;
    const char* Message;
};

// The first line carries the number for every code, and a code without a text leaves the second
// line empty, as with 10093, 0 and -5. The blank after "block." and the absent full stop after
// "empty" belong to the expected texts, so tidying them would break the comparison.
const ErrorTextCase ErrorTextCases[] = {
    {Id_WSAECONNREFUSED, "Socket Error # 10061\r\nConnection refused."},
    {Id_WSAHOST_NOT_FOUND, "Socket Error # 11001\r\nHost not found."},
    {Id_WSANOTINITIALISED, "Socket Error # 10093\r\n"},
    {Id_WSAEWOULDBLOCK, "Socket Error # 10035\r\nOperation would block. "},
    {Id_WSAENOTEMPTY, "Socket Error # 10066\r\nDirectory not empty"},
    {Id_WSAEINTR, "Socket Error # 10004\r\nInterrupted system call."},
    {Id_WSAEADDRINUSE, "Socket Error # 10048\r\nAddress already in use."},
    {Id_WSAESHUTDOWN, "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
    {0, "Socket Error # 0\r\n"},
    {-5, "Socket Error # -5\r\n"},
};

class SocketErrorTextTest : public StackTest, public ::testing::WithParamInterface<ErrorTextCase> {};

void PrintTo(const ErrorTextCase& ACase, std::ostream* AOut)
{
    *AOut << "code " << ACase.Code;
}

} // namespace

TEST_P(SocketErrorTextTest, MessageForCode)
{
    EXPECT_EQ(TheStack->SocketErrorText(GetParam().Code), GetParam().Message);
}

INSTANTIATE_TEST_SUITE_P(Table, SocketErrorTextTest, ::testing::ValuesIn(ErrorTextCases));

namespace {

struct NativeErrorCase {
    // Says which numbering Native belongs to. errno values and getaddrinfo results are separate
    // sets, so a number has no meaning without its kind.
    TIdNativeErrorKind Kind;
    int32_t Native;
    int32_t WinSock;
};

// Several native numbers may share one Windows number: EPIPE and ESHUTDOWN both become
// Id_WSAESHUTDOWN.
const NativeErrorCase NativeErrorCases[] = {
    {nekErrno, ECONNREFUSED, Id_WSAECONNREFUSED}, {nekErrno, EADDRINUSE, Id_WSAEADDRINUSE}, {nekErrno, EBADF, Id_WSAEBADF},
    {nekErrno, ENOTSOCK, Id_WSAENOTSOCK},     {nekErrno, EINTR, Id_WSAEINTR},      {nekErrno, ECONNRESET, Id_WSAECONNRESET},
    {nekErrno, ECONNABORTED, Id_WSAECONNABORTED}, {nekErrno, EPIPE, Id_WSAESHUTDOWN},      {nekErrno, ESHUTDOWN, Id_WSAESHUTDOWN},
    {nekErrno, ETIMEDOUT, Id_WSAETIMEDOUT},    {nekErrno, EAGAIN, Id_WSAEWOULDBLOCK},     {nekErrno, EINPROGRESS, Id_WSAEINPROGRESS},
    {nekErrno, EINVAL, Id_WSAEINVAL},       {nekErrno, EACCES, Id_WSAEACCES},     {nekErrno, EADDRNOTAVAIL, Id_WSAEADDRNOTAVAIL},
    {nekErrno, ENETUNREACH, Id_WSAENETUNREACH},  {nekErrno, EHOSTUNREACH, Id_WSAEHOSTUNREACH}, {nekErrno, ENOTCONN, Id_WSAENOTCONN},
    {nekErrno, EISCONN, Id_WSAEISCONN},      {nekErrno, EMFILE, Id_WSAEMFILE},     {nekErrno, ENOTEMPTY, Id_WSAENOTEMPTY},
    {nekAddrInfo, EAI_NONAME, Id_WSAHOST_NOT_FOUND}, {nekAddrInfo, EAI_AGAIN, Id_WSATRY_AGAIN},
    // A number with no counterpart stays as it is.
    {nekErrno, 0, 0},                {nekErrno, ENOENT, ENOENT},
};

// Uses no stack fixture, since MapNativeError is a free function that works without TheStack.
class NativeErrorMapTest : public ::testing::TestWithParam<NativeErrorCase> {};

void PrintTo(const NativeErrorCase& ACase, std::ostream* AOut)
{
    *AOut << (ACase.Kind == nekErrno ? "errno " : "addrinfo ") << ACase.Native << " to " << ACase.WinSock;
}

} // namespace

TEST_P(NativeErrorMapTest, MapsToWindowsSocketsNumber)
{
    EXPECT_EQ(MapNativeError(GetParam().Kind, GetParam().Native), GetParam().WinSock)
        << "native " << GetParam().Native;
}

INSTANTIATE_TEST_SUITE_P(Table, NativeErrorMapTest, ::testing::ValuesIn(NativeErrorCases));

// Removes the parentheses around a list: ID_UNPAREN (A, B) becomes A, B, and ID_UNPAREN () becomes
// nothing. The parentheses are what lets a list with commas pass as one macro argument.
#define ID_UNPAREN(...) __VA_ARGS__

// A native number written on two lines of the list would map to the first one only.
TEST(SocketErrorListTest, EveryNativeNumberMapsToItsOwnLineAndBack)
{
// Expanded once for each line of ID_SOCKET_ERRORS. The native numbers on a line must map to that
// line's Number, and the reverse look-up must give a number that maps back to it. A line without
// errno values must give 0 in reverse; its empty lists make the loops run zero times.
#define ID_CHECK_LINE(Name, Number, Text, Errnos, Resolver)                                    \
    for (int32_t native : std::initializer_list<int32_t>{ID_UNPAREN Errnos})                   \
        EXPECT_EQ(MapNativeError(nekErrno, native), Number) << #Name << " errno " << native;   \
    for (int32_t native : std::initializer_list<int32_t>{ID_UNPAREN Resolver})                 \
        EXPECT_EQ(MapNativeError(nekAddrInfo, native), Number) << #Name << " code " << native; \
    if (std::initializer_list<int32_t>{ID_UNPAREN Errnos}.size() != 0) {                       \
        EXPECT_EQ(MapNativeError(nekErrno, NativeErrorNumber(Number)), Number) << #Name;       \
    } else {                                                                                   \
        EXPECT_EQ(NativeErrorNumber(Number), 0) << #Name;                                      \
    }
    ID_SOCKET_ERRORS(ID_CHECK_LINE)
#undef ID_CHECK_LINE
    EXPECT_EQ(NativeErrorNumber(Id_WSAECONNREFUSED), ECONNREFUSED);
    // Of the two errno values that map to this number, the reverse look-up gives ESHUTDOWN and not
    // EPIPE.
    EXPECT_EQ(NativeErrorNumber(Id_WSAESHUTDOWN), ESHUTDOWN);
    // 0 also stands for a number that is not in the list.
    EXPECT_EQ(NativeErrorNumber(12345), 0);
}

TEST_F(StackTest, CheckSocketResultPassesSuccessAndIgnoredCodes)
{
    TheStack->SetLastErrorCode(0);
    EXPECT_FALSE(TheStack->CheckSocketResult(0));
    // Results other than Id_SOCKET_ERROR are success, such as a byte count of 12, and leave the
    // recorded code alone.
    EXPECT_FALSE(TheStack->CheckSocketResult(12));
    EXPECT_EQ(TheStack->LastErrorCode(), 0);

    // Plays the part of a failed system call. The check reads errno itself, so no other call may
    // come between the two lines.
    errno = ECONNRESET;
    // True means that the call failed with a tolerated code. The matching code is second in the
    // list, so the whole list has to be searched.
    EXPECT_TRUE(TheStack->CheckSocketResult(Id_SOCKET_ERROR, {Id_WSAEADDRINUSE, Id_WSAECONNRESET}));
    EXPECT_EQ(TheStack->LastErrorCode(), Id_WSAECONNRESET);
}

// A caller that tolerates a code raises it itself a little later, while a name look-up
// left to end on its own thread may fail in between: the caller keeps its own code.
TEST_F(StackTest, ATolerantCheckKeepsItsCodeWhenAnotherThreadsLookUpFails)
{
    errno = ECONNRESET;
    int32_t code = 0;
    // This form also hands the code to the caller, who can then raise it later without depending
    // on the recorded one.
    ASSERT_TRUE(TheStack->CheckSocketResult(Id_SOCKET_ERROR, {Id_WSAECONNRESET}, code));
    // The thread is joined before the checks, so its failure certainly falls between the caller's
    // check and the caller's use of the code.
    std::thread([] {
        // An empty label: the resolver refuses the name itself, so no query leaves the machine.
        if (const auto e = RAISED(TheStack->SockHostAddresses("no-such-host..invalid"), EIdSocketError)) {
            EXPECT_EQ(e->SocketErrorCode(), Id_WSAHOST_NOT_FOUND);
        }
        EXPECT_EQ(TheStack->LastErrorCode(), Id_WSAHOST_NOT_FOUND);
    }).join();
    EXPECT_EQ(code, Id_WSAECONNRESET);
    // The recorded code is kept per thread: the other thread saw its own failure, and this one
    // still has the reset.
    EXPECT_EQ(TheStack->LastErrorCode(), Id_WSAECONNRESET);

    // Success sets the code to 0, so one from an earlier failure cannot be mistaken for a new one.
    EXPECT_FALSE(TheStack->CheckSocketResult(5, {Id_WSAECONNRESET}, code));
    EXPECT_EQ(code, 0);
}

TEST_F(StackTest, CheckSocketResultRaisesTheRecordedCode)
{
    // A real failed call: closing no socket.
    int32_t result = TheStack->SockClose(-1);
    // The system reports EBADF, which becomes 10009. The tolerated list holds a different code, so
    // the check raises.
    if (const auto e = RAISED(TheStack->CheckSocketResult(result, {Id_WSAEADDRINUSE}), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAEBADF);
        EXPECT_EQ(e->Message(), "Socket Error # 10009\r\nBad file number.");
    }
    // Raising does not replace recording: the code can still be read after the exception.
    EXPECT_EQ(TheStack->LastErrorCode(), Id_WSAEBADF);
}

TEST_F(StackTest, ResolveToAddressKeepsLiteralsAndMapsLocalhost)
{
    EXPECT_EQ(TheStack->ResolveToAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(TheStack->ResolveToAddress("LocalHost"), "127.0.0.1");
    EXPECT_EQ(TheStack->ResolveToAddress("LOCALHOST"), "127.0.0.1");
    EXPECT_EQ(TheStack->ResolveToAddress("192.168.1.10"), "192.168.1.10");
    // A literal comes back as it was written. "10.1" is expanded to four bytes later, when the
    // text is turned into an address.
    EXPECT_EQ(TheStack->ResolveToAddress("10.1"), "10.1");
}

TEST_F(StackTest, UnknownHostRaisesHostNotFound)
{
    // An empty label: the resolver refuses the name itself, so no query leaves the machine.
    if (const auto e = RAISED(TheStack->ResolveToAddress("no-such-host..invalid"), EIdSocketError)) {
        EXPECT_EQ(e->SocketErrorCode(), Id_WSAHOST_NOT_FOUND);
        EXPECT_EQ(e->Message(), "Socket Error # 11001\r\nHost not found.");
    }
    EXPECT_EQ(TheStack->LastErrorCode(), Id_WSAHOST_NOT_FOUND);
}

TEST_F(StackTest, ServiceByName)
{
    EXPECT_EQ(TheStack->SockServiceByName("ftp"), 21);
    // Text that is a number is taken as the port itself and needs no entry in the services
    // database.
    EXPECT_EQ(TheStack->SockServiceByName("2121"), 2121);
    ASSERT_RAISES(TheStack->SockServiceByName("abc"), EIdInvalidServiceName,
                  "abc is not a valid service.");
}

TEST_F(StackTest, ServiceByPortListsNameAndAliases)
{
    std::unique_ptr<TStringList> names = TheStack->SockServiceByPort(21);
    ASSERT_GE(names->Count(), 1);
    // The official name comes first, with aliases after it, so the count may be larger than 1.
    EXPECT_EQ(names->Strings(0), "ftp");
    // A port that no service uses gives an empty list.
    EXPECT_EQ(TheStack->SockServiceByPort(65001)->Count(), 0);
}

// Compared with the system's own conversions, so the test holds on either kind of machine. On a
// little-endian one 0x1234 becomes 0x3412; on a big-endian one it stays the same.
TEST_F(StackTest, ByteOrderConversions)
{
    EXPECT_EQ(TheStack->HostToNetShort(0x1234), htons(0x1234));
    EXPECT_EQ(TheStack->NetToHostShort(htons(0x1234)), 0x1234);
    EXPECT_EQ(TheStack->HostToNetLong(0x01020304u), htonl(0x01020304u));
    EXPECT_EQ(TheStack->NetToHostLong(htonl(0x01020304u)), 0x01020304u);
}

TEST_F(StackTest, HostNameIsTheSystemsName)
{
    // Zero-filled and passed with one byte less than its size, so the name is terminated even if
    // the system cuts it.
    char expected[256] = {};
    ::gethostname(expected, sizeof expected - 1);
    EXPECT_EQ(TheStack->SockHostName(), std::string(expected));
}

TEST_F(StackTest, NewSocketDescriptorGivesASocket)
{
    TIdStackSocketHandle s = TheStack->NewSocketDescriptor(Id_SOCK_STREAM, 0);
    ASSERT_NE(s, Id_INVALID_SOCKET);
    // Starts at -1, so an option call that reports success without writing the value is noticed.
    int32_t value = -1, length = 4;
    EXPECT_EQ(TheStack->SockGetOption(s, SOL_SOCKET, SO_TYPE, &value, length), 0);
    EXPECT_EQ(value, SOCK_STREAM);
    EXPECT_EQ(TheStack->SockClose(s), 0);
    // Not a socket type this family has.
    EXPECT_THROW(TheStack->NewSocketDescriptor(99, 0), EIdInvalidSocket);
}

// The last part, 400, does not fit a byte. The text is converted before the system is called, so
// the error is the address exception and not a socket error. The socket is still open afterwards
// and has to be closed.
TEST_F(StackTest, BadAddressTextRaisesBeforeAnyConnect)
{
    TIdStackSocketHandle s = TheStack->NewSocketDescriptor(Id_SOCK_STREAM, 0);
    EXPECT_RAISES(TheStack->SockConnect(s, Id_AF_INET, "1.2.3.400", 21), EIdInvalidIPAddress,
                  "1.2.3.400 is not a valid IP address.");
    TheStack->SockClose(s);
}

// The numbers are plain values and not open sockets, since the list just stores them. Slot 63
// holds 100 + 63.
TEST(SocketListTest, HoldsAtMost64Sockets)
{
    TIdSocketListWindows list;
    for (int i = 0; i < 64; ++i)
        list.AddSocket(100 + i);
    EXPECT_EQ(list.SocketCount(), 64);
    // The refused socket must leave the list as it was, which the next line checks.
    ASSERT_RAISES(list.AddSocket(500), EIdStackSetSizeExceeded, "Set Size Exceeded.") << "65th socket accepted";
    EXPECT_EQ(list.SocketCount(), 64);
    EXPECT_EQ(list.ItemAt(63), 163);
    EXPECT_THROW(list.ItemAt(64), EIdStackSetSizeExceeded);
    EXPECT_THROW(list.ItemAt(-1), EIdStackSetSizeExceeded);
}

// Removing 11 puts 13 into its slot, giving 10, 13, 12. Order is not kept, so a loop that removes
// by index has to look at the same index again.
TEST(SocketListTest, RemovalMovesTheLastIntoTheGap)
{
    TIdSocketListWindows list;
    for (int s : {10, 11, 12, 13})
        list.AddSocket(s);
    list.RemoveSocket(11);
    ASSERT_EQ(list.SocketCount(), 3);
    EXPECT_EQ(list.ItemAt(0), 10);
    EXPECT_EQ(list.ItemAt(1), 13);
    EXPECT_EQ(list.ItemAt(2), 12);
    list.RemoveSocket(99); // not in the set: ignored
    EXPECT_EQ(list.SocketCount(), 3);
    // Index 3 was valid before the removal; the bound is the current count and not the capacity of
    // 64.
    EXPECT_THROW(list.ItemAt(3), EIdStackSetSizeExceeded);
}

TEST_F(StackTest, SelectKeepsOnlyReadySockets)
{
    int quiet[2], busy[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, busy), 0);
    ASSERT_EQ(::write(busy[1], "x", 1), 1);
    TIdSocketListWindows list;
    list.AddSocket(quiet[0]);
    list.AddSocket(busy[0]);
    // SockSelect rewrites the list in place: sockets that are not ready are dropped and the count
    // of ready ones is returned. A caller that waits repeatedly has to fill the list again before
    // each call.
    EXPECT_EQ(TheStack->SockSelect(&list, nullptr, nullptr, 1000), 1);
    ASSERT_EQ(list.SocketCount(), 1);
    EXPECT_EQ(list.ItemAt(0), busy[0]);

    TIdSocketListWindows none;
    none.AddSocket(quiet[0]);
    // A time of 0 polls without waiting. Nothing is ready, so the result is 0 and the list comes
    // back empty.
    EXPECT_EQ(TheStack->SockSelect(&none, nullptr, nullptr, 0), 0);
    EXPECT_EQ(none.SocketCount(), 0);
    for (int fd : {quiet[0], quiet[1], busy[0], busy[1]})
        ::close(fd);
}

TEST_F(StackTest, LocalAddressListIsRefilledAndKeptByTheStack)
{
    TStringList* first = nullptr;
    try {
        first = TheStack->LocalAddressList();
    } catch (const EIdSocketError& e) {
        // Whether the host's own name resolves depends on the machine's set-up, so a failure here
        // skips the test.
        GTEST_SKIP() << "this host's name has no address: " << e.Message();
    }
    ASSERT_NE(first, nullptr);
    ASSERT_GE(first->Count(), 1);
    EXPECT_EQ(TheStack->IPKind(first->Strings(0)), 1);
    // The same object is filled again and returned, so the pointer stays valid but its contents
    // may change with the next call. It belongs to the stack, and callers must not free it.
    EXPECT_EQ(TheStack->LocalAddressList(), first);
    EXPECT_EQ(TheStack->FirstLocalAddress(), first->Strings(0));
}

namespace {

// Datagrams are outside the TCP paths but part of the stack: what one loopback UDP
// socket sends to another arrives whole, with the sender's address and port.
TEST_F(StackTest, DatagramsArriveWithTheSendersAddress)
{
    constexpr int32_t SockDgram = 2;
    TIdStackSocketHandle a = TheStack->SockCreate(Id_AF_INET, SockDgram, 0);
    TIdStackSocketHandle b = TheStack->SockCreate(Id_AF_INET, SockDgram, 0);
    ASSERT_NE(a, Id_INVALID_SOCKET);
    ASSERT_NE(b, Id_INVALID_SOCKET);
    // Port 0 lets the system choose a free port, which is why the names are read back below before
    // anything is sent.
    ASSERT_FALSE(TheStack->CheckSocketResult(TheStack->SockBind(a, Id_AF_INET, "127.0.0.1", 0)));
    ASSERT_FALSE(TheStack->CheckSocketResult(TheStack->SockBind(b, Id_AF_INET, "127.0.0.1", 0)));
    int32_t family = 0, portA = 0, portB = 0;
    std::string ipA, ipB;
    TheStack->SockLocalName(a, family, ipA, portA);
    TheStack->SockLocalName(b, family, ipB, portB);
    EXPECT_EQ(family, Id_AF_INET);

    EXPECT_EQ(TheStack->SockSendTo(a, "ping", 4, 0, "127.0.0.1", portB), 4);
    ASSERT_TRUE(TheStack->SockIsReadable(b, 5000));
    char buffer[16] = {};
    std::string from;
    int32_t fromPort = 0;
    // Returns the size of the datagram, 4, and not the 16 bytes the buffer could take.
    EXPECT_EQ(TheStack->SockRecvFrom(b, buffer, sizeof buffer, 0, from, fromPort), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, portA);

    // A port the two port bytes cannot hold is refused, not cut.
    EXPECT_EQ(TheStack->SockSendTo(a, "x", 1, 0, "127.0.0.1", 65536 + portB), Id_SOCKET_ERROR);
    // Cut to sixteen bits, 65536 + portB would be portB and the datagram would arrive. The short
    // wait shows that nothing did.
    EXPECT_FALSE(TheStack->SockIsReadable(b, 50));
    TheStack->SockClose(a);
    TheStack->SockClose(b);
}

} // namespace
