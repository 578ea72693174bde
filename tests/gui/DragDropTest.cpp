// Drag and drop on the window's panes with real widgets against pyftpdlib: entries
// dragged between the panes (the mime data the lists' models give, dropped as the
// desktop drops it), URI lists from outside with local and refused URLs, moves into a
// folder on each side with the question answered both ways, a folder into itself.
#include <QApplication>
#include <QDropEvent>
#include <QPushButton>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "app/qt/NamePrompt.h"
#include "app/qt/PaneDrop.h"
#include "app/qt/PaneView.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

namespace fs = std::filesystem;

class DragDropTest : public WindowTest {
protected:
    // A file m.txt and a folder box on the server, a file n.txt and a folder shelf here,
    // both of ABytes; then connected.
    void ConnectWithFilesAndFolders(FtpServer& AServer, const std::string& ABytes)
    {
        WriteFileBytes(AServer.Root() + "/m.txt", ABytes);
        fs::create_directories(AServer.Root() + "/box");
        fs::create_directories(Local.File("shelf"));
        WriteFileBytes(Local.File("n.txt"), ABytes);
        Window->RefreshLocalDirectories();
        ConnectTo(AServer);
    }

    // The mime data a drag of the named rows of a list carries.
    QMimeData* Drag(const char* AList, const std::vector<std::string>& ANames)
    {
        QAbstractItemView* list = Child<QAbstractItemView>(AList);
        list->clearSelection();
        for (const std::string& name : ANames)
            CtrlClickItem(AList, name);
        QModelIndexList indexes = list->selectionModel()->selectedIndexes();
        for (const QModelIndex& index : indexes)
            EXPECT_TRUE(list->model()->flags(index) & Qt::ItemIsDragEnabled);
        return list->model()->mimeData(indexes);
    }
    // Drops AData on the row AOn of a list (empty: below the rows); true when taken.
    bool Drop(const char* AList, QMimeData* AData, const std::string& AOn = std::string())
    {
        QAbstractItemView* list = Child<QAbstractItemView>(AList);
        QPoint at(5, list->viewport()->height() - 3);
        if (!AOn.empty())
            at = ItemCenter(list, AOn);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, AData, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        QDropEvent drop(QPointF(at), actions, AData, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &drop);
        const bool taken = enter.isAccepted() && drop.isAccepted();
        delete AData;
        return taken;
    }
    // The local directory list's row of the subdirectory AName.
    std::string DirRow(const std::string& AName)
    {
        QListWidget* list = Child<QListWidget>("lDirList");
        for (int i = 0; i < list->count(); ++i)
            if (FromQ(list->item(i)->text()).find(AName) != std::string::npos)
                return FromQ(list->item(i)->text());
        ADD_FAILURE() << "no directory " << AName;
        return AName;
    }
    void TearDown() override
    {
        SetNameAnswerer(nullptr);
        WindowTest::TearDown();
    }
    bool Settled()
    {
        QCoreApplication::processEvents();
        return !Window->Controller()->Queue().HasWork() && !Window->Controller()->Busy();
    }
};

#define EXPECT_FILE(path, bytes) EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(path) == (bytes); }, 20000)) << (path).c_str()

} // namespace

TEST_F(DragDropTest, EntriesDraggedToTheOtherPaneAreCopiedIntoTheDirectoryOrTheFolderDroppedOn)
{
    FtpServer server;
    const std::string a = RandomBytes(70000, 1), b = RandomBytes(3000, 2), c = RandomBytes(123457, 3);
    WriteFileBytes(server.Root() + "/a.bin", a);
    fs::create_directories(server.Root() + "/tree/sub");
    WriteFileBytes(server.Root() + "/tree/sub/b.bin", b);
    fs::create_directories(server.Root() + "/up");
    fs::create_directories(Local.File("in"));
    WriteFileBytes(Local.File("c.bin"), c);
    Window->RefreshLocalDirectories();
    ConnectTo(server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    // "[..]" is not dragged.
    QAbstractItemModel* remote = Child<QAbstractItemView>("rList")->model();
    ASSERT_EQ(remote->index(0, 0).data().toString().toStdString(), "[..]");
    EXPECT_FALSE(remote->flags(remote->index(0, 0)) & Qt::ItemIsDragEnabled);

    // Remote to the local directory shown: a file and a whole tree.
    ASSERT_TRUE(Drop("lList", Drag("rList", {"a.bin", "tree"})));
    EXPECT_FILE(Local.File("a.bin"), a);
    EXPECT_FILE(Local.File("tree/sub/b.bin"), b);
    // Remote onto a folder of the local directory list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    ASSERT_TRUE(Drop("lDirList", Drag("rList", {"a.bin"}), DirRow("in")));
    EXPECT_FILE(Local.File("in/a.bin"), a);
    // A local directory of the directory list, its whole tree, onto the remote list.
    fs::create_directories(Local.File("local tree/inner"));
    WriteFileBytes(Local.File("local tree/inner/d.bin"), b);
    Window->RefreshLocalDirectories();
    QListWidget* directories = Child<QListWidget>("lDirList");
    QMimeData* tree = nullptr;
    for (int row = 0; row < directories->count() && !tree; ++row)
        if (directories->item(row)->text().contains("local tree"))
            tree = Window->findChild<TPaneDrop*>()->DirectoryDrag(row);
    // The rows of the path above the directory shown are not dragged.
    EXPECT_EQ(Window->findChild<TPaneDrop*>()->DirectoryDrag(0), nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    ASSERT_TRUE(Drop("rList", tree));
    EXPECT_FILE(server.Root() + "/local tree/inner/d.bin", b);
    // Local to the remote directory shown, and onto a remote folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    ASSERT_TRUE(Drop("rList", Drag("lList", {"c.bin"})));
    EXPECT_FILE(server.Root() + "/c.bin", c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    ASSERT_TRUE(Drop("rList", Drag("lList", {"c.bin"}), "up"));
    EXPECT_FILE(server.Root() + "/up/c.bin", c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(DragDropTest, LocalFilesDroppedFromOutsideAreUploadedAndAnyOtherUrlRefusesTheWholeDrop)
{
    FtpServer server;
    fs::create_directories(server.Root() + "/dest");
    const std::string x = RandomBytes(40000, 4), y = RandomBytes(999, 5);
    fs::create_directories(Local.File("outside/deep"));
    WriteFileBytes(Local.File("outside/x y.bin"), x);
    WriteFileBytes(Local.File("outside/deep/y.bin"), y);
    ConnectTo(server);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    const QString good = QUrl::fromLocalFile(ToQ(Local.File("outside/x y.bin"))).toString();
    const QString tree = QUrl::fromLocalFile(ToQ(Local.File("outside/deep"))).toString();

    struct TCase {
        const char* Name;
        QString Bad;
        const char* Note;
    } refused[] = {
        {"web", "http://127.0.0.1/x.bin", "nie wskazuje lokalnego pliku"},
        {"remote host", "file://example.invalid" + ToQ(Local.File("outside/x y.bin")), "nie wskazuje lokalnego pliku"},
        {"newline in the name", "file://" + ToQ(Local.File("outside/a%0Ab")), "nie jest zwykłą nazwą"},
        {"missing file", QUrl::fromLocalFile(ToQ(Local.File("outside/none"))).toString(), "nie można odczytać"},
    };
    for (const TCase& test : refused) {
        SCOPED_TRACE(test.Name);
        Errors.clear();
        auto* data = new QMimeData;
        // A good file first: nothing of the list is uploaded when one is refused.
        data->setData("text/uri-list", (good + "\r\n" + test.Bad + "\r\n").toUtf8());
        ASSERT_TRUE(Drop("rList", data));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Errors.empty(); }, 10000));
        EXPECT_NE(Errors.back().find(test.Note), std::string::npos) << Errors.back();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
        EXPECT_FALSE(fs::exists(server.Root() + "/x y.bin"));
    }
    Errors.clear();
    auto* data = new QMimeData;
    data->setUrls({QUrl(good), QUrl(tree)});
    ASSERT_TRUE(Drop("rList", data, "dest"));
    EXPECT_FILE(server.Root() + "/dest/x y.bin", x);
    EXPECT_FILE(server.Root() + "/dest/deep/y.bin", y);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // Outside URLs are for the remote pane only.
    auto* local = new QMimeData;
    local->setUrls({QUrl(good)});
    EXPECT_FALSE(Drop("lList", local));
}

TEST_F(DragDropTest, EntriesDroppedOnAFolderOfTheirPaneMoveIntoItAfterTheQuestion)
{
    FtpServer server;
    const std::string m = RandomBytes(5000, 6);
    ConnectWithFilesAndFolders(server, m);
    ASSERT_TRUE(Errors.empty()) << Errors.front();

    // Remote, answered no: nothing moves.
    Answers = {AppStrings::DialogCancel};
    ASSERT_TRUE(Drop("rList", Drag("rList", {"m.txt"}), "box"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Questions.empty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    EXPECT_EQ(Questions.back().Text, "Przenieść „m.txt” do katalogu „/box”?");
    EXPECT_TRUE(fs::exists(server.Root() + "/m.txt"));
    // Answered yes: RNFR/RNTO, the list follows.
    Answers = {AppStrings::MoveYes};
    ASSERT_TRUE(Drop("rList", Drag("rList", {"m.txt"}), "box"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(server.Root() + "/box/m.txt") == m; }, 10000));
    EXPECT_FALSE(fs::exists(server.Root() + "/m.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    EXPECT_EQ(RemoteTexts(), (std::vector<std::string>{"[..]", "box"}));
    // From inside the folder onto "[..]": back into the parent.
    DoubleClickItem("rList", "box");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->RemoteCaption().find("box") != std::string::npos; }, 10000));
    Answers = {AppStrings::MoveYes};
    ASSERT_TRUE(Drop("rList", Drag("rList", {"m.txt"}), "[..]"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(server.Root() + "/m.txt") == m; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    DoubleClickItem("rList", "[..]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->RemoteCaption().find("box") == std::string::npos; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));

    // A folder dropped on itself is refused before any question.
    Questions.clear();
    Errors.clear();
    ASSERT_TRUE(Drop("rList", Drag("rList", {"box"}), "box"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Errors.empty(); }, 10000));
    EXPECT_NE(Errors.back().find("do niego samego"), std::string::npos) << Errors.back();
    EXPECT_TRUE(Questions.empty());
    EXPECT_TRUE(fs::is_directory(server.Root() + "/box"));

    // Locally: a file of the file list onto a folder of the directory list.
    Errors.clear();
    Answers = {AppStrings::DialogCancel};
    ASSERT_TRUE(Drop("lDirList", Drag("lList", {"n.txt"}), DirRow("shelf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Questions.size() == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    EXPECT_TRUE(fs::exists(Local.File("n.txt")));
    Answers = {AppStrings::MoveYes};
    ASSERT_TRUE(Drop("lDirList", Drag("lList", {"n.txt"}), DirRow("shelf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(Local.File("shelf/n.txt")) == m; }, 10000));
    EXPECT_FALSE(fs::exists(Local.File("n.txt")));
    // Within one pane, a drop beside the folders means nothing.
    EXPECT_FALSE(Drop("rList", Drag("rList", {"box"})));
    EXPECT_TRUE(Errors.empty()) << Errors.front();

    // The question as its box shows it (a screenshot), answered with its button.
    WriteFileBytes(Local.File("o.txt"), m);
    Window->RefreshLocalDirectories();
    SetQuestionAnswerer(nullptr);
    bool shot = false;
    WhenPumped([] { return QApplication::activeModalWidget() != nullptr; }, [&] {
        QWidget* box = QApplication::activeModalWidget();
        shot = box->grab().save(ToQ(ScreenshotPath("move-question.png")));
        for (QPushButton* button : box->findChildren<QPushButton*>())
            if (button->text().remove('&') == ToQ(AppStrings::MoveYes))
                button->click();
    });
    ASSERT_TRUE(Drop("lDirList", Drag("lList", {"o.txt"}), DirRow("shelf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(Local.File("shelf/o.txt")) == m; }, 10000));
    EXPECT_TRUE(shot);
}

TEST_F(DragDropTest, F6MovesTheChosenEntriesIntoAFolderTypedByName)
{
    FtpServer server;
    const std::string m = RandomBytes(3000, 7);
    ConnectWithFilesAndFolders(server, m);
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    std::vector<std::string> prompts;
    std::vector<std::string> typed = {"box", "shelf", "nothing"};
    SetNameAnswerer([&](const std::string&, const std::string& APrompt, std::string& VText) {
        prompts.push_back(APrompt);
        VText = typed.front();
        typed.erase(typed.begin());
        return true;
    });
    ClickItem("rList", "m.txt");
    QTest::keyClick(Child<QWidget>("rList"), Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(server.Root() + "/box/m.txt") == m; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    ASSERT_FALSE(prompts.empty());
    EXPECT_NE(prompts.front().find("„m.txt”"), std::string::npos) << prompts.front();
    ClickItem("lList", "n.txt");
    QTest::keyClick(Child<QWidget>("lList"), Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(Local.File("shelf/n.txt")) == m; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }, 20000));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // A name that is no folder of the list is refused; nothing moves.
    ClickItem("rList", "box");
    QTest::keyClick(Child<QWidget>("rList"), Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Errors.empty(); }, 10000));
    EXPECT_TRUE(fs::is_directory(server.Root() + "/box"));
    EXPECT_TRUE(Questions.empty());
}
