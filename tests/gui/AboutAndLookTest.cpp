// The about window, the local pane's controls, and screenshots for review.
#include <algorithm>

#include <QComboBox>
#include <QKeyEvent>
#include <QToolButton>
#include <sys/stat.h>

#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

using plovik::test::FtpServer;
using plovik::test::WriteFileBytes;

namespace {
// Walks the application's top-level widgets instead of asking the form, so a second instance with
// the same object name would raise the count. A form that exists but is hidden does not count.
int VisibleAboutWindows()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Form2" && w->isVisible())
            ++count;
    return count;
}
} // namespace

TEST_F(WindowTest, AboutTwiceShowsOneWindowAndOkHidesIt)
{
    // Two routes open the form, the menu action and then the tool button; the count after both
    // must still be 1.
    Action("OPlovik1")->trigger();
    QTest::mouseClick(Window->findChild<QToolButton*>("ToolButton7"), Qt::LeftButton);
    EXPECT_EQ(VisibleAboutWindows(), 1);
    EXPECT_EQ(About->windowTitle(), "O Plovik");
    auto* lines = About->findChild<QListWidget*>("ListBox1");
    ASSERT_NE(lines, nullptr);
    // Fatal on a wrong count, because items 0 and 2 are dereferenced below.
    ASSERT_EQ(lines->count(), 12);
    EXPECT_EQ(FromQ(lines->item(0)->text()), "Plovik");
    // The release line (major.minor) of the build's version, the one the programs'
    // --version shows in full.
    const std::string versionLine = FromQ(lines->item(2)->text());
    // rfind with position 0 matches only at the very start. The prefix is 7 characters long, which
    // is where the substr below cuts.
    ASSERT_EQ(versionLine.rfind("Wersja ", 0), 0u) << versionLine;
    const std::string shown = versionLine.substr(7);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '.'), 1) << shown;
    // The appended dot makes the match end on a whole component: a shown "1.2" fits "1.2.3" but
    // not "1.20.3".
    EXPECT_EQ(std::string(PLOVIK_VERSION).rfind(shown + ".", 0), 0u) << shown << " of " << PLOVIK_VERSION;
    About->grab().save(ToQ(ScreenshotPath("about.png")));
    QTest::mouseClick(About->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    EXPECT_EQ(VisibleAboutWindows(), 0);
    // Opening again after OK shows that the button leaves the form reusable.
    Action("OPlovik1")->trigger();
    EXPECT_EQ(VisibleAboutWindows(), 1);
}

TEST_F(WindowTest, TheLocalPaneFollowsDirectoriesAndKeepsTheWorkingDirectory)
{
    ASSERT_EQ(::mkdir(Local.File("Inner").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Local.File("inner2").c_str(), 0700), 0);
    WriteFileBytes(Local.File("Inner/b.txt"), "b");
    WriteFileBytes(Local.File("Inner/A.txt"), "a");
    ASSERT_EQ(::mkdir(Local.File("Inner/deeper").c_str(), 0700), 0);
    // Set after the directories exist, so that the listing includes them.
    Window->LocalPane()->SetDirectory(Local.Path());
    auto* dirs = Window->findChild<QListWidget*>("lDirList");

    // The path from the root down, then the subdirectories.
    std::vector<std::string> texts = Texts(dirs);
    // Keeps end() - 2 below in range and leaves room for at least the root entry. How many path
    // entries precede the subdirectories depends on where the temporary directory lies, so only
    // the first and the last two are compared.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "/");
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), (std::vector<std::string>{"Inner", "inner2"}));

    DoubleClickItem("lDirList", "Inner");
    EXPECT_EQ(Window->LocalDirectory(), Local.File("Inner"));
    EXPECT_EQ(Window->LocalCaption(), Local.File("Inner"));
    char buffer[PATH_MAX];
    // The process's own working directory has to move with the pane, not just the caption.
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), Local.File("Inner"));
    // The subdirectory "deeper" is absent here: this list holds files only.
    EXPECT_EQ(Texts(Child<QAbstractItemView>("lList")), (std::vector<std::string>{"A.txt", "b.txt"}));
    EXPECT_TRUE(Child<QToolButton>("aLocal")->isChecked());

    // Enter opens the entry that has the focus; the parent entry goes up.
    ClickItem("lDirList", "deeper");
    QTest::keyClick(dirs, Qt::Key_Return);
    EXPECT_EQ(Window->LocalDirectory(), Local.File("Inner/deeper"));
    // From inside "deeper", "Inner" is one of the path entries above the current directory, so the
    // same double click now goes up.
    DoubleClickItem("lDirList", "Inner");
    EXPECT_EQ(Window->LocalDirectory(), Local.File("Inner"));
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), Local.File("Inner"));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(WindowTest, ADirectoryThatCannotBeOpenedIsReportedAndThePaneStays)
{
    ASSERT_EQ(::mkdir(Local.File("gone").c_str(), 0700), 0);
    Window->LocalPane()->SetDirectory(Local.Path());
    // Removed after the pane has listed it, so the entry is still there to double-click but its
    // target is gone.
    ASSERT_EQ(::rmdir(Local.File("gone").c_str()), 0);
    DoubleClickItem("lDirList", "gone");
    // Comparing the whole vector also proves that the failure is reported exactly once.
    EXPECT_EQ(Errors, (std::vector<std::string>{"Nie można otworzyć katalogu \"" + Local.File("gone") + "\""}));
    EXPECT_EQ(Window->LocalDirectory(), Local.Path());
    char buffer[PATH_MAX];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), Local.Path());
}

TEST_F(WindowTest, ChoosingADriveShowsItsRootPath)
{
    auto* drives = Child<QComboBox>("lDrives");
    ASSERT_GE(drives->count(), 1);
    EXPECT_EQ(FromQ(drives->itemText(0)), "/");
    drives->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt reserves for a user's choice, so the test
    // emits it by hand.
    emit drives->activated(0);
    EXPECT_EQ(Window->LocalCaption(), "/");
    EXPECT_EQ(Window->LocalDrive(), "/");
    char buffer[PATH_MAX];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), Window->LocalDirectory());
}

TEST_F(WindowTest, ScreenshotOfTheConnectedWindow)
{
    FtpServer server;
    // Each file's content is its own name, which gives the listing differing sizes: "README.txt"
    // is 10 bytes, "zażółć.txt" 14 in UTF-8, as four of its letters take two bytes each.
    for (const char* name : {"README.txt", "archive.tar.gz", "Documents", "photo.jpg", "zażółć.txt", "notes.md"})
        WriteFileBytes(server.Root() + "/" + name, name);
    ASSERT_EQ(::mkdir((server.Root() + "/public").c_str(), 0700), 0);
    for (const char* name : {"budget.ods", "letter.odt", "Makefile", "photo.png"})
        WriteFileBytes(Local.File(name), name);
    ASSERT_EQ(::mkdir(Local.File("projects").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Local.File("music").c_str(), 0700), 0);
    Window->LocalPane()->SetDirectory(Local.Path());
    ConnectTo(server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ClickItem("rList", "notes.md");
    ClickItem("lList", "letter.odt");
    // Lets events still queued by the clicks be handled before the window is grabbed.
    QCoreApplication::processEvents();
    QImage shot = Window->grab().toImage();
    ASSERT_TRUE(shot.save(ToQ(ScreenshotPath("window-connected.png"))));
    EXPECT_EQ(Window->centralWidget()->size(), QSize(539, 501));
}
