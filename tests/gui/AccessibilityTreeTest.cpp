// The window as a screen reader reads it: the program runs on a real X server (Xvfb)
// with Qt's accessibility bridge on, on a private session bus with the accessibility
// bus (AT-SPI) beside it, and a reader of its own (the AT-SPI client library, from
// Python) walks every object of its tree. Every object a user acts on (a button, a
// field, a list, a tree, a menu item, a check box, a combo box, a tab, a progress bar)
// and every window needs a Polish name (not one of the toolkit's English captions) and
// a description that tells more than the name. The walk is over the whole tree, and the
// window opens every dialog of a menu item whose caption ends in "...", so a control or
// dialog added later is checked as well. The context menus of the lists are no part of
// any window's tree: the reader listens for them as they show, opened by the menu key.
// (The offscreen platform has no bridge: there the tree cannot be read from outside.)
#include <algorithm>
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/controller/AboutForm.h"
#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"
#include "tests/support/Processes.h"
#include "tests/support/RealDesktop.h"
#include "tests/support/ScriptedPeer.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// One object of the tree, as the reader printed it.
struct TreeObject {
    std::string Path; // "plovik[application] > Plovik[frame] > ..."
    std::string Role; // AT-SPI's role name
    std::string Name;
    std::string Description;
    std::string States; // "visible,showing,focusable,enabled,checked", those that hold
    int Depth = 0;      // 1: a window of the program
    bool Checked() const { return States.find("checked") != std::string::npos; }
};

std::vector<TreeObject> ParseTree(const std::string& AText)
{
    std::vector<TreeObject> objects;
    std::istringstream lines(AText);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() < 4)
            continue;
        TreeObject object{fields[0], fields[1], Trim(fields[2]), Trim(fields[3]), fields.size() > 4 ? fields[4] : ""};
        for (size_t at = 0; (at = object.Path.find(" > ", at)) != std::string::npos; at += 3)
            ++object.Depth;
        objects.push_back(object);
    }
    return objects;
}

// The roles of what a user acts on or reads as a value.
bool Interactive(const std::string& ARole)
{
    // A page tab list is not among them: the toolkit reads its current tab's name only.
    static const std::set<std::string> roles = {
        "push button", "toggle button", "check box", "radio button", "combo box", "text", "password text", "entry",
        "spin button", "slider", "list", "list box", "tree", "table", "tree table", "page tab", "progress bar",
        "menu item", "check menu item", "radio menu item", "menu", "popup menu", "menu bar", "tool bar"};
    return roles.count(ARole) != 0;
}

// A line of the failure message per object that a screen reader cannot tell apart.
std::string Offenders(const std::vector<TreeObject>& AObjects)
{
    std::string found;
    for (const TreeObject& o : AObjects) {
        if (o.Depth == 0 || (o.Depth > 1 && !Interactive(o.Role)))
            continue;
        // A combo box's drop-down list: the reader says the combo box's name and
        // description as it opens.
        const std::string parent = o.Path.substr(0, o.Path.rfind(" > "));
        if (o.Role == "list" && parent.size() >= 11 && parent.compare(parent.size() - 11, 11, "[combo box]") == 0)
            continue;
        // The toolkit's English captions, left where a Polish one belongs.
        static const std::set<std::string> english = {
            "Cancel", "Yes", "No", "Apply", "Close", "Open", "Save", "Discard", "Help", "Reset",
            "Abort", "Retry", "Ignore", "Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All",
            "Show Details...", "Hide Details..."};
        std::string fault;
        if (o.Name.empty())
            fault = "no name";
        else if (english.count(o.Name) != 0)
            fault = "an English name";
        else if (o.Description.empty())
            fault = "no description";
        else if (o.Description == o.Name)
            fault = "a description that only repeats the name";
        if (!fault.empty())
            found += "  " + o.Path + " (" + o.Role + "): " + fault + "\n";
    }
    return found;
}

// The window with all its dialogs open on a desktop of its own, read by the reader.
class AccessibilityTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        FVariables = FAccessibility.Variables();
        FVariables["XDG_CONFIG_HOME"] = FConfig.Path();
        FVariables["HOME"] = FConfig.Path();
        // A file for the local pane to show.
        WriteFileBytes(FConfig.File("notatki.txt"), "n");
        FHost = StartChild({PLOVIK_ACCESSIBLE_WINDOW_HOST}, EnvironmentWith(FVariables));
        const std::string said =
            ReadUntil(FHost.Out, std::chrono::steady_clock::now() + std::chrono::seconds(60), "ready\n");
        ASSERT_NE(said.find("ready\n"), std::string::npos) << "the window did not open its dialogs: " << said;
    }
    void TearDown() override
    {
        ::close(FHost.In);
        ::close(FHost.Out);
        StopProcess(FHost.Pid);
    }
    // The popup menus the window shows once asked to open its context menus, as the reader
    // prints them; false when fewer than ACount showed (the window is asked again while
    // the reader waits: it may have begun to listen before the window knew of it).
    bool ReadContextMenus(int ACount, std::vector<TreeObject>& VObjects)
    {
        TChild reader = StartChild({"/usr/bin/python3", PLOVIK_ATSPI_TREE, std::to_string(FHost.Pid), "--popups",
                                    std::to_string(ACount)},
                                   EnvironmentWith(FVariables));
        ::close(reader.In);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string said = ReadUntil(reader.Out, deadline, "listening\n");
        while (said.find("done\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            Write(FHost.In, "context-menus\n");
            said += ReadUntil(reader.Out, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2)),
                              "done\n");
        }
        ::close(reader.Out);
        int status = -1;
        const bool ended = ::waitpid(reader.Pid, &status, 0) == reader.Pid;
        VObjects = ParseTree(said);
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Runs the reader on the window with AArguments after its process id.
    int Reader(const std::vector<std::string>& AArguments, std::string* VOutput)
    {
        std::vector<std::string> args{"/usr/bin/python3", PLOVIK_ATSPI_TREE, std::to_string(FHost.Pid)};
        args.insert(args.end(), AArguments.begin(), AArguments.end());
        return RunProgram(args, EnvironmentWith(FVariables), "", 120000, VOutput);
    }
    std::vector<TreeObject> Walk(std::string* VTree = nullptr)
    {
        std::string tree;
        EXPECT_EQ(Reader({}, &tree), 0) << "the reader did not find the window on the accessibility bus "
                                           "(packages at-spi2-core, gir1.2-atspi-2.0, python3-gi)";
        if (VTree != nullptr)
            *VTree = tree;
        return ParseTree(tree);
    }
    static const TreeObject* Find(const std::vector<TreeObject>& AObjects, const std::string& ARole,
                                  const std::string& AName)
    {
        for (const TreeObject& o : AObjects)
            if (o.Role == ARole && o.Name == AName)
                return &o;
        return nullptr;
    }

private:
    XvfbDisplay FDisplay;
    PrivateSessionBus FBus;
    AccessibilityBus FAccessibility{FBus, FDisplay};
    TempDir FConfig;
    std::map<std::string, std::string> FVariables;
    TChild FHost;
};

} // namespace

TEST_F(AccessibilityTree, EveryWindowAndEveryControlHasANameAndADescription)
{
    std::string tree;
    const std::vector<TreeObject> objects = Walk(&tree);
    // The whole tree beside the test program, for review.
    char program[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", program, sizeof program - 1) > 0) {
        const std::string path = program;
        WriteFileBytes(path.substr(0, path.rfind('/')) + "/accessibility-tree.txt", tree);
    }

    // Every window and dialog is in the tree: the walk saw what it checks.
    std::set<std::string> windows;
    for (const TreeObject& o : objects)
        if (o.Depth == 1)
            windows.insert(o.Name);
    for (const std::string& caption :
         {std::string(app::AppStrings::MainCaption), std::string(app::AppStrings::SiteManagerCaption),
          std::string(app::AppStrings::LogCaption), app::TForm2::Caption(), std::string(app::AppStrings::TrustCaption),
          std::string(app::AppStrings::SitePasswordCaption), std::string(app::AppStrings::NewDirectoryCaption),
          std::string(app::AppStrings::ExistsCaption)})
        EXPECT_EQ(windows.count(caption), 1u) << "no window \"" << caption << "\"";
    // And the controls inside them: the host field, the site tree, the trust question's
    // buttons, a menu item of a submenu.
    EXPECT_NE(Find(objects, "text", app::AppStrings::HostLabel), nullptr);
    EXPECT_NE(Find(objects, "tree", app::AppStrings::SitesHeading), nullptr);
    EXPECT_NE(Find(objects, "push button", app::AppStrings::TrustAlways), nullptr);
    EXPECT_NE(Find(objects, "menu item", Format(app::AppStrings::MenuKeepAliveEvery, {int64_t(30)})), nullptr);

    const std::string offenders = Offenders(objects);
    EXPECT_TRUE(offenders.empty()) << "objects a screen reader cannot tell apart:\n" << offenders;
}

TEST_F(AccessibilityTree, TheContextMenusOfBothPanesNameAndDescribeEveryItem)
{
    std::vector<TreeObject> objects;
    // The remote list's, the local file list's and the local directory list's.
    ASSERT_TRUE(ReadContextMenus(3, objects)) << "the context menus did not show to the reader";
    const auto itemsOf = [&](const std::string& AMenu) {
        std::vector<std::multiset<std::string>> menus;
        for (const TreeObject& o : objects)
            if (o.Depth == 1 && o.Role == "popup menu" && o.Name == AMenu)
                menus.emplace_back();
            else if (o.Depth == 2 && o.Role == "menu item" && !menus.empty() &&
                     o.Path.find("> " + AMenu + "[popup menu] > ") != std::string::npos)
                menus.back().insert(o.Name);
        return menus;
    };
    namespace s = app::AppStrings;
    const std::multiset<std::string> local = {s::MenuCopy,         s::MenuOpen,    s::MenuRename,    s::MenuDelete,
                                              s::MenuNewDirectory, s::MenuRefresh, s::MenuProperties};
    std::multiset<std::string> remote = local;
    remote.insert(s::MenuCopyAddress);
    EXPECT_EQ(itemsOf(app::AppStrings::RemoteMenuName), std::vector<std::multiset<std::string>>{remote});
    EXPECT_EQ(itemsOf(app::AppStrings::LocalMenuName), (std::vector<std::multiset<std::string>>{local, local}));
    const std::string offenders = Offenders(objects);
    EXPECT_TRUE(offenders.empty()) << "objects a screen reader cannot tell apart:\n" << offenders;
}

// A screen reader's user chooses a menu item through the tree: the command runs, and the
// item's check mark that the tree shows follows.
TEST_F(AccessibilityTree, AMenuItemChosenThroughTheTreeRunsItsCommand)
{
    const std::string sizes = app::AppStrings::MenuServerSizes;
    const std::vector<TreeObject> before = Walk();
    const TreeObject* item = Find(before, "menu item", sizes);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->Checked());
    ASSERT_EQ(Reader({"--press", "menu item", sizes}, nullptr), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<TreeObject> objects = Walk();
            const TreeObject* now = Find(objects, "menu item", sizes);
            return now != nullptr && !now->Checked();
        },
        20000));
}
