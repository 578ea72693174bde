#include "ftp/IdFTP.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/IdException.h"
#include "base/IdResourceStrings.h"
#include "ftp/IdFTPMachineList.h"
#include "platform/SysUtils.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdSocks.h"

namespace plovik {

// ---------------------------------------------------------------------------------
// Transfer engines

namespace {

void CheckActiveMode(TIdFTP* AFTP)
{
    if (AFTP->IOHandler() == nullptr)
        throw EIdNotConnected();
    TIdIOHandlerSocket* control = AFTP->SocketHandler();
    if (control == nullptr || control->SocketBinding() == nullptr)
        throw EIdException(RSFTPActiveNeedsSocketHandler);
    // PORT would announce our own address, and the server would connect to it around
    // the proxy (or, where the proxy stands elsewhere, not at all).
    if (control->SocksInfo()->Version() != svNoSocks)
        throw EIdFTPActiveThroughSocks();
}

// What an abort makes of a transfer's waits: the errors of the transport and of the
// replies. Anything else (a local file's error, an event handler's exception) is the
// caller's own and passes on even after an abort.
bool IsTransferError(const std::exception_ptr& AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const EIdException&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void TIdFTP::CheckAbort()
{
    if (FAbortRequested)
        throw EIdWaitInterrupted();
}

void TIdFTP::BeginTransfer()
{
    // One per transfer, closed at its end: the component holds no descriptor between
    // transfers.
    FWakeDescriptor = TheStack->NewWakeDescriptor();
    FCommandSent = false;
    FDataOpened = false;
    {
        std::lock_guard<std::mutex> guard(FTransferLock);
        FAbortRequested = false;
        FTransferState = tsRunning;
    }
    // Every reply wait of the transfer ends at an abort too.
    if (TIdIOHandlerSocket* control = SocketHandler())
        if (control->SocketBinding() != nullptr)
            control->SocketBinding()->SetWakeDescriptor(FWakeDescriptor);
}

// How long an aborted transfer waits for the server's own end of it before ABOR.
constexpr int32_t kAborSettle = 1000;

bool TIdFTP::StopAbortable(TTransferState AState)
{
    bool aborted;
    {
        std::lock_guard<std::mutex> guard(FTransferLock);
        FTransferState = AState;
        aborted = FAbortRequested;
    }
    // Looked up again: an event handler may have closed the connection, freeing the
    // handler it had at the start.
    if (TIdIOHandlerSocket* control = SocketHandler())
        if (control->SocketBinding() != nullptr)
            control->SocketBinding()->SetWakeDescriptor(Id_INVALID_SOCKET);
    if (FWakeDescriptor != Id_INVALID_SOCKET)
        TheStack->ResetWake(FWakeDescriptor);
    return aborted;
}

void TIdFTP::EndTransfer()
{
    StopAbortable(tsIdle);
    // No abort can reach it any more (the state is idle); the wait it served has ended.
    TheStack->CloseWake(FWakeDescriptor);
    FWakeDescriptor = Id_INVALID_SOCKET;
}

void TIdFTP::ReadFinalReply()
{
    // RFC 959 allows further 1xx replies before the final one.
    int16_t code;
    do
        code = ReadReply();
    while (code >= 100 && code <= 199);
    // 226 (data connection closed) or 225 (open, no transfer in progress) end a good
    // transfer, and 250 (file action done) is what some servers send instead. 426
    // (transfer aborted) and 450 (file unavailable) without our ABOR: the server broke
    // the transfer off on its own, and the data did not arrive whole.
    if (code != 225 && code != 226 && code != 250)
        RaiseReplyError();
}

void TIdFTP::RunTransfer(const std::function<void()>& ADataPhase, TStream* ADest)
{
    if (!FPassive)
        CheckActiveMode(this);
    ReadPendingReplies();
    BeginTransfer();
    struct TEnd {
        TIdFTP* FTP;
        ~TEnd() { FTP->EndTransfer(); }
    } end{this};

    ReportStatus(ftpTransfer, {std::string(RSFTPStatusStartTransfer)});
    const int64_t destStart = ADest != nullptr ? ADest->Position() : 0;
    std::exception_ptr failure;
    try {
        ADataPhase();
    } catch (...) {
        failure = std::current_exception();
    }
    // Bytes came in on the data connection: the server had taken it.
    bool dataArrived = ADest != nullptr && ADest->Position() != destStart;
    if (TIdTCPConnection* data = DataConnection())
        dataArrived = dataArrived || data->WorkProgress(wmRead).WorkCount > 0;
    ReleaseDataConnection();
    ReportStatus(ftpReady, {std::string(RSFTPStatusDoneTransfer)});
    if (!failure && !FAbortRequested) {
        try {
            ReadFinalReply();
            return;
        } catch (...) {
            // A reply error leaves nothing owed; a time-out or an abort of the wait
            // leaves the final reply owed, and it is read below.
            failure = std::current_exception();
        }
    }

    // The transfer did not end by itself. From here on an abort changes nothing.
    const bool aborted = StopAbortable(tsFinishing);
    if (aborted && FPassive && !dataArrived && FCommandSent && FDataOpened && FRepliesOwed > 0 && IsConnected()) {
        // The data connection is closed: most servers now end the transfer on their
        // own (426, or 226 for what came). A passive connection that brought no bytes
        // may not have been taken by the server yet; ABOR goes only after that reply
        // or a short wait for it, since a server that has not yet taken the data
        // connection when ABOR comes may drop it and keep the command waiting for
        // another one, which it then runs on the next transfer's (pyftpdlib does). An
        // active connection came from the server, and one that brought bytes was
        // taken: ABOR goes at once.
        ReadOwedReplies(std::min<int32_t>(kAborSettle, FPendingReplyTimeout > 0 ? FPendingReplyTimeout : kAborSettle));
    }
    // ABOR goes to a command we aborted (also one that has ended: RFC 959 has the
    // server answer it all the same), and to one whose data connection never came (a
    // server would go on waiting for it); a data connection that broke has told the
    // server already.
    bool aborSent = false;
    if (FCommandSent && (aborted || (FRepliesOwed > 0 && !FDataOpened)) && IsConnected()) {
        // What the server sent before ABOR (its own end of the transfer) is read first,
        // so that the first reply read after ABOR is one that came after it.
        ReadArrivedReplies(FPendingReplyTimeout > 0 ? FPendingReplyTimeout : ReadTimeout());
        try {
            WriteLine("ABOR");
            aborSent = true;
        } catch (...) {
            // The control connection has gone; nothing more is owed on it.
        }
    }
    if (aborSent)
        ReadAbortReplies();
    else
        ReadPendingReplies();
    if (aborted) {
        ReportStatus(ftpAborted, {std::string(RSFTPStatusAbortTransfer)});
        if (failure && !IsTransferError(failure))
            std::rethrow_exception(failure);
        return;
    }
    std::rethrow_exception(failure);
}

void TIdFTP::SendTransferCommand(const std::string& ACommand)
{
    CheckAbort();
    WriteLine(ACommand);
    FCommandSent = true;
}

namespace {

// The local file of a download, created or opened only once the server has accepted
// the transfer (its 1xx reply): a refused RETR leaves an existing file exactly as it was
// and creates none. Before that it reads as empty and stands at the position the
// transfer will start from (the file's end for a resumed download).
class TIdDeferredFileStream : public TStream {
public:
    TIdDeferredFileStream(std::string AFileName, uint32_t AMode, bool AAtEnd)
        : FFileName(std::move(AFileName)), FMode(AMode), FAtEnd(AAtEnd)
    {
        if (AAtEnd) {
            std::error_code error;
            const auto size = std::filesystem::file_size(FFileName, error);
            FStart = error ? 0 : static_cast<int64_t>(size);
        }
    }

    void Open()
    {
        if (FFile)
            return;
        FFile = std::make_unique<TFileStream>(FFileName, FMode);
        if (FAtEnd)
            FFile->Seek(0, soEnd);
    }

    int64_t Read(void* ABuffer, int64_t ACount) override { return FFile ? FFile->Read(ABuffer, ACount) : 0; }
    int64_t Write(const void* ABuffer, int64_t ACount) override
    {
        Open();
        return FFile->Write(ABuffer, ACount);
    }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
    {
        if (FFile)
            return FFile->Seek(AOffset, AOrigin);
        return FStart;
    }
    void SetSize(int64_t ANewSize) override
    {
        Open();
        FFile->SetSize(ANewSize);
    }
    int64_t Size() override { return FFile ? FFile->Size() : FStart; }

private:
    std::string FFileName;
    uint32_t FMode;
    bool FAtEnd;
    int64_t FStart = 0;
    std::unique_ptr<TFileStream> FFile;
};

// The server has accepted the transfer: a deferred local file may be made now.
void TransferAccepted(TStream* ADest)
{
    if (auto* deferred = dynamic_cast<TIdDeferredFileStream*>(ADest))
        deferred->Open();
}

// A listing held in memory, refused past its limit.
class TIdListingStream : public TMemoryStream {
public:
    explicit TIdListingStream(int64_t ALimit) : FLimit(ALimit) {}
    int64_t Write(const void* ABuffer, int64_t ACount) override
    {
        if (FLimit > 0 && Position() + ACount > FLimit)
            throw EIdFTPListingTooLarge(Format(RSFTPListingTooLarge, {FLimit}));
        return TMemoryStream::Write(ABuffer, ACount);
    }

private:
    int64_t FLimit;
};

} // namespace

namespace {

// The preliminary replies that open the data phase of a transfer command, the same for
// every one (RETR, LIST, NLST, MLSD, STOR, APPE, STOU) in both modes:
// - 125: the data connection is already open, the transfer starts;
// - 150: the server is about to open (or take) the data connection.
// Not 110: a restart marker belongs to block and compressed mode, which this client never
// selects, and comes only after 125 or 150 (ReadFinalReply passes over it there). Not 154
// nor any other 1xx: no server we know needs one, and a reply outside the set fails the
// transfer with the server's own text rather than moving data on a guess.
const TIdReplyCodes kTransferPreliminaries{125, 150};

} // namespace

void TIdFTP::OpenDataTransfer(const std::string& ACommand, bool AConnectFirst, int64_t ARestartAt)
{
    std::string host;
    int32_t port = 0;
    if (FPassive) {
        RequestPassiveAddress(host, port);
        if (AConnectFirst) {
            CheckAbort();
            OpenPassiveData(PassiveDataHost(host), port, true);
        }
    } else {
        StartActiveData();
    }
    if (ARestartAt >= 0)
        SendCommand("REST " + IntToStr(ARestartAt), static_cast<int16_t>(350));
    SendTransferCommand(ACommand);
    if (FPassive && !AConnectFirst) {
        // Not ended by an abort: with the command on the wire, a server would keep it
        // waiting for this connection and run it on the next transfer's.
        OpenPassiveData(PassiveDataHost(host), port, false);
    }
    ReadReply(kTransferPreliminaries);
    CheckAbort();
    if (!FPassive)
        AcceptActiveData();
    StartDataTLS();
}

void TIdFTP::ReceiveData(const std::string& ACommand, TStream* ADest, bool AResume)
{
    RunTransfer([&] {
        OpenDataTransfer(ACommand, true, AResume ? ADest->Position() : -1);
        TransferAccepted(ADest);
        DataConnection()->ReadIntoStream(ADest, -1, true);
    }, ADest);
}

void TIdFTP::SendData(const std::string& ACommand, TStream* ASource, bool AWholeStream)
{
    RunTransfer([&] {
        // The upload's command goes out before a passive data connection is made, so the
        // connect finds a server that already expects the data: some servers take the
        // passive connection only once they know what it is for.
        OpenDataTransfer(ACommand, false, -1);
        DataConnection()->WriteFromStream(ASource, AWholeStream, false, 0);
    });
}

// ---------------------------------------------------------------------------------
// Transfers

void TIdFTP::ListDirectory(TStrings* ADest, const std::string& ASpecifier, bool ADetails)
{
    const std::string line = Trim(CommandLine(ADetails ? "LIST" : "NLST", ASpecifier));
    auto text = std::make_unique<TIdListingStream>(FMaxListingSize);
    ReceiveData(line, text.get(), false);
    FParsedListing.reset();
    std::string received;
    if (text->Size() > 0)
        received.assign(reinterpret_cast<const char*>(text->Memory()), static_cast<size_t>(text->Size()));
    // One copy of the listing at a time: the received bytes become ListingLines' own,
    // and the destination shares them (a sorted one sorts its own order of them). A NUL
    // stays in its line, as received, rather than ending the listing there: a name
    // cannot hide the names after it (and one that holds a NUL is refused by every
    // command it would go into).
    text.reset();
    FListingLines->SetTextKeepingNul(std::move(received));
    if (ADest != nullptr)
        ADest->Assign(FListingLines.get());
}

void TIdFTP::DownloadToStream(const std::string& APath, TStream* ADest, bool AResume)
{
    const std::string line = CommandLine("RETR", APath);
    const bool resume = AResume && ProbeRestart();
    ReceiveData(line, ADest, resume);
    NotifyAfterGet(ADest);
}

void TIdFTP::Download(const std::string& ARemotePath, const std::string& ALocalFile, bool AAllowOverwrite,
                      bool AResume)
{
    CheckCommandText(ARemotePath);
    std::unique_ptr<TIdDeferredFileStream> file;
    bool resume = AResume;
    if (!FileExists(ALocalFile)) {
        file = std::make_unique<TIdDeferredFileStream>(ALocalFile, fmCreate | fmShareExclusive, false);
    } else {
        resume = AResume && ProbeRestart();
        if (AAllowOverwrite && !resume) {
            file = std::make_unique<TIdDeferredFileStream>(ALocalFile, fmCreate | fmShareExclusive, false);
        } else if (!AAllowOverwrite && resume) {
            file = std::make_unique<TIdDeferredFileStream>(ALocalFile, fmOpenReadWrite | fmShareDenyWrite, true);
        } else {
            throw EIdFTPFileAlreadyExists();
        }
    }
    DownloadToStream(ARemotePath, file.get(), resume);
}

void TIdFTP::UploadStream(TStream* ASource, const std::string& ARemoteName, bool AAppend)
{
    if (ARemoteName.empty())
        SendData("STOU ", ASource, true);
    else if (AAppend)
        SendData(CommandLine("APPE", ARemoteName), ASource, false);
    else
        SendData(CommandLine("STOR", ARemoteName), ASource, true);
}

void TIdFTP::Upload(const std::string& ALocalFile, const std::string& ARemoteName, bool AAppend)
{
    CheckCommandText(ARemoteName);
    TFileStream file(ALocalFile, fmOpenRead | fmShareDenyNone);
    UploadStream(&file, ARemoteName, AAppend);
}

bool TIdFTP::ProbeRestart()
{
    if (FResumeProbed)
        return FResumeSupported;
    FResumeProbed = true;
    FResumeSupported = SendQuote("REST 1") == 350;
    // Some servers keep a REST offset from one transfer to the next: the probe's offset
    // must not start the next download at byte 1, whatever the first answer was.
    SendQuote("REST 0");
    return FResumeSupported;
}

std::unique_ptr<TMemoryStream> TIdFTP::MachineListData(const std::string& APath)
{
    const std::string line = APath.empty() ? std::string("MLSD") : CommandLine("MLSD", APath);
    RequireMachineListing("MLSD");
    auto text = std::make_unique<TIdListingStream>(FMaxListingSize);
    ReceiveData(line, text.get(), false);
    return text;
}

std::string TIdFTP::MachineListText(const std::string& APath)
{
    const std::unique_ptr<TMemoryStream> text = MachineListData(APath);
    std::string received;
    if (text->Size() > 0)
        received.assign(reinterpret_cast<const char*>(text->Memory()), static_cast<size_t>(text->Size()));
    return received;
}

std::vector<std::string> TIdFTP::ReceiveMachineListing(const std::string& APath)
{
    return SplitMachineListing(MachineListText(APath));
}

void TIdFTP::MachineListLines(TStrings* ADest, const std::string& APath)
{
    const std::vector<std::string> lines = ReceiveMachineListing(APath);
    ADest->Clear();
    for (const std::string& entry : lines)
        ADest->Add(entry);
}

void TIdFTP::MachineListDirectory(TIdFTPListItems* ADest, const std::string& APath)
{
    // Parsed whole before anything is replaced: a malformed line leaves both lists as
    // they were.
    const std::vector<std::string> lines = ReceiveMachineListing(APath);
    auto listing = std::make_unique<TIdFTPListItems>();
    listing->SetDirectoryName(APath);
    listing->SetListFormat(flfMachine);
    listing->SetCustomParseHandler(FOnParseCustomListFormat);
    for (const std::string& entry : lines)
        ParseMachineListEntry(entry, listing->Add());
    if (ADest != nullptr) {
        ADest->Clear();
        ADest->SetDirectoryName(APath);
        ADest->SetListFormat(flfMachine);
        for (int i = 0; i < listing->Count(); ++i)
            ADest->Add()->Assign(listing->Items(i));
    }
    FListingLines->Clear();
    for (const std::string& entry : lines)
        FListingLines->Add(entry);
    FParsedListing = std::move(listing);
}

void TIdFTP::NotifyAfterGet(TStream* AStream)
{
    if (FOnAfterGet)
        FOnAfterGet(this, AStream);
}

void TIdFTP::AbortTransfer()
{
    {
        // Only wakes the thread that runs the transfer: that thread sends ABOR and reads
        // the replies, so the control connection is only ever used by one thread.
        std::lock_guard<std::mutex> guard(FTransferLock);
        if (FTransferState != tsRunning)
            return;
        FAbortRequested = true;
        TheStack->SignalWake(FWakeDescriptor);
    }
    CloseDataConnection();
}

} // namespace plovik
