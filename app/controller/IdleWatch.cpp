// TmForm's watch on the idle connection: between commands, while connected, a NOOP once
// the keep-alive's time has passed, and what the server sends unasked (its last words
// before it closes, or the close itself) read as soon as it comes.
#include "app/controller/MainForm.h"

#include "app/controller/AppStrings.h"
#include "socket/IdIOHandlerSocket.h"
#include "socket/IdSocketHandle.h"

namespace plovik::app {

void TmForm::SetKeepAliveInterval(int32_t AValue)
{
    FKeepAliveInterval = AValue < 0 ? 0 : AValue;
    if (!FBusy && SessionOpen())
        FView->SetKeepAliveTimer(FKeepAliveInterval);
}

void TmForm::StartIdleWatch()
{
    FView->SetKeepAliveTimer(FKeepAliveInterval);
    TIdIOHandlerSocket* handler = FidFTP->SocketHandler();
    const bool open = handler != nullptr && handler->SocketBinding() != nullptr && handler->IsOpen();
    FView->WatchIdleConnection(open ? handler->SocketBinding()->Descriptor() : -1);
}

void TmForm::StopIdleWatch()
{
    FView->SetKeepAliveTimer(0);
    FView->WatchIdleConnection(-1);
}

void TmForm::KeepAliveTimer()
{
    if (FBusy || !SessionOpen())
        return;
    RunCommand([this] { KeepAlive(); }, true);
}

void TmForm::KeepAlive()
{
    if (FRemote != nullptr) {
        RemoteKeepAlive();
        return;
    }
    try {
        // Any answer shows the server is there; 421 says it is closing.
        if (FidFTP->SendCommand("NOOP", static_cast<int16_t>(-1)) == 421) {
            const TStrings& text = FidFTP->LastReply()->Text();
            const std::string reason = "421 " + (text.Count() > 0 ? Trim(text[0]) : std::string());
            FidFTP->CloseConnection();
            FView->SetOutcome(Format(AppStrings::OutcomeDroppedWithReason, {reason}), true);
        }
    } catch (const ECommandStopped&) {
        throw;
    } catch (const std::exception& e) {
        // The server has gone (the NOOP found the connection closed or reset, or it
        // did not answer in time): the connection closes and the status line says so.
        FLog.Failure(e.what());
        CloseQuietly();
        FView->SetOutcome(AppStrings::OutcomeDropped, true);
    }
}

void TmForm::IdleConnectionReadable()
{
    if (FBusy || !ConnectionOpen())
        return;
    RunCommand([this] { DrainIdleConnection(); }, true);
}

void TmForm::DrainIdleConnection()
{
    try {
        // Reads what is there without waiting; a close found here reports itself.
        for (int i = 0; i < 64 && ConnectionOpen(); ++i)
            if (FidFTP->FillInputBuffer(false, 0, false) <= 0)
                break;
    } catch (const ECommandStopped&) {
        throw;
    } catch (const std::exception& e) {
        // Reset by the peer.
        FLog.Failure(e.what());
        CloseQuietly();
    }
    // What came unasked is no reply to any command of ours: it goes (the log has it),
    // so that the next command reads its own reply.
    std::string said;
    TIdManagedBuffer* buffer = FidFTP->InboundBuffer();
    if (buffer->Size() > 0)
        said = buffer->TakeText(buffer->Size());
    std::string reason;
    for (const std::string& line : TStringList::SplitLines(said))
        if (line.size() >= 3 && line.compare(0, 3, "421") == 0)
            reason = Trim(line);
    if (!reason.empty() && ConnectionOpen())
        FidFTP->CloseConnection();
    if (!ConnectionOpen())
        FView->SetOutcome(reason.empty() ? std::string(AppStrings::OutcomeDropped)
                                         : Format(AppStrings::OutcomeDroppedWithReason, {reason}),
                          true);
}

} // namespace plovik::app
