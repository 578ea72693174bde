/*
 * Presents a menu's actions to assistive technology as items with a name, a description, a state,
 * a place on the screen and an action to run. Qt calls the installed factory for an object, and
 * the factory makes an item for a QAction that sits in a menu or menu bar. The item keeps no copy
 * of what it reports: each query reads the action and its owner as they are at that moment.
 */
#include "app/qt/AccessibleMenuItem.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>

namespace plovik::app {

namespace {

// The menu or menu bar that shows AAction (the first of them): the item's parent.
QWidget* MenuOf(QAction* AAction)
{
    // An action may also sit on a tool bar or in a window; those are passed over. The static_cast
    // holds because one of the two casts above it has succeeded.
    for (QObject* o : AAction->associatedObjects())
        if (qobject_cast<QMenu*>(o) != nullptr || qobject_cast<QMenuBar*>(o) != nullptr)
            return static_cast<QWidget*>(o);
    return nullptr;
}

class TAccessibleMenuItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TAccessibleMenuItem(QWidget* AOwner, QAction* AAction) : FOwner(AOwner), FAction(AAction) {}

    // Qt asks here for the optional interfaces. With two base classes the action part has an
    // address of its own, so the cast must come before the pointer turns into void*.
    void* interface_cast(QAccessible::InterfaceType AType) override
    {
        return AType == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    bool isValid() const override { return FOwner != nullptr && FAction != nullptr; }
    QObject* object() const override { return FAction; }
    QWindow* window() const override { return FOwner != nullptr ? FOwner->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FOwner); }
    // An item that opens a submenu has that menu as its one child.
    QAccessibleInterface* child(int AIndex) const override
    {
        // childCount() is 1 only when both the action and its menu exist, so menu() can be called
        // here without another check.
        return AIndex == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(FAction->menu()) : nullptr;
    }
    int childCount() const override { return FAction != nullptr && FAction->menu() != nullptr ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* AChild) const override
    {
        return AChild != nullptr && childCount() == 1 && AChild->object() == FAction->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int AX, int AY) const override
    {
        QAccessibleInterface* submenu = child(0);
        return submenu != nullptr && submenu->rect().contains(AX, AY) ? submenu : nullptr;
    }

    QString text(QAccessible::Text AText) const override
    {
        if (!isValid())
            return QString();
        switch (AText) {
        case QAccessible::Name: {
            // The caption without its letter's mark ("&&" stays one "&").
            QString name = FAction->text();
            // "&&" is parked as U+FFFF, which is no character of any text, while the single marks
            // are removed. "Save && &Close" becomes "Save & Close"; removing the marks first would
            // lose both signs of the pair.
            name.replace("&&", QString(QChar(0xFFFF)));
            name.remove('&');
            name.replace(QChar(0xFFFF), '&');
            return name;
        }
        case QAccessible::Description:
            // A submenu's item tells what its menu holds.
            if (FAction->statusTip().isEmpty() && FAction->menu() != nullptr)
                return FAction->menu()->accessibleDescription();
            return FAction->statusTip();
        case QAccessible::Accelerator:
            // A real shortcut goes before the caption's letter; without one, "&File" gives Alt+F.
            if (!FAction->shortcut().isEmpty())
                return FAction->shortcut().toString(QKeySequence::NativeText);
            if (const QKeySequence letter = QKeySequence::mnemonic(FAction->text()); !letter.isEmpty())
                return letter.toString(QKeySequence::NativeText);
            return QString();
        default: return QString();
        }
    }
    // The texts belong to the action, so a change from outside is ignored.
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        QRect r;
        if (auto* menu = qobject_cast<QMenu*>(FOwner))
            r = menu->actionGeometry(FAction);
        else if (auto* bar = qobject_cast<QMenuBar*>(FOwner))
            r = bar->actionGeometry(FAction);
        // actionGeometry() counts from the owner's corner, while a screen reader needs screen
        // coordinates. An empty place stays empty, as mapping it would make it look like a real
        // point.
        return r.isNull() ? r : QRect(FOwner->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override
    {
        return FAction == nullptr || FAction->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (!FOwner->isVisible())
            s.invisible = true;
        // Stays null when nothing is highlighted, and then cannot equal FAction, which isValid()
        // has shown to be set.
        QAction* active = nullptr;
        if (auto* menu = qobject_cast<QMenu*>(FOwner))
            active = menu->activeAction();
        else if (auto* bar = qobject_cast<QMenuBar*>(FOwner))
            active = bar->activeAction();
        if (active == FAction) {
            s.focused = true;
            s.selected = true;
        }
        s.focusable = !FAction->isSeparator();
        s.disabled = !FAction->isEnabled() || FAction->isSeparator();
        s.checkable = FAction->isCheckable();
        s.checked = FAction->isChecked();
        s.hasPopup = FAction->menu() != nullptr;
        return s;
    }

    // Pressing an item does what choosing it does: a submenu opens, a command runs.
    QStringList actionNames() const override
    {
        // doAction() relies on this list: what is not offered here is not carried out either.
        if (!isValid() || FAction->isSeparator() || !FAction->isEnabled())
            return {};
        return {FAction->menu() != nullptr ? showMenuAction() : pressAction()};
    }
    void doAction(const QString& AName) override
    {
        // This also turns away invalid, disabled and separator items, so FAction needs no null
        // check below.
        if (!actionNames().contains(AName))
            return;
        // An item with a submenu is made the active one of its owner and is not triggered.
        if (FAction->menu() != nullptr) {
            if (auto* bar = qobject_cast<QMenuBar*>(FOwner))
                bar->setActiveAction(FAction);
            else if (auto* menu = qobject_cast<QMenu*>(FOwner))
                menu->setActiveAction(FAction);
            return;
        }
        // The menu goes away first, because trigger() runs the command before it returns and the
        // menu would stay open meanwhile.
        if (auto* menu = qobject_cast<QMenu*>(FOwner))
            menu->hide();
        FAction->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override
    {
        const QString key = text(QAccessible::Accelerator);
        return key.isEmpty() ? QStringList() : QStringList{key};
    }

private:
    // Both pointers turn null when their object is deleted, which is how isValid() notices that an
    // item has outlived its action or menu.
    QPointer<QWidget> FOwner;
    QPointer<QAction> FAction;
};

// Qt offers an object's class names from the most derived up to its bases, so a class derived from
// QAction arrives here under "QAction" too. The exact comparison is what makes the static_cast
// valid. nullptr leaves the object to the other factories.
QAccessibleInterface* MenuItemFactory(const QString& AClassName, QObject* AObject)
{
    if (AClassName != QLatin1String("QAction"))
        return nullptr;
    auto* action = static_cast<QAction*>(AObject);
    QWidget* owner = MenuOf(action);
    return owner != nullptr ? new TAccessibleMenuItem(owner, action) : nullptr;
}

} // namespace

void InstallAccessibleMenuItems()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(MenuItemFactory);
        installed = true;
    }
}

} // namespace plovik::app
