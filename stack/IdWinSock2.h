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

// The library that plays the part of the socket library here.
inline constexpr const char* WINSOCK2_DLL = "libc.so.6";

// Fixed indices of the entries that the stack calls. The first 112 entries keep the
// order of the Windows Sockets table; the POSIX functions with no counterpart there
// follow them.
enum TIdWS2EntryIndex : int32_t {
    ws2WSACleanup = 0,
    ws2accept = 1,
    ws2bind = 2,
    ws2closesocket = 3,
    ws2connect = 4,
    ws2ioctlsocket = 5,
    ws2getpeername = 6,
    ws2getsockname = 7,
    ws2getsockopt = 8,
    ws2htonl = 9,
    ws2htons = 10,
    ws2inet_addr = 11,
    ws2inet_ntoa = 12,
    ws2listen = 13,
    ws2ntohl = 14,
    ws2ntohs = 15,
    ws2recv = 16,
    ws2recvfrom = 17,
    ws2select = 18,
    ws2send = 19,
    ws2sendto = 20,
    ws2setsockopt = 21,
    ws2shutdown = 22,
    ws2socket = 23,
    ws2gethostbyaddr = 24,
    ws2gethostbyname = 25,
    ws2gethostname = 26,
    ws2getservbyport = 27,
    ws2getservbyname = 28,
    ws2getprotobynumber = 29,
    ws2getprotobyname = 30,
    ws2WSASetLastError = 31,
    ws2WSAGetLastError = 32,
    ws2TransmitFile = 108,
    ws2getaddrinfo = 112,
    ws2freeaddrinfo = 113,
    ws2getnameinfo = 114,
    ws2poll = 115,
};

inline constexpr int32_t EntryPointCount = 116;

struct TIdWS2EntryInfo {
    const char* ExportedName;  // the Windows Sockets name
    const char* LibrarySymbol; // the C library's symbol; nullptr when there is none
};

// Name and symbol of entry AIndex (0 <= AIndex < EntryPointCount).
const TIdWS2EntryInfo& EntryInfo(int32_t AIndex);

// accept4(2), so that accepted sockets are closed on exec like created ones.
using TAcceptProc = int (*)(int, sockaddr*, socklen_t*, int);
using TBindProc = int (*)(int, const sockaddr*, socklen_t);
using TCloseSocketProc = int (*)(int);
using TConnectProc = int (*)(int, const sockaddr*, socklen_t);
using TGetSockNameProc = int (*)(int, sockaddr*, socklen_t*);
using TGetSockOptProc = int (*)(int, int, int, void*, socklen_t*);
using THtonlProc = uint32_t (*)(uint32_t);
using THtonsProc = uint16_t (*)(uint16_t);
using TListenProc = int (*)(int, int);
using TRecvProc = ssize_t (*)(int, void*, size_t, int);
using TRecvFromProc = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
using TSendProc = ssize_t (*)(int, const void*, size_t, int);
using TSendToProc = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using TSetSockOptProc = int (*)(int, int, int, const void*, socklen_t);
using TShutdownProc = int (*)(int, int);
using TSocketProc = int (*)(int, int, int);
using TGetHostNameProc = int (*)(char*, size_t);
using TGetServByNameProc = int (*)(const char*, const char*, servent*, char*, size_t, servent**);
using TGetServByPortProc = int (*)(int, const char*, servent*, char*, size_t, servent**);
using TLastErrorProc = int* (*)();
using TTransmitFileProc = ssize_t (*)(int, int, off_t*, size_t);
using TGetAddrInfoProc = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
using TFreeAddrInfoProc = void (*)(addrinfo*);
using TGetNameInfoProc = int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
using TPollProc = int (*)(pollfd*, nfds_t, int);

// The function variables that callers call through.
extern TAcceptProc accept;
extern TBindProc bind;
extern TCloseSocketProc closesocket;
extern TConnectProc connect;
extern TGetSockNameProc getpeername;
extern TGetSockNameProc getsockname;
extern TGetSockOptProc getsockopt;
extern THtonlProc htonl;
extern THtonsProc htons;
extern TListenProc listen;
extern THtonlProc ntohl;
extern THtonsProc ntohs;
extern TRecvProc recv;
extern TRecvFromProc recvfrom;
extern TSendProc send;
extern TSendToProc sendto;
extern TSetSockOptProc setsockopt;
extern TShutdownProc shutdown;
extern TSocketProc socket;
extern TGetHostNameProc gethostname;
extern TGetServByPortProc getservbyport;
extern TGetServByNameProc getservbyname;
// The address of the calling thread's native error number.
extern TLastErrorProc WSAGetLastError;
// sendfile(2).
extern TTransmitFileProc TransmitFile;
extern TGetAddrInfoProc getaddrinfo;
extern TFreeAddrInfoProc freeaddrinfo;
extern TGetNameInfoProc getnameinfo;
extern TPollProc poll;

// Loads the library once (a later call returns 0 at once) and runs its start-up;
// 0 on success. Raises EIdWS2StubError when the library cannot be loaded.
int32_t StartSocketLibrary(uint16_t AVersion);
// Frees the library and points every variable back at its entry routine.
void UnloadSocketLibrary();
// Points every variable at its entry routine.
void ResetEntryPoints();
// Used by the entry routines: raises before loading, else binds entry AIndex.
void* BindEntryPoint(int32_t AIndex);

bool SocketLibraryLoaded();
// How often the library was loaded and started in this process.
int32_t SocketLibraryLoadCount();
int32_t SocketLibraryStartCount();

} // namespace IdWinSock2

} // namespace plovik
