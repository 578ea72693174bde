#include "stack/IdStackWindows.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

struct TNativeErrorMapping {
    TIdNativeErrorKind Kind;
    int32_t Native;
    int32_t WinSock;
};

// The one table from native error numbers to Windows Sockets numbers.
const TNativeErrorMapping NativeErrorMap[] = {
    {nekErrno, EINTR, 10004},
    {nekErrno, EBADF, 10009},
    {nekErrno, EACCES, 10013},
    {nekErrno, EPERM, 10013},
    {nekErrno, EFAULT, 10014},
    {nekErrno, EINVAL, 10022},
    {nekErrno, EMFILE, 10024},
    {nekErrno, ENFILE, 10024},
    {nekErrno, EAGAIN, 10035},
    {nekErrno, EINPROGRESS, 10036},
    {nekErrno, EALREADY, 10037},
    {nekErrno, ENOTSOCK, 10038},
    {nekErrno, EDESTADDRREQ, 10039},
    {nekErrno, EMSGSIZE, 10040},
    {nekErrno, EPROTOTYPE, 10041},
    {nekErrno, ENOPROTOOPT, 10042},
    {nekErrno, EPROTONOSUPPORT, 10043},
    {nekErrno, ESOCKTNOSUPPORT, 10044},
    {nekErrno, EOPNOTSUPP, 10045},
    {nekErrno, EPFNOSUPPORT, 10046},
    {nekErrno, EAFNOSUPPORT, 10047},
    {nekErrno, EADDRINUSE, 10048},
    {nekErrno, EADDRNOTAVAIL, 10049},
    {nekErrno, ENETDOWN, 10050},
    {nekErrno, ENETUNREACH, 10051},
    {nekErrno, ENETRESET, 10052},
    {nekErrno, ECONNABORTED, 10053},
    {nekErrno, ECONNRESET, 10054},
    {nekErrno, ENOBUFS, 10055},
    {nekErrno, ENOMEM, 10055},
    {nekErrno, EISCONN, 10056},
    {nekErrno, ENOTCONN, 10057},
    {nekErrno, ESHUTDOWN, 10058},
    {nekErrno, EPIPE, 10058},
    {nekErrno, ETOOMANYREFS, 10059},
    {nekErrno, ETIMEDOUT, 10060},
    {nekErrno, ECONNREFUSED, 10061},
    {nekErrno, ELOOP, 10062},
    {nekErrno, ENAMETOOLONG, 10063},
    {nekErrno, EHOSTDOWN, 10064},
    {nekErrno, EHOSTUNREACH, 10065},
    {nekErrno, ENOTEMPTY, 10066},
    {nekErrno, EUSERS, 10068},
    {nekErrno, EDQUOT, 10069},
    {nekErrno, ESTALE, 10070},
    {nekErrno, EREMOTE, 10071},
    {nekAddrInfo, EAI_NONAME, 11001},
#ifdef EAI_NODATA
    {nekAddrInfo, EAI_NODATA, 11001},
#endif
#ifdef EAI_ADDRFAMILY
    {nekAddrInfo, EAI_ADDRFAMILY, 11001},
#endif
    {nekAddrInfo, EAI_AGAIN, 11002},
    {nekAddrInfo, EAI_FAIL, 11003},
    {nekAddrInfo, EAI_MEMORY, 10055},
    {nekAddrInfo, EAI_FAMILY, 10047},
    {nekAddrInfo, EAI_SOCKTYPE, 10044},
    {nekAddrInfo, EAI_SERVICE, 10109},
    {nekAddrInfo, EAI_BADFLAGS, 10022},
    {nekAddrInfo, EAI_OVERFLOW, 10014},
};

sockaddr_in MakeAddress(TIdStack* AStack, int32_t AFamily, const std::string& AIP, int32_t APort, bool AEmptyIsAny)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = static_cast<sa_family_t>(AFamily);
    addr.sin_port = (IdWinSock2::htons)(static_cast<uint16_t>(APort));
    if (AEmptyIsAny && AIP.empty()) {
        addr.sin_addr.s_addr = (IdWinSock2::htonl)(INADDR_ANY);
    } else {
        TIdIPv4Address bytes = AStack->TextToAddress(AIP);
        std::memcpy(&addr.sin_addr.s_addr, bytes.data(), 4);
    }
    return addr;
}

void SplitAddress(TIdStack* AStack, const sockaddr_in& AAddr, int32_t& VFamily, std::string& VIP, int32_t& VPort)
{
    TIdIPv4Address bytes;
    std::memcpy(bytes.data(), &AAddr.sin_addr.s_addr, 4);
    VFamily = AAddr.sin_family;
    VIP = AStack->AddressToText(bytes);
    VPort = (IdWinSock2::ntohs)(AAddr.sin_port);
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
// then stays loaded until the process is gone.
struct TSocketLibraryCleanup {
    ~TSocketLibraryCleanup()
    {
        if (SocketLibraryStarted && TheStack == nullptr)
            IdWinSock2::UnloadSocketLibrary();
    }
} SocketLibraryCleanup;

} // namespace

int32_t MapNativeError(TIdNativeErrorKind AKind, int32_t ANativeError)
{
    for (const TNativeErrorMapping& entry : NativeErrorMap)
        if (entry.Kind == AKind && entry.Native == ANativeError)
            return entry.WinSock;
    return ANativeError;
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
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = IdWinSock2::getaddrinfo(AHostName.c_str(), nullptr, &hints, &list);
    if (rc != 0)
        RaiseResolverFailure(rc);
    std::vector<std::string> addresses;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr)
            continue;
        sockaddr_in addr;
        std::memcpy(&addr, ai->ai_addr, sizeof addr);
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

TIdStackSocketHandle TIdStackWindows::SockAccept(TIdStackSocketHandle ASocket, std::string& VIP, int32_t& VPort)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    int result = IdWinSock2::accept(ASocket, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_CLOEXEC);
    if (result != Id_INVALID_SOCKET) {
        int32_t family = 0;
        SplitAddress(this, addr, family, VIP, VPort);
    }
    return result;
}

int32_t TIdStackWindows::SockBind(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP, int32_t APort)
{
    sockaddr_in addr = MakeAddress(this, AFamily, AIP, APort, true);
    if (!IsValidPort(APort)) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return IdWinSock2::bind(ASocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

int32_t TIdStackWindows::SockClose(TIdStackSocketHandle ASocket)
{
    return IdWinSock2::closesocket(ASocket);
}

int32_t TIdStackWindows::SockConnect(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP,
                                     int32_t APort)
{
    sockaddr_in addr = MakeAddress(this, AFamily, AIP, APort, false);
    if (!IsValidPort(APort)) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return IdWinSock2::connect(ASocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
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
    sockaddr_in addr = MakeAddress(this, AF_INET, AIP, 0, false);
    char host[NI_MAXHOST];
    int rc = IdWinSock2::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr,
                                     0, NI_NAMEREQD);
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
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    int32_t result = static_cast<int32_t>(IdWinSock2::recvfrom(ASocket, ABuffer, static_cast<size_t>(ALength), AFlags,
                                                               reinterpret_cast<sockaddr*>(&addr), &length));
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
    sockaddr_in addr = MakeAddress(this, AF_INET, AIP, APort, false);
    if (ALength < 0 || !IsValidPort(APort)) {
        SetNativeError(EINVAL);
        return Id_SOCKET_ERROR;
    }
    return static_cast<int32_t>(IdWinSock2::sendto(ASocket, ABuffer, static_cast<size_t>(ALength),
                                                   AFlags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                                                   sizeof addr));
}

int32_t TIdStackWindows::SockSetOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOption,
                                       const void* AValue, int32_t AValueLength)
{
    return IdWinSock2::setsockopt(ASocket, ALevel, AOption, AValue, static_cast<socklen_t>(AValueLength));
}

TIdStackSocketHandle TIdStackWindows::SockCreate(int32_t AFamily, int32_t AType, int32_t AProtocol)
{
    // Closed on exec, so a program started from this one never holds our connections.
    return IdWinSock2::socket(AFamily, AType | SOCK_CLOEXEC, AProtocol);
}

int32_t TIdStackWindows::SockShutdown(TIdStackSocketHandle ASocket, int32_t AHow)
{
    return IdWinSock2::shutdown(ASocket, AHow);
}

std::string TIdStackWindows::SocketErrorText(int32_t AErrorCode)
{
    if (AErrorCode == Id_WSAHOST_NOT_FOUND)
        return Format(RSStackError, {int64_t(AErrorCode), std::string(RSStackHOST_NOT_FOUND)});
    return TIdStack::SocketErrorText(AErrorCode);
}

int32_t TIdStackWindows::SockLastError()
{
    return MapNativeError(nekErrno, *IdWinSock2::WSAGetLastError());
}

void TIdStackWindows::SockPeerName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    CheckSocketResult(IdWinSock2::getpeername(ASocket, reinterpret_cast<sockaddr*>(&addr), &length));
    SplitAddress(this, addr, VFamily, VIP, VPort);
}

void TIdStackWindows::SockLocalName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    CheckSocketResult(IdWinSock2::getsockname(ASocket, reinterpret_cast<sockaddr*>(&addr), &length));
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

    // sendfile to a peer that has gone raises SIGPIPE; keep it from this process by
    // blocking it here and taking a signal that this send caused.
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pendingBefore;
    sigemptyset(&pendingBefore);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    ::sigpending(&pendingBefore);

    const int64_t size = info.st_size;
    off_t offset = 0;
    bool ok = true;
    while (offset < size) {
        ssize_t sent = IdWinSock2::TransmitFile(ASocket, fd, &offset, static_cast<size_t>(size - offset));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            ok = false;
            break;
        }
    }
    const int savedErrno = errno;
    if (!ok && savedErrno == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        timespec zero{0, 0};
        ::sigtimedwait(&pipeSet, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    ::close(fd);
    errno = savedErrno;
    return ok ? size : 0;
}

} // namespace plovik
