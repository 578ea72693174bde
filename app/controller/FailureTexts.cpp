// TmForm's failure texts: a command's error, as the component or the system raised it,
// turned into the window's own message, the short reason beside the status and the log's
// line; the connection closed where its state is no longer known.
#include "app/controller/MainForm.h"

#include <exception>

#include "app/controller/AppStrings.h"
#include "base/IdException.h"
#include "transfer/ServerText.h"

namespace plovik::app {

namespace {

// A failure's reason in a few words: the message's lines on one line, a reply with
// its code, control characters shown as "?", at most about a hundred characters.
std::string ShortReason(const std::exception& AError)
{
    const std::string text = ErrorOnOneLine(AError);
    return PrintableText(text.empty() ? std::string(AppStrings::UnknownError) : text, 120);
}

// An error the window shows in a message of its own.
class EWindowMessage : public Exception {
public:
    EWindowMessage(const std::string& AMessage, const std::string& AShort) : Exception(AMessage), FShort(AShort) {}
    const std::string& Short() const { return FShort; }

private:
    std::string FShort;
};

} // namespace

std::exception_ptr TmForm::Failed(std::exception_ptr AError)
{
    std::string shortReason;
    std::exception_ptr shown = AError;
    bool closeConnection = false;
    bool dataStalled = false;
    try {
        std::rethrow_exception(AError);
    } catch (const EIdConnectTimeout&) {
        shortReason = AppStrings::TimedOutShort;
        shown = std::make_exception_ptr(
            EWindowMessage(Format(AppStrings::ConnectTimedOut, {int64_t(FConnectTimeout / 1000)}), shortReason));
    } catch (const EIdAcceptTimeout&) {
        shortReason = AppStrings::TimedOutShort;
        shown = std::make_exception_ptr(EWindowMessage(
            Format(AppStrings::AcceptTimedOut, {int64_t(FidFTP->DataAcceptTimeout() / 1000)}), shortReason));
    } catch (const EIdFTPReplyTimeout&) {
        // The replies a transfer left owed never came: the component has closed the
        // connection, after its own wait for them.
        const int32_t waited = FidFTP->PendingReplyTimeout() > 0 ? FidFTP->PendingReplyTimeout() : ReplyTimeout();
        shortReason = AppStrings::TimedOutShort;
        shown = std::make_exception_ptr(
            EWindowMessage(Format(AppStrings::ReplyTimedOut, {int64_t(waited / 1000)}), shortReason));
    } catch (const EIdFTPTLSRefused& e) {
        shortReason = ShortReason(e);
        if (!FDowngradeReply.empty()) {
            shortReason = AppStrings::TLSDowngradeShort;
            shown = std::make_exception_ptr(EWindowMessage(
                Format(AppStrings::TLSDowngradeStopped, {FidFTP->Host(), FDowngradeReply}), shortReason));
        }
    } catch (const EIdWriteTimeout&) {
        // Only the data connection's sends have a time-out: the server stopped taking
        // the upload.
        dataStalled = true;
    } catch (const EIdReadTimeout&) {
        if (FDataCutShort) {
            // The data stopped coming.
            dataStalled = true;
        } else {
            // The reply may still come, and would be taken for the next command's: the
            // connection goes.
            closeConnection = true;
            shortReason = AppStrings::TimedOutShort;
            shown = std::make_exception_ptr(
                EWindowMessage(Format(AppStrings::ReplyTimedOut, {int64_t(ReplyTimeout() / 1000)}), shortReason));
        }
    } catch (const EIdTLSCertificateRejected& e) {
        if (!FRefusedHost.empty()) {
            const std::string note = Format(AppStrings::OutcomeCertificateRefused, {FRefusedHost});
            FView->SetOutcome(note, false);
            FLog.Status(note);
            return nullptr;
        }
        shortReason = ShortReason(e);
    } catch (const EIdConnClosedGracefully& e) {
        shortReason = ShortReason(e);
    } catch (const ESftpHostKeyChanged& e) {
        shortReason = AppStrings::HostKeyChangedShort;
        shown = std::make_exception_ptr(EWindowMessage(HostKeyChangedText(e), shortReason));
    } catch (const ESftpHostKeyUnknown& e) {
        if (!FRefusedHost.empty()) {
            // The user's own refusal: said beside the status, no error.
            RemoteFailed();
            const std::string note = Format(AppStrings::OutcomeHostKeyRefused, {FRefusedHost});
            FView->SetOutcome(note, false);
            FLog.Status(note);
            return nullptr;
        }
        shortReason = ShortReason(e);
    } catch (const ESftpTimeout&) {
        shortReason = AppStrings::TimedOutShort;
        shown = std::make_exception_ptr(
            EWindowMessage(Format(AppStrings::ReplyTimedOut, {int64_t(ReplyTimeout() / 1000)}), shortReason));
    } catch (const std::exception& e) {
        if (std::exception_ptr proxy = ProxyFailure(e, shortReason))
            shown = proxy;
        else
            shortReason = ShortReason(e);
    } catch (...) {
        shortReason = AppStrings::UnknownError;
    }
    if (dataStalled) {
        // The component has read what the server still owed for the transfer, or closed
        // the connection when it could not.
        shortReason = AppStrings::DataTimedOutShort;
        shown = std::make_exception_ptr(EWindowMessage(
            Format(ConnectionOpen() ? AppStrings::DataTimedOut : AppStrings::DataTimedOutClosed,
                   {int64_t(FidFTP->DataIdleTimeout() / 1000)}),
            shortReason));
    }
    if (closeConnection)
        CloseQuietly();
    RemoteFailed();
    // A transfer that failed has just reported "Transfer complete": it did not.
    if (FLastStatus == ftpReady)
        FView->SetStatusText(AppStrings::TransferFailed);
    const std::string outcome = Format(AppStrings::OutcomeFailed, {shortReason});
    FView->SetOutcome(outcome, true);
    try {
        std::rethrow_exception(shown);
    } catch (const std::exception& e) {
        FLog.Failure(e.what());
    } catch (...) {
        FLog.Failure(outcome);
    }
    return shown;
}

} // namespace plovik::app
