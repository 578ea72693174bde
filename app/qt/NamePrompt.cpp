/*
 * Gets a name from a replaceable function kept for the whole process or, while none is set, from a
 * modal text dialog built for that one call.
 */
#include "app/qt/NamePrompt.h"

#include <QInputDialog>
#include <QLineEdit>

#include "app/controller/AppStrings.h"
#include "app/qt/AccessibleTexts.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {
TNameAnswerer& Answerer()
{
    static TNameAnswerer answerer;
    return answerer;
}
} // namespace

void SetNameAnswerer(TNameAnswerer AAnswerer) { Answerer() = std::move(AAnswerer); }

bool AskForName(const std::string& ACaption, const std::string& APrompt, std::string& VText, QWidget* AParent)
{
    // An empty std::function tests false, which is what sends the call on to the dialog.
    if (Answerer())
        return Answerer()(ACaption, APrompt, VText);
    QInputDialog dialog(AParent);
    dialog.setObjectName("NamePrompt");
    dialog.setWindowTitle(ToQ(ACaption));
    dialog.setLabelText(ToQ(APrompt));
    dialog.setTextValue(ToQ(VText));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(ToQ(AppStrings::DialogOk));
    dialog.setCancelButtonText(ToQ(AppStrings::DialogCancel));
    DescribePrompt(dialog, AppStrings::AccPromptName);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Written only after acceptance, so a cancelled dialog leaves the caller's proposal as it was.
    VText = FromQ(dialog.textValue());
    return true;
}

} // namespace plovik::app
