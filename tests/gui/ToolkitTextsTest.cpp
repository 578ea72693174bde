// The toolkit's own texts in the window are Polish too: a field's context menu, which a
// screen reader reads as any menu of the window.
#include <QMenu>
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
