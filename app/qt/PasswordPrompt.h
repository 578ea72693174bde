// Asks the user for a password in a modal dialog whose field shows no letters. Tests
// swap the dialog for an answerer of their own.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace plovik::app {

// True with VPassword the answer; false when the user cancelled.
using TPasswordAnswerer = std::function<bool(const std::string& AQuestion, std::string& VPassword)>;

// Replaces the dialog; an empty function restores it.
void SetPasswordAnswerer(TPasswordAnswerer AAnswerer);
bool AskForPassword(const std::string& AQuestion, std::string& VPassword, QWidget* AParent);

} // namespace plovik::app
