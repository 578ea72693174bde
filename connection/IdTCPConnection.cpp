#include "connection/IdTCPConnection.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/IdAntiFreezeBase.h"
#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "socket/IdIOHandler.h"
#include "socket/IdIOHandlerSocket.h"
#include "stack/IdStack.h"

namespace plovik {

// ---------------------------------------------------------------------------------
// TIdSimpleBuffer

std::string TIdSimpleBuffer::TakeText(int64_t ACount)
{
    if (ACount > Size())
        throw EIdNotEnoughDataInBuffer();
    if (ACount <= 0)
        return std::string();
    std::string result(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(ACount));
    DiscardBytes(ACount);
    return result;
}

void TIdSimpleBuffer::DiscardBytes(int64_t ACount)
{
    const int64_t size = Size();
    if (ACount > size)
        throw EIdNotEnoughDataInBuffer();
    if (ACount < 0)
        return;
    if (ACount == size) {
        Clear();
    } else if (ACount > 0) {
        std::memmove(Memory(), Memory() + ACount, static_cast<size_t>(size - ACount));
        TMemoryStream::SetSize(size - ACount);
    }
    Consumed(ACount);
}

// ---------------------------------------------------------------------------------
// TIdManagedBuffer

std::string TIdManagedBuffer::TakeText(int64_t ACount)
{
    if (ACount > Size())
        throw EIdNotEnoughDataInBuffer();
    if (ACount <= 0)
        return std::string();
    std::string result(reinterpret_cast<const char*>(UnreadData()), static_cast<size_t>(ACount));
    DiscardBytes(ACount);
    return result;
}

void TIdManagedBuffer::DiscardBytes(int64_t ACount)
{
    const int64_t unread = Size();
    if (ACount > unread)
        throw EIdNotEnoughDataInBuffer();
    if (ACount < 0)
        return;
    if (ACount == unread) {
        Empty();
    } else {
        // Consuming only moves the read offset; the bytes move once, at the pack.
        FReadOffset += ACount;
        if (FReadOffset >= FPackThreshold)
            Pack();
    }
    Consumed(ACount);
}

int64_t TIdManagedBuffer::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    if (AOrigin == soBeginning)
        AOffset += FReadOffset;
    return TIdSimpleBuffer::Seek(AOffset, AOrigin) - FReadOffset;
}

void TIdManagedBuffer::Append(const void* AData, int64_t ACount)
{
    if (ACount <= 0 || AData == nullptr)
        return;
    TMemoryStream::Seek(0, soEnd);
    TMemoryStream::Write(AData, ACount);
}

void TIdManagedBuffer::Pack()
{
    if (FReadOffset <= 0)
        return;
    const int64_t unread = Size();
    const int64_t position = std::max<int64_t>(0, Position());
    std::memmove(Memory(), Memory() + FReadOffset, static_cast<size_t>(unread));
    FReadOffset = 0;
    TMemoryStream::SetSize(unread);
    TMemoryStream::Seek(std::min(position, unread), soBeginning);
}

void TIdManagedBuffer::Empty()
{
    Clear();
    FReadOffset = 0;
}

// ---------------------------------------------------------------------------------
// TIdTCPConnection: construction and references

namespace {

constexpr int32_t TolerateShutdown = Id_WSAESHUTDOWN;
constexpr int32_t TolerateAborted = Id_WSAECONNABORTED;
constexpr int32_t TolerateReset = Id_WSAECONNRESET;
constexpr int32_t SendTimedOut = Id_WSAEWOULDBLOCK;
// The least that one call of the file send straight from a file takes.
constexpr int64_t FileSendChunk = 256 * 1024;

} // namespace

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner) : TIdComponent(AOwner)
{
    FWelcomeReply = new TIdRFCReply();
    FLastReply = new TIdRFCReply();
    FReceiveChunk = new TIdSimpleBuffer();
    FInboundBuffer =
        new TIdManagedBuffer([this](TIdSimpleBuffer* ABuffer, int64_t ACount) { InputConsumed(ABuffer, ACount); });
}

TIdTCPConnection::~TIdTCPConnection()
{
    // Quiet teardown: no status event and no OnDisconnected.
    try {
        CloseHandler();
    } catch (...) {
    }
    try {
        SetIOHandler(nullptr);
    } catch (...) {
    }
    SetIntercept(nullptr);
    delete FPendingOutput;
    FPendingOutput = nullptr;
    delete FInboundBuffer;
    FInboundBuffer = nullptr;
    delete FReceiveChunk;
    FReceiveChunk = nullptr;
    delete FLastReply;
    FLastReply = nullptr;
    delete FWelcomeReply;
    FWelcomeReply = nullptr;
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue)
{
    if (AValue == FIOHandler)
        return; // freeing an owned handler and keeping it would leave a dangling one
    if (FIOHandler != nullptr) {
        TIdIOHandler* old = FIOHandler;
        bool owned = FOwnsIOHandler;
        FIOHandler = nullptr;
        FSocketHandler = nullptr;
        FOwnsIOHandler = false;
        RemoveFreeNotification(old);
        if (owned)
            delete old;
    }
    FSocketHandler = dynamic_cast<TIdIOHandlerSocket*>(AValue);
    FIOHandler = AValue;
    if (AValue != nullptr)
        FreeNotification(AValue);
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue)
{
    if (FIntercept != nullptr && FIntercept != AValue)
        RemoveFreeNotification(FIntercept);
    FIntercept = AValue;
    if (AValue != nullptr)
        FreeNotification(AValue);
}

void TIdTCPConnection::SetPendingOutput(TIdSimpleBuffer* AValue)
{
    if (AValue == FPendingOutput)
        return;
    delete FPendingOutput;
    FPendingOutput = AValue;
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation AOperation)
{
    TIdComponent::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    if (AComponent == FIntercept)
        FIntercept = nullptr;
    if (AComponent == FIOHandler) {
        FIOHandler = nullptr;
        FSocketHandler = nullptr;
        FOwnsIOHandler = false;
    }
}

void TIdTCPConnection::InputConsumed(TIdSimpleBuffer*, int64_t ACount) { AdvanceWork(wmRead, ACount); }

void TIdTCPConnection::Interrupt()
{
    if (FIOHandler != nullptr)
        FIOHandler->Interrupt();
}

// ---------------------------------------------------------------------------------
// State and the close sequence

void TIdTCPConnection::SignalDisconnected()
{
    if (FOnDisconnected)
        FOnDisconnected(this);
}

void TIdTCPConnection::ClearConnectionState()
{
    FInboundBuffer->Empty();
    FPeerClosed = false;
}

bool TIdTCPConnection::IsConnected()
{
    CheckConnectionAlive(false, false);
    return FIOHandler != nullptr && FIOHandler->IsOpen();
}

void TIdTCPConnection::CheckConnectionAlive(bool ARaiseIfDisconnected, bool AIgnoreBuffer)
{
    bool gone = false;
    if (FIOHandler != nullptr) {
        if (FPeerClosed) {
            if (FIOHandler->IsOpen()) {
                CloseHandler();
                ReportStatus(hsDisconnected);
                SignalDisconnected();
            }
            gone = true;
        } else {
            gone = !FIOHandler->IsOpen();
        }
    }
    if (gone && ARaiseIfDisconnected && (FInboundBuffer->Size() == 0 || AIgnoreBuffer))
        throw EIdConnClosedGracefully();
}

void TIdTCPConnection::CloseHandler()
{
    if (FIOHandler == nullptr || IsInFormEditor())
        return;
    if (FIntercept != nullptr)
        FIntercept->Detach();
    FIOHandler->Deactivate();
}

void TIdTCPConnection::CloseConnection()
{
    const bool wasOpen = IsConnected();
    if (wasOpen) {
        ReportStatus(hsDisconnecting);
        CloseHandler();
    }
    if (FOwnsIOHandler)
        SetIOHandler(nullptr);
    if (wasOpen) {
        SignalDisconnected();
        ReportStatus(hsDisconnected);
    }
}

// ---------------------------------------------------------------------------------
// Receiving

int32_t TIdTCPConnection::FillInputBuffer(bool ARaiseIfDisconnected, int32_t ATimeout, bool ARaiseOnTimeout)
{
    if (ATimeout == -1)
        ATimeout = FReadTimeout == 0 ? -2 : FReadTimeout;
    int32_t result = 0;
    CheckConnectionAlive(ARaiseIfDisconnected, false);
    if (!IsConnected()) {
        if (ARaiseIfDisconnected)
            throw EIdNotConnected();
        return 0;
    }
    int32_t n;
    do {
        n = 0;
        if (!FIOHandler->IsReadable(ATimeout)) {
            if (ARaiseOnTimeout)
                throw EIdReadTimeout();
            return -1;
        }
        if (FReceiveChunk != nullptr && FIOHandler != nullptr) {
            const int32_t size = std::max<int32_t>(1, FRecvBufferSize);
            FReceiveChunk->SetSize(size);
            n = FIOHandler->ReceiveInto(FReceiveChunk->Memory(), size);
        } else if (ARaiseIfDisconnected) {
            throw EIdNotConnected();
        }
        n = CheckReceiveResult(n);
        if (n != 0) {
            if (n > 0) {
                FReceiveChunk->SetSize(n);
                if (FIntercept != nullptr) {
                    FReceiveChunk->SetPosition(0);
                    FIntercept->FilterReceived(FReceiveChunk);
                    n = static_cast<int32_t>(FReceiveChunk->Size());
                }
                if (FASCIIFilter) {
                    uint8_t* p = FReceiveChunk->Memory();
                    for (int32_t i = 0; i < n; ++i)
                        p[i] &= 0x7F;
                }
                FInboundBuffer->Append(FReceiveChunk->Memory(), n);
            }
        }
        CheckConnectionAlive(ARaiseIfDisconnected, false);
        result = n;
    } while (n == 0 && IsConnected());
    return result;
}

void TIdTCPConnection::CheckPeerClosed(bool ARaiseIfDisconnected) { FillInputBuffer(ARaiseIfDisconnected, 1, false); }

std::string TIdTCPConnection::ReadLine(const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLength)
{
    const std::string terminator = ATerminator.empty() ? std::string("\n") : ATerminator;
    const int64_t termLen = static_cast<int64_t>(terminator.size());
    // 0 means no limit; a negative limit is taken as none rather than as "every line is too long".
    const int64_t maxLength = std::max<int32_t>(0, AMaxLength == -1 ? FMaxLineLength : AMaxLength);
    FLineWasSplit = false;
    FLineTimedOut = false;
    int64_t found = 0;    // 1-based position of the terminator among the unread bytes
    int64_t searched = 0; // unread bytes already searched

    auto overLong = [&]() -> std::string {
        if (FMaxLineAction == maException)
            throw EIdReadLnMaxLineLengthExceeded();
        FLineWasSplit = true;
        return FInboundBuffer->TakeText(maxLength);
    };

    while (found == 0) {
        const int64_t size = FInboundBuffer->Size();
        if (size > 0) {
            // Only the bytes that arrived since the last search are looked at.
            const int64_t from = std::max<int64_t>(0, searched - (termLen - 1));
            const auto* data = reinterpret_cast<const char*>(FInboundBuffer->UnreadData());
            if (from < size) {
                const char* hit;
                if (termLen == 1) {
                    hit = static_cast<const char*>(std::memchr(data + from, terminator[0], static_cast<size_t>(size - from)));
                } else {
                    hit = std::search(data + from, data + size, terminator.begin(), terminator.end());
                    if (hit == data + size)
                        hit = nullptr;
                }
                if (hit != nullptr)
                    found = (hit - data) + 1;
            }
            searched = size;
        }
        if (maxLength != 0 && found - 1 > maxLength)
            return overLong();
        if (found == 0) {
            if (maxLength != 0 && searched > maxLength)
                return overLong();
            CheckConnectionAlive(true, true);
            const int32_t r = FillInputBuffer(true, ATimeout, ATimeout == -1);
            FLineTimedOut = r == -1;
            if (r == -1)
                return std::string();
        }
    }
    std::string line = FInboundBuffer->TakeText(found - 1 + termLen);
    line.resize(static_cast<size_t>(found - 1));
    if (terminator == "\n" && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string TIdTCPConnection::ReadNonEmptyLine(int32_t AMaxAttempts)
{
    std::string result;
    for (int32_t i = 0; i < AMaxAttempts && result.empty(); ++i)
        result = Trim(ReadLine("\n", -1, -1));
    return result;
}

int32_t TIdTCPConnection::CheckReceiveResult(int32_t AResult)
{
    FPeerClosed = AResult == 0;
    int32_t code = 0;
    if (AResult != 0 && TheStack->CheckSocketResult(AResult, {TolerateShutdown, TolerateAborted}, code)) {
        CloseHandler();
        if (FInboundBuffer->Size() == 0)
            TheStack->RaiseSocketFailure(code);
        return 0;
    }
    return AResult;
}

void TIdTCPConnection::ReadExact(void* ADestination, int32_t ACount)
{
    if (ACount <= 0 || ADestination == nullptr)
        return;
    if (FInboundBuffer->Size() == 0 && FIntercept == nullptr && !FASCIIFilter) {
        // Nothing buffered and nothing to filter: the bytes go straight from the socket
        // into the caller's memory. An incomplete read puts what it got back into the
        // buffer, so a time-out, close or error meets the same state as below.
        // What has arrived is taken first, and only a socket found empty is waited on.
        auto* out = static_cast<uint8_t*>(ADestination);
        const int32_t timeout = FReadTimeout == 0 ? -2 : FReadTimeout;
        int32_t filled = 0;
        while (filled < ACount && FIOHandler != nullptr && FIOHandler->IsOpen() && !FPeerClosed) {
            int32_t received;
            try {
                received = FIOHandler->ReceiveWithin(out + filled, ACount - filled, timeout);
                if (received == Id_RECEIVE_TIMED_OUT)
                    throw EIdReadTimeout();
            } catch (...) {
                FInboundBuffer->Append(out, filled);
                throw;
            }
            if (received <= 0) {
                FInboundBuffer->Append(out, filled);
                filled = 0;
                CheckReceiveResult(received);
                CheckConnectionAlive(true, false);
                CheckConnectionAlive(true, true);
                break;
            }
            filled += received;
        }
        if (filled == ACount) {
            AdvanceWork(wmRead, ACount);
            return;
        }
        FInboundBuffer->Append(out, filled);
    }
    while (FInboundBuffer->Size() < ACount) {
        FillInputBuffer(true, -1, true);
        CheckConnectionAlive(true, true);
    }
    std::memcpy(ADestination, FInboundBuffer->UnreadData(), static_cast<size_t>(ACount));
    FInboundBuffer->DiscardBytes(ACount);
}

std::string TIdTCPConnection::TakeBufferedText()
{
    if (IsConnected())
        FillInputBuffer(false, -1, true);
    const int64_t size = FInboundBuffer->Size();
    if (size == 0)
        return std::string();
    return FInboundBuffer->TakeText(size);
}

std::string TIdTCPConnection::ReadAllText()
{
    std::string result;
    StartWork(wmRead, 0);
    try {
        while (IsConnected())
            result += TakeBufferedText();
    } catch (...) {
        FinishWork(wmRead);
        throw;
    }
    FinishWork(wmRead);
    return result;
}

// ---------------------------------------------------------------------------------
// Replies

namespace {

// RFC 959 4.2: a reply code is exactly three ASCII digits.
bool IsReplyCode(const std::string& ALine)
{
    return ALine.size() >= 3 && std::isdigit(static_cast<unsigned char>(ALine[0])) &&
           std::isdigit(static_cast<unsigned char>(ALine[1])) && std::isdigit(static_cast<unsigned char>(ALine[2]));
}

} // namespace

void TIdTCPConnection::CollectReplyLines()
{
    const int64_t limit = FMaxReplySize > 0 ? FMaxReplySize : 0;
    int64_t used = 0;
    auto tooLarge = [&]() {
        // The rest of the reply is still on its way; read as the next reply, it would
        // put every later command out of step with its answer.
        try {
            CloseConnection();
        } catch (...) {
        }
        throw EIdReplyTooLarge(Format(RSReplyTooLarge, {limit}));
    };
    // One line as ReadLine gives it, counted against the limit with its line end.
    auto nextLine = [&]() -> std::string {
        if (limit > 0 && used >= limit)
            tooLarge();
        int32_t maxLength = FMaxLineLength;
        bool byLimit = false;
        if (limit > 0 && (maxLength <= 0 || limit - used < maxLength)) {
            maxLength = static_cast<int32_t>(limit - used);
            byLimit = true;
        }
        std::string line;
        try {
            line = ReadLine("\n", -1, maxLength);
        } catch (const EIdReadLnMaxLineLengthExceeded&) {
            if (byLimit)
                tooLarge();
            throw;
        }
        if (byLimit && FLineWasSplit)
            tooLarge();
        used += static_cast<int64_t>(line.size()) + 2;
        return line;
    };

    TStrings lines;
    // The lines as received, for parsers that read a line's leading blank (RFC 2389's
    // feature lines, RFC 3659's MLST entry); the reply itself keeps them trimmed.
    TStrings received;
    // Blank lines are skipped, as ReadNonEmptyLine does.
    std::string first;
    while (first.empty()) {
        const std::string raw = nextLine();
        first = Trim(raw);
        if (!first.empty())
            received.Add(raw);
    }
    lines.Add(first);
    if (first.size() > 3 && first[3] == '-' && IsReplyCode(first)) {
        // RFC 959 4.2: a multi-line reply ends only at a line that starts with the same
        // code followed by a space (or that is the code alone). Every other line, of any
        // length, is text, also one that starts with digits after padding, as RFC 959
        // asks servers to pad such lines ("  220 users online").
        const std::string code = first.substr(0, 3);
        for (;;) {
            const std::string line = nextLine();
            const bool last = line.compare(0, 3, code) == 0 && (line.size() == 3 || line[3] == ' ');
            if (Trim(line).empty() && !last)
                continue; // blank lines are not kept
            received.Add(line);
            // A text line keeps its leading blanks here, so that the parse does not take
            // a padded line for one that carries the code.
            lines.Add(last ? Trim(line) : TrimRight(line));
            if (last)
                break;
        }
    }
    FLastReply->ParseReplyLines(lines);
    FLastReply->SetReceivedLines(received);
}

int16_t TIdTCPConnection::CheckReplyCode(int16_t ACode, const TIdReplyCodes& AAllowed)
{
    if (AAllowed.empty() || (AAllowed.size() == 1 && AAllowed[0] == -1))
        return ACode;
    if (std::find(AAllowed.begin(), AAllowed.end(), ACode) == AAllowed.end())
        RaiseReplyError();
    return ACode;
}

int16_t TIdTCPConnection::ReadReply(const TIdReplyCodes& AAllowed)
{
    CollectReplyLines();
    return CheckReplyCode(static_cast<int16_t>(FLastReply->NumericCode()), AAllowed);
}

namespace {

std::string ReplyMessage(const TIdRFCReply& AReply)
{
    std::string message;
    for (const std::string& line : AReply.Text().Lines())
        message += line + "\r\n";
    return message;
}

} // namespace

void TIdTCPConnection::RaiseReplyError() { throw EIdProtocolReplyError(FLastReply->NumericCode(), ReplyMessage(*FLastReply)); }

void TIdTCPConnection::RaiseReplyErrorAs(const std::function<void(const std::string& AMessage)>& AThrow)
{
    const std::string message = ReplyMessage(*FLastReply);
    if (AThrow)
        AThrow(message);
    throw EIdException(message);
}

int16_t TIdTCPConnection::SendCommand(const std::string& ALine, const TIdReplyCodes& AAllowed)
{
    WriteLine(ALine);
    return ReadReply(AAllowed);
}

int16_t TIdTCPConnection::SendCommand(const std::string& ALine, int16_t AAllowed)
{
    if (AAllowed == -1)
        return SendCommand(ALine, TIdReplyCodes{});
    return SendCommand(ALine, TIdReplyCodes{AAllowed});
}

// ---------------------------------------------------------------------------------
// Writing

void TIdTCPConnection::WriteText(const std::string& AText)
{
    if (AText.empty())
        return;
    WriteBytes(AText.data(), static_cast<int32_t>(AText.size()), false);
}

void TIdTCPConnection::WriteLine(const std::string& AText) { WriteText(AText + "\r\n"); }

void TIdTCPConnection::WriteBytes(const void* AData, int32_t ACount, bool AWriteNow)
{
    if (ACount <= 0 || AData == nullptr)
        return;
    CheckConnectionAlive(true, true);
    if (!IsConnected())
        throw EIdNotConnected();

    if (!AWriteNow && FPendingOutput != nullptr) {
        FPendingOutput->Seek(0, soEnd);
        FPendingOutput->WriteBuffer(AData, ACount);
        if (FFlushThreshold > 0 && FPendingOutput->Size() >= FFlushThreshold)
            FlushOutput(FFlushThreshold);
        return;
    }

    // The intercept may rewrite the block, so it gets a copy of its own; without one
    // the caller's bytes are sent as they are.
    std::unique_ptr<TIdSimpleBuffer> filtered;
    const uint8_t* data = static_cast<const uint8_t*>(AData);
    int64_t count = ACount;
    if (FIntercept != nullptr) {
        filtered = std::make_unique<TIdSimpleBuffer>();
        filtered->WriteBuffer(AData, ACount);
        filtered->SetPosition(0);
        FIntercept->FilterOutgoing(filtered.get());
        data = filtered->Memory();
        count = filtered->Size();
    }

    int64_t pos = 0;
    while (pos < count) {
        if (FIOHandler == nullptr)
            throw EIdNotConnected();
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(count - pos, std::numeric_limits<int32_t>::max()));
        const int32_t sent = FIOHandler->SendFrom(data + pos, piece);
        CheckSendResult(sent);
        pos += sent;
    }
}

void TIdTCPConnection::CheckSendResult(int32_t ASent)
{
    FPeerClosed = ASent == 0;
    CheckConnectionAlive(true, false);
    int32_t code = 0;
    if (TheStack->CheckSocketResult(ASent, {TolerateShutdown, TolerateAborted, TolerateReset, SendTimedOut}, code)) {
        // A blocking send reports "would block" only when its send time-out ran out
        // without room for a byte: the peer stopped taking data.
        if (code == SendTimedOut)
            throw EIdWriteTimeout();
        CloseHandler();
        TheStack->RaiseSocketFailure(code);
    }
    // Nothing moved: the peer is gone and the handler closed, so the rest can never
    // go out. Ending here keeps a lost write from looking like a finished one.
    if (ASent <= 0)
        throw EIdConnClosedGracefully();
    TIdAntiFreezeBase::YieldToUI(false, false);
    AdvanceWork(wmWrite, ASent);
}

void TIdTCPConnection::FlushOutput(int64_t ACount)
{
    if (FPendingOutput == nullptr || FPendingOutput->Size() == 0)
        return;
    const int64_t size = FPendingOutput->Size();
    const int64_t count = (ACount < 0 || ACount > size) ? size : ACount;
    int64_t done = 0;
    while (done < count) {
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(count - done, std::numeric_limits<int32_t>::max()));
        WriteBytes(FPendingOutput->Memory() + done, piece, true);
        done += piece;
    }
    if (count == size)
        FPendingOutput->Clear();
    else
        FPendingOutput->DiscardBytes(count);
}

void TIdTCPConnection::DiscardOutput()
{
    if (FPendingOutput != nullptr)
        FPendingOutput->Clear();
}

void TIdTCPConnection::WriteInt32(int32_t AValue, bool AConvert)
{
    uint32_t value = static_cast<uint32_t>(AValue);
    if (AConvert)
        value = TheStack->HostToNetLong(value);
    WriteBytes(&value, sizeof(value), false);
}

int32_t TIdTCPConnection::ReadInt32(bool AConvert)
{
    uint32_t value = 0;
    ReadExact(&value, sizeof(value));
    if (AConvert)
        value = TheStack->NetToHostLong(value);
    return static_cast<int32_t>(value);
}

void TIdTCPConnection::WriteFromStream(TStream* AStream, bool AAll, bool AWriteByteCount, int64_t ASize)
{
    WriteStream(AStream, AAll, AWriteByteCount, ASize, FZeroCopySend);
}

void TIdTCPConnection::WriteStream(TStream* AStream, bool AAll, bool AWriteByteCount, int64_t ASize, bool AZeroCopy)
{
    if (AStream == nullptr)
        return;
    if (AAll)
        AStream->SetPosition(0);
    int64_t position = AStream->Position();
    const int64_t end = ASize == 0 ? AStream->Size() : position + ASize;
    const int64_t total = end - position;
    if (AWriteByteCount) {
        if (total > std::numeric_limits<int32_t>::max())
            throw EIdTCPConnectionError(Format(RSByteCountTooLarge, {total}));
        WriteInt32(static_cast<int32_t>(std::max<int64_t>(0, total)), true);
    }
    StartWork(wmWrite, total);
    try {
        // A file goes straight from the file where nothing on the way has to see or
        // hold its bytes (an intercept, a write buffer); the handler tells whether it
        // can send it so (not over TLS), and cuts its waits into the user interface's
        // slices as its other sends. What it cannot send is copied below.
        auto* file = dynamic_cast<TFileStream*>(AStream);
        if (AZeroCopy && position < end && file != nullptr && FIntercept == nullptr && FPendingOutput == nullptr &&
            file->IsReadableRegularFile())
            position = SendFileRange(file, position, end);
        const int32_t chunk = std::max<int32_t>(1, FSendBufferSize);
        std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
        for (;;) {
            int64_t n = std::min<int64_t>(end - position, chunk);
            if (n <= 0)
                break;
            n = AStream->Read(buffer.data(), n);
            if (n <= 0)
                throw EIdNoDataToRead();
            WriteBytes(buffer.data(), static_cast<int32_t>(n), false);
            position += n;
        }
    } catch (...) {
        FinishWork(wmWrite);
        throw;
    }
    FinishWork(wmWrite);
}

int64_t TIdTCPConnection::SendFileRange(TFileStream* AFile, int64_t APosition, int64_t AEnd)
{
    // No memory is held for a call, and its cost hardly grows with its size (a GiB in
    // calls of 32 KiB takes about 1.4 times the CPU of calls of 256 KiB), so calls take
    // at least FileSendChunk: the work events still come 4096 times a GiB.
    const int64_t chunk = std::max<int64_t>(FSendBufferSize, FileSendChunk);
    int64_t offset = APosition;
    try {
        while (offset < AEnd) {
            CheckConnectionAlive(true, true);
            if (!IsConnected())
                throw EIdNotConnected();
            const int64_t sent = FIOHandler->SendFileFrom(AFile->Handle(), offset, std::min(AEnd - offset, chunk));
            if (sent == Id_SEND_FILE_UNSUPPORTED)
                break;
            // The file ended before the end it had when the transfer began.
            if (sent == 0)
                throw EIdNoDataToRead();
            CheckSendResult(static_cast<int32_t>(sent));
        }
    } catch (...) {
        AFile->SetPosition(offset);
        throw;
    }
    // The file's own position was not moved by the sends.
    AFile->SetPosition(offset);
    return offset;
}

int64_t TIdTCPConnection::SendFileContents(const std::string& AFileName, bool AEnableServeFile)
{
    if (!FileExists(AFileName))
        throw EIdFileNotFound(Format(RSFileNotFound, {AFileName}));
    if (ServeFileRoutine != nullptr && FIntercept == nullptr && AEnableServeFile && FSocketHandler != nullptr &&
        FSocketHandler->SendsBytesUnchanged() && FSocketHandler->SocketBinding() != nullptr)
        return ServeFileRoutine(FSocketHandler->SocketBinding()->Descriptor(), AFileName);
    TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    // Told not to hand the file to the system: every byte passes through the connection.
    WriteStream(&file, true, false, 0, AEnableServeFile && FZeroCopySend);
    return file.Size();
}

void TIdTCPConnection::PresizeStream(TStream* AStream, int64_t ASize)
{
    const int64_t position = AStream->Position();
    AStream->SetSize(ASize);
    if (AStream->Position() != position)
        AStream->SetPosition(position);
}

// After a failed ReadExact fewer than AMax bytes are buffered; they are moved out
// without counting them as work.
int32_t TIdTCPConnection::TakeLeftover(void* ADestination, int32_t AMax)
{
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(FInboundBuffer->Size(), AMax));
    if (n > 0)
        std::memcpy(ADestination, FInboundBuffer->UnreadData(), static_cast<size_t>(n));
    FInboundBuffer->Empty();
    return n;
}

void TIdTCPConnection::ReadIntoStream(TStream* AStream, int64_t AByteCount, bool AReadUntilClose)
{
    if (AStream == nullptr)
        return;
    bool peerAnnounced = false;
    if (AByteCount == -1 && !AReadUntilClose) {
        const int32_t announced = ReadInt32(true);
        if (announced < 0)
            throw EIdTCPConnectionError(Format(RSInvalidByteCount, {static_cast<int64_t>(announced)}));
        AByteCount = announced;
        peerAnnounced = true;
    }
    // A count the peer announced is not trusted for storage: four bytes must not make
    // the stream allocate up to 2 GiB before any data has come. The stream grows as
    // the bytes arrive instead.
    if (AByteCount >= 0 && !peerAnnounced)
        PresizeStream(AStream, AStream->Position() + AByteCount);
    // Until close means until close: no cap below the 64-bit range.
    int64_t remaining = AReadUntilClose ? std::numeric_limits<int64_t>::max() : std::max<int64_t>(0, AByteCount);
    StartWork(wmRead, AReadUntilClose ? 0 : remaining);
    std::exception_ptr failure;
    try {
        const int64_t buffered = FInboundBuffer->Size();
        if (buffered > 0) {
            const int64_t n = std::min(buffered, remaining);
            AStream->WriteBuffer(FInboundBuffer->UnreadData(), n);
            FInboundBuffer->DiscardBytes(n);
            remaining -= n;
        }
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(remaining, std::max<int32_t>(1, FRecvBufferSize)));
        std::vector<uint8_t> array(static_cast<size_t>(std::max<int32_t>(0, chunk)));
        while (remaining > 0 && IsConnected()) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(remaining, chunk));
            try {
                ReadExact(array.data(), n);
            } catch (const EIdConnClosedGracefully&) {
                n = TakeLeftover(array.data(), n);
                if (!AReadUntilClose)
                    failure = std::current_exception();
            } catch (...) {
                n = TakeLeftover(array.data(), n);
                failure = std::current_exception();
            }
            if (n > 0) {
                AStream->WriteBuffer(array.data(), n);
                remaining -= n;
            }
            if (failure)
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    FinishWork(wmRead);
    if (AStream->Size() > AStream->Position())
        AStream->SetSize(AStream->Position());
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace plovik
