// Questions to the user: a modal message box with a question (or warning) icon, the
// window's own buttons and a caption. Tests swap the box for an answerer of their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace plovik::app {

struct TQuestion {
    std::string Caption;
    std::string Text;
    // The buttons, left to right; Enter chooses DefaultButton, Esc and the close box
    // EscapeButton.
    std::vector<std::string> Buttons;
    int DefaultButton = 0;
    int EscapeButton = -1;
    // A warning's icon instead of the question's.
    bool Warning = false;
    // A check box under the text (none when empty); its state goes to *Checked.
    std::string CheckText = std::string();
    bool* Checked = nullptr;
};

// The index of the chosen button.
using TQuestionAnswerer = std::function<int(const TQuestion& AQuestion)>;

// Replaces the message box; an empty function restores it.
void SetQuestionAnswerer(TQuestionAnswerer AAnswerer);
int AskQuestion(const TQuestion& AQuestion, QWidget* AParent);

} // namespace plovik::app
