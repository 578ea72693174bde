#include "stack/IdWinSock2.h"

#include <atomic>
#include <dlfcn.h>
#include <type_traits>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "stack/IdStack.h"

namespace plovik {

namespace IdWinSock2 {

namespace {

// The 112 Windows Sockets entries in their fixed order, each with the C library's
// function that stands in for it, then the POSIX functions used in addition.
const TIdWS2EntryInfo EntryPointTable[EntryPointCount] = {
    {"WSACleanup", nullptr},
    {"accept", "accept4"},
    {"bind", "bind"},
    {"closesocket", "close"},
    {"connect", "connect"},
    {"ioctlsocket", "ioctl"},
    {"getpeername", "getpeername"},
    {"getsockname", "getsockname"},
    {"getsockopt", "getsockopt"},
    {"htonl", "htonl"},
    {"htons", "htons"},
    {"inet_addr", "inet_addr"},
    {"inet_ntoa", "inet_ntoa"},
    {"listen", "listen"},
    {"ntohl", "ntohl"},
    {"ntohs", "ntohs"},
    {"recv", "recv"},
    {"recvfrom", "recvfrom"},
    {"select", "select"},
    {"send", "send"},
    {"sendto", "sendto"},
    {"setsockopt", "setsockopt"},
    {"shutdown", "shutdown"},
    {"socket", "socket"},
    {"gethostbyaddr", "gethostbyaddr"},
    {"gethostbyname", "gethostbyname"},
    {"gethostname", "gethostname"},
    {"getservbyport", "getservbyport_r"},
    {"getservbyname", "getservbyname_r"},
    {"getprotobynumber", "getprotobynumber"},
    {"getprotobyname", "getprotobyname"},
    {"WSASetLastError", nullptr},
    {"WSAGetLastError", "__errno_location"},
    {"WSAIsBlocking", nullptr},
    {"WSAUnhookBlockingHook", nullptr},
    {"WSASetBlockingHook", nullptr},
    {"WSACancelBlockingCall", nullptr},
    {"WSAAsyncGetServByName", nullptr},
    {"WSAAsyncGetServByPort", nullptr},
    {"WSAAsyncGetProtoByName", nullptr},
    {"WSAAsyncGetProtoByNumber", nullptr},
    {"WSAAsyncGetHostByName", nullptr},
    {"WSAAsyncGetHostByAddr", nullptr},
    {"WSACancelAsyncRequest", nullptr},
    {"WSAAsyncSelect", nullptr},
    {"__WSAFDIsSet", nullptr},
    {"WSAAccept", nullptr},
    {"WSACloseEvent", nullptr},
    {"WSAConnect", nullptr},
    {"WSACreateEvent", nullptr},
    {"WSADuplicateSocketA", nullptr},
    {"WSADuplicateSocketW", nullptr},
    {"WSAEnumNetworkEvents", nullptr},
    {"WSAEnumProtocolsA", nullptr},
    {"WSAEnumProtocolsW", nullptr},
    {"WSAEventSelect", nullptr},
    {"WSAGetOverlappedResult", nullptr},
    {"WSAGetQosByName", nullptr},
    {"WSAHtonl", nullptr},
    {"WSAHtons", nullptr},
    {"WSAIoctl", nullptr},
    {"WSAJoinLeaf", nullptr},
    {"WSANtohl", nullptr},
    {"WSANtohs", nullptr},
    {"WSARecv", nullptr},
    {"WSARecvDisconnect", nullptr},
    {"WSARecvFrom", nullptr},
    {"WSAResetEvent", nullptr},
    {"WSASend", nullptr},
    {"WSASendDisconnect", nullptr},
    {"WSASendTo", nullptr},
    {"WSASetEvent", nullptr},
    {"WSASocketA", nullptr},
    {"WSASocketW", nullptr},
    {"WSAWaitForMultipleEvents", nullptr},
    {"WSAAddressToStringA", nullptr},
    {"WSAAddressToStringW", nullptr},
    {"WSAStringToAddressA", nullptr},
    {"WSAStringToAddressW", nullptr},
    {"WSALookupServiceBeginA", nullptr},
    {"WSALookupServiceBeginW", nullptr},
    {"WSALookupServiceNextA", nullptr},
    {"WSALookupServiceNextW", nullptr},
    {"WSALookupServiceEnd", nullptr},
    {"WSAInstallServiceClassA", nullptr},
    {"WSAInstallServiceClassW", nullptr},
    {"WSARemoveServiceClass", nullptr},
    {"WSAGetServiceClassInfoA", nullptr},
    {"WSAGetServiceClassInfoW", nullptr},
    {"WSAEnumNameSpaceProvidersA", nullptr},
    {"WSAEnumNameSpaceProvidersW", nullptr},
    {"WSAGetServiceClassNameByClassIdA", nullptr},
    {"WSAGetServiceClassNameByClassIdW", nullptr},
    {"WSASetServiceA", nullptr},
    {"WSASetServiceW", nullptr},
    {"WSAProviderConfigChange", nullptr},
    {"WSADuplicateSocketA", nullptr},
    {"WSAEnumProtocolsA", nullptr},
    {"WSASocketA", nullptr},
    {"WSAAddressToStringA", nullptr},
    {"WSAStringToAddressA", nullptr},
    {"WSALookupServiceBeginA", nullptr},
    {"WSALookupServiceNextA", nullptr},
    {"WSAInstallServiceClassA", nullptr},
    {"WSAGetServiceClassInfoA", nullptr},
    {"WSAEnumNameSpaceProvidersA", nullptr},
    {"WSAGetServiceClassNameByClassIdA", nullptr},
    {"WSASetServiceA", nullptr},
    {"TransmitFile", "sendfile"},
    {"AcceptEx", nullptr},
    {"GetAcceptExSockaddrs", nullptr},
    {"WSARecvEx", nullptr},
    {"getaddrinfo", "getaddrinfo"},
    {"freeaddrinfo", "freeaddrinfo"},
    {"getnameinfo", "getnameinfo"},
    {"poll", "poll"},
};

std::atomic<void*> SocketLibraryHandle{nullptr};
std::atomic<int32_t> LoadCount{0};
std::atomic<int32_t> StartCount{0};

// The entry routine of entry I for a variable of type F: binds, then continues into
// the library function with the caller's arguments.
template <typename F>
struct TEntryRoutine;

template <typename R, typename... A>
struct TEntryRoutine<R (*)(A...)> {
    template <int32_t I>
    static R Call(A... AArgs)
    {
        auto fn = reinterpret_cast<R (*)(A...)>(BindEntryPoint(I));
        return fn(AArgs...);
    }
};

template <int32_t I, auto& Var>
void SetVariable(void* AAddress)
{
    Var = reinterpret_cast<std::remove_reference_t<decltype(Var)>>(AAddress);
}

template <int32_t I, auto& Var>
void ResetVariable()
{
    using F = std::remove_reference_t<decltype(Var)>;
    Var = &TEntryRoutine<F>::template Call<I>;
}

struct TVariableSlot {
    int32_t Index;
    void (*Set)(void*);
    void (*Reset)();
};

} // namespace

#define ID_WS2_VARIABLE(Type, Name, Index) Type Name = &TEntryRoutine<Type>::Call<Index>;

ID_WS2_VARIABLE(TAcceptProc, accept, ws2accept)
ID_WS2_VARIABLE(TBindProc, bind, ws2bind)
ID_WS2_VARIABLE(TCloseSocketProc, closesocket, ws2closesocket)
ID_WS2_VARIABLE(TConnectProc, connect, ws2connect)
ID_WS2_VARIABLE(TGetSockNameProc, getpeername, ws2getpeername)
ID_WS2_VARIABLE(TGetSockNameProc, getsockname, ws2getsockname)
ID_WS2_VARIABLE(TGetSockOptProc, getsockopt, ws2getsockopt)
ID_WS2_VARIABLE(THtonlProc, htonl, ws2htonl)
ID_WS2_VARIABLE(THtonsProc, htons, ws2htons)
ID_WS2_VARIABLE(TListenProc, listen, ws2listen)
ID_WS2_VARIABLE(THtonlProc, ntohl, ws2ntohl)
ID_WS2_VARIABLE(THtonsProc, ntohs, ws2ntohs)
ID_WS2_VARIABLE(TRecvProc, recv, ws2recv)
ID_WS2_VARIABLE(TRecvFromProc, recvfrom, ws2recvfrom)
ID_WS2_VARIABLE(TSendProc, send, ws2send)
ID_WS2_VARIABLE(TSendToProc, sendto, ws2sendto)
ID_WS2_VARIABLE(TSetSockOptProc, setsockopt, ws2setsockopt)
ID_WS2_VARIABLE(TShutdownProc, shutdown, ws2shutdown)
ID_WS2_VARIABLE(TSocketProc, socket, ws2socket)
ID_WS2_VARIABLE(TGetHostNameProc, gethostname, ws2gethostname)
ID_WS2_VARIABLE(TGetServByPortProc, getservbyport, ws2getservbyport)
ID_WS2_VARIABLE(TGetServByNameProc, getservbyname, ws2getservbyname)
ID_WS2_VARIABLE(TLastErrorProc, WSAGetLastError, ws2WSAGetLastError)
ID_WS2_VARIABLE(TTransmitFileProc, TransmitFile, ws2TransmitFile)
ID_WS2_VARIABLE(TGetAddrInfoProc, getaddrinfo, ws2getaddrinfo)
ID_WS2_VARIABLE(TFreeAddrInfoProc, freeaddrinfo, ws2freeaddrinfo)
ID_WS2_VARIABLE(TGetNameInfoProc, getnameinfo, ws2getnameinfo)
ID_WS2_VARIABLE(TPollProc, poll, ws2poll)

#undef ID_WS2_VARIABLE

namespace {

#define ID_WS2_SLOT(Name, Index) {Index, &SetVariable<Index, Name>, &ResetVariable<Index, Name>}

// The entries that have a function variable; the others are bound to nothing and
// nothing calls them.
const TVariableSlot VariableSlots[] = {
    ID_WS2_SLOT(accept, ws2accept),
    ID_WS2_SLOT(bind, ws2bind),
    ID_WS2_SLOT(closesocket, ws2closesocket),
    ID_WS2_SLOT(connect, ws2connect),
    ID_WS2_SLOT(getpeername, ws2getpeername),
    ID_WS2_SLOT(getsockname, ws2getsockname),
    ID_WS2_SLOT(getsockopt, ws2getsockopt),
    ID_WS2_SLOT(htonl, ws2htonl),
    ID_WS2_SLOT(htons, ws2htons),
    ID_WS2_SLOT(listen, ws2listen),
    ID_WS2_SLOT(ntohl, ws2ntohl),
    ID_WS2_SLOT(ntohs, ws2ntohs),
    ID_WS2_SLOT(recv, ws2recv),
    ID_WS2_SLOT(recvfrom, ws2recvfrom),
    ID_WS2_SLOT(send, ws2send),
    ID_WS2_SLOT(sendto, ws2sendto),
    ID_WS2_SLOT(setsockopt, ws2setsockopt),
    ID_WS2_SLOT(shutdown, ws2shutdown),
    ID_WS2_SLOT(socket, ws2socket),
    ID_WS2_SLOT(gethostname, ws2gethostname),
    ID_WS2_SLOT(getservbyport, ws2getservbyport),
    ID_WS2_SLOT(getservbyname, ws2getservbyname),
    ID_WS2_SLOT(WSAGetLastError, ws2WSAGetLastError),
    ID_WS2_SLOT(TransmitFile, ws2TransmitFile),
    ID_WS2_SLOT(getaddrinfo, ws2getaddrinfo),
    ID_WS2_SLOT(freeaddrinfo, ws2freeaddrinfo),
    ID_WS2_SLOT(getnameinfo, ws2getnameinfo),
    ID_WS2_SLOT(poll, ws2poll),
};

#undef ID_WS2_SLOT

// The start-up: the C library needs none, but the functions the stack cannot do
// without must be there. 0 on success, else 10091 (the system is not ready).
int32_t StartUp(void* AHandle)
{
    for (const TVariableSlot& slot : VariableSlots)
        if (::dlsym(AHandle, EntryPointTable[slot.Index].LibrarySymbol) == nullptr)
            return 10091;
    return 0;
}

} // namespace

const TIdWS2EntryInfo& EntryInfo(int32_t AIndex)
{
    return EntryPointTable[AIndex];
}

int32_t StartSocketLibrary(uint16_t AVersion)
{
    (void)AVersion;
    if (SocketLibraryHandle.load() != nullptr)
        return 0;
    void* handle = ::dlopen(WINSOCK2_DLL, RTLD_NOW);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        throw EIdWS2StubError(1, why != nullptr ? why : "", Format(RSWS2LoadError, {std::string(WINSOCK2_DLL)}));
    }
    void* expected = nullptr;
    if (!SocketLibraryHandle.compare_exchange_strong(expected, handle)) {
        ::dlclose(handle);
        return 0;
    }
    ++LoadCount;
    int32_t result = StartUp(handle);
    if (result == 0)
        ++StartCount;
    return result;
}

void ResetEntryPoints()
{
    for (const TVariableSlot& slot : VariableSlots)
        slot.Reset();
    SocketLibraryHandle.store(nullptr);
}

void UnloadSocketLibrary()
{
    void* handle = SocketLibraryHandle.exchange(nullptr);
    if (handle != nullptr) {
        ::dlclose(handle);
        ResetEntryPoints();
    }
}

void* BindEntryPoint(int32_t AIndex)
{
    const TIdWS2EntryInfo& entry = EntryPointTable[AIndex];
    void* handle = SocketLibraryHandle.load();
    if (handle == nullptr)
        throw EIdWS2StubError(Id_WSANOTINITIALISED, RSWS2NotInitialised,
                              Format(RSWS2CallError, {std::string(entry.ExportedName)}));
    void* address = entry.LibrarySymbol != nullptr ? ::dlsym(handle, entry.LibrarySymbol) : nullptr;
    for (const TVariableSlot& slot : VariableSlots)
        if (slot.Index == AIndex && address != nullptr)
            slot.Set(address);
    return address;
}

bool SocketLibraryLoaded()
{
    return SocketLibraryHandle.load() != nullptr;
}

int32_t SocketLibraryLoadCount()
{
    return LoadCount.load();
}

int32_t SocketLibraryStartCount()
{
    return StartCount.load();
}

} // namespace IdWinSock2

} // namespace plovik
