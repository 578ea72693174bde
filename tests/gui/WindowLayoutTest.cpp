// The window's size: it starts at its own size and place, its panes and lists grow with
// it, it fits its screen (also at twice the scale, where its own size is taller than a
// 1280 x 1024 screen), and its pictures are drawn at the screen's pixel ratio.
//
// CTest runs these tests once more with QT_SCALE_FACTOR=2 on a 1280 x 1024 screen.
#include <QScreen>
#include <sys/stat.h>
#include <QToolButton>

#include "app/qt/Icons.h"
#include "tests/gui/GuiSupport.h"

using namespace plovik;
using namespace plovik::test;
using namespace plovik::app;

namespace {

class WindowLayoutTest : public WindowTest {
protected:
    QRect Bounds(const char* AName) { return Child<QWidget>(AName)->geometry(); }
    int Scale() { return static_cast<int>(Window->devicePixelRatio()); }
    std::string Shot(const std::string& AName) { return ScreenshotPath(AName + "-scale-" + std::to_string(Scale()) + ".png"); }
};

} // namespace

TEST_F(WindowLayoutTest, TheListsGrowWithTheWindowAndThePanesShareTheWidth)
{
    const QSize start = Window->centralWidget()->size();
    const QRect rList = Bounds("rList"), lList = Bounds("lList"), lDirList = Bounds("lDirList");
    Window->resize(Window->size() + QSize(200, 100));
    QCoreApplication::processEvents();
    ASSERT_EQ(Window->centralWidget()->size(), start + QSize(200, 100));
    // Each pane takes half the extra width; the lists take the extra height, the local
    // directory list and file list half of it each.
    EXPECT_EQ(Bounds("rList"), rList.adjusted(0, 0, 100, 100));
    // (Half of an odd height rounds either way, the shared edge moves as one.)
    const int shared = Bounds("lList").top() - lList.top();
    EXPECT_NEAR(shared, 50, 1);
    EXPECT_EQ(Bounds("lList"), lList.adjusted(100, shared, 200, 100));
    EXPECT_EQ(Bounds("lDirList"), lDirList.adjusted(100, 0, 200, shared));
    EXPECT_EQ(Bounds("Panel2").right(), Bounds("rList").right());
    EXPECT_EQ(Bounds("Panel3").left(), Bounds("lList").left());
    // The buttons beside the directory list stay at the right edge, the status line at
    // the bottom; the host field takes half the extra width, login and password a
    // quarter each, the connect button stays at the right.
    const int width = Window->centralWidget()->width();
    EXPECT_EQ(Bounds("Panel4").right(), width - 539 + 416 + 120);
    EXPECT_EQ(Bounds("sBar").bottom(), Window->centralWidget()->height() - 1);
    EXPECT_EQ(Bounds("sBar").width(), width);
    EXPECT_EQ(Bounds("ToolBar1").width(), width);
    EXPECT_EQ(Bounds("eHost"), QRect(8, 24, 121 + 100, 21));
    EXPECT_EQ(Bounds("eLogin"), QRect(144 + 100, 24, 121 + 50, 21));
    EXPECT_EQ(Bounds("eHaslo"), QRect(280 + 150, 24, 121 + 50, 21));
    EXPECT_EQ(Bounds("bConnect"), QRect(416 + 200, 16, 75, 25));
    EXPECT_TRUE(Window->grab().save(ToQ(Shot("window-resized"))));
    // Never smaller than its smallest: the fields must fit.
    Window->resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_GE(Window->centralWidget()->width(), TMainWindow::MinimumClientSize().width());
    EXPECT_GE(Window->centralWidget()->height(), TMainWindow::MinimumClientSize().height());
}

TEST_F(WindowLayoutTest, TheWindowFitsItsScreenAndItsPicturesAreDrawnAtThePixelRatio)
{
    const QRect screen = Window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(Window->frameGeometry())) << "window " << Window->frameGeometry().x() << "," << Window->frameGeometry().y() << " " << Window->frameGeometry().width() << "x"
                                                           << Window->frameGeometry().height() << " screen " << screen.width() << "x" << screen.height() << " client " << Window->centralWidget()->height();
    if (screen.height() >= 600) {
        // Room for the window's own size: that size and place.
        EXPECT_EQ(Window->centralWidget()->size(), TMainWindow::BaseClientSize());
        EXPECT_EQ(Window->pos(), QPoint(233, 147));
    } else {
        // 1280 x 1024 at twice the scale is 640 x 512: the window is as tall as it fits.
        EXPECT_EQ(Window->frameGeometry().height(), screen.height());
        EXPECT_EQ(Window->centralWidget()->width(), TMainWindow::BaseClientSize().width());
    }
    const qreal ratio = Window->devicePixelRatio();
    for (const char* name : {"ToolButton2", "ToolButton4", "ToolButton5", "ToolButton7"}) {
        const QIcon icon = Child<QToolButton>(name)->icon();
        const QPixmap drawn = icon.pixmap(QSize(16, 16), ratio);
        EXPECT_EQ(drawn.size(), QSize(16, 16) * ratio) << name;
        if (ratio > 1) {
            // Not a 16 x 16 picture blown up: its own pixels at the screen's resolution.
            const QImage blownUp = icon.pixmap(QSize(16, 16), 1.0).toImage().scaled(drawn.size());
            EXPECT_NE(drawn.toImage().convertToFormat(blownUp.format()), blownUp) << name;
        }
    }
    FtpServer server;
    WriteFileBytes(server.Root() + "/notes.txt", "n");
    ASSERT_EQ(::mkdir((server.Root() + "/public").c_str(), 0700), 0);
    WriteFileBytes(Local.File("letter.odt"), "l");
    ConnectTo(server);
    DoubleClickItem("rList", "public");
    DoubleClickItem("rList", "[..]");
    ClickItem("rList", "notes.txt");
    QImage shot = Window->grab().toImage();
    EXPECT_EQ(shot.size(), Window->size() * ratio);
    EXPECT_TRUE(shot.save(ToQ(Shot("window-connected"))));
}
