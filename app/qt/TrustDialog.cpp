#include "app/qt/TrustDialog.h"

#include "app/controller/AppStrings.h"
#include "app/qt/Questions.h"

namespace plovik::app {

TTrustChoice AskTrust(const TTrustQuestion& AQuestion, QWidget* AParent)
{
    TQuestion question{AQuestion.Caption(), AQuestion.Text(),
                       {AppStrings::TrustAlways, AppStrings::TrustOnce, AppStrings::TrustRefuse}, 2, 2};
    question.Warning = true;
    switch (AskQuestion(question, AParent)) {
    case 0: return tcAlways;
    case 1: return tcOnce;
    default: return tcRefuse;
    }
}

TTrustChoice AskHostKey(const THostKeyQuestion& AQuestion, QWidget* AParent)
{
    TQuestion question{AQuestion.Caption(), AQuestion.Text(),
                       {AppStrings::TrustAlways, AppStrings::TrustOnce, AppStrings::TrustRefuse}, 2, 2};
    question.Warning = true;
    switch (AskQuestion(question, AParent)) {
    case 0: return tcAlways;
    case 1: return tcOnce;
    default: return tcRefuse;
    }
}

} // namespace plovik::app
