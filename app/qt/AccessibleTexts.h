// What a screen reader says of each control: its name, where no caption or label gives
// one, and its description, set by object name for the widgets and actions of a window
// (an action's description is its status tip, which its menu item reads).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class QInputDialog;
class QMainWindow;
class QMessageBox;
class QObject;
class QPushButton;

namespace plovik::app {

struct TAccessibleText {
    const char* Object;
    const char* Name; // nullptr: the one the caption or the label gives
    const char* Description;
};

// Sets the texts on ARoot and on its descendants of each object name.
void SetAccessibleTexts(QObject* ARoot, std::initializer_list<TAccessibleText> ATexts);

// The toolkit's own buttons inside other controls (a tool bar's "more" button, a tab
// bar's scroll buttons) and a dialog's standard buttons (OK, Cancel, Close) that have no
// description of their own, in every window, as each is first shown.
void InstallToolkitDescriptions();

void DescribeMainWindow(QMainWindow* AWindow);
void DescribeSiteManager(QObject* ADialog);
void DescribeLogWindow(QObject* AWindow);
void DescribeAboutWindow(QObject* AWindow);
// A question's text as the box's description, and what each button answers (the
// default one chosen by Enter, the escape one by Esc).
void DescribeQuestion(QMessageBox& ABox, const std::string& ACaption, const std::vector<QPushButton*>& AButtons,
                      QPushButton* ADefault, QPushButton* AEscape);
// A prompt for one value: its text as the dialog's description, the field and the buttons.
void DescribePrompt(QInputDialog& ADialog, const char* AFieldDescription);

} // namespace plovik::app
