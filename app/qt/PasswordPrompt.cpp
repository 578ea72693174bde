/*
 * Puts a password question to the installed answerer or, when there is none, to a modal input
 * dialog; either way the result says whether VPassword holds an answer.
 */
#include "app/qt/PasswordPrompt.h"

#include <QInputDialog>
#include <QLineEdit>

#include "app/controller/AppStrings.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {
TPasswordAnswerer& Answerer()
{
    static TPasswordAnswerer answerer;
    return answerer;
}
} // namespace

void SetPasswordAnswerer(TPasswordAnswerer AAnswerer) { Answerer() = std::move(AAnswerer); }

bool AskForPassword(const std::string& AQuestion, std::string& VPassword, QWidget* AParent)
{
    if (Answerer())
        return Answerer()(AQuestion, VPassword);
    QInputDialog dialog(AParent);
    dialog.setObjectName("PasswordPrompt");
    dialog.setWindowTitle(ToQ(AppStrings::SitePasswordCaption));
    dialog.setLabelText(ToQ(AQuestion));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setOkButtonText(ToQ(AppStrings::DialogOk));
    dialog.setCancelButtonText(ToQ(AppStrings::DialogCancel));
    DescribePrompt(dialog, AppStrings::AccPromptPassword);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Written only after OK, so a cancelled dialog leaves the caller's string as it was; an empty
    // field confirmed with OK still returns true.
    VPassword = FromQ(dialog.textValue());
    return true;
}

} // namespace plovik::app
