/*
 * Puts a question to the installed answerer or, without one, to a modal message box, and returns
 * the chosen button's index in TQuestion::Buttons. The buttons made for the box are kept in the
 * order of their captions, so the clicked one can be turned back into its index.
 */
#include "app/qt/Questions.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "app/qt/AccessibleTexts.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {
TQuestionAnswerer& Answerer()
{
    static TQuestionAnswerer answerer;
    return answerer;
}
} // namespace

void SetQuestionAnswerer(TQuestionAnswerer AAnswerer) { Answerer() = std::move(AAnswerer); }

int AskQuestion(const TQuestion& AQuestion, QWidget* AParent)
{
    if (Answerer())
        return Answerer()(AQuestion);
    QMessageBox box(AQuestion.Warning ? QMessageBox::Warning : QMessageBox::Question, ToQ(AQuestion.Caption), ToQ(AQuestion.Text), QMessageBox::NoButton, AParent);
    box.setObjectName("Question");
    std::vector<QPushButton*> buttons;
    for (size_t i = 0; i < AQuestion.Buttons.size(); ++i) {
        // With EscapeButton at -1 no index matches, and every button gets the accept role.
        const bool escape = static_cast<int>(i) == AQuestion.EscapeButton;
        QPushButton* button =
            box.addButton(ToQ(AQuestion.Buttons[i]), escape ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        buttons.push_back(button);
    }
    QPushButton* defaultButton = nullptr;
    QPushButton* escapeButton = nullptr;
    // An index outside the list is passed over, and the box is left to its own choice of a
    // default.
    if (AQuestion.DefaultButton >= 0 && AQuestion.DefaultButton < static_cast<int>(buttons.size()))
        box.setDefaultButton(defaultButton = buttons[static_cast<size_t>(AQuestion.DefaultButton)]);
    if (AQuestion.EscapeButton >= 0 && AQuestion.EscapeButton < static_cast<int>(buttons.size()))
        box.setEscapeButton(escapeButton = buttons[static_cast<size_t>(AQuestion.EscapeButton)]);
    // The check box needs both a text and a place for its state; with only one of them none is
    // made and nothing is written back.
    if (!AQuestion.CheckText.empty() && AQuestion.Checked != nullptr) {
        auto* check = new QCheckBox(ToQ(AQuestion.CheckText), &box);
        check->setObjectName("QuestionCheck");
        check->setAccessibleName(ToQ(AQuestion.CheckText));
        box.setCheckBox(check);
    }
    DescribeQuestion(box, AQuestion.Caption, buttons, defaultButton, escapeButton);
    box.exec();
    // Written whichever way the box was closed, Esc included.
    if (AQuestion.Checked != nullptr && box.checkBox() != nullptr)
        *AQuestion.Checked = box.checkBox()->isChecked();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    // Reached when the box closed without one of these buttons; this can be -1, so callers must
    // expect it.
    return AQuestion.EscapeButton;
}

} // namespace plovik::app
