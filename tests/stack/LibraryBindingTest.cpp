// The run-time binding of the socket library: entries before loading, binding on
// first call, one start-up per process, failed loads and start-ups that keep nothing,
// and the entries after unloading.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/auxv.h>

#include <gtest/gtest.h>

#include "stack/IdComponent.h"
#include "base/IdException.h"
#include "stack/IdStack.h"
#include "stack/IdStackWindows.h"
#include "stack/IdWinSock2.h"

using namespace plovik;

namespace {

// Exits 0 when AFn raises the stub error for AName with code WSANOTINITIALISED, else 1.
template <typename F>
[[noreturn]] void ExpectStubError(F AFn, const std::string& AName)
{
    // The exit code tells the outcomes apart: 1 is a stub error with the wrong contents, 2 another
    // exception, and 3 a call that returned without raising. _Exit ends the process at once,
    // without running static destructors or exit handlers.
    try {
        AFn();
    } catch (const EIdWS2StubError& e) {
        // The full message is the base message, a colon with a blank, and the system text, which
        // brings its own full stop. AName is the Windows name of the entry, not the symbol looked
        // up in the library.
        const bool ok = e.SystemErrorCode() == Id_WSANOTINITIALISED &&
                        e.Message() == "Error on call Winsock2 library function " + AName +
                                           ": Successful WSAStartup not yet performed." &&
                        e.BaseMessage() == "Error on call Winsock2 library function " + AName &&
                        e.SystemErrorText() == "Successful WSAStartup not yet performed.";
        std::_Exit(ok ? 0 : 1);
    } catch (...) {
        std::_Exit(2);
    }
    std::_Exit(3);
}

// Ends a death test's process with the reason on the error output, which the test shows.
[[noreturn]] void Fail(const std::string& AWhy)
{
    // stderr is unbuffered, so the text is out before _Exit, which need not flush streams.
    std::fprintf(stderr, "%s\n", AWhy.c_str());
    std::_Exit(1);
}

// A library that loads but has none of the socket functions: the dynamic loader itself,
// which depends on no other library that could lend them.
std::string LibraryWithoutSockets()
{
    // AT_BASE holds the address where the kernel mapped the program's dynamic loader, and dladdr
    // turns an address into the file mapped there. A statically linked program has no loader and
    // ends in Fail.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(::getauxval(AT_BASE)), &info) == 0 || info.dli_fname == nullptr)
        Fail("the dynamic loader's file is unknown");
    return info.dli_fname;
}

// Asserts that no stack and no loaded library are left behind.
void ExpectNothingKept()
{
    // The stack and the library are checked apart because they have separate lifetimes: the
    // library may outlast the stack after a normal run, but after a failed start neither may
    // remain.
    if (TheStack != nullptr || NetComponentCount != 0)
        Fail("a stack was left behind");
    if (IdWinSock2::SocketLibraryLoaded() || SocketLibraryStarted)
        Fail("the library was kept");
}

// The threadsafe style runs the test program anew for each child instead of only forking it. The
// load and start counts checked below therefore begin at zero, even if the parent process already
// has the library.
class LibraryBindingDeathTest : public ::testing::Test {
protected:
    // Each check runs in a fresh process, where no stack has loaded the library yet.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(LibraryBindingDeathTest, EntryCalledBeforeTheStackExistsRaisesTheStubError)
{
    // Exit code 4 means the child did not begin without a stack and library, so the stub check
    // would have proved nothing. The arguments hardly matter, since the entry has to raise before
    // any socket function is reached.
    EXPECT_EXIT(
        {
            if (TheStack != nullptr || IdWinSock2::SocketLibraryLoaded())
                std::_Exit(4);
            char c;
            ExpectStubError([&] { IdWinSock2::recv(0, &c, 1, 0); }, "recv");
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExpectStubError([] { IdWinSock2::closesocket(-1); }, "closesocket"), ::testing::ExitedWithCode(0),
                "");
    // WSAGetLastError raises as well, so before loading it cannot be used to ask why another entry
    // failed.
    EXPECT_EXIT(ExpectStubError([] { IdWinSock2::WSAGetLastError(); }, "WSAGetLastError"),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LibraryBindingDeathTest, EntriesRaiseAgainAfterUnloading)
{
    // The inner scope ends the only component and with it the stack, while the library stays until
    // UnloadSocketLibrary is called. closesocket was bound by SockClose, so the last call shows
    // that unloading puts the stub back in place of an address that is no longer valid. Codes 5, 6
    // and 7 name the step that failed.
    EXPECT_EXIT(
        {
            {
                TIdComponent component;
                if (TheStack->SockClose(-1) != -1) // bound and called
                    std::_Exit(5);
            }
            if (TheStack != nullptr)
                std::_Exit(6);
            IdWinSock2::UnloadSocketLibrary();
            if (IdWinSock2::SocketLibraryLoaded())
                std::_Exit(7);
            ExpectStubError([] { IdWinSock2::closesocket(-1); }, "closesocket");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LibraryBindingDeathTest, AFailedStartUpKeepsNothingAndTheNextStackTriesAgain)
{
    EXPECT_EXIT(
        {
            IdWinSock2::SetSocketLibraryName(LibraryWithoutSockets());
            for (int attempt = 1; attempt <= 2; ++attempt) {
                // The error leaves while the component is still being built, so the cleaning up
                // cannot be left to the destructor of a finished component. ExpectNothingKept runs
                // after the catch to see that the failing path did it.
                try {
                    TIdComponent component;
                    Fail("attempt " + std::to_string(attempt) + " reported success");
                } catch (const EIdStackInitializationFailed& e) {
                    if (e.Message() != "Winsock Initialization Error.")
                        Fail("attempt " + std::to_string(attempt) + " raised " + e.Message());
                }
                // Two attempts are needed: had the first kept the library, the load count would
                // stay at 1 instead of reaching 2. A library that loads but does not start counts
                // as loaded, not as started, hence 2 and 0 below.
                ExpectNothingKept();
            }
            if (IdWinSock2::SocketLibraryLoadCount() != 2 || IdWinSock2::SocketLibraryStartCount() != 0)
                Fail("the second attempt did not load the library again");
            try {
                // A stub error is the right outcome here: the entries must not point into a
                // library that was given up.
                IdWinSock2::closesocket(-1);
                Fail("an entry was bound to the library that did not start");
            } catch (const EIdWS2StubError&) {
            }
            IdWinSock2::SetSocketLibraryName(IdWinSock2::WINSOCK2_DLL);
            {
                TIdComponent component;
                if (TheStack->SockClose(-1) != Id_SOCKET_ERROR || TheStack->SockLastError() != Id_WSAEBADF)
                    Fail("the started library does not answer");
            }
            if (IdWinSock2::SocketLibraryLoadCount() != 3 || IdWinSock2::SocketLibraryStartCount() != 1 ||
                !SocketLibraryStarted)
                Fail("the good library was not started once");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LibraryBindingDeathTest, ALibraryThatCannotBeLoadedRaisesTheLoadErrorAndIsTriedAgain)
{
    // A library that cannot be opened raises EIdWS2StubError, unlike one that opens but fails to
    // start, which raises EIdStackInitializationFailed. Failed loads are not counted, so the good
    // library brings both counts to 1.
    EXPECT_EXIT(
        {
            const std::string name = "libplovik-no-such-library.so.0";
            IdWinSock2::SetSocketLibraryName(name);
            try {
                TIdComponent component;
                Fail("no error");
            } catch (const EIdWS2StubError& e) {
                // The system text comes from the platform and its wording may vary, so it is only
                // required to be present and to end the full message.
                const std::string base = "Error on loading Winsock2 library (" + name + ")";
                if (e.BaseMessage() != base || e.SystemErrorText().empty() ||
                    e.Message() != base + ": " + e.SystemErrorText())
                    Fail("raised " + e.Message());
            }
            ExpectNothingKept();
            IdWinSock2::SetSocketLibraryName(IdWinSock2::WINSOCK2_DLL);
            {
                TIdComponent component;
                if (TheStack->SockServiceByName("ftp") != 21)
                    Fail("the started library does not answer");
            }
            if (IdWinSock2::SocketLibraryLoadCount() != 1 || IdWinSock2::SocketLibraryStartCount() != 1)
                Fail("the library was not loaded and started once");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// This test shares its process with others, and the counts belong to the process. They stay at 1
// only while nothing here unloads the library or changes its name; tests that do so belong in
// death-test children.
TEST(LibraryBindingTest, SecondStackNeitherLoadsNorStartsTheLibraryAgain)
{
    // A component left over from another test would keep its stack alive, and the first component
    // below would then create nothing.
    ASSERT_EQ(TheStack, nullptr) << "a network component outlived its test";
    {
        TIdComponent first;
        ASSERT_NE(TheStack, nullptr);
    }
    ASSERT_EQ(TheStack, nullptr);
    // The stack goes with its last component, but the library stays loaded and started for the
    // next one.
    EXPECT_TRUE(IdWinSock2::SocketLibraryLoaded());
    EXPECT_EQ(IdWinSock2::SocketLibraryLoadCount(), 1);
    EXPECT_EQ(IdWinSock2::SocketLibraryStartCount(), 1);
    {
        TIdComponent second;
        ASSERT_NE(TheStack, nullptr);
        EXPECT_EQ(TheStack->SockServiceByName("ftp"), 21);
    }
    EXPECT_EQ(IdWinSock2::SocketLibraryLoadCount(), 1);
    EXPECT_EQ(IdWinSock2::SocketLibraryStartCount(), 1);
}

// Entries are found by index, so one added or dropped in the middle shifts all that follow. The
// samples are spread over the table so that such a slip shows up at the next sample.
TEST(LibraryBindingTest, TableKeepsTheWindowsSocketsOrder)
{
    struct Expected {
        int32_t Index;
        const char* Name;
    };
    const Expected expected[] = {
        {0, "WSACleanup"},     {1, "accept"},          {3, "closesocket"},        {16, "recv"},
        {23, "socket"},        {30, "getprotobyname"}, {31, "WSASetLastError"},  {32, "WSAGetLastError"},
        {45, "__WSAFDIsSet"},  {46, "WSAAccept"},      {95, "WSAProviderConfigChange"},
        {96, "WSADuplicateSocketA"}, {107, "WSASetServiceA"}, {108, "TransmitFile"}, {111, "WSARecvEx"},
    };
    // WSARecvEx at 111 ends the Windows part, which leaves four places, 112 to 115, for the added
    // functions.
    ASSERT_EQ(IdWinSock2::EntryPointCount, 116);
    for (const Expected& e : expected)
        EXPECT_STREQ(IdWinSock2::EntryInfo(e.Index).ExportedName, e.Name) << "entry " << e.Index;
    // The functions with no counterpart in the Windows Sockets table follow it.
    EXPECT_EQ(IdWinSock2::ws2getaddrinfo, 112);
    EXPECT_STREQ(IdWinSock2::EntryInfo(IdWinSock2::ws2poll).ExportedName, "poll");
    // An entry has two names: the exported one appears in error messages, and the library symbol
    // is the one the platform's own library offers, such as close for closesocket.
    EXPECT_STREQ(IdWinSock2::EntryInfo(IdWinSock2::ws2closesocket).LibrarySymbol, "close");
    EXPECT_STREQ(IdWinSock2::EntryInfo(IdWinSock2::ws2TransmitFile).LibrarySymbol, "sendfile");
}
