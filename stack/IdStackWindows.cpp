#include "stack/IdStackWindows.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "stack/IdWinSock2.h"

namespace plovik {

bool SocketLibraryStarted = false;

TIdStackClass StackClass = []() -> TIdStack* { return new TIdStackWindows(); };
TIdServeFileProc ServeFileRoutine = &TransmitWholeFile;

namespace {

// Resolver codes that not every C library has; without them the list's entries fall back
// to the code they stand beside.
#ifndef EAI_NODATA
#define EAI_NODATA EAI_NONAME
#endif
#ifndef EAI_ADDRFAMILY
#define EAI_ADDRFAMILY EAI_NONAME
#endif

#define ID_UNPAREN(...) __VA_ARGS__

bool IsOneOf(int32_t AValue, std::initializer_list<int32_t> AValues)
{
    return std::find(AValues.begin(), AValues.end(), AValue) != AValues.end();
}

int32_t FirstOf(std::initializer_list<int32_t> AValues)
{
    return AValues.size() == 0 ? 0 : *AValues.begin();
}

// A socket address of either family with the length the calls take: 16 bytes for
// IPv4, 28 for IPv6.
struct TSocketAddress {
    sockaddr_storage Storage;
    socklen_t Length;

    TSocketAddress() : Length(sizeof Storage) { std::memset(&Storage, 0, sizeof Storage); }
    sockaddr* Address() { return reinterpret_cast<sockaddr*>(&Storage); }
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

// The system's family number for one of the stack's.
int NativeFamily(int32_t AFamily)
{
    return AFamily == Id_AF_INET6 ? AF_INET6 : AFamily;
}

// AFamily Id_AF_INET6 builds an IPv6 address; any other an IPv4 address of that
// family, as the IPv4 calls always have. Text that is not an address of the family raises
// EIdInvalidIPAddress.
TSocketAddress MakeAddress(TIdStack* AStack, int32_t AFamily, const std::string& AIP, int32_t APort, bool AEmptyIsAny)
{
    TSocketAddress result;
    const uint16_t port = (IdWinSock2::htons)(static_cast<uint16_t>(APort));
    if (AFamily != Id_AF_INET6) {
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sin_family = static_cast<sa_family_t>(AFamily);
        addr.sin_port = port;
        if (AEmptyIsAny && AIP.empty()) {
            addr.sin_addr.s_addr = (IdWinSock2::htonl)(INADDR_ANY);
        } else {
            TIdIPv4Address bytes = AStack->TextToAddress(AIP);
            std::memcpy(&addr.sin_addr.s_addr, bytes.data(), 4);
        }
        std::memcpy(&result.Storage, &addr, sizeof addr);
        result.Length = sizeof addr;
        return result;
    }
    sockaddr_in6 addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin6_family = AF_INET6;
    addr.sin6_port = port;
    if (!(AEmptyIsAny && AIP.empty())) {
        TIdIPv6Address bytes{};
        std::string zone;
        if (!ParseIPv6Text(AIP, bytes, &zone))
            throw EIdInvalidIPAddress(Format(RSInvalidIPAddress, {AIP}));
        std::memcpy(&addr.sin6_addr, bytes.data(), 16);
        if (!zone.empty()) {
            // A zone names the interface of a link-local address; the resolver knows the
            // interface names.
            addrinfo hints;
            std::memset(&hints, 0, sizeof hints);
            hints.ai_family = AF_INET6;
            hints.ai_flags = AI_NUMERICHOST;
            addrinfo* list = nullptr;
            if (IdWinSock2::getaddrinfo(AIP.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
                throw EIdInvalidIPAddress(Format(RSInvalidIPAddress, {AIP}));
            addr.sin6_scope_id = reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_scope_id;
            IdWinSock2::freeaddrinfo(list);
        }
    }
    std::memcpy(&result.Storage, &addr, sizeof addr);
    result.Length = sizeof addr;
    return result;
}

// The family (the stack's number), the address in its usual text form (with the zone
// number of a scoped IPv6 address) and the port in host order.
void SplitAddress(TIdStack* AStack, const TSocketAddress& AAddr, int32_t& VFamily, std::string& VIP, int32_t& VPort)
{
    if (AAddr.Storage.ss_family == AF_INET6) {
        sockaddr_in6 addr;
        std::memcpy(&addr, &AAddr.Storage, sizeof addr);
        TIdIPv6Address bytes;
        std::memcpy(bytes.data(), &addr.sin6_addr, 16);
        VFamily = Id_AF_INET6;
        VIP = IPv6AddressToText(bytes);
        if (addr.sin6_scope_id != 0)
            VIP += "%" + std::to_string(addr.sin6_scope_id);
        VPort = (IdWinSock2::ntohs)(addr.sin6_port);
        return;
    }
    sockaddr_in addr;
    std::memcpy(&addr, &AAddr.Storage, sizeof addr);
    TIdIPv4Address bytes;
    std::memcpy(bytes.data(), &addr.sin_addr.s_addr, 4);
    VFamily = addr.sin_family;
    VIP = AStack->AddressToText(bytes);
    VPort = (IdWinSock2::ntohs)(addr.sin_port);
}

void SetNativeError(int AError)
{
    *IdWinSock2::WSAGetLastError() = AError;
}

// A port that the 16-bit field of an address holds; any other would be cut to a
// different port.
bool IsValidPort(int32_t APort)
{
    return APort >= 0 && APort <= 65535;
}

int32_t ClampTimeout(int32_t ATimeout)
{
    // -2 waits without limit; other negative values are not waits at all.
    if (ATimeout == -2)
        return -1;
    return ATimeout < 0 ? 0 : ATimeout;
}

// Waits on the descriptors, resuming after an interrupting signal with the time left.
int PollRetrying(std::vector<pollfd>& AFds, int32_t ATimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs < 0 ? 0 : ATimeoutMs);
    int wait = ATimeoutMs;
    for (;;) {
        int result = IdWinSock2::poll(AFds.data(), static_cast<nfds_t>(AFds.size()), wait);
        if (result >= 0 || *IdWinSock2::WSAGetLastError() != EINTR)
            return result;
        if (ATimeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

// At process end: the library's clean-up, then the binding lets the library go. While
// a network component still lives its sockets may still be closed, so the library
// then stays loaded until the process is gone. A component may still end on a thread
// of its own (a name look-up left to finish), hence the lock.
struct TSocketLibraryCleanup {
    ~TSocketLibraryCleanup()
    {
        std::lock_guard<std::mutex> lock(StackLock);
        if (SocketLibraryStarted && TheStack == nullptr)
            IdWinSock2::UnloadSocketLibrary();
    }
} SocketLibraryCleanup;

} // namespace

int32_t MapNativeError(TIdNativeErrorKind AKind, int32_t ANativeError)
{
#define ID_MAP_NATIVE_ERROR(Name, Number, Text, Errnos, Resolver)                                       \
    if (IsOneOf(ANativeError, AKind == nekErrno ? std::initializer_list<int32_t>{ID_UNPAREN Errnos}      \
                                                : std::initializer_list<int32_t>{ID_UNPAREN Resolver}))  \
        return Number;
    ID_SOCKET_ERRORS(ID_MAP_NATIVE_ERROR)
#undef ID_MAP_NATIVE_ERROR
    return ANativeError;
}

int32_t NativeErrorNumber(int32_t AErrorCode)
{
    // The first errno of a line is the number's own counterpart.
#define ID_NATIVE_ERROR_NUMBER(Name, Number, Text, Errnos, Resolver) \
    if (AErrorCode == Number)                                        \
        return FirstOf({ID_UNPAREN Errnos});
    ID_SOCKET_ERRORS(ID_NATIVE_ERROR_NUMBER)
#undef ID_NATIVE_ERROR_NUMBER
    return 0;
}

TIdStackWindows::TIdStackWindows()
{
    if (!SocketLibraryStarted) {
        if (IdWinSock2::StartSocketLibrary(0x0202) != 0)
            throw EIdStackInitializationFailed();
        SocketLibraryStarted = true;
    }
}

TIdStackWindows::~TIdStackWindows() = default;

void TIdStackWindows::RaiseResolverFailure(int32_t AResult)
{
    int32_t code = AResult == EAI_SYSTEM ? MapNativeError(nekErrno, *IdWinSock2::WSAGetLastError())
                                         : MapNativeError(nekAddrInfo, AResult);
    SetLastErrorCode(code);
    RaiseSocketFailure(code);
}

std::vector<std::string> TIdStackWindows::ResolveIPv4(const std::string& AHostName)
{
    return Resolve(AHostName, AF_INET);
}

std::vector<std::string> TIdStackWindows::Resolve(const std::string& AHostName, int ANativeFamily)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = ANativeFamily;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The resolver orders the addresses as the system prefers (RFC 6724, as gai.conf sets it).
    int rc = IdWinSock2::getaddrinfo(AHostName.c_str(), nullptr, &hints, &list);
    if (rc != 0)
        RaiseResolverFailure(rc);
    std::vector<std::string> addresses;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addr == nullptr ||
            (ANativeFamily != AF_UNSPEC && ai->ai_family != ANativeFamily) ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TSocketAddress addr;
        std::memcpy(&addr.Storage, ai->ai_addr, ai->ai_addrlen);
        int32_t family = 0, port = 0;
        std::string ip;
        SplitAddress(this, addr, family, ip, port);
        if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end())
            addresses.push_back(ip);
    }
    IdWinSock2::freeaddrinfo(list);
    if (addresses.empty())
        RaiseResolverFailure(EAI_NONAME);
    return addresses;
}

void TIdStackWindows::FillLocalAddresses()
{
    TStringList* cache = LocalAddressCache();
    cache->Clear();
    for (const auto& ip : ResolveIPv4(SockHostName()))
        cache->Add(ip);
}

std::vector<std::string> TIdStackWindows::SockHostAddresses(const std::string& AHostName)
{
    return Resolve(AHostName, AF_UNSPEC);
}

TIdStackSocketHandle TIdStackWindows::SockAccept(TIdStackSocketHandle ASocket, std::string& VIP, int32_t& VPort)
{
    TSocketAddress addr;
    int result = IdWinSock2::accept(ASocket, addr.Address(), &addr.Length, SOCK_CLOEXEC);
    if (result != Id_INVALID_SOCKET) {
        int32_t family = 0;
        SplitAddress(this, addr, family, VIP, VPort);
    }
    return result;
}

int32_t TIdStackWindows::SockBind(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP, int32_t APort)
{
    TSocketAddress addr = MakeAddress(this, AFamily, AIP, APort, true);
    if (!IsValidPort(APort)) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return IdWinSock2::bind(ASocket, addr.Address(), addr.Length);
}

int32_t TIdStackWindows::SockClose(TIdStackSocketHandle ASocket)
{
    return IdWinSock2::closesocket(ASocket);
}

int32_t TIdStackWindows::SockConnect(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP,
                                     int32_t APort)
{
    TSocketAddress addr = MakeAddress(this, AFamily, AIP, APort, false);
    if (!IsValidPort(APort)) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return IdWinSock2::connect(ASocket, addr.Address(), addr.Length);
}

std::string TIdStackWindows::SockHostByName(const std::string& AHostName)
{
    return ResolveIPv4(AHostName).front();
}

std::string TIdStackWindows::SockHostName()
{
    char buffer[251];
    std::memset(buffer, 0, sizeof buffer);
    IdWinSock2::gethostname(buffer, 250);
    return std::string(buffer);
}

std::string TIdStackWindows::SockHostByAddr(const std::string& AIP)
{
    TSocketAddress addr = MakeAddress(this, AddressFamily(AIP), AIP, 0, false);
    char host[NI_MAXHOST];
    int rc = IdWinSock2::getnameinfo(addr.Address(), addr.Length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0)
        RaiseResolverFailure(rc);
    return std::string(host);
}

int32_t TIdStackWindows::SockServiceByName(const std::string& AServiceName)
{
    servent entry;
    servent* found = nullptr;
    std::vector<char> buffer(4096);
    while (IdWinSock2::getservbyname(AServiceName.c_str(), nullptr, &entry, buffer.data(), buffer.size(), &found) ==
               ERANGE &&
           buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    if (found != nullptr)
        return (IdWinSock2::ntohs)(static_cast<uint16_t>(found->s_port));
    int32_t value = 0;
    if (!TryStrToInt(AServiceName, value))
        throw EIdInvalidServiceName(Format(RSInvalidServiceName, {AServiceName}));
    return value;
}

std::unique_ptr<TStringList> TIdStackWindows::SockServiceByPort(int32_t APort)
{
    auto list = std::make_unique<TStringList>();
    servent entry;
    servent* found = nullptr;
    std::vector<char> buffer(4096);
    int port = (IdWinSock2::htons)(static_cast<uint16_t>(APort));
    while (IdWinSock2::getservbyport(port, nullptr, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    if (found != nullptr) {
        list->Add(found->s_name);
        for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias)
            list->Add(*alias);
    }
    return list;
}

uint16_t TIdStackWindows::HostToNetShort(uint16_t AValue)
{
    return (IdWinSock2::htons)(AValue);
}

int32_t TIdStackWindows::SockListen(TIdStackSocketHandle ASocket, int32_t ABacklog)
{
    return IdWinSock2::listen(ASocket, ABacklog);
}

uint16_t TIdStackWindows::NetToHostShort(uint16_t AValue)
{
    return (IdWinSock2::ntohs)(AValue);
}

uint32_t TIdStackWindows::HostToNetLong(uint32_t AValue)
{
    return (IdWinSock2::htonl)(AValue);
}

uint32_t TIdStackWindows::NetToHostLong(uint32_t AValue)
{
    return (IdWinSock2::ntohl)(AValue);
}

int32_t TIdStackWindows::SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags)
{
    if (ALength < 0) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return static_cast<int32_t>(IdWinSock2::recv(ASocket, ABuffer, static_cast<size_t>(ALength), AFlags));
}

int32_t TIdStackWindows::SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags,
                                      std::string& VIP, int32_t& VPort)
{
    if (ALength < 0) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    TSocketAddress addr;
    int32_t result = static_cast<int32_t>(
        IdWinSock2::recvfrom(ASocket, ABuffer, static_cast<size_t>(ALength), AFlags, addr.Address(), &addr.Length));
    if (result != Id_SOCKET_ERROR) {
        int32_t family = 0;
        SplitAddress(this, addr, family, VIP, VPort);
    }
    return result;
}

int32_t TIdStackWindows::SockSelect(TIdSocketList* ARead, TIdSocketList* AWrite, TIdSocketList* AExcept,
                                    int32_t ATimeout)
{
    // poll() stands in for select(): any descriptor number is safe. The lists keep
    // their own 64-socket limit and are replaced by the ready sockets.
    TIdSocketList* lists[3] = {ARead, AWrite, AExcept};
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    std::vector<pollfd> fds;
    std::vector<int> owner;
    for (int l = 0; l < 3; ++l) {
        if (lists[l] == nullptr)
            continue;
        for (int32_t i = 0; i < lists[l]->SocketCount(); ++i) {
            pollfd p;
            p.fd = lists[l]->ItemAt(i);
            p.events = events[l];
            p.revents = 0;
            fds.push_back(p);
            owner.push_back(l);
        }
    }
    int result = PollRetrying(fds, ClampTimeout(ATimeout));
    if (result < 0)
        return Id_SOCKET_ERROR;
    int32_t ready = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        const int l = owner[i];
        short mask = l == 0 ? short(POLLIN | POLLHUP | POLLERR) : l == 1 ? short(POLLOUT | POLLERR) : short(POLLPRI);
        if ((fds[i].revents & POLLNVAL) != 0) {
            SetNativeError(EBADF);
            return Id_SOCKET_ERROR;
        }
        if ((fds[i].revents & mask) != 0)
            ++ready;
        else
            lists[l]->RemoveSocket(fds[i].fd);
    }
    return ready;
}

static_assert(Id_MSG_DONTWAIT == MSG_DONTWAIT, "the send flag is passed to the system unchanged");

int32_t TIdStackWindows::SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength, int32_t AFlags)
{
    if (ALength < 0) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return static_cast<int32_t>(
        IdWinSock2::send(ASocket, ABuffer, static_cast<size_t>(ALength), AFlags | MSG_NOSIGNAL));
}

int32_t TIdStackWindows::SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength, int32_t AFlags,
                                    const std::string& AIP, int32_t APort)
{
    TSocketAddress addr = MakeAddress(this, AddressFamily(AIP), AIP, APort, false);
    if (ALength < 0 || !IsValidPort(APort)) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return static_cast<int32_t>(IdWinSock2::sendto(ASocket, ABuffer, static_cast<size_t>(ALength),
                                                   AFlags | MSG_NOSIGNAL, addr.Address(), addr.Length));
}

int32_t TIdStackWindows::SockSetOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOption,
                                       const void* AValue, int32_t AValueLength)
{
    return IdWinSock2::setsockopt(ASocket, ALevel, AOption, AValue, static_cast<socklen_t>(AValueLength));
}

TIdStackSocketHandle TIdStackWindows::SockCreate(int32_t AFamily, int32_t AType, int32_t AProtocol)
{
    // Closed on exec, so a program started from this one never holds our connections.
    return IdWinSock2::socket(NativeFamily(AFamily), AType | SOCK_CLOEXEC, AProtocol);
}

int32_t TIdStackWindows::SockShutdown(TIdStackSocketHandle ASocket, int32_t AHow)
{
    return IdWinSock2::shutdown(ASocket, AHow);
}

int32_t TIdStackWindows::SockLastError()
{
    return MapNativeError(nekErrno, *IdWinSock2::WSAGetLastError());
}

void TIdStackWindows::SockPeerName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort)
{
    TSocketAddress addr;
    CheckSocketResult(IdWinSock2::getpeername(ASocket, addr.Address(), &addr.Length));
    SplitAddress(this, addr, VFamily, VIP, VPort);
}

void TIdStackWindows::SockLocalName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort)
{
    TSocketAddress addr;
    CheckSocketResult(IdWinSock2::getsockname(ASocket, addr.Address(), &addr.Length));
    SplitAddress(this, addr, VFamily, VIP, VPort);
}

int32_t TIdStackWindows::SockGetOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOption, void* AValue,
                                       int32_t& VValueLength)
{
    socklen_t length = static_cast<socklen_t>(VValueLength < 0 ? 0 : VValueLength);
    int result = IdWinSock2::getsockopt(ASocket, ALevel, AOption, AValue, &length);
    VValueLength = static_cast<int32_t>(length);
    return result;
}

bool TIdStackWindows::SockIsReadable(TIdStackSocketHandle ASocket, int32_t ATimeout)
{
    bool woken = false;
    return SockIsReadable(ASocket, ATimeout, Id_INVALID_SOCKET, woken);
}

bool TIdStackWindows::SockIsReadable(TIdStackSocketHandle ASocket, int32_t ATimeout, TIdStackSocketHandle AWake,
                                     bool& VWoken)
{
    std::vector<pollfd> fds(AWake == Id_INVALID_SOCKET ? 1 : 2);
    fds[0].fd = ASocket;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    if (fds.size() == 2) {
        fds[1].fd = AWake;
        fds[1].events = POLLIN;
        fds[1].revents = 0;
    }
    int result = PollRetrying(fds, ClampTimeout(ATimeout));
    VWoken = result > 0 && fds.size() == 2 && fds[1].revents != 0;
    // A close or an error is readable too: the next receive reports it. So is a
    // descriptor that is not open (POLLNVAL): the receive then fails with the bad
    // descriptor, where reading it as "nothing yet" would turn it into a time-out.
    return result > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The wake-up descriptor is an eventfd: a plain system object beside the socket
// library, so it is made here directly. Non-blocking, so a reset never waits and a
// signal never blocks (a counter already at its limit is signalled anyway).
TIdStackSocketHandle TIdStackWindows::NewWakeDescriptor()
{
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw EIdInvalidSocket();
    return fd;
}

void TIdStackWindows::SignalWake(TIdStackSocketHandle AWake)
{
    const uint64_t one = 1;
    ssize_t written = ::write(AWake, &one, sizeof one);
    (void)written;
}

void TIdStackWindows::ResetWake(TIdStackSocketHandle AWake)
{
    uint64_t count = 0;
    ssize_t got = ::read(AWake, &count, sizeof count);
    (void)got;
}

void TIdStackWindows::CloseWake(TIdStackSocketHandle AWake)
{
    if (AWake != Id_INVALID_SOCKET)
        ::close(AWake);
}

bool TIdStackWindows::SockIsWritable(TIdStackSocketHandle ASocket, int32_t ATimeout)
{
    std::vector<pollfd> fds(1);
    fds[0].fd = ASocket;
    fds[0].events = POLLOUT;
    fds[0].revents = 0;
    int result = PollRetrying(fds, ClampTimeout(ATimeout));
    return result == 1 && (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
}

TIdStackSocketHandle TIdSocketListWindows::ItemAt(int32_t AIndex)
{
    if (AIndex < 0 || static_cast<uint32_t>(AIndex) >= FCount)
        throw EIdStackSetSizeExceeded();
    return FSockets[AIndex];
}

void TIdSocketListWindows::AddSocket(TIdStackSocketHandle ASocket)
{
    if (FCount >= static_cast<uint32_t>(MaxSockets))
        throw EIdStackSetSizeExceeded();
    FSockets[FCount++] = ASocket;
}

void TIdSocketListWindows::RemoveSocket(TIdStackSocketHandle ASocket)
{
    for (uint32_t i = 0; i < FCount; ++i)
        if (FSockets[i] == ASocket) {
            FSockets[i] = FSockets[FCount - 1];
            FSockets[FCount - 1] = 0;
            --FCount;
            return;
        }
}

int32_t TIdSocketListWindows::SocketCount()
{
    return static_cast<int32_t>(FCount);
}

void TIdSocketListWindows::Clear()
{
    for (uint32_t i = 0; i < FCount; ++i)
        FSockets[i] = 0;
    FCount = 0;
}

namespace {

// One sendfile(2) that keeps SIGPIPE from the process, as MSG_NOSIGNAL does for a send:
// sendfile has no such flag, so the signal is blocked on this thread for the call and,
// when the call raised it itself (none pending before, one pending after), taken again
// before the mask is restored. The call may raise it and still return a count: a
// shutdown from another thread (an abort) ends a call that has sent part of its count
// with that part, and the signal for the rest. errno is that of the call.
ssize_t SendFileWithoutSignal(int ASocket, int AFile, off_t* VOffset, size_t ACount)
{
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    // Unblocked before, a SIGPIPE for this thread would have been delivered already;
    // blocked before, one may be pending that is not ours to take.
    bool pendingBefore = false;
    if (sigismember(&oldSet, SIGPIPE)) {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        pendingBefore = sigismember(&pending, SIGPIPE) != 0;
    }
    const ssize_t sent = IdWinSock2::TransmitFile(ASocket, AFile, VOffset, ACount);
    const int savedErrno = errno;
    if (!pendingBefore) {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            timespec zero{0, 0};
            ::sigtimedwait(&pipeSet, nullptr, &zero);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    errno = savedErrno;
    return sent;
}

// The largest count one sendfile call takes on this platform.
constexpr int64_t MaxSendFileCount = 0x7ffff000;

} // namespace

int64_t TIdStackWindows::SockSendFile(TIdStackSocketHandle ASocket, int AFile, int64_t& VOffset, int64_t ACount,
                                     int32_t AFlags)
{
    if (ACount < 0 || VOffset < 0) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    // sendfile has no flag that sends only what fits: the socket itself does not wait
    // for the length of the call.
    int blockingFlags = -1;
    if ((AFlags & Id_MSG_DONTWAIT) != 0) {
        const int flags = ::fcntl(ASocket, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(ASocket, F_SETFL, flags | O_NONBLOCK) == 0)
            blockingFlags = flags;
    }
    off_t offset = static_cast<off_t>(VOffset);
    ssize_t sent;
    do
        sent = SendFileWithoutSignal(ASocket, AFile, &offset, static_cast<size_t>(std::min(ACount, MaxSendFileCount)));
    while (sent < 0 && errno == EINTR);
    if (blockingFlags >= 0) {
        const int savedErrno = errno;
        ::fcntl(ASocket, F_SETFL, blockingFlags);
        errno = savedErrno;
    }
    if (sent >= 0) {
        VOffset = static_cast<int64_t>(offset);
        return static_cast<int64_t>(sent);
    }
    // Failures of the file rather than of the connection: a file system without the
    // file send (EINVAL, ENOSYS, EOPNOTSUPP), a file that cannot be read from its
    // offset (EIO, EOVERFLOW, ESPIPE, ENXIO). Copying gets past them or reports them as
    // the read errors they are.
    if (IsOneOf(errno, {EINVAL, ENOSYS, EOPNOTSUPP, EIO, EOVERFLOW, ESPIPE, ENXIO}))
        return Id_SEND_FILE_UNSUPPORTED;
    return Id_SOCKET_ERROR;
}

int64_t TransmitWholeFile(TIdStackSocketHandle ASocket, const std::string& AFileName)
{
    int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return 0;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const int64_t size = info.st_size;
    off_t offset = 0;
    bool ok = true;
    while (offset < size) {
        const ssize_t sent = SendFileWithoutSignal(ASocket, fd, &offset,
                                                   static_cast<size_t>(std::min<int64_t>(size - offset, MaxSendFileCount)));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            ok = false;
            break;
        }
    }
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return ok ? size : 0;
}

} // namespace plovik
