// Asks the user for a name (a new directory's, an entry's new one) in a modal input
// dialog. Tests swap the dialog for an answerer of their own.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace plovik::app {

// True with VText the answer; false when the user cancelled.
using TNameAnswerer = std::function<bool(const std::string& ACaption, const std::string& APrompt, std::string& VText)>;

// Replaces the dialog; an empty function restores it.
void SetNameAnswerer(TNameAnswerer AAnswerer);
// VText holds the proposal on entry.
bool AskForName(const std::string& ACaption, const std::string& APrompt, std::string& VText, QWidget* AParent);

} // namespace plovik::app
