// The socket I/O handler: one TIdSocketHandle, the client connect (bind, resolve,
// status reports, the optional time-out on a worker thread, Nagle, SOCKS hand-off).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Thread.h"
#include "socket/IdIOHandler.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdSocks.h"

namespace plovik {

class TIdConnectThread;

class TIdIOHandlerSocket : public TIdIOHandler {
public:
    explicit TIdIOHandlerSocket(TComponent* AOwner = nullptr);
    ~TIdIOHandlerSocket() override;

    void Deactivate() override;
    void ConnectTo(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                   int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout) override;
    bool IsOpen() override;
    void Activate() override;
    bool IsReadable(int32_t ATimeout) override;
    int32_t ReceiveInto(void* ABuffer, int32_t ALength) override;
    int32_t SendFrom(const void* ABuffer, int32_t ALength) override;
    // Interrupts the binding (TIdSocketHandle::Interrupt). Safe from any thread, also
    // before the first Activate: the binding made then starts interrupted.
    void Interrupt() override;
    // The bytes already there are taken at once. Then, while an anti-freeze is in
    // effect, the wait is IsReadable's, cut into the user interface's slices; else the
    // receive itself waits, bounded by the socket's receive time-out. A derived handler
    // (TLS) waits and receives as the base does, through its own overrides.
    int32_t ReceiveWithin(void* ABuffer, int32_t ALength, int32_t ATimeout) override;
    // The system's file send on the socket; Id_SEND_FILE_UNSUPPORTED where the handler
    // does not send bytes unchanged.
    int64_t SendFileFrom(int AFile, int64_t& VOffset, int64_t ALength) override;
    // Whether the socket carries the connection's bytes as they are, so that a file can
    // be handed to the system for sending (a TLS handler's socket does not).
    virtual bool SendsBytesUnchanged() const { return true; }

    // None until the first Activate.
    TIdSocketHandle* SocketBinding() const { return FSocketBinding; }

    bool UseNagle() const { return FUseNagle; }
    // Stores and applies at once (nothing while no socket is open).
    void SetUseNagle(bool AValue);

    // Reading creates an own, empty settings object when there is none.
    TIdSocksInfo* SocksInfo();
    // Owned objects are referred to; objects without an owner are copied; none clears.
    void SetSocksInfo(TIdSocksInfo* AValue);

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    void ApplyNagle(bool AUseNagle);
    // While every wait is sliced: ASendOnce (a send that does not wait) until it takes
    // something, fails, or the send time-out has passed without room.
    int64_t SendInSlices(const std::function<int64_t()>& ASendOnce);
    // A fresh socket of AFamily in SocketBinding, bound as asked.
    void OpenAndBind(int32_t AFamily, const std::string& ABoundIP, int32_t ABoundPort, int32_t ABoundPortMin,
                     int32_t ABoundPortMax);
    // One connect of SocketBinding to its remote address, with or without a time-out.
    void ConnectSocket(int32_t ATimeout);
    void ConnectWithTimeout(int32_t ATimeout);
    void GiveUpConnect(TIdConnectThread& AWorker);
    // The status text of an address that did not connect while others remain.
    void ReportAttemptFailed(const std::string& AAddress, const std::string& AReason);

    TIdSocketHandle* FSocketBinding = nullptr;
    // Guards FSocketBinding's creation and release against Interrupt from another thread.
    std::mutex FBindingLock;
    bool FInterruptRequested = false;
    bool FUseNagle = true;
    TIdSocksInfo* FSocksInfo = nullptr;
    bool FOwnsSocksInfo = false;
};

// Runs the blocking connect of a timed connect; its terminated flag is the done signal.
class TIdConnectThread : public TThread {
public:
    explicit TIdConnectThread(TIdSocketHandle* ATargetBinding) : TThread(true), FTargetBinding(ATargetBinding) {}
    ~TIdConnectThread() override { WaitFor(); }
    const std::string& FailureMessage() const { return FFailureMessage; }
    int32_t FailureCode() const { return FFailureCode; }

protected:
    void Execute() override;

private:
    TIdSocketHandle* FTargetBinding;
    std::string FFailureMessage;
    int32_t FFailureCode = 0;
};

} // namespace plovik
