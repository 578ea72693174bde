// What a screen reader reads of the menus without opening them: every item of every menu
// the window holds (the menu bar's, and any context menu kept by the window) has a
// description, and the toolkit's own menus (a field's context menu) are Polish too, its
// own buttons inside other controls described.
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>
#include <set>

#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;

TEST_F(WindowTest, AFieldsContextMenuIsInPolish)
{
    std::unique_ptr<QMenu> menu(Child<QLineEdit>("eHost")->createStandardContextMenu());
    const std::set<QString> english = {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
    std::vector<std::string> texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) {
            // The caption, without the shortcut after the tab.
            const QString caption = action->text().section('\t', 0, 0);
            texts.push_back(FromQ(caption));
            EXPECT_EQ(english.count(caption), 0u) << FromQ(caption);
        }
    EXPECT_GE(texts.size(), 5u);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "&Cofnij"), texts.end()) << ::testing::PrintToString(texts);
}

TEST_F(WindowTest, EveryItemOfEveryMenuOfTheWindowHasADescription)
{
    // The sites used last, as the file menu lists them.
    Window->ShowRecentSites({{"site-1", "Witryna"}, {"site-2", "Druga"}});
    std::string missing;
    size_t items = 0;
    // The menu bar's headings and the items of every menu.
    QList<QAction*> actions = Window->menuBar()->actions();
    for (QMenu* menu : Window->findChildren<QMenu*>())
        actions += menu->actions();
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        ++items;
        const QString caption = action->text().remove('&');
        // As a screen reader reads it: the status tip, or for a submenu its menu's description.
        QString description = action->statusTip();
        if (description.isEmpty() && action->menu() != nullptr)
            description = action->menu()->accessibleDescription();
        if (description.isEmpty() || description == caption)
            missing += " \"" + FromQ(caption) + "\" (" + FromQ(action->objectName()) + ")";
    }
    EXPECT_GT(items, 0u);
    EXPECT_TRUE(missing.empty()) << "menu items without a description:" << missing;
}

TEST_F(WindowTest, TheToolkitsOwnButtonsAndADialogsStandardButtonsHaveDescriptions)
{
    // A tab bar's scroll buttons, in a control made after the window.
    QTabWidget tabs;
    tabs.addTab(new QLabel("1"), "Pierwsza");
    tabs.show();
    QList<QToolButton*> buttons = tabs.findChildren<QToolButton*>();
    // The tool bar's button for what does not fit.
    buttons.push_back(Window->findChild<QToolButton*>("qt_toolbar_ext_button"));
    for (QToolButton* button : buttons) {
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->accessibleName().isEmpty()) << FromQ(button->objectName());
        EXPECT_FALSE(button->accessibleDescription().isEmpty()) << FromQ(button->objectName());
    }
    EXPECT_EQ(buttons.size(), 3);

    // A dialog's standard buttons, as a dialog added later may use them.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
    box.show();
    for (QAbstractButton* button : box.buttons()) {
        EXPECT_FALSE(button->accessibleDescription().isEmpty()) << FromQ(button->text());
        EXPECT_NE(button->accessibleDescription(), button->text());
    }
    EXPECT_EQ(box.buttons().size(), 3);
}
