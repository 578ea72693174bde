// The properties of one entry: name, place, size, time, permissions and owner, with a
// field to change the permissions where the entry's side allows it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/controller/EntryProperties.h"

namespace plovik::app {

class TPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    TPropertiesDialog(const TEntryProperties& AProperties, TModeChanger AChange, QWidget* AParent);

    QLineEdit* ModeField() const { return FMode; }
    QPushButton* ApplyButton() const { return FApply; }
    QLabel* Note() const { return FNote; }
    // Changes the permissions to what the field holds (the button, Enter in the field).
    void Apply();

private:
    void SetNote(const std::string& AText, bool AFailure);

    TModeChanger FChange;
    QLineEdit* FMode;
    QPushButton* FApply;
    QLabel* FNote;
    QLabel* FPermissions;
};

} // namespace plovik::app
