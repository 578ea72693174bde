/*
 * Puts both trust questions, for certificates and for SSH host keys, through one warning box, so
 * they offer the same three answers and differ only in caption and text.
 */
#include "app/qt/TrustDialog.h"

#include "app/controller/AppStrings.h"
#include "app/qt/Questions.h"

namespace plovik::app {

namespace {

// Trust always, this time, or refuse (the default, and Esc), with a warning's icon.
TTrustChoice AskTrustChoice(const std::string& ACaption, const std::string& AText, QWidget* AParent)
{
    TQuestion question{ACaption, AText, {AppStrings::TrustAlways, AppStrings::TrustOnce, AppStrings::TrustRefuse}, 2, 2};
    question.Warning = true;
    // The case numbers are positions in the answer list above, so the two must change together. An
    // index other than 0 or 1 counts as a refusal.
    switch (AskQuestion(question, AParent)) {
    case 0: return tcAlways;
    case 1: return tcOnce;
    default: return tcRefuse;
    }
}

} // namespace

TTrustChoice AskTrust(const TTrustQuestion& AQuestion, QWidget* AParent)
{
    return AskTrustChoice(AQuestion.Caption(), AQuestion.Text(), AParent);
}

TTrustChoice AskHostKey(const THostKeyQuestion& AQuestion, QWidget* AParent)
{
    return AskTrustChoice(AQuestion.Caption(), AQuestion.Text(), AParent);
}

} // namespace plovik::app
