// The buffered TCP connection: input buffer, lines and replies, writes, stream
// transfer, and the close sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stack/IdComponent.h"
#include "connection/IdIntercept.h"
#include "connection/IdRFCReply.h"
#include "platform/Streams.h"

namespace plovik {

class TIdIOHandler;
class TIdIOHandlerSocket;
class TIdSimpleBuffer;

enum TIdMaxLineAction { maException, maSplit };

// Allowed reply codes; an empty list (or the single code -1) accepts any code.
using TIdReplyCodes = std::vector<int16_t>;

using TIdBufferConsumedEvent = std::function<void(TIdSimpleBuffer* ABuffer, int64_t ACount)>;

// A growable byte buffer that removes from the front.
class TIdSimpleBuffer : public TMemoryStream {
public:
    explicit TIdSimpleBuffer(TIdBufferConsumedEvent AOnConsumed = nullptr) : FOnConsumed(std::move(AOnConsumed)) {}
    // The first ACount bytes as text, then removed; EIdNotEnoughDataInBuffer beyond the size.
    virtual std::string TakeText(int64_t ACount);
    virtual void DiscardBytes(int64_t ACount);

protected:
    void Consumed(int64_t ACount)
    {
        if (FOnConsumed)
            FOnConsumed(this, ACount);
    }

private:
    TIdBufferConsumedEvent FOnConsumed;
};

// Removes by advancing a read offset and compacts lazily; everything it shows is
// relative to the first unread byte.
class TIdManagedBuffer : public TIdSimpleBuffer {
public:
    explicit TIdManagedBuffer(TIdBufferConsumedEvent AOnConsumed = nullptr) : TIdSimpleBuffer(std::move(AOnConsumed)) {}

    std::string TakeText(int64_t ACount) override;
    void DiscardBytes(int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t Size() override { return TIdSimpleBuffer::Size() - FReadOffset; }
    void SetSize(int64_t ANewSize) override { TIdSimpleBuffer::SetSize(ANewSize + FReadOffset); }

    // Appends at the end of the storage, whatever the position.
    void Append(const void* AData, int64_t ACount);
    const uint8_t* UnreadData() const { return Memory() + FReadOffset; }
    void Pack();
    void Empty();

    int64_t PackThreshold() const { return FPackThreshold; }
    void SetPackThreshold(int64_t AValue) { FPackThreshold = AValue; }
    int64_t ReadOffset() const { return FReadOffset; }

private:
    int64_t FPackThreshold = 32768;
    int64_t FReadOffset = 0;
};

class TIdTCPConnection : public TIdComponent {
public:
    explicit TIdTCPConnection(TComponent* AOwner = nullptr);
    ~TIdTCPConnection() override;

    virtual void SignalDisconnected();
    virtual void ClearConnectionState();
    virtual std::string ReadAllText();
    virtual void CheckConnectionAlive(bool ARaiseIfDisconnected, bool AIgnoreBuffer);
    virtual void CheckPeerClosed(bool ARaiseIfDisconnected);
    virtual int16_t CheckReplyCode(int16_t ACode, const TIdReplyCodes& AAllowed);
    virtual bool IsConnected();
    virtual void CloseConnection();
    virtual void CloseHandler();
    virtual int16_t ReadReply(const TIdReplyCodes& AAllowed = {});
    [[noreturn]] virtual void RaiseReplyError();
    // Raises AThrow's exception with the reply's text as message.
    [[noreturn]] virtual void RaiseReplyErrorAs(const std::function<void(const std::string& AMessage)>& AThrow);
    // Bytes added, 0 when the connection turned out closed, -1 after a time-out without exception.
    virtual int32_t FillInputBuffer(bool ARaiseIfDisconnected, int32_t ATimeout = -1, bool ARaiseOnTimeout = true);
    virtual std::string ReadLine(const std::string& ATerminator = "\n", int32_t ATimeout = -1, int32_t AMaxLength = -1);
    virtual int16_t SendCommand(const std::string& ALine, const TIdReplyCodes& AAllowed);
    virtual void WriteText(const std::string& AText);
    virtual void WriteLine(const std::string& AText = std::string());
    virtual void WriteFromStream(TStream* AStream, bool AAll = true, bool AWriteByteCount = false, int64_t ASize = 0);
    virtual int64_t SendFileContents(const std::string& AFileName, bool AEnableServeFile = true);
    // Ends, from another thread, every wait of this connection's transport (a connect,
    // a receive, a send; for a listener its accept), now and later, without closing it:
    // the thread that runs the connection closes it once its call has returned, so no
    // descriptor is closed under a wait. Safe while the connection's I/O handler is set
    // and activated.
    virtual void Interrupt();

    // -1 accepts any code.
    int16_t SendCommand(const std::string& ALine, int16_t AAllowed);
    std::string ReadNonEmptyLine(int32_t AMaxAttempts);
    void CollectReplyLines();
    void WriteBytes(const void* AData, int32_t ACount, bool AWriteNow = false);
    void FlushOutput(int64_t ACount = -1);
    void DiscardOutput();
    void ReadExact(void* ADestination, int32_t ACount);
    std::string TakeBufferedText();
    // -1 and not until close: a 4-byte count in network order comes first.
    void ReadIntoStream(TStream* AStream, int64_t AByteCount = -1, bool AReadUntilClose = false);
    void WriteInt32(int32_t AValue, bool AConvert = true);
    int32_t ReadInt32(bool AConvert = true);
    static void PresizeStream(TStream* AStream, int64_t ASize);

    bool ASCIIFilter() const { return FASCIIFilter; }
    void SetASCIIFilter(bool AValue) { FASCIIFilter = AValue; }
    bool PeerClosed() const { return FPeerClosed; }
    TIdRFCReply* WelcomeReply() const { return FWelcomeReply; }
    bool OwnsIOHandler() const { return FOwnsIOHandler; }
    TIdManagedBuffer* InboundBuffer() const { return FInboundBuffer; }
    TIdConnectionIntercept* Intercept() const { return FIntercept; }
    void SetIntercept(TIdConnectionIntercept* AValue);
    TIdIOHandler* IOHandler() const { return FIOHandler; }
    void SetIOHandler(TIdIOHandler* AValue);
    TIdRFCReply* LastReply() const { return FLastReply; }
    TIdMaxLineAction MaxLineAction() const { return FMaxLineAction; }
    void SetMaxLineAction(TIdMaxLineAction AValue) { FMaxLineAction = AValue; }
    int32_t MaxLineLength() const { return FMaxLineLength; }
    void SetMaxLineLength(int32_t AValue) { FMaxLineLength = AValue; }
    // The most bytes one reply may take on the wire, its blank lines and line ends
    // counted (8 MiB; 0 = no limit). Past it ReadReply closes the connection (the rest
    // of the reply would be read as the next one) and raises EIdReplyTooLarge.
    int32_t MaxReplySize() const { return FMaxReplySize; }
    void SetMaxReplySize(int32_t AValue) { FMaxReplySize = AValue; }
    const TNotifyEvent& OnDisconnected() const { return FOnDisconnected; }
    void SetOnDisconnected(TNotifyEvent AValue) { FOnDisconnected = std::move(AValue); }
    bool LineWasSplit() const { return FLineWasSplit; }
    bool LineTimedOut() const { return FLineTimedOut; }
    int32_t ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
    // Largest single receive and the chunk of stream reads: 64 KiB by default, which
    // downloads measurably faster than 32 KiB at the same flat memory.
    int32_t RecvBufferSize() const { return FRecvBufferSize; }
    void SetRecvBufferSize(int32_t AValue) { FRecvBufferSize = AValue; }
    int32_t SendBufferSize() const { return FSendBufferSize; }
    void SetSendBufferSize(int32_t AValue) { FSendBufferSize = AValue; }
    // On (the default), WriteFromStream sends a file stream (a regular file open for
    // reading) straight from the file, without copying its bytes through this process,
    // where nothing has to see or hold them: no intercept, no write buffer, a handler
    // that sends bytes unchanged (not TLS). Off, or where that does not hold, the bytes
    // are read and sent in SendBufferSize chunks.
    bool ZeroCopySend() const { return FZeroCopySend; }
    void SetZeroCopySend(bool AValue) { FZeroCopySend = AValue; }
    TIdIOHandlerSocket* SocketHandler() const { return FSocketHandler; }
    TIdSimpleBuffer* PendingOutput() const { return FPendingOutput; }
    // Installs (or, with none, removes) a write buffer owned by the connection.
    void SetPendingOutput(TIdSimpleBuffer* AValue);
    int32_t FlushThreshold() const { return FFlushThreshold; }
    void SetFlushThreshold(int32_t AValue) { FFlushThreshold = AValue; }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    // The InboundBuffer's consumed callback: read work.
    void InputConsumed(TIdSimpleBuffer* ABuffer, int64_t ACount);
    void SetOwnsIOHandler(bool AValue) { FOwnsIOHandler = AValue; }
    void SetPeerClosed(bool AValue) { FPeerClosed = AValue; }

private:
    int32_t TakeLeftover(void* ADestination, int32_t AMax);
    // WriteFromStream, with the file send straight from the file allowed or not.
    void WriteStream(TStream* AStream, bool AAll, bool AWriteByteCount, int64_t ASize, bool AZeroCopy);
    // Sends [APosition, AEnd) of AFile straight from the file and returns how far it got:
    // AEnd, or less where the handler cannot send the rest so (it is copied then). The
    // file's position follows the bytes sent.
    int64_t SendFileRange(TFileStream* AFile, int64_t APosition, int64_t AEnd);
    // One send's raw result: PeerClosed, the close for the tolerated errors, the raise for
    // every failure and for nothing sent; then the user interface's turn and the work.
    void CheckSendResult(int32_t ASent);
    // One raw receive result: sets PeerClosed for 0; a tolerated socket error closes
    // the handler and yields 0 (raising when nothing is buffered); others raise.
    int32_t CheckReceiveResult(int32_t AResult);

private:
    bool FASCIIFilter = false;
    bool FPeerClosed = false;
    TIdRFCReply* FWelcomeReply = nullptr;
    bool FOwnsIOHandler = false;
    TIdManagedBuffer* FInboundBuffer = nullptr;
    TIdConnectionIntercept* FIntercept = nullptr;
    TIdIOHandler* FIOHandler = nullptr;
    TIdRFCReply* FLastReply = nullptr;
    TIdMaxLineAction FMaxLineAction = maException;
    int32_t FMaxLineLength = 16384;
    int32_t FMaxReplySize = 8 * 1024 * 1024;
    TNotifyEvent FOnDisconnected;
    bool FLineWasSplit = false;
    bool FLineTimedOut = false;
    int32_t FReadTimeout = 0;
    int32_t FRecvBufferSize = 65536;
    TIdSimpleBuffer* FReceiveChunk = nullptr;
    int32_t FSendBufferSize = 32768;
    bool FZeroCopySend = true;
    TIdIOHandlerSocket* FSocketHandler = nullptr;
    TIdSimpleBuffer* FPendingOutput = nullptr;
    int32_t FFlushThreshold = 0;
};

} // namespace plovik
