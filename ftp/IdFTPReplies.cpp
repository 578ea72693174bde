#include "ftp/IdFTP.h"

#include "base/IdException.h"
#include "platform/SysUtils.h"

namespace plovik {

// ---------------------------------------------------------------------------------
// Replies owed

void TIdFTP::WriteLine(const std::string& AText)
{
    TIdTCPClient::WriteLine(AText);
    ++FRepliesOwed;
}

int16_t TIdFTP::ReadReply(const TIdReplyCodes& AAllowed)
{
    CollectReplyLines();
    const int16_t code = static_cast<int16_t>(LastReply()->NumericCode());
    // Every command gets exactly one final reply; a 1xx reply only announces it
    // (RFC 959, 4.2), and a server may send more than one.
    if ((code < 100 || code > 199) && FRepliesOwed > 0)
        --FRepliesOwed;
    return CheckReplyCode(code, AAllowed);
}

int16_t TIdFTP::SendCommand(const std::string& ALine, const TIdReplyCodes& AAllowed)
{
    // A reply an earlier command still owes comes first: read as this command's reply,
    // it would put every later command out of step with its answer.
    ReadPendingReplies();
    return TIdTCPClient::SendCommand(ALine, AAllowed);
}

void TIdFTP::SendCommands(const std::vector<std::string>& ALines, std::vector<std::unique_ptr<TIdRFCReply>>& VReplies)
{
    VReplies.clear();
    std::string text;
    for (const std::string& line : ALines) {
        CheckCommandText(line);
        text += line + "\r\n";
    }
    if (text.empty())
        return;
    ReadPendingReplies();
    // One write, counted as one command per line: a reply not read below stays owed.
    TIdTCPClient::WriteText(text);
    FRepliesOwed += static_cast<int32_t>(ALines.size());
    for (size_t i = 0; i < ALines.size(); ++i) {
        ReadReply(TIdReplyCodes{});
        VReplies.push_back(std::make_unique<TIdRFCReply>());
        VReplies.back()->Assign(LastReply());
    }
}

namespace {

// Sets a connection's ReadTimeout for a scope.
class TReadTimeoutScope {
public:
    TReadTimeoutScope(TIdTCPConnection* AConnection, int32_t ATimeout)
        : FConnection(AConnection), FSaved(AConnection->ReadTimeout())
    {
        AConnection->SetReadTimeout(ATimeout);
    }
    ~TReadTimeoutScope() { FConnection->SetReadTimeout(FSaved); }
    TReadTimeoutScope(const TReadTimeoutScope&) = delete;
    TReadTimeoutScope& operator=(const TReadTimeoutScope&) = delete;

private:
    TIdTCPConnection* FConnection;
    int32_t FSaved;
};

} // namespace

bool TIdFTP::ReadOwedReplies(int32_t ATimeout, int32_t ALeft)
{
    if (FRepliesOwed <= ALeft)
        return true;
    if (!IsConnected()) {
        FRepliesOwed = 0;
        return true;
    }
    TReadTimeoutScope bound(this, ATimeout);
    try {
        while (FRepliesOwed > ALeft)
            ReadReply();
        return true;
    } catch (const EIdReadTimeout&) {
        return false;
    } catch (...) {
        // The connection broke, or a reply went past MaxReplySize: nothing more can be
        // read in step.
        FRepliesOwed = 0;
        if (IsConnected())
            CloseConnection();
        throw;
    }
}

void TIdFTP::ReadPendingReplies()
{
    const int32_t bound = FPendingReplyTimeout > 0 ? FPendingReplyTimeout : ReadTimeout();
    // Fewer replies than RFC 959 asks for, or late ones, are resynchronised below.
    if (ReadOwedReplies(bound))
        return;
    CatchUpWithNoop(bound);
}

void TIdFTP::CatchUpWithNoop(int32_t ATimeout)
{
    TReadTimeoutScope scope(this, ATimeout);
    // Some servers answer ABOR and the aborted command with one reply. A NOOP's 200
    // marks the point where the server has answered every earlier command, whatever it
    // sent for them: a reply to them that comes late (a 226 after the NOOP went out)
    // still comes before the 200, and is read here. 200 is not a reply of ABOR or of a
    // transfer command.
    try {
        WriteLine("NOOP");
        for (int i = 0; i < 32; ++i) {
            if (ReadReply() == 200) {
                FRepliesOwed = 0;
                return;
            }
        }
    } catch (...) {
    }
    FRepliesOwed = 0;
    try {
        CloseConnection();
    } catch (...) {
    }
    throw EIdFTPReplyTimeout();
}

bool TIdFTP::ReplyArrived()
{
    if (InboundBuffer() != nullptr && InboundBuffer()->Size() > 0)
        return true;
    // 0: the connection closed, which the next read reports.
    return FillInputBuffer(false, 0, false) != -1;
}

void TIdFTP::ReadAbortReplies()
{
    const int32_t bound = FPendingReplyTimeout > 0 ? FPendingReplyTimeout : ReadTimeout();
    if (FRepliesOwed <= 0 || !IsConnected()) {
        FRepliesOwed = 0;
        return;
    }
    // The first final reply after ABOR: the server has ended the transfer or answered
    // ABOR. Servers that send two replies here (426 then 226, 226 then 225) often send
    // them in one piece; others send one reply for the aborted command and ABOR (a
    // widely used one sends only "226"), and a wait for a second reply would cost the
    // whole PendingReplyTimeout. So after the first one only replies that have already
    // begun to arrive are read; whatever else is owed is caught up with at once: a late
    // second reply still comes before the NOOP's 200.
    if (ReadOwedReplies(bound, FRepliesOwed - 1) && ReadArrivedReplies(bound) && FRepliesOwed == 0)
        return;
    CatchUpWithNoop(bound);
}

bool TIdFTP::ReadArrivedReplies(int32_t ATimeout)
{
    if (!IsConnected()) {
        FRepliesOwed = 0;
        return true;
    }
    TReadTimeoutScope bound(this, ATimeout);
    try {
        // One reply at a time (a 1xx line counts for none): a begun reply is read whole.
        while (FRepliesOwed > 0 && ReplyArrived())
            ReadReply();
        return true;
    } catch (const EIdReadTimeout&) {
        return false;
    } catch (...) {
        FRepliesOwed = 0;
        if (IsConnected())
            CloseConnection();
        throw;
    }
}

} // namespace plovik
