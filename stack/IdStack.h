// The network stack: the one object through which every socket call passes, with the
// shared services around those calls (result check, error texts, IPv4 text, names,
// services, byte order, socket sets, the whole-file send).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "stack/IdIPv6.h"
#include "stack/IdSocketErrors.h"

namespace plovik {

using TIdStackSocketHandle = int;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;
inline constexpr int32_t Id_SOCKET_ERROR = -1;

inline constexpr int32_t Id_AF_INET = 2;
// The Windows Sockets number of the IPv6 family; the concrete stack passes the system's
// own number to the system.
inline constexpr int32_t Id_AF_INET6 = 23;
inline constexpr int32_t Id_SOCK_STREAM = 1;
inline constexpr int32_t Id_IPPROTO_TCP = 6;
inline constexpr int32_t Id_TCP_NODELAY = 1;
inline constexpr int32_t Id_SD_RECEIVE = 0;
inline constexpr int32_t Id_SD_SEND = 1;
inline constexpr int32_t Id_SD_BOTH = 2;
// Returns at once instead of waiting: a send takes what fits in the socket's buffer, a
// receive what has arrived (the TLS handler reads so and waits with poll itself).
inline constexpr int32_t Id_MSG_DONTWAIT = 0x40;
// SockSendFile's answer when the bytes cannot be sent straight from the file (its file
// system has no file send, or reading it failed): the call sent nothing, and the bytes
// from the offset on are to be read and sent by copying, which reports a read failure.
inline constexpr int64_t Id_SEND_FILE_UNSUPPORTED = -2;
// A receive that waited its time and got nothing: no byte, no close, no error came.
inline constexpr int32_t Id_RECEIVE_TIMED_OUT = -2;

// Four IPv4 address bytes in network order.
using TIdIPv4Address = std::array<uint8_t, 4>;

// A set of sockets for select.
class TIdSocketList : public TObject {
public:
    virtual TIdStackSocketHandle ItemAt(int32_t AIndex) = 0;
    virtual void AddSocket(TIdStackSocketHandle ASocket) = 0;
    virtual void RemoveSocket(TIdStackSocketHandle ASocket) = 0;
    virtual int32_t SocketCount() = 0;
};

class TIdStack : public TObject {
public:
    virtual void FillLocalAddresses();
    virtual std::string FirstLocalAddress();
    // Refilled on every call; the stack keeps ownership.
    virtual TStringList* LocalAddressList();
    TIdStack();
    ~TIdStack() override;
    virtual TIdStackSocketHandle SockAccept(TIdStackSocketHandle ASocket, std::string& VIP, int32_t& VPort) = 0;
    virtual int32_t SockBind(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP, int32_t APort) = 0;
    virtual int32_t SockClose(TIdStackSocketHandle ASocket) = 0;
    virtual int32_t SockConnect(TIdStackSocketHandle ASocket, int32_t AFamily, const std::string& AIP, int32_t APort) = 0;
    virtual std::string SockHostByName(const std::string& AHostName) = 0;
    virtual std::string SockHostName() = 0;
    virtual std::string SockHostByAddr(const std::string& AIP) = 0;
    virtual int32_t SockServiceByName(const std::string& AServiceName) = 0;
    // A new list owned by the caller.
    virtual std::unique_ptr<TStringList> SockServiceByPort(int32_t APort) = 0;
    virtual uint16_t HostToNetShort(uint16_t AValue) = 0;
    virtual int32_t SockListen(TIdStackSocketHandle ASocket, int32_t ABacklog) = 0;
    virtual uint16_t NetToHostShort(uint16_t AValue) = 0;
    virtual uint32_t HostToNetLong(uint32_t AValue) = 0;
    virtual uint32_t NetToHostLong(uint32_t AValue) = 0;
    virtual int32_t SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags) = 0;
    virtual int32_t SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags,
                                 std::string& VIP, int32_t& VPort) = 0;
    virtual int32_t SockSelect(TIdSocketList* ARead, TIdSocketList* AWrite, TIdSocketList* AExcept, int32_t ATimeout) = 0;
    virtual int32_t SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength, int32_t AFlags) = 0;
    virtual int32_t SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength, int32_t AFlags,
                               const std::string& AIP, int32_t APort) = 0;
    virtual int32_t SockSetOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOption, const void* AValue,
                                  int32_t AValueLength) = 0;
    virtual TIdStackSocketHandle SockCreate(int32_t AFamily, int32_t AType, int32_t AProtocol) = 0;
    virtual int32_t SockShutdown(TIdStackSocketHandle ASocket, int32_t AHow) = 0;
    virtual std::string SocketErrorText(int32_t AErrorCode);
    virtual int32_t SockLastError() = 0;
    virtual void SockPeerName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort) = 0;
    virtual void SockLocalName(TIdStackSocketHandle ASocket, int32_t& VFamily, std::string& VIP, int32_t& VPort) = 0;
    virtual int32_t SockGetOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOption, void* AValue,
                                  int32_t& VValueLength) = 0;
    virtual std::string AddressToText(const TIdIPv4Address& AAddress);
    virtual TIdIPv4Address TextToAddress(const std::string& AText);

    // Readability of one socket within ATimeout ms (-2: no limit); false on a failed wait.
    // Uses poll(), so any descriptor number is safe.
    virtual bool SockIsReadable(TIdStackSocketHandle ASocket, int32_t ATimeout) = 0;
    // The same wait, also ended by AWake (a wake-up descriptor, or Id_INVALID_SOCKET for
    // none): VWoken tells that AWake was signalled.
    virtual bool SockIsReadable(TIdStackSocketHandle ASocket, int32_t ATimeout, TIdStackSocketHandle AWake,
                                bool& VWoken) = 0;

    // Wake-up descriptors: a wait that polls one along with its socket ends as soon as
    // another thread signals it, without that thread touching the socket. Signalled
    // stays signalled until reset. Only SignalWake may be called from another thread.
    virtual TIdStackSocketHandle NewWakeDescriptor() = 0;
    virtual void SignalWake(TIdStackSocketHandle AWake) = 0;
    virtual void ResetWake(TIdStackSocketHandle AWake) = 0;
    virtual void CloseWake(TIdStackSocketHandle AWake) = 0;
    // Room to send on one socket within ATimeout ms (-2: no limit); a closed or failed
    // socket counts as writable (the send reports it); false on a failed wait.
    virtual bool SockIsWritable(TIdStackSocketHandle ASocket, int32_t ATimeout) = 0;
    // Sends up to ACount bytes of the open file AFile from VOffset on straight from the
    // file, without copying them through this process, and advances VOffset by what
    // went: the bytes sent, 0 when the file has no byte at VOffset, Id_SOCKET_ERROR (the
    // error recorded as for a send) or Id_SEND_FILE_UNSUPPORTED. Like a send, it never
    // raises SIGPIPE when the peer has gone. AFlags: Id_MSG_DONTWAIT sends only what fits
    // in the socket's buffer and returns at once (the would-block error when nothing does).
    virtual int64_t SockSendFile(TIdStackSocketHandle ASocket, int AFile, int64_t& VOffset, int64_t ACount,
                                 int32_t AFlags = 0) = 0;
    // Every address of a name, IPv4 and IPv6, in the order the system prefers, without
    // repeats; a name with none raises as SockHostByName does.
    virtual std::vector<std::string> SockHostAddresses(const std::string& AHostName) = 0;

    // False when AResult is not the socket-error value; true when it is and the recorded
    // code is one of AIgnore; raises EIdSocketError otherwise.
    bool CheckSocketResult(int32_t AResult, std::initializer_list<int32_t> AIgnore = {});
    // The same, and the code of a tolerated failure in VErrorCode (0 on success): a caller
    // that raises the code itself later takes it from here, as its own.
    bool CheckSocketResult(int32_t AResult, std::initializer_list<int32_t> AIgnore, int32_t& VErrorCode);
    [[noreturn]] void RaiseSocketFailure(int32_t AErrorCode);
    // socket(AF_INET, ...); an invalid socket raises EIdInvalidSocket.
    TIdStackSocketHandle NewSocketDescriptor(int32_t ASocketType, int32_t AProtocol);
    // The same for a socket of AFamily (Id_AF_INET or Id_AF_INET6).
    TIdStackSocketHandle NewSocketDescriptor(int32_t ASocketType, int32_t AProtocol, int32_t AFamily);
    std::string ResolveToAddress(const std::string& AHost);
    bool IsIPLiteral(const std::string& AText);
    // 0 invalid, 1 dotted, 2 numeric; fills VAddress when valid.
    static int32_t ParseIPText(const std::string& AText, TIdIPv4Address& VAddress);
    // 0 invalid (a host name, say), 1 dotted and 2 numeric IPv4 (ParseIPText), 3 IPv6.
    int32_t IPKind(const std::string& AText);
    // Id_AF_INET6 for an IPv6 address text, else Id_AF_INET.
    int32_t AddressFamily(const std::string& AText);
    bool IsIPKind(const std::string& AText, int32_t AKind);
    uint32_t TextToAddressValue(const std::string& AText);

    // The code of the calling thread's most recent failed result check. Each thread keeps
    // its own: a name look-up that fails on a thread of its own (one left to end alone)
    // must not change the code that another thread reads after its own check.
    int32_t LastErrorCode() const { return FLastErrorCode; }
    void SetLastErrorCode(int32_t AValue) { FLastErrorCode = AValue; }

    // Builds an instance of StackClass.
    static TIdStack* NewStack();

protected:
    // The cache that FillLocalAddresses fills; created when first asked for.
    TStringList* LocalAddressCache()
    {
        if (!FLocalAddressCache)
            FLocalAddressCache = std::make_unique<TStringList>();
        return FLocalAddressCache.get();
    }

private:
    inline static thread_local int32_t FLastErrorCode = 0;
    std::unique_ptr<TStringList> FLocalAddressCache;
};

using TIdStackClass = TIdStack* (*)();
using TIdServeFileProc = int64_t (*)(TIdStackSocketHandle ASocket, const std::string& AFileName);

// Process-wide values. TheStack exists while at least one network component exists;
// StackLock guards NetComponentCount and the creation and release of TheStack.
extern TIdStack* TheStack;
extern std::mutex StackLock;
extern int32_t NetComponentCount;
// Set at program start by the concrete stack.
extern TIdStackClass StackClass;
extern TIdServeFileProc ServeFileRoutine;

} // namespace plovik
