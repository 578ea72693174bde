// The pane tools with real widgets offscreen against pyftpdlib: the comparison marks on
// a prepared pair of trees, the context menus and their actions, the properties dialog
// with its change of permissions, and a remote file opened with a fake desktop opener.
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QClipboard>
#include <QMenu>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

#include "app/qt/PaneTools.h"
#include "app/qt/PropertiesDialog.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/ScriptedFtpServer.h"
#include "transfer/PathRules.h"

using namespace plovik;
using namespace plovik::test;

namespace {

// A fixed modification time in seconds, given to files on both sides, so that two of them differ
// in time just where a test adds to it, as with BaseTime + 3600.
constexpr time_t BaseTime = 1700000000;

// The bytes go in first and the time after them, since writing would set the time to now again.
// ASSERT_EQ leaves just this helper when utimes fails: the failure is recorded, but the calling
// test goes on.
void Touch(const std::string& APath, const std::string& ABytes, time_t ATime)
{
    WriteFileBytes(APath, ABytes);
    const timeval times[2] = {{ATime, 0}, {ATime, 0}};
    ASSERT_EQ(::utimes(APath.c_str(), times), 0);
}

// The first column's index of the row that shows AText.
QModelIndex Row(QAbstractItemView* AList, const std::string& AText)
{
    // The rows are searched in order and the first match wins. When none matches, the failure is
    // recorded and an invalid index returned, whose data() is an empty QVariant, so a caller goes
    // on with empty values instead of stopping here.
    for (int i = 0; i < AList->model()->rowCount(); ++i) {
        const QModelIndex index = AList->model()->index(i, 0);
        if (FromQ(index.data().toString()) == AText)
            return index;
    }
    ADD_FAILURE() << "no entry " << AText;
    return QModelIndex();
}

// The tip of a row, which names its mark ("" when it has none).
std::string Tip(QAbstractItemView* AList, const std::string& AText)
{
    return FromQ(Row(AList, AText).data(Qt::ToolTipRole).toString());
}

// The expected tip comes from MarkLook, so the tests compare a row with the mark it should have
// and hold no copy of the wording.
std::string Tip(TCompareMark AMark) { return FromQ(MarkLook(AMark).Tip); }

// Separators become "-" and the mnemonic's ampersand is dropped, so one comparison of vectors
// checks captions, order and grouping together.
std::vector<std::string> MenuTexts(QMenu* AMenu)
{
    std::vector<std::string> texts;
    for (QAction* action : AMenu->actions())
        texts.push_back(action->isSeparator() ? "-" : FromQ(action->text().remove('&')));
    return texts;
}

// Stands in for the desktop's program. The change is already on the disk when OpenFile returns,
// and Opened keeps the paths it was given. The controller holds a pointer to it, so it has to
// outlive its use there.
struct FakeOpener : TFileOpener {
    std::vector<std::string> Opened;
    std::string Edit;
    bool OpenFile(const std::string& APath) override
    {
        Opened.push_back(APath);
        // An editor that saves by writing a new file and renaming it over the old one.
        WriteFileBytes(APath + ".tmp", Edit);
        // After the rename the path names another file than the one downloaded, so a change has to
        // be noticed by path; a look tied to the old file would miss it.
        return std::rename((APath + ".tmp").c_str(), APath.c_str()) == 0;
    }
};

} // namespace

class PaneToolsTest : public WindowTest {
protected:
    // Right-clicks the entry and returns the menu that pops up. sendEvent delivers the event
    // before it returns, so the menu must be the active popup by the next line. The caller hides
    // it, or it would still be the active popup at a later look. EXPECT is used as ASSERT cannot
    // return from a function with a result.
    QMenu* OpenContextMenu(const char* AList, const std::string& AText)
    {
        QAbstractItemView* list = Child<QAbstractItemView>(AList);
        const QPoint at = ItemCenter(list, AText);
        // The event takes the point twice: within the viewport, to find the entry, and on the
        // screen, mapped from the same viewport.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_NE(menu, nullptr);
        return menu;
    }
    // Returns the pane tools' properties dialog once it is on the screen, waiting up to 5 seconds.
    // A missing dialog is recorded as a failure and returned as null, so callers check the pointer
    // before using it.
    TPropertiesDialog* Dialog()
    {
        TPropertiesDialog* dialog = Window->PaneTools()->PropertiesDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, 5000));
        }
        return dialog;
    }
};

// Each file differs from its pair in one respect, so a wrong mark points to one rule of the
// comparison: size, time, or being on one side. The remote tree must be ready before ConnectTo,
// and the local pane is read again, as the window is there before the test's files are.
TEST_F(PaneToolsTest, TheComparisonMarksBothPanesAndEndsWhenADirectoryChanges)
{
    FtpServer server;
    const std::string remote = server.Root();
    for (const std::string& root : {remote, Local.Path()}) {
        ASSERT_EQ(::mkdir((root + "/both").c_str(), 0755), 0);
        Touch(root + "/same.txt", "0123456789", BaseTime);
    }
    // 19 bytes against 10 with equal times: the size alone sets this pair apart.
    Touch(remote + "/bigger.txt", "0123456789 and more", BaseTime);
    Touch(Local.File("bigger.txt"), "0123456789", BaseTime);
    // Equal sizes, the remote copy an hour later: the same pair must read as newer in the remote
    // list and older in the local one.
    Touch(remote + "/newer.txt", "0123456789", BaseTime + 3600);
    Touch(Local.File("newer.txt"), "0123456789", BaseTime);
    Touch(remote + "/only-remote.txt", "r", BaseTime);
    Touch(Local.File("only-local.txt"), "l", BaseTime);
    ASSERT_EQ(::mkdir(Local.File("local-dir").c_str(), 0755), 0);
    Window->LocalPane()->RereadAll();
    ConnectTo(server);
    ASSERT_TRUE(Window->Controller()->idFTP()->IsConnected());

    QAction* compare = Action("Porownajkatalogi1");
    ASSERT_TRUE(compare->isCheckable());
    compare->trigger();
    // Errors.front() is evaluated just when the expectation fails, that is when there is an error
    // to show, so it is not called on an empty list.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    QAbstractItemView* rList = Child<QAbstractItemView>("rList");
    QAbstractItemView* lList = Child<QAbstractItemView>("lList");
    // The local side shows its directories in a list of their own, while the remote list holds
    // files and directories together; so "both" is looked for in rList and lDirList.
    QAbstractItemView* lDirList = Child<QAbstractItemView>("lDirList");
    EXPECT_EQ(Tip(rList, "same.txt"), "");
    EXPECT_EQ(Tip(rList, "both"), "");
    EXPECT_EQ(Tip(rList, "bigger.txt"), Tip(cmSizeDiffers));
    EXPECT_EQ(Tip(rList, "newer.txt"), Tip(cmNewer));
    EXPECT_EQ(Tip(rList, "only-remote.txt"), Tip(cmOnlyHere));
    EXPECT_EQ(Tip(lList, "same.txt"), "");
    EXPECT_EQ(Tip(lList, "bigger.txt"), Tip(cmSizeDiffers));
    EXPECT_EQ(Tip(lList, "newer.txt"), Tip(cmOlder));
    EXPECT_EQ(Tip(lList, "only-local.txt"), Tip(cmOnlyHere));
    EXPECT_EQ(Tip(lDirList, "local-dir"), Tip(cmOnlyHere));
    EXPECT_EQ(Tip(lDirList, "both"), "");
    // Not by colour alone: a marked entry has the mark's icon, and a screen reader its tip.
    for (QAbstractItemView* list : {rList, lList, lDirList}) {
        // For each list an entry that its own side alone has, so the same mark is expected in all
        // three.
        const QModelIndex marked = Row(list, list == rList ? "only-remote.txt" : list == lList ? "only-local.txt" : "local-dir");
        EXPECT_FALSE(marked.data(Qt::DecorationRole).value<QIcon>().isNull());
        EXPECT_EQ(FromQ(marked.data(Qt::AccessibleDescriptionRole).toString()), Tip(cmOnlyHere));
        EXPECT_TRUE(marked.data(Qt::BackgroundRole).value<QColor>().isValid());
    }
    // Five names differ: bigger.txt, newer.txt, only-remote.txt, only-local.txt and local-dir. A
    // name on both sides counts once, though it is marked in both panes.
    EXPECT_EQ(Window->OutcomeText(), Format(AppStrings::CompareDifferences, {int64_t(5)}));
    Window->grab().save(ToQ(ScreenshotPath("compare-marks.png")));
    // The details view keeps them.
    Action("Szczegoly1")->trigger();
    EXPECT_EQ(Tip(rList, "newer.txt"), Tip(cmNewer));
    EXPECT_TRUE(compare->isChecked());
    Window->resize(900, 520);
    Window->grab().save(ToQ(ScreenshotPath("compare-marks-details.png")));
    Action("Lista1")->trigger();

    // Entering a directory takes every mark off, and the check mark.
    DoubleClickItem("rList", "both");
    EXPECT_EQ(Window->RemoteCaption(), "/both");
    EXPECT_FALSE(compare->isChecked());
    // The local pane still lists the same directory, yet its marks must go too: they told of a
    // comparison with a remote directory no longer shown.
    EXPECT_EQ(Tip(lList, "only-local.txt"), "");
    EXPECT_EQ(Tip(lDirList, "local-dir"), "");
    EXPECT_TRUE(Row(lList, "only-local.txt").data(Qt::BackgroundRole).isNull());
    EXPECT_TRUE(Row(rList, "[..]").data(Qt::BackgroundRole).isNull());
}

// The same actions serve both panes, and the active pane decides which file they take: the
// right-click makes the remote one active, the later click in lList the local one. The permissions
// are read back from the disk, so the dialog's own word is not the sole proof.
TEST_F(PaneToolsTest, TheContextMenusCarryTheCommandsAndPropertiesChangePermissions)
{
    FtpServer server;
    WriteFileBytes(server.Root() + "/run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((server.Root() + "/run.sh").c_str(), 0644);
    WriteFileBytes(Local.File("local.txt"), "abc");
    ::chmod(Local.File("local.txt").c_str(), 0600);
    Window->LocalPane()->RereadAll();
    ConnectTo(server);

    QMenu* menu = OpenContextMenu("rList", "run.sh");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "RemoteMenu");
    EXPECT_FALSE(menu->accessibleName().isEmpty());
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Kopiuj", "Otwórz", "-", "Zmień nazwę...", "Usuń",
                                                         "Nowy katalog...", "-", "Odśwież", "Kopiuj adres", "-",
                                                         "Właściwości..."}));
    // The entry under the pointer is the chosen one, on the active pane.
    const std::vector<std::string> names = RemoteTexts();
    // The expected index is counted from the texts of the remote list, so a right-click that left
    // another entry chosen would show here.
    EXPECT_EQ(Window->RemoteItemIndex(), static_cast<int>(std::find(names.begin(), names.end(), "run.sh") - names.begin()));
    EXPECT_TRUE(Window->RemoteDown());
    menu->grab().save(ToQ(ScreenshotPath("context-menu-remote.png")));
    menu->hide();

    // "Kopiuj adres": the login, never the password.
    OpenContextMenu("rList", "run.sh")->hide();
    Action("Kopiujadres1")->trigger();
    const std::string address = FromQ(QGuiApplication::clipboard()->text());
    // The first slash ends the host and port; %2F is the leading slash of the path itself, encoded
    // so that the path is taken from the server's root and not from the login directory.
    EXPECT_EQ(address, "ftp://tester@127.0.0.1:" + std::to_string(server.Port()) + "/%2Frun.sh");
    EXPECT_EQ(address.find("secret"), std::string::npos);

    // "Właściwości...": the dialog with the size and the permissions, which it changes.
    OpenContextMenu("rList", "run.sh")->hide();
    Action("Wlasciwosci1")->trigger();
    TPropertiesDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    // The script is 10 bytes for its first line and 8 for its second, line ends included.
    EXPECT_EQ(FromQ(dialog->findChild<QLabel*>("PropertiesSize")->text()), "18 B");
    EXPECT_EQ(FromQ(dialog->ModeField()->text()), "644");
    EXPECT_TRUE(dialog->ModeField()->isEnabled());
    for (QWidget* field : std::initializer_list<QWidget*>{dialog->ModeField(), dialog->ApplyButton(), dialog})
        EXPECT_FALSE(field->accessibleName().isEmpty()) << FromQ(field->objectName());
    dialog->grab().save(ToQ(ScreenshotPath("properties-remote.png")));
    // Selecting first makes the typed digits replace "644" instead of joining it. Return then
    // applies the mode without the button, and the dialog stays open to show its note.
    dialog->ModeField()->selectAll();
    QTest::keyClicks(dialog->ModeField(), "755");
    QTest::keyClick(dialog->ModeField(), Qt::Key_Return);
    EXPECT_EQ(FromQ(dialog->Note()->text()), Format(AppStrings::ModeChanged, {std::string("755")}));
    struct stat st {};
    ASSERT_EQ(::stat((server.Root() + "/run.sh").c_str(), &st), 0);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type:
    // a regular file's 0100755 becomes 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    dialog->close();

    // The local list's menu, from the keyboard's menu key on the chosen file.
    ClickItem("lList", "local.txt");
    QAbstractItemView* lList = Child<QAbstractItemView>("lList");
    // A keyboard event sent to the list itself, with a point not taken from any row: the file
    // meant is the one ClickItem chose.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), lList->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::sendEvent(lList, &key);
    auto* localMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(localMenu, nullptr);
    EXPECT_EQ(localMenu->objectName(), "LocalMenu");
    EXPECT_EQ(MenuTexts(localMenu), (std::vector<std::string>{"Kopiuj", "Otwórz", "-", "Zmień nazwę...", "Usuń",
                                                              "Nowy katalog...", "-", "Odśwież", "-", "Właściwości..."}));
    EXPECT_FALSE(Window->RemoteDown());
    localMenu->hide();
    Action("Wlasciwosci1")->trigger();
    dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(FromQ(dialog->ModeField()->text()), "600");
    dialog->ModeField()->setText("640");
    // The other way to apply a mode: the button, where the remote case used Return.
    QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(::stat(Local.File("local.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A mode that is no mode is refused in the dialog, the file as it was.
    dialog->ModeField()->setText("8x");
    QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(FromQ(dialog->Note()->text()), AppStrings::ModeBad);
    ASSERT_EQ(::stat(Local.File("local.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    dialog->close();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(PaneToolsTest, AServerThatRefusesSiteChmodTurnsTheFieldOff)
{
    // The replies are listed in the order of the conversation: login, the listing of "/" with one
    // file, then 211, and last the 502 that refuses the change of mode.
    ScriptedFtpServer server(RepliesAfterLogin(Concat(ListingReplies("/"), {"211 No features", "502 SITE CHMOD not implemented."}),
                                               {"a.txt\r\n"}));
    Window->Controller()->idFTP()->SetPort(server.Port());
    Type("eHost", "127.0.0.1");
    Type("eLogin", "tester");
    Type("eHaslo", "secret");
    Click("bConnect");
    ClickItem("rList", "a.txt");
    Action("Wlasciwosci1")->trigger();
    TPropertiesDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->ModeField()->setText("600");
    QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
    // A 502 says the command is not implemented, so trying another mode would be no use: the field
    // and the button go off together, and the note gives the reason.
    EXPECT_FALSE(dialog->ModeField()->isEnabled());
    EXPECT_FALSE(dialog->ApplyButton()->isEnabled());
    EXPECT_EQ(FromQ(dialog->Note()->text()), AppStrings::ModeNotSupported);
    dialog->grab().save(ToQ(ScreenshotPath("properties-no-chmod.png")));
    // The command names the file by its full path, and as the last line received it also shows
    // that nothing was sent after the refusal.
    EXPECT_EQ(server.Lines().back(), "SITE CHMOD 600 /a.txt");
}

// One answer to the question about a changed copy: Name ends the test's name, Answer is the reply
// given, and Uploaded tells whether the server's file must then hold the edit or the original.
struct EditCase {
    const char* Name;
    const char* Answer;
    bool Uploaded;
};

// PaneToolsTest already brings in the test base class, so just the parameter interface is added;
// TestWithParam would bring that base in a second time.
class OpenRemoteFileInWindow : public PaneToolsTest, public ::testing::WithParamInterface<EditCase> {};

// Runs the whole round: download to a private copy, open, change, question, and upload or not. The
// folder, the opener and the answer are set before the file is opened, since the change is made at
// once, inside the opener.
TEST_P(OpenRemoteFileInWindow, AChangeSavedByTheEditorIsSentOnlyWhenTheUserSaysSo)
{
    FtpServer server;
    const std::string original = "line one\r\nline two\n";
    WriteFileBytes(server.Root() + "/notes.txt", original);
    TempDir runtime;
    FakeOpener opener;
    // Random bytes with both kinds of line end, compared whole at the end, so a transfer that
    // translated line ends or cut the file short would fail.
    opener.Edit = RandomBytes(70000, 3) + "\r\nend\n";
    Window->Controller()->SetEditFolderBase(runtime.Path());
    ConnectTo(server);
    Window->Controller()->SetFileOpener(&opener);
    Answers = {GetParam().Answer};
    ClickItem("rList", "notes.txt");
    Action("Otworz1")->trigger();
    ASSERT_EQ(opener.Opened.size(), 1u);
    // Compares the beginning of the path: the copy lies somewhere under the folder set above.
    EXPECT_EQ(opener.Opened[0].compare(0, runtime.Path().size(), runtime.Path()), 0);
    // The window's timer looks at the copy; the question comes once the change has settled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Questions.empty(); }, 15000));
    EXPECT_EQ(Questions[0].Caption, AppStrings::EditCaption);
    // Sent through the transfer queue: its work ends with the file on the server.
    const std::string expected = GetParam().Uploaded ? opener.Edit : original;
    // Both conditions are needed: the queue must have no work left and the file must hold the
    // expected bytes. For the kept answer the original already matches, so the wait ends as soon
    // as the queue is idle.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !Window->Controller()->Queue().HasWork() && ReadFileBytes(server.Root() + "/notes.txt") == expected; },
        15000));
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // The window goes first, so that its copies for editing have been cleared away by the time the
    // folder is looked at; the opener and the server are still there while it closes.
    Window.reset();
    EXPECT_TRUE(std::filesystem::is_empty(runtime.Path()));
}

INSTANTIATE_TEST_SUITE_P(Answers, OpenRemoteFileInWindow,
                         ::testing::Values(EditCase{"Sent", AppStrings::EditSend, true},
                                           EditCase{"Kept", AppStrings::EditKeep, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The two roots are paired when the action is switched on, and from then on a step in one list is
// repeated in the other. Where the other side lacks the directory, that side stays where it is and
// the outcome text names what is missing.
TEST_F(PaneToolsTest, SynchronizedBrowsingFollowsBothListsAndSaysSoAtAMissingDirectory)
{
    FtpServer server;
    for (const std::string& root : {server.Root(), Local.Path()})
        ASSERT_EQ(::mkdir((root + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((server.Root() + "/remote-only").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Local.File("local-only").c_str(), 0755), 0);
    Window->LocalPane()->RereadAll();
    ConnectTo(server);
    QAction* sync = Action("Synchroniczneprzegladanie1");
    ASSERT_TRUE(sync->isCheckable());
    sync->trigger();
    ASSERT_TRUE(sync->isChecked());

    DoubleClickItem("rList", "shared");
    EXPECT_EQ(Window->RemoteCaption(), "/shared");
    EXPECT_EQ(Window->LocalPane()->Directory(), Local.File("shared"));
    DoubleClickItem("rList", "[..]");
    EXPECT_EQ(Window->LocalPane()->Directory(), Local.Path());

    DoubleClickItem("rList", "remote-only");
    EXPECT_EQ(Window->RemoteCaption(), "/remote-only");
    EXPECT_EQ(Window->LocalPane()->Directory(), Local.Path());
    EXPECT_EQ(Window->OutcomeText(), Format(AppStrings::SyncNoLocalDirectory, {std::string("remote-only")}));
    // The local pane did not enter "remote-only", so this step up must not take it above its root:
    // the next double-click looks for "shared" there.
    DoubleClickItem("rList", "[..]");

    // From the local directory list: the remote side follows, or says why not.
    DoubleClickItem("lDirList", "shared");
    EXPECT_EQ(Window->LocalPane()->Directory(), Local.File("shared"));
    EXPECT_EQ(Window->RemoteCaption(), "/shared");
    // The local directory list goes up by the parent's own name, where the remote list has "[..]".
    DoubleClickItem("lDirList", BaseName(Local.Path()));
    EXPECT_EQ(Window->RemoteCaption(), "/");
    DoubleClickItem("lDirList", "local-only");
    EXPECT_EQ(Window->RemoteCaption(), "/");
    EXPECT_EQ(Window->OutcomeText(), Format(AppStrings::SyncNoRemoteDirectory, {std::string("local-only")}));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}
