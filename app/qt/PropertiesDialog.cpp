/*
 * Builds a form for one entry: values that can be selected and copied, then a mode field whose
 * button and Enter key both lead to Apply. Apply passes the trimmed text to the caller's FChange
 * and shows the returned TModeChange as a note, a new permissions text and, if asked, a disabled
 * field. SetNote works on FNote and the dialog's layout, so the constructor calls it only after
 * both are in place.
 */
#include "app/qt/PropertiesDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "app/controller/AppStrings.h"
#include "app/controller/TransferProgress.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {

QLabel* Value(const QString& AText, const char* AName, QWidget* AParent)
{
    auto* label = new QLabel(AText, AParent);
    label->setObjectName(AName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Set after the interaction flags, because QLabel changes its own focus policy when they are
    // set; in the other order Tab would not reach the value.
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

} // namespace

TPropertiesDialog::TPropertiesDialog(const TEntryProperties& AProperties, TModeChanger AChange, QWidget* AParent)
    : QDialog(AParent), FChange(std::move(AChange))
{
    setObjectName("PropertiesDialog");
    setWindowTitle(ToQ(std::string(AppStrings::PropertiesCaption) + ": " + AProperties.Name));
    setAccessibleName(ToQ(AppStrings::PropertiesCaption));
    setAccessibleDescription(ToQ(AppStrings::PropertiesDescription));
    auto* form = new QFormLayout;
    const auto row = [&](const char* ALabel, QWidget* AField) {
        auto* label = new QLabel(ToQ(ALabel), this);
        label->setBuddy(AField);
        // The label's last character is left out of the accessible name: a label "Owner:" gives
        // the name "Owner".
        AField->setAccessibleName(ToQ(ALabel).chopped(1));
        form->addRow(label, AField);
    };
    const QString unknown = ToQ(AppStrings::PropertiesUnknown);
    row(AppStrings::PropertiesName, Value(ToQ(AProperties.Name), "PropertiesName", this));
    row(AppStrings::PropertiesPath, Value(ToQ(AProperties.Path), "PropertiesPath", this));
    std::string size = AppStrings::PropertiesDirectory;
    if (!AProperties.Directory) {
        // The size as the status bar writes it, and in bytes where that rounds.
        const std::string bytes = std::to_string(AProperties.Size) + " B";
        const std::string shown = TTransferProgress::FormatBytes(AProperties.Size);
        // A negative size means unknown. 512 bytes formatted as "512 B" are shown once; where the
        // formatted text differs, the exact count follows it in brackets, as "(1536 B)".
        size = AProperties.Size < 0 ? AppStrings::PropertiesUnknown : shown == bytes ? bytes : shown + " (" + bytes + ")";
    }
    row(AppStrings::PropertiesSize, Value(ToQ(size), "PropertiesSize", this));
    // Only a negative time is unknown; 0 is a real moment, the start of 1970 in UTC, and is shown
    // in local time.
    const QString time = AProperties.ModifiedTime < 0
                             ? unknown
                             : QDateTime::fromSecsSinceEpoch(AProperties.ModifiedTime).toString("yyyy-MM-dd HH:mm:ss");
    row(AppStrings::PropertiesTime, Value(time, "PropertiesTime", this));
    std::string permissions = AProperties.Permissions;
    // Mode "644" with permissions "rw-r--r--" gives "644  (rw-r--r--)"; one of them alone stands
    // without brackets, and with neither the unknown text is shown.
    if (!AProperties.Mode.empty())
        permissions = AProperties.Mode + (permissions.empty() ? "" : "  (" + permissions + ")");
    FPermissions = Value(permissions.empty() ? unknown : ToQ(permissions), "PropertiesPermissions", this);
    row(AppStrings::PropertiesPermissions, FPermissions);
    std::string owner = AProperties.Owner;
    // Owner "root" and group "wheel" give "root:wheel"; a group without an owner is shown without
    // the colon.
    if (!AProperties.Group.empty())
        owner += (owner.empty() ? "" : ":") + AProperties.Group;
    row(AppStrings::PropertiesOwner, Value(owner.empty() ? unknown : ToQ(owner), "PropertiesOwner", this));

    FMode = new QLineEdit(ToQ(AProperties.Mode), this);
    FMode->setObjectName("PropertiesMode");
    FMode->setMaxLength(4);
    FMode->setAccessibleDescription(ToQ(AppStrings::ModeFieldDescription));
    row(AppStrings::PropertiesMode, FMode);
    FApply = new QPushButton(ToQ(AppStrings::PropertiesApply), this);
    FApply->setObjectName("PropertiesApply");
    FApply->setAccessibleName(ToQ(AppStrings::PropertiesApply));
    FApply->setAccessibleDescription(ToQ(AppStrings::ModeApplyDescription));
    // Keeps Enter in the mode field from pressing this button as well, since returnPressed already
    // calls Apply.
    FApply->setAutoDefault(false);
    form->addRow(QString(), FApply);
    FNote = new QLabel(this);
    FNote->setObjectName("PropertiesNote");
    FNote->setWordWrap(true);
    FNote->setAccessibleName(ToQ(AppStrings::ModeNoteName));
    FNote->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(ToQ(AppStrings::PropertiesClose), QDialogButtonBox::RejectRole);
    close->setObjectName("PropertiesClose");
    close->setAccessibleName(ToQ(AppStrings::PropertiesClose));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(FNote);
    layout->addWidget(buttons);

    // The entry must allow a change and the caller must have passed a function for it; otherwise
    // the field still shows the mode but is disabled, with ModeNote as the reason.
    if (!AProperties.ModeChangeable || !FChange) {
        FMode->setEnabled(false);
        FApply->setEnabled(false);
        SetNote(AProperties.ModeNote, false);
    }
    connect(FApply, &QPushButton::clicked, this, &TPropertiesDialog::Apply);
    connect(FMode, &QLineEdit::returnPressed, this, &TPropertiesDialog::Apply);
}

// Checks the guard itself because it is public and can be called without the button. A refused
// change leaves the permissions label and the typed text alone, so the user can correct it.
void TPropertiesDialog::Apply()
{
    if (!FChange || !FMode->isEnabled())
        return;
    const std::string mode = FromQ(FMode->text().trimmed());
    const TModeChange result = FChange(mode);
    SetNote(result.Text, !result.Done);
    // The letters shown in brackets belonged to the old mode, so the new mode stands alone.
    if (result.Done)
        FPermissions->setText(ToQ(mode));
    // Independent of Done: the field can be closed after a success or a failure.
    if (result.Disable) {
        FMode->setEnabled(false);
        FApply->setEnabled(false);
    }
}

// An empty text hides the note; the accessible description follows the text so that a screen
// reader gets the same message.
void TPropertiesDialog::SetNote(const std::string& AText, bool AFailure)
{
    FNote->setText(ToQ(AText));
    FNote->setAccessibleDescription(ToQ(AText));
    FNote->setStyleSheet(AFailure ? "color: #a00000;" : QString());
    FNote->setVisible(!AText.empty());
    // A wrapped note takes the height it needs at the dialog's width.
    if (layout() != nullptr) {
        // Brings the layout up to date with the new text first; measured before that, the height
        // could still be the old one's.
        layout()->activate();
        resize(width(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height());
    }
}

} // namespace plovik::app
