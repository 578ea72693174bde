/*
 * Edits a proxy in two layers: TProxyFields holds the widgets and turns them into a TProxyForm,
 * and TProxyDialog adds the buttons and a label for a refusal. Show fills the fields from a
 * TProxy; on OK, Apply takes the form through ReadProxyForm, which throws EProxyError when it
 * refuses, and hands the result to the controller. The edited signals come from the user's input
 * only, not from what Show writes.
 */
#include "app/qt/ProxyDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controller/AppStrings.h"
#include "app/qt/ErrorReport.h"
#include "app/qt/QtText.h"

namespace plovik::app {

namespace {

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class T>
T* Named(T* AWidget, const QString& AName, const char* AAccessible, const char* ADescription)
{
    AWidget->setObjectName(AName);
    AWidget->setAccessibleName(ToQ(AAccessible));
    AWidget->setAccessibleDescription(ToQ(ADescription));
    return AWidget;
}

} // namespace

TProxyFields::TProxyFields(const QString& APrefix, QWidget* AParent) : QWidget(AParent)
{
    setObjectName(APrefix + "Fields");
    FKind = Named(new QComboBox(this), APrefix + "Kind", AppStrings::ProxyKindName, AppStrings::ProxyKindDescription);
    // Each item carries its kind as data, so Form and KindChanged do not depend on the order of
    // the rows.
    for (TProxyKind kind : ProxyKinds)
        FKind->addItem(ToQ(ProxyKindText(kind)), static_cast<int>(kind));
    FHost = Named(new QLineEdit(this), APrefix + "Host", AppStrings::ProxyHostName, AppStrings::ProxyHostDescription);
    FPort = Named(new QLineEdit(this), APrefix + "Port", AppStrings::ProxyPortName, AppStrings::ProxyPortDescription);
    // Five digits hold the highest port, 65535. Nothing else is checked here; the text goes into
    // the form as typed.
    FPort->setMaxLength(5);
    FUser = Named(new QLineEdit(this), APrefix + "User", AppStrings::ProxyUserName, AppStrings::ProxyUserDescription);
    FPassword = Named(new QLineEdit(this), APrefix + "Password", AppStrings::ProxyPasswordName,
                      AppStrings::ProxyPasswordDescription);
    FPassword->setEchoMode(QLineEdit::Password);
    auto* note = new QLabel(ToQ(AppStrings::ProxyLoginNote), this);
    note->setObjectName(APrefix + "LoginNote");
    note->setWordWrap(true);
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    auto row = [&](const char* ALabel, QWidget* AField) {
        auto* label = new QLabel(ToQ(ALabel), this);
        label->setBuddy(AField);
        form->addRow(label, AField);
    };
    row(AppStrings::ProxyKindLabel, FKind);
    row(AppStrings::ProxyHostLabel, FHost);
    row(AppStrings::ProxyPortLabel, FPort);
    row(AppStrings::ProxyUserLabel, FUser);
    row(AppStrings::ProxyPasswordLabel, FPassword);
    form->addRow(QString(), note);
    // This signal also comes when code changes the index, so the enabled fields follow Show too;
    // the activated signal below comes only from the user and is the one that counts as an edit.
    connect(FKind, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });
    // Connected before the edited signal, so for a typed password passwordEdited comes first.
    connect(FPassword, &QLineEdit::textEdited, this, [this] { emit passwordEdited(); });
    for (QLineEdit* edit : {FHost, FPort, FUser, FPassword})
        connect(edit, &QLineEdit::textEdited, this, [this] { emit edited(); });
    connect(FKind, &QComboBox::activated, this, [this] { emit edited(); });
    // The first item became current before the signal was connected, so the fields' state has to
    // be set once here.
    KindChanged();
}

void TProxyFields::Show(const TProxy& AProxy, bool APasswordKept)
{
    // findData gives -1 for a kind that is not in the list; the first row is chosen then.
    FKind->setCurrentIndex(std::max(0, FKind->findData(static_cast<int>(AProxy.Kind))));
    FHost->setText(ToQ(AProxy.Host));
    // A port of 0 or less shows as an empty field, not as a number.
    FPort->setText(AProxy.Port > 0 ? QString::number(AProxy.Port) : QString());
    FUser->setText(ToQ(AProxy.User));
    // Drops what was typed for the proxy shown before, so it cannot be taken for this one's
    // password.
    FPassword->clear();
    FPassword->setPlaceholderText(APasswordKept ? ToQ(AppStrings::ProxyPasswordKept) : QString());
    // Needed even after setCurrentIndex, which sends no signal when the index stays the same.
    KindChanged();
}

// Reads the disabled fields too, so a host typed before the kind was changed is still in the form.
// The port stays text, and turning it into a number is left to ReadProxyForm.
TProxyForm TProxyFields::Form() const
{
    TProxyForm form;
    form.Kind = static_cast<TProxyKind>(FKind->currentData().toInt());
    form.Host = FromQ(FHost->text());
    form.Port = FromQ(FPort->text());
    form.User = FromQ(FUser->text());
    form.Password = FromQ(FPassword->text());
    return form;
}

std::string TProxyFields::TypedPassword() const { return FromQ(FPassword->text()); }

void TProxyFields::SetFieldsEnabled(bool AEnabled)
{
    // Remembered, because a later change of kind runs KindChanged again and would otherwise enable
    // fields the owner has disabled.
    FEnabled = AEnabled;
    FKind->setEnabled(AEnabled);
    KindChanged();
}

void TProxyFields::KindChanged()
{
    const auto kind = static_cast<TProxyKind>(FKind->currentData().toInt());
    FHost->setEnabled(FEnabled && kind != pkNone);
    FPort->setEnabled(FEnabled && kind != pkNone);
    FUser->setEnabled(FEnabled && kind == pkSocks5);
    FPassword->setEnabled(FEnabled && kind == pkSocks5);
}

TProxyDialog::TProxyDialog(TmForm* AController, QWidget* AParent) : QDialog(AParent), FController(AController)
{
    setObjectName("ProxyDialog");
    setWindowTitle(ToQ(AppStrings::ProxyCaption));
    setAccessibleName(ToQ(AppStrings::ProxyDialogName));
    setAccessibleDescription(ToQ(AppStrings::ProxyDialogDescription));
    FFields = new TProxyFields("Proxy", this);
    // NeedsPassword comes first, so the controller is asked about a kept password only for a proxy
    // that uses one.
    FFields->Show(AController->Proxy(), AController->Proxy().NeedsPassword() && AController->ProxyPasswordKept());
    FError = Named(new QLabel(this), "ProxyError", AppStrings::ProxyErrorName, AppStrings::ProxyErrorDescription);
    FError->setWordWrap(true);
    // Read out by a screen reader when it takes the focus after a refusal.
    FError->setFocusPolicy(Qt::TabFocus);
    FError->setStyleSheet("color: #b00000;");
    FError->hide();
    auto* ok = Named(new QPushButton(ToQ(AppStrings::DialogOk), this), "ProxyOk", AppStrings::ProxyOkName,
                     AppStrings::ProxyOkDescription);
    ok->setDefault(true);
    auto* cancel =
        Named(new QPushButton(ToQ(AppStrings::DialogCancel), this), "ProxyCancel", AppStrings::ProxyCancelName,
              AppStrings::ProxyCancelDescription);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* all = new QVBoxLayout(this);
    // Grows when a reason shows under the fields.
    all->setSizeConstraint(QLayout::SetMinimumSize);
    all->addWidget(FFields);
    all->addWidget(FError);
    all->addStretch(1);
    all->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Apply())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A reason goes once the user changes what it was about.
    connect(FFields, &TProxyFields::edited, FError, &QLabel::hide);
    // The height of wrapped text depends on its width; this minimum keeps a reason from folding
    // into a tall, narrow column.
    FError->setMinimumWidth(380);
    resize(440, sizeHint().height());
}

// isHidden tells whether the label itself was hidden, so the answer also holds while the dialog is
// not on screen.
std::string TProxyDialog::ErrorText() const { return FError->isHidden() ? std::string() : FromQ(FError->text()); }

// Fails in two ways: a refused form shows its reason under the fields, while an error from
// SetProxy is left to RunHandler and done stays false. In both cases the dialog stays open with
// what was typed.
bool TProxyDialog::Apply()
{
    const TProxyForm form = FFields->Form();
    TProxy proxy;
    try {
        proxy = ReadProxyForm(form);
    } catch (const EProxyError& e) {
        FError->setText(ToQ(e.what()));
        FError->show();
        layout()->activate();
        FError->setFocus();
        return false;
    }
    FError->hide();
    const std::string typed = FFields->TypedPassword();
    bool done = false;
    RunHandler([&] {
        // Null says that no password was typed, which an empty string could not tell apart. The
        // pointer is to a local and holds only during the call.
        FController->SetProxy(proxy, typed.empty() ? nullptr : &typed);
        done = true;
    });
    return done;
}

} // namespace plovik::app
