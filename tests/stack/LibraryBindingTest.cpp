// The run-time binding of the socket library: entries before loading, binding on
// first call, one start-up per process, and the entries after unloading.
#include <cstdlib>

#include <gtest/gtest.h>

#include "stack/IdComponent.h"
#include "base/IdException.h"
#include "stack/IdStack.h"
#include "stack/IdWinSock2.h"

using namespace plovik;

namespace {

// Exits 0 when AFn raises the stub error for AName with code 10093, else 1.
template <typename F>
[[noreturn]] void ExpectStubError(F AFn, const std::string& AName)
{
    try {
        AFn();
    } catch (const EIdWS2StubError& e) {
        const bool ok = e.SystemErrorCode() == 10093 &&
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

class LibraryBindingDeathTest : public ::testing::Test {
protected:
    // Each check runs in a fresh process, where no stack has loaded the library yet.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(LibraryBindingDeathTest, EntryCalledBeforeTheStackExistsRaisesTheStubError)
{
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
    EXPECT_EXIT(ExpectStubError([] { IdWinSock2::WSAGetLastError(); }, "WSAGetLastError"),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LibraryBindingDeathTest, EntriesRaiseAgainAfterUnloading)
{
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

TEST(LibraryBindingTest, SecondStackNeitherLoadsNorStartsTheLibraryAgain)
{
    ASSERT_EQ(TheStack, nullptr) << "a network component outlived its test";
    {
        TIdComponent first;
        ASSERT_NE(TheStack, nullptr);
    }
    ASSERT_EQ(TheStack, nullptr);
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
    for (const Expected& e : expected)
        EXPECT_STREQ(IdWinSock2::EntryInfo(e.Index).ExportedName, e.Name) << "entry " << e.Index;
    EXPECT_STREQ(IdWinSock2::EntryInfo(IdWinSock2::ws2closesocket).LibrarySymbol, "close");
    EXPECT_STREQ(IdWinSock2::EntryInfo(IdWinSock2::ws2TransmitFile).LibrarySymbol, "sendfile");
}
