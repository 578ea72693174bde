// Several entries and whole directory trees from the window, against pyftpdlib: batch
// copies both ways with a refused file in the middle, and new, renamed and removed
// directories on either side.
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <dirent.h>
#include <map>
#include <sys/stat.h>

#include "app/qt/NamePrompt.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

// The assertion returns from this helper only, so a failed mkdir is recorded and the calling test
// still goes on. mkdir makes one level at a time and fails on a path that exists, so parents have
// to come first.
void MakeDir(const std::string& APath) { ASSERT_EQ(::mkdir(APath.c_str(), 0755), 0) << APath; }

// The tests count on this shape: three files and two directories below ARoot, ARoot itself not
// counted. An entry added here changes the "plików 3, katalogów 2" of the delete questions and the
// "Plik 6 z 6" of the batch.
void MakeTree(const std::string& ARoot)
{
    MakeDir(ARoot);
    MakeDir(ARoot + "/inner dir");
    // No file lies in it, so a copy that only made directories on the way to files would lose it.
    // Snapshot records it as "inner dir/empty/".
    MakeDir(ARoot + "/inner dir/empty");
    WriteFileBytes(ARoot + "/top.bin", RandomBytes(90000, 31));
    // Letters outside ASCII, below a directory with a space in its name: two snapshots match only
    // if the copy keeps both names byte for byte.
    WriteFileBytes(ARoot + "/inner dir/źdźbło.txt", "źdźbło");
    WriteFileBytes(ARoot + "/inner dir/big.bin", RandomBytes(700000, 32));
}

// Every file below ARoot with its bytes, every directory as "name/".
std::map<std::string, std::string> Snapshot(const std::string& ARoot, const std::string& APrefix = "")
{
    // The map sorts by name, so two trees compare equal whatever order readdir gives their entries
    // in.
    std::map<std::string, std::string> r;
    DIR* d = ::opendir(ARoot.c_str());
    // A directory that cannot be opened gives an empty map, just as an empty one does.
    if (d == nullptr)
        return r;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Without this the recursion would enter the same directory again through "." and climb
        // out of the tree through "..".
        if (name == "." || name == "..")
            continue;
        const std::string path = ARoot + "/" + name;
        if (DirectoryExists(path)) {
            r[APrefix + name + "/"] = "";
            // The prefix grows by one level for each call, so keys stay relative to the first
            // ARoot: big.bin in MakeTree's tree becomes "inner dir/big.bin" on either side, and
            // the two maps can be compared directly.
            auto inner = Snapshot(path, APrefix + name + "/");
            r.insert(inner.begin(), inner.end());
        } else {
            r[APrefix + name] = ReadFileBytes(path);
        }
    }
    ::closedir(d);
    return r;
}

class SeveralEntriesTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Server = std::make_unique<FtpServer>();
    }
    void TearDown() override
    {
        SetNameAnswerer(nullptr);
        WindowTest::TearDown();
        Server.reset();
    }
    // What the batch's line in the status bar showed while the command ran.
    void WatchBatchProgress()
    {
        WhenPumped(
            [this] {
                auto* text = Window->findChild<QLabel*>("BatchText");
                if (text != nullptr && text->isVisible()) {
                    if (BatchTexts.empty()) {
                        EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-batch-progress.png"))));
                    }
                    BatchTexts.push_back(FromQ(text->text()));
                }
                return false;
            },
            [] {});
    }
    const TQuestion* QuestionCaptioned(const std::string& ACaption)
    {
        for (const TQuestion& q : Questions)
            if (q.Caption == ACaption)
                return &q;
        return nullptr;
    }

    std::unique_ptr<FtpServer> Server;
    // One entry for each sample, so the same text may stand many times in a row; only the first
    // and the last are compared.
    std::vector<std::string> BatchTexts;
};

} // namespace

TEST_F(SeveralEntriesTest, CopiesSelectedFilesAndATreeDownGoingOnPastARefusedFile)
{
    MakeTree(Server->Root() + "/tree");
    WriteFileBytes(Server->Root() + "/a.bin", RandomBytes(250000, 1));
    // Listed by the server, but it cannot send it.
    ASSERT_EQ(::symlink("/nonexistent/target", (Server->Root() + "/refused.txt").c_str()), 0);
    WriteFileBytes(Server->Root() + "/z.txt", "z");
    ConnectTo(*Server);
    ClickItem("rList", "a.bin");
    for (const char* name : {"refused.txt", "tree", "z.txt"})
        CtrlClickItem("rList", name);
    ASSERT_EQ(Window->RemoteItemIndexes(), (std::vector<int>{1, 2, 3, 4}));
    WatchBatchProgress();
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());

    // The queue goes on past the refusal without a question; the refused file waits in
    // "Nieudane" with the server's reason.
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Questions.empty()) << Questions.front().Caption;
    const std::vector<TTransferItem> failed = QueueItems(*Window, qtFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].RemotePath, "/refused.txt");
    EXPECT_NE(failed[0].Reason.find("550"), std::string::npos) << failed[0].Reason;
    EXPECT_EQ(ReadFileBytes(Local.File("a.bin")), ReadFileBytes(Server->Root() + "/a.bin"));
    EXPECT_EQ(ReadFileBytes(Local.File("z.txt")), "z");
    EXPECT_FALSE(FileExists(Local.File("refused.txt")));
    EXPECT_EQ(Snapshot(Local.File("tree")), Snapshot(Server->Root() + "/tree"));
    // Four entries, the tree's three files in place of the tree.
    EXPECT_EQ(QueueItems(*Window, qtDone).size(), 5u);
    EXPECT_TRUE(QueueItems(*Window, qtQueue).empty());
    // Nothing is left to say in the status bar, and the browsing connection's batch line
    // never showed.
    EXPECT_FALSE(Child<QLabel>("QueueTotals")->isVisible());
    EXPECT_TRUE(BatchTexts.empty()) << BatchTexts.front();
    // The tree is known now: marked as a directory in the list, and in the local pane.
    EXPECT_EQ(RemoteDirectoryTexts(), (std::vector<std::string>{"[..]", "tree"}));
    EXPECT_TRUE(QTest::qWaitFor([this] { return Texts(Child<QListWidget>("lDirList")).back() == "tree"; }, 10000));
    EXPECT_TRUE(Window->grab().save(ToQ(ScreenshotPath("window-after-batch.png"))));
}

TEST_F(SeveralEntriesTest, CopiesSelectedFilesAndADirectoryTreeUp)
{
    WriteFileBytes(Local.File("a.bin"), RandomBytes(123456, 2));
    WriteFileBytes(Local.File("b.txt"), "b");
    WriteFileBytes(Local.File("c.bin"), RandomBytes(4567, 3));
    WriteFileBytes(Local.File("d.txt"), "not chosen");
    MakeTree(Local.File("tree"));
    // The server cannot store a file where a directory of that name is.
    MakeDir(Server->Root() + "/b.txt");
    ConnectTo(*Server);
    Window->LocalPane()->SetDirectory(Local.Path());
    ClickItem("lList", "a.bin");
    CtrlClickItem("lList", "c.bin");
    CtrlClickItem("lList", "b.txt");
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // The refusal is no question: the file waits in "Nieudane" with the server's reason.
    EXPECT_TRUE(Questions.empty()) << Questions.front().Caption;
    const std::vector<TTransferItem> failed = QueueItems(*Window, qtFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].LocalPath, Local.File("b.txt"));
    EXPECT_FALSE(failed[0].Reason.empty());
    EXPECT_EQ(ReadFileBytes(Server->Root() + "/a.bin"), ReadFileBytes(Local.File("a.bin")));
    EXPECT_EQ(ReadFileBytes(Server->Root() + "/c.bin"), ReadFileBytes(Local.File("c.bin")));
    EXPECT_FALSE(FileExists(Server->Root() + "/d.txt"));
    EXPECT_EQ(QueueItems(*Window, qtDone).size(), 2u);

    // A directory chosen in the directory list goes up with its tree.
    ClickItem("lDirList", "tree");
    EXPECT_TRUE(Child<QToolButton>("aLocal")->isChecked());
    Click("Button1");
    ASSERT_TRUE(WaitQueueFinished());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_TRUE(Questions.empty()) << Questions.front().Caption;
    EXPECT_EQ(Snapshot(Server->Root() + "/tree"), Snapshot(Local.File("tree")));
    EXPECT_EQ(QueueItems(*Window, qtFailed).size(), 1u);
    // The remote pane reads its directory again once the tree is there.
    auto shown = [this](const std::string& AName) {
        const std::vector<std::string> texts = RemoteTexts();
        return std::find(texts.begin(), texts.end(), AName) != texts.end();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown("tree"); }, 10000));
    // Still the same local directory.
    EXPECT_EQ(Window->LocalDirectory(), Local.Path());
}

TEST_F(SeveralEntriesTest, MakesRenamesAndRemovesDirectoriesOnEitherSide)
{
    std::vector<std::string> prompts;
    std::vector<std::string> names = {"nowy", "stary", "lokalny", "inny"};
    // VText comes in holding the proposed name and goes out holding the answer, so it is recorded
    // before it is overwritten. Every call uses up one name, and the list must not run out: four
    // names serve two new directories and two renames.
    SetNameAnswerer([&](const std::string& ACaption, const std::string& APrompt, std::string& VText) {
        prompts.push_back(ACaption + " | " + APrompt + " | " + VText);
        VText = names.front();
        names.erase(names.begin());
        return true;
    });
    ConnectTo(*Server);
    // The server's side: MKD, RNFR/RNTO, and RMD of the empty directory.
    QTest::mouseClick(Child<QToolButton>("aRemote"), Qt::LeftButton);
    Action("Nowykatalog1")->trigger();
    EXPECT_TRUE(DirectoryExists(Server->Root() + "/nowy"));
    // The click needs a row of that name, so it also shows that the list was read again after MKD.
    ClickItem("rList", "nowy");
    Action("Zmiennazwe1")->trigger();
    EXPECT_TRUE(DirectoryExists(Server->Root() + "/stary"));
    EXPECT_FALSE(DirectoryExists(Server->Root() + "/nowy"));
    ClickItem("rList", "stary");
    // Being empty, the directory goes after a single question; the count of two at the end covers
    // both sides.
    Action("Usu1")->trigger();
    EXPECT_FALSE(DirectoryExists(Server->Root() + "/stary"));
    EXPECT_EQ(RemoteTexts(), std::vector<std::string>{"[..]"});

    // The local side, the same three.
    Window->LocalPane()->SetDirectory(Local.Path());
    QTest::mouseClick(Child<QToolButton>("aLocal"), Qt::LeftButton);
    Action("Nowykatalog1")->trigger();
    ASSERT_TRUE(DirectoryExists(Local.File("lokalny")));
    EXPECT_EQ(Texts(Child<QListWidget>("lDirList")).back(), "lokalny");
    ClickItem("lDirList", "lokalny");
    Action("Zmiennazwe1")->trigger();
    EXPECT_TRUE(DirectoryExists(Local.File("inny")));
    ClickItem("lDirList", "inny");
    Action("Usu1")->trigger();
    EXPECT_FALSE(DirectoryExists(Local.File("inny")));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_EQ(prompts.size(), 4u);
    // A new directory starts from an empty field, a rename from the old name, as the part after
    // the last bar shows.
    EXPECT_EQ(prompts[0], "Nowy katalog | Nazwa nowego katalogu w „/”: | ");
    EXPECT_EQ(prompts[1], "Zmiana nazwy | Nowa nazwa dla „nowy”: | nowy");
    EXPECT_EQ(prompts[3], "Zmiana nazwy | Nowa nazwa dla „lokalny”: | lokalny");
    // Each deletion asked first, naming the directory.
    ASSERT_EQ(Questions.size(), 2u);
    EXPECT_EQ(Questions[0].Text, "Usunąć katalog „stary” z serwera?\n\nKatalog na serwerze: /");
    EXPECT_EQ(Questions[1].Text, "Usunąć katalog „inny” z dysku lokalnego?\n\nKatalog lokalny: " + Local.Path());
}

// Deleting a full directory takes two questions: whether to delete it, and then, with its contents
// counted, whether to delete those too.
TEST_F(SeveralEntriesTest, ATreeIsDeletedOnlyAfterItsContentsAreNamed)
{
    MakeTree(Server->Root() + "/tree");
    MakeTree(Local.File("mine"));
    ConnectTo(*Server);
    Window->LocalPane()->SetDirectory(Local.Path());
    // Not yet known as a directory: DELE is refused, CWD tells, then the question.
    ClickItem("rList", "tree");
    // Yes to the first and cancel to the second: the first consent alone must remove nothing,
    // which the file deep in the tree proves below.
    Answers = {AppStrings::DeleteYes, AppStrings::DialogCancel};
    Action("Usu1")->trigger();
    ASSERT_EQ(Questions.size(), 2u);
    EXPECT_EQ(Questions[1].Text, "Katalog „/tree” nie jest pusty: plików 3, katalogów 2.\n\nUsunąć go razem z całą zawartością?");
    EXPECT_TRUE(FileExists(Server->Root() + "/tree/inner dir/big.bin"));
    // Known now, and marked: the first question names it a directory.
    Questions.clear();
    ClickItem("rList", "tree");
    Answers = {AppStrings::DeleteYes, AppStrings::DeleteYes};
    Action("Usu1")->trigger();
    ASSERT_EQ(Questions.size(), 2u);
    EXPECT_EQ(Questions[0].Text, "Usunąć katalog „tree” z serwera?\n\nKatalog na serwerze: /");
    EXPECT_FALSE(DirectoryExists(Server->Root() + "/tree"));

    Questions.clear();
    ClickItem("lDirList", "mine");
    Answers = {AppStrings::DeleteYes, AppStrings::DeleteYes};
    Action("Usu1")->trigger();
    ASSERT_EQ(Questions.size(), 2u);
    // The local question names the full path, but counts the contents as the server's does.
    EXPECT_EQ(Questions[1].Text, "Katalog „" + Local.File("mine") +
                                     "” nie jest pusty: plików 3, katalogów 2.\n\nUsunąć go razem z całą zawartością?");
    EXPECT_FALSE(DirectoryExists(Local.File("mine")));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// No name answerer is set at first, so the real dialog opens.
TEST_F(SeveralEntriesTest, TheNameIsAskedInADialogOfItsOwn)
{
    ConnectTo(*Server);
    QTest::mouseClick(Child<QToolButton>("aRemote"), Qt::LeftButton);
    // Has to be set up before the trigger: the modal dialog holds trigger() until it is closed,
    // and only this action closes it. The cast gives null for no modal widget as well as for one
    // of another kind.
    WhenPumped([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()) != nullptr; },
               [this] {
                   auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                   EXPECT_EQ(FromQ(dialog->windowTitle()), "Nowy katalog");
                   dialog->setTextValue(ToQ("z okna"));
                   EXPECT_TRUE(dialog->grab().save(ToQ(ScreenshotPath("name-prompt.png"))));
                   dialog->accept();
               });
    Action("Nowykatalog1")->trigger();
    EXPECT_TRUE(DirectoryExists(Server->Root() + "/z okna"));
    // A name that is not one is refused before anything is sent.
    SetNameAnswerer([](const std::string&, const std::string&, std::string& VText) {
        // Returning true stands for a confirmed prompt, so the refusal comes from the check of the
        // name and not from a cancel.
        VText = "a/b";
        return true;
    });
    Action("Nowykatalog1")->trigger();
    EXPECT_EQ(Errors, std::vector<std::string>{"„a/b” nie jest poprawną nazwą: nazwa nie może być pusta ani zawierać \"/\"."});
}
