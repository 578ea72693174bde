// The concrete network stack: the stack's contract mapped onto POSIX sockets, called
// through the run-time binding of IdWinSock2. Native error numbers are mapped to the
// Windows Sockets numbers that the rest of the system compares and explains.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stack/IdStack.h"

namespace plovik {

// Where a native error number comes from.
enum TIdNativeErrorKind { nekErrno, nekAddrInfo };

// The Windows Sockets number for a native error number; an errno value with no
// counterpart is returned unchanged.
int32_t MapNativeError(TIdNativeErrorKind AKind, int32_t ANativeError);
// The errno value that stands for a Windows Sockets number here; 0 when there is none.
int32_t NativeErrorNumber(int32_t AErrorCode);

class TIdStackWindows : public TIdStack {
public:
    TIdStackWindows();
    ~TIdStackWindows() override;

    void FillLocalAddresses() override;
    TIdStackSocketHandle SockAccept(TIdStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) override;
    int32_t SockBind(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP, int32_t APort) override;
    int32_t SockClose(TIdStackSocketHandle ASocket) override;
    int32_t SockConnect(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP, int32_t APort) override;
    std::string SockHostByName(const std::string& AHostName) override;
    std::string SockHostName() override;
    std::string SockHostByAddr(const std::string& AIP) override;
    int32_t SockServiceByName(const std::string& AServiceName) override;
    std::unique_ptr<TStringList> SockServiceByPort(int32_t APort) override;
    uint16_t HostToNetShort(uint16_t AValue) override;
    int32_t SockListen(TIdStackSocketHandle ASocket, int32_t ABacklog) override;
    uint16_t NetToHostShort(uint16_t AValue) override;
    uint32_t HostToNetLong(uint32_t AValue) override;
    uint32_t NetToHostLong(uint32_t AValue) override;
    int32_t SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags) override;
    int32_t SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags,
                         std::string& VIP, int32_t& VPort) override;
    int32_t SockSelect(TIdSocketList* ARead, TIdSocketList* AWrite, TIdSocketList* AExcept, int32_t ATimeout) override;
    int32_t SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength, int32_t AFlags) override;
    int32_t SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength, int32_t AFlags,
                       const std::string& AIP, int32_t APort) override;
    int32_t SockSetOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOption, const void* AValue,
                          int32_t AValueLength) override;
    TIdStackSocketHandle SockCreate(int32_t AFamily, int32_t AType, int32_t AProtocol) override;
    int32_t SockShutdown(TIdStackSocketHandle ASocket, int32_t AHow) override;
    int32_t SockLastError() override;
    void SockPeerName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort) override;
    void SockLocalName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort) override;
    int32_t SockGetOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOption, void* AValue,
                          int32_t& VValueLength) override;
    bool SockIsReadable(TIdStackSocketHandle ASocket, int32_t ATimeout) override;
    bool SockIsReadable(TIdStackSocketHandle ASocket, int32_t ATimeout, TIdStackSocketHandle AWake,
                        bool& VWoken) override;
    TIdStackSocketHandle NewWakeDescriptor() override;
    void SignalWake(TIdStackSocketHandle AWake) override;
    void ResetWake(TIdStackSocketHandle AWake) override;
    void CloseWake(TIdStackSocketHandle AWake) override;
    bool SockIsWritable(TIdStackSocketHandle ASocket, int32_t ATimeout) override;
    int64_t SockSendFile(TIdStackSocketHandle ASocket, int AFile, int64_t& VOffset, int64_t ACount,
                         int32_t AFlags = 0) override;
    std::vector<std::string> SockHostAddresses(const std::string& AHostName) override;

private:
    // The IPv4 addresses of a name, in the order given, without repeats; raises when there are none.
    std::vector<std::string> ResolveIPv4(const std::string& AHostName);
    // The same for the system's family number (AF_UNSPEC: both families).
    std::vector<std::string> Resolve(const std::string& AHostName, int ANativeFamily);
    // Records a resolver failure as the last error and raises it.
    [[noreturn]] void RaiseResolverFailure(int32_t AResult);
};

// A set of at most 64 sockets for select.
class TIdSocketListWindows : public TIdSocketList {
public:
    static constexpr int32_t MaxSockets = 64;

    TIdStackSocketHandle ItemAt(int32_t AIndex) override;
    void AddSocket(TIdStackSocketHandle ASocket) override;
    void RemoveSocket(TIdStackSocketHandle ASocket) override;
    int32_t SocketCount() override;
    // Drops every socket.
    void Clear();

private:
    uint32_t FCount = 0;
    TIdStackSocketHandle FSockets[MaxSockets] = {};
};

// Set once the socket library has been started; never reset.
extern bool SocketLibraryStarted;

// Sends a whole file over ASocket with sendfile(2); the file's size on success, else 0.
int64_t TransmitWholeFile(TIdStackSocketHandle ASocket, const std::string& AFileName);

} // namespace plovik
