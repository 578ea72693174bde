/*
 * Turns an exception into text and shows it, through a replaceable function if one is set,
 * otherwise in a modal box. RunHandler passes the result of ErrorReportText to ReportError. The
 * replacement is shared by the whole program and has no lock.
 */
#include "app/qt/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/controller/AppStrings.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/QtText.h"
#include "platform/Streams.h"

namespace plovik::app {

namespace {
TErrorReporter& Reporter()
{
    // Made on first use, so it can be set however early the call comes.
    static TErrorReporter reporter;
    return reporter;
}
} // namespace

void SetErrorReporter(TErrorReporter AReporter) { Reporter() = std::move(AReporter); }

std::string ErrorReportText(const std::exception& AError)
{
    std::string text = AError.what();
    const auto* stream = dynamic_cast<const EStreamError*>(&AError);
    if (stream != nullptr && !stream->SystemErrorText().empty() &&
        text.find(stream->SystemErrorText()) == std::string::npos)
        text += "\n" + stream->SystemErrorText();
    return text;
}

void ReportError(const std::string& AMessage)
{
    // A server's reply text ends with its line break; the box shows the lines only.
    std::string text = AMessage;
    // "Done\r\n" becomes "Done"; breaks between lines stay.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    if (Reporter()) {
        Reporter()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ToQ(AppStrings::ErrorCaption), ToQ(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    auto* ok = qobject_cast<QPushButton*>(box.button(QMessageBox::Ok));
    // With a single button, Enter and Esc both answer OK.
    DescribeQuestion(box, AppStrings::ErrorCaption, {ok}, ok, ok);
    box.exec();
}

} // namespace plovik::app
