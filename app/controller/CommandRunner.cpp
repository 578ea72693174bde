// TmForm's command runner: one command at a time, what a command asked for while another
// runs, and the stop, close and cancel the user asks for meanwhile, carried out at the
// points where the running command lets the window run.
#include "app/controller/MainForm.h"

#include <algorithm>
#include <exception>

#include "app/controller/AppStrings.h"
#include "base/IdResourceStrings.h"

namespace plovik::app {

// ---- Running one command at a time ----

void TmForm::RunCommand(const std::function<void()>& ACommand, bool AQuiet)
{
    if (FBusy) {
        // Asked for while the keep-alive talks to the server: it runs right after.
        if (FQuiet && !AQuiet)
            FDeferred = ACommand;
        return;
    }
    FBusy = true;
    FQuiet = AQuiet;
    FStopRequested = false;
    FStopThrown = false;
    FStopAborted = false;
    FCancelRequested = false;
    FCancelApplied = false;
    FRefusedHost.clear();
    FLastStatus = hsStatusText;
    StopIdleWatch();
    if (!AQuiet) {
        FView->SetCommandsEnabled(false);
        FView->SetOutcome(std::string(), false);
    }
    std::exception_ptr error;
    try {
        ACommand();
    } catch (const ECommandStopped&) {
    } catch (...) {
        error = std::current_exception();
    }
    FView->HideProgress();
    FProgress.End();
    FInTransfer = false;
    FInDataPhase = false;
    FView->SetCancelEnabled(false);
    if (FStopRequested || FCloseRequested) {
        // Stopped by the user: the command's own end (an aborted transfer) is not an
        // error to show, and whatever it left on the control connection (replies to
        // the transfer and to ABOR) goes with the connection.
        error = nullptr;
        try {
            if (FRemote != nullptr)
                RemoteClose();
            if (FidFTP->IsConnected())
                FidFTP->CloseConnection();
        } catch (...) {
            error = std::current_exception();
        }
    } else if (error) {
        // Null for the user's own choice.
        error = Failed(error);
    } else if (FCancelApplied) {
        // The lists' refresh after the cancel ended on its listing's "Transfer
        // complete", which would read as the cancelled transfer's end.
        FView->SetStatusText(RSFTPStatusAbortTransfer);
        FView->SetOutcome(AppStrings::OutcomeCancelled, false);
        FLog.Status(AppStrings::OutcomeCancelled);
    }
    FStopRequested = false;
    FDataCutShort = false;
    FBusy = false;
    ShowEncryption();
    if (!AQuiet)
        FView->SetCommandsEnabled(true);
    if (FCloseRequested) {
        // The window was closed during the command: close it now that the command has
        // unwound. Errors no longer matter, the program ends.
        FCloseRequested = false;
        FDeferred = nullptr;
        FView->CloseWindow();
        return;
    }
    if (SessionOpen())
        StartIdleWatch();
    // What the queue held back while the command ran: its questions, its refreshes.
    UpdateQueueCancel();
    RunIdleTasks();
    if (AQuiet) {
        // The keep-alive reports nothing itself: what it found shows in the status line.
        if (FDeferred) {
            std::function<void()> next = std::move(FDeferred);
            FDeferred = nullptr;
            RunCommand(next);
        }
        return;
    }
    if (error)
        std::rethrow_exception(error);
}

void TmForm::CheckStop()
{
    if (FStopRequested || FCloseRequested) {
        FStopThrown = true;
        throw ECommandStopped();
    }
    // A cancel ends the whole batch, not only the transfer it found running.
    if (FInBatch && FCancelRequested) {
        FCancelApplied = true;
        throw EBatchStopped();
    }
}

void TmForm::ApplyRequests()
{
    if (!FBusy)
        return;
    const bool dataPhase = FInDataPhase && FidFTP->DataConnection() != nullptr;
    if (FStopRequested || FCloseRequested) {
        // Inside a transfer: abort it (ABOR, data connection closed) and unwind.
        if (dataPhase && !FStopAborted) {
            FStopAborted = true;
            FidFTP->AbortTransfer();
        }
        FStopThrown = true;
        throw ECommandStopped();
    }
    // A cancel waits for the data to move: an ABOR before the transfer command would
    // be answered in place of it.
    if (FCancelRequested && !FCancelApplied && dataPhase) {
        FCancelApplied = true;
        FidFTP->AbortTransfer();
    }
}

void TmForm::MessagesPumped()
{
    ApplyRequests();
    // A transfer that has stalled still shows its time passing.
    if (FInDataPhase && FProgress.Running())
        ShowProgressNow();
}

bool TmForm::CloseQuery()
{
    if (FBusy) {
        FCloseRequested = true;
        return false;
    }
    if (!FCloseDecided && FQueue->HasWork()) {
        // Work in the queue: finish it, keep it for the next run, or drop it.
        const int64_t left = std::max<int64_t>(1, FQueue->FilesLeft());
        switch (FView->AskCloseWithQueue(Format(AppStrings::CloseQueueQuestion, {TTransferQueue::FilesText(left)}))) {
        case ccFinish:
            FCloseWhenQueueDone = true;
            if (FQueue->Paused())
                FQueue->Resume();
            return false;
        case ccSave:
            FCloseDecided = true;
            FQueue->Shutdown(true);
            return true;
        case ccDrop:
            FCloseDecided = true;
            FQueue->Shutdown(false);
            return true;
        case ccStay:
            return false;
        }
    }
    return true;
}

// ---- Cancel ----

void TmForm::Przerwijtransfer1Click() { CancelClick(); }
void TmForm::ToolButton8Click() { CancelClick(); }

void TmForm::CancelClick()
{
    // Done at the next point the transfer lets the window run (a work event, a slice
    // of a wait), where an abort is safe.
    if (FBusy && (FInTransfer || FInBatch))
        FCancelRequested = true;
    else if (FQueue->CancelRunning())
        FView->SetOutcome(AppStrings::OutcomeCancelled, false);
}

} // namespace plovik::app
