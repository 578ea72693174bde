#include "socket/IdIOHandlerSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "stack/IdComponent.h"

namespace plovik {

namespace {

void SleepMs(int32_t AMs)
{
    if (AMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

// The addresses of a name. A look-up takes as long as the name servers do, seconds
// when one does not answer: while every wait is sliced it runs on a thread of its own
// and the user interface runs in between. When the user interface raises (a stop),
// the look-up is left to end alone, which cannot be cut short; it holds a component
// of its own, so that TheStack stays until then.
std::vector<std::string> LookUpAddresses(const std::string& AName)
{
    if (!TIdAntiFreezeBase::SlicesEveryWait())
        return TheStack->SockHostAddresses(AName);
    struct TLookUp {
        TIdComponent Keeper{nullptr};
        std::vector<std::string> Addresses;
        std::exception_ptr Failure;
        std::atomic<bool> Done{false};
    };
    auto lookUp = std::make_shared<TLookUp>();
    std::thread([lookUp, AName] {
        try {
            lookUp->Addresses = TheStack->SockHostAddresses(AName);
        } catch (...) {
            lookUp->Failure = std::current_exception();
        }
        lookUp->Done = true;
    }).detach();
    while (!lookUp->Done) {
        constexpr int32_t nap = 5;
        const int32_t slice = TIdAntiFreezeBase::SliceLength();
        for (int32_t slept = 0; slept < slice && !lookUp->Done; slept += nap)
            SleepMs(std::min(nap, slice - slept));
        if (!lookUp->Done)
            TIdAntiFreezeBase::YieldToUI(true, false);
    }
    if (lookUp->Failure)
        std::rethrow_exception(lookUp->Failure);
    return lookUp->Addresses;
}

} // namespace

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket()
{
    TIdIOHandlerSocket::Deactivate();
    if (FSocksInfo != nullptr) {
        if (FOwnsSocksInfo) {
            delete FSocksInfo;
        } else {
            if (FSocksInfo->OwnerHandler() == this)
                FSocksInfo->SetOwnerHandler(nullptr);
            RemoveFreeNotification(FSocksInfo);
        }
        FSocksInfo = nullptr;
    }
    TIdSocketHandle* binding;
    {
        std::lock_guard<std::mutex> guard(FBindingLock);
        binding = std::exchange(FSocketBinding, nullptr);
    }
    delete binding;
}

void TIdIOHandlerSocket::Deactivate()
{
    TIdIOHandler::Deactivate();
    if (FSocketBinding != nullptr)
        FSocketBinding->ReleaseSocket(true);
}

void TIdIOHandlerSocket::Activate()
{
    TIdIOHandler::Activate();
    if (FSocketBinding == nullptr) {
        auto* binding = new TIdSocketHandle(nullptr);
        std::lock_guard<std::mutex> guard(FBindingLock);
        if (FInterruptRequested)
            binding->Interrupt();
        FSocketBinding = binding;
    } else {
        // A socket still held here would otherwise be forgotten without being closed.
        FSocketBinding->ReleaseSocket(true);
        FSocketBinding->ClearState(true);
    }
}

bool TIdIOHandlerSocket::IsOpen()
{
    return FSocketBinding != nullptr && FSocketBinding->HasDescriptor();
}

bool TIdIOHandlerSocket::IsReadable(int32_t ATimeout)
{
    if (FSocketBinding == nullptr)
        throw EIdConnClosedGracefully();
    return FSocketBinding->IsReadable(ATimeout);
}

int32_t TIdIOHandlerSocket::ReceiveInto(void* ABuffer, int32_t ALength)
{
    if (!IsOpen())
        throw EIdClosedSocket();
    return FSocketBinding->ReceiveBytes(ABuffer, ALength, 0);
}

int32_t TIdIOHandlerSocket::ReceiveWithin(void* ABuffer, int32_t ALength, int32_t ATimeout)
{
    // A handler derived from this one receives in its own way (TLS decrypts): it waits
    // and receives through its own IsReadable and ReceiveInto. So does a closed one,
    // whose wait raises as it always has, and one whose waits a wake-up descriptor can
    // end, which only a poll() watches.
    if (typeid(*this) != typeid(TIdIOHandlerSocket) || !IsOpen() ||
        FSocketBinding->WakeDescriptor() != Id_INVALID_SOCKET)
        return TIdIOHandler::ReceiveWithin(ABuffer, ALength, ATimeout);
    // A wait before every receive would cost a second system call for every chunk.
    if (!TIdAntiFreezeBase::IsInEffect())
        return FSocketBinding->ReceiveWaiting(ABuffer, ALength, ATimeout);
    const int32_t received = FSocketBinding->ReceiveBytes(ABuffer, ALength, Id_MSG_DONTWAIT);
    if (received == Id_SOCKET_ERROR && TheStack->SockLastError() == Id_WSAEWOULDBLOCK)
        return TIdIOHandler::ReceiveWithin(ABuffer, ALength, ATimeout);
    // As after a wait that found the socket readable.
    TIdAntiFreezeBase::YieldToUI(false, false);
    return received;
}

int32_t TIdIOHandlerSocket::SendFrom(const void* ABuffer, int32_t ALength)
{
    if (!IsOpen())
        throw EIdClosedSocket();
    if (!TIdAntiFreezeBase::SlicesEveryWait())
        return FSocketBinding->SendBytes(ABuffer, ALength, 0);
    return SendInSlices([&] { return FSocketBinding->SendBytes(ABuffer, ALength, Id_MSG_DONTWAIT); });
}

void TIdIOHandlerSocket::Interrupt()
{
    std::lock_guard<std::mutex> guard(FBindingLock);
    FInterruptRequested = true;
    if (FSocketBinding != nullptr)
        FSocketBinding->Interrupt();
}

int64_t TIdIOHandlerSocket::SendFileFrom(int AFile, int64_t& VOffset, int64_t ALength)
{
    if (!IsOpen())
        throw EIdClosedSocket();
    // A handler that changes the bytes on their way (TLS) must see every one of them.
    if (!SendsBytesUnchanged())
        return Id_SEND_FILE_UNSUPPORTED;
    if (!TIdAntiFreezeBase::SlicesEveryWait())
        return FSocketBinding->SendFile(AFile, VOffset, ALength);
    return SendInSlices([&] { return FSocketBinding->SendFile(AFile, VOffset, ALength, Id_MSG_DONTWAIT); });
}

int64_t TIdIOHandlerSocket::SendInSlices(const std::function<int64_t()>& ASendOnce)
{
    // A blocking send into a peer that has stopped reading would hold the user
    // interface until the peer reads again: what fits is sent without blocking, and
    // room is waited for in slices in between. The caller sends the rest. The socket's
    // send time-out still holds: once that much waiting has found no room, the
    // would-block error is the result, as a blocking send gives it. Only the time spent
    // waiting counts, as for the other sliced waits.
    const int32_t limit = FSocketBinding->SendTimeout();
    int32_t waited = 0;
    for (;;) {
        const int64_t sent = ASendOnce();
        if (sent != Id_SOCKET_ERROR || TheStack->SockLastError() != Id_WSAEWOULDBLOCK ||
            (limit > 0 && waited >= limit))
            return sent;
        const int32_t slice = TIdAntiFreezeBase::SliceLength();
        if (!FSocketBinding->IsWritable(slice))
            waited += slice;
        // An abort closed the socket while the user interface ran: the send meets a
        // socket that is no longer there, as it would have blocked on it otherwise.
        if (!IsOpen())
            TheStack->RaiseSocketFailure(Id_WSAENOTSOCK);
    }
}

void TIdIOHandlerSocket::ConnectTo(const std::string& AHost, int32_t APort, const std::string& ABoundIP,
                                   int32_t ABoundPort, int32_t ABoundPortMin, int32_t ABoundPortMax, int32_t ATimeout)
{
    TIdSocksInfo* socks = SocksInfo();
    std::string target = AHost;
    int32_t targetPort = APort;
    if (socks->Version() != svNoSocks) {
        target = socks->Host();
        targetPort = socks->Port();
    }
    TIdIOHandler::ConnectTo(AHost, APort, ABoundIP, ABoundPort, ABoundPortMin, ABoundPortMax, ATimeout);
    if (FSocketBinding == nullptr)
        Activate();

    // The socket is opened and bound before the name is resolved. Its family is that of
    // the bound address (IPv4 when none is asked for); an address of the other family
    // gets a socket of its own.
    const int32_t boundFamily = ABoundIP.empty() ? Id_AF_INET : TheStack->AddressFamily(ABoundIP);
    OpenAndBind(boundFamily, ABoundIP, ABoundPort, ABoundPortMin, ABoundPortMax);

    const bool literal = TheStack->IsIPLiteral(target);
    if (!literal)
        ReportStatus(hsResolving, {target});
    // A name stands for all of its addresses, IPv4 and IPv6, in the order the system
    // prefers; each is tried in turn until one connects. An address, and localhost, is
    // one address.
    const std::vector<std::string> addresses = literal || SameText(target, "LOCALHOST")
                                                   ? std::vector<std::string>{TheStack->ResolveToAddress(target)}
                                                   : LookUpAddresses(target);
    bool fresh = true;
    bool connected = false;
    for (size_t i = 0; i < addresses.size() && !connected; ++i) {
        const std::string& address = addresses[i];
        const bool last = i + 1 == addresses.size();
        const int32_t family = TheStack->AddressFamily(address);
        // A socket bound to an address of one family cannot reach the other.
        if (!ABoundIP.empty() && family != boundFamily)
            continue;
        if (!fresh || family != FSocketBinding->Family()) {
            if (!Activated())
                Activate();
            OpenAndBind(family, ABoundIP, ABoundPort, ABoundPortMin, ABoundPortMax);
        }
        fresh = false;
        FSocketBinding->SetRemote(address, targetPort);
        ApplyNagle(FUseNagle);
        ReportStatus(hsConnecting, {FSocketBinding->RemoteIP()});
        try {
            ConnectSocket(ATimeout);
            connected = true;
        } catch (const EIdSocketError& e) {
            if (last)
                throw;
            ReportAttemptFailed(address, e.Message());
        } catch (const EIdConnectTimeout& e) {
            if (last)
                throw;
            ReportAttemptFailed(address, e.Message());
        }
    }
    if (!connected) {
        TheStack->SetLastErrorCode(Id_WSAEAFNOSUPPORT);
        TheStack->RaiseSocketFailure(Id_WSAEAFNOSUPPORT);
    }

    // A connect with a time-out bounds the proxy's answers too: through a proxy the
    // connection stands only once the proxy has reached the target. The read time-out
    // bounds each of them as well, so a proxy that goes silent after the greeting
    // cannot hold a connect without a time-out for ever.
    socks->NegotiateProxy(AHost, APort, ATimeout > 0 ? ATimeout : -2, ReadTimeout() > 0 ? ReadTimeout() : -2);
}

void TIdIOHandlerSocket::OpenAndBind(int32_t AFamily, const std::string& ABoundIP, int32_t ABoundPort,
                                     int32_t ABoundPortMin, int32_t ABoundPortMax)
{
    FSocketBinding->SetFamily(AFamily);
    FSocketBinding->OpenSocket(Id_SOCK_STREAM, 0);
    FSocketBinding->SetIP(ABoundIP);
    FSocketBinding->SetPort(ABoundPort);
    FSocketBinding->SetClientPortMin(ABoundPortMin);
    FSocketBinding->SetClientPortMax(ABoundPortMax);
    FSocketBinding->BindLocal();
}

void TIdIOHandlerSocket::ConnectSocket(int32_t ATimeout)
{
    // -1 and 0 (and any other negative value but -2) mean no time-out.
    if (ATimeout == -1 || ATimeout == 0 || (ATimeout < 0 && ATimeout != -2)) {
        if (TIdAntiFreezeBase::IsInEffect())
            ConnectWithTimeout(120000);
        else
            TheStack->CheckSocketResult(FSocketBinding->ConnectPeer(FSocketBinding->Family()));
    } else {
        ConnectWithTimeout(ATimeout);
    }
}

void TIdIOHandlerSocket::ReportAttemptFailed(const std::string& AAddress, const std::string& AReason)
{
    // The socket error's two lines as one status line.
    std::string reason = AReason;
    for (size_t p = reason.find("\r\n"); p != std::string::npos; p = reason.find("\r\n", p))
        reason.replace(p, 2, " ");
    ReportStatus(hsStatusText, {Format(RSConnectAttemptFailed, {AAddress, reason})});
}

void TIdIOHandlerSocket::ConnectWithTimeout(int32_t ATimeout)
{
    auto worker = std::make_unique<TIdConnectThread>(FSocketBinding);
    worker->Start();

    int32_t step = 125;
    if (TIdAntiFreezeBase::IsInEffect())
        step = std::max<int32_t>(1, std::min<int32_t>(TIdAntiFreezeBase::ActiveAntiFreeze()->IdleTimeOut(), 125));
    int32_t remaining = ATimeout == -2 ? step + 1 : ATimeout;
    // A slice is slept in short naps that end once the connect is done: a connect
    // that takes a millisecond does not wait out the rest of the slice.
    auto sleepUnlessDone = [&worker](int32_t AMs) {
        constexpr int32_t nap = 5;
        for (int32_t slept = 0; slept < AMs && !worker->Terminated(); slept += nap)
            SleepMs(std::min(nap, AMs - slept));
    };
    try {
        while (step < remaining) {
            sleepUnlessDone(step);
            remaining = ATimeout == -2 ? step + 1 : remaining - step;
            TIdAntiFreezeBase::YieldToUI(true, false);
            if (worker->Terminated()) {
                remaining = 0;
                break;
            }
        }
    } catch (...) {
        // The user interface raised while it ran: give the connect up as on a time-out.
        worker->Terminate();
        GiveUpConnect(*worker);
        throw;
    }
    sleepUnlessDone(remaining);

    if (worker->Terminated()) {
        worker->WaitFor();
        std::string message = worker->FailureMessage();
        int32_t code = worker->FailureCode();
        if (!message.empty()) {
            if (code != 0)
                throw EIdSocketError(code, message);
            throw EIdConnectException(message);
        }
        return;
    }
    worker->Terminate();
    GiveUpConnect(*worker);
    throw EIdConnectTimeout();
}

void TIdIOHandlerSocket::GiveUpConnect(TIdConnectThread& AWorker)
{
    // A shutdown makes the worker's blocking connect return; the socket is closed only
    // once the worker has let go of it, so its number cannot be reused by another
    // socket while the connect still runs on it.
    FSocketBinding->Shutdown();
    AWorker.WaitFor();
    Deactivate();
}

void TIdIOHandlerSocket::ApplyNagle(bool AUseNagle)
{
    if (!IsOpen())
        return;
    int32_t value = AUseNagle ? 0 : 1;
    FSocketBinding->SetOption(Id_IPPROTO_TCP, Id_TCP_NODELAY, &value, 4);
}

void TIdIOHandlerSocket::SetUseNagle(bool AValue)
{
    if (AValue == FUseNagle)
        return;
    FUseNagle = AValue;
    ApplyNagle(AValue);
}

TIdSocksInfo* TIdIOHandlerSocket::SocksInfo()
{
    if (FSocksInfo == nullptr) {
        FSocksInfo = new TIdSocksInfo(nullptr);
        FOwnsSocksInfo = true;
    }
    FSocksInfo->SetOwnerHandler(this);
    return FSocksInfo;
}

void TIdIOHandlerSocket::SetSocksInfo(TIdSocksInfo* AValue)
{
    if (AValue == FSocksInfo) {
        if (AValue != nullptr)
            AValue->SetOwnerHandler(this);
        return;
    }
    // Let go of a referred object first; an own one is kept for copying into.
    if (FSocksInfo != nullptr && !FOwnsSocksInfo) {
        if (FSocksInfo->OwnerHandler() == this)
            FSocksInfo->SetOwnerHandler(nullptr);
        RemoveFreeNotification(FSocksInfo);
        FSocksInfo = nullptr;
    }
    if (AValue == nullptr) {
        if (FOwnsSocksInfo)
            delete FSocksInfo;
        FSocksInfo = nullptr;
        FOwnsSocksInfo = false;
        return;
    }
    if (AValue->Owner() != nullptr) {
        if (FOwnsSocksInfo)
            delete FSocksInfo;
        FSocksInfo = AValue;
        FOwnsSocksInfo = false;
        FreeNotification(AValue);
        AValue->SetOwnerHandler(this);
        return;
    }
    if (FSocksInfo == nullptr) {
        FSocksInfo = new TIdSocksInfo(nullptr);
        FOwnsSocksInfo = true;
    }
    FSocksInfo->Assign(AValue);
    FSocksInfo->SetOwnerHandler(this);
}

void TIdIOHandlerSocket::Notification(TComponent* AComponent, TOperation AOperation)
{
    if (AOperation == opRemove && AComponent != nullptr && AComponent == FSocksInfo && !FOwnsSocksInfo)
        FSocksInfo = nullptr;
    TIdIOHandler::Notification(AComponent, AOperation);
}

void TIdConnectThread::Execute()
{
    try {
        int32_t result = FTargetBinding->ConnectPeer(FTargetBinding->Family());
        // A connect on a socket released under it reports a bad or non-socket.
        TheStack->CheckSocketResult(result, {Id_WSAEBADF, Id_WSAENOTSOCK});
    } catch (const EIdSocketError& e) {
        FFailureMessage = e.Message();
        FFailureCode = e.SocketErrorCode();
    } catch (const Exception& e) {
        FFailureMessage = e.Message();
    } catch (const std::exception& e) {
        FFailureMessage = e.what();
    }
    Terminate();
}

} // namespace plovik
