// Run-time binding of the system socket library. The library (the C library on this
// platform) is loaded when the first stack starts it; each function variable below
// first points at an entry routine of its own, which binds the real function on its
// first call and continues into it. A call before the library is loaded raises
// EIdWS2StubError naming the function. The stack calls sockets only through these.
#pragma once

#include <cstdint>
#include <string>

#include <netdb.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace plovik {

// The C library defines the byte-order functions as macros when optimising; the
// entries below carry the same names, so the macros must not rewrite them.
#undef htons
#undef htonl
#undef ntohs
#undef ntohl

namespace IdWinSock2 {

// The library that plays the part of the socket library here, unless another is named.
inline constexpr const char* WINSOCK2_DLL = "libc.so.6";

// The entries of the binding, one line each, in their fixed order: the 112 entries of the
// Windows Sockets table, then the POSIX functions used in addition. An entry's index is its
// place here and is what its entry routine passes to BindEntryPoint.
//   BOUND(Name, Symbol, (Signature)): a function variable Name, exported as "Name", that
//       stands for the C library's Symbol with that signature;
//   UNBOUND(Name, Symbol): a table entry only, bound to nothing, which nothing calls (Symbol
//       may be nullptr);
//   RENAMED(Name, Export): a table entry only, whose exported name cannot be its identifier
//       (the narrow-character forms that the table lists a second time, __WSAFDIsSet).
// accept stands for accept4(2), so that accepted sockets are closed on exec like created
// ones; WSAGetLastError gives the address of the calling thread's native error number;
// the service look-ups are the reentrant forms; TransmitFile is sendfile(2).
#define ID_WS2_ENTRIES(ID_WS2_BOUND, ID_WS2_UNBOUND, ID_WS2_RENAMED)                                                     \
    ID_WS2_UNBOUND(WSACleanup, nullptr)                                                                                  \
    ID_WS2_BOUND(accept, "accept4", (int(int, sockaddr*, socklen_t*, int)))                                              \
    ID_WS2_BOUND(bind, "bind", (int(int, const sockaddr*, socklen_t)))                                                   \
    ID_WS2_BOUND(closesocket, "close", (int(int)))                                                                       \
    ID_WS2_BOUND(connect, "connect", (int(int, const sockaddr*, socklen_t)))                                             \
    ID_WS2_UNBOUND(ioctlsocket, "ioctl")                                                                                 \
    ID_WS2_BOUND(getpeername, "getpeername", (int(int, sockaddr*, socklen_t*)))                                          \
    ID_WS2_BOUND(getsockname, "getsockname", (int(int, sockaddr*, socklen_t*)))                                          \
    ID_WS2_BOUND(getsockopt, "getsockopt", (int(int, int, int, void*, socklen_t*)))                                      \
    ID_WS2_BOUND(htonl, "htonl", (uint32_t(uint32_t)))                                                                   \
    ID_WS2_BOUND(htons, "htons", (uint16_t(uint16_t)))                                                                   \
    ID_WS2_UNBOUND(inet_addr, "inet_addr")                                                                               \
    ID_WS2_UNBOUND(inet_ntoa, "inet_ntoa")                                                                               \
    ID_WS2_BOUND(listen, "listen", (int(int, int)))                                                                      \
    ID_WS2_BOUND(ntohl, "ntohl", (uint32_t(uint32_t)))                                                                   \
    ID_WS2_BOUND(ntohs, "ntohs", (uint16_t(uint16_t)))                                                                   \
    ID_WS2_BOUND(recv, "recv", (ssize_t(int, void*, size_t, int)))                                                       \
    ID_WS2_BOUND(recvfrom, "recvfrom", (ssize_t(int, void*, size_t, int, sockaddr*, socklen_t*)))                        \
    ID_WS2_UNBOUND(select, "select")                                                                                     \
    ID_WS2_BOUND(send, "send", (ssize_t(int, const void*, size_t, int)))                                                 \
    ID_WS2_BOUND(sendto, "sendto", (ssize_t(int, const void*, size_t, int, const sockaddr*, socklen_t)))                 \
    ID_WS2_BOUND(setsockopt, "setsockopt", (int(int, int, int, const void*, socklen_t)))                                 \
    ID_WS2_BOUND(shutdown, "shutdown", (int(int, int)))                                                                  \
    ID_WS2_BOUND(socket, "socket", (int(int, int, int)))                                                                 \
    ID_WS2_UNBOUND(gethostbyaddr, "gethostbyaddr")                                                                       \
    ID_WS2_UNBOUND(gethostbyname, "gethostbyname")                                                                       \
    ID_WS2_BOUND(gethostname, "gethostname", (int(char*, size_t)))                                                       \
    ID_WS2_BOUND(getservbyport, "getservbyport_r", (int(int, const char*, servent*, char*, size_t, servent**)))          \
    ID_WS2_BOUND(getservbyname, "getservbyname_r", (int(const char*, const char*, servent*, char*, size_t, servent**)))  \
    ID_WS2_UNBOUND(getprotobynumber, "getprotobynumber")                                                                 \
    ID_WS2_UNBOUND(getprotobyname, "getprotobyname")                                                                     \
    ID_WS2_UNBOUND(WSASetLastError, nullptr)                                                                             \
    ID_WS2_BOUND(WSAGetLastError, "__errno_location", (int*()))                                                          \
    ID_WS2_UNBOUND(WSAIsBlocking, nullptr)                                                                               \
    ID_WS2_UNBOUND(WSAUnhookBlockingHook, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSASetBlockingHook, nullptr)                                                                          \
    ID_WS2_UNBOUND(WSACancelBlockingCall, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSAAsyncGetServByName, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSAAsyncGetServByPort, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSAAsyncGetProtoByName, nullptr)                                                                      \
    ID_WS2_UNBOUND(WSAAsyncGetProtoByNumber, nullptr)                                                                    \
    ID_WS2_UNBOUND(WSAAsyncGetHostByName, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSAAsyncGetHostByAddr, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSACancelAsyncRequest, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSAAsyncSelect, nullptr)                                                                              \
    ID_WS2_RENAMED(WSAFDIsSet, "__WSAFDIsSet")                                                                           \
    ID_WS2_UNBOUND(WSAAccept, nullptr)                                                                                   \
    ID_WS2_UNBOUND(WSACloseEvent, nullptr)                                                                               \
    ID_WS2_UNBOUND(WSAConnect, nullptr)                                                                                  \
    ID_WS2_UNBOUND(WSACreateEvent, nullptr)                                                                              \
    ID_WS2_UNBOUND(WSADuplicateSocketA, nullptr)                                                                         \
    ID_WS2_UNBOUND(WSADuplicateSocketW, nullptr)                                                                         \
    ID_WS2_UNBOUND(WSAEnumNetworkEvents, nullptr)                                                                        \
    ID_WS2_UNBOUND(WSAEnumProtocolsA, nullptr)                                                                           \
    ID_WS2_UNBOUND(WSAEnumProtocolsW, nullptr)                                                                           \
    ID_WS2_UNBOUND(WSAEventSelect, nullptr)                                                                              \
    ID_WS2_UNBOUND(WSAGetOverlappedResult, nullptr)                                                                      \
    ID_WS2_UNBOUND(WSAGetQosByName, nullptr)                                                                             \
    ID_WS2_UNBOUND(WSAHtonl, nullptr)                                                                                    \
    ID_WS2_UNBOUND(WSAHtons, nullptr)                                                                                    \
    ID_WS2_UNBOUND(WSAIoctl, nullptr)                                                                                    \
    ID_WS2_UNBOUND(WSAJoinLeaf, nullptr)                                                                                 \
    ID_WS2_UNBOUND(WSANtohl, nullptr)                                                                                    \
    ID_WS2_UNBOUND(WSANtohs, nullptr)                                                                                    \
    ID_WS2_UNBOUND(WSARecv, nullptr)                                                                                     \
    ID_WS2_UNBOUND(WSARecvDisconnect, nullptr)                                                                           \
    ID_WS2_UNBOUND(WSARecvFrom, nullptr)                                                                                 \
    ID_WS2_UNBOUND(WSAResetEvent, nullptr)                                                                               \
    ID_WS2_UNBOUND(WSASend, nullptr)                                                                                     \
    ID_WS2_UNBOUND(WSASendDisconnect, nullptr)                                                                           \
    ID_WS2_UNBOUND(WSASendTo, nullptr)                                                                                   \
    ID_WS2_UNBOUND(WSASetEvent, nullptr)                                                                                 \
    ID_WS2_UNBOUND(WSASocketA, nullptr)                                                                                  \
    ID_WS2_UNBOUND(WSASocketW, nullptr)                                                                                  \
    ID_WS2_UNBOUND(WSAWaitForMultipleEvents, nullptr)                                                                    \
    ID_WS2_UNBOUND(WSAAddressToStringA, nullptr)                                                                         \
    ID_WS2_UNBOUND(WSAAddressToStringW, nullptr)                                                                         \
    ID_WS2_UNBOUND(WSAStringToAddressA, nullptr)                                                                         \
    ID_WS2_UNBOUND(WSAStringToAddressW, nullptr)                                                                         \
    ID_WS2_UNBOUND(WSALookupServiceBeginA, nullptr)                                                                      \
    ID_WS2_UNBOUND(WSALookupServiceBeginW, nullptr)                                                                      \
    ID_WS2_UNBOUND(WSALookupServiceNextA, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSALookupServiceNextW, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSALookupServiceEnd, nullptr)                                                                         \
    ID_WS2_UNBOUND(WSAInstallServiceClassA, nullptr)                                                                     \
    ID_WS2_UNBOUND(WSAInstallServiceClassW, nullptr)                                                                     \
    ID_WS2_UNBOUND(WSARemoveServiceClass, nullptr)                                                                       \
    ID_WS2_UNBOUND(WSAGetServiceClassInfoA, nullptr)                                                                     \
    ID_WS2_UNBOUND(WSAGetServiceClassInfoW, nullptr)                                                                     \
    ID_WS2_UNBOUND(WSAEnumNameSpaceProvidersA, nullptr)                                                                  \
    ID_WS2_UNBOUND(WSAEnumNameSpaceProvidersW, nullptr)                                                                  \
    ID_WS2_UNBOUND(WSAGetServiceClassNameByClassIdA, nullptr)                                                            \
    ID_WS2_UNBOUND(WSAGetServiceClassNameByClassIdW, nullptr)                                                            \
    ID_WS2_UNBOUND(WSASetServiceA, nullptr)                                                                              \
    ID_WS2_UNBOUND(WSASetServiceW, nullptr)                                                                              \
    ID_WS2_UNBOUND(WSAProviderConfigChange, nullptr)                                                                     \
    ID_WS2_RENAMED(WSADuplicateSocket, "WSADuplicateSocketA")                                                            \
    ID_WS2_RENAMED(WSAEnumProtocols, "WSAEnumProtocolsA")                                                                \
    ID_WS2_RENAMED(WSASocket, "WSASocketA")                                                                              \
    ID_WS2_RENAMED(WSAAddressToString, "WSAAddressToStringA")                                                            \
    ID_WS2_RENAMED(WSAStringToAddress, "WSAStringToAddressA")                                                            \
    ID_WS2_RENAMED(WSALookupServiceBegin, "WSALookupServiceBeginA")                                                      \
    ID_WS2_RENAMED(WSALookupServiceNext, "WSALookupServiceNextA")                                                        \
    ID_WS2_RENAMED(WSAInstallServiceClass, "WSAInstallServiceClassA")                                                    \
    ID_WS2_RENAMED(WSAGetServiceClassInfo, "WSAGetServiceClassInfoA")                                                    \
    ID_WS2_RENAMED(WSAEnumNameSpaceProviders, "WSAEnumNameSpaceProvidersA")                                              \
    ID_WS2_RENAMED(WSAGetServiceClassNameByClassId, "WSAGetServiceClassNameByClassIdA")                                  \
    ID_WS2_RENAMED(WSASetService, "WSASetServiceA")                                                                      \
    ID_WS2_BOUND(TransmitFile, "sendfile", (ssize_t(int, int, off_t*, size_t)))                                          \
    ID_WS2_UNBOUND(AcceptEx, nullptr)                                                                                    \
    ID_WS2_UNBOUND(GetAcceptExSockaddrs, nullptr)                                                                        \
    ID_WS2_UNBOUND(WSARecvEx, nullptr)                                                                                   \
    /* The POSIX functions with no counterpart in the Windows Sockets table. */                                          \
    ID_WS2_BOUND(getaddrinfo, "getaddrinfo", (int(const char*, const char*, const addrinfo*, addrinfo**)))               \
    ID_WS2_BOUND(freeaddrinfo, "freeaddrinfo", (void(addrinfo*)))                                                        \
    ID_WS2_BOUND(getnameinfo, "getnameinfo", (int(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int))) \
    ID_WS2_BOUND(poll, "poll", (int(pollfd*, nfds_t, int)))

#define ID_WS2_UNPAREN(...) __VA_ARGS__

// The type of a function variable with signature F.
template <typename F>
using TIdWS2Proc = F*;

// Fixed indices of the entries: ws2accept = 1, ...
#define ID_WS2_INDEX(Name, ...) ws2##Name,
enum TIdWS2EntryIndex : int32_t { ID_WS2_ENTRIES(ID_WS2_INDEX, ID_WS2_INDEX, ID_WS2_INDEX) ws2EntryPointCount };
#undef ID_WS2_INDEX

inline constexpr int32_t EntryPointCount = ws2EntryPointCount;

struct TIdWS2EntryInfo {
    const char* ExportedName;  // the Windows Sockets name
    const char* LibrarySymbol; // the C library's symbol; nullptr when there is none
};

// Name and symbol of entry AIndex (0 <= AIndex < EntryPointCount).
const TIdWS2EntryInfo& EntryInfo(int32_t AIndex);

// The function variables that callers call through.
#define ID_WS2_DECLARE(Name, Symbol, Signature) extern TIdWS2Proc<ID_WS2_UNPAREN Signature> Name;
#define ID_WS2_NONE(...)
ID_WS2_ENTRIES(ID_WS2_DECLARE, ID_WS2_NONE, ID_WS2_NONE)
#undef ID_WS2_DECLARE
#undef ID_WS2_NONE

// The file name of the library that the next load opens; WINSOCK2_DLL by default.
std::string SocketLibraryName();
void SetSocketLibraryName(const std::string& AValue);

// Loads the library and runs its start-up; 0 on success, when the library stays loaded
// and a later call returns 0 at once. A failed start-up returns its error code and keeps
// nothing, so the next call tries again. Raises EIdWS2StubError when the library cannot
// be loaded.
int32_t StartSocketLibrary(uint16_t AVersion);
// Frees the library and points every variable back at its entry routine.
void UnloadSocketLibrary();
// Points every variable at its entry routine.
void ResetEntryPoints();
// Used by the entry routines: raises before loading, else binds entry AIndex.
void* BindEntryPoint(int32_t AIndex);

bool SocketLibraryLoaded();
// How often the library was loaded (a load whose start-up failed included) and how often
// it was started in this process.
int32_t SocketLibraryLoadCount();
int32_t SocketLibraryStartCount();

} // namespace IdWinSock2

} // namespace plovik
